// The CPU's own I/O registers: $4016/$4017 and $4200-$421F.
//
// Interrupt and auto-joypad enables, the programmable I/O port, the hardware
// multiplier and divider, the H/V timer positions, the DMA and HDMA triggers,
// and the status registers RDNMI, TIMEUP and HVBJOY. The registers live in
// `SnesState`; these are reached from the CPU bus and from the A-bus.
#pragma once

#include <cstdint>

struct SnesState;

// `open_bus` is the byte the bus holds before the read: RDNMI bits 4-6 are not
// driven and read as its bits.
uint8_t snes_io_reg_read(SnesState* machine, uint16_t address, uint8_t open_bus);
void snes_io_reg_write(SnesState* machine, uint16_t address, uint8_t value);
// What a read of $4210-$421F with the same open bus would give, without its
// side effects (no flag clears, no HVBJOY nudge); `open_bus` for every other
// address, $4016/$4017 included, whose reads shift the pads.
uint8_t snes_io_reg_peek(SnesState* machine, uint16_t address, uint8_t open_bus);
// 1 when "BRINDLE_REG_TRACE" is set and does not begin with "0"; read once.
int snes_reg_trace_enabled();

// The DMA time of a $420B write: 12 + the sum over enabled channels of
// 8 + 8 x count, a count of 0 standing for 65536.
uint32_t snes_dma_time(SnesState* machine, uint8_t channels);

// Optional: when installed it does the timing of a general DMA instead of the
// beam advance.
using SnesDmaClockHook = void (*)(SnesState* machine, uint32_t dma_time, uint8_t channels, uint32_t max_count);
extern SnesDmaClockHook g_dma_clock_hook;

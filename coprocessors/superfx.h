// The SuperFX (GSU): the cartridge's RISC processor that draws into a bitplane
// screen in cartridge RAM.
//
// Not built yet: only the operations the cartridge map routes to exist, and
// they treat every record as absent (reads give 0; writes, reset and save
// state do nothing).
#pragma once

#include <cstdint>

struct GsuState;
struct CartChipOps;
struct StateStream;

// Register window $3000-$32FF (address taken as $3000 | (address & $3FF)).
uint8_t gsu_read_register(GsuState* gsu, uint16_t address);
void gsu_write_register(GsuState* gsu, uint16_t address, uint8_t value);
// Main-CPU access to the GSU RAM; `open_bus` is returned while the GSU owns it.
uint8_t gsu_cpu_read_ram(GsuState* gsu, uint32_t address, uint8_t open_bus);
void gsu_cpu_write_ram(GsuState* gsu, uint32_t address, uint8_t value);
// Main-CPU read of the ROM at a linear offset.
uint8_t gsu_cpu_read_rom(GsuState* gsu, uint32_t offset);
void gsu_reset(GsuState* gsu);
// The caller transfers this block only at state version 9 and later.
void gsu_serialize(GsuState* gsu, StateStream* stream);
// Catches the GSU up to a master-clock value.
void gsu_run(GsuState* gsu, uint64_t master_clock);
// The IRQ-read flag: set with SFR's IRQ bit at STOP, cleared by reading SFR
// high; while set the GSU holds the main CPU's IRQ line. False for a null
// record.
bool gsu_irq_read_flag(const GsuState* gsu);

// The chip's operations table for the cartridge (core/cart/cart_chips.h).
extern const CartChipOps kSuperFxChipOps;

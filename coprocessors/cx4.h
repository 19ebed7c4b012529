// The Cx4: the cartridge's 24-bit processor with its data RAM at $6000-$7FFF.
//
// Not built yet: only the operations the cartridge map routes to exist, and
// they treat every record as absent (reads give 0, the chip is never busy,
// writes, reset and save state do nothing).
#pragma once

#include <cstdint>

struct Cx4State;
struct CartChipOps;
struct StateStream;

// Main-CPU window $6000-$7FFF of the system banks: data RAM and registers.
uint8_t cx4_cpu_read(Cx4State* cx4, uint16_t address);
void cx4_cpu_write(Cx4State* cx4, uint16_t address, uint8_t value);
// The vector the main CPU sees at $FFC0-$FFFF of banks $00/$80 while busy.
uint8_t cx4_read_vector(Cx4State* cx4, uint16_t address);
bool cx4_busy(const Cx4State* cx4);
void cx4_reset(Cx4State* cx4);
void cx4_serialize(Cx4State* cx4, StateStream* stream);
// Catches the Cx4 up to a master-clock value.
void cx4_run(Cx4State* cx4, uint64_t master_clock);
// The chip's IRQ line to the main CPU; false for a null record.
bool cx4_irq_pending(const Cx4State* cx4);

// The chip's operations table for the cartridge (core/cart/cart_chips.h).
extern const CartChipOps kCx4ChipOps;

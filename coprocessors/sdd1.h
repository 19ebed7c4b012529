// The SDD-1: the cartridge's bank mapper and streaming decompressor.
//
// Not built yet: only the operations the cartridge map routes to exist, and
// they treat every record as absent (reads give 0, mappings answer -1, the
// decompressed stream never answers, writes, reset and save state do
// nothing). The chip has no clock of its own.
#pragma once

#include <cstdint>

struct Sdd1State;
struct CartChipOps;
struct StateStream;

// Registers $4800-$4807.
uint8_t sdd1_read_register(Sdd1State* sdd1, uint16_t address);
void sdd1_write_register(Sdd1State* sdd1, uint16_t address, uint8_t value);
// ROM offset of a system-bank address at $8000-$FFFF, or -1.
int32_t sdd1_map_lorom(Sdd1State* sdd1, uint8_t bank, uint16_t address);
// ROM offset of a 24-bit address in banks $C0-$FF through the bank registers, or -1.
int32_t sdd1_map_hirom(Sdd1State* sdd1, uint32_t address);
// The ROM byte at a 24-bit address of banks $C0-$FF; 0 beyond the ROM.
uint8_t sdd1_read_rom(Sdd1State* sdd1, uint32_t address);
// The next decompressed byte for a main-CPU read of banks $C0-$FF; false when
// no stream answers that address.
bool sdd1_cpu_read_decompressed(Sdd1State* sdd1, uint32_t address, uint8_t* out);
void sdd1_reset(Sdd1State* sdd1);
void sdd1_serialize(Sdd1State* sdd1, StateStream* stream);

// The chip's operations table for the cartridge (core/cart/cart_chips.h).
extern const CartChipOps kSdd1ChipOps;

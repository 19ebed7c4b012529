// The SA-1: the cartridge's second 65816 with its I-RAM, BW-RAM and Super MMC.
//
// Not built yet: only the operations the cartridge map routes to exist, and
// they treat every record as absent (reads give the open-bus value they are
// given, pointers are null, writes, reset and save state do nothing).
#pragma once

#include <cstdint>

struct Sa1State;
struct CartChipOps;
struct StateStream;

// Main-CPU read and write of everything the SA-1 cartridge maps.
uint8_t sa1_cpu_read(Sa1State* sa1, uint8_t bank, uint16_t address, uint8_t open_bus);
void sa1_cpu_write(Sa1State* sa1, uint8_t bank, uint16_t address, uint8_t value);
// Direct-memory pointer for translated code (ROM, I-RAM or BW-RAM), or null.
uint8_t* sa1_rom_pointer(Sa1State* sa1, uint8_t bank, uint16_t address);
// The main CPU's latest bus address, given before each run.
void sa1_set_cpu_bus_address(Sa1State* sa1, uint32_t address);
// Runs the SA-1 until its clock reaches a master-clock value.
void sa1_run(Sa1State* sa1, uint64_t master_clock);
void sa1_reset(Sa1State* sa1);
void sa1_serialize(Sa1State* sa1, StateStream* stream);
// The chip's IRQ line to the main CPU (SA-1 IRQ or character-conversion IRQ,
// each when enabled); false for a null record.
bool sa1_irq_to_cpu(const Sa1State* sa1);

// The chip's operations table for the cartridge (core/cart/cart_chips.h).
extern const CartChipOps kSa1ChipOps;

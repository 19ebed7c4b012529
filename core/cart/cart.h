// The cartridge: ROM image, battery RAM and the enhancement chips.
//
// `CartState` maps (bank, address) pairs to ROM and SRAM bytes by mapper type,
// routes the coprocessor windows to the chip records, and drives every present
// chip together (catch-up to the master clock, reset, save state). Every chip
// operation accepts a null record: a cartridge without that chip.
//
// ROM offsets are taken modulo the ROM size, so an image whose size is not a
// power of two (3 MiB, say) repeats from its start; SRAM offsets are masked
// with its size - 1. The LoROM offset of (bank, address) is
// ((bank & $7F) << 15 | address & $7FFF) mod size; the HiROM offset is
// ((bank & $3F) << 16 | address) mod size.
//
// Buffer contract: `rom` must have at least `kCartRomPadding` readable bytes
// past `rom_size`, holding the image's first bytes mirrored (as the address
// wrap would show them). `cart_rom_pointer` itself never returns a pointer
// beyond rom + rom_size - 1 (an SA-1 may answer with its I-RAM or BW-RAM, a
// Cx4 with its data RAM, instead); the padding is what lets a 16-bit ROM
// read at the last byte take its high byte from p[1] without leaving the
// buffer.
#pragma once

#include <cstdint>

#include "core/machine/address.h"

// Bytes a cartridge's ROM buffer holds past the image.
inline constexpr uint32_t kCartRomPadding = 2;

struct StateStream;
struct GsuState;
struct Cx4State;
struct Dsp1State;
struct Sa1State;
struct Sdd1State;

enum MapperType : uint8_t {
  kMapperLoRom = 1,
  kMapperHiRom = 2,
  kMapperSuperFx = 3,
  kMapperCx4 = 4,
  kMapperDsp1LoRom = 5,
  kMapperDsp1HiRom = 6,
  kMapperSa1 = 7,
  kMapperSdd1 = 8,
};

struct CartState {
  uint8_t mapper_type;  // MapperType
  uint8_t* rom;         // rom_size bytes plus kCartRomPadding bytes of padding
  uint32_t rom_size;    // ROM offsets are taken modulo this size
  uint8_t* sram;        // shared with the core's SRAM pointer
  uint32_t sram_size;   // a power of two; 0 means none
  const uint64_t* clock;  // the CPU master clock the chips are caught up to
  uint32_t last_bus_address;  // 24-bit address of the CPU's latest bus access
  GsuState* superfx;
  Cx4State* cx4;
  Dsp1State* dsp1;
  Sa1State* sa1;
  Sdd1State* sdd1;
};

// Pointer into the ROM for (bank, address), or null where nothing is mapped:
// no cartridge or ROM, banks $7E/$7F, and the windows each mapper gives to
// SRAM, registers or chips.
const uint8_t* cart_rom_pointer(const CartState* cart, uint8_t bank, uint16_t address);

// The cartridge as the A-bus sees it, and as the CPU bus sees the coprocessor
// windows; a chip cartridge first catches its chips up to the clock.
uint8_t cart_read(CartState* cart, uint8_t bank, uint16_t address);
void cart_write(CartState* cart, uint8_t bank, uint16_t address, uint8_t value);

// LoROM: SRAM at $0000-$7FFF of banks $70-$7D and $F0-$FF when present, else
// ROM (0 where unmapped). HiROM: SRAM at $6000-$7FFF of banks with bit 6
// clear when present, else ROM. Writes reach only SRAM.
uint8_t cart_read_lorom(CartState* cart, uint8_t bank, uint16_t address);
uint8_t cart_read_hirom(CartState* cart, uint8_t bank, uint16_t address);
void cart_write_lorom_sram(CartState* cart, uint8_t bank, uint16_t address, uint8_t value);
void cart_write_hirom_sram(CartState* cart, uint8_t bank, uint16_t address, uint8_t value);

// The ROM behind the 8 KiB page of `bank` that starts at `address` (a
// multiple of $2000), when all of it is one run of the image that reads as
// plain ROM and takes no write: a LoROM or HiROM cartridge outside its SRAM
// windows. Null anywhere else and on every coprocessor cartridge, whose chips
// may answer for any address. The CPU bus's page table is built from it.
uint8_t* cart_plain_rom_page(CartState* cart, uint8_t bank, uint16_t address);

// SRAM offset for the CPU bus, from the core's SRAM pointer and size and the
// machine's mapper type; -1 when none.
int32_t snes_sram_offset(uint8_t bank, uint16_t address);

// Records the CPU's latest bus address (the SA-1 is given it before it runs);
// inline, as the CPU bus calls it at every access it dispatches.
inline void cart_set_bus_address(CartState* cart, uint8_t bank, uint16_t address) {
  if (cart) cart->last_bus_address = snes_address24(bank, address);
}

// True when the cartridge carries a chip with a clock of its own (SuperFX,
// Cx4, DSP-1, SA-1): only then has `cart_catch_up` anything to run.
inline bool cart_has_clocked_chip(const CartState* cart) {
  return cart && (cart->superfx || cart->cx4 || cart->dsp1 || cart->sa1);
}
// Runs every present chip up to the master-clock value `clock`: SuperFX, Cx4,
// DSP-1, then the SA-1 (the SDD-1 has no clock).
void cart_catch_up(CartState* cart, uint64_t clock);
// The same, up to the clock the cartridge follows (0 without one).
void cart_catch_up_now(CartState* cart);
// Resets every present chip: SuperFX, Cx4, DSP-1, SA-1, SDD-1.
void cart_reset_chips(CartState* cart);
// Puts the own clock of every present chip with one on the master-clock value
// `clock` (the chip table's `rebase`), in the catch-up order; owed clocks and
// remainders stay. The machine reset calls it after `cart_reset_chips`, a
// state load after the cartridge block is in.
void cart_rebase_chips(CartState* cart, uint64_t clock);
// Saves or loads the cartridge block by the stream's direction at the current
// state version: SRAM, the SuperFX block (version 9 and later), Cx4, DSP-1 and
// SDD-1 blocks, then with an SA-1 the 4-byte last bus address and its block.
void cart_serialize(CartState* cart, StateStream* stream);
// The same at an explicit state version.
void cart_serialize_version(CartState* cart, StateStream* stream, uint32_t state_version);

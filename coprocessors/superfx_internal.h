// The GSU's own side, shared by its execution, plotting and replay files:
// the bus it sees, the cycle costs and the register and flag helpers.
#pragma once

#include <cstdint>

#include "coprocessors/superfx.h"

// A memory access costs 5 GSU cycles on the fast clock, 6 on the slow one; a
// code-cache hit 1 or 2. One GSU cycle is one master clock.
inline uint32_t gsu_memory_cycles(const GsuState* gsu) { return gsu->clsr ? 5 : 6; }
inline uint32_t gsu_cache_cycles(const GsuState* gsu) { return gsu->clsr ? 1 : 2; }

// The byte the GSU reads at a 24-bit address: ROM in banks $40-$5F, RAM in
// $70-$71, nothing else from $40 up, and ROM as LoROM halves below $40.
inline uint8_t gsu_bus_read(const GsuState* gsu, uint32_t address) {
  const uint32_t bank = (address >> 16) & 0xFF;
  if (bank >= 0x40 && bank <= 0x5F) return gsu->rom_size ? gsu->rom[address & gsu->rom_mask] : 0;
  if (bank == 0x70 || bank == 0x71) return gsu->ram_size ? gsu->ram[address & gsu->ram_mask] : 0;
  if (bank >= 0x40) return 0;
  if (!gsu->rom_size) return 0;
  return gsu->rom[(((address >> 1) & 0x1F8000) | (address & 0x7FFF)) & gsu->rom_mask];
}

// Spends `cycles` GSU cycles: the pending ROM-buffer read and buffered RAM
// write move on (landing when their delay runs out), and the owed clocks pay.
inline void gsu_tick(GsuState* gsu, uint32_t cycles) {
  if (gsu->rom_buffer_delay) {
    gsu->rom_buffer_delay -= cycles < gsu->rom_buffer_delay ? cycles : gsu->rom_buffer_delay;
    if (!gsu->rom_buffer_delay) {
      gsu->sfr &= static_cast<uint16_t>(~kGsuSfrR);
      gsu->rom_buffer = gsu_bus_read(gsu, static_cast<uint32_t>(gsu->rombr) << 16 | gsu->r[14].value);
    }
  }
  if (gsu->ram_buffer_delay) {
    gsu->ram_buffer_delay -= cycles < gsu->ram_buffer_delay ? cycles : gsu->ram_buffer_delay;
    if (!gsu->ram_buffer_delay && gsu->ram_size) {
      const uint32_t address = static_cast<uint32_t>(gsu->rambr + 0x70) << 16 | gsu->ram_buffer_address;
      gsu->ram[address & gsu->ram_mask] = gsu->ram_buffer_value;
    }
  }
  gsu->owed -= cycles;
}

// A register write by an instruction marks the register written.
inline void gsu_write_reg(GsuState* gsu, unsigned n, uint16_t value) {
  gsu->r[n].value = value;
  gsu->r[n].written = 1;
}

// The ALT1, ALT2 and B prefixes and FROM/TO end with the instruction they
// apply to.
inline void gsu_prefix_clear(GsuState* gsu) {
  gsu->sfr &= static_cast<uint16_t>(~(kGsuSfrAlt1 | kGsuSfrAlt2 | kGsuSfrB));
  gsu->sreg = 0;
  gsu->dreg = 0;
}

inline void gsu_set_flag(GsuState* gsu, uint16_t flag, bool on) {
  gsu->sfr = static_cast<uint16_t>(on ? gsu->sfr | flag : gsu->sfr & ~flag);
}

// S from bit 15 and Z from zero, the rule for most results.
inline void gsu_set_sz(GsuState* gsu, uint16_t result) {
  gsu_set_flag(gsu, kGsuSfrS, result & 0x8000);
  gsu_set_flag(gsu, kGsuSfrZ, result == 0);
}

// Execution (superfx_execute.cpp).
// One step: an idle 6 cycles when stopped, else the PC hooks and one
// instruction with its pipeline refill.
void gsu_step(GsuState* gsu);
// The opcode byte at a 16-bit address in the program bank, through the code
// cache when the address lies in its 512 bytes.
uint8_t gsu_fetch(GsuState* gsu, uint16_t address);
// The pipelined byte as an operand: R15 moves on and the next byte is fetched.
uint8_t gsu_fetch_immediate(GsuState* gsu);
// The pending ROM-buffer read or buffered RAM write, waited for.
void gsu_wait_rom_buffer(GsuState* gsu);
void gsu_wait_ram_buffer(GsuState* gsu);
// RAM data in bank RAMBR: a read waits for the buffered write; a write waits
// for the one before it and is buffered. The sized forms note the address
// for SBK; a word's high byte lies at address ^ 1.
uint8_t gsu_ram_read(GsuState* gsu, uint16_t address);
void gsu_ram_write(GsuState* gsu, uint16_t address, uint8_t value);
uint8_t gsu_ram_read_byte(GsuState* gsu, uint16_t address);
uint16_t gsu_ram_read_word(GsuState* gsu, uint16_t address);
void gsu_ram_write_byte(GsuState* gsu, uint16_t address, uint8_t value);
void gsu_ram_write_word(GsuState* gsu, uint16_t address, uint16_t value);
// One instruction by its opcode and the prefix state (superfx_instructions.cpp).
void gsu_execute(GsuState* gsu, uint8_t opcode);

// At STOP: the newest GO event gets its STOP clock, once (superfx.cpp).
void gsu_note_stop(const GsuState* gsu);

// Plotting (superfx_plot.cpp).
// Bits per pixel by SCMR bits 0-1: 2, 4, 4, 8.
uint8_t gsu_bits_per_pixel(const GsuState* gsu);
// The 24-bit address of the row of 8 pixels holding (x, y), plane 0.
uint32_t gsu_screen_address(const GsuState* gsu, uint8_t x, uint8_t y);
void gsu_flush_pixel_cache(GsuState* gsu, GsuPixelCache* cache);
// The colour at (x, y) on the bitplane screen, read through the bus byte
// without spending cycles.
uint8_t gsu_screen_pixel(GsuState* gsu, uint8_t x, uint8_t y);
// PLOT and RPIX (opcode $4C plain and with ALT1), redirected into the wide
// buffers inside a widescreen replay.
void gsu_plot(GsuState* gsu);
void gsu_rpix(GsuState* gsu);

// Capture and widescreen replay (superfx_replay.cpp).
// At GO, after the event is logged: the capture and widescreen triggers.
void gsu_replay_at_go(GsuState* gsu);
// At the live GSU's STOP, before the stop itself.
void gsu_replay_at_stop(GsuState* gsu);
// After each step of `gsu_run`: a pending capture run, a requested replay.
void gsu_replay_after_step(GsuState* gsu);

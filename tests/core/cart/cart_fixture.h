// A machine with just a cartridge: ROM of a given size, optional SRAM, wired
// into the core globals the bus and the cartridge map read. The previous
// globals come back when the fixture goes.
#pragma once

#include <cstdint>
#include <vector>

#include "core/cart/cart.h"
#include "core/machine/machine.h"

struct CartFixture {
  // The image is followed by the 2 bytes of padding the cartridge contract
  // asks for (the first bytes mirrored), and nothing else: a read past them
  // trips the address sanitizer.
  CartFixture(uint8_t mapper, uint32_t rom_size, uint32_t sram_size = 0)
      : rom(rom_size + 2), sram(sram_size) {
    // offset % 251 + 1: never 0, so a 0 read is never a ROM byte.
    uint8_t value = 1;
    for (uint32_t i = 0; i < rom_size; ++i) {
      rom[i] = value;
      value = value == 251 ? 1 : value + 1;
    }
    rom[rom_size] = rom[0];
    rom[rom_size + 1] = rom[1];
    cart.mapper_type = mapper;
    cart.rom = rom.data();
    cart.rom_size = rom_size;
    cart.sram = sram_size ? sram.data() : nullptr;
    cart.sram_size = sram_size;
    cart.clock = &g_cpu.master_clock;
    machine.cart = &cart;
    machine.wram = g_wram;

    saved_machine = g_snes;
    saved_cpu = g_cpu;
    saved_rom = g_rom;
    saved_sram = g_sram;
    saved_sram_size = g_sram_size;
    g_snes = &machine;
    g_cpu = CpuState{};
    g_cpu.wram = g_wram;
    g_rom = cart.rom;
    g_sram = cart.sram;
    g_sram_size = static_cast<int32_t>(sram_size);
  }
  ~CartFixture() {
    g_snes = saved_machine;
    g_cpu = saved_cpu;
    g_rom = saved_rom;
    g_sram = saved_sram;
    g_sram_size = saved_sram_size;
  }
  CartFixture(const CartFixture&) = delete;
  CartFixture& operator=(const CartFixture&) = delete;

  // ROM offset that (bank, address) maps to, or -1 when the map gives null.
  int64_t rom_offset(uint8_t bank, uint16_t address) const {
    const uint8_t* p = cart_rom_pointer(&cart, bank, address);
    return p ? p - cart.rom : -1;
  }

  std::vector<uint8_t> rom;
  std::vector<uint8_t> sram;
  CartState cart = {};
  SnesState machine = {};

 private:
  SnesState* saved_machine;
  CpuState saved_cpu;
  uint8_t* saved_rom;
  uint8_t* saved_sram;
  int32_t saved_sram_size;
};

inline constexpr uint32_t kKiB = 1024;
inline constexpr uint32_t kMiB = 1024 * 1024;

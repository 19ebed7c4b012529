// A machine for the cartridge map's tests: a ROM of a given size, never 0 in
// any byte, and optional SRAM. The ROM buffer ends with the cartridge's
// padding, so a read past it trips the address sanitizer.
#pragma once

#include <cstdint>

#include "core/cart/cart.h"
#include "tests/support/wired_machine.h"

struct CartFixture : WiredMachine {
  CartFixture(uint8_t mapper, uint32_t rom_size, uint32_t sram_size = 0)
      : WiredMachine({.mapper = mapper, .rom_size = rom_size, .sram_size = sram_size, .rom_fill = rom_fill_nonzero}) {}

  // ROM offset that (bank, address) maps to, or -1 when the map gives null.
  int64_t rom_offset(uint8_t bank, uint16_t address) const {
    const uint8_t* p = cart_rom_pointer(&cart, bank, address);
    return p ? p - cart.rom : -1;
  }
};

inline constexpr uint32_t kKiB = 1024;
inline constexpr uint32_t kMiB = 1024 * 1024;

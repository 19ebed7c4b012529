// A machine on a cartridge of given mapper and sizes for the bus, register
// and clock tests: the wired machine with a patterned ROM and the timer IRQ
// points out of reach.
#pragma once

#include <cstdint>

#include "core/cart/cart.h"
#include "core/machine/machine.h"
#include "tests/support/wired_machine.h"

struct TestMachine : WiredMachine {
  explicit TestMachine(uint8_t mapper = kMapperLoRom, uint32_t rom_size = 0x100000, uint32_t sram_size = 0)
      : WiredMachine({.mapper = mapper,
                      .rom_size = rom_size,
                      .sram_size = sram_size,
                      .rom_fill = rom_fill_offsets,
                      .irq_times_at_reset = true}) {}

  // ROM byte i, told apart from its neighbours and its bank mirrors.
  static uint8_t rom_byte(uint32_t offset) { return rom_fill_offsets(offset); }

  void set_beam(uint16_t line, uint16_t h) {
    machine.scanline = line;
    machine.h_pos = h;
  }
};

// A Cx4 record on a small LoROM board, driven as the main CPU drives it:
// register writes, programs placed in ROM and catch-ups to a master clock.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "coprocessors/cx4.h"

inline constexpr uint64_t kCx4TestMasterHz = 21477272;
inline constexpr uint64_t kCx4TestChipHz = 20000000;
// Where the tests put their programs: bank $00, $9000 (ROM offset $1000).
inline constexpr uint32_t kCx4TestProgramBase = 0x009000;

struct Cx4Board {
  std::unique_ptr<Cx4State> owned = std::make_unique<Cx4State>();
  Cx4State* chip = owned.get();
  std::vector<uint8_t> rom = std::vector<uint8_t>(128 * 1024, 0);
  std::vector<uint8_t> sram = std::vector<uint8_t>(8 * 1024, 0);
  uint64_t clock = 0;

  Cx4Board() {
    for (size_t i = 0; i < rom.size(); i++) rom[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    chip->rom = rom.data();
    chip->rom_size = static_cast<uint32_t>(rom.size());
    chip->sram = sram.data();
    chip->sram_size = static_cast<uint32_t>(sram.size());
    cx4_reset(chip);
  }

  // The LoROM image offset of a chip-bus ROM address.
  static uint32_t rom_offset(uint32_t address) { return ((address >> 1) & 0x1F8000) | (address & 0x7FFF); }

  void put_words(uint32_t address, const std::vector<uint16_t>& words) {
    for (uint16_t word : words) {
      rom[rom_offset(address)] = static_cast<uint8_t>(word);
      rom[rom_offset(address + 1)] = static_cast<uint8_t>(word >> 8);
      address += 2;
    }
  }
  // A program at page `pb` of the test program base; the rest of its 256
  // words are 0 (no operation).
  void put_page(uint16_t pb, const std::vector<uint16_t>& words) {
    std::vector<uint16_t> page(kCx4CachePageWords, 0);
    for (size_t i = 0; i < words.size() && i < page.size(); i++) page[i] = words[i];
    put_words(kCx4TestProgramBase + pb * 512u, page);
  }

  void write(uint16_t address, uint8_t value) { cx4_cpu_write(chip, address, value); }
  uint8_t read(uint16_t address) { return cx4_cpu_read(chip, address); }
  void write24(uint16_t address, uint32_t value) {
    for (int i = 0; i < 3; i++) write(static_cast<uint16_t>(address + i), static_cast<uint8_t>(value >> (8 * i)));
  }

  // Starts the program at (pb, pc) of the test program base, as a game does.
  void start(uint16_t pb = 0, uint8_t pc = 0) {
    write24(0x7F49, kCx4TestProgramBase);
    write(0x7F4D, static_cast<uint8_t>(pb));
    write(0x7F4E, static_cast<uint8_t>(pb >> 8));
    write(0x7F4F, pc);
  }

  // Lets about `cycles` chip cycles pass (the master clocks rounded up).
  void elapse(uint64_t cycles) {
    clock += (cycles * kCx4TestMasterHz + kCx4TestChipHz - 1) / kCx4TestChipHz;
    cx4_run(chip, clock);
  }
  // Runs until the chip halts; false when it does not within `limit` cycles.
  bool run_to_halt(uint64_t limit = 100000) {
    for (uint64_t spent = 0; spent < limit; spent += 64) {
      if (chip->halted && !cx4_busy(chip)) return true;
      elapse(64);
    }
    return chip->halted && !cx4_busy(chip);
  }
};

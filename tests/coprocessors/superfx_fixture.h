// A GSU on a small board with a 128 KiB RAM (banks $70 and $71 apart), set as
// a reset leaves it, driven as the main CPU drives it: programs placed in ROM
// (bank $00 from $8000, as the GSU sees LoROM) or in the code cache, started
// with a write of R15 through the register window and run step by step with
// the cycles each step cost; or its plotting and replay functions called
// directly. The ROM is zeros, STOP, wherever a test puts nothing.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "coprocessors/superfx.h"
#include "coprocessors/superfx_internal.h"

// Where the tests put their programs: bank $00, $8000 (ROM offset 0), outside
// the code cache while CBR is 0.
inline constexpr uint16_t kGsuTestProgram = 0x8000;
inline constexpr uint32_t kGsuTestRomSize = 128 * 1024;
inline constexpr uint32_t kGsuTestRamSize = 128 * 1024;
// More than any test's program spends.
inline constexpr int64_t kGsuPlentyOwed = int64_t{1} << 40;

struct GsuBoard {
  std::unique_ptr<GsuState> owned = std::make_unique<GsuState>();
  GsuState* gsu = owned.get();
  std::vector<uint8_t> rom = std::vector<uint8_t>(kGsuTestRomSize, 0);
  std::vector<uint8_t> ram = std::vector<uint8_t>(kGsuTestRamSize, 0);

  GsuBoard() {
    gsu->rom = rom.data();
    gsu->rom_size = kGsuTestRomSize;
    gsu->ram = ram.data();
    gsu->ram_size = kGsuTestRamSize;
    gsu_reset(gsu);
  }

  // The LoROM image offset of a bank $00-$3F address on the GSU's bus.
  static uint32_t rom_offset(uint32_t address) { return ((address >> 1) & 0x1F8000) | (address & 0x7FFF); }

  void put(uint32_t address, const std::vector<uint8_t>& bytes) {
    for (uint8_t byte : bytes) rom[rom_offset(address++)] = byte;
  }
  // A program in ROM at the test address, with STOP and a NOP after it.
  void put_program(const std::vector<uint8_t>& code) {
    std::vector<uint8_t> bytes = code;
    bytes.push_back(0x00);
    bytes.push_back(0x01);
    put(kGsuTestProgram, bytes);
  }
  // Code written into the cache through the window at CBR 0, a whole line at
  // a time (NOPs after the code), as a game uploads it.
  void put_cache(const std::vector<uint8_t>& code) {
    std::vector<uint8_t> bytes = code;
    while (bytes.size() % 16) bytes.push_back(0x01);
    for (size_t i = 0; i < bytes.size(); i++) write(static_cast<uint16_t>(0x3100 + i), bytes[i]);
  }

  void write(uint16_t address, uint8_t value) { gsu_write_register(gsu, address, value); }
  uint8_t read(uint16_t address) { return gsu_read_register(gsu, address); }

  // GO at `pc` in PBR, the main CPU's way: R15 low, then high.
  void go(uint16_t pc = kGsuTestProgram) {
    write(0x301E, static_cast<uint8_t>(pc));
    write(0x301F, static_cast<uint8_t>(pc >> 8));
  }

  // The GSU cycles one step spent.
  int64_t step() {
    gsu->owed = kGsuPlentyOwed;
    gsu_step(gsu);
    return kGsuPlentyOwed - gsu->owed;
  }

  // Steps until the GSU stops, then one idle step so that a buffered write
  // lands; false when it does not stop in `limit` steps.
  bool run_to_stop(int limit = 100000) {
    gsu->owed = kGsuPlentyOwed;
    for (int i = 0; i < limit && (gsu->sfr & kGsuSfrG); i++) gsu_step(gsu);
    if (gsu->sfr & kGsuSfrG) return false;
    gsu_step(gsu);
    return true;
  }

  uint16_t ram16(uint32_t offset) const { return static_cast<uint16_t>(ram[offset] | ram[offset + 1] << 8); }

  // Catches the GSU up through `gsu_run` in slices, so that the re-runs
  // armed at its STOP run after the step; false when it still runs after
  // `slices`.
  bool catch_up_to_stop(int slices = 100) {
    for (int i = 0; i < slices && (gsu->sfr & kGsuSfrG); i++) gsu_run(gsu, gsu->clock + 10000);
    return !(gsu->sfr & kGsuSfrG);
  }

  // One PLOT at (x, y) in the current COLR.
  void plot(uint16_t x, uint16_t y, uint8_t colour) {
    gsu->r[1].value = x;
    gsu->r[2].value = y;
    gsu->colr = colour;
    gsu_plot(gsu);
  }
  // RPIX at (x, y) into R0.
  uint16_t rpix(uint16_t x, uint16_t y) {
    gsu->r[1].value = x;
    gsu->r[2].value = y;
    gsu_rpix(gsu);
    return gsu->r[0].value;
  }
  // The RAM byte behind a 24-bit screen address in bank $70 or $71.
  uint8_t screen_byte(uint32_t address) const { return ram[address & (ram.size() - 1)]; }
  bool ram_is_clear() const {
    for (uint8_t byte : ram)
      if (byte) return false;
    return true;
  }
};

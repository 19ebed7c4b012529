// A GSU record bound to a small ROM and a 128 KiB RAM (banks $70 and $71
// apart), set as a reset leaves it, caught up through `gsu_run` (so the
// replay hooks run after each step), for driving the plotting and replay
// functions directly or running a small program from the ROM.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "coprocessors/superfx_internal.h"

struct GsuPlotBoard {
  std::unique_ptr<GsuState> owned = std::make_unique<GsuState>();
  GsuState* gsu = owned.get();
  std::vector<uint8_t> rom = std::vector<uint8_t>(64 * 1024, 0);
  std::vector<uint8_t> ram = std::vector<uint8_t>(128 * 1024, 0);

  GsuPlotBoard() {
    gsu->rom = rom.data();
    gsu->rom_size = static_cast<uint32_t>(rom.size());
    gsu->rom_mask = gsu->rom_size - 1;
    gsu->ram = ram.data();
    gsu->ram_size = static_cast<uint32_t>(ram.size());
    gsu->ram_mask = gsu->ram_size - 1;
    gsu->vcr = 4;
    gsu->primary.offset = 0xFFFF;
    gsu->secondary.offset = 0xFFFF;
    gsu->pipeline = 1;
    gsu->current_pc = kGsuStoppedPc;
  }

  // A GSU program at PBR $01, R15 $8000 (ROM offset $8000, LoROM half).
  static constexpr uint8_t kProgramBank = 0x01;
  static constexpr uint16_t kProgramPc = 0x8000;
  void put_program(std::initializer_list<uint8_t> bytes) {
    size_t offset = 0x8000;
    for (uint8_t byte : bytes) rom[offset++] = byte;
  }
  // Starts the program as the main CPU does: PBR, SCMR, then R15 (GO).
  void go_program(uint8_t scmr = 0x01) {
    gsu_write_register(gsu, 0x3034, kProgramBank);
    gsu_write_register(gsu, 0x303A, scmr);
    gsu_write_register(gsu, 0x301E, static_cast<uint8_t>(kProgramPc));
    gsu_write_register(gsu, 0x301F, static_cast<uint8_t>(kProgramPc >> 8));
  }
  // Catches the GSU up in slices until it stops; false when it still runs
  // after `slices`.
  bool run_to_stop(int slices = 100) {
    for (int i = 0; i < slices && (gsu->sfr & kGsuSfrG); ++i) gsu_run(gsu, gsu->clock + 10000);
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

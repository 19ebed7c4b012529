// A machine on a cartridge of given mapper and sizes, wired as the machine
// construction wires it, installed as the global machine for one test.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/bus/dma.h"
#include "core/cart/cart.h"
#include "core/machine/machine.h"
#include "core/ppu/ppu.h"
#include "core/sound/apu.h"

struct TestMachine {
  SnesState machine{};
  CartState cart{};
  std::unique_ptr<PpuState> ppu = std::make_unique<PpuState>();
  std::unique_ptr<ApuState> apu = std::make_unique<ApuState>();
  std::unique_ptr<DmaState> dma = std::make_unique<DmaState>();
  std::vector<uint8_t> rom;
  std::vector<uint8_t> sram;

  // ROM byte i holds (i * 7 + i / 251) so offsets can be told apart; the copy is
  // padded by two bytes as the machine construction pads it.
  explicit TestMachine(uint8_t mapper = kMapperLoRom, uint32_t rom_size = 0x100000, uint32_t sram_size = 0) {
    rom.resize(rom_size + 2);
    for (uint32_t i = 0; i < rom_size; i++) rom[i] = rom_byte(i);
    sram.assign(sram_size, 0);
    cart.mapper_type = mapper;
    cart.rom = rom.data();
    cart.rom_size = rom_size;
    cart.sram = sram_size ? sram.data() : nullptr;
    cart.sram_size = sram_size;
    cart.clock = &g_cpu.master_clock;

    for (uint32_t i = 0; i < kWramSize; i++) g_wram[i] = 0;
    g_cpu = CpuState{};
    g_cpu.wram = g_wram;
    machine.wram = g_wram;
    machine.cart = &cart;
    machine.ppu = ppu.get();
    machine.apu = apu.get();
    machine.dma = dma.get();
    machine.htime = 0x1FF;
    machine.vtime = 0x1FF;
    dma->machine = &machine;
    g_snes = &machine;
    g_dma = dma.get();
    g_ppu = ppu.get();
    g_rom = cart.rom;
    g_sram = cart.sram;
    g_sram_size = static_cast<int32_t>(sram_size);
  }

  ~TestMachine() {
    g_snes = nullptr;
    g_dma = nullptr;
    g_ppu = nullptr;
    g_rom = nullptr;
    g_sram = nullptr;
    g_sram_size = 0;
  }

  static uint8_t rom_byte(uint32_t offset) { return static_cast<uint8_t>(offset * 7 + offset / 251); }

  void set_beam(uint16_t line, uint16_t h) {
    machine.scanline = line;
    machine.h_pos = h;
  }
};

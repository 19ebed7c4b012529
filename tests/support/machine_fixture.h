// A machine for one test: WRAM, a PPU, a sound unit and a DMA controller in
// its reset state, optionally a cartridge with a patterned ROM, wired as the
// machine construction wires it and installed as the global machine. The
// globals it touches are put back when it goes.
//
// `BBusRecorder` captures what reaches the B-bus at $2140-$217F: it takes the
// sound-port writes through the port write hooks (consuming them, so the sound
// unit never sees them), and every (address, value) pair a transfer produced is
// visible in order.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "core/bus/bus.h"
#include "core/bus/dma.h"
#include "core/cart/cart.h"
#include "core/machine/machine.h"
#include "core/ppu/ppu.h"
#include "core/sound/apu.h"

struct MachineFixture {
  SnesState machine{};
  std::unique_ptr<PpuState> ppu = std::make_unique<PpuState>();
  std::unique_ptr<ApuState> apu = std::make_unique<ApuState>();
  std::unique_ptr<DmaState> dma = std::make_unique<DmaState>();
  CartState cart{};
  std::vector<uint8_t> rom;

  MachineFixture() {
    saved_ = Globals{g_snes, g_dma, g_ppu, g_rom, g_cpu};
    for (uint32_t i = 0; i < kWramSize; i++) g_wram[i] = 0;
    g_cpu = CpuState{};
    g_cpu.wram = g_wram;
    machine.wram = g_wram;
    machine.ppu = ppu.get();
    machine.apu = apu.get();
    machine.dma = dma.get();
    machine.htime = 0x1FF;
    machine.vtime = 0x1FF;
    dma->machine = &machine;
    dma_reset(dma.get());
    g_snes = &machine;
    g_dma = dma.get();
    g_ppu = ppu.get();
    g_rom = nullptr;
  }

  ~MachineFixture() {
    g_snes = saved_.snes;
    g_dma = saved_.dma;
    g_ppu = saved_.ppu;
    g_rom = saved_.rom;
    g_cpu = saved_.cpu;
  }

  MachineFixture(const MachineFixture&) = delete;
  MachineFixture& operator=(const MachineFixture&) = delete;

  // Adds a cartridge whose ROM byte i is `rom_byte(i)`; the image is padded by
  // two bytes as the machine construction pads it.
  void insert_cart(uint8_t mapper, uint32_t rom_size) {
    rom.assign(rom_size + 2, 0);
    for (uint32_t i = 0; i < rom_size; i++) rom[i] = rom_byte(i);
    cart.mapper_type = mapper;
    cart.rom = rom.data();
    cart.rom_size = rom_size;
    cart.clock = &g_cpu.master_clock;
    machine.cart = &cart;
    g_rom = rom.data();
  }

  static uint8_t rom_byte(uint32_t offset) { return static_cast<uint8_t>(offset * 7 + offset / 251); }

  uint8_t& wram(uint32_t address24) { return g_wram[address24 & 0x1FFFF]; }
  void fill_wram(uint32_t address24, const std::vector<uint8_t>& bytes) {
    for (size_t i = 0; i < bytes.size(); i++) wram(static_cast<uint32_t>(address24 + i)) = bytes[i];
  }

  // Channel registers as a program would write them.
  void write_channel(int channel, uint8_t control, uint8_t b_address, uint32_t source, uint16_t count) {
    const uint16_t base = static_cast<uint16_t>(0x4300 | (channel << 4));
    dma_write_register(dma.get(), base | 0x0, control);
    dma_write_register(dma.get(), base | 0x1, b_address);
    dma_write_register(dma.get(), base | 0x2, static_cast<uint8_t>(source));
    dma_write_register(dma.get(), base | 0x3, static_cast<uint8_t>(source >> 8));
    dma_write_register(dma.get(), base | 0x4, static_cast<uint8_t>(source >> 16));
    dma_write_register(dma.get(), base | 0x5, static_cast<uint8_t>(count));
    dma_write_register(dma.get(), base | 0x6, static_cast<uint8_t>(count >> 8));
  }

  // Runs a general DMA to the end as a $420B write does; returns the steps.
  int run_general_dma(uint8_t channels, int step_limit = 1 << 22) {
    dma_enable_write(dma.get(), channels, 0);
    int steps = 0;
    while (steps < step_limit && dma_step_unit(dma.get())) steps++;
    return steps;
  }

 private:
  struct Globals {
    SnesState* snes;
    DmaState* dma;
    PpuState* ppu;
    uint8_t* rom;
    CpuState cpu;
  } saved_;
};

struct BBusRecorder {
  std::vector<std::pair<uint16_t, uint8_t>> writes;
  std::vector<uint8_t> contexts;  // `g_dma_bus_context` at each write

  BBusRecorder() {
    saved_count_ = g_apu_port_write_hook_count;
    saved_first_ = g_apu_port_write_hooks[0];
    active_ = this;
    g_apu_port_write_hooks[0] = record;
    g_apu_port_write_hook_count = 1;
  }
  ~BBusRecorder() {
    g_apu_port_write_hooks[0] = saved_first_;
    g_apu_port_write_hook_count = saved_count_;
    active_ = nullptr;
  }
  BBusRecorder(const BBusRecorder&) = delete;
  BBusRecorder& operator=(const BBusRecorder&) = delete;

  // Takes the writes recorded so far.
  std::vector<std::pair<uint16_t, uint8_t>> take() {
    contexts.clear();
    return std::exchange(writes, {});
  }

 private:
  static int record(uint16_t address, uint8_t value) {
    if (active_) {
      active_->writes.emplace_back(address, value);
      active_->contexts.push_back(g_dma_bus_context);
    }
    return 1;
  }
  static inline BBusRecorder* active_ = nullptr;
  int saved_count_ = 0;
  SnesApuPortWriteHook saved_first_ = nullptr;
};

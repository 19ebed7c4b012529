// A machine for the DMA, HDMA and bridge tests: the wired machine with its DMA
// controller in its reset state and the timer IRQ points out of reach,
// optionally a cartridge with a patterned ROM.
//
// `BBusRecorder` captures what reaches the B-bus at $2140-$217F: it takes the
// sound-port writes through the port write hooks (consuming them, so the sound
// unit never sees them), and every (address, value) pair a transfer produced is
// visible in order.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "core/bus/bus.h"
#include "core/bus/dma.h"
#include "core/cart/cart.h"
#include "core/machine/machine.h"
#include "core/sound/apu.h"
#include "tests/support/wired_machine.h"

struct MachineFixture : WiredMachine {
  static constexpr WiredMachineOptions kDefaults = {.reset_dma = true, .irq_times_at_reset = true};

  explicit MachineFixture(const WiredMachineOptions& options = kDefaults) : WiredMachine(options) {}

  // Puts in a cartridge without SRAM, its ROM patterned unless another fill
  // is given.
  void insert_cart(uint8_t mapper, uint32_t rom_size, RomFill fill = rom_fill_offsets) {
    WiredMachine::insert_cart(mapper, rom_size, 0, fill);
  }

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

// A DSP-1 record driven as the host drives it: port accesses and catch-ups
// to a master clock the test moves by whole DSP cycles.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "coprocessors/dsp1.h"

inline constexpr uint64_t kMasterHz = 21477272;
inline constexpr uint64_t kDspHz = 7600000;

struct Dsp1Host {
  std::unique_ptr<Dsp1State> owned = std::make_unique<Dsp1State>();
  Dsp1State* chip = owned.get();
  uint64_t base = 0;          // master clock at the last reset
  uint64_t cycles_since = 0;  // DSP cycles handed to the chip since then

  explicit Dsp1Host(bool command_mode = true) {
    chip->command_mode = command_mode ? 1 : 0;
    dsp1_reset(chip);
  }

  // The fewest master clocks past `base` that give `cycles` DSP cycles with
  // no remainder carried in: ceil(cycles x 21,477,272 / 7,600,000).
  static uint64_t master_clocks_for(uint64_t cycles) { return (cycles * kMasterHz + kDspHz - 1) / kDspHz; }
  uint64_t clock() const { return base + master_clocks_for(cycles_since); }

  void elapse(uint64_t cycles) {
    cycles_since += cycles;
    dsp1_run(chip, clock());
  }
  uint8_t status() { return dsp1_read(chip, 1); }
  void write(uint8_t value) { dsp1_write(chip, 0, value); }
  uint8_t read() { return dsp1_read(chip, 0); }
  void write_word(uint16_t value) {
    write(static_cast<uint8_t>(value));
    write(static_cast<uint8_t>(value >> 8));
  }
  // Waits one DSP cycle at a time for RQM, as a host polls the status port.
  bool wait_ready(int limit = 2000) {
    for (int i = 0; i < limit; i++) {
      if (status() & 0x80) return true;
      elapse(1);
    }
    return false;
  }
  // A whole command: the byte and the parameters, then `outputs` result
  // words, each byte once the status port shows RQM. Stops early (shorter
  // result) when RQM never comes.
  std::vector<uint16_t> command(uint8_t command, const std::vector<uint16_t>& inputs, size_t outputs) {
    std::vector<uint16_t> words;
    if (!wait_ready()) return words;
    write(command);
    for (uint16_t input : inputs) {
      if (!wait_ready()) return words;
      write(static_cast<uint8_t>(input));
      write(static_cast<uint8_t>(input >> 8));
    }
    for (size_t i = 0; i < outputs; i++) {
      if (!wait_ready()) return words;
      const uint8_t low = read();
      const uint8_t high = read();
      words.push_back(static_cast<uint16_t>(low | high << 8));
    }
    return words;
  }
};

// The bare interpreter's bus for the benchmarks: a flat 16 MiB of memory
// reached through the callbacks or, inlined, through a bus policy, so only the
// interpreter (and its callback calls) is measured; a console bus adds its
// own.
#pragma once

#include <cstdint>
#include <vector>

#include "bench/mix_program.h"
#include "core/cpu/interp.h"

namespace bench_flat {

// The context is the 16 MiB memory itself.
inline uint8_t read8(void* context, uint32_t address) { return static_cast<uint8_t*>(context)[address]; }

inline void write8(void* context, uint32_t address, uint8_t value) { static_cast<uint8_t*>(context)[address] = value; }

inline bool read16(void* context, uint32_t low, uint32_t high, uint16_t* value) {
  const uint8_t* memory = static_cast<uint8_t*>(context);
  *value = static_cast<uint16_t>(memory[low] | memory[high] << 8);
  return true;
}

inline bool write16(void* context, uint32_t low, uint32_t high, uint16_t value, bool) {
  uint8_t* memory = static_cast<uint8_t*>(context);
  memory[low] = static_cast<uint8_t>(value);
  memory[high] = static_cast<uint8_t>(value >> 8);
  return true;
}

// The same memory as a bus policy of cpu_step_with (core/cpu/interp_inline.h):
// every access inlined into the instruction handlers, every word served.
struct InlineBus {
  uint8_t* memory;

  uint8_t read8(InterpCpu*, uint32_t address) const { return memory[address]; }
  void write8(InterpCpu*, uint32_t address, uint8_t value) const { memory[address] = value; }
  bool read16(InterpCpu*, uint32_t low, uint32_t high, uint16_t* value) const {
    *value = static_cast<uint16_t>(memory[low] | memory[high] << 8);
    return true;
  }
  bool write16(InterpCpu*, uint32_t low, uint32_t high, uint16_t value, bool) const {
    memory[low] = static_cast<uint8_t>(value);
    memory[high] = static_cast<uint8_t>(value >> 8);
    return true;
  }
};

// The mix loop and its boot code in bank 0 of a flat memory, and an
// interpreter on it with the word callbacks.
struct FlatMix {
  std::vector<uint8_t> memory = std::vector<uint8_t>(1 << 24);
  InterpCpu cpu{};

  FlatMix() {
    for (size_t n = 0; n < sizeof bench_mix::kProgram; n++) memory[0x8000 + n] = bench_mix::kProgram[n];
    for (size_t n = 0; n < sizeof bench_mix::kBoot; n++) memory[bench_mix::kBootPc + n] = bench_mix::kBoot[n];
    cpu.context = memory.data();
    cpu.read8 = read8;
    cpu.write8 = write8;
    cpu.read16 = read16;
    cpu.write16 = write16;
  }

  // From reset at the boot code, as the bridge starts the machine: emulation
  // mode, IRQs masked, BRK a no-op.
  void reset_to_boot() {
    cpu.flag_e = cpu.flag_m = cpu.flag_x = cpu.flag_i = 1;
    cpu.S = 0x01FF;
    cpu.PB = 0;
    cpu.PC = bench_mix::kBootPc;
    cpu.brk_ignored = 1;
  }
};

}  // namespace bench_flat

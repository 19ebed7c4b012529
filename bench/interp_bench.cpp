// Interpreter throughput: instructions per second of a loop that mixes 16-bit
// and 8-bit loads, stores and arithmetic, indexed and indirect addressing,
// branches, a subroutine call with PHP/PLP, and width switches, on a flat
// 16 MiB bus reached only through the callbacks. Only the cost of the
// interpreter and its callback calls is measured; a console bus adds its own.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "core/interp.h"

namespace {

// clang-format off
const uint8_t kProgram[] = {
    // $8000
    0xC2, 0x30,        // REP #$30
    0xA2, 0x00, 0x00,  // LDX #$0000
    // $8005 add16:
    0xBD, 0x00, 0x20,  // LDA $2000,X
    0x18,              // CLC
    0x69, 0x23, 0x01,  // ADC #$0123
    0x9D, 0x00, 0x30,  // STA $3000,X
    0xE8,              // INX
    0xE8,              // INX
    0xE0, 0x40, 0x00,  // CPX #$0040
    0xD0, 0xEF,        // BNE add16
    0x20, 0x1D, 0x80,  // JSR bytes8
    0x4C, 0x00, 0x80,  // JMP $8000
    0xEA,              // NOP
    // $801D bytes8:
    0x08,              // PHP
    0xE2, 0x20,        // SEP #$20
    0xA5, 0x10,        // LDA $10
    0x1A,              // INC A
    0x85, 0x10,        // STA $10
    0xA0, 0x1F, 0x00,  // LDY #$001F
    // $8028 copy:
    0xB1, 0x20,        // LDA ($20),Y
    0x49, 0x55,        // EOR #$55
    0x91, 0x22,        // STA ($22),Y
    0x88,              // DEY
    0x10, 0xF7,        // BPL copy
    0x28,              // PLP
    0x60,              // RTS
};
// clang-format on

// The context is the 16 MiB memory itself.
uint8_t flat_read8(void* context, uint32_t address) { return static_cast<uint8_t*>(context)[address]; }

void flat_write8(void* context, uint32_t address, uint8_t value) { static_cast<uint8_t*>(context)[address] = value; }

bool flat_read16(void* context, uint32_t low, uint32_t high, uint16_t* value) {
  const uint8_t* memory = static_cast<uint8_t*>(context);
  *value = static_cast<uint16_t>(memory[low] | memory[high] << 8);
  return true;
}

bool flat_write16(void* context, uint32_t low, uint32_t high, uint16_t value, bool) {
  uint8_t* memory = static_cast<uint8_t*>(context);
  memory[low] = static_cast<uint8_t>(value);
  memory[high] = static_cast<uint8_t>(value >> 8);
  return true;
}

void run_mix(benchmark::State& state, bool word_callbacks) {
  std::vector<uint8_t> memory(1 << 24);
  for (size_t n = 0; n < sizeof kProgram; n++) memory[0x8000 + n] = kProgram[n];
  memory[0x0020] = 0x00;  // ($20) -> $7E:4000
  memory[0x0021] = 0x40;
  memory[0x0022] = 0x00;  // ($22) -> $7E:5000
  memory[0x0023] = 0x50;

  InterpCpu cpu{};
  cpu.context = memory.data();
  cpu.read8 = flat_read8;
  cpu.write8 = flat_write8;
  if (word_callbacks) {
    cpu.read16 = flat_read16;
    cpu.write16 = flat_write16;
  }
  cpu.S = 0x1FFF;
  cpu.PC = 0x8000;
  cpu.DB = 0x7E;

  constexpr int kStepsPerIteration = 1000;
  int64_t cycles = 0;
  for (auto _ : state) {
    for (int n = 0; n < kStepsPerIteration; n++) cycles += cpu_step(&cpu);
  }
  benchmark::DoNotOptimize(cycles);
  state.SetItemsProcessed(state.iterations() * kStepsPerIteration);
  state.counters["cycles_per_instruction"] =
      static_cast<double>(cycles) / static_cast<double>(state.iterations() * kStepsPerIteration);
}

void BM_InterpMix(benchmark::State& state) { run_mix(state, false); }
void BM_InterpMixWordCallbacks(benchmark::State& state) { run_mix(state, true); }

BENCHMARK(BM_InterpMix);
BENCHMARK(BM_InterpMixWordCallbacks);

}  // namespace

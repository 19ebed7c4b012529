// Interpreter throughput: instructions per second of a loop that mixes 16-bit
// and 8-bit loads, stores and arithmetic, indexed and indirect addressing,
// branches, a subroutine call with PHP/PLP, and width switches, on a flat
// 16 MiB bus reached only through the callbacks. Only the cost of the
// interpreter and its callback calls is measured; a console bus adds its own.

#include <benchmark/benchmark.h>

#include "bench/mix_program.h"

#include <cstdint>
#include <vector>

#include "core/cpu/interp.h"

namespace {

using bench_mix::kProgram;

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

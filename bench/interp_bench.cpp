// Interpreter throughput: instructions per second of a loop that mixes 16-bit
// and 8-bit loads, stores and arithmetic, indexed and indirect addressing,
// branches, a subroutine call with PHP/PLP, and width switches, on the flat
// bus of bench/flat_bus.h. BM_InterpMix serves words byte by byte through
// read8/write8, BM_InterpMixWordCallbacks through the word callbacks as the
// bridge does, BM_InterpMixInlineFlatBus runs cpu_step_with over the same
// memory as an inline bus policy.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/callgrind_region.h"
#include "bench/flat_bus.h"
#include "bench/mix_program.h"
#include "core/cpu/interp.h"
#include "core/cpu/interp_inline.h"

namespace {

using bench_mix::kProgram;

enum class MixBus { Bytes, WordCallbacks, Inline };

void run_mix(benchmark::State& state, const char* name, MixBus kind) {
  std::vector<uint8_t> memory(1 << 24);
  for (size_t n = 0; n < sizeof kProgram; n++) memory[0x8000 + n] = kProgram[n];
  memory[0x0020] = 0x00;  // ($20) -> $7E:4000
  memory[0x0021] = 0x40;
  memory[0x0022] = 0x00;  // ($22) -> $7E:5000
  memory[0x0023] = 0x50;

  InterpCpu cpu{};
  cpu.context = memory.data();
  cpu.read8 = bench_flat::read8;
  cpu.write8 = bench_flat::write8;
  if (kind == MixBus::WordCallbacks) {
    cpu.read16 = bench_flat::read16;
    cpu.write16 = bench_flat::write16;
  }
  cpu.S = 0x1FFF;
  cpu.PC = 0x8000;
  cpu.DB = 0x7E;
  const bench_flat::InlineBus bus{memory.data()};

  constexpr int kStepsPerIteration = 1000;
  int64_t cycles = 0;
  bench_callgrind::begin();
  if (kind == MixBus::Inline) {
    for (auto _ : state) {
      for (int n = 0; n < kStepsPerIteration; n++) cycles += cpu_step_with(&cpu, bus);
    }
  } else {
    for (auto _ : state) {
      for (int n = 0; n < kStepsPerIteration; n++) cycles += cpu_step(&cpu);
    }
  }
  bench_callgrind::end(name, state.iterations() * kStepsPerIteration, "instruction");
  benchmark::DoNotOptimize(cycles);
  if (!bench_mix::wram_shows_loop(memory.data() + 0x7E0000) || memory[bench_mix::kCounter] == 0)
    state.SkipWithError("the loop did not run");
  state.SetItemsProcessed(state.iterations() * kStepsPerIteration);
  state.counters["cycles_per_instruction"] =
      static_cast<double>(cycles) / static_cast<double>(state.iterations() * kStepsPerIteration);
}

void BM_InterpMix(benchmark::State& state) { run_mix(state, "BM_InterpMix", MixBus::Bytes); }
void BM_InterpMixWordCallbacks(benchmark::State& state) {
  run_mix(state, "BM_InterpMixWordCallbacks", MixBus::WordCallbacks);
}
void BM_InterpMixInlineFlatBus(benchmark::State& state) {
  run_mix(state, "BM_InterpMixInlineFlatBus", MixBus::Inline);
}

BENCHMARK(BM_InterpMix);
BENCHMARK(BM_InterpMixWordCallbacks);
BENCHMARK(BM_InterpMixInlineFlatBus);

}  // namespace

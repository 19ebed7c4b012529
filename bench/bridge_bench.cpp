// Scheduler-mode throughput of the interpreter bridge on the real machine:
// instructions per second of the mix loop of bench/mix_program.h run from the
// ROM of a machine built by `SnesInit`, through the bridge's bus callbacks,
// the CPU bus, the per-instruction catch-up of the beam and the flushes of
// owed sound-unit clocks, in slices of about four scanlines as the scheduler
// cuts a frame.
//
// BM_BridgeSchedulerMix: the bridge alone. Compare with
//   BM_InterpMixWordCallbacks (bare interpreter, flat bus).
// BM_BridgeVsInterpMix: both in one run, from the image's boot code, the same
//   instructions on the bridge and on the bare interpreter on its flat bus,
//   slice by slice in turn, so both see the same load on the core. Its time
//   and items/s are the bridge's; "interp_ns_per_instruction" is the bare
//   interpreter's and "bridge_over_interp" the ratio of the two costs per
//   instruction.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "bench/callgrind_region.h"
#include "bench/flat_bus.h"
#include "bench/mix_program.h"
#include "core/bridge/bridge.h"
#include "core/cpu/interp.h"
#include "core/machine/machine.h"
#include "game/snes_init.h"
#include "game/snes_init_rom.h"

namespace {

constexpr uint64_t kSliceClocks = 4 * kClocksPerLine;

void BM_BridgeSchedulerMix(benchmark::State& state) {
  const std::vector<uint8_t> image = bench_mix::build_image();
  if (!SnesInit(image.data(), image.size())) {
    state.SkipWithError("SnesInit refused the bench image");
    return;
  }
  // Native mode with IRQs masked; the loop's pointers ($20) and ($22) lead
  // into WRAM through DB = $7E.
  g_cpu.e = 0;
  g_cpu.flag_i = 1;
  g_cpu.S = 0x1FFF;
  g_cpu.DB = 0x7E;
  g_wram[0x20] = 0x00;
  g_wram[0x21] = 0x40;
  g_wram[0x22] = 0x00;
  g_wram[0x23] = 0x50;

  uint32_t pc = 0x008000;
  const uint64_t steps_before = bridge_interp_steps();
  bench_callgrind::begin();
  for (auto _ : state) {
    bridge_set_deadline(g_cpu.master_clock + kSliceClocks);
    if (!bridge_run_slice(&g_cpu, pc)) {
      state.SkipWithError("the slice stopped");
      break;
    }
    pc = bridge_stop_pc();
  }
  bridge_set_deadline(0);
  const uint64_t steps = bridge_interp_steps() - steps_before;
  bench_callgrind::end("BM_BridgeSchedulerMix", steps, "instruction");
  // One pass of the loop is about 400 instructions; the settling runs of one
  // slice are shorter.
  if (steps > 1000 && !bench_mix::wram_shows_loop(g_wram)) state.SkipWithError("the mix loop did not run");
  state.SetItemsProcessed(static_cast<int64_t>(steps));
  state.counters["instructions_per_slice"] =
      static_cast<double>(steps) / static_cast<double>(state.iterations() ? state.iterations() : 1);
  snes_machine_destroy();
}
BENCHMARK(BM_BridgeSchedulerMix);

void BM_BridgeVsInterpMix(benchmark::State& state) {
  const std::vector<uint8_t> image = bench_mix::build_native_image();
  if (!SnesInit(image.data(), image.size())) {
    state.SkipWithError("SnesInit refused the bench image");
    return;
  }
  bench_flat::FlatMix flat;
  flat.reset_to_boot();

  using Clock = std::chrono::steady_clock;
  uint32_t pc = bench_mix::kBootPc;
  uint64_t steps = 0;
  double bridge_seconds = 0;
  double interp_seconds = 0;
  for (auto _ : state) {
    // Sixteen slices, then as many bare steps as they interpreted; one clock
    // reading per few thousand instructions.
    const uint64_t before = bridge_interp_steps();
    const Clock::time_point bridge_start = Clock::now();
    for (int slice = 0; slice < 16; slice++) {
      bridge_set_deadline(g_cpu.master_clock + kSliceClocks);
      if (!bridge_run_slice(&g_cpu, pc)) {
        state.SkipWithError("the slice stopped");
        break;
      }
      pc = bridge_stop_pc();
    }
    const Clock::time_point interp_start = Clock::now();
    const uint64_t count = bridge_interp_steps() - before;
    int64_t cycles = 0;
    for (uint64_t n = 0; n < count; n++) cycles += cpu_step(&flat.cpu);
    benchmark::DoNotOptimize(cycles);
    const Clock::time_point interp_end = Clock::now();
    const double bridge_part = std::chrono::duration<double>(interp_start - bridge_start).count();
    bridge_seconds += bridge_part;
    interp_seconds += std::chrono::duration<double>(interp_end - interp_start).count();
    state.SetIterationTime(bridge_part);
    steps += count;
  }
  bridge_set_deadline(0);
  if (!bench_mix::wram_shows_loop(g_wram) || !bench_mix::wram_shows_loop(flat.memory.data() + 0x7E0000))
    state.SkipWithError("the mix loop did not run on both");
  // Same instruction stream: the same PC and registers at the end.
  if (flat.cpu.PC != (pc & 0xFFFF) || flat.cpu.X != g_cpu.X || flat.cpu.Y != g_cpu.Y)
    state.SkipWithError("the bridge and the bare interpreter went apart");
  state.SetItemsProcessed(static_cast<int64_t>(steps));
  const double instructions = static_cast<double>(steps ? steps : 1);
  state.counters["bridge_ns_per_instruction"] = bridge_seconds * 1e9 / instructions;
  state.counters["interp_ns_per_instruction"] = interp_seconds * 1e9 / instructions;
  state.counters["bridge_over_interp"] = interp_seconds > 0 ? bridge_seconds / interp_seconds : 0;
  snes_machine_destroy();
}
BENCHMARK(BM_BridgeVsInterpMix)->UseManualTime();

}  // namespace

// Scheduler-mode throughput of the interpreter bridge on the real machine:
// instructions per second of the interpreter bench's CPU-bound loop (16-bit
// and 8-bit loads, stores and arithmetic, indexed and indirect addressing, a
// subroutine call, width switches) run from the ROM of a machine built by
// `SnesInit`, through the bridge's bus callbacks, the CPU bus, the
// per-instruction catch-up of the beam and the flushes of owed sound-unit
// clocks. Compare with BM_InterpMixWordCallbacks (bare interpreter, flat bus).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/mix_program.h"
#include "core/bridge/bridge.h"
#include "core/machine/machine.h"
#include "game/snes_init.h"
#include "game/snes_init_rom.h"

namespace {

using bench_mix::kProgram;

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

  // Slices of about four scanlines, as the scheduler cuts a frame.
  constexpr uint64_t kSliceClocks = 4 * kClocksPerLine;
  uint32_t pc = 0x008000;
  const uint64_t steps_before = bridge_interp_steps();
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
  state.SetItemsProcessed(static_cast<int64_t>(steps));
  state.counters["instructions_per_slice"] =
      static_cast<double>(steps) / static_cast<double>(state.iterations() ? state.iterations() : 1);
  snes_machine_destroy();
}

BENCHMARK(BM_BridgeSchedulerMix);

}  // namespace

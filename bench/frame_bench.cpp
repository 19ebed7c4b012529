// Frames per second of the headless machine (no rendering): the benchmarks'
// CPU-bound loop booted from a ROM of our own and run frame by frame through
// the frame driver and the interpreter floor, as the host runs the game.
#include <benchmark/benchmark.h>

#include "bench/mix_program.h"
#include "core/console/frame.h"
#include "core/machine/machine.h"
#include "game/dustfall_game.h"
#include "game/snes_init.h"
#include "game/snes_init_rom.h"

namespace {

void BM_FrameHeadlessCpuBound(benchmark::State& state) {
  const std::vector<uint8_t> image = bench_mix::build_image();
  snes_set_game_info(&kDustfallGameInfo);
  if (!SnesInit(image.data(), image.size())) {
    state.SkipWithError("SnesInit refused the bench image");
    return;
  }
  for (auto _ : state) {
    snes_run_frame(0);
    if (snes_floor_stopped()) {
      state.SkipWithError("the floor stopped");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  snes_machine_destroy();
  snes_set_game_info(nullptr);
}

BENCHMARK(BM_FrameHeadlessCpuBound)->Unit(benchmark::kMillisecond);

}  // namespace

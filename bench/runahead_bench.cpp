// The cost of a shown frame with run-ahead against a plain one, on the
// machine of BM_FrameRenderedPerPixel (frame_bench.cpp): the native mix loop
// of bench/mix_program.h, every frame drawn through the per-pixel renderer
// from the mode 1 scene of bench/ppu_scene.h, as the host draws it.
//
// BM_FrameRunAheadOff: the plain frame, run and rendered.
// BM_FrameRunAhead1, BM_FrameRunAhead2: `runahead_frame` at depth 1 and 2:
//   the real frame, its render, the snapshot, the frames run ahead, the
//   render of the last, the rollback.
//
// Items are frames shown; "x_console" is frames per second over the
// console's 60.1.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/callgrind_region.h"
#include "bench/mix_program.h"
#include "bench/ppu_scene.h"
#include "core/console/frame.h"
#include "core/machine/machine.h"
#include "core/ppu/ppu_render.h"
#include "game/dustfall_game.h"
#include "game/snes_init.h"
#include "game/snes_init_rom.h"
#include "host/base/game_info.h"
#include "host/saves/runahead.h"

namespace {

constexpr double kConsoleFramesPerSecond = 21477272.0 / kClocksPerFrame;

std::vector<uint32_t> g_pixels(256 * kLastVisibleLine);

void render() {
  ppu_begin_frame(g_snes->ppu, g_pixels.data(), 256 * sizeof(uint32_t), 0);
  ppu_set_extra_margin(g_snes->ppu, 0);
  kDustfallGameInfo.render_frame();
  benchmark::DoNotOptimize(g_pixels.data());
}

// The host's capture: the real frame through the game's hook, the frame
// shown through the full render.
void capture(void*, int32_t phase) {
  if (phase == kRunAheadRenderReal)
    kDustfallGameInfo.render_frame();
  else
    render();
}

void run_ahead_frames(benchmark::State& state, const char* name, int32_t depth) {
  snes_set_game_info(&kDustfallGameInfo);
  const std::vector<uint8_t> image = bench_mix::build_native_image();
  if (!SnesInit(image.data(), image.size())) {
    state.SkipWithError("SnesInit refused the bench image");
    return;
  }
  bench_scene::mode1_scene(g_snes->ppu);
  runahead_set_capture(capture, nullptr);
  runahead_set_frames(depth);
  // The first frame sizes the snapshot buffer.
  if (depth > 0 && runahead_frame(0) == 0) state.SkipWithError("run-ahead did not run");
  bench_callgrind::begin();
  for (auto _ : state) {
    if (runahead_frame(0) == 0) {
      snes_run_frame(0);
      render();
    }
  }
  if (depth > 0 && g_runahead.depth != depth) state.SkipWithError("run-ahead gave up");
  if (snes_floor_stopped()) state.SkipWithError("the floor stopped");
  bench_callgrind::end(name, state.iterations(), "frame");
  state.SetItemsProcessed(state.iterations());
  state.counters["x_console"] = benchmark::Counter(static_cast<double>(state.iterations()) / kConsoleFramesPerSecond,
                                                   benchmark::Counter::kIsRate);
  runahead_set_frames(0);
  runahead_free();
  snes_machine_destroy();
  snes_set_game_info(nullptr);
}

void BM_FrameRunAheadOff(benchmark::State& state) { run_ahead_frames(state, "BM_FrameRunAheadOff", 0); }
BENCHMARK(BM_FrameRunAheadOff)->Unit(benchmark::kMillisecond);

void BM_FrameRunAhead1(benchmark::State& state) { run_ahead_frames(state, "BM_FrameRunAhead1", 1); }
BENCHMARK(BM_FrameRunAhead1)->Unit(benchmark::kMillisecond);

void BM_FrameRunAhead2(benchmark::State& state) { run_ahead_frames(state, "BM_FrameRunAhead2", 2); }
BENCHMARK(BM_FrameRunAhead2)->Unit(benchmark::kMillisecond);

}  // namespace

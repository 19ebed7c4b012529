// Frames per second of the whole machine, booted from ROMs of our own and run
// frame by frame through the frame driver and the interpreter floor, as the
// host runs the game.
//
// BM_FrameHeadlessCpuBound: the mix loop of bench/mix_program.h in native
//   mode (the image's reset code switches to it), nothing rendered.
// BM_FrameHeadlessCpuBoundEmulationMode: the same loop jumped to straight
//   from reset, so it runs in emulation mode on the I/O and open-bus area
//   (see mix_program.h); kept to compare with figures taken before the boot
//   code existed.
// BM_FrameRenderedPerPixel: the native loop, and after each frame the render
//   hook draws every visible line of the mode 1 scene of bench/ppu_scene.h
//   through the per-pixel renderer, as the host does.
//
// "x_console" is frames per second over the console's 60.1 frames per second;
// "instructions_per_frame" counts the instructions the bridge interpreted.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/callgrind_region.h"
#include "bench/mix_program.h"
#include "bench/ppu_scene.h"
#include "core/bridge/bridge.h"
#include "core/console/frame.h"
#include "core/machine/machine.h"
#include "core/ppu/ppu_render.h"
#include "game/dustfall_game.h"
#include "game/snes_init.h"
#include "game/snes_init_rom.h"
#include "host/base/game_info.h"

namespace {

// NTSC: a 21.477 MHz master clock over 357368 clocks a frame.
constexpr double kConsoleFramesPerSecond = 21477272.0 / kClocksPerFrame;

bool boot(benchmark::State& state, const std::vector<uint8_t>& image) {
  snes_set_game_info(&kDustfallGameInfo);
  if (!SnesInit(image.data(), image.size())) {
    state.SkipWithError("SnesInit refused the bench image");
    return false;
  }
  return true;
}

void shut_down() {
  snes_machine_destroy();
  snes_set_game_info(nullptr);
}

void report(benchmark::State& state, const char* name, uint64_t steps) {
  const auto frames = static_cast<double>(state.iterations() ? state.iterations() : 1);
  bench_callgrind::end(name, state.iterations(), "frame", steps);
  state.SetItemsProcessed(state.iterations());
  state.counters["x_console"] = benchmark::Counter(static_cast<double>(state.iterations()) / kConsoleFramesPerSecond,
                                                   benchmark::Counter::kIsRate);
  state.counters["instructions_per_frame"] = static_cast<double>(steps) / frames;
}

// Runs frames until the benchmark has enough; false, with the benchmark
// skipped, when the floor stops.
bool run_frames(benchmark::State& state, bool render, uint32_t* pixels) {
  for (auto _ : state) {
    snes_run_frame(0);
    if (render) {
      ppu_begin_frame(g_snes->ppu, pixels, 256 * sizeof(uint32_t), 0);
      ppu_set_extra_margin(g_snes->ppu, 0);
      kDustfallGameInfo.render_frame();
      benchmark::DoNotOptimize(pixels);
    }
    if (snes_floor_stopped()) {
      state.SkipWithError("the floor stopped");
      return false;
    }
  }
  return true;
}

// The native loop really ran: native mode, and its stores in WRAM.
bool check_native_loop(benchmark::State& state) {
  if (g_cpu.e != 0 || !bench_mix::wram_shows_loop(g_wram)) {
    state.SkipWithError("the mix loop did not run in native mode");
    return false;
  }
  return true;
}

void BM_FrameHeadlessCpuBound(benchmark::State& state) {
  if (!boot(state, bench_mix::build_native_image())) return;
  const uint64_t steps_before = bridge_interp_steps();
  bench_callgrind::begin();
  if (run_frames(state, false, nullptr) && check_native_loop(state))
    report(state, "BM_FrameHeadlessCpuBound", bridge_interp_steps() - steps_before);
  shut_down();
}
BENCHMARK(BM_FrameHeadlessCpuBound)->Unit(benchmark::kMillisecond);

void BM_FrameHeadlessCpuBoundEmulationMode(benchmark::State& state) {
  if (!boot(state, bench_mix::build_image())) return;
  const uint64_t steps_before = bridge_interp_steps();
  bench_callgrind::begin();
  if (run_frames(state, false, nullptr))
    report(state, "BM_FrameHeadlessCpuBoundEmulationMode", bridge_interp_steps() - steps_before);
  shut_down();
}
BENCHMARK(BM_FrameHeadlessCpuBoundEmulationMode)->Unit(benchmark::kMillisecond);

void BM_FrameRenderedPerPixel(benchmark::State& state) {
  if (!boot(state, bench_mix::build_native_image())) return;
  bench_scene::mode1_scene(g_snes->ppu);
  std::vector<uint32_t> pixels(256 * kLastVisibleLine);
  const uint64_t steps_before = bridge_interp_steps();
  bench_callgrind::begin();
  if (run_frames(state, true, pixels.data()) && check_native_loop(state)) {
    // A picture, not a blank screen: the scene's random tiles differ.
    bool varied = false;
    for (uint32_t pixel : pixels) varied |= pixel != pixels[0];
    if (varied)
      report(state, "BM_FrameRenderedPerPixel", bridge_interp_steps() - steps_before);
    else
      state.SkipWithError("the frames drew a blank picture");
  }
  shut_down();
}
BENCHMARK(BM_FrameRenderedPerPixel)->Unit(benchmark::kMillisecond);

}  // namespace

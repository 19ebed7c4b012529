// The line renderers' cost per frame on the mode 1 scene of
// bench/ppu_scene.h: the per-pixel renderer and the optimized one (render
// flag bit 0) on the same picture. One iteration renders lines 0..224 as the
// frame driver does, sprite evaluation included.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "bench/callgrind_region.h"
#include "bench/ppu_scene.h"
#include "core/machine/machine.h"
#include "core/ppu/ppu.h"
#include "core/ppu/ppu_render.h"

namespace {

void render_frames(benchmark::State& state, uint32_t render_flags, const char* name) {
  auto ppu = std::make_unique<PpuState>();
  ppu_reset(ppu.get());
  std::vector<uint32_t> frame(256 * kLastVisibleLine);
  ppu_begin_frame(ppu.get(), frame.data(), 256 * 4, render_flags);
  ppu_set_extra_margin(ppu.get(), 0);
  bench_scene::mode1_scene(ppu.get());
  bench_callgrind::begin();
  for (auto _ : state) {
    for (int line = 0; line <= kLastVisibleLine; line++) ppu_render_line(ppu.get(), line);
    benchmark::DoNotOptimize(frame.data());
    benchmark::ClobberMemory();
  }
  bench_callgrind::end(name, state.iterations(), "frame");
  // Items are frames: the time column is the cost of one frame.
  state.SetItemsProcessed(state.iterations());
}

void BM_PpuPerPixelFrameMode1(benchmark::State& state) { render_frames(state, 0, "BM_PpuPerPixelFrameMode1"); }
BENCHMARK(BM_PpuPerPixelFrameMode1)->Unit(benchmark::kMillisecond);

void BM_PpuOptimizedFrameMode1(benchmark::State& state) {
  render_frames(state, kPpuRenderOptimized, "BM_PpuOptimizedFrameMode1");
}
BENCHMARK(BM_PpuOptimizedFrameMode1)->Unit(benchmark::kMillisecond);

}  // namespace

// Frame blending's cost per present of a 256 x 224 frame: advance blends a
// new guest frame with the stored one and stores it, again blends a
// re-present without storing. Both run on every present with FrameBlend on,
// at the display's rate. Items are frames.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/callgrind_region.h"
#include "host/video/frame_blend.h"

namespace {

constexpr int kWidth = 256, kHeight = 224;

void run_blends(benchmark::State& state, int (*blend)(FrameBlendState*, uint32_t*, int, int, int),
                const char* name) {
  FrameBlendState* blender = frame_blend_create();
  std::vector<uint32_t> frame(kWidth * kHeight);
  for (size_t i = 0; i < frame.size(); i++) frame[i] = static_cast<uint32_t>(i * 2654435761u) & 0x00FFFFFF;
  frame_blend_advance(blender, frame.data(), kWidth, kHeight, kWidth * 4);
  bench_callgrind::begin();
  for (auto _ : state) {
    benchmark::DoNotOptimize(blend(blender, frame.data(), kWidth, kHeight, kWidth * 4));
    benchmark::ClobberMemory();
  }
  bench_callgrind::end(name, state.iterations(), "frame");
  state.SetItemsProcessed(state.iterations());
  frame_blend_destroy(blender);
}

void BM_FrameBlendAdvance(benchmark::State& state) { run_blends(state, frame_blend_advance, "BM_FrameBlendAdvance"); }
BENCHMARK(BM_FrameBlendAdvance)->Unit(benchmark::kMicrosecond);

void BM_FrameBlendAgain(benchmark::State& state) { run_blends(state, frame_blend_again, "BM_FrameBlendAgain"); }
BENCHMARK(BM_FrameBlendAgain)->Unit(benchmark::kMicrosecond);

}  // namespace

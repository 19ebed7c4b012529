// The scaled output's cost per frame on a rotated and zoomed mode 7 plane,
// where every line is sampled again at n x n positions per pixel, and on the
// mode 1 scene of bench/ppu_scene.h, where every line is only copied. One
// iteration renders lines 0..224 with the per-pixel renderer and fills the
// scaled picture; the argument is n.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/callgrind_region.h"
#include "bench/ppu_scene.h"
#include "core/machine/machine.h"
#include "core/ppu/ppu.h"
#include "core/ppu/ppu_render.h"

namespace {

void write16(PpuState* ppu, uint8_t reg, uint16_t value) {
  ppu_write(ppu, reg, static_cast<uint8_t>(value));
  ppu_write(ppu, reg, static_cast<uint8_t>(value >> 8));
}

// A plane of random texels, rotated by about 34 degrees and zoomed out.
void mode7_scene(PpuState* ppu) {
  bench_scene::Lcg rng;
  for (int i = 0; i < 256; i++) ppu->cgram[i] = static_cast<uint16_t>(rng.next() & 0x7FFF);
  for (int w = 0; w < 0x4000; w++) ppu->vram[w] = static_cast<uint16_t>(rng.next() & 0xFFFF);
  ppu_write(ppu, 0x00, 0x0F);
  ppu_write(ppu, 0x05, 0x07);
  ppu_write(ppu, 0x2C, 0x01);
  write16(ppu, 0x1B, 0x00C0);
  write16(ppu, 0x1C, 0x0080);
  write16(ppu, 0x1D, static_cast<uint16_t>(-0x80));
  write16(ppu, 0x1E, 0x00C0);
  write16(ppu, 0x1F, 0x0200);
  write16(ppu, 0x20, 0x0200);
}

void run_scaled_frames(benchmark::State& state, void (*scene)(PpuState*), const char* name) {
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  auto ppu = std::make_unique<PpuState>();
  ppu_reset(ppu.get());
  std::vector<uint32_t> frame(256 * kLastVisibleLine);
  std::vector<uint32_t> scaled(static_cast<size_t>(256) * n * kLastVisibleLine * n);
  ppu_begin_frame(ppu.get(), frame.data(), 256 * 4, 0);
  ppu_set_extra_margin(ppu.get(), 0);
  scene(ppu.get());
  ppu->scaled_base = scaled.data();
  ppu->scaled_stride = static_cast<uint64_t>(256) * n * 4;
  ppu->scaled_width = 256;
  ppu->scaled_height = kLastVisibleLine;
  ppu->scaled_scale = n;
  bench_callgrind::begin();
  for (auto _ : state) {
    for (int line = 0; line <= kLastVisibleLine; line++) ppu_render_line(ppu.get(), line);
    benchmark::DoNotOptimize(scaled.data());
    benchmark::ClobberMemory();
  }
  bench_callgrind::end((std::string(name) + "/" + std::to_string(n)).c_str(), state.iterations(), "frame");
  // Items are frames: the time column is the cost of one frame.
  state.SetItemsProcessed(state.iterations());
}

void BM_PpuScaledFrameMode7(benchmark::State& state) { run_scaled_frames(state, mode7_scene, "BM_PpuScaledFrameMode7"); }
BENCHMARK(BM_PpuScaledFrameMode7)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_PpuScaledFrameMode1(benchmark::State& state) {
  run_scaled_frames(state, bench_scene::mode1_scene, "BM_PpuScaledFrameMode1");
}
BENCHMARK(BM_PpuScaledFrameMode1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

}  // namespace

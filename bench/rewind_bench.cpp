// Snapshots per second of the rewind ring: the machine of the mix program
// (bench/mix_program.h), one frame run, then a capture every iteration (an
// interval of 1) round a ring of 60 slots, after a first round has sized and
// allocated every slot, as it runs in the host once the ring is full.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

#include "bench/callgrind_region.h"
#include "bench/mix_program.h"
#include "core/console/frame.h"
#include "core/machine/machine.h"
#include "game/dustfall_game.h"
#include "game/snes_init.h"
#include "game/snes_init_rom.h"
#include "host/base/game_info.h"
#include "host/saves/rewind_ring.h"

namespace {

void BM_RewindCapture(benchmark::State& state) {
  snes_set_game_info(&kDustfallGameInfo);
  const std::vector<uint8_t> image = bench_mix::build_native_image();
  if (!SnesInit(image.data(), image.size())) {
    state.SkipWithError("SnesInit refused the bench image");
    return;
  }
  snes_run_frame(0);
  auto ring = std::make_unique<RewindRing>();
  rewind_configure(ring.get(), true, 60, 1);
  rewind_init(ring.get());
  for (int i = 0; i < 60; i++) rewind_capture(ring.get());
  bench_callgrind::begin();
  for (auto _ : state) rewind_capture(ring.get());
  bench_callgrind::end("BM_RewindCapture", state.iterations(), "capture");
  state.SetItemsProcessed(state.iterations());
  state.counters["state_bytes"] = static_cast<double>(ring->state_size);
  if (ring->capture_stopped || ring->count != 60) state.SkipWithError("the ring stopped capturing");
  rewind_reset(ring.get());
  snes_machine_destroy();
  snes_set_game_info(nullptr);
}
BENCHMARK(BM_RewindCapture)->Unit(benchmark::kMicrosecond);

}  // namespace

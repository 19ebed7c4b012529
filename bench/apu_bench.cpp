// The cost of one emulated second of sound with the program of
// bench/apu_program.h: eight voices keyed at the pitches of a C major chord,
// echo on every voice with EDL 4 (64 ms) and feedback, and the driver's main
// loop polling a port and a timer. One second is 32000 stereo frames,
// 1,024,000 sound-unit cycles; the ring is drained the way the host's audio
// path does. Items are stereo frames; "x_realtime" is emulated seconds per
// second.
//
// BM_ApuEmulatedSecondEightVoicesEcho runs the unit in slices of 4096 cycles;
// BM_ApuFrameCatchUp goes through the queue and `apu_run_until`, one guest
// frame of 17088 cycles at a time, as the frame driver does;
// BM_ApuCycleByCycle calls `apu_step_cycle` for every cycle.
// BM_ApuOwedFlushImmediate and BM_ApuOwedFlushBooked feed the owed-cycle
// accumulator as the interpreter bridge does, about nine cycles every few
// 65816 instructions, with a port access every 64 flushes: the first runs
// each flush at once, the second books them and runs them in one batch at
// the access.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "bench/apu_program.h"
#include "bench/callgrind_region.h"
#include "core/machine/machine.h"
#include "core/sound/apu.h"
#include "core/sound/sdsp.h"

namespace {

constexpr uint32_t kCyclesPerSecond = 32000 * 32;

void report_seconds(benchmark::State& state, double seconds_per_iteration) {
  state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(state.iterations()) * seconds_per_iteration,
                                                    benchmark::Counter::kIsRate);
}

void BM_ApuEmulatedSecondEightVoicesEcho(benchmark::State& state) {
  bench_sound::Unit unit;
  bench_callgrind::begin();
  for (auto _ : state) {
    for (uint32_t c = 0; c < kCyclesPerSecond; c += 4096) {
      apu_step_cycles(unit.apu.get(), 4096);
      unit.drain();
    }
  }
  bench_callgrind::end("BM_ApuEmulatedSecondEightVoicesEcho", state.iterations(), "emulated_second");
  benchmark::DoNotOptimize(unit.dsp->ring_write_index);
  if (unit.spc.pc < bench_sound::kMainLoop) state.SkipWithError("the driver did not reach its main loop");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 32000);
  report_seconds(state, 1.0);
}
BENCHMARK(BM_ApuEmulatedSecondEightVoicesEcho)->Unit(benchmark::kMillisecond);

void BM_ApuFrameCatchUp(benchmark::State& state) {
  bench_sound::Unit unit;
  uint64_t target = 0;
  apu_queue_port_write(unit.apu.get(), 0, 0x00, target);  // anchors the queue
  bench_callgrind::begin();
  for (auto _ : state) {
    // 60 guest frames of 17088 cycles each, with a port write per frame.
    for (int frame = 0; frame < 60; frame++) {
      apu_queue_port_write(unit.apu.get(), 0, static_cast<uint8_t>(frame), target + 100);
      target += kApuCyclesPerFrame;
      apu_run_until(unit.apu.get(), target, kApuRunBudget);
      unit.drain();
    }
  }
  bench_callgrind::end("BM_ApuFrameCatchUp", state.iterations(), "60_guest_frames");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 60 * kDspFramesPerGuestFrame);
  report_seconds(state, 60.0 * kApuCyclesPerFrame / kCyclesPerSecond);
}
BENCHMARK(BM_ApuFrameCatchUp)->Unit(benchmark::kMillisecond);

void BM_ApuCycleByCycle(benchmark::State& state) {
  bench_sound::Unit unit;
  bench_callgrind::begin();
  for (auto _ : state) {
    for (uint32_t c = 0; c < kCyclesPerSecond; c++) {
      apu_step_cycle(unit.apu.get());
      if ((c & 0xFFF) == 0) unit.drain();
    }
  }
  bench_callgrind::end("BM_ApuCycleByCycle", state.iterations(), "emulated_second");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 32000);
  report_seconds(state, 1.0);
}
BENCHMARK(BM_ApuCycleByCycle)->Unit(benchmark::kMillisecond);

// Master clocks between two flushes of the bridge: seven instructions of
// about 27 clocks, some nine sound cycles.
constexpr uint64_t kFlushClocks = 190;
constexpr int kFlushesPerAccess = 64;

template <bool kBooked>
void owed_flush_second(benchmark::State& state, const char* name) {
  bench_sound::Unit unit;
  SnesState machine{};
  machine.apu = unit.apu.get();
  const double cycles_per_flush = static_cast<double>(kFlushClocks) * kApuCyclesPerFrame / kClocksPerFrame;
  const int flushes = static_cast<int>(kCyclesPerSecond / cycles_per_flush);
  bench_callgrind::begin();
  for (auto _ : state) {
    for (int f = 0; f < flushes; f++) {
      machine.apu_owed_cycles += cycles_per_flush;
      if constexpr (kBooked) {
        apu_owe_flush(&machine);
        if (f % kFlushesPerAccess == 0) apu_settle(unit.apu.get());
      } else {
        snes_flush_apu_owed(&machine);
      }
      if ((f & 511) == 0) unit.drain();
    }
  }
  apu_settle(unit.apu.get());
  bench_callgrind::end(name, state.iterations(), "emulated_second");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 32000);
  report_seconds(state, 1.0);
}

void BM_ApuOwedFlushImmediate(benchmark::State& state) { owed_flush_second<false>(state, "BM_ApuOwedFlushImmediate"); }
BENCHMARK(BM_ApuOwedFlushImmediate)->Unit(benchmark::kMillisecond);

void BM_ApuOwedFlushBooked(benchmark::State& state) { owed_flush_second<true>(state, "BM_ApuOwedFlushBooked"); }
BENCHMARK(BM_ApuOwedFlushBooked)->Unit(benchmark::kMillisecond);

}  // namespace

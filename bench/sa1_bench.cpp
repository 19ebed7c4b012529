// The SA-1's catch-up: SA-1 instructions per second of a loop in ROM that
// loads, stores and adds in I-RAM (BM_Sa1Loop), and emulated frames per
// second of a chip with nothing to run: held in reset (BM_Sa1HeldFrame) and
// in WAI, woken by its timer on every line (BM_Sa1WaiFrame).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "coprocessors/sa1.h"
#include "core/cpu/interp.h"
#include "game/sa1_setup.h"

namespace {

constexpr uint64_t kClocksPerFrame = 357368;

// Leaves reset at $8000 (IRQ vector $8040) after `program` is in ROM.
struct BenchSa1 {
  std::vector<uint8_t> rom = std::vector<uint8_t>(64 * 1024, 0xEA);
  std::vector<uint8_t> bwram = std::vector<uint8_t>(8 * 1024, 0);
  Sa1State* sa1 = sa1_setup_create(rom.data(), static_cast<uint32_t>(rom.size()), bwram.data(),
                                   static_cast<uint32_t>(bwram.size()));

  BenchSa1(const uint8_t* program, size_t size, const uint8_t* handler, size_t handler_size, bool start) {
    std::copy(program, program + size, rom.begin());
    std::copy(handler, handler + handler_size, rom.begin() + 0x40);
    sa1_reset(sa1);
    sa1_cpu_write(sa1, 0x00, 0x2204, 0x80);
    sa1_cpu_write(sa1, 0x00, 0x2207, 0x40);
    sa1_cpu_write(sa1, 0x00, 0x2208, 0x80);
    if (start) sa1_cpu_write(sa1, 0x00, 0x2200, 0x00);
  }
  ~BenchSa1() { sa1_setup_destroy(sa1); }
};

const uint8_t kLoop[] = {
    0x18, 0xFB, 0xC2, 0x20,        // CLC, XCE, REP #$20
    0xA9, 0xFF, 0x00, 0x8D, 0x2A, 0x22,  // I-RAM writable
    0xAD, 0x00, 0x01,              // $800A LDA $0100
    0x18, 0x69, 0x03, 0x00,        // CLC, ADC #3
    0x8D, 0x02, 0x01,              // STA $0102
    0xEE, 0x04, 0x01,              // INC $0104
    0xA2, 0x05,                    // LDX #5
    0xCA, 0xD0, 0xFD,              // DEX, BNE
    0x80, 0xEB,                    // BRA $800A
};
const uint8_t kWaiForTimer[] = {
    0x18, 0xFB, 0xE2, 0x30,        // CLC, XCE, SEP #$30
    0xA9, 0xFF, 0x8D, 0x2A, 0x22,  // I-RAM writable, for the stack
    0xA9, 0x40, 0x8D, 0x0A, 0x22,  // timer IRQ enabled
    0xA9, 0x01, 0x8D, 0x10, 0x22,  // H match, at dot 0
    0x58, 0xCB, 0x80, 0xFD,        // CLI; WAI; BRA back to the WAI
};
const uint8_t kClearTimer[] = {0x48, 0xA9, 0x40, 0x8D, 0x0B, 0x22, 0x68, 0x40};
const uint8_t kNone[] = {0x40};

void BM_Sa1Loop(benchmark::State& state) {
  BenchSa1 chip(kLoop, sizeof kLoop, kNone, sizeof kNone, true);
  uint64_t clock = 0;
  const uint64_t steps = chip.sa1->step_count;
  for (auto _ : state) sa1_run(chip.sa1, clock += 20000);
  state.SetItemsProcessed(static_cast<int64_t>(chip.sa1->step_count - steps));
}
BENCHMARK(BM_Sa1Loop);

void run_frames(benchmark::State& state, BenchSa1& chip) {
  uint64_t clock = 0;
  const uint64_t steps = chip.sa1->step_count;
  for (auto _ : state) sa1_run(chip.sa1, clock += kClocksPerFrame);
  state.SetItemsProcessed(state.iterations());
  state.counters["passes_counted_per_frame"] =
      static_cast<double>(chip.sa1->step_count - steps) / static_cast<double>(state.iterations());
}

void BM_Sa1HeldFrame(benchmark::State& state) {
  BenchSa1 chip(kLoop, sizeof kLoop, kNone, sizeof kNone, false);
  run_frames(state, chip);
}
BENCHMARK(BM_Sa1HeldFrame);

void BM_Sa1WaiFrame(benchmark::State& state) {
  BenchSa1 chip(kWaiForTimer, sizeof kWaiForTimer, kClearTimer, sizeof kClearTimer, true);
  run_frames(state, chip);
}
BENCHMARK(BM_Sa1WaiFrame);

}  // namespace

// The GSU running a program of ours from its code cache on the fast clock:
// a loop of additions, a MOVE, a multiply, a shift and a branch with a NOP
// in its delay slot, caught up one emulated millisecond (21,477 master
// clocks) at a time as the cartridge does between the main CPU's accesses.
// Items are GSU instructions; "x_realtime" is emulated seconds per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "bench/callgrind_region.h"
#include "coprocessors/superfx.h"

namespace {

void BM_GsuEmulatedMillisecond(benchmark::State& state) {
  std::vector<uint8_t> rom(64 * 1024, 0);
  std::vector<uint8_t> ram(64 * 1024, 0);
  auto gsu = std::make_unique<GsuState>();
  gsu->rom = rom.data();
  gsu->rom_size = static_cast<uint32_t>(rom.size());
  gsu->ram = ram.data();
  gsu->ram_size = static_cast<uint32_t>(ram.size());
  gsu_reset(gsu.get());
  gsu_write_register(gsu.get(), 0x3039, 1);     // the fast clock
  gsu_write_register(gsu.get(), 0x3037, 0x20);  // the fast multiplier
  // At $0000, in the cache: ADD R1; WITH R2; TO R3 (MOVE R3 = R2); MULT R4;
  // LSR; INC R5; BRA back to ADD with a NOP in its delay slot.
  const uint8_t program[] = {0x51, 0x22, 0x13, 0x84, 0x03, 0xD5, 0x05, 0xF8, 0x01};
  for (uint16_t i = 0; i < 16; i++)
    gsu_write_register(gsu.get(), static_cast<uint16_t>(0x3100 + i), i < sizeof program ? program[i] : 0x01);
  gsu_write_register(gsu.get(), 0x301E, 0x00);
  gsu_write_register(gsu.get(), 0x301F, 0x00);

  constexpr uint64_t kMasterClocksPerMillisecond = 21477272 / 1000;
  uint64_t clock = 0;
  const uint64_t first = gsu->step_count;
  bench_callgrind::begin();
  for (auto _ : state) {
    clock += kMasterClocksPerMillisecond;
    gsu_run(gsu.get(), clock);
  }
  const uint64_t instructions = gsu->step_count - first;
  bench_callgrind::end("BM_GsuEmulatedMillisecond", instructions, "instruction");
  if (!(gsu->sfr & kGsuSfrG)) state.SkipWithError("the program stopped");
  state.SetItemsProcessed(static_cast<int64_t>(instructions));
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(state.iterations()) / 1000.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GsuEmulatedMillisecond);

}  // namespace

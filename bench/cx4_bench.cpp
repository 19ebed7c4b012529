// The Cx4 running a program of ours from its cache: a loop of arithmetic,
// a register operand, a shift and a jump, caught up one emulated millisecond
// (20,000 chip cycles) at a time as the cartridge would between two of the
// main CPU's accesses. Items are chip instructions; "x_realtime" is emulated
// seconds per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "bench/callgrind_region.h"
#include "coprocessors/cx4.h"

namespace {

void BM_Cx4EmulatedMillisecond(benchmark::State& state) {
  std::vector<uint8_t> rom(64 * 1024, 0);
  // ADD #1, XOR GPR 0, SHL #1, JMP 0, at bus address $00:9000 (ROM offset $1000).
  const uint16_t program[] = {0x8401, 0xA860, 0xDC01, 0x0800};
  for (size_t i = 0; i < 4; i++) {
    rom[0x1000 + 2 * i] = static_cast<uint8_t>(program[i]);
    rom[0x1000 + 2 * i + 1] = static_cast<uint8_t>(program[i] >> 8);
  }
  auto chip = std::make_unique<Cx4State>();
  chip->rom = rom.data();
  chip->rom_size = static_cast<uint32_t>(rom.size());
  cx4_reset(chip.get());
  const uint8_t start[] = {0x00, 0x90, 0x00};
  for (uint16_t i = 0; i < 3; i++) cx4_cpu_write(chip.get(), static_cast<uint16_t>(0x7F49 + i), start[i]);
  cx4_cpu_write(chip.get(), 0x7F4F, 0);

  constexpr uint64_t kMasterClocksPerMillisecond = 21477272 / 1000;
  uint64_t clock = 0;
  const uint64_t first = chip->instruction_count;
  bench_callgrind::begin();
  for (auto _ : state) {
    clock += kMasterClocksPerMillisecond;
    cx4_run(chip.get(), clock);
  }
  const uint64_t instructions = chip->instruction_count - first;
  bench_callgrind::end("BM_Cx4EmulatedMillisecond", instructions, "instruction");
  if (chip->halted) state.SkipWithError("the program halted");
  state.SetItemsProcessed(static_cast<int64_t>(instructions));
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(state.iterations()) / 1000.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Cx4EmulatedMillisecond);

}  // namespace

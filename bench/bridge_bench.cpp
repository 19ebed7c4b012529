// Scheduler-mode throughput of the interpreter bridge on the real machine:
// instructions per second of the interpreter bench's CPU-bound loop (16-bit
// and 8-bit loads, stores and arithmetic, indexed and indirect addressing, a
// subroutine call, width switches) run from the ROM of a machine built by
// `SnesInit`, through the bridge's bus callbacks, the CPU bus, the
// per-instruction catch-up of the beam and the flushes of owed sound-unit
// clocks. Compare with BM_InterpMixWordCallbacks (bare interpreter, flat bus).

#include <benchmark/benchmark.h>

#include "bench/mix_program.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/bridge.h"
#include "core/machine.h"
#include "game/snes_init.h"
#include "game/snes_init_rom.h"

namespace {

using bench_mix::kProgram;

// A 32 KiB LoROM image with the program at $00:8000 and a header the
// machine construction accepts.
std::vector<uint8_t> build_image() {
  std::vector<uint8_t> image(0x8000, 0xEA);
  memcpy(image.data(), kProgram, sizeof kProgram);
  uint8_t* header = image.data() + 0x7FC0;
  memset(header, ' ', 21);
  memcpy(header, "BRIDGE BENCH", 12);
  header[0x15] = 0x20;  // LoROM
  header[0x16] = 0x00;
  header[0x17] = 0x05;  // 32 KiB
  header[0x18] = 0x00;
  header[0x19] = 0x01;
  header[0x3C] = 0x00;  // reset vector $8000
  header[0x3D] = 0x80;
  header[0x1C] = 0xFF;
  header[0x1D] = 0xFF;
  header[0x1E] = 0x00;
  header[0x1F] = 0x00;
  uint32_t sum = 0;
  for (uint8_t b : image) sum += b;
  const uint16_t checksum = static_cast<uint16_t>(sum);
  header[0x1C] = static_cast<uint8_t>(~checksum);
  header[0x1D] = static_cast<uint8_t>(~checksum >> 8);
  header[0x1E] = static_cast<uint8_t>(checksum);
  header[0x1F] = static_cast<uint8_t>(checksum >> 8);
  return image;
}

void BM_BridgeSchedulerMix(benchmark::State& state) {
  const std::vector<uint8_t> image = build_image();
  if (!SnesInit(image.data(), image.size())) {
    state.SkipWithError("SnesInit refused the bench image");
    return;
  }
  // Native mode with IRQs masked; the loop's pointers ($20) and ($22) lead
  // into WRAM through DB = $7E.
  g_cpu.e = 0;
  g_cpu.flag_i = 1;
  g_cpu.S = 0x1FFF;
  g_cpu.DB = 0x7E;
  g_wram[0x20] = 0x00;
  g_wram[0x21] = 0x40;
  g_wram[0x22] = 0x00;
  g_wram[0x23] = 0x50;

  // Slices of about four scanlines, as the scheduler cuts a frame.
  constexpr uint64_t kSliceClocks = 4 * kClocksPerLine;
  uint32_t pc = 0x008000;
  const uint64_t steps_before = bridge_interp_steps();
  for (auto _ : state) {
    bridge_set_deadline(g_cpu.master_clock + kSliceClocks);
    if (!bridge_run_slice(&g_cpu, pc)) {
      state.SkipWithError("the slice stopped");
      break;
    }
    pc = bridge_stop_pc();
  }
  bridge_set_deadline(0);
  const uint64_t steps = bridge_interp_steps() - steps_before;
  state.SetItemsProcessed(static_cast<int64_t>(steps));
  state.counters["instructions_per_slice"] =
      static_cast<double>(steps) / static_cast<double>(state.iterations() ? state.iterations() : 1);
  snes_machine_destroy();
}

BENCHMARK(BM_BridgeSchedulerMix);

}  // namespace

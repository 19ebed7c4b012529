// Reads and writes per second through the CPU bus over WRAM, ROM, SRAM and
// I/O: bytes and words, and bytes through the bridge's callbacks, which also
// count each access's clocks as they do inside an instruction (ROM reads
// also through the inline function the read callback wraps).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/callgrind_region.h"
#include "core/bridge/bridge_bus.h"
#include "core/bridge/bridge_bus_inline.h"
#include "core/bridge/bridge_internal.h"
#include "core/bus/bus.h"
#include "core/bus/bus_map.h"
#include "core/bus/dma.h"
#include "core/cart/cart.h"
#include "core/console/machine_wiring.h"
#include "core/cpu/interp.h"
#include "core/machine/machine.h"
#include "core/ppu/ppu.h"
#include "core/sound/apu.h"

namespace {

// A LoROM machine of 1 MiB with 8 KiB of SRAM, wired by the machine
// construction's wiring.
struct BenchMachine {
  static constexpr uint32_t kRomSize = 0x100000;

  // The destructor's body unwires before these members are destroyed, so the buffers are still
  // alive at that point. Global state is involved too (`g_cpu`, and an unwire call that takes no
  // argument), so keep one machine alive at a time.
  SnesState machine{};
  InterpRegs regs{};
  CartState cart{};
  std::unique_ptr<PpuState> ppu = std::make_unique<PpuState>();
  std::unique_ptr<ApuState> apu = std::make_unique<ApuState>();
  std::unique_ptr<DmaState> dma = std::make_unique<DmaState>();
  // The buffer is longer than the cart's `rom_size` by kCartRomPadding; the padding is filled with
  // the same byte but stays outside the size given to the cart.
  std::vector<uint8_t> rom = std::vector<uint8_t>(kRomSize + kCartRomPadding, 0xEA);
  std::vector<uint8_t> sram = std::vector<uint8_t>(0x2000);

  // The cart is filled in before the wiring call that receives it, and `g_cpu` goes back to its
  // defaults so that no register or clock value carries over from an earlier benchmark. The parts
  // hold addresses of this object's own members, with no SPC700 or S-DSP attached; the regions
  // used below stay clear of the sound ports.
  BenchMachine() {
    cart.mapper_type = kMapperLoRom;
    cart.rom = rom.data();
    cart.rom_size = kRomSize;
    cart.sram = sram.data();
    cart.sram_size = static_cast<uint32_t>(sram.size());
    g_cpu = CpuState{};
    const SnesMachineParts parts = {
        .machine = &machine,
        .regs = &regs,
        .cart = &cart,
        .dma = dma.get(),
        .apu = apu.get(),
        .spc = nullptr,
        .dsp = nullptr,
        .ppu = ppu.get(),
    };
    snes_wire_machine(&parts);
  }
  ~BenchMachine() { snes_unwire_machine(); }
};

// The mask has to be a run of low one bits for the walk to be contiguous: first 0x4214 with mask
// 0x0003 gives 0x4214 to 0x4217 and then starts over. Word runs clear bit 0 of the mask as well.
struct Region {
  uint8_t bank;
  uint16_t first;
  uint16_t mask;  // addresses walk first + (i & mask)
};

// Batches of 256 accesses spread the cost of the benchmark loop's own bookkeeping. The index
// carries on from batch to batch, so a 4 KiB region is covered once in 16 iterations and a 16 KiB
// one in 64. When it wraps at 32 bits the walk goes on unbroken, since the region's length divides
// 2^32.
void run_reads(benchmark::State& state, const char* name, Region region) {
  BenchMachine m;
  uint32_t i = 0;
  uint32_t sum = 0;
  bench_callgrind::begin();
  for (auto _ : state) {
    for (int k = 0; k < 256; k++, i++)
      sum += snes_cpu_read8(&g_cpu, region.bank, static_cast<uint16_t>(region.first + (i & region.mask)));
  }
  bench_callgrind::end(name, state.iterations() * 256, "access");
  // Uses the sum, so the compiler cannot discard the reads as having no effect.
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * 256);
}

// The value written is the low byte of the index, so it changes from one access to the next. On a
// two-register region, even values go to the first register and odd ones to the second.
void run_writes(benchmark::State& state, const char* name, Region region) {
  BenchMachine m;
  uint32_t i = 0;
  bench_callgrind::begin();
  for (auto _ : state) {
    for (int k = 0; k < 256; k++, i++)
      snes_cpu_write8(&g_cpu, region.bank, static_cast<uint16_t>(region.first + (i & region.mask)),
                      static_cast<uint8_t>(i));
  }
  bench_callgrind::end(name, state.iterations() * 256, "access");
  state.SetItemsProcessed(state.iterations() * 256);
}

// The index advances by two, so a batch covers 512 bytes and a 4 KiB region takes 8 iterations.
// Items are words here: double the rate before comparing bytes per second with the byte runs.
void run_word_reads(benchmark::State& state, const char* name, Region region) {
  BenchMachine m;
  uint32_t i = 0;
  uint32_t sum = 0;
  bench_callgrind::begin();
  for (auto _ : state) {
    for (int k = 0; k < 256; k++, i += 2)
      sum += snes_cpu_read16(&g_cpu, region.bank, static_cast<uint16_t>(region.first + (i & region.mask)));
  }
  bench_callgrind::end(name, state.iterations() * 256, "access");
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * 256);
}

void run_word_writes(benchmark::State& state, const char* name, Region region) {
  BenchMachine m;
  uint32_t i = 0;
  bench_callgrind::begin();
  for (auto _ : state) {
    // With mask 0x0FFE the last word of a pass starts at 0x0FFE and ends at 0x0FFF, so no word
    // runs past the region.
    for (int k = 0; k < 256; k++, i += 2)
      snes_cpu_write16(&g_cpu, region.bank, static_cast<uint16_t>(region.first + (i & region.mask)),
                       static_cast<uint16_t>(i));
  }
  bench_callgrind::end(name, state.iterations() * 256, "access");
  state.SetItemsProcessed(state.iterations() * 256);
}

// Through the callback, or (`inline_path`) through the inline function the
// callback wraps, as an interpreter that inlines the bridge's bus reads.
void run_bridge_reads(benchmark::State& state, const char* name, Region region, bool inline_path = false) {
  BenchMachine m;
  // Set after the machine is built and before the timed loop, so the accesses take the path of an
  // instruction in progress.
  g_bridge_bus.inside_instruction = 1;
  uint32_t i = 0;
  uint32_t sum = 0;
  // The bank sits in bits 16 to 23, and the offset is cut to 16 bits before the OR so that a carry
  // cannot change the bank: bank 0x80, first 0x8000 and index 0x3FFF give 0x80BFFF.
  const uint32_t base = static_cast<uint32_t>(region.bank) << 16;
  bench_callgrind::begin();
  for (auto _ : state) {
    // Tested once per batch, outside the inner loops, so the choice of path adds nothing to the
    // single accesses.
    if (inline_path) {
      for (int k = 0; k < 256; k++, i++)
        sum += bridge_bus_read8(&g_cpu, base | ((region.first + (i & region.mask)) & 0xFFFF));
    } else {
      for (int k = 0; k < 256; k++, i++)
        sum += bridge_read8(&g_cpu, base | ((region.first + (i & region.mask)) & 0xFFFF));
    }
  }
  bench_callgrind::end(name, state.iterations() * 256, "access");
  benchmark::DoNotOptimize(sum);
  // The bridge's bus state is global and outlives the machine; clearing it keeps the flag and
  // whatever the accesses left there out of the next benchmark.
  g_bridge_bus = {};
  state.SetItemsProcessed(state.iterations() * 256);
}

void run_bridge_writes(benchmark::State& state, const char* name, Region region) {
  BenchMachine m;
  g_bridge_bus.inside_instruction = 1;
  uint32_t i = 0;
  const uint32_t base = static_cast<uint32_t>(region.bank) << 16;
  bench_callgrind::begin();
  for (auto _ : state) {
    for (int k = 0; k < 256; k++, i++)
      bridge_write8(&g_cpu, base | ((region.first + (i & region.mask)) & 0xFFFF), static_cast<uint8_t>(i));
  }
  bench_callgrind::end(name, state.iterations() * 256, "access");
  g_bridge_bus = {};
  state.SetItemsProcessed(state.iterations() * 256);
}

void BM_BusReadWram(benchmark::State& state) { run_reads(state, "BM_BusReadWram", {0x7E, 0x0000, 0x0FFF}); }
void BM_BusReadLowWramMirror(benchmark::State& state) {
  run_reads(state, "BM_BusReadLowWramMirror", {0x00, 0x0000, 0x0FFF});
}
// Bank $80 mirrors bank $00 on a LoROM board, so this walks the first 16 KiB of the ROM.
void BM_BusReadRom(benchmark::State& state) { run_reads(state, "BM_BusReadRom", {0x80, 0x8000, 0x3FFF}); }
// Multiplier/divider results and the timer status: pure register reads.
void BM_BusReadIo(benchmark::State& state) { run_reads(state, "BM_BusReadIo", {0x00, 0x4214, 0x0003}); }
void BM_BusWriteWram(benchmark::State& state) { run_writes(state, "BM_BusWriteWram", {0x7E, 0x0000, 0x0FFF}); }
// LoROM boards map SRAM from bank $70; the walk stays in the lower half of the 8 KiB.
void BM_BusWriteSram(benchmark::State& state) { run_writes(state, "BM_BusWriteSram", {0x70, 0x0000, 0x0FFF}); }
// WRMPYA/WRMPYB: each write catches the beam up and dispatches to the registers.
void BM_BusWriteIo(benchmark::State& state) { run_writes(state, "BM_BusWriteIo", {0x00, 0x4202, 0x0001}); }

void BM_BusReadWordWram(benchmark::State& state) {
  run_word_reads(state, "BM_BusReadWordWram", {0x7E, 0x0000, 0x0FFE});
}
void BM_BusReadWordRom(benchmark::State& state) { run_word_reads(state, "BM_BusReadWordRom", {0x80, 0x8000, 0x3FFE}); }
void BM_BusWriteWordWram(benchmark::State& state) {
  run_word_writes(state, "BM_BusWriteWordWram", {0x7E, 0x0000, 0x0FFE});
}
// The direct page and stack: observed reads, whose cache the bridge keeps.
void BM_BusBridgeReadLowWramMirror(benchmark::State& state) {
  run_bridge_reads(state, "BM_BusBridgeReadLowWramMirror", {0x00, 0x0000, 0x0FFF});
}
void BM_BusBridgeReadRom(benchmark::State& state) {
  run_bridge_reads(state, "BM_BusBridgeReadRom", {0x80, 0x8000, 0x3FFF});
}
// Same region as BM_BusBridgeReadRom, so the difference between the two is the cost of going
// through the callback.
void BM_BusBridgeReadRomInline(benchmark::State& state) {
  run_bridge_reads(state, "BM_BusBridgeReadRomInline", {0x80, 0x8000, 0x3FFF}, true);
}
void BM_BusBridgeReadIo(benchmark::State& state) {
  run_bridge_reads(state, "BM_BusBridgeReadIo", {0x00, 0x4214, 0x0003});
}
void BM_BusBridgeWriteWram(benchmark::State& state) {
  run_bridge_writes(state, "BM_BusBridgeWriteWram", {0x7E, 0x0000, 0x0FFF});
}
void BM_BusBridgeWriteIo(benchmark::State& state) {
  run_bridge_writes(state, "BM_BusBridgeWriteIo", {0x00, 0x4202, 0x0001});
}

// The page table of the 1 MiB LoROM machine, as every power cycle and state
// load builds it.
void BM_BusMapRebuild(benchmark::State& state) {
  // The rebuild takes no argument and works on the wired machine, so this one must exist
  // throughout the loop although nothing refers to it by name.
  BenchMachine m;
  for (auto _ : state) {
    snes_bus_map_rebuild();
    // Makes the compiler treat the table just written as read, so the stores of one rebuild are
    // not dropped in favour of the next.
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_BusReadWram);
BENCHMARK(BM_BusReadLowWramMirror);
BENCHMARK(BM_BusReadRom);
BENCHMARK(BM_BusReadIo);
BENCHMARK(BM_BusWriteWram);
BENCHMARK(BM_BusWriteSram);
BENCHMARK(BM_BusWriteIo);
BENCHMARK(BM_BusReadWordWram);
BENCHMARK(BM_BusReadWordRom);
BENCHMARK(BM_BusWriteWordWram);
BENCHMARK(BM_BusBridgeReadLowWramMirror);
BENCHMARK(BM_BusBridgeReadRom);
BENCHMARK(BM_BusBridgeReadRomInline);
BENCHMARK(BM_BusBridgeReadIo);
BENCHMARK(BM_BusBridgeWriteWram);
BENCHMARK(BM_BusBridgeWriteIo);
BENCHMARK(BM_BusMapRebuild);

}  // namespace

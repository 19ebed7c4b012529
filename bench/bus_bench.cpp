// Reads and writes per second through the CPU bus over WRAM, ROM and I/O.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "core/bus/bus.h"
#include "core/bus/dma.h"
#include "core/cart/cart.h"
#include "core/machine/machine.h"
#include "core/ppu/ppu.h"
#include "core/sound/apu.h"

namespace {

// A LoROM machine of 1 MiB with 8 KiB of SRAM, wired as the machine
// construction wires it.
struct BenchMachine {
  SnesState machine{};
  CartState cart{};
  std::unique_ptr<PpuState> ppu = std::make_unique<PpuState>();
  std::unique_ptr<ApuState> apu = std::make_unique<ApuState>();
  std::unique_ptr<DmaState> dma = std::make_unique<DmaState>();
  std::vector<uint8_t> rom = std::vector<uint8_t>(0x100000 + 2, 0xEA);
  std::vector<uint8_t> sram = std::vector<uint8_t>(0x2000);

  BenchMachine() {
    cart.mapper_type = kMapperLoRom;
    cart.rom = rom.data();
    cart.rom_size = 0x100000;
    cart.sram = sram.data();
    cart.sram_size = 0x2000;
    cart.clock = &g_cpu.master_clock;
    g_cpu = CpuState{};
    g_cpu.wram = g_wram;
    machine.wram = g_wram;
    machine.cart = &cart;
    machine.ppu = ppu.get();
    machine.apu = apu.get();
    machine.dma = dma.get();
    dma->machine = &machine;
    g_snes = &machine;
    g_rom = rom.data();
    g_sram = sram.data();
    g_sram_size = 0x2000;
  }
  ~BenchMachine() { g_snes = nullptr; }
};

struct Region {
  uint8_t bank;
  uint16_t first;
  uint16_t mask;  // addresses walk first + (i & mask)
};

void run_reads(benchmark::State& state, Region region) {
  BenchMachine m;
  uint32_t i = 0;
  uint32_t sum = 0;
  for (auto _ : state) {
    for (int k = 0; k < 256; k++, i++)
      sum += snes_cpu_read8(&g_cpu, region.bank, static_cast<uint16_t>(region.first + (i & region.mask)));
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * 256);
}

void run_writes(benchmark::State& state, Region region) {
  BenchMachine m;
  uint32_t i = 0;
  for (auto _ : state) {
    for (int k = 0; k < 256; k++, i++)
      snes_cpu_write8(&g_cpu, region.bank, static_cast<uint16_t>(region.first + (i & region.mask)),
                      static_cast<uint8_t>(i));
  }
  state.SetItemsProcessed(state.iterations() * 256);
}

void BM_BusReadWram(benchmark::State& state) { run_reads(state, {0x7E, 0x0000, 0x0FFF}); }
void BM_BusReadLowWramMirror(benchmark::State& state) { run_reads(state, {0x00, 0x0000, 0x0FFF}); }
void BM_BusReadRom(benchmark::State& state) { run_reads(state, {0x80, 0x8000, 0x3FFF}); }
// Multiplier/divider results and the timer status: pure register reads.
void BM_BusReadIo(benchmark::State& state) { run_reads(state, {0x00, 0x4214, 0x0003}); }
void BM_BusWriteWram(benchmark::State& state) { run_writes(state, {0x7E, 0x0000, 0x0FFF}); }
void BM_BusWriteSram(benchmark::State& state) { run_writes(state, {0x70, 0x0000, 0x0FFF}); }
// WRMPYA/WRMPYB: each write catches the beam up and dispatches to the registers.
void BM_BusWriteIo(benchmark::State& state) { run_writes(state, {0x00, 0x4202, 0x0001}); }

BENCHMARK(BM_BusReadWram);
BENCHMARK(BM_BusReadLowWramMirror);
BENCHMARK(BM_BusReadRom);
BENCHMARK(BM_BusReadIo);
BENCHMARK(BM_BusWriteWram);
BENCHMARK(BM_BusWriteSram);
BENCHMARK(BM_BusWriteIo);

}  // namespace

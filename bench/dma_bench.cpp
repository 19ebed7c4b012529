// Bytes per second of general DMA from ROM into WRAM through WMDATA: on a
// plain LoROM board, and on an SDD-1 board with the chip decompressing the
// transfer; and the SDD-1's decompressor alone.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/callgrind_region.h"
#include "coprocessors/sdd1.h"
#include "coprocessors/sdd1_decompressor.h"
#include "core/bus/bus.h"
#include "core/bus/dma.h"
#include "core/cart/cart.h"
#include "core/cart/cart_chips.h"
#include "core/console/machine_wiring.h"
#include "core/cpu/interp.h"
#include "core/machine/machine.h"
#include "core/ppu/ppu.h"
#include "core/sound/apu.h"

namespace {

constexpr uint32_t kRomSize = 0x100000;
constexpr uint32_t kTransferBytes = 0x8000;

// A machine of 1 MiB of ROM, wired by the machine construction's wiring. Any
// bytes decode as a compressed stream: on an SDD-1 board the ROM's pattern
// at $C1:0000 stands for one.
struct DmaBenchMachine {
  SnesState machine{};
  InterpRegs regs{};
  CartState cart{};
  Sdd1State sdd1{};
  std::unique_ptr<PpuState> ppu = std::make_unique<PpuState>();
  std::unique_ptr<ApuState> apu = std::make_unique<ApuState>();
  std::unique_ptr<DmaState> dma = std::make_unique<DmaState>();
  std::vector<uint8_t> rom = std::vector<uint8_t>(kRomSize + kCartRomPadding, 0x00);

  explicit DmaBenchMachine(uint8_t mapper) {
    for (uint32_t i = 0; i < kRomSize; i++) rom[i] = static_cast<uint8_t>((i / 16) % 2 ? 0 : (i * 37) >> 6);
    cart.mapper_type = mapper;
    cart.rom = rom.data();
    cart.rom_size = kRomSize;
    if (mapper == kMapperSdd1) {
      sdd1_bind_rom(&sdd1, rom.data(), kRomSize);
      sdd1_reset(&sdd1);
      cart.sdd1 = &sdd1;
      cart_install_chip(kCartChipSdd1, &kSdd1ChipOps);
    }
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
    dma_reset(dma.get());
  }
  ~DmaBenchMachine() {
    snes_unwire_machine();
    cart_install_chip(kCartChipSdd1, nullptr);
    sdd1_free_buffers(&sdd1);
  }

  // One transfer of channel 0 from `source` into WRAM $7E:0000.
  void transfer(uint32_t source) {
    machine.wram_port_address = 0;
    snes_io_write8(0x4300, 0x00);
    snes_io_write8(0x4301, 0x80);
    snes_io_write8(0x4302, static_cast<uint8_t>(source));
    snes_io_write8(0x4303, static_cast<uint8_t>(source >> 8));
    snes_io_write8(0x4304, static_cast<uint8_t>(source >> 16));
    snes_io_write8(0x4305, static_cast<uint8_t>(kTransferBytes));
    snes_io_write8(0x4306, static_cast<uint8_t>(kTransferBytes >> 8));
    dma_enable_write(dma.get(), 0x01, 0);
    while (dma_step_unit(dma.get())) {
    }
  }
};

void BM_DmaRomToWram(benchmark::State& state) {
  DmaBenchMachine m(kMapperLoRom);
  bench_callgrind::begin();
  for (auto _ : state) m.transfer(0x018000);
  bench_callgrind::end("BM_DmaRomToWram", state.iterations() * kTransferBytes, "byte");
  state.SetItemsProcessed(state.iterations() * kTransferBytes);
}

void BM_DmaSdd1Decompressed(benchmark::State& state) {
  DmaBenchMachine m(kMapperSdd1);
  bench_callgrind::begin();
  for (auto _ : state) {
    snes_io_write8(0x4800, 0x01);
    snes_io_write8(0x4801, 0x01);
    m.transfer(0xC10000);
  }
  bench_callgrind::end("BM_DmaSdd1Decompressed", state.iterations() * kTransferBytes, "byte");
  state.SetItemsProcessed(state.iterations() * kTransferBytes);
}

void BM_Sdd1Decompress(benchmark::State& state) {
  DmaBenchMachine m(kMapperSdd1);
  std::vector<uint8_t> out(kTransferBytes);
  bench_callgrind::begin();
  for (auto _ : state) {
    sdd1_decompress(&m.sdd1, 0xC10000, out.data(), kTransferBytes);
    benchmark::DoNotOptimize(out.data());
  }
  bench_callgrind::end("BM_Sdd1Decompress", state.iterations() * kTransferBytes, "byte");
  state.SetItemsProcessed(state.iterations() * kTransferBytes);
}

}  // namespace

BENCHMARK(BM_DmaRomToWram);
BENCHMARK(BM_DmaSdd1Decompressed);
BENCHMARK(BM_Sdd1Decompress);

// The machine's wiring: every link between the records and every core global
// comes from `snes_wire_machine`, and `snes_unwire_machine` takes the globals
// back while the records keep their links.
#include "core/console/machine_wiring.h"

#include <gtest/gtest.h>

#include "core/bus/dma.h"
#include "core/cart/cart.h"
#include "core/cpu/interp.h"
#include "core/machine/machine.h"
#include "core/ppu/ppu.h"
#include "core/sound/apu.h"
#include "core/sound/sdsp.h"
#include "core/sound/spc700.h"
#include "tests/support/wired_machine.h"

namespace {

struct Link {
  const char* name;
  const void* actual;
  const void* expected;
};

// Undoes everything the wiring set, in the records and in the globals, so
// what a test sees afterwards can only come from its own wiring call.
void cut_every_link(WiredMachine& m) {
  snes_unwire_machine();
  g_cpu.wram = nullptr;
  m.cart.clock = nullptr;
  m.apu->spc = nullptr;
  m.apu->dsp = nullptr;
  m.spc.apu = nullptr;
  m.dsp->sound_ram = nullptr;
  m.dma->machine = nullptr;
  m.machine.regs = nullptr;
  m.machine.apu = nullptr;
  m.machine.ppu = nullptr;
  m.machine.dma = nullptr;
  m.machine.cart = nullptr;
  m.machine.wram = nullptr;
}

SnesMachineParts all_parts(WiredMachine& m) {
  return {
      .machine = &m.machine,
      .regs = &m.regs,
      .cart = &m.cart,
      .dma = m.dma.get(),
      .apu = m.apu.get(),
      .spc = &m.spc,
      .dsp = m.dsp.get(),
      .ppu = m.ppu.get(),
  };
}

TEST(MachineWiring, LinksEveryRecordAndSetsTheGlobals) {
  WiredMachine m({.mapper = kMapperHiRom, .rom_size = 64 * 1024, .sram_size = 8 * 1024});
  cut_every_link(m);
  const SnesMachineParts parts = all_parts(m);
  snes_wire_machine(&parts);

  const Link links[] = {
      {"cartridge clock", m.cart.clock, &g_cpu.master_clock},
      {"sound unit -> SPC700", m.apu->spc, &m.spc},
      {"SPC700 -> sound unit", m.spc.apu, m.apu.get()},
      {"sound unit -> S-DSP", m.apu->dsp, m.dsp.get()},
      {"S-DSP -> sound RAM", m.dsp->sound_ram, m.apu->ram},
      {"DMA -> machine", m.dma->machine, &m.machine},
      {"machine -> registers", m.machine.regs, &m.regs},
      {"machine -> sound unit", m.machine.apu, m.apu.get()},
      {"machine -> PPU", m.machine.ppu, m.ppu.get()},
      {"machine -> DMA", m.machine.dma, m.dma.get()},
      {"machine -> cartridge", m.machine.cart, &m.cart},
      {"machine -> WRAM", m.machine.wram, g_wram},
      {"g_snes", g_snes, &m.machine},
      {"g_cpu.wram", g_cpu.wram, g_wram},
      {"g_dma", g_dma, m.dma.get()},
      {"g_ppu", g_ppu, m.ppu.get()},
      {"g_rom", g_rom, m.rom.data()},
      {"g_sram", g_sram, m.sram.data()},
      {"g_start_regs", g_start_regs, &m.regs},
  };
  for (const Link& link : links) EXPECT_EQ(link.actual, link.expected) << link.name;
  EXPECT_EQ(g_sram_size, 8 * 1024);

  snes_unwire_machine();
  const Link cleared[] = {
      {"g_snes", g_snes, nullptr},    {"g_dma", g_dma, nullptr},   {"g_ppu", g_ppu, nullptr},
      {"g_rom", g_rom, nullptr},      {"g_sram", g_sram, nullptr}, {"g_start_regs", g_start_regs, nullptr},
  };
  for (const Link& link : cleared) EXPECT_EQ(link.actual, link.expected) << link.name;
  EXPECT_EQ(g_sram_size, 0);
  // The records are left alone.
  EXPECT_EQ(m.machine.cart, &m.cart);
  EXPECT_EQ(m.apu->spc, &m.spc);
  EXPECT_EQ(m.dma->machine, &m.machine);
}

// A part not handed over leaves its links and globals empty, and the records
// that are there still link up.
TEST(MachineWiring, MissingPartsStayUnlinked) {
  WiredMachine m({.mapper = kMapperLoRom, .rom_size = 32 * 1024, .sram_size = 2 * 1024});
  cut_every_link(m);
  SnesMachineParts parts = all_parts(m);
  parts.regs = nullptr;
  parts.cart = nullptr;
  parts.spc = nullptr;
  parts.dsp = nullptr;
  snes_wire_machine(&parts);

  const Link links[] = {
      {"cartridge clock", m.cart.clock, nullptr},
      {"sound unit -> SPC700", m.apu->spc, nullptr},
      {"sound unit -> S-DSP", m.apu->dsp, nullptr},
      {"machine -> registers", m.machine.regs, nullptr},
      {"machine -> cartridge", m.machine.cart, nullptr},
      {"machine -> sound unit", m.machine.apu, m.apu.get()},
      {"g_snes", g_snes, &m.machine},
      {"g_rom", g_rom, nullptr},
      {"g_sram", g_sram, nullptr},
      {"g_start_regs", g_start_regs, nullptr},
  };
  for (const Link& link : links) EXPECT_EQ(link.actual, link.expected) << link.name;
  EXPECT_EQ(g_sram_size, 0);
}

}  // namespace

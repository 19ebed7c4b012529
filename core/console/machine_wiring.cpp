/*
 * Joins separately built records into one machine through plain pointers and publishes it in the
 * core's globals, so the records must outlive the wiring.
 */
#include "core/console/machine_wiring.h"

#include "core/bus/bus_map.h"
#include "core/bus/dma.h"
#include "core/cart/cart.h"
#include "core/machine/machine.h"
#include "core/sound/apu.h"
#include "core/sound/audio_output.h"
#include "core/sound/sdsp.h"
#include "core/sound/spc700.h"
#include "host/base/audio_lock.h"

void snes_wire_machine(const SnesMachineParts* parts) {
  SnesState* machine = parts->machine;
  CartState* cart = parts->cart;
  ApuState* apu = parts->apu;

  if (cart) cart->clock = &g_cpu.master_clock;
  if (apu) {
    // The sound parts hang off the APU: without one, a given SPC or DSP is left unlinked.
    if (parts->spc) {
      apu->spc = parts->spc;
      parts->spc->apu = apu;
    }
    if (parts->dsp) {
      apu->dsp = parts->dsp;
      parts->dsp->sound_ram = apu->ram;
    }
  }
  if (parts->dma) parts->dma->machine = machine;

  machine->regs = parts->regs;
  machine->apu = apu;
  machine->ppu = parts->ppu;
  machine->dma = parts->dma;
  machine->cart = cart;
  machine->wram = g_wram;

  g_snes = machine;
  g_cpu.wram = g_wram;
  g_dma = machine->dma;
  g_ppu = machine->ppu;
  // The pointers and the size are taken now, so the cartridge must be filled before this call.
  g_rom = cart ? cart->rom : nullptr;
  g_sram = cart ? cart->sram : nullptr;
  g_sram_size = cart ? static_cast<int32_t>(cart->sram_size) : 0;
  g_start_regs = machine->regs;
  host_audio_set_backlog_source(audio_ring_backlog);
  // Takes no arguments, so it runs once the globals above are final.
  snes_bus_map_rebuild();
}

void snes_unwire_machine() {
  g_snes = nullptr;
  g_dma = nullptr;
  g_ppu = nullptr;
  g_rom = nullptr;
  g_sram = nullptr;
  g_sram_size = 0;
  g_start_regs = nullptr;
  snes_bus_map_rebuild();
}

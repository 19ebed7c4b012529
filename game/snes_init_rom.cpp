// The playable build's machine construction without translated code: builds
// the machine from any ROM image and lets the interpreter floor run it.

#include "game/snes_init_rom.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "core/aot_table.h"
#include "core/apu.h"
#include "core/bus.h"
#include "core/cart.h"
#include "core/dma.h"
#include "core/frame.h"
#include "core/interp.h"
#include "core/joypad.h"
#include "core/machine.h"
#include "core/machine_state.h"
#include "core/ppu.h"
#include "core/sdsp.h"
#include "core/spc700.h"

namespace {

// The cartridge asks for 2 readable bytes past the image (a 16-bit read at the
// last byte); the copy mirrors the image's first bytes there, as the address
// wrap would show them.
constexpr uint32_t kRomPadding = 16;

// Every record of one machine, allocated together and freed together.
struct MachineStorage {
  SnesState machine{};
  InterpRegs regs{};
  CartState cart{};
  DmaState dma{};
  SpcState spc{};
  DspState dsp{};
  ApuState apu{};
  PpuState ppu{};
  uint8_t* rom = nullptr;   // rom_size + kRomPadding bytes
  uint8_t* sram = nullptr;  // sram_size bytes, or null
  RomLayout layout{};
};

MachineStorage* g_storage = nullptr;

void free_storage(MachineStorage* storage) {
  if (!storage) return;
  delete[] storage->rom;
  delete[] storage->sram;
  delete storage;
}

bool allocate_cartridge(MachineStorage* storage, const RomLayout& layout) {
  const uint32_t size = layout.rom_size;
  storage->rom = new (std::nothrow) uint8_t[size + kRomPadding];
  if (!storage->rom) return false;
  memcpy(storage->rom, layout.image, size);
  for (uint32_t i = 0; i < kRomPadding; i++) storage->rom[size + i] = layout.image[i % size];
  if (layout.sram_size) {
    storage->sram = new (std::nothrow) uint8_t[layout.sram_size]();
    if (!storage->sram) return false;
  }
  storage->layout = layout;
  storage->layout.image = storage->rom;
  return true;
}

// The records point at one another and the core's globals point at them; the
// core relies on every one of these links.
void wire_machine(MachineStorage* storage) {
  SnesState* machine = &storage->machine;
  CartState* cart = &storage->cart;
  ApuState* apu = &storage->apu;

  cart->mapper_type = storage->layout.mapper_type;
  cart->rom = storage->rom;
  cart->rom_size = storage->layout.rom_size;
  cart->sram = storage->sram;
  cart->sram_size = storage->layout.sram_size;
  cart->clock = &g_cpu.master_clock;

  apu->spc = &storage->spc;
  apu->dsp = &storage->dsp;
  storage->spc.apu = apu;
  storage->dsp.sound_ram = apu->ram;

  storage->dma.machine = machine;

  machine->regs = &storage->regs;
  machine->apu = apu;
  machine->ppu = &storage->ppu;
  machine->dma = &storage->dma;
  machine->cart = cart;
  machine->wram = g_wram;

  g_snes = machine;
  g_cpu.wram = g_wram;
  g_dma = machine->dma;
  g_ppu = machine->ppu;
  g_rom = cart->rom;
  g_sram = cart->sram;
  g_sram_size = static_cast<int32_t>(cart->sram_size);
  g_start_regs = machine->regs;
}

}  // namespace

int SnesInit(const uint8_t* rom, size_t size) {
  RomLayout layout;
  if (!rom_image_inspect(rom, size, &layout)) {
    fprintf(stderr, "SnesInit: %s\n", layout.message);
    return 0;
  }
  MachineStorage* storage = new (std::nothrow) MachineStorage();
  if (!storage || !allocate_cartridge(storage, layout)) {
    fprintf(stderr, "SnesInit: out of memory for a %u-byte cartridge\n", layout.rom_size);
    free_storage(storage);
    return 0;
  }
  snes_machine_destroy();
  g_storage = storage;
  g_cpu = CpuState{};
  wire_machine(storage);
  // Power on as the console does: the CPU at its reset line, every part in its
  // reset state; the floor starts from the reset vector.
  snes_power_cycle(0);
  // No translated bodies exist in this build: the body and guard tables stay
  // empty and the bridge interprets everything.
  aot_body_table = nullptr;
  aot_body_count = 0;
  aot_guard_table = nullptr;
  aot_guard_count = 0;
  return 1;
}

void snes_machine_destroy() {
  if (!g_storage) return;
  g_snes = nullptr;
  g_dma = nullptr;
  g_ppu = nullptr;
  g_rom = nullptr;
  g_sram = nullptr;
  g_sram_size = 0;
  g_start_regs = nullptr;
  snes_floor_clear();
  free_storage(g_storage);
  g_storage = nullptr;
}

const RomLayout* snes_machine_rom_layout() { return g_storage ? &g_storage->layout : nullptr; }

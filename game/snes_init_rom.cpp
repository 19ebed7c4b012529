// The playable build's machine construction without translated code: builds
// the machine from any ROM image and lets the interpreter floor run it.

#include "game/snes_init_rom.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "coprocessors/cx4.h"
#include "coprocessors/dsp1.h"
#include "coprocessors/msu1.h"
#include "coprocessors/sa1.h"
#include "coprocessors/sdd1.h"
#include "coprocessors/superfx.h"
#include "core/bus/dma.h"
#include "core/cart/aot_table.h"
#include "core/cart/cart.h"
#include "core/cart/cart_chips.h"
#include "core/console/frame.h"
#include "core/console/machine_state.h"
#include "core/console/machine_wiring.h"
#include "core/cpu/interp.h"
#include "core/machine/machine.h"
#include "core/ppu/ppu.h"
#include "core/sound/apu.h"
#include "core/sound/sdsp.h"
#include "core/sound/spc700.h"
#include "game/cx4_cartridge.h"
#include "game/dsp1_setup.h"
#include "game/rom_image.h"
#include "game/sa1_setup.h"
#include "game/superfx_setup.h"

namespace {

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
  uint8_t* rom = nullptr;   // rom_size + kCartRomPadding bytes
  uint8_t* sram = nullptr;  // sram_size bytes, or null
  RomLayout layout{};
  Sdd1State* sdd1 = nullptr;  // an SDD-1 board's chip
};

MachineStorage* g_storage = nullptr;

void free_storage(MachineStorage* storage) {
  if (!storage) return;
  sdd1_free_buffers(storage->sdd1);
  delete storage->sdd1;
  delete[] storage->rom;
  delete[] storage->sram;
  dsp1_setup_destroy(storage->cart.dsp1);
  sa1_setup_destroy(storage->cart.sa1);
  cx4_cartridge_free(storage->cart.cx4);
  superfx_setup_destroy(storage->cart.superfx);
  delete storage;
}

bool allocate_cartridge(MachineStorage* storage, const RomLayout& layout) {
  const uint32_t size = layout.rom_size;
  storage->rom = new (std::nothrow) uint8_t[size + kCartRomPadding];
  if (!storage->rom) return false;
  memcpy(storage->rom, layout.image, size);
  for (uint32_t i = 0; i < kCartRomPadding; i++) storage->rom[size + i] = layout.image[i % size];
  if (layout.sram_size) {
    storage->sram = new (std::nothrow) uint8_t[layout.sram_size]();
    if (!storage->sram) return false;
  }
  storage->layout = layout;
  storage->layout.image = storage->rom;
  return true;
}

// The SDD-1 maps and decompresses the cartridge's own copy of the image.
bool build_sdd1(MachineStorage* storage) {
  storage->sdd1 = new (std::nothrow) Sdd1State{};
  if (!storage->sdd1) return false;
  sdd1_bind_rom(storage->sdd1, storage->rom, storage->layout.rom_size);
  storage->cart.sdd1 = storage->sdd1;
  return true;
}

// The coprocessor records the header names, each made by its chip's set-up;
// the power cycle resets them.
bool allocate_chips(MachineStorage* storage) {
  const RomLayout& layout = storage->layout;
  switch (layout.mapper_type) {
    case kMapperDsp1HiRom: return (storage->cart.dsp1 = dsp1_setup_create()) != nullptr;
    case kMapperSdd1: return build_sdd1(storage);
    case kMapperSa1: return (storage->cart.sa1 = sa1_setup_create(storage->rom, storage->layout.rom_size, storage->sram, storage->layout.sram_size)) != nullptr;
    case kMapperCx4:
      return (storage->cart.cx4 = cx4_cartridge_create(storage->rom, layout.rom_size, storage->sram,
                                                       layout.sram_size)) != nullptr;
    case kMapperSuperFx:
      return (storage->cart.superfx = superfx_setup_create(storage->rom, layout.rom_size, storage->sram,
                                                           layout.sram_size)) != nullptr;
    default: return true;
  }
}

// The cartridge's contents, then the one wiring every machine goes through.
void wire_machine(MachineStorage* storage) {
  CartState* cart = &storage->cart;
  cart->mapper_type = storage->layout.mapper_type;
  cart->rom = storage->rom;
  cart->rom_size = storage->layout.rom_size;
  cart->sram = storage->sram;
  cart->sram_size = storage->layout.sram_size;

  const SnesMachineParts parts = {
      .machine = &storage->machine,
      .regs = &storage->regs,
      .cart = cart,
      .dma = &storage->dma,
      .apu = &storage->apu,
      .spc = &storage->spc,
      .dsp = &storage->dsp,
      .ppu = &storage->ppu,
  };
  snes_wire_machine(&parts);
}

// The coprocessors sit above the core, which reaches them through these tables.
void install_chips() {
  cart_install_chip(kCartChipSuperFx, &kSuperFxChipOps);
  cart_install_chip(kCartChipCx4, &kCx4ChipOps);
  cart_install_chip(kCartChipDsp1, &kDsp1ChipOps);
  cart_install_chip(kCartChipSa1, &kSa1ChipOps);
  cart_install_chip(kCartChipSdd1, &kSdd1ChipOps);
  g_msu1_ops = &kMsu1Ops;
}

}  // namespace

int SnesInit(const uint8_t* rom, size_t size) {
  RomLayout layout;
  if (!rom_image_inspect(rom, size, &layout)) {
    fprintf(stderr, "SnesInit: %s\n", layout.message);
    return 0;
  }
  MachineStorage* storage = new (std::nothrow) MachineStorage();
  if (!storage || !allocate_cartridge(storage, layout) || !allocate_chips(storage)) {
    fprintf(stderr, "SnesInit: out of memory for a %u-byte cartridge\n", layout.rom_size);
    free_storage(storage);
    return 0;
  }
  snes_machine_destroy();
  g_storage = storage;
  g_cpu = CpuState{};
  wire_machine(storage);
  install_chips();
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
  snes_unwire_machine();
  snes_floor_clear();
  free_storage(g_storage);
  g_storage = nullptr;
}

const RomLayout* snes_machine_rom_layout() { return g_storage ? &g_storage->layout : nullptr; }

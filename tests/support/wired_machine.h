// The one machine builder of the tests: every record of a machine allocated
// (machine, register block, cartridge with its ROM and SRAM buffers, DMA,
// sound unit with its SPC700 and S-DSP, picture unit), the cartridge filled by
// a rule, all of it linked by `snes_wire_machine` as the machine construction
// links it and installed as the global machine. The core globals it replaces
// (g_snes, g_cpu, g_dma, g_ppu, g_rom, g_sram, g_sram_size, g_start_regs) come
// back when it goes. WRAM and the CPU state start cleared; the records start
// zeroed unless an option resets them.
//
// The fixtures of each unit build on it and add what their tests drive.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/bus/dma.h"
#include "core/cart/cart.h"
#include "core/console/machine_wiring.h"
#include "core/cpu/interp.h"
#include "core/machine/machine.h"
#include "core/ppu/ppu.h"
#include "core/sound/apu.h"
#include "core/sound/sdsp.h"
#include "core/sound/spc700.h"

// ROM fill rules: the byte at each image offset.
using RomFill = uint8_t (*)(uint32_t offset);

inline uint8_t rom_fill_zero(uint32_t) { return 0; }
// Neighbours and bank mirrors differ, so a read tells which offset it came
// from.
inline uint8_t rom_fill_offsets(uint32_t offset) { return static_cast<uint8_t>(offset * 7 + offset / 251); }
// Never 0, so a 0 read is never a ROM byte.
inline uint8_t rom_fill_nonzero(uint32_t offset) { return static_cast<uint8_t>(offset % 251 + 1); }
// NOP everywhere: a CPU sent anywhere in ROM slides along.
inline uint8_t rom_fill_nop(uint32_t) { return 0xEA; }

struct WiredMachineOptions {
  // The cartridge; none while `rom_size` is 0.
  uint8_t mapper = kMapperLoRom;
  uint32_t rom_size = 0;
  uint32_t sram_size = 0;
  RomFill rom_fill = rom_fill_zero;
  // The SPC700 and S-DSP linked to the sound unit; without them the unit
  // keeps its ports, timers and queue but runs no program and makes no sound.
  bool sound_chips = false;
  // Parts put in their reset state once wired.
  bool reset_dma = false;
  bool reset_sound = false;
  // HTIME and VTIME at $1FF, their reset value, which the beam never reaches.
  bool irq_times_at_reset = false;
};

struct WiredMachine {
  SnesState machine{};
  InterpRegs regs{};
  CartState cart{};
  SpcState spc{};
  std::unique_ptr<ApuState> apu = std::make_unique<ApuState>();
  std::unique_ptr<DspState> dsp = std::make_unique<DspState>();
  std::unique_ptr<PpuState> ppu = std::make_unique<PpuState>();
  std::unique_ptr<DmaState> dma = std::make_unique<DmaState>();
  std::vector<uint8_t> rom;   // rom_size + kCartRomPadding bytes
  std::vector<uint8_t> sram;  // sram_size bytes

  explicit WiredMachine(const WiredMachineOptions& options) : options_(options) {
    saved_ = Globals{g_snes, g_cpu, g_dma, g_ppu, g_rom, g_sram, g_sram_size, g_start_regs};
    for (uint32_t i = 0; i < kWramSize; i++) g_wram[i] = 0;
    g_cpu = CpuState{};
    if (options.irq_times_at_reset) {
      machine.htime = 0x1FF;
      machine.vtime = 0x1FF;
    }
    fill_cart(options.mapper, options.rom_size, options.sram_size, options.rom_fill);
    wire();
    if (options.reset_dma) dma_reset(dma.get());
    if (options.reset_sound) apu_reset(apu.get());
  }

  ~WiredMachine() { restore_globals(); }

  WiredMachine(const WiredMachine&) = delete;
  WiredMachine& operator=(const WiredMachine&) = delete;

  // Puts in a new cartridge (a ROM size of 0 takes it out) and wires the
  // machine again; the other records keep their state.
  void insert_cart(uint8_t mapper, uint32_t rom_size, uint32_t sram_size, RomFill rom_fill) {
    fill_cart(mapper, rom_size, sram_size, rom_fill);
    wire();
  }

  // Puts back the globals the machine replaced; later calls do nothing. A
  // fixture whose globals another thread reads calls it under that thread's
  // lock.
  void restore_globals() {
    if (restored_) return;
    restored_ = true;
    g_snes = saved_.snes;
    g_cpu = saved_.cpu;
    g_dma = saved_.dma;
    g_ppu = saved_.ppu;
    g_rom = saved_.rom;
    g_sram = saved_.sram;
    g_sram_size = saved_.sram_size;
    g_start_regs = saved_.start_regs;
  }

 private:
  // The image is followed by the padding the cartridge asks for, its first
  // bytes mirrored, and nothing else: a read past them trips the address
  // sanitizer.
  void fill_cart(uint8_t mapper, uint32_t rom_size, uint32_t sram_size, RomFill rom_fill) {
    rom.assign(rom_size ? rom_size + kCartRomPadding : 0, 0);
    for (uint32_t i = 0; i < rom_size; i++) rom[i] = rom_fill(i);
    for (size_t i = rom_size; i < rom.size(); i++) rom[i] = rom[(i - rom_size) % rom_size];
    sram.assign(sram_size, 0);
    cart.mapper_type = mapper;
    cart.rom = rom_size ? rom.data() : nullptr;
    cart.rom_size = rom_size;
    cart.sram = sram_size ? sram.data() : nullptr;
    cart.sram_size = sram_size;
  }

  void wire() {
    const bool chips = options_.sound_chips;
    const SnesMachineParts parts = {
        .machine = &machine,
        .regs = &regs,
        .cart = cart.rom ? &cart : nullptr,
        .dma = dma.get(),
        .apu = apu.get(),
        .spc = chips ? &spc : nullptr,
        .dsp = chips ? dsp.get() : nullptr,
        .ppu = ppu.get(),
    };
    snes_wire_machine(&parts);
  }

  struct Globals {
    SnesState* snes;
    CpuState cpu;
    DmaState* dma;
    PpuState* ppu;
    uint8_t* rom;
    uint8_t* sram;
    int32_t sram_size;
    InterpRegs* start_regs;
  };

  WiredMachineOptions options_;
  Globals saved_{};
  bool restored_ = false;
};

// A whole machine for the save-state tests: every record a state carries
// (register block, sound unit with its SPC700 and S-DSP, picture unit, DMA,
// a LoROM cartridge with SRAM, WRAM, joypads), wired as the machine
// construction wires it and installed as the global machine for one test.
//
// `scribble` fills every saved part with values a running game could leave
// (through the parts' own register writes where they keep derived state), so
// two seeds give two machines that differ in every block. `fingerprint` copies
// every byte a load could touch, the running CPU and the floor included, so a
// refused load can be shown to have changed nothing.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/bus/bus.h"
#include "core/bus/dma.h"
#include "core/bus/joypad.h"
#include "core/cart/cart.h"
#include "core/console/frame.h"
#include "core/console/machine_state.h"
#include "core/cpu/interp.h"
#include "core/machine/machine.h"
#include "core/ppu/ppu.h"
#include "core/sound/apu.h"
#include "core/sound/sdsp.h"
#include "core/sound/spc700.h"
#include "host/base/state_stream.h"
#include "tests/support/wired_machine.h"

// A value of type T at an image offset, unaligned.
template <typename T>
void put(std::vector<uint8_t>& image, size_t offset, T value) {
  memcpy(image.data() + offset, &value, sizeof value);
}
template <typename T>
T get(const std::vector<uint8_t>& image, size_t offset) {
  T value;
  memcpy(&value, image.data() + offset, sizeof value);
  return value;
}

struct StateMachine : WiredMachine {
  static constexpr uint32_t kRomSize = 0x8000;
  static constexpr uint32_t kSramSize = 0x2000;

  StateMachine()
      : WiredMachine({.rom_size = kRomSize, .sram_size = kSramSize, .rom_fill = rom_fill_nop, .sound_chips = true}) {
    snes_floor_clear();
    snes_set_state_version(kSnesStateVersion);
    snes_reset(&machine, 1);
  }

  ~StateMachine() {
    snes_floor_clear();
    snes_set_state_version(kSnesStateVersion);
  }

  StateMachine(const StateMachine&) = delete;
  StateMachine& operator=(const StateMachine&) = delete;

  // Every saved part in a state of its own, different for every seed.
  void scribble(uint32_t seed) {
    uint32_t x = seed * 2654435761u + 12345;
    auto next = [&x] {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      return x;
    };
    auto byte = [&next] { return static_cast<uint8_t>(next()); };

    for (uint32_t i = 0; i < kWramSize; i++) g_wram[i] = byte();
    for (uint8_t& b : sram) b = byte();

    // The sound unit: RAM, then its registers through the SPC700's bus, then
    // a few thousand cycles of the IPL ROM so the SPC700 and S-DSP move.
    for (size_t i = 0; i < kApuRamSize; i++) apu->ram[i] = byte();
    for (int reg = 0; reg < 0x80; reg++) {
      apu_write(apu.get(), 0xF2, static_cast<uint8_t>(reg));
      apu_write(apu.get(), 0xF3, byte());
    }
    apu_write(apu.get(), 0xFA, byte());
    apu_write(apu.get(), 0xF1, 0x81);
    for (int i = 0; i < 3000 + static_cast<int>(seed % 97); i++) apu_step_cycle(apu.get());

    for (uint16_t& w : ppu->vram) w = static_cast<uint16_t>(next());
    for (uint16_t& w : ppu->cgram) w = static_cast<uint16_t>(next() & 0x7FFF);
    for (uint16_t& w : ppu->oam) w = static_cast<uint16_t>(next());
    for (uint8_t& b : ppu->oam_high) b = byte();
    auto* image = reinterpret_cast<uint8_t*>(&ppu->regs);
    for (size_t i = 0; i < sizeof(PpuRegisters); i++) image[i] = byte();

    for (int ch = 0; ch < kDmaChannels; ch++)
      for (int reg = 0; reg < 0xC; reg++)
        dma_write_register(dma.get(), static_cast<uint16_t>(0x4300 | ch << 4 | reg), byte());

    for (uint16_t& w : g_joypad.pad_words) w = static_cast<uint16_t>(next() & 0xFFF);
    g_joypad.latched_words[3] = static_cast<uint16_t>(next());
    g_joypad.autoread_words[1] = static_cast<uint16_t>(next());

    machine.h_pos = static_cast<uint16_t>(next() % kClocksPerLine);
    machine.scanline = static_cast<uint16_t>(next() % kLinesPerFrame);
    machine.apu_owed_cycles = (next() % 9000) + 0.25;
    machine.h_irq_enable = byte() & 1;
    machine.v_irq_enable = byte() & 1;
    machine.nmi_enable = byte() & 1;
    machine.htime = static_cast<uint16_t>(next() & 0x1FF);
    machine.vtime = static_cast<uint16_t>(next() & 0x1FF);
    machine.nmi_latched = byte() & 1;
    machine.irq_line = byte() & 1;
    machine.irq_raised_count = next();
    machine.unfired_frames = next();
    machine.unfired_vtime = static_cast<uint16_t>(next());
    machine.irq_fired_this_frame = byte() & 1;
    machine.irq_missed_count = next();
    machine.irq_missed_position = next();
    machine.irq_missed_line = static_cast<uint16_t>(next());
    machine.irq_missed_lateness = static_cast<uint16_t>(next());
    machine.vtime_behind_count = next();
    machine.vtime_behind_value = static_cast<uint16_t>(next());
    machine.vtime_behind_line = static_cast<uint16_t>(next());
    machine.in_vblank = byte() & 1;
    machine.frame_at_once_hdma = byte() & 1;
    machine.auto_joypad_enable = byte() & 1;
    machine.auto_joypad_busy = static_cast<uint16_t>(next() % (kAutoJoypadBusyClocks + 1));
    machine.wrio_bit7 = byte() & 1;
    machine.wrmpya = byte();
    machine.rdmpy = static_cast<uint16_t>(next());
    machine.wrdiv = static_cast<uint16_t>(next());
    machine.rddiv = static_cast<uint16_t>(next());
    machine.wram_port_address = next() & 0x1FFFF;
    machine.strobe = byte() & 1;
    machine.serial_count[0] = static_cast<uint8_t>(next() % 17);
    machine.serial_count[1] = static_cast<uint8_t>(next() % 17);
    machine.latched_word[0] = static_cast<uint16_t>(next());
    machine.latched_word[1] = static_cast<uint16_t>(next());
    machine.vblank_flag = byte() & 1;

    // The running CPU in native mode with 16-bit registers.
    g_cpu.A = static_cast<uint16_t>(next());
    g_cpu.X = static_cast<uint16_t>(next());
    g_cpu.Y = static_cast<uint16_t>(next());
    g_cpu.S = static_cast<uint16_t>(next());
    g_cpu.D = static_cast<uint16_t>(next());
    g_cpu.DB = byte();
    g_cpu.e = g_cpu.m = g_cpu.x = 0;
    g_cpu.flag_n = byte() & 1;
    g_cpu.flag_v = byte() & 1;
    g_cpu.flag_z = byte() & 1;
    g_cpu.flag_c = byte() & 1;
    g_cpu.flag_i = byte() & 1;
    g_cpu.flag_d = byte() & 1;
    const uint32_t pc = 0x808000u | (next() & 0x7FFF);
    g_cpu.PB = static_cast<uint8_t>(pc >> 16);
    snes_floor_set_resume_pc(pc);
  }

  // The body at the current state version (10 unless a test changes it).
  std::vector<uint8_t> save() {
    StateStream sizing = state_stream_memory(nullptr, 0, kStateSave);
    snes_serialize(&machine, &sizing);
    std::vector<uint8_t> image(sizing.error ? 0 : sizing.position);
    StateStream stream = state_stream_memory(image.data(), image.size(), kStateSave);
    snes_serialize(&machine, &stream);
    if (stream.error || stream.position != image.size()) image.clear();
    return image;
  }

  // Loads `size` bytes of `image` (all of it by default); true when the load
  // took.
  bool load(const std::vector<uint8_t>& image, size_t size = SIZE_MAX) {
    StateStream stream = state_stream_memory(const_cast<uint8_t*>(image.data()), std::min(size, image.size()),
                                             kStateLoad);
    snes_serialize(&machine, &stream);
    return !stream.error;
  }

  // Every byte a load could write, with the running CPU and the floor.
  std::vector<uint8_t> fingerprint() const {
    std::vector<uint8_t> bytes;
    auto add = [&bytes](const void* p, size_t n) {
      const auto* b = static_cast<const uint8_t*>(p);
      bytes.insert(bytes.end(), b, b + n);
    };
    add(&machine, sizeof machine);
    add(&regs, sizeof regs);
    add(g_wram, kWramSize);
    add(apu.get(), sizeof(ApuState));
    add(&spc, sizeof spc);
    add(dsp.get(), sizeof(DspState));
    add(ppu.get(), sizeof(PpuState));
    add(dma.get(), sizeof(DmaState));
    add(&g_joypad, sizeof g_joypad);
    add(&cart, sizeof cart);
    add(sram.data(), sram.size());
    add(&g_cpu, sizeof g_cpu);
    const uint32_t floor[] = {snes_floor_resume_pc(), snes_floor_idle(), snes_floor_stopped()};
    add(floor, sizeof floor);
    return bytes;
  }
};

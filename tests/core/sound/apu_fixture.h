// A sound unit wired as the machine construction wires it (SPC700 and S-DSP
// records pointing at it, the S-DSP on its RAM), reset, plus a guard that puts
// back the module state the tests change (pacing, touch counter, frame
// counter, CPU clock).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/machine/machine.h"
#include "core/sound/apu.h"
#include "core/sound/sdsp.h"
#include "core/sound/spc700.h"

struct ApuUnit {
  std::unique_ptr<ApuState> apu = std::make_unique<ApuState>();
  std::unique_ptr<DspState> dsp = std::make_unique<DspState>();
  SpcState spc{};

  ApuUnit() {
    apu->spc = &spc;
    apu->dsp = dsp.get();
    spc.apu = apu.get();
    dsp->sound_ram = apu->ram;
    apu_reset(apu.get());
  }

  void run(uint64_t cycles) {
    for (uint64_t i = 0; i < cycles; i++) apu_step_cycle(apu.get());
  }

  // Places a program in RAM, unmaps the IPL ROM and starts the SPC700 on it
  // at the next cycle.
  void start_program(uint16_t address, const std::vector<uint8_t>& code) {
    for (size_t i = 0; i < code.size(); i++) apu->ram[static_cast<uint16_t>(address + i)] = code[i];
    apu->ipl_enable = 0;
    spc.pc = address;
    spc.sp = 0xEF;
    apu->spc_cycles_left = 0;
  }

  // Parks the SPC700 so that only the timers, the queue and the S-DSP move.
  void halt_cpu() { spc.halted = 1; }
};

struct ApuModuleGuard {
  ApuPacing pacing = g_apu_pacing;
  uint64_t touch_counter = g_apu_touch_counter;
  uint32_t frame_counter = g_frame_counter;
  uint64_t master_clock = g_cpu.master_clock;
  bool (*runahead)() = g_apu_runahead_active;

  ~ApuModuleGuard() {
    g_apu_pacing = pacing;
    g_apu_touch_counter = touch_counter;
    g_frame_counter = frame_counter;
    g_cpu.master_clock = master_clock;
    g_apu_runahead_active = runahead;
    apu_clear_port_read_hooks();
  }
};

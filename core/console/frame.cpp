// Index of this file
// [SECTION] Frame driver
// [SECTION] Interpreter floor
// [SECTION] Per-line driver

#include "core/console/frame.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "core/bridge/bridge.h"
#include "core/bus/beam.h"
#include "core/bus/bus.h"
#include "core/bus/dma.h"
#include "core/bus/joypad.h"
#include "core/cart/cart.h"
#include "core/cart/cart_chips.h"
#include "core/machine/machine.h"
#include "core/ppu/ppu_render.h"
#include "core/sound/apu.h"
#include "host/base/callstack.h"
#include "host/base/coverage.h"
#include "host/base/env_switch.h"
#include "host/base/flag.h"
#include "host/base/game_info.h"

SnesModsFrame g_mods_frame = nullptr;
std::jmp_buf g_frame_jump_buffer;

namespace {

bool g_multitap_configured = false;

// Interpreter floor.
uint32_t g_resume_pc = 0;
uint8_t g_floor_idle = 0;
uint8_t g_floor_stopped = 0;

constexpr int kSliceLimit = 4096;

struct FpsState {
  int checked = 0;
  int enabled = 0;
  int frames = 0;
  long last_second = -1;
} g_fps;

// Opposite directions cannot be pressed together on a pad: both are dropped.
uint32_t drop_opposite_directions(uint32_t input) {
  for (int shift : {0, 12}) {
    if (((input >> (shift + 4)) & 3) == 3) input &= ~(3u << (shift + 4));
    if (((input >> (shift + 6)) & 3) == 3) input &= ~(3u << (shift + 6));
  }
  return input;
}

void fps_tick() {
  if (!g_fps.checked) {
    g_fps.checked = 1;
    g_fps.enabled = env_presence("BRINDLE_FPS");
  }
  if (!g_fps.enabled) return;
  long now = static_cast<long>(time(nullptr));
  if (g_fps.last_second < 0) {
    g_fps.last_second = now;
    return;
  }
  g_fps.frames++;
  if (now != g_fps.last_second) {
    fprintf(stderr, "[fps] %d fps (frame=%d)\n", g_fps.frames, static_cast<int>(g_frame_counter));
    g_fps.frames = 0;
    g_fps.last_second = now;
  }
}

void push_byte(uint8_t value) {
  snes_cpu_write8(&g_cpu, 0x00, g_cpu.S, value);
  // The emulation-mode stack never leaves page 1.
  g_cpu.S = g_cpu.e ? static_cast<uint16_t>(0x0100 | ((g_cpu.S - 1) & 0xFF)) : static_cast<uint16_t>(g_cpu.S - 1);
}

void floor_stop() { g_floor_stopped = 1; }

// The CPU does nothing up to `target` while the machine goes on: the beam,
// the chips and the refresh accounting. A waiting CPU owes no refresh stall,
// so the accounting moves across the time, keeping its place in the line.
void pass_time(SnesState* machine, uint64_t target) {
  uint64_t remainder = 0;
  uint64_t last = 0;
  snes_refresh_state(&remainder, &last);
  if (last && target >= last) snes_set_refresh_state((remainder + (target - last)) % kClocksPerLine, target);
  g_cpu.master_clock = target;
  g_cpu.idle_clock = target;
  if (!machine) return;
  // The beam's catch-up halts where it raises an IRQ, for the CPU to take it
  // at once; here nobody takes it on the way, so the beam is walked on.
  uint64_t beam_before;
  do {
    beam_before = machine->machine_clock;
    snes_catch_up(machine, target);
  } while (machine->machine_clock < target && machine->machine_clock != beam_before);
  if (machine->cart) cart_catch_up(machine->cart, target);
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] Frame driver
//-----------------------------------------------------------------------------

void snes_set_speculative(uint8_t flag) { g_speculative_frame = flag_byte(flag); }
uint8_t snes_speculative() { return g_speculative_frame; }
uint64_t snes_state_epoch() { return g_state_epoch; }

void snes_run_frame(uint32_t input) {
  input = drop_opposite_directions(input);
  if (!g_multitap_configured) {
    g_multitap_configured = true;
    joypad_configure_from_env();
  }
  const uint16_t pad1 = static_cast<uint16_t>(input & 0xFFF);
  const uint16_t pad2 = static_cast<uint16_t>((input >> 12) & 0xFFF);
  if (g_snes) {
    g_snes->pad1_word = pad1;
    g_snes->pad2_word = pad2;
  }
  joypad_set_pad(0, pad1);
  joypad_set_pad(1, pad2);
  apu_frame_start();
  report_callstack_clear();

  if (setjmp(g_frame_jump_buffer) == 0) {
    if (g_game_info && g_game_info->run_frame) g_game_info->run_frame();
  } else if (g_snes && g_snes->dma) {
    // Left early, perhaps from a hook inside a general DMA: the transfer is
    // over, and later $420B writes must start theirs.
    g_snes->dma->in_general_dma = 0;
  }

  // Sound cycles booked during the frame run inside it.
  apu_settle_now();
  // A frame run-ahead throws away counts (the rollback puts the counter
  // back), and is seen by nobody else.
  if (g_frame_callback && !g_speculative_frame) g_frame_callback(g_frame_counter, g_wram);
  g_frame_counter++;

  if (g_speculative_frame) return;
  apu_frame_end();
  if (g_mods_frame) g_mods_frame();
  coverage_tick();
  fps_tick();
}

//-----------------------------------------------------------------------------
// [SECTION] Interpreter floor
//-----------------------------------------------------------------------------

uint32_t snes_floor_resume_pc() { return g_resume_pc; }
void snes_floor_set_resume_pc(uint32_t pc) { g_resume_pc = pc & 0xFFFFFF; }
uint8_t snes_floor_idle() { return g_floor_idle; }
void snes_floor_set_idle(uint8_t idle) { g_floor_idle = flag_byte(idle); }
uint8_t snes_floor_stopped() { return g_floor_stopped; }

void snes_floor_clear() {
  g_resume_pc = 0;
  g_floor_idle = 0;
  g_floor_stopped = 0;
}

void snes_floor_interrupt(uint16_t vector) {
  // A CPU stopped by STP takes no interrupt until the reset line.
  if (g_snes && g_snes->cpu_stopped) return;
  g_cpu.P = cpu_state_pack_p(&g_cpu);
  // PB goes on the stack in emulation mode too: the interpreter's RTI always
  // pulls it.
  push_byte(static_cast<uint8_t>(g_resume_pc >> 16));
  push_byte(static_cast<uint8_t>(g_resume_pc >> 8));
  push_byte(static_cast<uint8_t>(g_resume_pc));
  push_byte(g_cpu.P);
  g_cpu.flag_i = 1;
  g_cpu.flag_d = 0;
  g_cpu.P = cpu_state_pack_p(&g_cpu);
  g_cpu.PB = 0;
  const uint16_t low = snes_read(g_snes, vector);
  const uint16_t high = snes_read(g_snes, static_cast<uint16_t>(vector + 1));
  g_resume_pc = static_cast<uint32_t>(low | (high << 8));
  g_floor_idle = 0;
}

void snes_floor_idle_until(uint64_t target) {
  SnesState* machine = g_snes;
  snes_catch_up(machine, g_cpu.master_clock);
  // The next IRQ ends the wait whether or not I masks it.
  const uint32_t to_irq = snes_clocks_to_irq(machine);
  if (to_irq) target = std::min<uint64_t>(target, g_cpu.master_clock + to_irq + 1);
  // So does a chip's: the wait ends where it raises its IRQ, not at the end.
  if (machine && target > g_cpu.master_clock && cart_has_clocked_chip(machine->cart))
    target = g_cpu.master_clock + cart_chip_clocks_to_irq(machine->cart, g_cpu.master_clock, target - g_cpu.master_clock);
  pass_time(machine, target);
}

void snes_run_until(uint64_t target) {
  SnesState* machine = g_snes;
  for (int slice = 0; slice < kSliceLimit; slice++) {
    if (g_floor_stopped || g_cpu.master_clock >= target) return;
    // After STP only time passes: the beam, DMA and HDMA, the chips and the
    // sound unit go on while the CPU executes nothing.
    if (machine && machine->cpu_stopped) {
      pass_time(machine, target);
      return;
    }
    const bool irq = snes_irq_asserted(machine);
    if (irq && !g_cpu.flag_i) snes_floor_interrupt(g_cpu.e ? 0xFFFE : 0xFFEE);
    // A raised IRQ ends WAI even while I masks it: the CPU goes on after the
    // WAI without an interrupt entry.
    if (irq) g_floor_idle = 0;
    if (g_floor_idle) {
      snes_floor_idle_until(target);
      continue;
    }
    bridge_set_deadline(target);
    const int32_t ok = bridge_run_slice(&g_cpu, g_resume_pc);
    bridge_set_deadline(0);
    const uint32_t stop_pc = bridge_stop_pc();
    if (stop_pc) g_resume_pc = stop_pc;
    g_floor_idle = flag_byte(bridge_take_wai());
    const bool spin = bridge_take_spin() != 0;
    if (!ok || stop_pc == 0) {
      fprintf(stderr, "[dustfall] execution stopped: pc=$%06X S=$%04X\n", g_resume_pc, g_cpu.S);
      floor_stop();
      return;
    }
    // A raised IRQ wakes a WAI whatever I holds, but breaks into a spin only
    // when it is taken.
    const bool irq_now = snes_irq_asserted(machine);
    const bool waits = g_floor_idle ? !irq_now : spin && !(irq_now && !g_cpu.flag_i);
    if (waits && g_cpu.master_clock < target) snes_floor_idle_until(target);
  }
  if (!g_floor_stopped && g_cpu.master_clock < target) {
    fprintf(stderr, "[dustfall] scheduler slice limit: pc=$%06X\n", g_resume_pc);
    floor_stop();
  }
}

namespace {

// One frame of the game on the floor, from the beam's place to the next line 0,
// with an NMI entry at vblank; the caller has chosen how HDMA runs.
void run_floor_frame(SnesState* machine) {
  if (g_resume_pc == 0) {
    const uint16_t low = snes_read(machine, 0x00FFFC);
    const uint16_t high = snes_read(machine, 0x00FFFD);
    g_resume_pc = static_cast<uint32_t>(low | (high << 8));
  }
  snes_catch_up(machine, g_cpu.master_clock);
  const uint32_t to_frame_end = snes_clocks_to_line(machine, 0);
  const uint64_t frame_end = g_cpu.master_clock + (to_frame_end ? to_frame_end : kClocksPerFrame);
  const uint64_t vblank = g_cpu.master_clock + snes_clocks_to_line(machine, kVblankLine);
  if (vblank < frame_end) {
    snes_run_until(vblank);
    if (g_floor_stopped) return;
    if (machine->nmi_enable) {
      machine->nmi_latched = 1;
      snes_floor_interrupt(g_cpu.e ? 0xFFFA : 0xFFEA);
    }
  }
  snes_run_until(frame_end);
}

}  // namespace

void snes_floor_run_frame() {
  SnesState* machine = g_snes;
  if (g_floor_stopped || !machine) return;
  machine->frame_at_once_hdma = 1;
  run_floor_frame(machine);
}

void snes_floor_render_frame() {
  SnesState* machine = g_snes;
  if (!machine) return;
  DmaState* dma = machine->dma;
  HdmaLineEngine engines[kDmaChannels] = {};
  if (dma) {
    dma_enable_write(dma, g_last_hdmaen, 1);
    for (int ch = 0; ch < kDmaChannels; ch++) hdma_engine_init(&engines[ch], &dma->channels[ch]);
  }
  // A line's HDMA transfer happens in its horizontal blank, after the line is
  // drawn: it first shows on the next line.
  for (int line = 0; line <= kLastVisibleLine; line++) {
    ppu_render_line(machine->ppu, line);
    if (dma)
      for (HdmaLineEngine& engine : engines) hdma_engine_step(&engine);
  }
}

//-----------------------------------------------------------------------------
// [SECTION] Per-line driver
//-----------------------------------------------------------------------------

namespace {

void draw_line_at_beam(SnesState* machine, uint32_t line) {
  if (machine->ppu) ppu_render_line(machine->ppu, static_cast<int32_t>(line));
}

// A beam caught up lazily may still owe lines the run passed: they are drawn
// before the driver leaves the beam, so no later machine meets the hook.
void finish_line_frame() {
  if (g_beam_line_hook != draw_line_at_beam) return;
  if (g_snes) snes_catch_up(g_snes, g_cpu.master_clock);
  g_beam_line_hook = nullptr;
}

}  // namespace

// The beam runs HDMA line by line and calls the hook at each line's HDMA
// point, so a line is drawn with what the CPU wrote before it and its HDMA
// transfer follows the drawing, as in the floor's render. Stepping a line's
// HDMA before drawing it, as the frame driver once did, breaks the WindowHDMA
// reference picture: the transfer belongs to the line's horizontal blank.
void snes_line_run_frame() {
  SnesState* machine = g_snes;
  if (g_floor_stopped || !machine) return;
  snes_set_line_hdma(machine, true);
  g_beam_line_hook = draw_line_at_beam;
  run_floor_frame(machine);
  finish_line_frame();
}

// Only a run the game left early (longjmp) is still attached here.
void snes_line_render_frame() { finish_line_frame(); }

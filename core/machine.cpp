/*
 * Moves the emulated video beam through lines and frames and triggers whatever is due along the
 * way: HDMA, H/V interrupts, the vblank flag and the automatic joypad read. Catching up to a
 * target clock feeds clock differences into the beam stepper, which may stop early at an
 * interrupt. Two queries predict from the same beam position how far off an interrupt or a line
 * start is. Separate accounts turn owed audio cycles into APU steps and charge refresh time to the
 * CPU clock. The globals defined here hold the state shared with the rest of the program.
 */
#include "core/machine.h"

#include <algorithm>

#include "core/apu.h"
#include "core/audio_diag.h"
#include "core/dma.h"
#include "core/joypad.h"

SnesState* g_snes = nullptr;
CpuState g_cpu{};
uint8_t g_wram[kWramSize];
const GameInfo* g_game_info = nullptr;
DmaState* g_dma = nullptr;
PpuState* g_ppu = nullptr;
uint8_t* g_rom = nullptr;
int32_t g_sram_size = 0;
uint8_t* g_sram = nullptr;
InterpRegs* g_start_regs = nullptr;
uint32_t g_frame_counter = 0;
SnesFrameCallback g_frame_callback = nullptr;
uint8_t g_last_hdmaen = 0;
void* g_spc_player = nullptr;
uint64_t g_state_epoch = 0;
uint8_t g_catch_up_disabled = 0;

namespace {
// Clocks seen since the last whole line was charged; stays below one line between calls of the
// accounting function.
uint64_t g_refresh_remainder = 0;
// Zero means no sample has been taken yet, so the next accounting call only records the clock.
uint64_t g_refresh_last_clock = 0;
}  // namespace

void snes_set_game_info(const GameInfo* info) { g_game_info = info; }

// Returns the clocks really used, which is less than asked when an interrupt rises. With events
// false the beam, vblank flag and joypad read still advance, but no HDMA runs and no interrupt is
// raised.
uint32_t snes_advance_beam(SnesState* machine, uint32_t clocks, bool events) {
  if (clocks == 0) return 0;
  uint32_t h = machine->h_pos;
  uint32_t v = machine->scanline;
  uint32_t n = clocks;
  uint32_t done = 0;
  while (n > 0) {
    // A step never crosses a line end or, with events on, the HDMA point, so each of these is met
    // exactly and not jumped over.
    uint32_t step = kClocksPerLine - h;
    if (events && v < kVblankLine && h < kHdmaPoint) step = std::min(step, kHdmaPoint - h);
    step = std::min(step, n);

    if (machine->auto_joypad_enable && v == kVblankLine && h == 0) {
      machine->auto_joypad_busy = kAutoJoypadBusyClocks;
      joypad_auto_read(machine);
    }
    if (machine->auto_joypad_busy)
      machine->auto_joypad_busy = static_cast<uint16_t>(machine->auto_joypad_busy > step ? machine->auto_joypad_busy - step : 0);

    if (events && (machine->h_irq_enable || machine->v_irq_enable)) {
      bool line_matches = (machine->h_irq_enable && !machine->v_irq_enable) || v == machine->vtime;
      uint32_t irq_h = machine->h_irq_enable ? machine->htime * 4u : 0u;
      if (line_matches && irq_h < kClocksPerLine) {
        // The beam is already past the point on this line. The stored position keeps the same miss
        // from being counted again on later steps.
        if (irq_h < h) {
          uint32_t position = (v << 16) | irq_h;
          if (!machine->irq_fired_this_frame && position != machine->irq_missed_position) {
            machine->irq_missed_count++;
            machine->irq_missed_position = position;
            machine->irq_missed_line = static_cast<uint16_t>(v);
            machine->irq_missed_lateness = static_cast<uint16_t>(h - irq_h);
          }
        } else if (irq_h < h + step) {
          // The IRQ rises one clock after its H position; the caller's remaining
          // clocks are not spent so it can take the interrupt at once.
          machine->irq_raised_count++;
          machine->irq_line = 1;
          machine->irq_fired_this_frame = 1;
          done += irq_h + 1 - h;
          h = irq_h + 1;
          // This early return bypasses the write-back at the end, so the position must be stored
          // here too.
          machine->in_vblank = v > 224;
          machine->h_pos = static_cast<uint16_t>(h);
          machine->scanline = static_cast<uint16_t>(v);
          return done;
        }
      }
    }

    h += step;
    n -= step;
    done += step;

    if (events && !machine->frame_at_once_hdma && v < kVblankLine && h == kHdmaPoint) {
      hdma_run_line(machine->dma);
      continue;
    }
    if (h >= kClocksPerLine) {
      h = 0;
      v++;
      if (v == kVblankLine) machine->vblank_flag = 1;
      if (v == kLinesPerFrame) {
        machine->vblank_flag = 0;
        v = 0;
        if (events) {
          if (!machine->frame_at_once_hdma) hdma_init_frame(machine->dma);
          // Must be tested before the fired flag is cleared below, as it counts frames that ended
          // with an interrupt enabled but none raised.
          if ((machine->h_irq_enable || machine->v_irq_enable) && !machine->irq_fired_this_frame) {
            machine->unfired_frames++;
            machine->unfired_vtime = machine->vtime;
          }
        }
        machine->irq_fired_this_frame = 0;
      }
    }
  }
  machine->in_vblank = v > 224;
  machine->h_pos = static_cast<uint16_t>(h);
  machine->scanline = static_cast<uint16_t>(v);
  return done;
}

void snes_catch_up(SnesState* machine, uint64_t target) {
  if (g_catch_up_disabled || !machine) return;
  // A target behind the machine clock only rewinds the clock; the beam stays where it is.
  if (target < machine->machine_clock) {
    machine->machine_clock = target;
    return;
  }
  while (machine->machine_clock < target) {
    uint64_t remaining = target - machine->machine_clock;
    uint32_t ask = static_cast<uint32_t>(std::min<uint64_t>(remaining, UINT32_MAX));
    uint32_t got = snes_advance_beam(machine, ask, true);
    machine->machine_clock += got;
    // A short count means an interrupt rose. The clock stays short of the target, so a later call
    // resumes from there.
    if (got < ask) break;
  }
}

// Zero means no prediction: the line is already raised, interrupts are off, or the point is out of
// range.
uint32_t snes_clocks_to_irq(const SnesState* machine) {
  if (!machine || machine->irq_line) return 0;
  if (!machine->h_irq_enable && !machine->v_irq_enable) return 0;
  uint32_t h = machine->h_pos;
  uint32_t v = machine->scanline;
  uint32_t p = 0;
  if (machine->h_irq_enable) {
    if (machine->htime > 340) return 0;
    p = machine->htime * 4u;
  }
  // The IRQ rises on the clock after its point, so a beam standing exactly on
  // the point is one clock away from it, not a line or a frame.
  if (!machine->v_irq_enable) {
    if (h == p) return 1;
    return h < p ? p - h : p + kClocksPerLine - h;
  }
  if (machine->vtime >= kLinesPerFrame) return 0;
  uint32_t vt = machine->vtime;
  // Whole lines between the beam and the target line. On the same line with the point already
  // passed, it is a full frame, which keeps the sum below from going negative.
  uint64_t lines;
  if (vt > v)
    lines = vt - v;
  else if (vt < v)
    lines = vt + kLinesPerFrame - v;
  else if (h == p)
    return 1;
  else
    lines = h < p ? 0 : kLinesPerFrame;
  uint64_t answer = lines * kClocksPerLine + p - h;
  return static_cast<uint32_t>(std::min<uint64_t>(answer, UINT32_MAX));
}

uint32_t snes_clocks_to_line(const SnesState* machine, uint32_t line) {
  if (!machine || line >= kLinesPerFrame) return 0;
  uint32_t h = machine->h_pos;
  uint32_t v = machine->scanline;
  if (v == line && h == 0) return 0;
  // Already inside the wanted line, the next start is a frame away: at h = 10 the result is a
  // whole frame less 10 clocks.
  uint32_t lines = v < line ? line - v : line + kLinesPerFrame - v;
  return lines * kClocksPerLine - h;
}

void snes_flush_apu_owed(SnesState* machine) {
  if (!machine) return;
  if (machine->apu_owed_cycles > kApuOwedCycleCap) machine->apu_owed_cycles = kApuOwedCycleCap;
  if (machine->apu_owed_cycles < 1.0) return;
  int cycles = static_cast<int>(machine->apu_owed_cycles);
  audio_diag_set_context(1);
  for (int i = 0; i < cycles; i++) apu_step_cycle(machine->apu);
  audio_diag_set_context(0);
  // Only whole cycles are stepped and the fraction carries over: 3.7 owed runs 3 and leaves about
  // 0.7.
  machine->apu_owed_cycles = std::max(0.0, machine->apu_owed_cycles - cycles);
}

void snes_refresh_account() {
  uint64_t c = g_cpu.master_clock;
  if (g_refresh_last_clock && c >= g_refresh_last_clock) {
    g_refresh_remainder += c - g_refresh_last_clock;
    uint64_t lines = g_refresh_remainder / kClocksPerLine;
    // A jump this large is dropped without any charge, along with the remainder.
    if (lines > 4096) {
      g_refresh_remainder = 0;
    } else if (lines > 0) {
      g_refresh_remainder %= kClocksPerLine;
      g_cpu.master_clock += lines * kRefreshClocksPerLine;
    }
  }
  // Sampled after the charge, so the added refresh clocks are not themselves counted as elapsed
  // time next call.
  g_refresh_last_clock = g_cpu.master_clock;
}

void snes_refresh_state(uint64_t* remainder, uint64_t* last_clock) {
  if (remainder) *remainder = g_refresh_remainder;
  if (last_clock) *last_clock = g_refresh_last_clock;
}

void snes_set_refresh_state(uint64_t remainder, uint64_t last_clock) {
  g_refresh_remainder = remainder;
  g_refresh_last_clock = last_clock;
}

// The stored field has the opposite sense: true clears it, letting the beam run HDMA line by line.
void snes_set_line_hdma(SnesState* machine, bool flag) {
  if (machine) machine->frame_at_once_hdma = flag ? 0 : 1;
}

/*
 * Moves the video beam forward by a number of clocks and runs what falls due on the way: the
 * automatic joypad read, the H/V interrupt, HDMA and the vertical-blank flag. snes_catch_up brings
 * the machine's clock up to a target; short moves without an event take quiet_advance, the rest go
 * through advance_to to snes_advance_beam, which steps from one event position to the next.
 * snes_beam_quiet_clocks decides which moves are free of events, so its conditions must change
 * together with those in snes_advance_beam.
 */
#include "core/bus/beam.h"

#include <algorithm>

#include "core/bus/dma.h"
#include "core/bus/joypad.h"
#include "core/machine/machine.h"
#include "host/base/assert.h"

SnesBeamLineHook g_beam_line_hook = nullptr;

// Returns the clocks really spent, fewer than asked when an interrupt rises, and leaves
// machine_clock to the caller. With events false the beam still moves, but no interrupt or HDMA
// happens.
uint32_t snes_advance_beam(SnesState* machine, uint32_t clocks, bool events) {
  if (clocks == 0) return 0;
  uint32_t h = machine->h_pos;
  uint32_t v = machine->scanline;
  uint32_t n = clocks;
  uint32_t done = 0;
  while (n > 0) {
    uint32_t step = kClocksPerLine - h;
    // Cuts the step at the HDMA point so that h lands on it exactly, which the equality test
    // further down depends on.
    if (events && v < kVblankLine && h < kHdmaPoint) step = std::min(step, kHdmaPoint - h);
    step = std::min(step, n);

    if (machine->auto_joypad_enable && v == kVblankLine && h == 0) {
      machine->auto_joypad_busy = kAutoJoypadBusyClocks;
      joypad_auto_read(machine);
    }
    if (machine->auto_joypad_busy)
      machine->auto_joypad_busy = static_cast<uint16_t>(machine->auto_joypad_busy > step ? machine->auto_joypad_busy - step : 0);

    if (events && (machine->h_irq_enable || machine->v_irq_enable)) {
      // With only the H interrupt enabled every line matches; otherwise the line must equal vtime.
      // An htime of 100 means clock 400, and without the H interrupt the point is clock 0.
      bool line_matches = (machine->h_irq_enable && !machine->v_irq_enable) || v == machine->vtime;
      uint32_t irq_h = machine->h_irq_enable ? machine->htime * 4u : 0u;
      if (line_matches && irq_h < kClocksPerLine) {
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
          // Stopping one clock past the point also keeps the next call from raising the same
          // interrupt again. From h = 300 with irq_h = 400, 101 clocks are added and h becomes
          // 401.
          done += irq_h + 1 - h;
          h = irq_h + 1;
          machine->in_vblank = v > kLastVisibleLine;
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
      if (g_beam_line_hook) g_beam_line_hook(machine, v);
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
          // Has to come before irq_fired_this_frame is cleared below, or every frame with an
          // interrupt enabled would count as unfired.
          if ((machine->h_irq_enable || machine->v_irq_enable) && !machine->irq_fired_this_frame) {
            machine->unfired_frames++;
            machine->unfired_vtime = machine->vtime;
          }
        }
        machine->irq_fired_this_frame = 0;
      }
    }
  }
  machine->in_vblank = v > kLastVisibleLine;
  machine->h_pos = static_cast<uint16_t>(h);
  machine->scanline = static_cast<uint16_t>(v);
  return done;
}

uint32_t snes_beam_quiet_clocks(const SnesState* machine) {
  const uint32_t h = machine->h_pos;
  const uint32_t v = machine->scanline;
  // With HDMA run by frame the HDMA point only splits the advance's step.
  const uint32_t bound =
      v < kVblankLine && h < kHdmaPoint && !machine->frame_at_once_hdma ? kHdmaPoint : kClocksPerLine;
  if (h + 1 >= bound) return 0;
  if (machine->auto_joypad_enable && v == kVblankLine && h == 0) return 0;
  uint32_t quiet = bound - h - 1;
  if (machine->h_irq_enable || machine->v_irq_enable) {
    const bool line_matches = (machine->h_irq_enable && !machine->v_irq_enable) || v == machine->vtime;
    const uint32_t irq_h = machine->h_irq_enable ? machine->htime * 4u : 0u;
    if (line_matches && irq_h < kClocksPerLine) {
      if (irq_h < h) {
        // An advance from here counts the IRQ point it missed.
        if (!machine->irq_fired_this_frame && ((v << 16) | irq_h) != machine->irq_missed_position) return 0;
      } else {
        // Landing exactly on the point raises nothing, since the advance needs irq_h < h + step:
        // with h = 300 and irq_h = 400, 100 clocks are quiet and 101 are not.
        quiet = std::min(quiet, irq_h - h);
      }
    }
  }
  return quiet;
}

namespace {

// Most catch-ups move the beam a few clocks within a line, where the advance
// takes one step and does nothing but move H (and count down the auto-joypad
// window). Such an advance is made here; false leaves every other one,
// untouched, to `snes_advance_beam`.
bool quiet_advance(SnesState* machine, uint32_t clocks) {
  if (clocks > snes_beam_quiet_clocks(machine)) return false;
  if (machine->auto_joypad_busy)
    machine->auto_joypad_busy =
        static_cast<uint16_t>(machine->auto_joypad_busy > clocks ? machine->auto_joypad_busy - clocks : 0);
  machine->in_vblank = machine->scanline > kLastVisibleLine;
  machine->h_pos = static_cast<uint16_t>(machine->h_pos + clocks);
  return true;
}

// The advance's steps up to `target`, each stopped early by an IRQ point.
void advance_to(SnesState* machine, uint64_t target) {
  while (machine->machine_clock < target) {
    uint64_t remaining = target - machine->machine_clock;
    uint32_t ask = static_cast<uint32_t>(std::min<uint64_t>(remaining, UINT32_MAX));
    uint32_t got = snes_advance_beam(machine, ask, true);
    machine->machine_clock += got;
    // A short advance means an interrupt rose, so the clock stays before the target and the caller
    // can take it.
    if (got < ask) break;
  }
}

}  // namespace

void snes_catch_up(SnesState* machine, uint64_t target) {
  if (g_catch_up_disabled || !machine) return;
  // A target in the past only sets the clock back; the beam stays where it is.
  if (target < machine->machine_clock) {
    machine->machine_clock = target;
    return;
  }
  const uint64_t distance = target - machine->machine_clock;
  if (distance < kClocksPerLine && distance > 0 && quiet_advance(machine, static_cast<uint32_t>(distance))) {
    machine->machine_clock = target;
    return;
  }
  advance_to(machine, target);
}

void snes_catch_up_past_quiet(SnesState* machine, uint64_t target) {
  if (g_catch_up_disabled || !machine) return;
  // The caller must already have found the move too long for quiet_advance, so that attempt is
  // skipped here.
  BRINDLE_ASSERT(target > machine->machine_clock + snes_beam_quiet_clocks(machine));
  advance_to(machine, target);
}

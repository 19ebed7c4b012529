// The beam: H position and scanline following the master clock.
//
// The advance raises the H/V timer IRQ, sets vblank, runs the auto-joypad
// read at line 225 and, with events on, HDMA: one line at H 1024 of lines
// 0..224 and the frame's initialisation at the wrap. It sits above the DMA
// controller and the joypads for that reason; the machine record and the
// clock arithmetic that needs none of them stay in core/machine/.
#pragma once

#include <cstdint>

struct SnesState;

// Optional: with line HDMA on, called at H 1024 of lines 0..224 with the line,
// just before that line's HDMA transfer; the per-line frame driver draws the
// line there. Null unless that driver runs.
using SnesBeamLineHook = void (*)(SnesState* machine, uint32_t line);
extern SnesBeamLineHook g_beam_line_hook;

// Moves the beam by up to `clocks` master clocks and returns the clocks
// actually advanced: with `events` on, a timer IRQ point stops it early.
uint32_t snes_advance_beam(SnesState* machine, uint32_t clocks, bool events);
// Brings the beam to the master-clock value `target`.
void snes_catch_up(SnesState* machine, uint64_t target);
// The same for a caller that knows `target` lies beyond the beam's clock plus
// its quiet clocks (`snes_beam_quiet_clocks`), where the catch-up's shortcut
// for a quiet distance cannot apply and is not tried.
void snes_catch_up_past_quiet(SnesState* machine, uint64_t target);
// The most clocks an advance from the beam's place can take while it only
// moves H and counts down the auto-joypad window: no line end, HDMA line
// (with HDMA run by line), IRQ point, missed-IRQ count or auto-joypad read in
// reach. 0 when the next
// advance does something else at once. A catch-up that goes no further,
// followed by another, leaves the machine as the second alone would: the
// bridge puts such catch-ups off.
uint32_t snes_beam_quiet_clocks(const SnesState* machine);

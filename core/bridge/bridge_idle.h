// The bridge's waiting-loop mechanisms, private to the bridge's files.
//
// Interrupts reach interpreted code only between scheduler runs, so a game
// loop that waits for an interrupt or a hardware flag would otherwise be
// interpreted instruction by instruction until the deadline. The bridge
// recognises such loops:
// - the wait-loop fast-forward runs this game's `LDA $D9 / BEQ` loop at
//   $C0:84B2 (waiting for the V-IRQ handler at line 216) without the
//   interpreter, 36 master clocks a turn, until the IRQ line rises, the
//   deadline comes or $D9 becomes nonzero;
// - the vblank fast-forward moves the clock straight to the start or end of
//   vblank at the game's listed `LDA $4212 / BPL|BMI` sites, when no deadline
//   is set;
// - the spin detector ends a scheduler run that sees the same machine state
//   (PC, registers, flags, write and observed-read counters) three times
//   within 256 steps, so the scheduler can idle to the next event;
// - poll gates, in yield contexts only, end a run at a polling loop that
//   would go round again, so the yield owner's run resumes it there.
// The first three work in scheduler mode only. BRINDLE_NO_D9FF,
// BRINDLE_NO_VBLANK_FF and BRINDLE_NO_POLLGATE switch them off. The game's
// loops they know are named in core/bridge/bridge_game_addresses.h.
#pragma once

#include "core/bridge/bridge_internal.h"

// The wait-loop fast-forward at the start of a scheduler step: kGoOn when it
// does not apply, kEndStep when the loop was left at $84B6, kEndRun when the
// run ends at an IRQ or the deadline.
BridgeFlow bridge_wait_loop_fast_forward(BridgeRun* run);
// The vblank fast-forward; the step always goes on (at the new time).
void bridge_vblank_fast_forward(BridgeRun* run);
// The spin detector's step, `bridge_spin_check`, is inline in
// bridge_internal.h. Empties the call's spin ring.
void bridge_spin_clear(BridgeRun* run);
// True when poll gates apply to this run (a yield-owner run, or a call-mode
// run with a yield owner further out).
bool bridge_poll_gates_active(const BridgeRun* run);
// The poll gates at the start of a step: kEndRun when one fires.
BridgeFlow bridge_poll_gates(BridgeRun* run);

// Forgets the process-wide outcome of the wait loop's code check.
void bridge_idle_reset_for_tests();
// Makes every later run search its spin ring slot by slot, as after a step
// that stored no record, so tests can hold the PC chains to that search.
void bridge_spin_search_slots_for_tests(bool slot_by_slot);

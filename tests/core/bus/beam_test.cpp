// The beam that follows the master clock: line and H wraps, vblank, the H/V
// IRQ points, the auto-joypad window and catch-up.
#include "core/bus/beam.h"

#include <gtest/gtest.h>

#include <string>

#include "core/machine/machine.h"
#include "tests/support/bus_fixture.h"

namespace {

TEST(Beam, VblankRisesExactlyWhenLine225Begins) {
  TestMachine t;
  t.set_beam(224, 1000);
  EXPECT_EQ(snes_advance_beam(&t.machine, 363, true), 363u);
  EXPECT_EQ(t.machine.scanline, 224);
  EXPECT_EQ(t.machine.h_pos, 1363);
  EXPECT_EQ(t.machine.vblank_flag, 0);
  EXPECT_EQ(snes_advance_beam(&t.machine, 1, true), 1u);
  EXPECT_EQ(t.machine.scanline, 225);
  EXPECT_EQ(t.machine.h_pos, 0);
  EXPECT_EQ(t.machine.vblank_flag, 1);
  EXPECT_EQ(t.machine.in_vblank, 1);
}

TEST(Beam, FrameWrapClearsVblankAndFiredFlag) {
  TestMachine t;
  t.set_beam(261, 1300);
  t.machine.vblank_flag = 1;
  t.machine.irq_fired_this_frame = 1;
  EXPECT_EQ(snes_advance_beam(&t.machine, 100, false), 100u);
  EXPECT_EQ(t.machine.scanline, 0);
  EXPECT_EQ(t.machine.h_pos, 36);
  EXPECT_EQ(t.machine.vblank_flag, 0);
  EXPECT_EQ(t.machine.irq_fired_this_frame, 0);
  EXPECT_EQ(t.machine.in_vblank, 0);
}

// A frame is 262 lines of 1364 clocks. The full request must come back as advanced even with
// events on, so neither vblank nor the frame wrap may cut an advance short.
TEST(Beam, WholeFrameReturnsToTheSamePosition) {
  TestMachine t;
  t.set_beam(17, 333);
  EXPECT_EQ(snes_advance_beam(&t.machine, kClocksPerFrame, true), kClocksPerFrame);
  EXPECT_EQ(t.machine.scanline, 17);
  EXPECT_EQ(t.machine.h_pos, 333);
}

// The rows below fill this struct by position, so moving a field changes the meaning of every row.
// HTIME counts in steps of four clocks: 100 stands for H 400.
struct IrqCase {
  const char* name;
  uint8_t h_enable, v_enable;
  uint16_t htime, vtime;
  uint16_t start_line, start_h;
  // Clocks requested. Where this is larger than the expected `advanced`, the IRQ point ended the
  // advance early.
  uint32_t ask;
  // Expected:
  uint32_t advanced;
  uint8_t irq;
  uint16_t end_line, end_h;
};

class BeamIrq : public ::testing::TestWithParam<IrqCase> {};

// The return value is the distance really covered, and the rest of the request is left to the
// caller. With HTIME 100 the beam stops at H 401, one clock past H 400, with irq_line raised.
TEST_P(BeamIrq, AdvanceStopsOneClockAfterTheIrqPoint) {
  const IrqCase& c = GetParam();
  TestMachine t;
  t.machine.h_irq_enable = c.h_enable;
  t.machine.v_irq_enable = c.v_enable;
  t.machine.htime = c.htime;
  t.machine.vtime = c.vtime;
  t.set_beam(c.start_line, c.start_h);
  EXPECT_EQ(snes_advance_beam(&t.machine, c.ask, true), c.advanced);
  EXPECT_EQ(t.machine.irq_line, c.irq);
  EXPECT_EQ(t.machine.scanline, c.end_line);
  EXPECT_EQ(t.machine.h_pos, c.end_h);
}

INSTANTIATE_TEST_SUITE_P(
    Points, BeamIrq,
    ::testing::Values(
        IrqCase{"VIrqRisesAtH1OfItsLine", 0, 1, 0x1FF, 100, 99, 0, 3000, 1365, 1, 100, 1},
        IrqCase{"HIrqEveryLine", 1, 0, 100, 0x1FF, 5, 0, 3000, 401, 1, 5, 401},
        IrqCase{"HIrqOnTheNextLineWhenPassed", 1, 0, 100, 0x1FF, 5, 500, 3000, 864 + 401, 1, 6, 401},
        IrqCase{"HVIrqOnlyOnVtimeLine", 1, 1, 50, 10, 8, 0, 5000, 2 * 1364 + 201, 1, 10, 201},
        IrqCase{"Htime341NeverRaises", 1, 0, 341, 0x1FF, 0, 0, kClocksPerFrame, kClocksPerFrame, 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BeamIrq, EventsOffNeverRaise) {
  TestMachine t;
  t.machine.v_irq_enable = 1;
  t.machine.vtime = 3;
  EXPECT_EQ(snes_advance_beam(&t.machine, 5000, false), 5000u);
  EXPECT_EQ(t.machine.irq_line, 0);
}

TEST(BeamIrq, PassedPointCountsOneMissPerDistinctPosition) {
  TestMachine t;
  t.machine.h_irq_enable = 1;
  t.machine.v_irq_enable = 1;
  t.machine.htime = 100;  // H 400
  t.machine.vtime = 20;
  t.set_beam(20, 700);
  EXPECT_EQ(snes_advance_beam(&t.machine, 10, true), 10u);
  EXPECT_EQ(t.machine.irq_line, 0);
  EXPECT_EQ(t.machine.irq_missed_count, 1u);
  // The line sits in the upper 16 bits and the H clock in the lower 16. Lateness is the start of
  // the advance minus the point: 700 - 400 = 300.
  EXPECT_EQ(t.machine.irq_missed_position, (20u << 16) | 400u);
  EXPECT_EQ(t.machine.irq_missed_line, 20);
  EXPECT_EQ(t.machine.irq_missed_lateness, 300);
  EXPECT_EQ(snes_advance_beam(&t.machine, 10, true), 10u);
  EXPECT_EQ(t.machine.irq_missed_count, 1u);
}

TEST(BeamIrq, UnfiredFrameIsCounted) {
  TestMachine t;
  t.machine.v_irq_enable = 1;
  t.machine.vtime = 300;  // never reached
  t.set_beam(261, 0);
  snes_advance_beam(&t.machine, kClocksPerLine, true);
  EXPECT_EQ(t.machine.unfired_frames, 1u);
  EXPECT_EQ(t.machine.unfired_vtime, 300);
}

// The target is an absolute clock value, not a distance: starting at 1000, the beam moves by the
// difference, three lines and 7 clocks.
TEST(CatchUp, BringsTheBeamToTheTarget) {
  TestMachine t;
  t.machine.machine_clock = 1000;
  snes_catch_up(&t.machine, 1000 + 3 * 1364 + 7);
  EXPECT_EQ(t.machine.machine_clock, 1000u + 3 * 1364 + 7);
  EXPECT_EQ(t.machine.scanline, 3);
  EXPECT_EQ(t.machine.h_pos, 7);
}

// A target in the past sets the clock back to it and leaves the beam alone; the beam never runs
// backwards.
TEST(CatchUp, TargetBelowTheClockMovesOnlyTheClock) {
  TestMachine t;
  t.machine.machine_clock = 5000;
  t.set_beam(2, 40);
  snes_catch_up(&t.machine, 100);
  EXPECT_EQ(t.machine.machine_clock, 100u);
  EXPECT_EQ(t.machine.scanline, 2);
  EXPECT_EQ(t.machine.h_pos, 40);
}

// The clock must stop with the beam, at 41 and not at the 1000 asked for, so a caller has to
// compare machine_clock with its target to learn that an IRQ came first.
TEST(CatchUp, StopsShortAtAnIrqPoint) {
  TestMachine t;
  t.machine.h_irq_enable = 1;
  t.machine.htime = 10;  // H 40
  snes_catch_up(&t.machine, 1000);
  EXPECT_EQ(t.machine.machine_clock, 41u);
  EXPECT_EQ(t.machine.irq_line, 1);
  EXPECT_EQ(t.machine.h_pos, 41);
}

// What catch-up leaves in the machine's timing fields.
struct BeamTiming {
  // beam_timing fills these fields by position, and many neighbours share a type, so a changed
  // order here could swap two values without a compile error.
  uint64_t machine_clock;
  uint16_t h_pos, scanline, auto_joypad_busy, missed_line, missed_lateness, unfired_vtime;
  uint32_t raised, missed, missed_position, unfired;
  uint8_t irq_line, fired, in_vblank, vblank_flag;
  bool operator==(const BeamTiming&) const = default;
};

BeamTiming beam_timing(const SnesState& m) {
  return {m.machine_clock,   m.h_pos,          m.scanline,         m.auto_joypad_busy, m.irq_missed_line,
          m.irq_missed_lateness, m.unfired_vtime, m.irq_raised_count, m.irq_missed_count, m.irq_missed_position,
          m.unfired_frames,  m.irq_line,       m.irq_fired_this_frame, m.in_vblank,   m.vblank_flag};
}

// Every field that beam_timing reads has to be written back here. One left out would carry the
// result of the first run into the second and spoil the comparison.
void set_beam_timing(SnesState& m, const BeamTiming& t) {
  m.machine_clock = t.machine_clock;
  m.h_pos = t.h_pos;
  m.scanline = t.scanline;
  m.auto_joypad_busy = t.auto_joypad_busy;
  m.irq_missed_line = t.missed_line;
  m.irq_missed_lateness = t.missed_lateness;
  m.unfired_vtime = t.unfired_vtime;
  m.irq_raised_count = t.raised;
  m.irq_missed_count = t.missed;
  m.irq_missed_position = t.missed_position;
  m.unfired_frames = t.unfired;
  m.irq_line = t.irq_line;
  m.irq_fired_this_frame = t.fired;
  m.in_vblank = t.in_vblank;
  m.vblank_flag = t.vblank_flag;
}

// Catch-up as a loop of whole advances, the way it is specified.
void catch_up_by_advances(SnesState* m, uint64_t target) {
  if (target < m->machine_clock) {
    m->machine_clock = target;
    return;
  }
  while (m->machine_clock < target) {
    const uint64_t remaining = target - m->machine_clock;
    // An advance takes a 32-bit count, so a longer distance is cut to UINT32_MAX and the loop goes
    // round again for the rest.
    const uint32_t ask = static_cast<uint32_t>(remaining < UINT32_MAX ? remaining : UINT32_MAX);
    const uint32_t got = snes_advance_beam(m, ask, true);
    m->machine_clock += got;
    // A short advance means an IRQ point was reached. Going on would run past the moment at which
    // the CPU should see the line.
    if (got < ask) break;
  }
}

// Short catch-ups within a line take a shortcut; from random timer settings
// and beam positions, sequences of catch-ups of every size must leave the
// timing fields (the missed-IRQ diagnostics among them, which depend on where
// each advance begins) as the advances do.
TEST(CatchUp, AnySequenceOfCatchUpsMatchesTheAdvances) {
  TestMachine t;
  SnesState& m = t.machine;
  m.frame_at_once_hdma = 1;
  uint32_t seed = 99;
  auto next = [&](uint32_t bound) {
    // A fixed seed makes each run repeat the same cases. The shift drops the low bits, which have
    // short periods in a generator of this kind.
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % bound;
  };
  int differences = 0;
  // The limit of five differences keeps one broken rule from printing thousands of failures.
  for (int round = 0; round < 3000 && differences < 5; round++) {
    m.h_irq_enable = static_cast<uint8_t>(next(2));
    m.v_irq_enable = static_cast<uint8_t>(next(2));
    // About one time in four HTIME is 341 to 344, beyond the end of the line, so it can never
    // match. VTIME below likewise reaches 262 and 263, lines that do not exist.
    m.htime = static_cast<uint16_t>(next(4) == 0 ? 341 + next(4) : next(341));
    m.vtime = static_cast<uint16_t>(next(264));
    m.auto_joypad_enable = static_cast<uint8_t>(next(2));
    BeamTiming state = beam_timing(m);
    state.scanline = static_cast<uint16_t>(next(4) == 0 ? m.vtime % 262 : next(4) == 0 ? 225 : next(262));
    state.h_pos = static_cast<uint16_t>(next(3) == 0 ? 0 : next(kClocksPerLine));
    state.auto_joypad_busy = static_cast<uint16_t>(next(2) ? next(kAutoJoypadBusyClocks) : 0);
    state.fired = static_cast<uint8_t>(next(2));
    state.irq_line = 0;
    // Half the rounds pretend that the point on this line was already recorded as missed, which
    // exercises the rule that a repeated position is not counted again.
    state.missed_position = next(2) ? (uint32_t{state.scanline} << 16 | m.htime * 4u) : 0;
    set_beam_timing(m, state);
    for (int step = 0; step < 40 && differences < 5; step++) {
      const uint32_t kind = next(10);
      // Six kinds in ten stay below 64 clocks, two may cross a line and one may cross several. The
      // last kind asks for a target behind the clock, or for no movement while the clock is still
      // at 100 or less, which keeps the subtraction from going below zero.
      const uint64_t distance = kind < 6 ? next(64) : kind < 8 ? next(1400) : kind < 9 ? next(4000) : 0;
      const uint64_t target =
          kind == 9 && m.machine_clock > 100 ? m.machine_clock - next(100) : m.machine_clock + distance;
      const BeamTiming before = beam_timing(m);
      catch_up_by_advances(&m, target);
      const BeamTiming want = beam_timing(m);
      // Both ways must start from the same fields. The result of snes_catch_up is what the next
      // step continues from.
      set_beam_timing(m, before);
      snes_catch_up(&m, target);
      const BeamTiming got = beam_timing(m);
      if (!(got == want)) {
        differences++;
        ADD_FAILURE() << "round " << round << " step " << step << ": from line " << before.scanline << " H "
                      << before.h_pos << " by " << static_cast<int64_t>(target - before.machine_clock);
      }
      if (m.irq_line && next(2)) m.irq_line = 0;  // acknowledged, or left raised
    }
  }
  EXPECT_EQ(differences, 0);
}

// The bridge owes catch-ups that go no further than `snes_beam_quiet_clocks`:
// such a catch-up must move only H (and the auto-joypad window), and followed
// by any other it must leave the timing fields as the other alone would, with
// HDMA run by line or by frame.
TEST(CatchUp, QuietCatchUpThenAnotherIsTheOtherAlone) {
  TestMachine t;
  SnesState& m = t.machine;
  uint32_t seed = 4242;
  auto next = [&](uint32_t bound) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % bound;
  };
  int differences = 0;
  int quiet_ones = 0;
  for (int round = 0; round < 20000 && differences < 5; round++) {
    m.frame_at_once_hdma = static_cast<uint8_t>(next(2));
    m.h_irq_enable = static_cast<uint8_t>(next(2));
    m.v_irq_enable = static_cast<uint8_t>(next(2));
    m.htime = static_cast<uint16_t>(next(4) == 0 ? 341 + next(4) : next(341));
    m.vtime = static_cast<uint16_t>(next(264));
    m.auto_joypad_enable = static_cast<uint8_t>(next(2));
    BeamTiming start = beam_timing(m);
    start.machine_clock = 1000000;
    start.scanline = static_cast<uint16_t>(next(4) == 0 ? m.vtime % 262 : next(4) == 0 ? 225 : next(262));
    // A third of the rounds start in the last 39 clocks before the HDMA point or right on it,
    // where the quiet stretch is most likely to be miscounted.
    start.h_pos = static_cast<uint16_t>(next(3) == 0 ? kHdmaPoint - next(40) : next(kClocksPerLine));
    start.auto_joypad_busy = static_cast<uint16_t>(next(2) ? next(kAutoJoypadBusyClocks) : 0);
    start.fired = static_cast<uint8_t>(next(2));
    start.irq_line = 0;
    start.missed_position = next(2) ? (uint32_t{start.scanline} << 16 | m.htime * 4u) : 0;
    set_beam_timing(m, start);
    const uint32_t quiet = snes_beam_quiet_clocks(&m);
    quiet_ones += quiet > 0;
    // The bound is quiet + 1 so that the full quiet distance can be drawn too. With no quiet
    // clocks the first catch-up goes nowhere.
    const uint64_t first = start.machine_clock + next(quiet + 1);
    const uint64_t second = first + (next(2) ? next(64) : next(3 * kClocksPerLine));

    snes_catch_up(&m, first);
    BeamTiming moved = start;
    moved.machine_clock = first;
    const uint64_t moved_by = first - start.machine_clock;
    moved.h_pos = static_cast<uint16_t>(start.h_pos + moved_by);
    moved.auto_joypad_busy =
        static_cast<uint16_t>(start.auto_joypad_busy > moved_by ? start.auto_joypad_busy - moved_by : 0);
    // The start pairs a random line with whatever in_vblank the round before left, so the two may
    // disagree. Any real movement derives the field from the line again, while a catch-up of zero
    // clocks leaves it as it was.
    if (moved_by > 0) moved.in_vblank = start.scanline > kLastVisibleLine;
    const bool only_h = beam_timing(m) == moved;
    snes_catch_up(&m, second);
    const BeamTiming in_two = beam_timing(m);
    // The same start is played again in a single catch-up; the result in two parts must match it
    // field by field.
    set_beam_timing(m, start);
    snes_catch_up(&m, second);
    if (!only_h || !(beam_timing(m) == in_two)) {
      differences++;
      ADD_FAILURE() << "round " << round << ": from line " << start.scanline << " H " << start.h_pos << ", quiet "
                    << quiet << ", by " << first - start.machine_clock << " then " << second - first
                    << (only_h ? "" : ": the first moved more than H");
    }
  }
  EXPECT_EQ(differences, 0);
  // If snes_beam_quiet_clocks always answered 0, every round above would pass without testing
  // anything, so more than half of them must have found quiet clocks.
  EXPECT_GT(quiet_ones, 10000) << "most places have quiet clocks ahead";
}

TEST(AutoJoypad, BusyWindowOpensAtLine225AndCountsDown) {
  TestMachine t;
  t.machine.auto_joypad_enable = 1;
  t.set_beam(224, 1363);
  snes_advance_beam(&t.machine, 1, true);
  EXPECT_EQ(t.machine.auto_joypad_busy, 0);  // opens on the next step at H 0
  // The step that opens the window also counts down its own clocks, hence the full length minus
  // 100. The later 5000 clocks outlast the remainder, and the counter must stop at 0 without
  // wrapping.
  snes_advance_beam(&t.machine, 100, true);
  EXPECT_EQ(t.machine.auto_joypad_busy, kAutoJoypadBusyClocks - 100);
  snes_advance_beam(&t.machine, 5000, true);
  EXPECT_EQ(t.machine.auto_joypad_busy, 0);
}

}  // namespace

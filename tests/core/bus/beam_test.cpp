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

TEST(Beam, WholeFrameReturnsToTheSamePosition) {
  TestMachine t;
  t.set_beam(17, 333);
  EXPECT_EQ(snes_advance_beam(&t.machine, kClocksPerFrame, true), kClocksPerFrame);
  EXPECT_EQ(t.machine.scanline, 17);
  EXPECT_EQ(t.machine.h_pos, 333);
}

struct IrqCase {
  const char* name;
  uint8_t h_enable, v_enable;
  uint16_t htime, vtime;
  uint16_t start_line, start_h;
  uint32_t ask;
  // Expected:
  uint32_t advanced;
  uint8_t irq;
  uint16_t end_line, end_h;
};

class BeamIrq : public ::testing::TestWithParam<IrqCase> {};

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

TEST(CatchUp, BringsTheBeamToTheTarget) {
  TestMachine t;
  t.machine.machine_clock = 1000;
  snes_catch_up(&t.machine, 1000 + 3 * 1364 + 7);
  EXPECT_EQ(t.machine.machine_clock, 1000u + 3 * 1364 + 7);
  EXPECT_EQ(t.machine.scanline, 3);
  EXPECT_EQ(t.machine.h_pos, 7);
}

TEST(CatchUp, TargetBelowTheClockMovesOnlyTheClock) {
  TestMachine t;
  t.machine.machine_clock = 5000;
  t.set_beam(2, 40);
  snes_catch_up(&t.machine, 100);
  EXPECT_EQ(t.machine.machine_clock, 100u);
  EXPECT_EQ(t.machine.scanline, 2);
  EXPECT_EQ(t.machine.h_pos, 40);
}

TEST(CatchUp, StopsShortAtAnIrqPoint) {
  TestMachine t;
  t.machine.h_irq_enable = 1;
  t.machine.htime = 10;  // H 40
  snes_catch_up(&t.machine, 1000);
  EXPECT_EQ(t.machine.machine_clock, 41u);
  EXPECT_EQ(t.machine.irq_line, 1);
  EXPECT_EQ(t.machine.h_pos, 41);
}

TEST(AutoJoypad, BusyWindowOpensAtLine225AndCountsDown) {
  TestMachine t;
  t.machine.auto_joypad_enable = 1;
  t.set_beam(224, 1363);
  snes_advance_beam(&t.machine, 1, true);
  EXPECT_EQ(t.machine.auto_joypad_busy, 0);  // opens on the next step at H 0
  snes_advance_beam(&t.machine, 100, true);
  EXPECT_EQ(t.machine.auto_joypad_busy, kAutoJoypadBusyClocks - 100);
  snes_advance_beam(&t.machine, 5000, true);
  EXPECT_EQ(t.machine.auto_joypad_busy, 0);
}

}  // namespace

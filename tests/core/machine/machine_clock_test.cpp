// The clock arithmetic beside the beam: master clocks to the next H/V IRQ
// point and to a line, and the DRAM refresh the CPU clock pays.
#include <gtest/gtest.h>

#include <string>

#include "core/bus/beam.h"
#include "core/machine/machine.h"
#include "tests/support/bus_fixture.h"

namespace {

struct ClocksToIrqCase {
  const char* name;
  uint8_t h_enable, v_enable;
  uint16_t htime, vtime;
  uint16_t line, h;
  uint32_t expected;
};

class ClocksToIrq : public ::testing::TestWithParam<ClocksToIrqCase> {};

TEST_P(ClocksToIrq, FromTheBeam) {
  const ClocksToIrqCase& c = GetParam();
  TestMachine t;
  t.machine.h_irq_enable = c.h_enable;
  t.machine.v_irq_enable = c.v_enable;
  t.machine.htime = c.htime;
  t.machine.vtime = c.vtime;
  t.set_beam(c.line, c.h);
  EXPECT_EQ(snes_clocks_to_irq(&t.machine), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ClocksToIrq,
    ::testing::Values(
        ClocksToIrqCase{"NoneEnabled", 0, 0, 10, 10, 0, 0, 0},
        ClocksToIrqCase{"HAhead", 1, 0, 100, 0, 3, 100, 300},
        ClocksToIrqCase{"HBehind", 1, 0, 100, 0, 3, 500, 400 + 1364 - 500},
        ClocksToIrqCase{"HTooLate", 1, 0, 341, 0, 3, 0, 0},
        ClocksToIrqCase{"VAhead", 0, 1, 0, 100, 98, 10, 2 * 1364 - 10},
        ClocksToIrqCase{"VBehind", 0, 1, 0, 10, 20, 0, (10 + 262 - 20) * 1364},
        ClocksToIrqCase{"VSameLinePassed", 0, 1, 0, 20, 20, 5, 262 * 1364 - 5},
        ClocksToIrqCase{"VOutOfRange", 0, 1, 0, 262, 0, 0, 0},
        ClocksToIrqCase{"HVSameLineAhead", 1, 1, 50, 20, 20, 10, 190},
        // The beam standing exactly on the point: the IRQ rises on the next
        // clock, not a line or a frame later.
        ClocksToIrqCase{"HStandingOnPoint", 1, 0, 100, 0, 3, 400, 1},
        ClocksToIrqCase{"VStandingOnPoint", 0, 1, 0, 20, 20, 0, 1},
        ClocksToIrqCase{"HVStandingOnPoint", 1, 1, 50, 20, 20, 200, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ClocksToIrq, AdvancingByTheAnswerAtTheExactPointRaisesTheIrq) {
  TestMachine t;
  t.machine.h_irq_enable = 1;
  t.machine.v_irq_enable = 1;
  t.machine.htime = 50;
  t.machine.vtime = 20;
  t.set_beam(20, 190);
  // Walk to the point the way a scheduler would: advance by the answer until
  // the line rises; it must rise on this line, not a frame later.
  for (int i = 0; i < 4 && !t.machine.irq_line; i++) {
    uint32_t clocks = snes_clocks_to_irq(&t.machine);
    ASSERT_NE(clocks, 0u);
    ASSERT_LT(clocks, kClocksPerLine);
    t.machine.machine_clock += snes_advance_beam(&t.machine, clocks, true);
  }
  EXPECT_EQ(t.machine.irq_line, 1);
  EXPECT_EQ(t.machine.scanline, 20);
  EXPECT_EQ(t.machine.h_pos, 201);
}

TEST(ClocksToIrq, ZeroWhileTheLineIsRaised) {
  TestMachine t;
  t.machine.h_irq_enable = 1;
  t.machine.htime = 100;
  t.machine.irq_line = 1;
  EXPECT_EQ(snes_clocks_to_irq(&t.machine), 0u);
  EXPECT_EQ(snes_clocks_to_irq(nullptr), 0u);
}

TEST(ClocksToLine, Table) {
  TestMachine t;
  struct {
    uint16_t line, h;
    uint32_t target;
    uint32_t expected;
  } cases[] = {
      {0, 0, 0, 0},
      {0, 5, 0, kClocksPerFrame - 5},
      {10, 0, 225, 215 * 1364},
      {230, 100, 5, (5 + 262 - 230) * 1364 - 100},
      {3, 0, 262, 0},
  };
  for (const auto& c : cases) {
    t.set_beam(c.line, c.h);
    EXPECT_EQ(snes_clocks_to_line(&t.machine, c.target), c.expected) << c.line << ":" << c.h << " -> " << c.target;
  }
  EXPECT_EQ(snes_clocks_to_line(nullptr, 0), 0u);
}

TEST(Refresh, AddsFortyClocksPerLineElapsed) {
  TestMachine t;
  snes_set_refresh_state(0, 0);
  g_cpu.master_clock = 1000;
  snes_refresh_account();  // first call only records the clock
  EXPECT_EQ(g_cpu.master_clock, 1000u);
  g_cpu.master_clock = 1000 + 3 * 1364 + 100;
  snes_refresh_account();
  EXPECT_EQ(g_cpu.master_clock, 1000u + 3 * 1364 + 100 + 3 * 40);
  uint64_t remainder = 0, last = 0;
  snes_refresh_state(&remainder, &last);
  EXPECT_EQ(remainder, 100u);
  EXPECT_EQ(last, g_cpu.master_clock);
}

TEST(Refresh, GapOfMoreThan4096LinesAddsNothingAndDropsTheRemainder) {
  TestMachine t;
  snes_set_refresh_state(500, 1000);
  g_cpu.master_clock = 1000 + 4097ull * 1364;
  snes_refresh_account();
  EXPECT_EQ(g_cpu.master_clock, 1000 + 4097ull * 1364);
  uint64_t remainder = 1, last = 0;
  snes_refresh_state(&remainder, &last);
  EXPECT_EQ(remainder, 0u);
  snes_set_refresh_state(0, 0);
}

}  // namespace

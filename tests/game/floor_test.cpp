// The interpreter floor's frame on a machine built from a small image: frame
// length, the NMI entry, and a stop that is permanent.
#include <gtest/gtest.h>

#include "core/bridge/bridge.h"
#include "core/console/frame.h"
#include "core/machine/machine.h"
#include "tests/game/rom_fixture.h"

namespace {

// A LoROM image whose reset code is `program` at $8000 and whose native NMI
// vector ($FFEA) points at `nmi`, if any, at $9000.
std::vector<uint8_t> image_with(std::initializer_list<uint8_t> program, std::initializer_list<uint8_t> nmi = {}) {
  std::vector<uint8_t> image = build_rom(RomSpec{});
  size_t at = 0;
  for (uint8_t b : program) image[at++] = b;
  at = 0x1000;
  for (uint8_t b : nmi) image[at++] = b;
  image[0x7FEA] = 0x00;
  image[0x7FEB] = 0x90;
  image[0x7FFA] = 0x00;  // emulation NMI vector too
  image[0x7FFB] = 0x90;
  return image;
}

TEST(Floor, FrameFromLineZeroLastsAWholeFrameWithoutNmiWhenDisabled) {
  BuiltMachine m;
  // SEI; loop: BRA loop
  ASSERT_TRUE(m.build(image_with({0x78, 0x80, 0xFE})));
  ASSERT_EQ(g_snes->scanline, 0);
  ASSERT_EQ(g_snes->h_pos, 0);
  const uint64_t start = g_cpu.master_clock;
  snes_floor_run_frame();
  EXPECT_EQ(g_cpu.master_clock - start, kClocksPerFrame);
  EXPECT_EQ(g_snes->scanline, 0);
  EXPECT_EQ(g_snes->h_pos, 0);
  EXPECT_EQ(g_snes->nmi_latched, 0);
  EXPECT_EQ(snes_floor_resume_pc() & 0xFFFF, 0x8001);
  EXPECT_FALSE(snes_floor_stopped());
}

TEST(Floor, NmiIsEnteredAtLine225WhenEnabled) {
  BuiltMachine m;
  // SEI; LDA #$80; STA $4200; loop: BRA loop. NMI: INC $10; RTI
  ASSERT_TRUE(m.build(image_with({0x78, 0xA9, 0x80, 0x8D, 0x00, 0x42, 0x80, 0xFE}, {0xEE, 0x10, 0x00, 0x40})));
  for (int frame = 0; frame < 5; frame++) snes_floor_run_frame();
  EXPECT_EQ(g_wram[0x10], 5);
  EXPECT_EQ(g_snes->nmi_latched, 1);  // RDNMI not read by this program
  EXPECT_FALSE(snes_floor_stopped());
}

TEST(Floor, InterruptEntryPushesReturnStateAndLoadsTheVector) {
  BuiltMachine m;
  ASSERT_TRUE(m.build(image_with({0x78, 0x80, 0xFE})));
  snes_floor_set_resume_pc(0x008123);
  g_cpu.e = 1;
  g_cpu.S = 0x0101;
  g_cpu.flag_c = 1;
  g_cpu.flag_d = 1;
  snes_floor_interrupt(0xFFFA);
  EXPECT_EQ(snes_floor_resume_pc(), 0x009000u);
  // Emulation mode: PC high, PC low, P; the stack stays in page 1.
  EXPECT_EQ(g_wram[0x0101], 0x81);
  EXPECT_EQ(g_wram[0x0100], 0x23);
  EXPECT_EQ(g_wram[0x01FF] & 0x09, 0x09);  // D and C as they were
  EXPECT_EQ(g_cpu.S, 0x01FE);
  EXPECT_EQ(g_cpu.flag_i, 1);
  EXPECT_EQ(g_cpu.flag_d, 0);
}

TEST(Floor, AFailedRunStopsTheFloorForGood) {
  // A loop that makes no progress and is no spin: the step cap (1000, the
  // least it can be) ends the run as failed.
  setenv("BRINDLE_INTERP_STEP_CAP", "10", 1);
  bridge_reset_for_tests();
  BuiltMachine m;
  // SEI; loop: INX; BRA loop
  ASSERT_TRUE(m.build(image_with({0x78, 0xE8, 0x80, 0xFD})));
  testing::internal::CaptureStderr();
  snes_floor_run_frame();
  const std::string printed = testing::internal::GetCapturedStderr();
  unsetenv("BRINDLE_INTERP_STEP_CAP");
  bridge_reset_for_tests();
  EXPECT_TRUE(snes_floor_stopped());
  EXPECT_NE(printed.find("[dustfall] execution stopped: pc=$"), std::string::npos) << printed;
  const uint64_t clock = g_cpu.master_clock;
  snes_floor_run_frame();
  EXPECT_EQ(g_cpu.master_clock, clock);
  EXPECT_TRUE(snes_floor_stopped());
}

}  // namespace

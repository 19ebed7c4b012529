// The interpreter floor's frame on a machine built from a small image: frame
// length, the NMI and IRQ entries and their return, WAI ended by an IRQ, a CPU
// stopped by STP, and a floor stop that is permanent.
#include <gtest/gtest.h>

#include <string>

#include "core/bridge/bridge.h"
#include "core/console/frame.h"
#include "core/console/machine_state.h"
#include "core/machine/machine.h"
#include "tests/game/rom_fixture.h"

namespace {

// A LoROM image whose reset code is `program` at $8000; the NMI vectors
// ($FFEA native, $FFFA emulation) point at `nmi`, if any, at $9000, and the
// IRQ vectors ($FFEE, $FFFE) at `irq`, if any, at $A000.
std::vector<uint8_t> image_with(std::initializer_list<uint8_t> program, std::initializer_list<uint8_t> nmi = {},
                                std::initializer_list<uint8_t> irq = {}) {
  std::vector<uint8_t> image = build_rom(RomSpec{});
  size_t at = 0;
  for (uint8_t b : program) image[at++] = b;
  at = 0x1000;
  for (uint8_t b : nmi) image[at++] = b;
  at = 0x2000;
  for (uint8_t b : irq) image[at++] = b;
  for (size_t vector : {0x7FEA, 0x7FFA}) {
    image[vector] = 0x00;
    image[vector + 1] = 0x90;
  }
  for (size_t vector : {0x7FEE, 0x7FFE}) {
    image[vector] = 0x00;
    image[vector + 1] = 0xA0;
  }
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
  // The interpreter's RTI pulls PB in both modes, so the entry pushes it in
  // both: PB, PC high, PC low, P.
  struct {
    const char* what;
    uint8_t e;
    uint16_t vector;
    uint32_t pb_at, pch_at, pcl_at, p_at;
    uint16_t s_after;
  } cases[] = {
      {"emulation: the stack wraps in page 1", 1, 0xFFFA, 0x0101, 0x0100, 0x01FF, 0x01FE, 0x01FD},
      {"native", 0, 0xFFEA, 0x0101, 0x0100, 0x00FF, 0x00FE, 0x00FD},
  };
  for (const auto& c : cases) {
    BuiltMachine m;
    ASSERT_TRUE(m.build(image_with({0x78, 0x80, 0xFE})));
    snes_floor_set_resume_pc(0x808123);
    g_cpu.e = c.e;
    g_cpu.S = 0x0101;
    g_cpu.flag_c = 1;
    g_cpu.flag_d = 1;
    snes_floor_interrupt(c.vector);
    EXPECT_EQ(snes_floor_resume_pc(), 0x009000u) << c.what;
    EXPECT_EQ(g_wram[c.pb_at], 0x80) << c.what;
    EXPECT_EQ(g_wram[c.pch_at], 0x81) << c.what;
    EXPECT_EQ(g_wram[c.pcl_at], 0x23) << c.what;
    EXPECT_EQ(g_wram[c.p_at] & 0x09, 0x09) << c.what << ": D and C as they were";
    EXPECT_EQ(g_cpu.S, c.s_after) << c.what;
    EXPECT_EQ(g_cpu.flag_i, 1) << c.what;
    EXPECT_EQ(g_cpu.flag_d, 0) << c.what;
  }
}

TEST(Floor, HandlersReturnToTheInterruptedCodeWithTheStackAsItWas) {
  for (const uint8_t native : {0, 1}) {
    BuiltMachine m;
    // SEI; CLC; XCE (native) or NOP; NOP; JML $808007 (PB matters from here);
    // V-IRQ at line 100 and NMI on; CLI; loop: INC $10; BRA loop.
    // NMI: INC $11; RTI. IRQ: LDA $4211 (acknowledge); INC $12; RTI.
    const uint8_t mode0 = native ? 0x18 : 0xEA;
    const uint8_t mode1 = native ? 0xFB : 0xEA;
    ASSERT_TRUE(m.build(image_with({0x78, mode0, mode1, 0x5C, 0x07, 0x80, 0x80, 0xA9, 0x64, 0x8D, 0x09, 0x42, 0x9C,
                                    0x0A, 0x42, 0xA9, 0xA0, 0x8D, 0x00, 0x42, 0x58, 0xEE, 0x10, 0x00, 0x80, 0xFB},
                                   {0xEE, 0x11, 0x00, 0x40}, {0xAD, 0x11, 0x42, 0xEE, 0x12, 0x00, 0x40})));
    constexpr int kFrames = 10;
    for (int frame = 0; frame < kFrames; frame++) snes_floor_run_frame();
    const char* what = native ? "native" : "emulation";
    ASSERT_FALSE(snes_floor_stopped()) << what;
    EXPECT_EQ(g_cpu.e, native ? 0 : 1) << what;
    EXPECT_EQ(g_wram[0x11], kFrames) << what << ": NMIs";
    EXPECT_EQ(g_wram[0x12], kFrames) << what << ": IRQs";
    EXPECT_EQ(g_cpu.S, 0x01FF) << what;
    const uint32_t pc = snes_floor_resume_pc();
    EXPECT_TRUE(pc >= 0x808015 && pc < 0x80801A) << what << ": resumes at $" << std::hex << pc;
    EXPECT_GT(g_wram[0x10], 0) << what;
  }
}

TEST(Floor, WaiEndsOnTheIrqLineWhetherOrNotIMasksIt) {
  // On the chip a raised IRQ ends WAI whatever I holds. With I clear the IRQ
  // is entered, on its line: the time the CPU waited owes no refresh stall.
  // With I set the instruction after the WAI runs and nothing is entered.
  struct {
    const char* what;
    uint8_t mask;  // CLI or SEI
    uint8_t nmitimen;
    uint8_t second;     // the byte after the WAI
    uint32_t line_at;   // where the line the CPU went on at is stored
  } cases[] = {
      {"I clear: the handler starts on the IRQ's line", 0x58, 0x20, 0xEA, 0x21},
      {"I set: V-IRQ alone", 0x78, 0x20, 0xEA, 0x20},
      {"I set, NMI enabled too: not woken by the NMI at vblank", 0x78, 0xA0, 0xEA, 0x20},
      {"I set: a second WAI while the line is still up goes straight on", 0x78, 0x20, 0xCB, 0x20},
  };
  for (const auto& c : cases) {
    BuiltMachine m;
    // CLI or SEI; V-IRQ at line 100; WAI; NOP or WAI; LDA $2137 (latch the
    // beam); LDA $213D; STA $20 (the line); LDA $4211; loop: INC $10; BRA loop.
    // NMI: RTI. IRQ: NOP; the same latch into $21; LDA $4211; RTI.
    ASSERT_TRUE(m.build(image_with({c.mask, 0xA9, 0x64, 0x8D, 0x09, 0x42, 0x9C, 0x0A, 0x42, 0xA9, c.nmitimen, 0x8D,
                                    0x00, 0x42, 0xCB, c.second, 0xAD, 0x37, 0x21, 0xAD, 0x3D, 0x21, 0x8D, 0x20, 0x00,
                                    0xAD, 0x11, 0x42, 0xEE, 0x10, 0x00, 0x80, 0xFB},
                                   {0x40},
                                   {0xEA, 0xAD, 0x37, 0x21, 0xAD, 0x3D, 0x21, 0x8D, 0x21, 0x00, 0xAD, 0x11, 0x42, 0x40})));
    snes_floor_run_frame();
    ASSERT_FALSE(snes_floor_stopped()) << c.what;
    EXPECT_EQ(g_wram[c.line_at], 100) << c.what << ": the line the CPU went on at";
    if (c.line_at == 0x20) {
      EXPECT_EQ(g_wram[0x21], 0) << c.what << ": no interrupt entry";
    }
    EXPECT_GT(g_wram[0x10], 0) << c.what << ": the program went on counting";
    const uint32_t pc = snes_floor_resume_pc();
    EXPECT_TRUE(pc >= 0x00801C && pc < 0x008021) << c.what << ": resumes at $" << std::hex << pc;
  }
}

TEST(Floor, StpHaltsTheCpuWhileTimeGoesOnUntilThePowerCycle) {
  BuiltMachine m;
  // SEI; H-IRQ at H 10 of every line and NMI on; INC $10; STP; INC $11
  // (never); BRA *. NMI: INC $12; RTI. The beam stops at every IRQ point it
  // raises; with nobody to take the IRQ it must still reach each frame's end.
  ASSERT_TRUE(m.build(image_with({0x78, 0xA9, 0x0A, 0x8D, 0x07, 0x42, 0x9C, 0x08, 0x42, 0xA9, 0x90, 0x8D, 0x00, 0x42,
                                  0xEE, 0x10, 0x00, 0xDB, 0xEE, 0x11, 0x00, 0x80, 0xFE},
                                 {0xEE, 0x12, 0x00, 0x40})));
  testing::internal::CaptureStderr();
  for (int frame = 0; frame < 5; frame++) {
    const uint64_t start = g_cpu.master_clock;
    snes_floor_run_frame();
    EXPECT_EQ(g_cpu.master_clock - start, kClocksPerFrame) << "frame " << frame;
    EXPECT_EQ(g_snes->scanline, 0) << "frame " << frame;
    EXPECT_EQ(g_snes->h_pos, 0) << "frame " << frame;
  }
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_snes->cpu_stopped, 1);
  EXPECT_FALSE(snes_floor_stopped()) << printed;
  EXPECT_EQ(printed.find("execution stopped"), std::string::npos) << printed;
  EXPECT_EQ(g_wram[0x10], 1);
  EXPECT_EQ(g_wram[0x11], 0) << "nothing after the STP ran";
  EXPECT_EQ(g_wram[0x12], 0) << "no NMI was taken";
  EXPECT_EQ(g_snes->nmi_latched, 1) << "the NMI flag still rises at vblank";

  // The console's reset line starts the CPU again from the reset vector.
  snes_power_cycle(0);
  EXPECT_EQ(g_snes->cpu_stopped, 0);
  snes_floor_run_frame();
  EXPECT_EQ(g_wram[0x10], 1) << "WRAM cleared, then the program ran once more";
  EXPECT_EQ(g_wram[0x11], 0);
  EXPECT_EQ(g_snes->cpu_stopped, 1);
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

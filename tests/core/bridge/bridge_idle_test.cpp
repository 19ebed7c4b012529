// The idle fast-forwards of scheduler runs: the game's V-IRQ wait loop at
// $C0:84B2 and the vblank waits at its listed HVBJOY polls, when each fires
// and when it must not, and how a long skip reaches the sound unit.
#include <gtest/gtest.h>

#include "core/bridge/bridge.h"
#include "core/bridge/bridge_bus.h"
#include "core/bridge/bridge_internal.h"
#include "tests/core/bridge/bridge_fixture.h"

namespace {

// The first instruction the interpreter runs in a slice, and the clock, the
// owed sound clocks and the sound unit's cycles (run or booked) at that moment; and the clock
// when the instruction at `watch_pc` is about to run.
struct FirstStep {
  static inline bool seen = false;
  static inline uint32_t pc = 0;
  static inline uint64_t clock = 0;
  static inline uint64_t owed = 0;
  static inline uint64_t sound_cycles = 0;
  static inline const ApuState* apu = nullptr;
  static inline uint32_t watch_pc = 0;
  static inline uint64_t clock_at_watch = 0;
  static void hook(uint32_t at, uint8_t, uint8_t) {
    if (at == watch_pc && !clock_at_watch) clock_at_watch = g_cpu.master_clock;
    if (seen) return;
    seen = true;
    pc = at;
    clock = g_cpu.master_clock;
    owed = bridge_owed_apu_clocks();
    sound_cycles = apu ? apu_cycle_total(apu) : 0;
  }
  static void arm(const ApuState* unit, uint32_t watch = 0) {
    seen = false;
    apu = unit;
    watch_pc = watch;
    clock_at_watch = 0;
    g_bridge_pre_step_hook = hook;
  }
};

struct BridgeWaitLoop : BridgeTest {
  BridgeWaitLoop() {
    code(0xC084B2, {0xA5, 0xD9, 0xF0, 0xFC, 0xCB});  // LDA $D9; BEQ back; WAI
    m.machine.v_irq_enable = 1;
    m.machine.vtime = 216;
    set_native(1, 1);
    g_cpu.PB = 0xC0;
  }
};

TEST_F(BridgeWaitLoop, FiresOnlyOnTheGamesLoopUnderItsConditions) {
  struct {
    const char* what;
    uint16_t vtime;
    uint8_t m;
    uint64_t clocks_to_exit;  // master clocks until the instruction at $84B5
  } cases[] = {
      // LDA $D9 (18) and the BEQ not taken (12) without the interpreter.
      {"loop, $D9 already set", 216, 1, 30},
      // Interpreted: LDA dp 3 fetches of 8; BEQ not taken 2 fetches of 8.
      {"VTIME is not 216", 215, 1, 40},
      {"16-bit accumulator", 216, 0, 48},
  };
  for (const auto& c : cases) {
    m.machine.vtime = c.vtime;
    set_native(c.m, 1);
    wram(0xD9) = 0x80;
    wram(0xDA) = 0x00;
    g_cpu.master_clock = 5000;
    m.machine.machine_clock = 5000;
    snes_set_refresh_state(0, 0);
    FirstStep::arm(nullptr, 0xC084B6);
    EXPECT_EQ(slice(0xC084B2, 0), 1) << c.what;
    EXPECT_EQ(bridge_take_wai(), 1u) << c.what;
    // Skipped, the loop leaves the WAI after it as the first interpreted step.
    EXPECT_EQ(FirstStep::pc == 0xC084B6, c.clocks_to_exit == 30) << c.what;
    EXPECT_EQ(FirstStep::clock_at_watch - 5000, c.clocks_to_exit) << c.what;
    EXPECT_EQ(g_cpu.A & 0xFF, 0x80) << c.what;
  }
}

TEST_F(BridgeWaitLoop, RunsUntilTheVIrqRises) {
  wram(0xD9) = 0;
  m.machine.scanline = 0;
  m.machine.h_pos = 0;
  m.machine.machine_clock = 0;
  g_cpu.master_clock = 0;
  EXPECT_EQ(slice(0xC084B2, 0), 1);
  EXPECT_EQ(m.machine.irq_line, 1);
  const uint32_t stop = bridge_stop_pc();
  EXPECT_TRUE(stop == 0xC084B2 || stop == 0xC084B4) << std::hex << stop;
  // The IRQ rises one clock after H 0 of line 216; a turn is 36 clocks.
  const uint64_t irq = 216ull * 1364 + 1;
  EXPECT_GE(g_cpu.master_clock, irq);
  EXPECT_LT(g_cpu.master_clock, irq + 36);
  EXPECT_EQ(bridge_interp_steps(), 0u) << "no instruction was interpreted";
}

TEST_F(BridgeWaitLoop, DifferentCodeSwitchesItOffForTheProcess) {
  code(0xC084B2, {0xA5, 0xDA});  // LDA $DA: not the game's loop
  wram(0xD9) = wram(0xDA) = 0x80;
  FirstStep::arm(nullptr);
  ASSERT_EQ(slice(0xC084B2, 0), 1);
  EXPECT_EQ(FirstStep::pc, 0xC084B2u) << "interpreted";
  code(0xC084B2, {0xA5, 0xD9});  // the loop is back, but the check is made once
  FirstStep::arm(nullptr);
  ASSERT_EQ(slice(0xC084B2, 0), 1);
  EXPECT_EQ(FirstStep::pc, 0xC084B2u) << "still interpreted";
}

struct BridgeVblankWait : BridgeTest {
  BridgeVblankWait() {
    g_frame_counter = 20;
    set_native(1, 1);
    g_cpu.PB = 0xC0;
  }

  // The beam on `line` at `h`, the clock at the same point of frame 0.
  void beam(uint16_t line, uint16_t h) {
    m.machine.scanline = line;
    m.machine.h_pos = h;
    g_cpu.master_clock = uint64_t{line} * 1364 + h;
    m.machine.machine_clock = g_cpu.master_clock;
  }
};

TEST_F(BridgeVblankWait, SkipsToTheStartOrEndOfVblank) {
  struct {
    const char* what;
    std::initializer_list<uint8_t> wait;  // at $C0:849E, then WAI
    uint16_t line, h;
    uint8_t v_irq;
    uint16_t vtime;
    uint32_t frames;  // frame counter
    uint64_t deadline;
    uint64_t skip;
  } cases[] = {
      // d = 306900 - 136405 = 170495, rounded up to 42-clock turns.
      {"BPL, line 100", {0xAD, 0x12, 0x42, 0x10, 0xFB}, 100, 5, 0, 0x1FF, 20, 0, 170520},
      {"BPL with LDA long: 48-clock turns", {0xAF, 0x12, 0x42, 0x00, 0x10, 0xFA}, 100, 5, 0, 0x1FF, 20, 0,
       (170495 + 47) / 48 * 48},
      // Stops short of the V-IRQ line: k = (150 x 1364 - 136405 - 1) / 42 turns.
      {"BPL, V-IRQ at line 150 comes first", {0xAD, 0x12, 0x42, 0x10, 0xFB}, 100, 5, 1, 150, 20, 0,
       (150ull * 1364 - 136405 - 1) / 42 * 42},
      // d = 357368 - 230 x 1364, whole turns only.
      {"BMI, line 230", {0xAD, 0x12, 0x42, 0x30, 0xFB}, 230, 0, 0, 0x1FF, 20, 0, (357368 - 230 * 1364) / 42 * 42},
      {"BMI, V-IRQ at line 240 still to come", {0xAD, 0x12, 0x42, 0x30, 0xFB}, 230, 0, 1, 240, 20, 0, 0},
      {"BPL, line 0", {0xAD, 0x12, 0x42, 0x10, 0xFB}, 0, 5, 0, 0x1FF, 20, 0, 0},
      {"deadline set", {0xAD, 0x12, 0x42, 0x10, 0xFB}, 100, 5, 0, 0x1FF, 20, 1000000, 0},
      {"first ten frames", {0xAD, 0x12, 0x42, 0x10, 0xFB}, 100, 5, 0, 0x1FF, 10, 0, 0},
  };
  for (const auto& c : cases) {
    code(0xC0849E, c.wait);
    code(0xC0849E + static_cast<uint32_t>(c.wait.size()), {0xCB});
    beam(c.line, c.h);
    m.machine.v_irq_enable = c.v_irq;
    m.machine.vtime = c.vtime;
    g_frame_counter = c.frames;
    const uint64_t start = g_cpu.master_clock;
    FirstStep::arm(nullptr);
    EXPECT_EQ(slice(0xC0849E, c.deadline), 1) << c.what;
    EXPECT_EQ(FirstStep::pc, 0xC0849Eu) << c.what;
    EXPECT_EQ(FirstStep::clock - start, c.skip) << c.what;
    m.machine.irq_line = 0;
  }
}

TEST_F(BridgeVblankWait, LongSkipReachesTheSoundUnitInBoundedChunks) {
  code(0xC0849E, {0xAD, 0x12, 0x42, 0x10, 0xFB, 0xCB});
  beam(100, 5);
  // With the clocks owed from before, the skip makes 20,000,000 owed.
  g_bridge_bus.owed_apu_clocks = 20000000 - 170520;
  FirstStep::arm(m.apu.get());
  const uint64_t cycles_before = apu_cycle_total(m.apu.get());
  ASSERT_EQ(slice(0xC0849E, 0), 1);
  EXPECT_EQ(FirstStep::owed, 20000000u - 64u * 188220u) << "64 chunks flushed, the rest still owed";
  // Each chunk is 9000 sound cycles, under the machine's per-flush cap.
  EXPECT_NEAR(static_cast<double>(FirstStep::sound_cycles - cycles_before), 64 * 9000.0, 64.0);
}

}  // namespace

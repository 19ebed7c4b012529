// The bridge in scheduler mode: how a slice ends (deadline, IRQ input, WAI,
// spin, step cap), the clock it charges per instruction, and the reports the
// scheduler takes afterwards, including those that must not leak from nested
// runs; and the scheduler taking a coprocessor's interrupt.
#include <gtest/gtest.h>

#include <vector>

#include "core/bridge/bridge.h"
#include "core/bridge/bridge_idle.h"
#include "core/bus/bus.h"
#include "core/console/frame.h"
#include "tests/core/bridge/bridge_fixture.h"

namespace {

using BridgeScheduler = BridgeTest;

// INC $10 / BRA back: writes every pass, so it is never a spin.
void counting_loop(BridgeTest& t, uint32_t pc) {
  t.code(pc, {0xE6, 0x10, 0x80, 0xFC});
}

TEST_F(BridgeScheduler, DeadlineEndsTheSliceAtTheStepThatReachedIt) {
  counting_loop(*this, 0x008000);
  g_cpu.master_clock = 1000;
  EXPECT_EQ(slice(0x008000, 5000), 1);
  EXPECT_GE(g_cpu.master_clock, 6000u);
  EXPECT_LT(g_cpu.master_clock, 6000u + 60) << "no more than one instruction past the deadline";
  const uint32_t stop = bridge_stop_pc();
  EXPECT_TRUE(stop == 0x008000 || stop == 0x008002) << std::hex << stop;
  EXPECT_EQ(bridge_take_wai(), 0u);
  EXPECT_EQ(bridge_take_spin(), 0u);
  EXPECT_GT(wram(0x10), 0);
}

uint64_t g_clock_at_second_step = 0;
void record_clock_at_second_step(uint32_t pc, uint8_t, uint8_t) {
  if ((pc & 0xFFFF) != 0x8000) g_clock_at_second_step = g_cpu.master_clock;
}

TEST_F(BridgeScheduler, EachInstructionCostsItsAccessesPlusSixClocksPerInternalCycle) {
  struct {
    const char* what;
    std::initializer_list<uint8_t> program;
    uint64_t clocks;
  } cases[] = {
      // Opcode fetch from ROM (8) + one internal cycle (6).
      {"NOP", {0xEA}, 14},
      // Three ROM fetches (24) + a WRAM read (8).
      {"LDA $0010", {0xAD, 0x10, 0x00}, 32},
      // Three ROM fetches + a write to the PPU (6).
      {"STA $2105", {0x8D, 0x05, 0x21}, 8 * 3 + 6},
      // $4200-$5FFF is fast too.
      {"STA $4202", {0x8D, 0x02, 0x42}, 8 * 3 + 6},
      // $4016 lies in the slow $4000-$41FF range.
      {"LDA $4016", {0xAD, 0x16, 0x40}, 8 * 3 + 12},
  };
  for (const auto& c : cases) {
    code(0x008000, c.program);
    code(0x008000 + static_cast<uint32_t>(c.program.size()), {0xCB});  // WAI ends the slice
    g_cpu.master_clock = 10000;
    snes_set_refresh_state(0, 0);
    g_clock_at_second_step = 0;
    g_bridge_pre_step_hook = record_clock_at_second_step;
    EXPECT_EQ(slice(0x008000, 0), 1) << c.what;
    EXPECT_EQ(g_clock_at_second_step - 10000, c.clocks) << c.what;
    EXPECT_EQ(bridge_take_wai(), 1u);
  }
}

TEST_F(BridgeScheduler, IrqInputEndsTheSliceFromTheSecondStepOn) {
  enum Outcome {
    kIrqExit,  // the slice ends for the scheduler to take the IRQ
    kPastWai,  // masked: the WAI finds the IRQ raised and does not wait
    kWai,      // the WAI ends the slice
  };
  struct {
    const char* what;
    uint8_t timer_line;
    bool cart_line;
    uint8_t i_flag;
    Outcome outcome;
  } cases[] = {
      {"timer IRQ line", 1, false, 0, kIrqExit},
      {"cartridge IRQ (coprocessor)", 0, true, 0, kIrqExit},
      {"IRQ masked by I", 1, false, 1, kPastWai},
      {"cartridge IRQ masked by I", 0, true, 1, kPastWai},
      {"no IRQ", 0, false, 0, kWai},
  };
  static bool cart_line;
  bridge_set_cart_irq_probe_for_tests([](const CartState*) { return cart_line; });
  for (const auto& c : cases) {
    code(0x008000, {0xEA, 0xEA, 0xCB});  // NOP, NOP, WAI
    counting_loop(*this, 0x008003);
    wram(0x10) = 0;
    m.machine.irq_line = c.timer_line;
    cart_line = c.cart_line;
    g_cpu.flag_i = c.i_flag;
    EXPECT_EQ(snes_irq_asserted(&m.machine), c.timer_line || c.cart_line) << c.what;
    EXPECT_EQ(slice(0x008000, 20000), 1) << c.what;
    switch (c.outcome) {
      case kIrqExit:
        EXPECT_EQ(bridge_stop_pc(), 0x008001u) << c.what << ": the first instruction still runs";
        EXPECT_EQ(bridge_take_wai(), 0u) << c.what;
        break;
      case kPastWai:
        EXPECT_EQ(bridge_take_wai(), 0u) << c.what;
        EXPECT_GT(wram(0x10), 0) << c.what << ": runs on after the WAI up to the deadline";
        break;
      case kWai:
        EXPECT_EQ(bridge_stop_pc(), 0x008003u) << c.what << ": runs on to the WAI";
        EXPECT_EQ(bridge_take_wai(), 1u) << c.what;
        EXPECT_EQ(wram(0x10), 0) << c.what;
        break;
    }
  }
  m.machine.irq_line = 0;
}

TEST_F(BridgeScheduler, WaiEndsTheSliceAfterTheWaiAndReportsOnce) {
  code(0x008000, {0xEA, 0xCB, 0xEA});
  EXPECT_EQ(slice(0x008000, 100000), 1);
  EXPECT_EQ(bridge_stop_pc(), 0x008002u);
  EXPECT_EQ(bridge_take_wai(), 1u);
  EXPECT_EQ(bridge_take_wai(), 0u) << "taking the report clears it";
  EXPECT_EQ(bridge_take_spin(), 0u);
}

TEST_F(BridgeScheduler, SameStateThreeTimesIsASpinUnlessTheLoopSeesIo) {
  struct {
    const char* what;
    std::initializer_list<uint8_t> loop;
    bool spin;
  } cases[] = {
      {"LDA $7E2000 / BEQ", {0xAF, 0x00, 0x20, 0x7E, 0xF0, 0xFA}, true},
      {"LDA $4212 / BEQ", {0xAF, 0x12, 0x42, 0x00, 0xF0, 0xFA}, false},
  };
  for (const auto& c : cases) {
    code(0x008000, c.loop);
    g_cpu.A = 0;
    wram(0x2000) = 0;
    const uint64_t steps_before = bridge_interp_steps();
    EXPECT_EQ(slice(0x008000, 40000), 1) << c.what;
    EXPECT_EQ(bridge_take_spin(), c.spin ? 1u : 0u) << c.what;
    if (c.spin) {
      // LDA at j 0 (an empty record), BEQ at 1, LDA at 2, BEQ at 3, LDA at 4:
      // the BEQ's state is seen the third time at j 5.
      EXPECT_EQ(bridge_interp_steps() - steps_before, 5u) << c.what << ": caught at the third pass";
      EXPECT_EQ(bridge_stop_pc(), 0x008004u) << c.what;
    }
  }
}

// The step at which the detector ends a loop, for loops of several shapes:
// the count runs from the first record a state matches, a record at j 0 is
// empty, a write restarts the steps, the ring remembers 64 steps, and PCs
// 64 bytes apart are told apart by the whole state.
TEST_F(BridgeScheduler, SpinIsCaughtAtTheSameStepWhateverTheLoop) {
  enum Extra { kNone, kBeqAt8040, kNops30, kNops70 };
  struct {
    const char* what;
    std::initializer_list<uint8_t> program;
    Extra extra;
    uint64_t steps;  // steps until the spin; 0: no spin before the deadline
    uint32_t stop_pc;
  } cases[] = {
      {"LDA long / CMP / BNE", {0xAF, 0x00, 0x20, 0x7E, 0xC9, 0x01, 0xD0, 0xF8}, kNone, 7, 0x008004},
      {"X toggling 0/1 each pass", {0xE8, 0x8A, 0x29, 0x01, 0xAA, 0x80, 0xF9}, kNone, 21, 0x008001},
      {"STZ then LDA long / BEQ", {0x64, 0x10, 0xAF, 0x00, 0x20, 0x7E, 0xF0, 0xFA}, kNone, 6, 0x008006},
      {"BRA to a BEQ 64 bytes on", {0xAF, 0x00, 0x20, 0x7E, 0x80, 0x3A}, kBeqAt8040, 7, 0x008004},
      {"30 NOPs / BRA", {}, kNops30, 63, 0x008001},
      {"70 NOPs / BRL", {}, kNops70, 0, 0},
  };
  for (const auto& c : cases) {
    for (uint32_t i = 0; i < 0x100; i++) code(0x008000 + i, {0x00});
    code(0x008000, c.program);
    if (c.extra == kBeqAt8040) code(0x008040, {0xF0, 0xBE});
    const uint32_t nops = c.extra == kNops30 ? 30 : c.extra == kNops70 ? 70 : 0;
    for (uint32_t i = 0; i < nops; i++) code(0x008000 + i, {0xEA});
    if (c.extra == kNops30) code(0x00801E, {0x80, 0xE0});        // BRA $8000
    if (c.extra == kNops70) code(0x008046, {0x82, 0xB7, 0xFF});  // BRL $8000
    set_native(1, 1);
    g_cpu.A = 0;
    g_cpu.X = 0;
    wram(0x2000) = 0;
    const uint64_t steps_before = bridge_interp_steps();
    EXPECT_EQ(slice(0x008000, 40000), 1) << c.what;
    const uint64_t steps = bridge_interp_steps() - steps_before;
    if (c.steps) {
      EXPECT_EQ(bridge_take_spin(), 1u) << c.what;
      EXPECT_EQ(steps, c.steps) << c.what;
      EXPECT_EQ(bridge_stop_pc(), c.stop_pc) << c.what;
    } else {
      EXPECT_EQ(bridge_take_spin(), 0u) << c.what << " after " << steps << " steps at $" << std::hex
                                        << bridge_stop_pc();
    }
  }
}

// The detector follows a PC's own records back instead of searching every
// slot, and looks at nothing for a PC with no record since the counters last
// changed; on random loops it must end the same slices at the same steps as
// the slot-by-slot search. The loops mix register changes (some cycling, some
// not), WRAM reads, observed I/O reads and writes, and branch back to a
// random earlier instruction.
TEST_F(BridgeScheduler, SpinChainsDecideAsTheSlotSearchOnRandomLoops) {
  const std::vector<std::vector<uint8_t>> pieces = {
      {0xE8},                    // INX
      {0xCA},                    // DEX
      {0xC8},                    // INY
      {0xAA},                    // TAX
      {0x8A},                    // TXA
      {0x29, 0x03},              // AND #3
      {0x09, 0x01},              // ORA #1
      {0x49, 0x01},              // EOR #1
      {0x1A},                    // INC A
      {0x4A},                    // LSR A
      {0x18},                    // CLC
      {0x38},                    // SEC
      {0xEA},                    // NOP
      {0xAF, 0x00, 0x20, 0x7E},  // LDA $7E2000
      {0xAD, 0x12, 0x42},        // LDA $4212 (observed)
      {0x85, 0x10},              // STA $10 (a write)
      {0xA2, 0x00},              // LDX #0
  };
  uint32_t seed = 12345;
  auto next = [&](uint32_t bound) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % bound;
  };
  int spins = 0;
  for (int round = 0; round < 300; round++) {
    std::vector<uint8_t> program;
    std::vector<uint32_t> starts;
    const uint32_t count = 1 + next(12);
    for (uint32_t i = 0; i < count; i++) {
      // Writes and observed reads are rare, so most loops can spin.
      uint32_t pick = next(static_cast<uint32_t>(pieces.size()));
      if ((pick == 14 || pick == 15) && next(4) != 0) pick = 12;
      starts.push_back(static_cast<uint32_t>(program.size()));
      program.insert(program.end(), pieces[pick].begin(), pieces[pick].end());
    }
    const uint32_t target = starts[next(static_cast<uint32_t>(starts.size()))];
    const uint8_t branch = next(3) == 0 ? 0xD0 : 0x80;  // BNE or BRA
    const int offset = static_cast<int>(target) - static_cast<int>(program.size() + 2);
    program.push_back(branch);
    program.push_back(static_cast<uint8_t>(offset));
    program.push_back(0xCB);  // WAI after a BNE that falls through
    for (uint32_t i = 0; i < 0x40; i++) code(0x008000 + i, {0x00});
    for (uint32_t i = 0; i < program.size(); i++) code(0x008000 + i, {program[i]});

    struct Outcome {
      uint64_t steps;
      uint32_t spin, stop_pc;
      uint16_t a, x, y;
      bool operator==(const Outcome&) const = default;
    } outcomes[2];
    for (int slot_by_slot = 0; slot_by_slot < 2; slot_by_slot++) {
      bridge_spin_search_slots_for_tests(slot_by_slot != 0);
      set_native(1, 1);
      g_cpu.A = g_cpu.X = g_cpu.Y = 0;
      g_cpu.flag_c = g_cpu.flag_z = g_cpu.flag_v = g_cpu.flag_n = g_cpu.flag_d = 0;
      g_cpu.master_clock = 100000;
      snes_set_refresh_state(0, 0);
      m.machine.machine_clock = 100000;
      m.machine.h_pos = 0;
      m.machine.scanline = 0;
      wram(0x10) = 0;
      wram(0x2000) = static_cast<uint8_t>(round & 1);
      const uint64_t before = bridge_interp_steps();
      EXPECT_EQ(slice(0x008000, 30000), 1) << round;
      outcomes[slot_by_slot] = {bridge_interp_steps() - before, bridge_take_spin(), bridge_stop_pc(), g_cpu.A, g_cpu.X,
                                g_cpu.Y};
      bridge_take_wai();
    }
    bridge_spin_search_slots_for_tests(false);
    EXPECT_TRUE(outcomes[0] == outcomes[1]) << "round " << round << ": " << outcomes[0].steps << " steps, spin "
                                            << outcomes[0].spin << " against " << outcomes[1].steps << ", spin "
                                            << outcomes[1].spin;
    spins += static_cast<int>(outcomes[0].spin);
  }
  EXPECT_GT(spins, 100) << "most loops spin";
  EXPECT_LT(spins, 300) << "some do not";
}

// Loops whose steps do not follow the straight path: a hook that sends a
// step elsewhere before it runs (its record is stored, its instruction never
// runs), a hook that changes memory the counters do not see, a block move
// whose PC stays put, and a subroutine call in the loop. The PC chains must
// decide as the slot-by-slot search, at the same step.
TEST_F(BridgeScheduler, SpinChainsDecideAsTheSlotSearchWhereStepsSkipOrRepeat) {
  static uint16_t redirect_to;
  const BridgePcHookFn redirect = [](CpuState*, uint32_t) {
    g_bridge_redirect = 1;
    g_bridge_redirect_bank = 0x00;
    g_bridge_redirect_pc = redirect_to;
  };
  const BridgePcHookFn unseen_write_and_redirect = [](CpuState*, uint32_t) {
    g_wram[0x30]++;
    g_bridge_redirect = 1;
    g_bridge_redirect_bank = 0x00;
    g_bridge_redirect_pc = redirect_to;
  };
  const BridgePcHookFn nothing = [](CpuState*, uint32_t) {};
  struct {
    const char* what;
    std::vector<uint8_t> program;  // at $8000
    uint16_t hook_pc;              // 0: no hook
    BridgePcHookFn hook;
    uint16_t redirect_pc;
    bool spin;
  } cases[] = {
      {"NOP NOP, a hook at the third sends it back", {0xEA, 0xEA, 0xEA}, 0x8002, redirect, 0x8000, true},
      {"INX, a hook skips the NOP to the BRA back", {0xE8, 0xEA, 0x80, 0xFC}, 0x8001, redirect, 0x8002, false},
      {"LDA $7E0030 while a hook bumps it unseen and sends it back",
       {0xAF, 0x30, 0x00, 0x7E, 0xEA}, 0x8004, unseen_write_and_redirect, 0x8000, false},
      {"LDA $7E2000 / BEQ under a hook that does nothing",
       {0xAF, 0x00, 0x20, 0x7E, 0xF0, 0xFA}, 0x8004, nothing, 0, true},
      // REP #$30; LDA #2; LDX #$2000; LDY #$2000; MVN $7E,$7E; BRA back
      {"MVN over itself",
       {0xC2, 0x30, 0xA9, 0x02, 0x00, 0xA2, 0x00, 0x20, 0xA0, 0x00, 0x20, 0x54, 0x7E, 0x7E, 0x80, 0xF0}, 0, nullptr, 0,
       false},
      // JSR $8010 / BRA back; $8010: LDA $7E2000 / RTS
      {"JSR to a load and back", {0x20, 0x10, 0x80, 0x80, 0xFB}, 0, nullptr, 0, false},
  };
  for (const auto& c : cases) {
    for (uint32_t i = 0; i < 0x20; i++) code(0x008000 + i, {0x00});
    for (uint32_t i = 0; i < c.program.size(); i++) code(0x008000 + i, {c.program[i]});
    code(0x008010, {0xAF, 0x00, 0x20, 0x7E, 0x60});
    redirect_to = c.redirect_pc;
    g_bridge_pc_hooks[0] = {c.hook_pc, c.hook};
    g_bridge_pc_hook_count = c.hook ? 1 : 0;
    struct Outcome {
      uint64_t steps;
      uint32_t spin, stop_pc;
      uint16_t a, x, y;
      bool operator==(const Outcome&) const = default;
    } outcomes[2];
    for (int slot_by_slot = 0; slot_by_slot < 2; slot_by_slot++) {
      bridge_spin_search_slots_for_tests(slot_by_slot != 0);
      set_native(1, 1);
      g_cpu.A = g_cpu.X = g_cpu.Y = 0;
      g_cpu.DB = 0x7E;
      g_cpu.flag_c = g_cpu.flag_z = g_cpu.flag_v = g_cpu.flag_n = g_cpu.flag_d = 0;
      g_cpu.S = 0x1FFF;
      g_cpu.master_clock = 100000;
      snes_set_refresh_state(0, 0);
      m.machine.machine_clock = 100000;
      m.machine.h_pos = 0;
      m.machine.scanline = 0;
      wram(0x30) = 0;
      wram(0x2000) = 0;
      const uint64_t before = bridge_interp_steps();
      EXPECT_EQ(slice(0x008000, 30000), 1) << c.what;
      outcomes[slot_by_slot] = {bridge_interp_steps() - before, bridge_take_spin(), bridge_stop_pc(), g_cpu.A, g_cpu.X,
                                g_cpu.Y};
      bridge_take_wai();
    }
    bridge_spin_search_slots_for_tests(false);
    g_bridge_pc_hook_count = 0;
    EXPECT_TRUE(outcomes[0] == outcomes[1]) << c.what << ": " << outcomes[0].steps << " steps, spin "
                                            << outcomes[0].spin << " against " << outcomes[1].steps << ", spin "
                                            << outcomes[1].spin;
    EXPECT_EQ(outcomes[0].spin, c.spin ? 1u : 0u) << c.what << " after " << outcomes[0].steps << " steps";
  }
}

// The bridge puts off the beam's catch-ups while they would only move H, and
// the refresh accounting while it would only note the clock. Random loops
// that latch and read the counters, read HVBJOY and TIMEUP, move the IRQ
// point, switch the IRQs and the auto-joypad read on and off and start DMAs
// must see the beam, and leave the machine and the accounting, exactly as a
// run that does both after every step (a pre-step hook forces that).
TEST_F(BridgeScheduler, PutOffBeamCatchUpsChangeNothingAnyoneSees) {
  const std::vector<std::vector<uint8_t>> pieces = {
      {0xEA, 0xEA, 0xEA, 0xEA},                                // NOPs
      {0xAD, 0x37, 0x21, 0xAD, 0x3C, 0x21, 0x9D, 0x00, 0x10, 0xE8},  // latch; LDA OPHCT; STA $1000,X; INX
      {0xAD, 0x3D, 0x21, 0x9D, 0x00, 0x10, 0xE8},              // LDA OPVCT; STA $1000,X; INX
      {0xAD, 0x12, 0x42, 0x9D, 0x00, 0x10, 0xE8},              // LDA HVBJOY; STA $1000,X; INX
      {0xAD, 0x11, 0x42, 0x9D, 0x00, 0x10, 0xE8},              // LDA TIMEUP; STA $1000,X; INX
      {0xAD, 0x10, 0x42, 0x9D, 0x00, 0x10, 0xE8},              // LDA RDNMI; STA $1000,X; INX
      {0xA9, 0x00, 0x8D, 0x07, 0x42},                          // LDA #h; STA HTIME
      {0xA9, 0x00, 0x8D, 0x09, 0x42},                          // LDA #v; STA VTIME
      {0xA9, 0x00, 0x8D, 0x00, 0x42},                          // LDA #flags; STA NMITIMEN
      {0xA9, 0x08, 0x8D, 0x05, 0x43, 0xA9, 0x01, 0x8D, 0x0B, 0x42},  // 8 bytes by DMA channel 0
      {0xE6, 0x20},                                            // INC $20
      // Word accesses: LDA HVBJOY as a word; STA $1000,X; INX; and a word to HTIME.
      {0xC2, 0x20, 0xAD, 0x12, 0x42, 0x9D, 0x00, 0x10, 0xE2, 0x20, 0xE8},
      {0xC2, 0x20, 0xA9, 0x00, 0x00, 0x8D, 0x07, 0x42, 0xE2, 0x20},
  };
  uint32_t seed = 777;
  auto next = [&](uint32_t bound) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % bound;
  };
  struct Outcome {
    uint64_t steps, clock, machine_clock, refresh_remainder, refresh_last;
    uint32_t stop_pc, irq_raised, irq_missed, irq_missed_position, unfired_frames;
    uint16_t h, v, joypad_busy;
    uint8_t irq_line, vblank_flag, in_vblank;
    std::vector<uint8_t> seen;
    bool operator==(const Outcome&) const = default;
  };
  int irqs = 0;
  for (int round = 0; round < 400; round++) {
    std::vector<uint8_t> program;
    const uint32_t count = 2 + next(10);
    for (uint32_t i = 0; i < count; i++) {
      std::vector<uint8_t> piece = pieces[next(static_cast<uint32_t>(pieces.size()))];
      if (piece[0] == 0xA9 && piece[1] == 0x00) {
        const uint16_t reg = static_cast<uint16_t>(piece[3] | piece[4] << 8);
        const uint8_t nmitimen[] = {0x00, 0x10, 0x20, 0x30, 0x01, 0x11};
        piece[1] = reg == 0x4200 ? nmitimen[next(6)] : static_cast<uint8_t>(next(256));
      }
      if (piece.size() > 4 && piece[0] == 0xC2 && piece[2] == 0xA9) {  // the word to HTIME, mostly within the line
        const uint16_t htime = static_cast<uint16_t>(next(4) == 0 ? next(512) : next(341));
        piece[3] = static_cast<uint8_t>(htime);
        piece[4] = static_cast<uint8_t>(htime >> 8);
      }
      program.insert(program.end(), piece.begin(), piece.end());
    }
    const int offset = -static_cast<int>(program.size() + 3);
    if (next(4) == 0)
      program.push_back(0xCB);  // WAI: the slice ends after one pass
    else
      program.insert(program.end(), {0x82, static_cast<uint8_t>(offset), static_cast<uint8_t>(offset >> 8)});  // BRL
    for (uint32_t i = 0; i < program.size(); i++) code(0x008000 + i, {program[i]});
    const uint16_t start_h = static_cast<uint16_t>(next(kClocksPerLine));
    const uint16_t start_v = static_cast<uint16_t>(next(kLinesPerFrame));
    const uint16_t htime = static_cast<uint16_t>(next(0x160));
    const uint16_t vtime = static_cast<uint16_t>(next(kLinesPerFrame));
    const uint64_t clocks = 3 * kClocksPerLine + next(4 * kClocksPerLine);
    const uint64_t refresh_remainder = next(kClocksPerLine);

    Outcome outcomes[2];
    for (int every_step = 0; every_step < 2; every_step++) {
      set_native(1, 1);
      g_cpu.flag_i = 1;
      g_cpu.X = 0;
      g_cpu.master_clock = 200000;
      snes_set_refresh_state(refresh_remainder, 200000);
      m.machine.machine_clock = 200000;
      m.machine.h_pos = start_h;
      m.machine.scanline = start_v;
      m.machine.htime = htime;
      m.machine.vtime = vtime;
      m.machine.h_irq_enable = m.machine.v_irq_enable = m.machine.auto_joypad_enable = 0;
      m.machine.irq_line = m.machine.irq_fired_this_frame = 0;
      m.machine.irq_raised_count = m.machine.irq_missed_count = m.machine.irq_missed_position = 0;
      m.machine.unfired_frames = 0;
      m.machine.auto_joypad_busy = 0;
      m.machine.vblank_flag = m.machine.nmi_latched = 0;
      m.machine.in_vblank = start_v > kLastVisibleLine;
      g_cpu.open_bus = 0;
      m.machine.ppu->ophct_flip = m.machine.ppu->opvct_flip = m.machine.ppu->counter_latched = 0;
      m.machine.ppu->h_latch = m.machine.ppu->v_latch = 0;
      m.write_channel(0, 0x00, 0x80, 0x7E9000, 8);  // to WMDATA, into bank $7F
      m.machine.wram_port_address = 0x10000;
      wram(0x20) = 0;
      for (uint32_t i = 0; i < 0x100; i++) wram(0x1000 + i) = 0;
      g_bridge_pre_step_hook = every_step ? +[](uint32_t, uint8_t, uint8_t) {} : nullptr;
      const uint64_t before = bridge_interp_steps();
      EXPECT_EQ(slice(0x008000, clocks), 1) << round;
      g_bridge_pre_step_hook = nullptr;
      bridge_take_wai();
      const SnesState& beam = m.machine;
      uint64_t remainder = 0;
      uint64_t last = 0;
      snes_refresh_state(&remainder, &last);
      outcomes[every_step] = {bridge_interp_steps() - before, g_cpu.master_clock, beam.machine_clock, remainder, last,
                              bridge_stop_pc(),
                              beam.irq_raised_count, beam.irq_missed_count, beam.irq_missed_position,
                              beam.unfired_frames, beam.h_pos, beam.scanline, beam.auto_joypad_busy, beam.irq_line,
                              beam.vblank_flag, beam.in_vblank, std::vector<uint8_t>(&g_wram[0x1000], &g_wram[0x1100])};
    }
    EXPECT_TRUE(outcomes[0] == outcomes[1]) << "round " << round << ": h " << outcomes[0].h << "/" << outcomes[1].h
                                            << " v " << outcomes[0].v << "/" << outcomes[1].v << " clock "
                                            << outcomes[0].clock << "/" << outcomes[1].clock
                                            << (outcomes[0].seen == outcomes[1].seen ? "" : ", reads differ");
    irqs += outcomes[0].irq_raised > 0;
  }
  EXPECT_GT(irqs, 40) << "the IRQ point is met in many rounds";
}

// Whoever reads the refresh accounting during a run (a hook, a saved state)
// sees it as if it were kept at every step: the last clock is the clock after
// the step before, and the clock has paid 40 for every whole 1364 it ran.
struct RefreshSeen {
  uint64_t start = 0;
  uint64_t checked = 0;
  uint64_t wrong = 0;
};
RefreshSeen g_refresh_seen;
void check_refresh_before_step(uint32_t, uint8_t, uint8_t) {
  uint64_t remainder = 0;
  uint64_t last = 0;
  snes_refresh_state(&remainder, &last);
  const uint64_t elapsed = g_cpu.master_clock - g_refresh_seen.start;
  const uint64_t lines = elapsed / (kClocksPerLine + 40);
  g_refresh_seen.checked++;
  if (last != g_cpu.master_clock || remainder != elapsed - lines * (kClocksPerLine + 40)) g_refresh_seen.wrong++;
}

TEST_F(BridgeScheduler, RefreshAccountingIsCurrentAtEveryStepAndDropsLongGaps) {
  counting_loop(*this, 0x008000);
  g_cpu.master_clock = 5000;
  snes_set_refresh_state(0, 5000);
  g_refresh_seen = {5000, 0, 0};
  g_bridge_pre_step_hook = check_refresh_before_step;
  for (int i = 0; i < 20; i++) ASSERT_EQ(slice(0x008000, 3000), 1);
  EXPECT_GT(g_refresh_seen.checked, 500u);
  EXPECT_EQ(g_refresh_seen.wrong, 0u);
  g_bridge_pre_step_hook = nullptr;

  // Time passes outside the bridge: a gap of more than 4096 lines pays
  // nothing and forgets the remainder; a shorter one is paid in full.
  code(0x008100, {0xEA, 0xCB});  // NOP / WAI
  for (const uint64_t gap : {uint64_t{4097} * kClocksPerLine, uint64_t{1000} * kClocksPerLine + 7}) {
    uint64_t remainder = 0;
    uint64_t last = 0;
    snes_refresh_state(&remainder, &last);
    ASSERT_EQ(last, g_cpu.master_clock);
    g_cpu.master_clock += gap;
    const uint64_t before = g_cpu.master_clock;
    ASSERT_EQ(slice(0x008100, 0), 1);
    EXPECT_EQ(bridge_take_wai(), 1u);
    uint64_t after_remainder = 0;
    uint64_t after_last = 0;
    snes_refresh_state(&after_remainder, &after_last);
    EXPECT_EQ(after_last, g_cpu.master_clock) << gap;
    // The accounting after the NOP (14 clocks) and after the WAI (20).
    uint64_t want_remainder = remainder;
    uint64_t want_paid = 0;
    for (const uint64_t step : {gap + 14, uint64_t{20}}) {
      want_remainder += step;
      const uint64_t lines = want_remainder / kClocksPerLine;
      if (lines > 4096) {
        want_remainder = 0;
      } else {
        want_remainder %= kClocksPerLine;
        want_paid += lines * 40;
      }
    }
    EXPECT_EQ(g_cpu.master_clock - before - 14 - 20, want_paid) << gap;
    EXPECT_EQ(after_remainder, want_remainder) << gap;
  }
}

// Code outside the interpreter that reads the CPU state during a run sees
// the registers of the instruction being executed: the low-WRAM watcher at
// each write, and a crash report through `bridge_publish_registers` at any time.
std::vector<uint16_t> g_x_seen;
void note_x_at_write(uint32_t, uint32_t) { g_x_seen.push_back(g_cpu.X); }
void note_x_when_asked(const CartState*) {
  bridge_publish_registers();
  g_x_seen.push_back(g_cpu.X);
}

TEST_F(BridgeScheduler, ReadersOfTheCpuStateSeeTheRegistersOfTheStep) {
  // LDX #5; STX $1E72; INX; STX $1E73; INX; WAI (8-bit index).
  code(0x008000, {0xA2, 0x05, 0x8E, 0x72, 0x1E, 0xE8, 0x8E, 0x73, 0x1E, 0xE8, 0xCB});
  set_native(1, 1);
  g_cpu.X = 0x33;
  g_x_seen.clear();
  g_low_wram_watcher = note_x_at_write;
  EXPECT_EQ(slice(0x008000, 0), 1);
  g_low_wram_watcher = nullptr;
  EXPECT_EQ(g_x_seen, (std::vector<uint16_t>{5, 6}));

  // The IRQ input is asked before every step after the first (I clear); it
  // publishes and looks.
  g_cpu.X = 0x33;
  g_x_seen.clear();
  bridge_set_cart_irq_probe_for_tests([](const CartState* cart) {
    note_x_when_asked(cart);
    return false;
  });
  EXPECT_EQ(slice(0x008000, 0), 1);
  bridge_set_cart_irq_probe_for_tests(nullptr);
  EXPECT_EQ(g_x_seen, (std::vector<uint16_t>{5, 5, 6, 6, 7}));
  EXPECT_EQ(g_cpu.X, 7);
}

TEST_F(BridgeScheduler, StepCapStopsARunWithoutProgress) {
  ScopedEnv cap("BRINDLE_INTERP_STEP_CAP", "10");  // raised to the minimum of 1000
  bridge_reset_for_tests();
  // INX / BRA back: the state changes every pass and nothing is written.
  code(0x008000, {0xE8, 0x80, 0xFD});
  set_native(1, 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(slice(0x008000, 0), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(bridge_interp_steps(), 1000u);
  EXPECT_EQ(bridge_stop_pc(), 0x008000u);
  EXPECT_NE(err.find("[interp_cap] entry=$008000 last=$008000 op=$E8"), std::string::npos) << err;
  EXPECT_NE(err.find("[interp_cap] head: $008000/E8 $008001/80"), std::string::npos) << err;
}

TEST_F(BridgeScheduler, ProgressRestartsTheStepCount) {
  ScopedEnv cap("BRINDLE_INTERP_STEP_CAP", "1000");
  bridge_reset_for_tests();
  set_native(1, 0);
  // INX / STX $10 / BRA back: the write is progress, so the cap never comes.
  code(0x008000, {0xE8, 0x86, 0x10, 0x80, 0xFB});
  EXPECT_EQ(slice(0x008000, 200000), 1);
  EXPECT_GT(bridge_interp_steps(), 3000u);
}

TEST_F(BridgeScheduler, FailedRunLeavesNoStopPcToResume) {
  // A stop PC of an earlier slice must not survive into a run that ends
  // without one (an abnormal body return stops the floor).
  code(0x008000, {0xCB});
  ASSERT_EQ(slice(0x008000, 0), 1);
  ASSERT_EQ(bridge_stop_pc(), 0x008001u);
  bodies.add(0x009000, [](CpuState*) { return 7; });
  code(0x008100, {0x22, 0x00, 0x90, 0x00});
  testing::internal::CaptureStderr();
  EXPECT_EQ(slice(0x008100, 0), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(bridge_stop_pc(), 0u);
  EXPECT_NE(err.find("yield-mode NLR exit (non-unwind) _air=7 target=$009000"), std::string::npos) << err;
}

TEST_F(BridgeScheduler, UnwindPassingOutwardLeavesTheUnwindPcAsStopPc) {
  code(0x008000, {0xCB});
  ASSERT_EQ(slice(0x008000, 0), 1);
  ASSERT_EQ(bridge_stop_pc(), 0x008001u);
  // A body gives way for a request whose target depth no run here has.
  bodies.add(0x009000, [](CpuState* cpu) {
    cpu->S = static_cast<uint16_t>(cpu->S + 3);
    g_bridge_unwind = {1, 0x008456, 5, 0, 0};
    return 1;
  });
  code(0x008100, {0x22, 0x00, 0x90, 0x00, 0xCB});
  testing::internal::CaptureStderr();
  EXPECT_EQ(slice(0x008100, 0), 1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(bridge_stop_pc(), 0x008456u);
  EXPECT_EQ(g_bridge_unwind.active, 0u);
  EXPECT_NE(err.find("stale LLE yield unwind cleared at scheduler exit (pc=$008456)"), std::string::npos) << err;
}

// Which nested run the body below makes: 0 a yield-owner run ending at WAI,
// 1 a nested scheduler slice ending in a spin.
int g_nested_kind = 0;

TEST_F(BridgeScheduler, ReportsOfNestedRunsDoNotLeakIntoTheSlice) {
  code(0x00A000, {0xCB, 0xEA});                              // WAI
  code(0x00A200, {0xAF, 0x00, 0x20, 0x7E, 0xF0, 0xFA});      // spin on $7E:2000
  code(0x008000, {0x22, 0x00, 0x90, 0x00});  // JSL body
  counting_loop(*this, 0x008004);
  for (int kind : {0, 1}) {
    g_nested_kind = kind;
    bodies.entries.clear();
    bodies.add(0x009000, [](CpuState* cpu) {
      cpu->S = static_cast<uint16_t>(cpu->S + 3);
      if (g_nested_kind == 0)
        interp_bridge(cpu, 0x00A000, cpu->S, nullptr, nullptr, 0x00A100, 0x0040, 1, 0, nullptr, 0, 0);
      else
        bridge_run_slice(cpu, 0x00A200);
      return 0;
    });
    g_cpu.A = 0;
    wram(0x2000) = 0;
    // The outer slice ends at its deadline: neither WAI nor a spin.
    EXPECT_EQ(slice(0x008000, 20000), 1) << kind;
    EXPECT_EQ(bridge_take_wai(), 0u) << kind;
    EXPECT_EQ(bridge_take_spin(), 0u) << kind;
    EXPECT_EQ(bridge_stop_pc() & 0xFFFF00, 0x008000u) << kind;
  }
}

// The floor takes a coprocessor's IRQ: the slice ends on it, the scheduler
// enters the handler through the native IRQ vector, and the handler's
// acknowledgement drops the line.
TEST_F(BridgeScheduler, CoprocessorIrqIsTakenByTheScheduler) {
  bridge_set_cart_irq_probe_for_tests([](const CartState*) { return g_wram[0x21] == 0; });
  wram(0x21) = 1;  // line low until the main program arms it
  // Main: CLI; STZ $21 (the chip raises its IRQ); then count in a loop.
  code(0x008000, {0x58, 0x64, 0x21, 0xE6, 0x22, 0x80, 0xFC});
  // Handler: INC $20; LDA #1; STA $21 (acknowledge at the chip); RTI.
  code(0x009000, {0xE6, 0x20, 0xA9, 0x01, 0x85, 0x21, 0x40});
  vector(0xFFEE, 0x9000);
  g_cpu.flag_i = 1;
  snes_floor_set_resume_pc(0x008000);
  snes_run_until(g_cpu.master_clock + 200000);
  EXPECT_EQ(snes_floor_stopped(), 0) << "stopped at $" << std::hex << snes_floor_resume_pc();
  EXPECT_EQ(wram(0x20), 1) << "the handler ran once";
  EXPECT_EQ(wram(0x21), 1);
  EXPECT_GT(wram(0x22), 0) << "the main program went on after RTI";
}

}  // namespace

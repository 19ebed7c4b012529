// Bounces into translated bodies and the other ways a run leaves the
// interpreter: each call kind with its return PC past the inline bytes, the
// width slots, the mirror bank and the RAM guard, the targets that are always
// interpreted, call-mode returns, WAI and STP, abnormal body results, PC hooks
// and exit PCs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>

#include "core/bridge/bridge.h"
#include "core/cart/aot_table.h"
#include "tests/core/bridge/bridge_fixture.h"

namespace {

// What the bodies saw.
struct Probe {
  // Static because a body is handed nothing but the CPU and has no other place to report to. The
  // values outlive a test, so they have to be cleared before each case that reads them.
  static inline int calls = 0;
  static inline int which = 0;
  static inline uint8_t entry_kind = 0;
  static inline uint16_t s_at_entry = 0;
  static inline int result = 0;
  static void clear() {
    calls = 0;
    which = 0;
    result = 0;
    entry_kind = 0;
    s_at_entry = 0;
  }
};

// A body that returns like the routine's RTS (2) or RTL (3) would.
template <int kPop, int kWhich>
int returning_body(CpuState* cpu) {
  Probe::calls++;
  Probe::which = kWhich;
  Probe::entry_kind = cpu->entry_kind;
  Probe::s_at_entry = cpu->S;
  // S moves up without the return address being read, so the body never says where to go on. The
  // interpreter has to work out the return PC from the call's length and the inline byte count
  // registered for the body. The cast keeps S at 16 bits.
  cpu->S = static_cast<uint16_t>(cpu->S + kPop);
  return Probe::result;
}

struct BridgeBounce : BridgeTest {
  BridgeBounce() { Probe::clear(); }
};

// INC $30; RTS: the code a run reaches after the call.
void marker(BridgeTest& t, uint32_t pc) { t.code(pc, {0xE6, 0x30, 0x60}); }

// Every row reaches the same routine at $9000, so the rows differ in the call instruction, the
// inline bytes after it and the matching pop count. The marker proves the return PC: one byte too
// early meets an STP, or the tail of the call itself.
TEST_F(BridgeBounce, EachCallKindReturnsPastTheCallAndItsInlineBytes) {
  struct {
    const char* what;
    std::initializer_list<uint8_t> call;
    uint32_t length;
    uint8_t inline_bytes;
    uint8_t entry_kind;
    AotBodyFn body;
  } cases[] = {
      {"JSR abs", {0x20, 0x00, 0x90}, 3, 0, 2, returning_body<2, 1>},
      {"JSR abs + 2 inline", {0x20, 0x00, 0x90}, 3, 2, 2, returning_body<2, 1>},
      {"JSL", {0x22, 0x00, 0x90, 0x00}, 4, 0, 3, returning_body<3, 1>},
      {"JSL + 3 inline", {0x22, 0x00, 0x90, 0x00}, 4, 3, 3, returning_body<3, 1>},
      {"JSR (abs,X)", {0xFC, 0x00, 0xA0}, 3, 1, 2, returning_body<2, 1>},
  };
  vector(0xA002, 0x9000);  // JSR ($A000,X) with X = 2
  for (const auto& c : cases) {
    Probe::clear();
    // The rows register the same address with different inline counts, so the previous row's entry
    // has to go first.
    bodies.entries.clear();
    bodies.add(0x009000, c.body, c.inline_bytes);
    code(0x008000, c.call);
    // Inline data bytes: a run that executed them would stop the CPU.
    for (uint32_t i = 0; i < c.inline_bytes; i++) code(0x008000 + c.length + i, {0xDB});
    // For the JSL with three inline bytes this is $8000 + 4 + 3 = $8007, and for the indexed JSR
    // with one it is $8000 + 3 + 1 = $8004.
    marker(*this, 0x008000 + c.length + c.inline_bytes);
    wram(0x30) = 0;
    set_native(1, 1);
    g_cpu.X = 2;
    // Taken as a baseline because the loop does not reset the counter between rows.
    const uint64_t bounces = bridge_bounce_count();
    EXPECT_EQ(call(0x008000), 1) << c.what;
    EXPECT_EQ(Probe::calls, 1) << c.what;
    EXPECT_EQ(Probe::entry_kind, c.entry_kind) << c.what;
    // The length tells the long call from the short ones: JSL pushes bank and address and leaves S
    // at $01FC, both JSR forms push two bytes and leave it at $01FD.
    EXPECT_EQ(Probe::s_at_entry, 0x01FF - (c.length == 4 ? 3 : 2)) << c.what << ": the return address is pushed";
    EXPECT_EQ(wram(0x30), 1) << c.what << ": went on after the inline bytes";
    EXPECT_EQ(bridge_bounce_count() - bounces, 1u) << c.what;
    EXPECT_EQ(g_bridge_interp_running, 0u) << "restored at the end of the run";
  }
}

TEST_F(BridgeBounce, TheBodyForTheCurrentWidthsIsCalled) {
  struct {
    uint8_t m, x;
    int which;  // 0: no body for these widths, the target is interpreted
  } cases[] = {{0, 0, 1}, {0, 1, 2}, {1, 0, 0}, {1, 1, 4}};
  // The slot order is m * 2 + x. With m = 1 and x = 0 that is slot 2, which is null, so that row
  // has to fall back to the interpreter even though the address has other bodies.
  bodies.add_widths(0x009000, {returning_body<2, 1>, returning_body<2, 2>, nullptr, returning_body<2, 4>});
  code(0x008000, {0x20, 0x00, 0x90});
  marker(*this, 0x008003);
  code(0x009000, {0xE6, 0x31, 0x60});  // INC $31; RTS
  for (const auto& c : cases) {
    Probe::clear();
    set_native(c.m, c.x);
    // With m = 0 the marker's INC $30 is a word operation that also writes $31. Starting both
    // bytes from zero makes the result $0001, so $31 stays 0 and still tells whether the target
    // was interpreted.
    wram(0x30) = wram(0x31) = 0;
    EXPECT_EQ(call(0x008000), 1);
    EXPECT_EQ(Probe::which, c.which) << "m" << int(c.m) << " x" << int(c.x);
    EXPECT_EQ(wram(0x31), c.which ? 0 : 1) << "interpreted target";
    EXPECT_EQ(wram(0x30), 1);
  }
}

// A target counts at $31 or $32 when it is interpreted and in the probe when it is bounced, so
// each row shows which path was taken. The $40 row calls an address where nothing was planted
// directly: it counts on the bytes written at $00:9000 being readable at $40:9000 too.
TEST_F(BridgeBounce, MirrorBankAndRamGuardDecideTheBounce) {
  // The interpreted stand-in for every target: INC $31; RTL.
  const std::initializer_list<uint8_t> routine = {0xE6, 0x31, 0x6B};
  code(0x009000, routine);
  const uint8_t wram_routine[] = {0xE6, 0x31, 0x6B};
  struct {
    const char* what;
    uint32_t body_pc;
    uint32_t call_pc;
    int guard;  // 0 none, 1 matching, 2 stale
    bool bounced;
    const char* warning;
  } cases[] = {
      {"body of the $80 twin", 0x809000, 0x009000, 0, true, nullptr},
      {"$40 is no mirror of $C0", 0xC09000, 0x409000, 0, false, nullptr},
      {"WRAM body, bytes unchanged", 0x7E2000, 0x7E2000, 1, true, nullptr},
      {"WRAM body, bytes changed", 0x7E2000, 0x7E2000, 2, false, "live WRAM bytes no longer match"},
      {"WRAM body without guard", 0x7E2000, 0x7E2000, 0, false, "has an AOT body but no guard record"},
  };
  for (const auto& c : cases) {
    Probe::clear();
    aot_reset_stats();
    bodies.entries.clear();
    bodies.guards.clear();
    // Written again for each row because the stale row changes the second byte.
    for (size_t i = 0; i < sizeof wram_routine; i++) wram(0x2000 + i) = wram_routine[i];
    bodies.add(c.body_pc, returning_body<3, 1>);
    // The hash is taken from the unchanged bytes for both guard kinds. The stale row edits WRAM
    // after this, and in the other order the guard would match the edited routine and the body
    // would be called.
    if (c.guard) bodies.guard(0x7E2000, 3, aot_wram_fnv1a(g_wram, 0x7E, 0x2000, 3));
    if (c.guard == 2) wram(0x2001) = 0x32;  // INC $32 now
    // The JSL operand is stored low byte first, so a call to $7E:2000 becomes 22 00 20 7E.
    code(0x008000, {0x22, static_cast<uint8_t>(c.call_pc), static_cast<uint8_t>(c.call_pc >> 8),
                    static_cast<uint8_t>(c.call_pc >> 16)});
    marker(*this, 0x008004);
    wram(0x30) = wram(0x31) = wram(0x32) = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(call(0x008000), 1) << c.what;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Probe::calls, c.bounced ? 1 : 0) << c.what;
    // The stale row's interpreted routine counts at $32 instead of $31. The sum covers both, and
    // also shows that the changed bytes were the ones executed.
    EXPECT_EQ(wram(0x31) + wram(0x32), c.bounced ? 0 : 1) << c.what << ": interpreted";
    EXPECT_EQ(wram(0x30), 1) << c.what;
    if (c.warning) {
      EXPECT_NE(err.find(c.warning), std::string::npos) << c.what << ": " << err;
    }
  }
}

TEST_F(BridgeBounce, ListedTargetsAreInterpreted) {
  // Per process: the whole-program run of this binary runs beside the single tests.
  const std::string stem = std::string(BRINDLE_TEST_BINARY_DIR) + "/bridge_interp_targets." + std::to_string(getpid());
  const std::string list_path = stem + ".txt";
  const std::string fifo_path = stem + ".fifo";
  // mkfifo fails when the name already exists, so a leftover from an earlier process with the same
  // id has to be removed first.
  remove(fifo_path.c_str());
  // Nothing ever opens this pipe for writing. A plain blocking open for reading would wait
  // forever, so that row would hang rather than fail if the file type were not looked at before
  // such an open.
  ASSERT_EQ(mkfifo(fifo_path.c_str(), 0600), 0);
  struct {
    const char* what;
    const char* single;     // BRINDLE_LLE_INTERP_TARGET
    // The texts also fix the parsing: a line that is no number is passed over, leading blanks and
    // trailing words are allowed, and an entry that starts 63 characters into a line still counts.
    // The oversized text starts with a valid 009000 that must be ignored along with the rest.
    std::string file_text;  // written to the list file when not empty
    std::string file_path;  // BRINDLE_LLE_INTERP_TARGET_FILE when not the list file
    uint32_t no_bounce;     // fixed list entry
    bool bounced;
    const char* warning;    // on standard error
  } cases[] = {
      {"single target in its $80 form", "809000", "", "", 0, false, nullptr},
      {"single target elsewhere", "9001", "", "", 0, true, nullptr},
      {"file entry", nullptr, "00A000\n  not a number\n  009000 the routine\n", "", 0, false, nullptr},
      {"file entries compare all 24 bits", nullptr, "809000\n", "", 0, true, nullptr},
      {"a line longer than a piece", nullptr, "00A000" + std::string(57, ' ') + "009000\n", "", 0, false, nullptr},
      {"fixed no-bounce list, $80 form", nullptr, "", "", 0x809000, false, nullptr},
      {"file past the bound", nullptr, "009000\n" + std::string(kBridgeInterpTargetFileMaxBytes, '\n'), "", 0, true,
       "is larger than 1048576 bytes; no interpreter targets read"},
      {"endless device", nullptr, "", "/dev/zero", 0, true, "/dev/zero is a device, not a regular file"},
      {"FIFO without a writer", nullptr, "", fifo_path, 0, true, "is a named pipe, not a regular file"},
      {"missing file", nullptr, "", list_path + ".missing", 0, true, "cannot open"},
  };
  code(0x008000, {0x20, 0x00, 0x90});
  marker(*this, 0x008003);
  code(0x009000, {0xE6, 0x31, 0x60});
  for (const auto& c : cases) {
    Probe::clear();
    // Optional, so that a row can leave a variable alone. Both objects end with the loop pass,
    // which keeps one row's setting away from the next.
    std::optional<ScopedEnv> single, file;
    if (c.single) single.emplace("BRINDLE_LLE_INTERP_TARGET", c.single);
    if (!c.file_text.empty()) {
      FILE* f = fopen(list_path.c_str(), "w");
      ASSERT_NE(f, nullptr);
      fputs(c.file_text.c_str(), f);
      fclose(f);
      file.emplace("BRINDLE_LLE_INTERP_TARGET_FILE", list_path.c_str());
    } else if (!c.file_path.empty()) {
      file.emplace("BRINDLE_LLE_INTERP_TARGET_FILE", c.file_path.c_str());
    }
    // Runs after the environment is prepared and before the fixed list is filled. It also has to
    // empty that list: the row after the $80 one expects a bounce to $9000 again, and nothing else
    // in the loop lowers the count.
    bridge_reset_for_tests();
    bodies.entries.clear();
    bodies.add(0x009000, returning_body<2, 1>);
    if (c.no_bounce) {
      g_bridge_no_bounce[0] = c.no_bounce;
      g_bridge_no_bounce_count = 1;
    }
    wram(0x30) = wram(0x31) = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(call(0x008000), 1) << c.what;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Probe::calls, c.bounced ? 1 : 0) << c.what;
    EXPECT_EQ(wram(0x31), c.bounced ? 0 : 1) << c.what;
    EXPECT_EQ(wram(0x30), 1) << c.what;
    if (c.warning) {
      EXPECT_NE(err.find(c.warning), std::string::npos) << c.what << ": " << err;
    }
  }
  remove(list_path.c_str());
  remove(fifo_path.c_str());
}

// With the switch off, the first two modes interpret the JSR and its RTS and end at the WAI. Call
// mode still uses the body, passes over the WAI and ends at the last RTS, so all three return 1
// and the body count is what tells them apart.
TEST_F(BridgeBounce, BounceSwitchOffKeepsOnlyCallModeBouncing) {
  ScopedEnv off("BRINDLE_LLE_BOUNCE", "0");
  bridge_reset_for_tests();
  bodies.add(0x009000, returning_body<2, 1>);
  // JSR $9000; WAI; then the call-mode return.
  code(0x008000, {0x20, 0x00, 0x90, 0xCB, 0x60});
  code(0x009000, {0x60});
  struct {
    const char* what;
    int32_t mode;
    int calls;
  } cases[] = {
      {"scheduler", kBridgeSchedulerMode, 0},
      {"yield owner", 0x00F000, 0},
      {"call", kBridgeCallMode, 1},
  };
  for (const auto& c : cases) {
    Probe::clear();
    // The call-mode RTS leaves S two bytes higher, and the same S is also passed as the entry
    // stack, so the rows start from a fixed value.
    g_cpu.S = 0x01FF;
    EXPECT_EQ(interp_bridge(&g_cpu, 0x008000, g_cpu.S, nullptr, nullptr, c.mode, 0x0040, 1, 0, nullptr, 0, 0), 1)
        << c.what;
    EXPECT_EQ(Probe::calls, c.calls) << c.what;
    // Takes away the WAI a row may have left pending, so it cannot carry over into the next one.
    bridge_take_wai();
  }
}

TEST_F(BridgeBounce, ContinueFlagRestartsTheStepCountAfterEachBounce) {
  ScopedEnv cap("BRINDLE_INTERP_STEP_CAP", "1000");
  bridge_reset_for_tests();
  bodies.add(0x009000, returning_body<2, 1>);
  // LDX #$0300; loop: JSR $9000; DEX; BNE loop; RTS: 2304 steps in all.
  code(0x008000, {0xA2, 0x00, 0x03, 0x20, 0x00, 0x90, 0xCA, 0xD0, 0xFA, 0x60});
  // Without the flag, LDX is step 1 and 333 passes of three steps bring the count to 1000, so the
  // 334th JSR is never reached. With it, just a few steps lie between two bounces, so the cap is
  // never met and all $300 passes finish.
  for (int32_t continue_flag : {0, 1}) {
    Probe::clear();
    // X has to be 16 bits wide here: LDX then takes both operand bytes and can hold $0300.
    set_native(1, 0);
    testing::internal::CaptureStderr();
    const int32_t result = call(0x008000, nullptr, continue_flag);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, continue_flag ? 1 : 0) << continue_flag;
    // Without the flag the cap comes after 1000 steps: LDX, then JSR/DEX/BNE.
    EXPECT_EQ(Probe::calls, continue_flag ? 0x300 : 333) << continue_flag;
  }
}

TEST_F(BridgeBounce, CallModeReturnsOnlyAboveTheEntryStack) {
  // RTS at $8000 returns to $8100 (the stack holds $80FF), whose code
  // counts and returns once more.
  code(0x008000, {0x60});
  marker(*this, 0x008100);
  // The first RTS moves S from $01FD to $01FF. That is above an entry S of $01FE and ends the run,
  // but only equal to $01FF, so the other run goes on into the marker and ends when its RTS brings
  // S to $0201.
  for (uint16_t entry_s : {0x01FF, 0x01FE}) {
    set_native(1, 1);
    g_cpu.S = 0x01FD;
    wram(0x1FE) = 0xFF;
    wram(0x1FF) = 0x80;
    wram(0x30) = 0;
    // No valid PC is negative, so -1 shows a return PC that was never written.
    int32_t return_pc = -1;
    ASSERT_EQ(interp_bridge(&g_cpu, 0x008000, entry_s, nullptr, &return_pc, kBridgeCallMode, 0, 0, 0, nullptr, 0, 0), 1);
    if (entry_s == 0x01FE) {
      EXPECT_EQ(return_pc, 0x008100) << "one byte above the entry S ends the run";
      EXPECT_EQ(wram(0x30), 0);
    } else {
      EXPECT_EQ(wram(0x30), 1) << "S back at the entry S: the run goes on";
      EXPECT_EQ(g_cpu.S, 0x0201) << "ended by the second RTS";
    }
  }
}

TEST_F(BridgeBounce, HandlerRunEndsAfterRtiAndNotAtReturns) {
  // JSR $8100; INC $30; RTI. $8100: INC $31; RTS.
  code(0x008000, {0x20, 0x00, 0x81, 0xE6, 0x30, 0x40});
  code(0x008100, {0xE6, 0x31, 0x60});
  // The interrupted program's P, PC and PB, as the interrupt entry pushed them.
  g_cpu.S = 0x01FB;
  wram(0x1FC) = 0x30;  // P: M and X set
  wram(0x1FD) = 0x34;
  wram(0x1FE) = 0x12;
  wram(0x1FF) = 0x00;
  // Without the handler flag the RTS (S back to $01FB) would end the run.
  int32_t progress_pc = -1;
  EXPECT_EQ(interp_bridge(&g_cpu, 0x008000, 0x01FA, &progress_pc, nullptr, kBridgeCallMode, 0, 0, 0, nullptr, 0, 1), 1);
  EXPECT_EQ(progress_pc, 0x008100) << "the PC after the first step";
  EXPECT_EQ(wram(0x31), 1) << "the RTS back into the handler did not end the run";
  EXPECT_EQ(wram(0x30), 1);
  EXPECT_EQ(g_cpu.S, 0x01FF) << "ended after the RTI";
}

TEST_F(BridgeBounce, EachRunIsNamedOnTheDiagnosticCallStack) {
  // Static so that the body below, a lambda without captures, can write to it.
  static const char* seen;
  bodies.add(0x009000, [](CpuState* cpu) {
    cpu->S += 3;
    seen = report_callstack_current();
    return 0;
  });
  code(0x00A000, {0x22, 0x00, 0x90, 0x00, 0x60});
  EXPECT_EQ(call(0x00A000), 1);
  EXPECT_STREQ(seen, "interp@$00A000");
  EXPECT_STREQ(report_callstack_current(), "(none)") << "put back after the run";
  // 4096 other spans fill the label table.
  for (uint32_t pc = 0xC10000; pc < 0xC11000; pc++) {
    code(pc, {0x60});
    set_native(1, 1);
    ASSERT_EQ(call(pc), 1);
  }
  set_native(1, 1);
  EXPECT_EQ(call(0x00A000), 1);
  EXPECT_STREQ(seen, "interp@$00A000") << "an old span keeps its label";
  code(0x00B000, {0x22, 0x00, 0x90, 0x00, 0x60});
  set_native(1, 1);
  EXPECT_EQ(call(0x00B000), 1);
  EXPECT_STREQ(seen, "interp@(table full)");
}

TEST_F(BridgeBounce, WaiInCallModeIsANoOp) {
  // The run passes straight over the WAI to the INC and RTS, and must not leave a pending WAI for
  // whoever asks next.
  code(0x008000, {0xCB, 0xE6, 0x30, 0x60});
  EXPECT_EQ(call(0x008000), 1);
  EXPECT_EQ(wram(0x30), 1);
  EXPECT_EQ(bridge_take_wai(), 0u);
}

// The nested run's result as the outer body saw it.
int g_inner_result = -1;

// STP stops the CPU until the console is reset, so the machine keeps it
// across runs: the run that executes it ends at once, and every later run
// executes nothing. Only a scheduler run ends normally; the floor lets time
// pass while the CPU is stopped.
TEST_F(BridgeBounce, StpEndsTheRunAndLaterRunsExecuteNothing) {
  code(0x008000, {0xDB, 0xE6, 0x30, 0x60});              // STP; INC $30; RTS
  code(0x008100, {0x22, 0x00, 0x90, 0x00, 0xE6, 0x31});  // JSL body; INC $31
  bodies.add(0x009000, [](CpuState* cpu) {
    // Popped before the nested run, so the nested entry S is the one the outer code will have
    // after its JSL. The nested run then meets the STP while the outer run is still waiting for
    // this body.
    cpu->S += 3;
    g_inner_result = interp_bridge(cpu, 0x008000, cpu->S, nullptr, nullptr, kBridgeCallMode, 0, 0, 0, nullptr, 0, 0);
    return 0;
  });
  enum Kind { kSlice, kCall, kYieldOwner };
  struct {
    const char* what;
    Kind kind;
    uint32_t pc;
    int32_t result;
  } cases[] = {
      {"scheduler slice", kSlice, 0x008000, 1},
      {"call mode", kCall, 0x008000, 0},
      {"yield owner", kYieldOwner, 0x008000, 0},
      {"scheduler slice whose body's own run stops", kSlice, 0x008100, 1},
  };
  for (const auto& c : cases) {
    // Shared by both halves of a row: the first call executes the STP, the second starts with the
    // CPU already stopped.
    auto run = [&] {
      switch (c.kind) {
        case kSlice: return slice(c.pc, 20000);
        case kCall: return call(c.pc);
        case kYieldOwner:
          return interp_bridge(&g_cpu, c.pc, g_cpu.S, nullptr, nullptr, 0x00A100, 0x0040, 1, 0, nullptr, 0, 0);
      }
      return -1;
    };
    // Cleared once per row and not between the two runs, since the second one depends on the flag
    // the first one set.
    m.machine.cpu_stopped = 0;
    set_native(1, 1);
    wram(0x30) = wram(0x31) = 0;
    g_inner_result = -1;
    EXPECT_EQ(run(), c.result) << c.what;
    EXPECT_EQ(m.machine.cpu_stopped, 1) << c.what;
    EXPECT_EQ(wram(0x30), 0) << c.what;
    EXPECT_EQ(wram(0x31), 0) << c.what << ": nothing after the body ran";
    if (c.pc == 0x008100) {
      EXPECT_EQ(g_inner_result, 0) << c.what;
    }
    if (c.kind == kSlice) {
      EXPECT_NE(bridge_stop_pc(), 0u) << c.what << ": the floor must not take it for a failed run";
    }

    // Equal step and clock counts show that the second run did not even fetch an instruction.
    // Checking $30 alone would miss a run that executed the STP again.
    const uint64_t steps = bridge_interp_steps();
    const uint64_t clock = g_cpu.master_clock;
    EXPECT_EQ(run(), c.result) << c.what << ", stopped";
    EXPECT_EQ(bridge_interp_steps(), steps) << c.what << ", stopped";
    EXPECT_EQ(g_cpu.master_clock, clock) << c.what << ", stopped";
    EXPECT_EQ(wram(0x30), 0) << c.what << ", stopped";
    if (c.kind == kSlice) {
      EXPECT_NE(bridge_stop_pc(), 0u) << c.what << ", stopped";
    }
  }
  m.machine.cpu_stopped = 0;
}

TEST_F(BridgeBounce, AbnormalBodyResults) {
  code(0x008000, {0x22, 0x00, 0x90, 0x00});
  marker(*this, 0x008004);
  // The JSL pushes three bytes, so adding 3 restores S to its value before the call, while adding
  // 5 leaves it two above. That difference decides whether a result of 1 goes on or ends the run.
  struct {
    const char* what;
    AotBodyFn body;
    int32_t result;
    bool went_on;
  } cases[] = {
      {"1 with the stack back: goes on", [](CpuState* cpu) { cpu->S += 3; return 1; }, 1, true},
      {"1 with the stack above the entry: non-local, ends",
       [](CpuState* cpu) { cpu->S += 5; return 1; }, 1, false},
      {"4 at depth 1: ends with 1", [](CpuState* cpu) { cpu->S += 3; return 4; }, 1, false},
  };
  for (const auto& c : cases) {
    bodies.entries.clear();
    bodies.add(0x009000, c.body);
    set_native(1, 1);
    wram(0x30) = 0;
    EXPECT_EQ(call(0x008000), c.result) << c.what;
    EXPECT_EQ(wram(0x30), c.went_on ? 1 : 0) << c.what;
  }
  // Nested: the outer body's own run meets a body that returns 4.
  bodies.entries.clear();
  bodies.add(0x00A000, [](CpuState* cpu) { cpu->S += 3; return 4; });
  // The inner run gets 4 from its body and ends with 4 + 2 = 6 before its INC $31. This body then
  // returns 0, so the outer run sees a normal return and still reaches the marker.
  bodies.add(0x009000, [](CpuState* cpu) {
    cpu->S += 3;
    g_inner_result = interp_bridge(cpu, 0x00B000, cpu->S, nullptr, nullptr, kBridgeCallMode, 0, 0, 0, nullptr, 0, 0);
    return 0;
  });
  code(0x00B000, {0x22, 0x00, 0xA0, 0x00, 0xE6, 0x31, 0x6B});
  set_native(1, 1);
  wram(0x30) = wram(0x31) = 0;
  EXPECT_EQ(call(0x008000), 1);
  EXPECT_EQ(g_inner_result, 6) << "r + 2 at depth 2";
  EXPECT_EQ(wram(0x31), 0);
  EXPECT_EQ(wram(0x30), 1);
}

TEST_F(BridgeBounce, PcHooksRunBeforeTheirInstructionAndMayRedirect) {
  // $8000 LDA #$11; $8002 INC $31; $8004 STA $30; RTS. $8100: STA $32; RTS.
  code(0x008000, {0xA9, 0x11, 0xE6, 0x31, 0x85, 0x30, 0x60});
  code(0x008100, {0x85, 0x32, 0x60});
  struct {
    const char* what;
    BridgePcHookFn hook;
    // When the hook changes A, the INC it sits on still runs and STA stores the new value at $30.
    // When it redirects, that INC is skipped, $30 stays 0 and A is stored at $32 by the code at
    // $8100.
    uint8_t at30, at31, at32;
  } cases[] = {
      {"hook changes A", [](CpuState* cpu, uint32_t) { cpu->A = 0x55; }, 0x55, 1, 0},
      {"hook redirects", [](CpuState* cpu, uint32_t) {
         cpu->A = 0x66;
         g_bridge_redirect = 1;
         g_bridge_redirect_bank = 0x00;
         g_bridge_redirect_pc = 0x8100;
       }, 0, 0, 0x66},
  };
  for (const auto& c : cases) {
    g_bridge_pc_hooks[0] = {0x808002, c.hook};  // bit 23 is not compared
    g_bridge_pc_hook_count = 1;
    wram(0x30) = wram(0x31) = wram(0x32) = 0;
    EXPECT_EQ(call(0x008000), 1) << c.what;
    EXPECT_EQ(wram(0x30), c.at30) << c.what;
    EXPECT_EQ(wram(0x31), c.at31) << c.what;
    EXPECT_EQ(wram(0x32), c.at32) << c.what;
  }
}

TEST_F(BridgeBounce, ExitPcEndsTheRunAndTheBodyThereKeepsItsRegisters) {
  // INC $30; INC $31; INC $32; RTS
  code(0x008000, {0xE6, 0x30, 0xE6, 0x31, 0xE6, 0x32, 0x60});
  code(0x00C000, {0xCB});
  // Given in the $80 form although the run is in bank $00, so the match has to ignore bit 23.
  const int32_t exits[] = {0x808004};
  for (bool with_body : {false, true}) {
    bodies.entries.clear();
    if (with_body)
      bodies.add(0x008004, [](CpuState* cpu) {
        cpu->A = 0x1234;
        cpu->X = 0x77;
        return 0;
      });
    set_native(1, 1);
    g_cpu.A = 0;
    wram(0x30) = wram(0x31) = wram(0x32) = 0;
    // Gives the stop PC a known source before the run under test. It has to come first, because
    // the later comparison is against the value this slice leaves.
    bridge_run_slice(&g_cpu, 0x00C000);  // a WAI there leaves a stop PC of its own
    const uint32_t stop = bridge_stop_pc();
    EXPECT_EQ(interp_bridge(&g_cpu, 0x008000, g_cpu.S, nullptr, nullptr, kBridgeCallMode, 0, 0, 0, exits, 1, 0), 1);
    EXPECT_EQ(wram(0x31), 1);
    EXPECT_EQ(wram(0x32), 0) << "ended before $8004";
    EXPECT_EQ(bridge_stop_pc(), stop) << "the exit writes no stop PC";
    EXPECT_EQ(g_cpu.A, with_body ? 0x1234 : 0) << "the body's registers survive";
    EXPECT_EQ(g_cpu.X, with_body ? 0x77 : 0);
  }
}

}  // namespace

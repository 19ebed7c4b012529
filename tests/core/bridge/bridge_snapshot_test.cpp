// The bridge's snapshot block, the recent-steps record and the diagnostic
// switches' output.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/bridge/bridge.h"
#include "core/bridge/bridge_bus.h"
#include "core/bridge/bridge_internal.h"
#include "core/bridge/bridge_snapshot.h"
#include "tests/core/bridge/bridge_fixture.h"

namespace {

using BridgeSnapshotTest = BridgeTest;

// The values differ from field to field, so a capture or restore that mixed up two of them would
// fail a check. The deadline is wider than 32 bits so that both of its halves are tested.
void fill_live_state() {
  g_bridge_bus.owed_apu_clocks = 1111;
  g_bridge_bus.progress_counter = 2222;
  g_bridge_bus.io_read_counter = 3333;
  g_bridge_bus.observation_changes = 4444;
  g_bridge_bus.access_clocks = 55;
  g_bridge_bus.access_count = 6;
  g_bridge_bus.inside_instruction = 1;
  g_bridge.stop_pc = 0xC08123;
  g_bridge.wai_report = 1;
  g_bridge.deadline = 0x123456789ull;
  g_bridge_bus.cache[0] = {0x004212, 0x80, 1};
  g_bridge_bus.cache[63] = {0x00003F, 0x12, 1};
}

TEST_F(BridgeSnapshotTest, CaptureHasTheBlockLayout) {
  fill_live_state();
  BridgeSnapshot snapshot;
  // Filling the block with 0xEE first means a padding byte the capture leaves unwritten would show
  // up as 0xEE in the check on bytes 78 and 79.
  memset(&snapshot, 0xEE, sizeof snapshot);
  bridge_capture_snapshot(&snapshot);
  uint8_t bytes[sizeof snapshot];
  memcpy(bytes, &snapshot, sizeof bytes);
  EXPECT_EQ(memcmp(bytes, "BRBI\0\0\0\0", 8), 0);
  // Joins four bytes with the lowest first. The top byte is cast before its shift because a value
  // of 0x80 or more would otherwise reach an int's sign bit.
  auto u32 = [&](size_t at) { return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | uint32_t(bytes[at + 3]) << 24; };
  EXPECT_EQ(u32(8), 1111u);
  // The fields from offset 8 to 40 lie eight bytes apart, and the checks compare their low four
  // bytes; from 48 on they lie four apart.
  EXPECT_EQ(u32(16), 2222u);
  EXPECT_EQ(u32(24), 3333u);
  EXPECT_EQ(u32(32), 4444u);
  EXPECT_EQ(u32(40), 55u);
  EXPECT_EQ(u32(48), 6u);
  EXPECT_EQ(u32(52), 1u);
  EXPECT_EQ(u32(56), 0xC08123u);
  EXPECT_EQ(u32(60), 1u);
  // The deadline is stored low half first: 0x123456789 gives 0x23456789 at 64 and 1 at 68.
  EXPECT_EQ(u32(64), 0x23456789u);
  EXPECT_EQ(u32(68), 0x1u);
  EXPECT_EQ(u32(72), 0x004212u);
  EXPECT_EQ(bytes[76], 0x80);
  EXPECT_EQ(bytes[77], 1);
  EXPECT_EQ(bytes[78] | bytes[79], 0) << "padding is zero";
  // Cache entries take eight bytes each from offset 72, so entry 63 starts at 72 + 504 = 576.
  EXPECT_EQ(u32(72 + 63 * 8), 0x00003Fu);
  bridge_capture_snapshot(nullptr);  // nothing happens
}

TEST_F(BridgeSnapshotTest, RestoreGivesBackWhatWasCapturedAndRefusesOtherBlocks) {
  fill_live_state();
  BridgeSnapshot snapshot;
  bridge_capture_snapshot(&snapshot);
  // The reset clears the live state, so the values checked at the end can have come from the
  // snapshot alone.
  bridge_reset_for_tests();
  BridgeSnapshot foreign = snapshot;
  foreign.magic[3] = 'X';
  bridge_restore_snapshot(&foreign);
  bridge_restore_snapshot(nullptr);
  EXPECT_EQ(bridge_owed_apu_clocks(), 0u) << "a block without the magic changes nothing";
  EXPECT_EQ(bridge_stop_pc(), 0u);
  bridge_restore_snapshot(&snapshot);
  EXPECT_EQ(bridge_owed_apu_clocks(), 1111u);
  EXPECT_EQ(bridge_progress_counter(), 2222u);
  EXPECT_EQ(bridge_io_read_counter(), 3333u);
  EXPECT_EQ(bridge_observation_changes(), 4444u);
  EXPECT_EQ(g_bridge_bus.access_clocks, 55u);
  EXPECT_EQ(g_bridge_bus.access_count, 6u);
  EXPECT_EQ(g_bridge_bus.inside_instruction, 1u);
  EXPECT_EQ(bridge_stop_pc(), 0xC08123u);
  EXPECT_EQ(bridge_deadline(), 0x123456789ull);
  EXPECT_EQ(g_bridge_bus.cache[0].address, 0x004212u);
  EXPECT_EQ(g_bridge_bus.cache[63].value, 0x12);
  EXPECT_EQ(bridge_take_wai(), 1u);
}

// Returns the dump as text. The file position after the dump gives its length, which must be read
// before the rewind.
std::string dump_recent(int32_t n) {
  FILE* file = tmpfile();
  bridge_dump_recent(n, file);
  std::string text(static_cast<size_t>(ftell(file)), '\0');
  rewind(file);
  text.resize(fread(text.data(), 1, text.size(), file));
  fclose(file);
  return text;
}

size_t lines(const std::string& text) {
  size_t count = 0;
  for (char c : text) count += c == '\n';
  return count;
}

TEST_F(BridgeSnapshotTest, RecentStepsKeepTheLast8192) {
  // INX / BRA back, 16-bit X: never a spin; the step cap ends long runs.
  code(0x008000, {0xE8, 0x80, 0xFD});
  set_native(1, 0);
  g_frame_counter = 3;
  // The window is 180 master clocks. The bounds below, 5 to 15 steps, are loose because the exact
  // count depends on each instruction's timing.
  bridge_set_deadline(g_cpu.master_clock + 10 * 18);  // about ten steps
  bridge_run_slice(&g_cpu, 0x008000);
  bridge_set_deadline(0);
  const uint64_t total = bridge_recent_total();
  ASSERT_EQ(total, bridge_interp_steps());
  ASSERT_GE(total, 5u);
  ASSERT_LE(total, 15u);
  std::string text = dump_recent(0);
  // A request for 0 steps dumps all that are held, and the extra line is the heading.
  EXPECT_EQ(lines(text), total + 1);
  EXPECT_NE(text.find("[interp_recent] last " + std::to_string(total) + " interp steps (of " + std::to_string(total) +
                      " total):\n  f3      $008000 op=E8 sp=01FF\n  f3      $008001 op=80 sp=01FF\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(lines(dump_recent(3)), 4u);

  // This run is long enough to pass 10000 steps in total, so the 8192-step ring must have dropped
  // its oldest entries.
  bridge_set_deadline(g_cpu.master_clock + 20000 * 18);
  bridge_run_slice(&g_cpu, 0x008000);
  bridge_set_deadline(0);
  ASSERT_GT(bridge_recent_total(), 10000u);
  EXPECT_EQ(lines(dump_recent(0)), 8192u + 1);
  EXPECT_EQ(lines(dump_recent(9000)), 8192u + 1) << "only the ring's steps are known";
}

TEST_F(BridgeSnapshotTest, DiagnosticSwitchesPrintTheirLines) {
  struct {
    const char* variable;
    const char* value;
    std::initializer_list<uint8_t> program;  // at $00:8000, ends in WAI
    // Searched for within the captured output, so other lines may surround it. In the cycle case,
    // one 8-clock bus transfer and one internal cycle of 6 clocks make the master_delta of 14.
    const char* expected;
  } cases[] = {
      {"BRINDLE_IBRWATCH", "8000-8000", {0xCB}, "[ibr] ENTER frame=4 pc=$008000 s_exit=$01FF cpu->S=$01FF\n"},
      {"BRINDLE_INTERP_DTRACE", "", {0xC2, 0x20, 0xA9, 0x34, 0x12, 0x5B, 0xCB},
       "[interp_d] f=4 pc=$008005 op=$5B D=$0000->$1234 S=$01FF->$01FF\n"},
      {"BRINDLE_XCE_TRACE", "", {0x18, 0xFB, 0xCB}, "[xce] f=4 pc=$008001 e=0->0 sp=$01FF\n"},
      {"BRINDLE_INTERP_PCTRACE", "2", {0xEA, 0xEA, 0xCB},
       "[pctrace] step=0 pc=008000 op=EA\n[pctrace] step=0 pre-runOpcode pc=008000\n"
       "[pctrace] step=0 post-runOpcode cyc=2 pc=00:8001\n"},
      {"BRINDLE_CYC_WATCH", "8000-8000", {0xEA, 0xCB},
       "[cyc] f=4 pc=$008000 op=$EA cyc=2 bus_xfers=1 bus_master=8 internal=1 master_delta=14\n"},
      {"BRINDLE_INTERP_TRACE", "", {0x4C, 0x00, 0x10},
       "[interp_low_exec] from=$008000/4C to=$001000 m=1 x=1 db=$00 sp=$01FF a=$0000 prior: $008000/4C\n"},
  };
  wram(0x1000) = 0xCB;  // WAI in low WRAM for the low-execution trace
  for (const auto& c : cases) {
    // Set before the reset and gone at the end of the pass, so each case runs with its own switch.
    ScopedEnv env(c.variable, c.value);
    bridge_reset_for_tests();
    code(0x008000, c.program);
    set_native(1, 1);
    // The direct-page case leaves $1234 in A and D, while later expected text needs a=$0000.
    g_cpu.A = 0;
    g_cpu.D = 0;
    g_frame_counter = 4;
    testing::internal::CaptureStderr();
    EXPECT_EQ(slice(0x008000, 0), 1) << c.variable;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.expected), std::string::npos) << c.variable << ":\n" << err;
  }
}

TEST_F(BridgeSnapshotTest, StepCapRegisterLineNamesACompareOperand) {
  ScopedEnv cap("BRINDLE_INTERP_STEP_CAP", "1000");
  bridge_reset_for_tests();
  // INX; CMP $0050; BNE back, reading $7E:0050: no write, no observed read,
  // and X keeps the state from repeating.
  code(0x008000, {0xE8, 0xCD, 0x50, 0x00, 0xD0, 0xFA});
  set_native(1, 0);
  g_cpu.DB = 0x7E;
  wram(0x50) = 0x99;
  // $11 never equals the $99 in memory, so BNE is always taken. The loop has three steps and 1000
  // = 333 * 3 + 1, which puts the last step on the INX.
  g_cpu.A = 0x11;
  testing::internal::CaptureStderr();
  // A result of 0 marks a run ended by the cap, where a run that reaches WAI gives 1.
  EXPECT_EQ(slice(0x008000, 0), 0);
  std::string err = testing::internal::GetCapturedStderr();
  // The 1000th step is an INX: the CMP is next.
  EXPECT_NE(err.find("[interp_cap] entry=$008000 last=$008001 op=$CD"), std::string::npos) << err;
  EXPECT_NE(err.find("[diag] PC=$008001 op=$CD m=1 x=0 db=$7E a=$0011"), std::string::npos) << err;
  EXPECT_NE(err.find("  -> CMP $0050 mem=$99\n"), std::string::npos) << err;
}

TEST_F(BridgeSnapshotTest, BadBankTrapEndsTheProcess) {
  ScopedEnv trap("BRINDLE_TRAP_BADPB", "");
  bridge_reset_for_tests();
  code(0xC08000, {0xEA});
  // The statement runs in a child process, so the exit with code 43 leaves the test program
  // running. The pattern is a regular expression matched against stderr, hence the escaped
  // brackets and dollar signs.
  EXPECT_EXIT(slice(0xC08000, 0), testing::ExitedWithCode(43), "\\[trap-badpb\\] interp entered PB=\\$C0 at pc=\\$C08000");
}

}  // namespace

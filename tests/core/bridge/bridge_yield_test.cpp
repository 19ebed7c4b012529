// Yield-owner runs: the owner's flag check, the hand-off of a nested
// call-mode run to its owner through the unwind request (and the request's
// second stage), and the poll gates, whose operand peeks must not disturb
// what they look at.
#include <gtest/gtest.h>

#include <string>

#include "core/bridge/bridge.h"
#include "tests/core/bridge/bridge_fixture.h"

namespace {

constexpr uint16_t kFlag = 0x0040;

struct BridgeYield : BridgeTest {
  // A yield-owner run from `pc` whose owner loop is at `owner`, waiting for
  // the flag at $0040 to become `wanted`.
  int32_t owner_run(uint32_t pc, uint32_t owner, uint8_t wanted) {
    return interp_bridge(&g_cpu, pc, g_cpu.S, nullptr, nullptr, static_cast<int32_t>(owner), kFlag, wanted, 0, nullptr,
                         0, 0);
  }
  // The owner's loop: LDA $0040; BNE back.
  void owner_loop(uint32_t pc) { code(pc, {0xAD, 0x40, 0x00, 0xD0, 0xFB}); }
};

TEST_F(BridgeYield, OwnerRunEndsWhenItsFlagHasTheWantedValue) {
  owner_loop(0x008100);
  struct {
    const char* what;
    uint8_t flag;
    int32_t result;
    uint32_t stop_pc;
    uint64_t steps;
  } cases[] = {
      {"flag already wanted", 0, 1, 0x008100, 0},
      // The loop goes round until j passes 16: 18 steps (LDA, BNE, ...).
      {"flag not yet wanted", 1, 1, 0x00C001, 18},
  };
  code(0x00C000, {0xCB});
  for (const auto& c : cases) {
    ASSERT_EQ(slice(0x00C000, 0), 1);  // a stop PC of its own: $C001
    set_native(0, 1);
    g_cpu.DB = 0x7E;
    wram(kFlag) = c.flag;
    const uint64_t steps = bridge_interp_steps();
    EXPECT_EQ(owner_run(0x008100, 0x008100, 0), c.result) << c.what;
    EXPECT_EQ(bridge_stop_pc(), c.stop_pc) << c.what;
    EXPECT_EQ(bridge_interp_steps() - steps, c.steps) << c.what;
    if (c.flag) {
      EXPECT_EQ(g_cpu.DB, 0x00) << "the loop reads its flag from the program bank";
      EXPECT_EQ(g_cpu.m, 1) << "in 8-bit mode";
    }
  }
}

// The inner run's result and the request it left, as the owner's body saw them.
int32_t g_inner_result = -1;
BridgeUnwind g_inner_request = {};
uint32_t g_second_stage = 0;

int handing_off_body(CpuState* cpu) {
  cpu->S = static_cast<uint16_t>(cpu->S + 3);
  g_wram[kFlag] = 0;  // the event the owner waits for has happened
  g_inner_result =
      interp_bridge(cpu, 0x00A000, cpu->S, nullptr, nullptr, kBridgeCallMode, 0, 0, 0, nullptr, 0, 0);
  g_inner_request = g_bridge_unwind;
  g_bridge_unwind.second_stage = g_second_stage;
  return 1;  // give way
}

TEST_F(BridgeYield, NestedRunHandsOffToTheOwnerThroughTheUnwindRequest) {
  ScopedEnv watch("BRINDLE_IBRWATCH", "0-ffffff");
  bridge_reset_for_tests();
  bodies.add(0x009000, handing_off_body);
  code(0x008000, {0x22, 0x00, 0x90, 0x00});  // JSL body
  owner_loop(0x008004);
  code(0x00A000, {0x4C, 0x04, 0x80});  // the nested code jumps into the owner's loop
  wram(kFlag) = 1;
  g_frame_counter = 7;
  testing::internal::CaptureStderr();
  EXPECT_EQ(owner_run(0x008000, 0x008004, 0), 1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_inner_result, 1);
  EXPECT_EQ(g_inner_request.active, 1u);
  EXPECT_EQ(g_inner_request.pc, 0x008004u);
  EXPECT_EQ(g_inner_request.target_depth, 1);
  EXPECT_EQ(g_bridge_unwind.active, 0u) << "taken by the owner's run";
  EXPECT_EQ(bridge_stop_pc(), 0x008004u) << "the owner's run resumed its loop and found the flag";
  EXPECT_NE(err.find("[ibr] ENTER frame=7 pc=$008000"), std::string::npos) << err;
  EXPECT_NE(err.find("[ibr] nested yield hand-off -> $008004"), std::string::npos) << err;
  EXPECT_NE(err.find("[ibr] yield-unwind -> $008004"), std::string::npos) << err;
}

TEST_F(BridgeYield, SecondStageStopsTheOwnerAtTheUnwindPc) {
  bodies.add(0x009000, [](CpuState* cpu) {
    cpu->S = static_cast<uint16_t>(cpu->S + 3);
    g_bridge_unwind = {1, 0x008123, 1, 1, 0};
    return 1;
  });
  code(0x008000, {0x22, 0x00, 0x90, 0x00, 0xCB});
  // Owner mode: the request is settled here.
  EXPECT_EQ(owner_run(0x008000, 0x00F000, 0), 1);
  EXPECT_EQ(bridge_stop_pc(), 0x008123u);
  EXPECT_EQ(g_bridge_unwind.active, 0u);
  // Call mode: the request stays for the runs further out.
  set_native(1, 1);
  EXPECT_EQ(call(0x008000), 1);
  EXPECT_EQ(g_bridge_unwind.active, 1u);
  EXPECT_EQ(g_bridge_unwind.second_stage, 1u);
  g_bridge_unwind = {};
}

TEST_F(BridgeYield, PollGatesFireOnLoopsThatWouldGoRoundAgain) {
  ScopedEnv cap("BRINDLE_INTERP_STEP_CAP", "1000");
  bridge_reset_for_tests();
  struct {
    const char* what;
    uint32_t pc;
    std::initializer_list<uint8_t> loop;  // followed by WAI
    uint8_t m;
    uint16_t a;
    uint8_t mem50, mem51;
    bool fires;
    uint32_t fire_pc;
  } cases[] = {
      {"gate 1: LDA $0050 / BPL, bit 7 clear", 0x00E02C, {0xAD, 0x50, 0x00, 0x10, 0xFB}, 1, 0, 0x00, 0x00, true, 0x00E02C},
      {"gate 1: LDA $0050 / BPL, bit 7 set", 0x00E02C, {0xAD, 0x50, 0x00, 0x10, 0xFB}, 1, 0, 0x80, 0x00, false, 0},
      {"gate 1, 8-bit: the byte's bit 7 decides, not the next byte's",
       0x00E609, {0x2C, 0x50, 0x00, 0x10, 0xFB}, 1, 0, 0x80, 0x00, false, 0},
      {"gate 1, 16-bit BMI: bit 15", 0x00E50D, {0xAD, 0x50, 0x00, 0x30, 0xFB}, 0, 0, 0x00, 0x80, true, 0x00E50D},
      {"gate 2: CMP $0050 / BEQ, equal", 0x008200, {0xCD, 0x50, 0x00, 0xF0, 0xFB}, 1, 0x5A, 0x5A, 0x00, true, 0x008200},
      {"gate 2: not equal", 0x008200, {0xCD, 0x50, 0x00, 0xF0, 0xFB}, 1, 0x5A, 0x5B, 0x00, false, 0},
      {"gate 2, 16-bit compare", 0x008200, {0xCD, 0x50, 0x00, 0xF0, 0xFB}, 0, 0x1234, 0x34, 0x12, true, 0x008200},
      {"gate 2, 16-bit, high byte differs", 0x008200, {0xCD, 0x50, 0x00, 0xF0, 0xFB}, 0, 0x1234, 0x34, 0x13, false, 0},
  };
  for (const auto& c : cases) {
    code(c.pc, c.loop);
    code(c.pc + static_cast<uint32_t>(c.loop.size()), {0xCB});
    set_native(c.m, 1);
    g_cpu.A = c.a;
    wram(0x50) = c.mem50;
    wram(0x51) = c.mem51;
    wram(kFlag) = 0;
    const uint64_t steps = bridge_interp_steps();
    EXPECT_EQ(owner_run(c.pc, 0x00F000, 1), 1) << c.what;
    if (c.fires) {
      EXPECT_EQ(bridge_interp_steps() - steps, 0u) << c.what << ": before the load runs";
      EXPECT_EQ(bridge_stop_pc(), c.fire_pc) << c.what;
      EXPECT_EQ(bridge_take_wai(), 0u) << c.what;
    } else {
      EXPECT_EQ(bridge_take_wai(), 1u) << c.what << ": the loop fell through to the WAI";
    }
  }
}

TEST_F(BridgeYield, PollGatePeeksLeaveIoAsItWas) {
  // Gate 1 on RDNMI: LDA $4210 / BMI back waits for the NMI flag to drop.
  code(0x00E06B, {0xAD, 0x10, 0x42, 0x30, 0xFB, 0xCB});
  m.machine.vblank_flag = 1;
  set_native(1, 1);
  EXPECT_EQ(owner_run(0x00E06B, 0x00F000, 1), 1);
  EXPECT_EQ(bridge_stop_pc(), 0x00E06Bu);
  EXPECT_EQ(m.machine.vblank_flag, 1) << "the gate's look did not acknowledge the NMI flag";
  // Gate 2 on the WRAM port: CMP $2180 / BEQ back.
  code(0x008300, {0xCD, 0x80, 0x21, 0xF0, 0xFB, 0xCB});
  m.machine.wram_port_address = 0x0123;
  wram(0x0123) = 0x42;
  g_cpu.A = 0x42;
  EXPECT_EQ(owner_run(0x008300, 0x00F000, 1), 1);
  EXPECT_EQ(bridge_stop_pc(), 0x008300u);
  EXPECT_EQ(m.machine.wram_port_address, 0x0123u) << "the gate's look did not move the port";
}

TEST_F(BridgeYield, PadPollGateFiresAtTheBranchTarget) {
  // LDA $4218; BNE +5; LDA $4219; BEQ back to the first load; WAI.
  struct {
    uint8_t branch_offset;
    bool fires;
  } cases[] = {{0xF6, true}, {0x00, false}};
  for (const auto& c : cases) {
    code(0x008100, {0xAD, 0x18, 0x42, 0xD0, 0x05, 0xAD, 0x19, 0x42, 0xF0, c.branch_offset, 0xCB});
    set_native(1, 1);
    g_cpu.flag_z = 1;  // no button down
    EXPECT_EQ(owner_run(0x008108, 0x00F000, 1), 1);
    if (c.fires) {
      EXPECT_EQ(bridge_stop_pc(), 0x008100u);
    } else {
      EXPECT_EQ(bridge_take_wai(), 1u) << "a forward branch is no poll loop";
    }
  }
}

TEST_F(BridgeYield, GateInANestedRunUnwindsToTheOwner) {
  bodies.add(0x009000, [](CpuState* cpu) {
    cpu->S = static_cast<uint16_t>(cpu->S + 3);
    g_inner_result = interp_bridge(cpu, 0x008200, cpu->S, nullptr, nullptr, kBridgeCallMode, 0, 0, 0, nullptr, 0, 0);
    g_inner_request = g_bridge_unwind;
    return 1;
  });
  code(0x008000, {0x22, 0x00, 0x90, 0x00, 0xCB});
  code(0x008200, {0xCD, 0x50, 0x00, 0xF0, 0xFB, 0xCB});  // CMP $0050 / BEQ back
  wram(0x50) = 0x5A;
  g_cpu.A = 0x5A;
  EXPECT_EQ(owner_run(0x008000, 0x00F000, 1), 1);
  EXPECT_EQ(g_inner_result, 1);
  EXPECT_EQ(g_inner_request.active, 1u);
  EXPECT_EQ(g_inner_request.pc, 0x008200u);
  EXPECT_EQ(g_inner_request.target_depth, 1);
  EXPECT_EQ(bridge_stop_pc(), 0x008200u) << "the owner resumed the loop, and its own gate stopped it there";
  EXPECT_EQ(g_bridge_unwind.active, 0u);
}

}  // namespace

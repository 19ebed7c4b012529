// The host's measurements: when the profile starts, what a stage keeps, the
// frame-timing rows, and the state trace's lines.
#include "host/diag/host_profile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/machine/machine.h"
#include "host/base/crc32.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

std::string read_text(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

class HostProfileTest : public testing::Test {
 protected:
  // The profile lives in the global g_host_profile, so it is reset here before a test and again in
  // TearDown. The scratch folder carries the running test's name, and emptying it first keeps a
  // file left by an earlier run from passing for this one's output.
  void SetUp() override {
    host_profile_reset_for_tests();
    dir_ = test_scratch_dir("host-profile", testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // The settings are process-wide environment variables. One left set would switch on profiling,
    // timing or tracing at the next test's host_profile_init.
    for (const char* name :
         {"BRINDLE_HOST_PROFILE", "BRINDLE_HOST_PROFILE_START_FRAME", "BRINDLE_FRAME_TIMING", "BRINDLE_STATE_TRACE"}) {
      unsetenv(name);
    }
    host_profile_reset_for_tests();
  }
  std::string dir_;
};

TEST_F(HostProfileTest, StartsAtItsFrameAndKeepsEachStagesLargest) {
  setenv("BRINDLE_HOST_PROFILE", "1", 1);
  setenv("BRINDLE_HOST_PROFILE_START_FRAME", "0", 1);
  host_profile_init();
  EXPECT_EQ(g_host_profile.start_frame, 1u) << "0 means 1";
  host_profile_tick(0, 10.0);
  EXPECT_TRUE(g_host_profile.active);
  EXPECT_EQ(g_host_profile.start_time, 10.0);
  // The tick with frame count 0 makes this sample belong to profile frame 1. The tick with 1 moves
  // on to frame 2, where 0.005 becomes the largest and the smaller 0.001 adds to the count and
  // total but leaves the maximum alone: 0.002 + 0.005 + 0.001 = 0.008.
  host_profile_add(kStageGuest, 0.002);
  host_profile_tick(1, 10.1);
  host_profile_add(kStageGuest, 0.005);
  host_profile_add(kStageGuest, 0.001);
  const ProfileAccumulator& guest = g_host_profile.stages[kStageGuest];
  EXPECT_EQ(guest.count, 3u);
  EXPECT_DOUBLE_EQ(guest.total, 0.008);
  EXPECT_DOUBLE_EQ(guest.maximum, 0.005);
  EXPECT_EQ(guest.maximum_frame, 2u) << "the profile's frame is the frame count + 1";

  host_profile_reset_for_tests();
  setenv("BRINDLE_HOST_PROFILE_START_FRAME", "5", 1);
  host_profile_init();
  // Frame count 3 is profile frame 4, one short of the start frame 5, so the sample after it is
  // dropped. Frame count 4 is profile frame 5 and turns the profile on.
  host_profile_tick(3, 1.0);
  host_profile_add(kStageGuest, 1.0);
  EXPECT_FALSE(g_host_profile.active);
  EXPECT_EQ(g_host_profile.stages[kStageGuest].count, 0u) << "nothing counts before the start frame";
  host_profile_tick(4, 2.0);
  EXPECT_TRUE(g_host_profile.active);
}

TEST_F(HostProfileTest, FrameTimingRowsAndTheirFile) {
  const std::string path = dir_ + "/timing.csv";
  setenv("BRINDLE_FRAME_TIMING", path.c_str(), 1);
  host_profile_init();
  // This time is the zero point of the rows: presenting at 100.016 is written as 0.016 seconds.
  // BRINDLE_HOST_PROFILE is not set here, so the timing variable alone must start the profile.
  host_profile_tick(0, 100.0);
  host_profile_add(kStageGuest, 0.004);
  host_profile_add(kStageCompose, 0.001);
  host_profile_present(100.016, 0.96);
  host_profile_tick(1, 100.017);
  host_profile_present(100.033, 1.98);
  testing::internal::CaptureStderr();
  // The closing time gives the window its length: 100.05 - 100.0 = 0.05 seconds. The window counts
  // frames from 1, while the rows below use the frame count from 0.
  host_profile_shutdown(2, 100.05);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("video profile window: first=1 last=2 seconds=0.050000 presentations=2"), std::string::npos)
      << said;
  EXPECT_NE(said.find("video profile: stage=guest count=1 total_ms=4.000 mean_ms=4.000 max_ms=4.000 max_frame=1"),
            std::string::npos)
      << said;
  // A stage without samples is still listed, and its mean must come out as 0 although its count is
  // 0.
  EXPECT_NE(said.find("video profile: stage=deadline-wait count=0 total_ms=0.000 mean_ms=0.000"), std::string::npos);
  // Stage times belong to one row and do not run on: the 0.004 s of guest time is 4 ms in row 0
  // and is gone from row 1.
  EXPECT_EQ(
      read_text(path),
      "frame,present_seconds,guest_periods,guest_ms,raster_ms,acquire_ms,compose_ms,present_ms,trace_ms,hook_ms,"
      "events_ms,wait_ms\n"
      "0,0.016000000,0.960000,4.000000,0.000000,0.000000,1.000000,0.000000,0.000000,0.000000,0.000000,0.000000\n"
      "1,0.033000000,1.980000,0.000000,0.000000,0.000000,0.000000,0.000000,0.000000,0.000000,0.000000,0.000000\n");
}

TEST_F(HostProfileTest, ATimingFileInAMissingFolderIsReportedAndTheRunEnds) {
  setenv("BRINDLE_FRAME_TIMING", (dir_ + "/missing/timing.csv").c_str(), 1);
  host_profile_init();
  host_profile_tick(0, 1.0);
  // The capture opens after init and the tick, so the message has to come from shutdown. The state
  // trace differs: its open error is expected from init.
  testing::internal::CaptureStderr();
  host_profile_shutdown(1, 2.0);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("could not write frame timing file: " + dir_ + "/missing/timing.csv"), std::string::npos) << said;
}

TEST_F(HostProfileTest, StateTraceLines) {
  const std::string path = dir_ + "/trace.txt";
  setenv("BRINDLE_STATE_TRACE", path.c_str(), 1);
  host_profile_init();
  const CpuState saved = g_cpu;
  // Clearing the registers makes the traced values depend on the assignments below alone; wram is
  // carried over from the saved state.
  g_cpu = CpuState{};
  g_cpu.wram = saved.wram;
  g_cpu.A = 0x1234;
  g_cpu.X = 0x0005;
  g_cpu.D = 0x2100;
  g_cpu.DB = 0x7E;
  g_cpu.PB = 0xC0;
  g_cpu.flag_c = 1;
  // In the 65816 status byte carry is bit 0 and m is bit 5, so the line's last field is 0x01 +
  // 0x20 = 21 in hex.
  g_cpu.m = 1;
  host_profile_trace_frame(7);
  const uint32_t crc = crc32_compute(g_wram, kWramSize);
  const uint16_t s = g_cpu.S, y = g_cpu.Y;
  // The real state goes back before any check runs, so a failure cannot leave the made-up
  // registers to later tests.
  g_cpu = saved;
  host_profile_shutdown(7, 0);
  char expected[96];
  snprintf(expected, sizeof expected, "7,%08x,1234,0005,%04x,%04x,2100,7e,c0,21\n", crc, y, s);
  EXPECT_EQ(read_text(path), expected);

  host_profile_reset_for_tests();
  setenv("BRINDLE_STATE_TRACE", (dir_ + "/missing/trace.txt").c_str(), 1);
  testing::internal::CaptureStderr();
  host_profile_init();
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("STATE_TRACE: cannot open '" + dir_ + "/missing/trace.txt'"), std::string::npos) << said;
}

}  // namespace

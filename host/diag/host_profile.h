// The desktop host's measurements for automated runs, each switched on by a
// variable read once at start (through `host_env`):
//
// - HOST_PROFILE (a non-zero number) or FRAME_TIMING: the stage profile from
//   HOST_PROFILE_START_FRAME (1) on; nine stages, each its total, count and
//   largest duration with the frame it was seen in, logged at shutdown;
// - FRAME_TIMING=path: a row per presentation (at most 36,000) with the
//   frame, the time, the guest periods and the nine stages' durations,
//   written as CSV at shutdown;
// - STATE_TRACE=path: after each guest frame the frame count, the CRC-32 of
//   WRAM and the CPU registers, one line each.
//
// A file that cannot be opened or written is reported once; the run goes on.
#pragma once

#include <cstdint>
#include <cstdio>

enum ProfileStage : int {
  kStageGuest,
  kStageRasterCapture,
  kStageSurfaceAcquire,
  kStageCompose,
  kStageUploadPresent,
  kStageStateTrace,
  kStageGameHook,
  kStageEventPump,
  kStageDeadlineWait,
  kStageCount,
};

inline constexpr int kFrameTimingRows = 36000;

struct ProfileAccumulator {
  double total;
  double maximum;
  uint32_t count;
  uint32_t maximum_frame;
};

struct FrameTimingRow {
  uint32_t frame;
  double present_seconds;
  double guest_periods;
  double stages[kStageCount];
};

struct HostProfile {
  bool wanted;
  bool active;
  uint32_t start_frame;
  double start_time;
  uint32_t presentations;
  uint32_t frame;  // the profile's current frame: frame count + 1
  ProfileAccumulator stages[kStageCount];
  double since_row[kStageCount];  // durations since the last timing row
  const char* timing_path;
  FrameTimingRow* rows;  // kFrameTimingRows, only with FRAME_TIMING
  uint32_t row_count;
  FILE* trace;
};

extern HostProfile g_host_profile;

// Reads the variables; opens the state trace.
void host_profile_init();
// The top of a main-loop turn: the profile starts once the frame reaches its
// start frame.
void host_profile_tick(uint32_t frame_count, double now);
// A measured stage.
void host_profile_add(ProfileStage stage, double seconds);
// One presentation: counted while active, and its timing row.
void host_profile_present(double now, double guest_periods);
// After each guest frame: the state trace's line.
void host_profile_trace_frame(uint32_t frame_count);
// Shutdown: the profile's log lines, the timing file, the trace closed.
void host_profile_shutdown(uint32_t frame_count, double now);
// Frees everything and forgets the settings, for tests.
void host_profile_reset_for_tests();

/*
 * Collects timing and state data of a run in one global, `g_host_profile`, and writes it out at
 * the end. Init must come first, since it turns environment variables into settings; a tick then
 * activates the profile once the start frame is reached, and until that moment added durations and
 * presentations are discarded. Each duration goes both into its stage's running totals and into a
 * per-stage sum that the next presentation copies into a row and clears. Shutdown logs the totals,
 * writes the rows and releases the memory and the trace file. The state trace is independent of
 * the profile and needs just its open file.
 */
#include "host/diag/host_profile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/machine/machine.h"
#include "host/base/crc32.h"
#include "host/base/env_switch.h"
#include "host/diag/run_report.h"

HostProfile g_host_profile{};

namespace {

constexpr const char* kStageNames[kStageCount] = {"guest",     "raster-capture", "surface-acquire",
                                                  "compose",   "upload-present", "state-trace",
                                                  "game-hook", "event-pump",     "deadline-wait"};

// Reads the leading decimal number, so "12x" gives 12; a null pointer, text without a number or a
// value outside `long` gives the fallback. `errno` is cleared first because strtol sets it on
// overflow but does not reset it on success.
long number_or(const char* text, long fallback) {
  if (text == nullptr) return fallback;
  char* end = nullptr;
  errno = 0;
  const long value = strtol(text, &end, 10);
  return end == text || errno != 0 ? fallback : value;
}

void write_timing_file(const HostProfile& p) {
  FILE* file = fopen(p.timing_path, "w");
  if (file == nullptr) {
    host_log("could not write frame timing file: %s", p.timing_path);
    return;
  }
  fprintf(file,
          "frame,present_seconds,guest_periods,guest_ms,raster_ms,acquire_ms,compose_ms,present_ms,trace_ms,hook_ms,"
          "events_ms,wait_ms\n");
  for (uint32_t i = 0; i < p.row_count; i++) {
    const FrameTimingRow& row = p.rows[i];
    fprintf(file, "%u,%.9f,%.6f", row.frame, row.present_seconds - p.start_time, row.guest_periods);
    for (double stage : row.stages) fprintf(file, ",%.6f", stage * 1000.0);
    fputc('\n', file);
  }
  if (fclose(file) != 0) host_log("could not write frame timing file: %s", p.timing_path);
}

}  // namespace

void host_profile_init() {
  HostProfile& p = g_host_profile;
  p.timing_path = host_env("FRAME_TIMING");
  p.wanted = p.timing_path != nullptr || number_or(host_env("HOST_PROFILE"), 0) != 0;
  const long start = number_or(host_env("HOST_PROFILE_START_FRAME"), 1);
  p.start_frame = start <= 0 ? 1 : static_cast<uint32_t>(start);
  if (p.timing_path != nullptr) {
    // If the allocation fails, `rows` stays null: presentations are still counted, but no rows are
    // kept and no CSV is written.
    p.rows = static_cast<FrameTimingRow*>(calloc(kFrameTimingRows, sizeof(FrameTimingRow)));
  }
  if (const char* path = host_env("STATE_TRACE")) {
    p.trace = fopen(path, "w");
    if (p.trace == nullptr) fprintf(stderr, "STATE_TRACE: cannot open '%s': %s; no trace\n", path, strerror(errno));
  }
}

void host_profile_tick(uint32_t frame_count, double now) {
  HostProfile& p = g_host_profile;
  p.frame = frame_count + 1;
  if (p.wanted && !p.active && p.frame >= p.start_frame) {
    p.active = true;
    p.start_time = now;
  }
}

void host_profile_add(ProfileStage stage, double seconds) {
  HostProfile& p = g_host_profile;
  if (!p.active) return;
  ProfileAccumulator& a = p.stages[stage];
  a.total += seconds;
  a.count++;
  // Strictly greater, so a tie keeps the earlier frame.
  if (seconds > a.maximum) {
    a.maximum = seconds;
    a.maximum_frame = p.frame;
  }
  p.since_row[stage] += seconds;
}

void host_profile_present(double now, double guest_periods) {
  HostProfile& p = g_host_profile;
  if (!p.active) return;
  p.presentations++;
  if (p.rows != nullptr && p.row_count < kFrameTimingRows) {
    FrameTimingRow& row = p.rows[p.row_count++];
    // Undoes the + 1 of the tick, so the row carries the plain frame count.
    row.frame = p.frame > 0 ? p.frame - 1 : 0;
    row.present_seconds = now;
    row.guest_periods = guest_periods;
    memcpy(row.stages, p.since_row, sizeof row.stages);
  }
  // Cleared even when the row table is full or absent, so the sums cover just the time since the
  // last presentation.
  memset(p.since_row, 0, sizeof p.since_row);
}

void host_profile_trace_frame(uint32_t frame_count) {
  FILE* trace = g_host_profile.trace;
  if (trace == nullptr) return;
  const CpuState& cpu = g_cpu;
  fprintf(trace, "%u,%08x,%04x,%04x,%04x,%04x,%04x,%02x,%02x,%02x\n", frame_count, crc32_compute(g_wram, kWramSize),
          cpu.A, cpu.X, cpu.Y, cpu.S, cpu.D, cpu.DB, cpu.PB, cpu_state_pack_p(&cpu));
}

void host_profile_shutdown(uint32_t frame_count, double now) {
  HostProfile& p = g_host_profile;
  if (p.active) {
    host_log("video profile window: first=%u last=%u seconds=%.6f presentations=%u", p.start_frame, frame_count,
             now - p.start_time, p.presentations);
    for (int stage = 0; stage < kStageCount; stage++) {
      const ProfileAccumulator& a = p.stages[stage];
      host_log("video profile: stage=%s count=%u total_ms=%.3f mean_ms=%.3f max_ms=%.3f max_frame=%u",
               kStageNames[stage], a.count, a.total * 1000.0, a.count ? a.total * 1000.0 / a.count : 0.0,
               a.maximum * 1000.0, a.maximum_frame);
    }
  }
  if (p.timing_path != nullptr && p.rows != nullptr) write_timing_file(p);
  // Nulling `rows` and, below, `trace` lets a second shutdown or the test reset run without
  // freeing or closing twice.
  free(p.rows);
  p.rows = nullptr;
  if (p.trace != nullptr && fclose(p.trace) != 0)
    fprintf(stderr, "STATE_TRACE: the trace could not be written whole\n");
  p.trace = nullptr;
}

void host_profile_reset_for_tests() {
  free(g_host_profile.rows);
  if (g_host_profile.trace != nullptr) fclose(g_host_profile.trace);
  g_host_profile = HostProfile{};
}

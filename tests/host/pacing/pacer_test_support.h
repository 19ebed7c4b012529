// A fake clock for the pacer and a main loop's pacing driven by it: sleeps
// run a little long as real ones do, a frame and a presentation cost time,
// and a presenter with vsync waits for the display's next refresh.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "host/config/host_config.h"
#include "host/pacing/frame_pacer.h"
#include "host/pacing/pacing_mode.h"

struct FakeClock {
  double now = 1000.0;          // not 0: nothing may rely on the clock starting there
  double sleep_overrun = 0.0007;  // a sleep of n ms lasts n + 0.7 ms
  double poll_cost = 0.00005;     // a sleep of 0 ms, one reading of the clock
  double longest_sleep_ms = 0;
  uint64_t sleeps = 0;
};

inline double fake_now(void* context) { return static_cast<FakeClock*>(context)->now; }

inline void fake_sleep(void* context, uint32_t milliseconds) {
  FakeClock* clock = static_cast<FakeClock*>(context);
  clock->sleeps++;
  if (milliseconds > clock->longest_sleep_ms) clock->longest_sleep_ms = milliseconds;
  clock->now += milliseconds == 0 ? clock->poll_cost : milliseconds / 1000.0 + clock->sleep_overrun;
}

inline PacerClock fake_pacer_clock(FakeClock* clock) { return PacerClock{clock, fake_now, fake_sleep}; }

// A display and a game's hook that presents at the display's rate.
inline double present_at_display_rate(double display_hz) { return display_hz > 0.0 ? display_hz : 60.0; }

struct LoopSetup {
  HostConfig config{};
  double display_hz = 60.0;
  double (*present_rate_hook)(double) = nullptr;
  bool turbo = false;
  bool audio_open = true;
  bool keep_phase = false;
  double frame_cost = 0.004;    // seconds a guest frame takes
  double present_cost = 0.0005;  // seconds a presentation takes without vsync
  double stall_at = -1;         // seconds into the run: the process stops for `stall_seconds`
  double stall_seconds = 0;
};

struct LoopRun {
  std::vector<double> frames;    // seconds into the run at which each guest frame began
  std::vector<double> presents;  // and each presentation
  std::vector<double> alphas;
  std::vector<bool> throttled;   // the audio throttle during each frame
  FramePacer pacer{};
  double start = 0;  // the clock when the run began
};

// The pacing steps of the main loop for `seconds` of fake time: the present
// rate looked up every 0.25 s, a waiting turn that presents when due and
// sleeps, or a guest frame followed by the deadline's advance and a
// presentation.
inline LoopRun run_paced_loop(FakeClock* clock, const LoopSetup& setup, double seconds) {
  LoopRun run;
  const PacerClock pacer_clock = fake_pacer_clock(clock);
  const double start = clock->now;
  run.start = start;
  const double hint = pacer_present_rate_hint(setup.present_rate_hook);
  const int vsync = host_vsync_mode(&setup.config, hint);
  const double guest_hz = kPacerDefaultGuestHz;
  pacer_reset(&run.pacer, clock->now, guest_hz, hint > 0.0 ? hint : guest_hz);
  double next_rate_check = clock->now;
  bool stalled = false;

  auto present = [&](double alpha) {
    run.presents.push_back(clock->now - start);
    run.alphas.push_back(alpha);
    clock->now += setup.present_cost;
    if (vsync != 0) {
      const double period = 1.0 / setup.display_hz;
      clock->now = (std::floor(clock->now / period) + 1.0) * period;
    }
  };

  while (clock->now - start < seconds) {
    const double now = clock->now;
    if (now >= next_rate_check) {
      pacer_set_present_rate(&run.pacer, now,
                             pacer_present_rate(setup.present_rate_hook, setup.display_hz, guest_hz));
      next_rate_check = now + 0.25;
    }
    const PacingMode mode = pacing_mode(&setup.config, setup.turbo, hint, setup.audio_open);
    double alpha = 0;
    if (pacing_turn_waits(&run.pacer, &mode, now)) {
      if (pacing_take_present(&run.pacer, &mode, now, PresentPoint::kWaiting, &alpha)) present(alpha);
      pacer_wait_until(&pacer_clock, pacing_wake_time(&run.pacer, &mode));
      continue;
    }
    run.frames.push_back(now - start);
    run.throttled.push_back(mode.audio_throttle);
    clock->now += setup.frame_cost;
    if (!stalled && setup.stall_at >= 0 && clock->now - start >= setup.stall_at) {
      clock->now += setup.stall_seconds;
      stalled = true;
    }
    pacing_end_guest_frame(&run.pacer, &mode, clock->now, setup.keep_phase, 1.0);
    if (pacing_take_present(&run.pacer, &mode, clock->now, PresentPoint::kAfterGuestFrame, &alpha)) present(alpha);
  }
  return run;
}

// How many of `times` fall in [from, to).
inline size_t count_between(const std::vector<double>& times, double from, double to) {
  size_t count = 0;
  for (double time : times) count += time >= from && time < to;
  return count;
}

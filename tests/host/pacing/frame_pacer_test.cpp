// The frame pacer against a fake clock: its deadline arithmetic, the wait,
// frames at the console's rate and presentations at the display's without
// drift, and no race to catch up after the process stood still.
#include "host/pacing/frame_pacer.h"

#include <SDL3/SDL_hints.h>
#include <SDL3/SDL_init.h>
#include <SDL3/SDL_video.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "tests/host/pacing/pacer_test_support.h"

namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(FramePacer, ResetTakesOnlyRatesAboveZero) {
  struct Case {
    double guest_hz, present_hz, want_guest, want_present;
  };
  const Case cases[] = {
      {50.0, 75.0, 50.0, 75.0},
      {kNan, -1.0, kPacerDefaultGuestHz, 60.0},
      {0.0, 0.0, kPacerDefaultGuestHz, 60.0},
      {kInf, kNan, kPacerDefaultGuestHz, 60.0},
      {-60.0, kInf, kPacerDefaultGuestHz, 60.0},
  };
  for (const Case& c : cases) {
    FramePacer pacer{};
    pacer.presents = 7;
    pacer_reset(&pacer, 12.5, c.guest_hz, c.present_hz);
    EXPECT_EQ(pacer.guest_hz, c.want_guest) << c.guest_hz;
    EXPECT_EQ(pacer.present_hz, c.want_present) << c.present_hz;
    EXPECT_EQ(pacer.guest_due, 12.5);
    EXPECT_EQ(pacer.present_due, 12.5);
    EXPECT_EQ(pacer.presents, 0u);
    EXPECT_TRUE(pacer_guest_due(&pacer, 12.5));
    EXPECT_FALSE(pacer_guest_due(&pacer, 12.4));
  }
}

TEST(FramePacer, GuestDeadlineKeepsItsPhaseOrStartsAfresh) {
  FramePacer pacer{};
  pacer_reset(&pacer, 10.0, 60.0, 60.0);
  // On time: the deadline moves a whole period from the last one, however
  // late within the period the frame ended.
  EXPECT_DOUBLE_EQ(pacer_advance_guest(&pacer, 10.010, false, 1.0), 10.0 + 1.0 / 60);
  // The sound unit's ratio stretches the period.
  EXPECT_DOUBLE_EQ(pacer_advance_guest(&pacer, 10.020, false, 1.5), 10.0 + 2.5 / 60);
  // A ratio that is no rate counts as 1: a NaN deadline would never come due.
  for (double ratio : {kNan, 0.0, -1.0, kInf}) {
    const double before = pacer.guest_due;
    EXPECT_DOUBLE_EQ(pacer_advance_guest(&pacer, before - 0.001, false, ratio), before + 1.0 / 60) << ratio;
  }
  // 50 ms behind: one period from now, not from the missed deadline.
  pacer_reset(&pacer, 10.0, 60.0, 60.0);
  EXPECT_DOUBLE_EQ(pacer_advance_guest(&pacer, 10.050, false, 1.0), 10.050 + 1.0 / 60);
  // Keeping the phase, the same lateness is caught up...
  pacer_reset(&pacer, 10.0, 60.0, 60.0);
  EXPECT_DOUBLE_EQ(pacer_advance_guest(&pacer, 10.050, true, 1.0), 10.0 + 1.0 / 60);
  // ... but not a stall of seconds.
  pacer_reset(&pacer, 10.0, 60.0, 60.0);
  EXPECT_DOUBLE_EQ(pacer_advance_guest(&pacer, 15.0, true, 1.0), 15.0 + 1.0 / 60);
  EXPECT_EQ(pacer.guest_frames, 1u);
}

TEST(FramePacer, PresentDeadlineSkipsMissedPeriods) {
  FramePacer pacer{};
  pacer_reset(&pacer, 0.0, 60.0, 60.0);
  // 40 ms late at 60 Hz: two whole periods passed unpresented.
  EXPECT_DOUBLE_EQ(pacer_advance_present(&pacer, 0.040), 3.0 / 60);
  EXPECT_EQ(pacer.skipped_present_periods, 2u);
  EXPECT_EQ(pacer.presents, 1u);
  // Early or on time: one period on, nothing skipped.
  EXPECT_DOUBLE_EQ(pacer_advance_present(&pacer, 0.045), 4.0 / 60);
  EXPECT_EQ(pacer.skipped_present_periods, 2u);

  // A new display rate is due at once; the same rate or no rate changes nothing.
  pacer_set_present_rate(&pacer, 1.0, 60.0);
  EXPECT_DOUBLE_EQ(pacer.present_due, 4.0 / 60);
  pacer_set_present_rate(&pacer, 1.0, kNan);
  pacer_set_present_rate(&pacer, 1.0, 0.0);
  EXPECT_EQ(pacer.present_hz, 60.0);
  pacer_set_present_rate(&pacer, 1.0, 144.0);
  EXPECT_EQ(pacer.present_hz, 144.0);
  EXPECT_EQ(pacer.present_due, 1.0);
  EXPECT_DOUBLE_EQ(pacer_next_wake(&pacer), std::min(pacer.guest_due, 1.0));
}

TEST(FramePacer, BlendAlphaRunsOverTheGuestPeriod) {
  FramePacer pacer{};
  pacer_reset(&pacer, 0.0, 50.0, 60.0);
  pacer_advance_guest(&pacer, 0.0, false, 1.0);  // due at 0.02
  EXPECT_DOUBLE_EQ(pacer_blend_alpha(&pacer, 0.0), 0.0);
  EXPECT_NEAR(pacer_blend_alpha(&pacer, 0.005), 0.25, 1e-12);
  EXPECT_DOUBLE_EQ(pacer_blend_alpha(&pacer, 0.02), 1.0);
  EXPECT_DOUBLE_EQ(pacer_blend_alpha(&pacer, 0.5), 1.0);
  EXPECT_DOUBLE_EQ(pacer_blend_alpha(&pacer, -0.5), 0.0);
}

double twice(double display_hz) { return display_hz * 2; }
double no_rate(double) { return kNan; }

TEST(FramePacer, PresentRateFromTheGamesHook) {
  EXPECT_EQ(pacer_present_rate(nullptr, 144.0, 60.1), 60.1);
  EXPECT_EQ(pacer_present_rate(twice, 75.0, 60.1), 150.0);
  EXPECT_EQ(pacer_present_rate(no_rate, 75.0, 60.1), 60.1);
  EXPECT_EQ(pacer_present_rate(present_at_display_rate, 144.0, 60.1), 144.0);
  EXPECT_EQ(pacer_present_rate_hint(nullptr), 0.0);
  EXPECT_EQ(pacer_present_rate_hint(twice), 0.0);
  EXPECT_EQ(pacer_present_rate_hint(no_rate), 0.0);
  EXPECT_EQ(pacer_present_rate_hint(present_at_display_rate), 60.0);
}

TEST(FramePacer, DisplayRateWithoutOneReported) {
  EXPECT_EQ(host_display_hz(nullptr), 60.0);
  // SDL's dummy display has a mode without a refresh rate.
  SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "dummy");
  ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_VIDEO)) << SDL_GetError();
  SDL_Window* window = SDL_CreateWindow("pacer", 320, 240, SDL_WINDOW_HIDDEN);
  ASSERT_NE(window, nullptr) << SDL_GetError();
  EXPECT_EQ(host_display_hz(window), 60.0);
  SDL_DestroyWindow(window);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  SDL_ResetHint(SDL_HINT_VIDEO_DRIVER);
}

TEST(FramePacer, WaitSleepsToTheDeadlineAndNotPast) {
  for (double lead : {0.0, -0.5, 0.0004, 0.0016, 0.0163, 1.0}) {
    FakeClock fake;
    const PacerClock clock = fake_pacer_clock(&fake);
    const double wake = fake.now + lead;
    pacer_wait_until(&clock, wake);
    if (lead <= 0) {
      EXPECT_EQ(fake.sleeps, 0u) << lead;
      continue;
    }
    EXPECT_GE(fake.now, wake) << lead;
    // Sleeps that run 0.7 ms long still end within one reading of the
    // deadline (or the overrun of a sleep taken with more than 1.5 ms left).
    EXPECT_LT(fake.now - wake, 0.00025) << lead;
    EXPECT_LE(fake.longest_sleep_ms, std::max(0.0, lead * 1000 - 0.5)) << lead;
    // Whole milliseconds until the last stretch: a second of waiting is a
    // few dozen sleeps, not thousands of readings.
    EXPECT_LT(fake.sleeps, 80u) << lead;
  }
}

TEST(FramePacer, FramesAtTheConsoleRateWithoutDriftOverTenMinutes) {
  FakeClock fake;
  LoopSetup setup;
  config_set_defaults(&setup.config);
  setup.config.vsync = 0;
  const double seconds = 600;
  const LoopRun run = run_paced_loop(&fake, setup, seconds);
  const double expected = seconds * kPacerDefaultGuestHz;
  EXPECT_NEAR(static_cast<double>(run.frames.size()), expected, 1.0);
  // Every frame starts on its own deadline, the last as the first: sleeping
  // late never moves a later deadline.
  for (size_t frame : {size_t{1}, size_t{3600}, run.frames.size() - 1}) {
    EXPECT_NEAR(run.frames[frame], frame / kPacerDefaultGuestHz, 0.0003) << frame;
  }
  // Without a present-rate hook every rendered frame is presented, unblended.
  EXPECT_EQ(run.presents.size(), run.frames.size());
  EXPECT_EQ(run.alphas.back(), 1.0);
}

TEST(FramePacer, PresentsAtTheDisplayRate) {
  for (double display_hz : {60.0, 75.0, 120.0, 144.0}) {
    FakeClock fake;
    LoopSetup setup;
    config_set_defaults(&setup.config);
    setup.display_hz = display_hz;
    setup.present_rate_hook = present_at_display_rate;
    const double seconds = 600;
    const LoopRun run = run_paced_loop(&fake, setup, seconds);
    EXPECT_NEAR(static_cast<double>(run.frames.size()), seconds * kPacerDefaultGuestHz, 1.0) << display_hz;
    EXPECT_NEAR(static_cast<double>(run.presents.size()), seconds * display_hz, 1.0) << display_hz;
    EXPECT_EQ(run.pacer.skipped_present_periods, 0u) << display_hz;
    // Evenly: every second of the run has its share.
    for (double second : {0.0, 299.0, 598.0}) {
      EXPECT_NEAR(static_cast<double>(count_between(run.presents, second, second + 1)), display_hz, 1.0)
          << display_hz << " at " << second;
    }
    // The present deadline stands whole periods after the start, however
    // late a presentation behind a guest frame came.
    EXPECT_NEAR(run.pacer.present_due - run.start, run.presents.size() / display_hz, 1e-6) << display_hz;
    // Presentations between guest frames blend them.
    size_t blended = 0;
    for (double alpha : run.alphas) blended += alpha > 0.0 && alpha < 1.0;
    EXPECT_GT(blended, run.alphas.size() / 2) << display_hz;
  }
}

TEST(FramePacer, AStallIsNotCaughtUpByRacing) {
  for (bool keep_phase : {false, true}) {
    FakeClock fake;
    LoopSetup setup;
    config_set_defaults(&setup.config);
    setup.present_rate_hook = present_at_display_rate;
    setup.display_hz = 75.0;
    setup.keep_phase = keep_phase;
    setup.stall_at = 2.0;  // the process is stopped for 5 s
    setup.stall_seconds = 5.0;
    const LoopRun run = run_paced_loop(&fake, setup, 10.0);
    // The second after the stall runs at the usual rate.
    EXPECT_NEAR(static_cast<double>(count_between(run.frames, 7.01, 8.01)), kPacerDefaultGuestHz, 1.0)
        << keep_phase;
    EXPECT_NEAR(static_cast<double>(count_between(run.presents, 7.01, 8.01)), 75.0, 1.0) << keep_phase;
    // The frames and presentations the stall took are gone, not run later.
    EXPECT_NEAR(static_cast<double>(run.frames.size()), 5.0 * kPacerDefaultGuestHz, 2.0) << keep_phase;
    EXPECT_NEAR(static_cast<double>(run.pacer.skipped_present_periods), 5.0 * 75.0, 2.0) << keep_phase;
  }
}

TEST(FramePacer, AShortHitchIsCaughtUpOnlyWhenTheGameKeepsItsPhase) {
  for (bool keep_phase : {false, true}) {
    FakeClock fake;
    LoopSetup setup;
    config_set_defaults(&setup.config);
    setup.config.vsync = 0;
    setup.keep_phase = keep_phase;
    setup.stall_at = 1.0;  // a 100 ms hitch
    setup.stall_seconds = 0.1;
    const LoopRun run = run_paced_loop(&fake, setup, 10.0);
    const double all = 10.0 * kPacerDefaultGuestHz;
    if (keep_phase) {
      EXPECT_NEAR(static_cast<double>(run.frames.size()), all, 1.0);
    } else {
      EXPECT_NEAR(static_cast<double>(run.frames.size()), all - 0.1 * kPacerDefaultGuestHz, 1.5);
    }
  }
}

}  // namespace

// What paces the game from the settings: the deadline waits, presentation
// pacing, the audio throttle and vsync; and that DisableFrameDelay still
// leaves the game paced.
#include "host/pacing/pacing_mode.h"

#include <gtest/gtest.h>

#include "tests/host/pacing/pacer_test_support.h"

namespace {

TEST(PacingMode, FromTurboFrameDelayHintAndAudio) {
  struct Case {
    bool turbo, disable_frame_delay;
    double hint;
    bool audio_open;
    bool waits, paced_presentation, throttle;
  };
  const Case cases[] = {
      {false, false, 0.0, true, true, false, true},
      {false, false, 60.0, true, true, true, true},
      {false, false, 60.0, false, true, true, false},
      {true, false, 60.0, true, false, false, false},
      // The deadline waits go, the throttle stays.
      {false, true, 0.0, true, false, false, true},
      {false, true, 60.0, true, false, false, true},
      {false, true, 0.0, false, false, false, false},
      {true, true, 0.0, true, false, false, false},
  };
  for (const Case& c : cases) {
    HostConfig config{};
    config_set_defaults(&config);
    config.disable_frame_delay = c.disable_frame_delay;
    const PacingMode mode = pacing_mode(&config, c.turbo, c.hint, c.audio_open);
    const std::string label = "turbo " + std::to_string(c.turbo) + " disable " + std::to_string(c.disable_frame_delay) +
                              " hint " + std::to_string(c.hint) + " audio " + std::to_string(c.audio_open);
    EXPECT_EQ(mode.deadline_waits, c.waits) << label;
    EXPECT_EQ(mode.paced_presentation, c.paced_presentation) << label;
    EXPECT_EQ(mode.audio_throttle, c.throttle) << label;
  }
}

TEST(PacingMode, VsyncFollowsTheSettingUnlessThePacerPresents) {
  struct Case {
    uint8_t vsync;
    bool disable_frame_delay;
    double hint;
    int mode;
  };
  const Case cases[] = {
      {0, false, 0.0, 0}, {1, false, 0.0, 1}, {2, false, 0.0, -1}, {7, false, 0.0, 1},
      {1, false, 60.0, 0}, {2, false, 60.0, 0},
      // DisableFrameDelay keeps vsync as the setting says: with the deadline
      // waits gone, vsync is what holds the game to the display.
      {1, true, 0.0, 1}, {2, true, 0.0, -1}, {0, true, 0.0, 0}, {1, true, 60.0, 1},
  };
  for (const Case& c : cases) {
    HostConfig config{};
    config_set_defaults(&config);
    config.vsync = c.vsync;
    config.disable_frame_delay = c.disable_frame_delay;
    EXPECT_EQ(host_vsync_mode(&config, c.hint), c.mode)
        << "VSync " << int{c.vsync} << " DisableFrameDelay " << c.disable_frame_delay << " hint " << c.hint;
  }
}

TEST(PacingMode, PresentPoints) {
  FramePacer pacer{};
  pacer_reset(&pacer, 0.0, 50.0, 100.0);
  pacer_advance_guest(&pacer, 0.0, false, 1.0);  // guest due at 0.02
  pacer_advance_present(&pacer, 0.0);            // present due at 0.01
  const PacingMode paced{true, true, true};
  const PacingMode plain{true, false, true};
  double alpha = -1;
  // Before the present deadline only the last frame of a run presents.
  EXPECT_FALSE(pacing_take_present(&pacer, &paced, 0.005, PresentPoint::kWaiting, &alpha));
  EXPECT_FALSE(pacing_take_present(&pacer, &paced, 0.005, PresentPoint::kAfterGuestFrame, &alpha));
  EXPECT_EQ(alpha, -1);
  EXPECT_TRUE(pacing_take_present(&pacer, &plain, 0.005, PresentPoint::kAfterGuestFrame, &alpha));
  EXPECT_DOUBLE_EQ(pacer.present_due, 0.02);
  EXPECT_FALSE(pacing_take_present(&pacer, &plain, 0.03, PresentPoint::kWaiting, &alpha));
  EXPECT_TRUE(pacing_take_present(&pacer, &paced, 0.015, PresentPoint::kLastFrame, &alpha));
  EXPECT_NEAR(alpha, 0.75, 1e-12);
  EXPECT_TRUE(pacing_take_present(&pacer, &paced, 0.031, PresentPoint::kWaiting, &alpha));
  EXPECT_EQ(alpha, 1.0);  // the guest deadline has passed
  EXPECT_DOUBLE_EQ(pacer.present_due, 0.04);

  // Equal rates present the newest frame as it is.
  pacer_reset(&pacer, 0.0, 60.0, 60.0);
  pacer_advance_guest(&pacer, 0.0, false, 1.0);
  EXPECT_TRUE(pacing_take_present(&pacer, &paced, 0.0, PresentPoint::kAfterGuestFrame, &alpha));
  EXPECT_EQ(alpha, 1.0);

  // The wake time: the guest deadline, or both under paced presentation.
  pacer_reset(&pacer, 0.0, 50.0, 100.0);
  pacer_advance_guest(&pacer, 0.0, false, 1.0);
  pacer_advance_present(&pacer, 0.0);
  EXPECT_DOUBLE_EQ(pacing_wake_time(&pacer, &plain), 0.02);
  EXPECT_DOUBLE_EQ(pacing_wake_time(&pacer, &paced), 0.01);
  EXPECT_TRUE(pacing_turn_waits(&pacer, &plain, 0.019));
  EXPECT_FALSE(pacing_turn_waits(&pacer, &plain, 0.02));
  const PacingMode unpaced{false, false, true};
  EXPECT_FALSE(pacing_turn_waits(&pacer, &unpaced, 0.0));
  pacing_end_guest_frame(&pacer, &unpaced, 0.5, false, 1.0);
  EXPECT_EQ(pacer.guest_due, 0.5);
  EXPECT_EQ(pacer.present_hz, 100.0);
}

// DisableFrameDelay on a 60 Hz display with VSync on: no deadline waits, yet
// the presenter's vsync holds the game to the display's rate instead of the
// frames running as fast as the machine can draw them.
TEST(PacingMode, DisableFrameDelayStillPacedByVsync) {
  FakeClock fake;
  LoopSetup setup;
  config_set_defaults(&setup.config);
  setup.config.disable_frame_delay = true;
  setup.config.vsync = 1;
  const LoopRun run = run_paced_loop(&fake, setup, 10.0);
  EXPECT_NEAR(static_cast<double>(run.frames.size()), 600.0, 2.0);
  EXPECT_EQ(run.presents.size(), run.frames.size());
  for (bool throttled : run.throttled) ASSERT_TRUE(throttled);

  // The game's own presentation pacing is off without the deadline waits, so
  // vsync takes over there too.
  FakeClock fake_hinted;
  setup.present_rate_hook = present_at_display_rate;
  setup.display_hz = 75.0;
  const LoopRun hinted = run_paced_loop(&fake_hinted, setup, 10.0);
  EXPECT_NEAR(static_cast<double>(hinted.frames.size()), 750.0, 2.0);

  // Turbo is unpaced by design: only the frames' own cost limits it.
  FakeClock fake_turbo;
  setup.present_rate_hook = nullptr;
  setup.config.vsync = 0;
  setup.turbo = true;
  const LoopRun turbo = run_paced_loop(&fake_turbo, setup, 1.0);
  EXPECT_GT(turbo.frames.size(), 200u);
  for (bool throttled : turbo.throttled) ASSERT_FALSE(throttled);
}

}  // namespace

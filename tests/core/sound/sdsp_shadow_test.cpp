// The S-DSP shadow: the floating-point re-mix, the window verdicts with
// calibration, degradation and back-off, and its place in the S-DSP frame.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/sound/sdsp.h"
#include "core/sound/sdsp_shadow.h"
#include "tests/core/sound/sdsp_fixture.h"

namespace {

constexpr int kWindowFrames = kDspShadowBlocks * kDspShadowBlockFrames;

std::unique_ptr<DspShadow> make_shadow(uint32_t back_off) {
  auto shadow = std::make_unique<DspShadow>();
  shadow->enabled = 1;
  shadow->gain = 1.0f;
  shadow->back_off = back_off;
  return shadow;
}

// One window of steady levels; returns the verdict of its last frame.
int32_t feed_window(DspShadow* shadow, float canonical, float shadowed) {
  int32_t verdict = kDspShadowNoVerdict;
  for (int i = 0; i < kWindowFrames; i++) {
    verdict = dsp_shadow_judge(shadow, canonical, -canonical, shadowed, -shadowed);
    if (i < kWindowFrames - 1 && verdict != kDspShadowNoVerdict) ADD_FAILURE() << "verdict inside a window at " << i;
  }
  return verdict;
}

// Levels settle within a few blocks; the first window after a change of
// level is a warm-up whose verdict the tests do not rely on.
void settle(DspShadow* shadow, float canonical, float shadowed) { feed_window(shadow, canonical, shadowed); }

TEST(SdspShadow, SilentWindowGivesNoVerdict) {
  auto shadow = make_shadow(1);
  EXPECT_EQ(feed_window(shadow.get(), 0.001f, 0.001f), kDspShadowNoVerdict);
  EXPECT_EQ(shadow->block_count, 0u);
  EXPECT_EQ(shadow->frames_in_block, 0u);
}

TEST(SdspShadow, SteadyLevelCorrelatesFullyAndTheFirstAcceptedWindowActivates) {
  auto shadow = make_shadow(1);
  settle(shadow.get(), 0.5f, 0.5f);
  EXPECT_EQ(shadow->active, 0);
  EXPECT_EQ(feed_window(shadow.get(), 0.5f, 0.5f), kDspShadowAccepted);
  EXPECT_FLOAT_EQ(shadow->last_correlation, 1.0f);
  EXPECT_NEAR(shadow->last_ratio, 1.0f, 1e-4);
  EXPECT_EQ(shadow->active, 1);
  EXPECT_EQ(shadow->low_correlation, 0);
}

TEST(SdspShadow, VaryingLevelsCorrelateThroughTheBlocks) {
  auto shadow = make_shadow(1);
  int32_t verdict = kDspShadowNoVerdict;
  for (int window = 0; window < 2; window++) {
    for (int i = 0; i < kWindowFrames; i++) {
      // A level that swells and fades every 4096 frames, the same on both sides.
      const float level = 0.1f + 0.4f * static_cast<float>((i / 4096) % 2);
      verdict = dsp_shadow_judge(shadow.get(), level, level, level * 1.1f, level * 1.1f);
    }
  }
  EXPECT_EQ(verdict, kDspShadowAccepted);
  EXPECT_GT(shadow->last_correlation, 0.99f);
  EXPECT_NEAR(shadow->last_ratio, 1.1f, 1e-3);
}

TEST(SdspShadow, DegradesAfterThreeRejectionsAndBacksOff) {
  auto shadow = make_shadow(1);
  settle(shadow.get(), 0.5f, 0.5f);
  ASSERT_EQ(feed_window(shadow.get(), 0.5f, 0.5f), kDspShadowAccepted);
  ASSERT_EQ(shadow->active, 1);

  // A shadow level of a tenth is outside both the calibration and the
  // accepted ranges: a rejection each window.
  settle(shadow.get(), 0.5f, 0.05f);  // first rejection
  EXPECT_EQ(feed_window(shadow.get(), 0.5f, 0.05f), kDspShadowRejected);
  EXPECT_EQ(shadow->active, 1);
  EXPECT_EQ(feed_window(shadow.get(), 0.5f, 0.05f), kDspShadowRejected);
  EXPECT_EQ(shadow->active, 0);
  EXPECT_EQ(shadow->degradations, 1u);
  EXPECT_EQ(shadow->back_off, 2u);
  EXPECT_EQ(std::string(shadow->message).rfind("shadow/canon correlation 1.00, level ratio 0.10", 0), 0u)
      << shadow->message;

  // Two accepted windows are needed now, then four.
  settle(shadow.get(), 0.5f, 0.5f);
  EXPECT_EQ(shadow->active, 0);
  EXPECT_EQ(feed_window(shadow.get(), 0.5f, 0.5f), kDspShadowAccepted);
  EXPECT_EQ(shadow->active, 1);
  settle(shadow.get(), 0.5f, 0.05f);
  feed_window(shadow.get(), 0.5f, 0.05f);
  feed_window(shadow.get(), 0.5f, 0.05f);
  EXPECT_EQ(shadow->back_off, 4u);
  for (int i = 0; i < 3; i++) {
    feed_window(shadow.get(), 0.5f, 0.5f);
    EXPECT_EQ(shadow->active, 0);
  }
  feed_window(shadow.get(), 0.5f, 0.5f);
  EXPECT_EQ(shadow->active, 1);
}

TEST(SdspShadow, BackOffNeverExceedsSixteen) {
  auto shadow = make_shadow(16);
  shadow->active = 1;
  settle(shadow.get(), 0.5f, 0.05f);
  feed_window(shadow.get(), 0.5f, 0.05f);
  feed_window(shadow.get(), 0.5f, 0.05f);
  EXPECT_EQ(shadow->degradations, 1u);
  EXPECT_EQ(shadow->back_off, 16u);
}

TEST(SdspShadow, SteadyWrongLevelCalibratesTheGain) {
  auto shadow = make_shadow(1);
  settle(shadow.get(), 0.5f, 0.25f);  // the warm-up correlates too poorly to calibrate
  for (int i = 0; i < 3; i++) EXPECT_EQ(feed_window(shadow.get(), 0.5f, 0.25f), kDspShadowNoVerdict);
  EXPECT_EQ(shadow->calibrated, 1);
  EXPECT_NEAR(shadow->gain, 2.0f, 1e-3);
  // Once calibrated, the same half level is a rejection, not a calibration.
  EXPECT_EQ(feed_window(shadow.get(), 0.5f, 0.25f), kDspShadowRejected);
  EXPECT_EQ(shadow->low_correlation, 0);
}

TEST(SdspShadow, AfterSixCalibrationRatiosAWrongLevelIsRejected) {
  auto shadow = make_shadow(1);
  // After the warm-up, ratios that never agree within 10 %: 0.6, 0.3, 0.6, ...
  for (int i = 0; i < 7; i++) {
    const float level = i % 2 ? 0.3f : 0.15f;
    settle(shadow.get(), 0.5f, level);
  }
  EXPECT_EQ(shadow->ratio_count, 6u);
  EXPECT_EQ(shadow->calibrated, 0);
  settle(shadow.get(), 0.5f, 0.25f);
  EXPECT_EQ(feed_window(shadow.get(), 0.5f, 0.25f), kDspShadowRejected);
}

TEST(SdspShadow, MixFollowsTheVoiceState) {
  DspUnit t(0x20);
  auto shadow = make_shadow(1);
  t.dsp->main_volume_left = 64;
  t.dsp->main_volume_right = -64;
  DspVoice& noise = t.voice(0);
  noise.noise_enable = 1;
  noise.envelope = 1024;
  noise.volume_left = 64;
  noise.volume_right = 32;
  DspVoice& sampled = t.voice(1);
  sampled.pitch_counter = 0x1000;  // sample 1, t = 0: half of buffer entry 3
  sampled.buffer[3] = 400;
  sampled.envelope = 2048;
  sampled.volume_left = 64;
  float left = 0;
  float right = 0;
  dsp_shadow_mix(shadow.get(), t.dsp.get(), &left, &right);
  // Noise -16384 at half envelope, volume 1 (left) and 1/2 (right); the
  // sampled voice adds 200; main volume 1/2 and -1/2.
  EXPECT_FLOAT_EQ(left, (-8192.0f + 200.0f) * 0.5f);
  EXPECT_FLOAT_EQ(right, -4096.0f * -0.5f);
  shadow->gain = 2.0f;
  dsp_shadow_mix(shadow.get(), t.dsp.get(), &left, &right);
  EXPECT_FLOAT_EQ(right, 4096.0f);
}

TEST(SdspShadow, ReplacesTheFrameOnlyWhileEnabledAndActive) {
  DspUnit t(0x20);
  auto shadow = make_shadow(1);
  int32_t left = 0;
  int32_t right = 0;
  dsp_shadow_apply(shadow.get(), t.dsp.get(), 1000, -1000, &left, &right);
  EXPECT_EQ(left, 1000);  // inactive: the integer frame
  shadow->active = 1;
  dsp_shadow_apply(shadow.get(), t.dsp.get(), 1000, -1000, &left, &right);
  EXPECT_EQ(left, 0);  // silent voices: the shadow frame
  EXPECT_EQ(right, 0);
  shadow->enabled = 0;
  dsp_shadow_apply(shadow.get(), t.dsp.get(), 1000, -1000, &left, &right);
  EXPECT_EQ(left, 1000);
  EXPECT_EQ(shadow->frames_in_block, 2u);  // a disabled shadow does not even listen

  // Attached to the S-DSP, an active shadow's frame reaches the ring.
  shadow->enabled = 1;
  shadow->gain = 2.0f;
  t.dsp->shadow = shadow.get();
  t.voice(0).noise_enable = 1;
  t.voice(0).envelope_state = kDspEnvAttack;
  t.write(0x00, 0x40);
  t.write(0x05, 0x00);
  t.write(0x07, 0x40);  // direct GAIN 1024
  t.write(0x0C, 0x40);
  t.frames(1);
  // -16384 x 1024/2048 x 64/64 x 64/128 x gain 2; the integer mix gives half.
  EXPECT_EQ(t.dsp->ring[0].left, -8192);
}

TEST(SdspShadow, DegradationIsReportedOnceOnStandardError) {
  DspUnit t(0x20);
  auto shadow = make_shadow(1);
  std::snprintf(shadow->message, sizeof shadow->message, "test text");
  int32_t left;
  int32_t right;
  testing::internal::CaptureStderr();
  dsp_shadow_apply(shadow.get(), t.dsp.get(), 0, 0, &left, &right);
  dsp_shadow_apply(shadow.get(), t.dsp.get(), 0, 0, &left, &right);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[audio] SNES S-DSP shadow DEGRADED: test text\n");
}

}  // namespace

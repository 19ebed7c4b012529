/*
 * Renders a second, floating-point main mix from the voices' current state and decides whether it
 * may replace the integer mix. For each frame dsp_shadow_apply mixes and then judges; the judge
 * passes both mixes to dsp_shadow_correlate, which gathers smoothed levels into blocks and reports
 * only when a window of blocks is full. Calibration, counters and the active flag persist in
 * DspShadow between frames, so the calls must follow frame order. The shadow is heard only after
 * enough accepted windows in a row, and repeated failures bring the integer mix back.
 */
#include "core/sound/sdsp_shadow.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/sound/sdsp.h"

namespace {

// Canonical blocks start at this index so that the shadow index, kMaxLag - lag + i, stays inside
// the window: it starts at 0 for lag 56 and ends at the last block for lag 0.
constexpr uint32_t kMaxLag = 56;  // blocks
constexpr uint32_t kLagStep = 2;
constexpr uint32_t kCompared = kDspShadowBlocks - kMaxLag;  // 968 blocks per lag
// Each frame moves a level 0.75% of the way to the new magnitude, a time constant of about 133
// frames.
constexpr float kSmoothing = 0.0075f;

// Pearson correlation of canonical blocks 56..1023 against shadow blocks
// shifted back by `lag`, for one channel; false when either side is flat.
bool lag_correlation(const DspShadow* shadow, uint32_t lag, int channel, double* result) {
  double mean_x = 0.0;
  double mean_y = 0.0;
  for (uint32_t i = 0; i < kCompared; i++) {
    mean_x += shadow->canonical_blocks[kMaxLag + i][channel];
    mean_y += shadow->shadow_blocks[kMaxLag - lag + i][channel];
  }
  mean_x /= kCompared;
  mean_y /= kCompared;
  double sxx = 0.0;
  double syy = 0.0;
  double sxy = 0.0;
  for (uint32_t i = 0; i < kCompared; i++) {
    const double dx = shadow->canonical_blocks[kMaxLag + i][channel] - mean_x;
    const double dy = shadow->shadow_blocks[kMaxLag - lag + i][channel] - mean_y;
    sxx += dx * dx;
    syy += dy * dy;
    sxy += dx * dy;
  }
  // Tested before the division, which a flat side would turn into 0/0; *result is then left
  // unwritten.
  if (sxx <= 1e-12 || syy <= 1e-12) return false;
  *result = sxy / std::sqrt(sxx * syy);
  return true;
}

// Takes the best of 29 lags (0, 2, ... 56), each averaged over the channels that are not flat, so
// a shadow running up to 56 blocks ahead still matches.
float window_correlation(const DspShadow* shadow, const double canonical_mean[2]) {
  double deviation = 0.0;
  for (uint32_t i = 0; i < kDspShadowBlocks; i++)
    for (int ch = 0; ch < 2; ch++) {
      const double d = shadow->canonical_blocks[i][ch] - canonical_mean[ch];
      deviation += d * d;
    }
  // Correlation is undefined here and would come out as 0; returning 1 leaves the verdict to the
  // level ratio.
  if (deviation / kDspShadowBlocks <= 1e-10) return 1.0f;  // a steady level

  bool any = false;
  double best = 0.0;
  for (uint32_t lag = 0; lag <= kMaxLag; lag += kLagStep) {
    double sum = 0.0;
    int counted = 0;
    for (int ch = 0; ch < 2; ch++) {
      double r;
      if (lag_correlation(shadow, lag, ch, &r)) {
        sum += r;
        counted++;
      }
    }
    if (!counted) continue;
    const double value = sum / counted;
    // The flag lets the first value in even when negative; comparing with the initial 0 alone
    // would hide an anticorrelated window.
    if (!any || value > best) best = value;
    any = true;
  }
  return any ? static_cast<float>(best) : 0.0f;
}

// NaN passes through std::clamp, and converting it to an integer is undefined, so it becomes
// silence first.
int32_t to_sample(float value) {
  if (!(value == value)) return 0;
  return static_cast<int32_t>(std::clamp(value, -32768.0f, 32767.0f));
}

}  // namespace

void dsp_shadow_mix(DspShadow* shadow, const DspState* dsp, float* left, float* right) {
  float sum_left = 0.0f;
  float sum_right = 0.0f;
  for (const DspVoice& voice : dsp->voices) {
    float sample;
    if (voice.noise_enable) {
      sample = dsp->noise_value;
    } else {
      // Counter 0x3480 gives p = 3 and t = 72/256, reading buffer[4] to buffer[6]. The largest p,
      // 15, reads up to buffer[18], the last entry. The curve runs from s1/2 at t = 0 to s2/2 at t
      // = 1.
      const int p = voice.pitch_counter >> 12;
      const float t = static_cast<float>((voice.pitch_counter >> 4) & 255) / 256.0f;
      const float s0 = voice.buffer[p + 1];
      const float s1 = voice.buffer[p + 2];
      const float s2 = voice.buffer[p + 3];
      // A cubic through three points, halved like the Gaussian path.
      sample = 0.25f * (2 * s1 + (s2 - s0) * t + (2 * s0 - 5 * s1 + 3 * s2) * t * t +
                        (3 * s1 - s0 - 2 * s2) * t * t * t);
    }
    const float contribution = voice.envelope / 2048.0f * sample;
    sum_left += contribution * voice.volume_left / 64.0f;
    sum_right += contribution * voice.volume_right / 64.0f;
  }
  *left = sum_left * dsp->main_volume_left / 128.0f * shadow->gain;
  *right = sum_right * dsp->main_volume_right / 128.0f * shadow->gain;
}

// Compares loudness over time, not waveforms. Returns true, with both outputs written, at most
// once per window; after false the caller must not read them.
bool dsp_shadow_correlate(DspShadow* shadow, float canonical_left, float canonical_right, float shadow_left,
                          float shadow_right, float* correlation, float* ratio) {
  shadow->level_canonical_left += kSmoothing * (std::fabs(canonical_left) - shadow->level_canonical_left);
  shadow->level_canonical_right += kSmoothing * (std::fabs(canonical_right) - shadow->level_canonical_right);
  shadow->level_shadow_left += kSmoothing * (std::fabs(shadow_left) - shadow->level_shadow_left);
  shadow->level_shadow_right += kSmoothing * (std::fabs(shadow_right) - shadow->level_shadow_right);

  if (++shadow->frames_in_block < kDspShadowBlockFrames) return false;
  shadow->frames_in_block = 0;
  if (shadow->block_count >= kDspShadowBlocks) shadow->block_count = 0;
  float* canonical = shadow->canonical_blocks[shadow->block_count];
  float* shadowed = shadow->shadow_blocks[shadow->block_count];
  canonical[0] = shadow->level_canonical_left;
  canonical[1] = shadow->level_canonical_right;
  shadowed[0] = shadow->level_shadow_left;
  shadowed[1] = shadow->level_shadow_right;
  if (++shadow->block_count < kDspShadowBlocks) return false;
  shadow->block_count = 0;

  double canonical_mean[2] = {0.0, 0.0};
  double shadow_mean[2] = {0.0, 0.0};
  for (uint32_t i = 0; i < kDspShadowBlocks; i++)
    for (int ch = 0; ch < 2; ch++) {
      canonical_mean[ch] += shadow->canonical_blocks[i][ch];
      shadow_mean[ch] += shadow->shadow_blocks[i][ch];
    }
  for (int ch = 0; ch < 2; ch++) {
    canonical_mean[ch] /= kDspShadowBlocks;
    shadow_mean[ch] /= kDspShadowBlocks;
  }
  const double canonical_level = (canonical_mean[0] + canonical_mean[1]) / 2;
  // Full scale is 1.0 here, so this is about 66 sample steps; it also keeps the ratio's divisor
  // away from zero.
  if (canonical_level < 0.002) return false;  // near silence says nothing
  *ratio = static_cast<float>((shadow_mean[0] + shadow_mean[1]) / 2 / canonical_level);
  *correlation = window_correlation(shadow, canonical_mean);
  return true;
}

int32_t dsp_shadow_judge(DspShadow* shadow, float canonical_left, float canonical_right, float shadow_left,
                         float shadow_right) {
  float correlation;
  float ratio;
  if (!dsp_shadow_correlate(shadow, canonical_left, canonical_right, shadow_left, shadow_right, &correlation,
                            &ratio))
    return kDspShadowNoVerdict;
  shadow->last_correlation = correlation;
  shadow->last_ratio = ratio;

  // A well-correlated window at a steady wrong level calibrates the gain.
  if (!shadow->calibrated && correlation >= 0.7f && (ratio < 0.85f || ratio > 1.15f) && ratio >= 0.2f &&
      ratio <= 5.0f && shadow->ratio_count < 6) {
    // The slots rotate, so from the fourth try on the newest three ratios are tested. Ratios 2.0,
    // 2.1 and 1.9 have mean 2.0 and lie within 10% of it, so a gain of 1 becomes 0.5. After six
    // tries without agreement, windows are judged as they are.
    shadow->calibration_ratios[shadow->ratio_count % 3] = ratio;
    shadow->ratio_count++;
    if (shadow->ratio_count >= 3) {
      const float* r = shadow->calibration_ratios;
      const float mean = (r[0] + r[1] + r[2]) / 3.0f;
      bool steady = true;
      for (int i = 0; i < 3; i++) steady = steady && std::fabs(r[i] - mean) <= 0.1f * mean;
      if (steady) {
        shadow->gain = std::clamp(shadow->gain / mean, 0.25f, 4.0f);
        shadow->calibrated = 1;
        shadow->failure_count = 0;
      }
    }
    return kDspShadowNoVerdict;
  }

  const bool level_ok = ratio >= 0.55f && ratio <= 1.6f;
  const bool accepted = correlation >= 0.5f && level_ok;
  shadow->low_correlation = !accepted && level_ok && correlation < 0.5f;

  if (shadow->active) {
    if (accepted) {
      // An accepted window cancels one failure: reject, reject, accept, reject counts 1, 2, 1, 2
      // and the shadow stays active.
      if (shadow->failure_count > 0) shadow->failure_count--;
      return kDspShadowAccepted;
    }
    if (++shadow->failure_count >= 3) {
      std::snprintf(shadow->message, sizeof shadow->message,
                    "shadow/canon correlation %.2f, level ratio %.2f (driver variant or unsupported feature)",
                    correlation, ratio);
      shadow->active = 0;
      shadow->good_windows = 0;
      shadow->failure_count = 0;
      // Each degradation doubles the accepted windows needed for a return, up to 16.
      shadow->back_off = std::min<uint32_t>(shadow->back_off * 2, 16);
      shadow->degradations++;
    }
    return kDspShadowRejected;
  }
  if (accepted) {
    if (++shadow->good_windows >= shadow->back_off) {
      shadow->active = 1;
      shadow->failure_count = 0;
    }
    return kDspShadowAccepted;
  }
  // One rejected window restarts the count, so the accepted windows must be consecutive.
  shadow->good_windows = 0;
  return kDspShadowRejected;
}

void dsp_shadow_apply(DspShadow* shadow, DspState* dsp, int32_t left, int32_t right, int32_t* out_left,
                      int32_t* out_right) {
  *out_left = left;
  *out_right = right;
  if (!shadow->enabled) return;
  float shadow_left;
  float shadow_right;
  dsp_shadow_mix(shadow, dsp, &shadow_left, &shadow_right);
  // Runs even while the shadow is inactive, since that is how it earns activation. The verdict
  // acts through the active flag, read below, so a switch takes effect in this same frame.
  dsp_shadow_judge(shadow, left / 32768.0f, right / 32768.0f, shadow_left / 32768.0f, shadow_right / 32768.0f);
  if (shadow->message[0]) {
    std::fprintf(stderr, "[audio] SNES S-DSP shadow DEGRADED: %s\n", shadow->message);
    // The first character doubles as the pending flag; clearing it prints each degradation once.
    shadow->message[0] = 0;
  }
  if (shadow->enabled && shadow->active) {
    *out_left = to_sample(shadow_left);
    *out_right = to_sample(shadow_right);
  }
}

// The S-DSP shadow: an optional floating-point re-mix of the eight voices.
//
// Attached through the S-DSP's shadow pointer, it re-mixes every frame from
// the S-DSP's own voice state with a three-point cubic in place of the
// Gaussian table and without echo, and compares its levels with the integer
// main mix over windows of 65536 frames (about two seconds). While the two
// agree closely enough the shadow frame replaces the integer frame; after
// three rejected windows in a row it reports itself degraded on standard
// error and steps aside, and it is re-admitted only after a growing number of
// accepted windows (the back-off doubles, at most 16). Before that, a few
// windows whose levels differ by a steady ratio calibrate its gain.
//
// Nothing in this system creates a shadow; its creator sets the enabled flag,
// the gain (1 is unity) and the back-off, and leaves every other field zero.
// It is not part of save states and the S-DSP reset does not touch it. It runs
// inside `dsp_generate_sample`, under the audio lock.
#pragma once

#include <cstdint>

struct DspState;

inline constexpr uint32_t kDspShadowBlocks = 1024;      // blocks per window
inline constexpr uint32_t kDspShadowBlockFrames = 64;   // frames per block

struct DspShadow {
  float level_canonical_left, level_canonical_right;  // smoothed |sample| of the integer mix
  float level_shadow_left, level_shadow_right;
  float canonical_blocks[kDspShadowBlocks][2];
  float shadow_blocks[kDspShadowBlocks][2];
  uint32_t block_count;      // 0-1024
  uint32_t frames_in_block;  // 0-63
  uint32_t failure_count;    // consecutive rejected windows while active
  float gain;                // 0.25-4
  uint8_t calibrated;
  float calibration_ratios[3];
  uint32_t ratio_count;  // 0-6
  uint8_t active;        // the shadow frame replaces the integer frame
  uint32_t back_off;     // accepted windows needed before (re)activation
  uint32_t good_windows;
  uint32_t degradations;
  char message[160];  // pending degradation text
  float last_correlation, last_ratio;
  uint8_t low_correlation;
  uint8_t enabled;
};

// Verdicts of `dsp_shadow_judge`.
enum : int32_t {
  kDspShadowNoVerdict = 0,
  kDspShadowAccepted = 1,
  kDspShadowRejected = 2,
};

// Called with the clamped main mix; writes the frame to use.
void dsp_shadow_apply(DspShadow* shadow, DspState* dsp, int32_t left, int32_t right, int32_t* out_left,
                      int32_t* out_right);
// The floating-point re-mix of the current voice state.
void dsp_shadow_mix(DspShadow* shadow, const DspState* dsp, float* left, float* right);
// Accumulates one frame (samples scaled to [-1, 1]); true when a window is
// complete and not silent, with its correlation and level ratio written.
bool dsp_shadow_correlate(DspShadow* shadow, float canonical_left, float canonical_right, float shadow_left,
                          float shadow_right, float* correlation, float* ratio);
// Feeds one frame to the correlation and judges completed windows.
int32_t dsp_shadow_judge(DspShadow* shadow, float canonical_left, float canonical_right, float shadow_left,
                         float shadow_right);

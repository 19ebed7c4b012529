// The host audio output path: from the S-DSP output ring to host chunks.
//
// The S-DSP produces frames at the console's nominal 32040 Hz in bursts that
// follow the emulation, while the host device pulls frames at its own rate on
// its own thread. `audio_fill_output` turns the ring into one host chunk: an
// adaptive-rate resampler that keeps the ring near 2136 frames (playing up to
// 0.5 % faster when it is fuller, slower when it is emptier), fades in after
// priming and fades out from the last frame on underflow; then the MSU-1 track
// and a small sound-effect mixer are mixed on top.
//
// The sound-effect mixer is a facility for generated game code: it plays
// whatever is put into the 64 sample slots (`g_sfx_samples`, slot 0 unused)
// and the 8 voices (`g_sfx_voices`); nothing here loads a sample or starts a
// voice.
//
// Everything runs on the audio thread inside `audio_fill_output`, which holds
// the audio lock for the whole chunk; the emulation thread touches this state
// only under the same lock (`audio_resampler_reset`, `sfx_stop_all`, which
// the power cycle, every state load and the run-ahead rollback call).
#pragma once

#include <cstdint>

struct DspState;

inline constexpr uint32_t kAudioTargetFill = 2136;  // priming level and resampler target, frames
inline constexpr double kAudioFillSmoothing = 0.05;
inline constexpr double kAudioRateGain = 0.05;
inline constexpr double kAudioRatioMin = 0.995;
inline constexpr double kAudioRatioMax = 1.005;
inline constexpr int32_t kAudioFadeFrames = 64;
inline constexpr int32_t kAudioOutputRateMin = 8000;
inline constexpr int32_t kAudioOutputRateMax = 192000;

struct AudioResampler {
  uint8_t priming;       // 1 until the ring has filled to the priming level
  double smoothed_fill;  // frames; negative marks the start
  double fraction;       // read position carried between chunks, input frames
  int32_t fade_in_active;
  int32_t fade_in_position;    // output frames ramped so far
  int32_t fade_out_remaining;  // 0-64
  int16_t last_frame[2];       // last output frame produced (left, right)
};

// One slot of PCM; interleaved when stereo.
struct SfxSample {
  const int16_t* samples;
  uint32_t frame_count;
  uint32_t sample_rate;  // Hz
  uint32_t channels;     // 1 or 2
};

struct SfxVoice {
  int32_t slot;       // 1-64; 0 = free
  uint64_t position;  // 32.32 fixed point, sample frames
  int32_t volume;     // percent
  int32_t pitch;      // 1024 = 1.0; 0 or less means 1024
  int32_t loop;
  uint32_t loop_start, loop_end;  // frames
};

inline constexpr int32_t kSfxSlotCount = 64;
inline constexpr int32_t kSfxVoiceCount = 8;

extern AudioResampler g_audio_resampler;
extern SfxSample g_sfx_samples[kSfxSlotCount + 1];
extern SfxVoice g_sfx_voices[kSfxVoiceCount];

// Host output rate in Hz (initially 32040). The setter accepts 8000-192000
// and ignores anything else; the host sets it once from the opened stream.
double audio_output_rate();
void audio_set_output_rate(int32_t hz);

// Fills `count` frames of `channels` (1 or 2) interleaved samples: resampled
// ring, then MSU-1, then sound effects, under the audio lock. Mono is the mean
// of the stereo pair before the effects, which mix in the chunk's layout. With
// no machine the chunk fades out; any other channel count, a null chunk or no
// frames leave it untouched.
void audio_fill_output(int16_t* frames, int32_t count, int32_t channels);
// Frames waiting in the machine's S-DSP output ring (0 without a machine);
// the audio lock's throttle watches it (`host_audio_set_backlog_source`).
uint32_t audio_ring_backlog();

// Input frames advanced per output frame for a smoothed ring fill.
double audio_resample_step(double smoothed_fill);
// The resampler proper; `dsp` may be null (an empty ring).
void audio_resample_ring(DspState* dsp, int16_t* frames, int32_t count);
// Fades the last frame out over what is left of 64 frames, then silence.
void audio_fade_out(int16_t* frames, int32_t count);
// Back to priming, with the last frame still to fade out. Takes the lock.
void audio_resampler_reset();

// Sample of `channel` at frame + fraction / 2^32, interpolated linearly.
int32_t sfx_sample_at(const SfxSample* slot, uint32_t frame, uint32_t fraction, int32_t channel);
// Mixes the active voices into `count` frames of `channels` (1 or 2)
// interleaved samples at `out_rate`, saturating.
void sfx_mix_voices(int16_t* frames, int32_t count, int32_t out_rate, int32_t channels);
// Silences every voice, under the audio lock.
void sfx_stop_all();

// The host audio output path.
//
// Index of this file
// [SECTION] Output rate and the chunk
// [SECTION] Resampler
// [SECTION] Sound-effect mixer
#include "core/sound/audio_output.h"

#include <algorithm>
#include <cmath>

#include "core/machine/machine.h"
#include "core/sound/apu.h"
#include "core/sound/audio_diag.h"
#include "core/sound/sdsp.h"
#include "host/base/audio_lock.h"

// Starts out priming, with -1.0 marking the smoothed fill as not yet measured and a silent last
// frame, so the output is silence until the ring has filled.
AudioResampler g_audio_resampler = {1, -1.0, 0.0, 0, 0, 0, {0, 0}};
// Slots are numbered from 1, because a voice with slot 0 is idle; entry 0 is never played.
SfxSample g_sfx_samples[kSfxSlotCount + 1];
SfxVoice g_sfx_voices[kSfxVoiceCount];

namespace {
double g_output_rate = kDspOutputRate;

// Mono output is produced in stereo here, then folded down; a longer chunk
// runs in pieces, as if the host had asked for shorter chunks. Only touched
// under the audio lock.
constexpr int32_t kMonoPieceFrames = 4096;
int16_t g_mono_stereo[kMonoPieceFrames * 2];

// The resampled ring with the MSU-1 track on top, stereo.
void fill_stereo(DspState* dsp, int16_t* frames, int32_t count) {
  audio_resample_ring(dsp, frames, count);
  if (g_msu1_ops && g_msu1_ops->mix) g_msu1_ops->mix(frames, count, g_output_rate);
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] Output rate and the chunk
//-----------------------------------------------------------------------------

double audio_output_rate() { return g_output_rate; }

void audio_set_output_rate(int32_t hz) {
  // A rate outside the range leaves the current one in force. The resampler divides by this rate,
  // and the effect mixer does nothing for a rate outside the same range.
  if (hz < kAudioOutputRateMin || hz > kAudioOutputRateMax) return;
  g_output_rate = hz;
}

uint32_t audio_ring_backlog() {
  const DspState* dsp = g_snes && g_snes->apu ? g_snes->apu->dsp : nullptr;
  return dsp ? dsp_ring_available(dsp) : 0;
}

// The lock is held for the whole chunk. The ring and the MSU-1 track come first because they write
// every frame; the effects are then added on top, in the host's own channel layout. Without a
// machine the ring part fades to silence and the effects still play.
void audio_fill_output(int16_t* frames, int32_t count, int32_t channels) {
  if (!frames || count <= 0 || (channels != 1 && channels != 2)) return;
  host_audio_lock();
  DspState* dsp = g_snes && g_snes->apu ? g_snes->apu->dsp : nullptr;
  if (channels == 2) {
    fill_stereo(dsp, frames, count);
  } else {
    for (int32_t done = 0; done < count;) {
      // A mono chunk of 10000 frames runs as pieces of 4096, 4096 and 1808.
      const int32_t piece = std::min(count - done, kMonoPieceFrames);
      fill_stereo(dsp, g_mono_stereo, piece);
      for (int32_t i = 0; i < piece; i++)
        frames[done + i] = static_cast<int16_t>((g_mono_stereo[2 * i] + g_mono_stereo[2 * i + 1]) / 2);
      done += piece;
    }
  }
  sfx_mix_voices(frames, count, static_cast<int32_t>(std::lround(g_output_rate)), channels);
  host_audio_unlock();
}

//-----------------------------------------------------------------------------
// [SECTION] Resampler
//-----------------------------------------------------------------------------

double audio_resample_step(double smoothed_fill) {
  // The result is the number of ring frames to advance per output frame. At the target fill the
  // correction is zero and only the ratio of the two rates remains; the further the fill strays,
  // the larger the correction, until the clamp limits the change in pitch.
  const double target = kAudioTargetFill;
  const double ratio =
      std::clamp(1.0 + kAudioRateGain * (smoothed_fill - target) / target, kAudioRatioMin, kAudioRatioMax);
  return ratio * kDspOutputRate / g_output_rate;
}

void audio_fade_out(int16_t* frames, int32_t count) {
  AudioResampler& r = g_audio_resampler;
  for (int32_t i = 0; i < count; i++) {
    // Counting down before use makes the last step of the ramp exactly zero. The count outlives
    // the call, so one fade can stretch over several short chunks.
    if (r.fade_out_remaining > 0) r.fade_out_remaining--;
    frames[2 * i] = static_cast<int16_t>(r.last_frame[0] * r.fade_out_remaining / kAudioFadeFrames);
    frames[2 * i + 1] = static_cast<int16_t>(r.last_frame[1] * r.fade_out_remaining / kAudioFadeFrames);
  }
  if (r.fade_out_remaining == 0) r.last_frame[0] = r.last_frame[1] = 0;
}

// Plays the ring at a slightly variable speed to hold its fill near the target. While priming it
// puts out only the fade and silence. Otherwise it makes as many frames as the ring allows,
// consumes what they passed over, and on a shortage fades out the rest and goes back to priming.
void audio_resample_ring(DspState* dsp, int16_t* frames, int32_t count) {
  AudioResampler& r = g_audio_resampler;
  if (count <= 0) return;
  const uint32_t fill = dsp ? dsp_ring_available(dsp) : 0;

  if (r.priming) {
    // Waiting for the fade-out as well keeps the fade-in from cutting into it.
    if (fill < kAudioTargetFill || r.fade_out_remaining > 0) {
      audio_fade_out(frames, count);
      audio_diag_note_priming(fill);
      return;
    }
    r.priming = 0;
    r.fade_in_active = 1;
    r.fade_in_position = 0;
    // The average restarts from the real fill, so a value from before the gap cannot bend the
    // speed.
    r.smoothed_fill = fill;
  }
  if (r.smoothed_fill < 0) r.smoothed_fill = fill;
  // A running average, so the jumps in fill from chunk to chunk do not become audible changes of
  // pitch.
  r.smoothed_fill += kAudioFillSmoothing * (fill - r.smoothed_fill);
  const double step = audio_resample_step(r.smoothed_fill);

  // Interpolating frame k needs frame k + 1, so a chunk reaching position p
  // needs trunc(p) + 2 frames in the ring.
  int32_t produced;
  const double last_position = (count - 1) * step + r.fraction;
  if (fill >= static_cast<uint32_t>(last_position) + 2u) {
    produced = count;
  } else if (fill < 2 || (fill - 2.0) - r.fraction <= 0) {
    produced = 0;
  } else {
    // With 10 frames in the ring, a step of 1 and no fraction this gives 9, and the last of them
    // interpolates between ring frames 8 and 9.
    produced = std::min<int32_t>(count, static_cast<int32_t>(((fill - 2.0) - r.fraction) / step) + 1);
  }

  for (int32_t i = 0; i < produced; i++) {
    const double position = i * step + r.fraction;
    const uint32_t k = static_cast<uint32_t>(position);
    const double t = position - k;
    int16_t a[2], b[2];
    dsp_ring_peek(dsp, k, &a[0], &a[1]);
    dsp_ring_peek(dsp, k + 1, &b[0], &b[1]);
    int32_t sample[2];
    for (int c = 0; c < 2; c++) sample[c] = static_cast<int32_t>(a[c] + (b[c] - a[c]) * t);
    if (r.fade_in_active) {
      // The level starts at 0, so the first frame after a gap is silent and the signal rises from
      // there.
      const int32_t level = std::min(r.fade_in_position, kAudioFadeFrames);
      r.fade_in_position++;
      for (int c = 0; c < 2; c++) sample[c] = sample[c] * level / kAudioFadeFrames;
      if (r.fade_in_position >= kAudioFadeFrames) r.fade_in_active = 0;
    }
    frames[2 * i] = static_cast<int16_t>(sample[0]);
    frames[2 * i + 1] = static_cast<int16_t>(sample[1]);
  }

  if (produced > 0) {
    // Kept after the fade-in gain, so a later fade-out starts from the level this function really
    // put out.
    r.last_frame[0] = frames[2 * (produced - 1)];
    r.last_frame[1] = frames[2 * (produced - 1) + 1];
    // The part of a frame left over carries into the next chunk. Three frames at step 1.5 from
    // fraction 0 end at 4.5: four frames are consumed and the next chunk starts at 0.5.
    const double end = produced * step + r.fraction;
    const uint32_t consumed = static_cast<uint32_t>(end);
    dsp_ring_consume(dsp, consumed);
    r.fraction = end - consumed;
  }

  if (produced < count) {
    r.fraction = 0;
    r.fade_in_active = 1;
    r.fade_in_position = 0;
    r.priming = 1;
    // Must be set before the fade below, which takes its length from it and its level from the
    // last frame.
    r.fade_out_remaining = kAudioFadeFrames;
    audio_diag_note_underflow(fill, static_cast<uint32_t>(count - produced));
    audio_fade_out(frames + 2 * produced, count - produced);
  }
}

// The last frame is kept, so the next chunk fades out from it instead of breaking off.
void audio_resampler_reset() {
  host_audio_lock();
  AudioResampler& r = g_audio_resampler;
  r.priming = 1;
  r.smoothed_fill = -1.0;
  r.fraction = 0.0;
  r.fade_in_active = 1;
  r.fade_in_position = 0;
  r.fade_out_remaining = kAudioFadeFrames;
  host_audio_unlock();
}

//-----------------------------------------------------------------------------
// [SECTION] Sound-effect mixer
//-----------------------------------------------------------------------------

int32_t sfx_sample_at(const SfxSample* slot, uint32_t frame, uint32_t fraction, int32_t channel) {
  // The index is 64 bits wide because frame times channels can exceed 32. The caller must keep
  // `frame` below the frame count; the last frame has no successor and is returned as it is.
  const uint64_t channels = slot->channels;
  const uint64_t index = frame * channels + (channels == 1 ? 0 : static_cast<uint64_t>(channel));
  const int64_t s0 = slot->samples[index];
  if (static_cast<uint64_t>(frame) + 1 >= slot->frame_count) return static_cast<int32_t>(s0);
  const int64_t s1 = slot->samples[index + channels];
  // The fraction counts in units of 2^-32: with 100 and 200 as neighbours, 0x80000000 gives 150.
  return static_cast<int32_t>(s0 + (static_cast<int64_t>(fraction) * (s1 - s0)) / (int64_t{1} << 32));
}

namespace {

bool sfx_voice_valid(const SfxVoice& voice) {
  if (voice.slot < 1 || voice.slot > kSfxSlotCount) return false;
  const SfxSample& sample = g_sfx_samples[voice.slot];
  // Any other channel count would index past the slot's PCM.
  if (!sample.samples || (sample.channels != 1 && sample.channels != 2)) return false;
  // The upper half of the position is the whole frame. This also ends a looping voice whose loop
  // end lies beyond the sample.
  return (voice.position >> 32) < sample.frame_count;
}

}  // namespace

void sfx_mix_voices(int16_t* frames, int32_t count, int32_t out_rate, int32_t channels) {
  if (!frames || count <= 0 || out_rate < kAudioOutputRateMin || out_rate > kAudioOutputRateMax) return;
  if (channels != 1 && channels != 2) return;
  for (int32_t f = 0; f < count; f++) {
    int16_t* out = frames + static_cast<int64_t>(f) * channels;
    // Voices add to what the frame already holds. The sum stays wide and is clamped once at the
    // end, so the order of the voices does not change the result.
    int64_t mix[2] = {out[0], channels == 2 ? out[1] : 0};
    for (SfxVoice& voice : g_sfx_voices) {
      if (voice.slot == 0) continue;
      if (!sfx_voice_valid(voice)) {
        voice = SfxVoice{};
        continue;
      }
      const SfxSample& sample = g_sfx_samples[voice.slot];
      const uint32_t frame = static_cast<uint32_t>(voice.position >> 32);
      const uint32_t fraction = static_cast<uint32_t>(voice.position);
      for (int32_t c = 0; c < channels; c++) {
        int64_t value;
        if (sample.channels == 1) {
          value = sfx_sample_at(&sample, frame, fraction, 0);
        } else if (channels == 1) {
          const int64_t left = sfx_sample_at(&sample, frame, fraction, 0);
          value = (left + sfx_sample_at(&sample, frame, fraction, 1)) / 2;
        } else {
          value = sfx_sample_at(&sample, frame, fraction, c);
        }
        // Volume is a percentage; 100 leaves the sample unchanged.
        mix[c] += value * voice.volume / 100;
      }

      // A pitch of 1024 is normal speed. A 22050 Hz sample at 44100 Hz output then advances 2^31,
      // half a frame, per output frame; 2048 makes it a whole one.
      const uint64_t pitch = voice.pitch > 0 ? static_cast<uint64_t>(voice.pitch) : 1024u;
      const uint64_t step =
          ((static_cast<uint64_t>(sample.sample_rate) << 32) / static_cast<uint64_t>(out_rate)) * pitch >> 10;
      // If the position would wrap past 64 bits, the voice ends instead of starting over.
      if (voice.position + step < voice.position) {
        voice = SfxVoice{};
        continue;
      }
      voice.position += step;
      if (voice.loop) {
        if ((voice.position >> 32) >= voice.loop_end) {
          // Subtracting the loop length keeps the overshoot: in a loop from 100 to 200, 203.25
          // becomes 103.25. If one subtraction is not enough, as at 350, or the loop is empty or
          // reversed, the position goes to the loop start.
          voice.position -= static_cast<uint64_t>(voice.loop_end - voice.loop_start) << 32;
          const uint64_t at = voice.position >> 32;
          if (at < voice.loop_start || at >= voice.loop_end)
            voice.position = static_cast<uint64_t>(voice.loop_start) << 32;
        }
      } else if ((voice.position >> 32) >= sample.frame_count) {
        voice = SfxVoice{};
      }
    }
    for (int32_t c = 0; c < channels; c++) out[c] = static_cast<int16_t>(std::clamp<int64_t>(mix[c], -32768, 32767));
  }
}

void sfx_stop_all() {
  host_audio_lock();
  // An empty voice has slot 0, which the mixer skips; the lock keeps a chunk from being mixed
  // halfway through.
  for (SfxVoice& voice : g_sfx_voices) voice = SfxVoice{};
  host_audio_unlock();
}

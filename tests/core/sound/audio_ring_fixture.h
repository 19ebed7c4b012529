// A machine reduced to what the host audio path reads: a sound unit whose
// S-DSP output ring the test fills by hand, installed as the global machine
// (put back when the fixture goes). The resampler starts as at process start,
// the sound-effect tables are empty and the output rate is 32040 Hz.
#pragma once

#include <cstdint>
#include <memory>

#include "core/machine/machine.h"
#include "core/sound/apu.h"
#include "core/sound/audio_output.h"
#include "core/sound/sdsp.h"
#include "host/base/audio_lock.h"

struct AudioRingFixture {
  SnesState machine{};
  std::unique_ptr<ApuState> apu = std::make_unique<ApuState>();
  std::unique_ptr<DspState> dsp = std::make_unique<DspState>();

  AudioRingFixture() {
    saved_snes_ = g_snes;
    apu->dsp = dsp.get();
    machine.apu = apu.get();
    g_snes = &machine;
    g_audio_resampler = AudioResampler{1, -1.0, 0.0, 0, 0, 0, {0, 0}};
    for (SfxSample& slot : g_sfx_samples) slot = SfxSample{};
    for (SfxVoice& voice : g_sfx_voices) voice = SfxVoice{};
    audio_set_output_rate(32040);
    host_audio_set_backlog_source(audio_ring_backlog);
  }
  ~AudioRingFixture() {
    host_audio_lock();
    g_snes = saved_snes_;
    host_audio_unlock();
  }
  AudioRingFixture(const AudioRingFixture&) = delete;
  AudioRingFixture& operator=(const AudioRingFixture&) = delete;

  // Appends frames as the generator does; frame i of this call is
  // (left(i), right(i)). Under the lock, since an audio thread may be draining.
  template <typename Fn>
  void push(uint32_t count, Fn frame) {
    host_audio_lock();
    for (uint32_t i = 0; i < count; i++) {
      const auto [left, right] = frame(i);
      dsp->ring[dsp->ring_write_index % kDspRingFrames] =
          DspFrame{static_cast<int16_t>(left), static_cast<int16_t>(right)};
      dsp->ring_write_index++;
    }
    host_audio_unlock();
  }
  void push_constant(uint32_t count, int16_t left, int16_t right) {
    push(count, [&](uint32_t) { return std::pair<int, int>(left, right); });
  }

  uint32_t fill() {
    host_audio_lock();
    const uint32_t frames = dsp_ring_available(dsp.get());
    host_audio_unlock();
    return frames;
  }

 private:
  SnesState* saved_snes_;
};

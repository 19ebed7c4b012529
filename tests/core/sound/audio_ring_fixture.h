// A machine for the host audio path: the wired machine without a cartridge,
// its S-DSP output ring filled by hand (the sound unit never runs). The
// resampler starts as at process start, the sound-effect tables are empty and
// the output rate is 32040 Hz.
#pragma once

#include <cstdint>
#include <utility>

#include "core/machine/machine.h"
#include "core/sound/apu.h"
#include "core/sound/audio_output.h"
#include "core/sound/sdsp.h"
#include "host/base/audio_lock.h"
#include "tests/support/wired_machine.h"

struct AudioRingFixture : WiredMachine {
  AudioRingFixture() : WiredMachine({.sound_chips = true}) {
    g_audio_resampler = AudioResampler{1, -1.0, 0.0, 0, 0, 0, {0, 0}};
    for (SfxSample& slot : g_sfx_samples) slot = SfxSample{};
    for (SfxVoice& voice : g_sfx_voices) voice = SfxVoice{};
    audio_set_output_rate(32040);
  }
  // An audio thread may still be reading the machine.
  ~AudioRingFixture() {
    host_audio_lock();
    restore_globals();
    host_audio_unlock();
  }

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
};

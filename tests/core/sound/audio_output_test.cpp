#include "core/sound/audio_output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/sound/audio_diag.h"
#include "tests/core/sound/audio_ring_fixture.h"

namespace {

struct Chunk {
  std::vector<int16_t> samples;
  explicit Chunk(int32_t frames) : samples(static_cast<size_t>(frames) * 2, 0x5555) {}
  int32_t frames() const { return static_cast<int32_t>(samples.size() / 2); }
  int16_t left(int32_t i) const { return samples[2 * i]; }
  int16_t right(int32_t i) const { return samples[2 * i + 1]; }
};

Chunk resample(AudioRingFixture& f, int32_t frames) {
  Chunk chunk(frames);
  audio_resample_ring(f.dsp.get(), chunk.samples.data(), frames);
  return chunk;
}

// Output rate

TEST(AudioOutputRate, AcceptsOnlyEightToOneHundredNinetyTwoKilohertz) {
  AudioRingFixture f;
  struct Case {
    int32_t hz;
    double expected;
  } cases[] = {{7999, 32040.0}, {192001, 32040.0},  {-48000, 32040.0},
               {8000, 8000.0},  {192000, 192000.0}, {48000, 48000.0}};
  for (const Case& c : cases) {
    audio_set_output_rate(32040);
    audio_set_output_rate(c.hz);
    EXPECT_EQ(audio_output_rate(), c.expected) << c.hz;
  }
}

// Resampler

TEST(AudioResampler, StepFollowsTheSmoothedFillWithinHalfAPercent) {
  AudioRingFixture f;
  struct Case {
    int32_t rate;
    double smoothed;
    double step;
  } cases[] = {
      {32040, 2136.0, 1.0},
      {32040, 2350.0, 1.005},
      {32040, 8000.0, 1.005},
      {32040, 1922.0, 0.995},
      {32040, 0.0, 0.995},
      {32040, 2136.0 + 42.72, 1.001},
      {48000, 2136.0, 32040.0 / 48000},
      {64080, 2350.0, 1.005 * 0.5},
  };
  for (const Case& c : cases) {
    audio_set_output_rate(c.rate);
    EXPECT_NEAR(audio_resample_step(c.smoothed), c.step, 1e-12) << c.rate << " " << c.smoothed;
  }
  audio_set_output_rate(32040);
  EXPECT_EQ(audio_resample_step(2136.0), 1.0);  // exactly: no slow drift at the target
}

TEST(AudioResampler, PrimesAtTwoThousandOneHundredThirtySixFramesThenFadesIn) {
  struct Case {
    uint32_t fill;
    bool produces;
  } cases[] = {{0, false}, {2135, false}, {2136, true}, {4000, true}};
  for (const Case& c : cases) {
    AudioRingFixture f;
    f.push_constant(c.fill, 6400, -6400);
    const uint64_t priming_before = g_audio_diag.priming_notes;
    const Chunk chunk = resample(f, 534);
    if (!c.produces) {
      for (int32_t i = 0; i < chunk.frames(); i++) ASSERT_EQ(chunk.left(i), 0) << c.fill;
      EXPECT_EQ(f.fill(), c.fill) << "priming consumes nothing";
      EXPECT_EQ(g_audio_resampler.priming, 1);
      EXPECT_EQ(g_audio_diag.priming_notes, priming_before + 1);
      continue;
    }
    EXPECT_EQ(g_audio_resampler.priming, 0) << c.fill;
    // A 64-frame ramp: the first frame is silent, the 65th at full level.
    EXPECT_EQ(chunk.left(0), 0);
    EXPECT_EQ(chunk.left(1), 100);
    EXPECT_EQ(chunk.right(32), -3200);
    EXPECT_EQ(chunk.left(63), 6300);
    EXPECT_EQ(chunk.left(64), 6400);
    EXPECT_EQ(chunk.right(533), -6400);
    EXPECT_EQ(g_audio_resampler.fade_in_active, 0);
    EXPECT_EQ(g_audio_resampler.last_frame[0], 6400);
  }
}

TEST(AudioResampler, InterpolatesAndCarriesTheFractionAcrossChunks) {
  // At twice the input rate with the ring held at the target the step is
  // exactly one half: even frames are ring frames, odd frames midpoints, and
  // an odd-sized chunk leaves the next one starting on a midpoint.
  AudioRingFixture f;
  audio_set_output_rate(64080);
  uint32_t produced = 0;
  auto ramp = [&](uint32_t i) {
    const int v = static_cast<int>((produced + i) % 300) * 100 - 15000;
    return std::pair<int, int>(v, -v);
  };
  auto top_up = [&] {
    const uint32_t missing = kAudioTargetFill - f.fill();
    f.push(missing, ramp);
    produced += missing;
  };
  top_up();
  uint32_t read = 0;  // ring frame at the read index, in the ramp's numbering
  auto ramp_value = [](double position) { return static_cast<int>(position) % 300 * 100 - 15000; };
  resample(f, 201);  // fade-in chunk
  EXPECT_EQ(g_audio_resampler.fraction, 0.5);
  read += 100;
  for (int round = 0; round < 3; round++) {
    top_up();
    const double start = g_audio_resampler.fraction;
    const Chunk chunk = resample(f, 201);
    for (int32_t i = 0; i < chunk.frames(); i++) {
      const double position = read + start + 0.5 * i;
      const int a = ramp_value(position), b = ramp_value(position + 1);
      const int expected = static_cast<int>(a + (b - a) * (position - std::floor(position)));
      ASSERT_EQ(chunk.left(i), expected) << round << " " << i;
      ASSERT_EQ(chunk.right(i), -expected) << round << " " << i;
    }
    const double end = start + 0.5 * 201;
    read += static_cast<uint32_t>(end);
    EXPECT_EQ(g_audio_resampler.fraction, end - std::floor(end));
  }
}

TEST(AudioResampler, UnderflowFadesOutFromTheLastFrameAndPrimesAgain) {
  AudioRingFixture f;
  f.push_constant(kAudioTargetFill, 1000, -2000);
  resample(f, 534);  // primes and plays
  ASSERT_EQ(g_audio_resampler.priming, 0);
  dsp_ring_consume(f.dsp.get(), f.fill() - 300);
  ASSERT_EQ(f.fill(), 300u);

  const uint64_t underflows_before = g_audio_diag.underflows;
  const uint64_t missing_before = g_audio_diag.missing_frames;
  const Chunk chunk = resample(f, 534);
  // The frames the ring covers (each needs its right-hand neighbour) play at
  // full level; the rest fades out over 64 frames from the last one.
  int32_t produced = 0;
  while (produced < 534 && chunk.left(produced) == 1000 && chunk.right(produced) == -2000) produced++;
  EXPECT_GE(produced, 298);
  EXPECT_LE(produced, 300);
  EXPECT_LE(f.fill(), 2u);
  EXPECT_EQ(chunk.left(produced), 1000 * 63 / 64);
  EXPECT_EQ(chunk.right(produced), -2000 * 63 / 64);
  EXPECT_EQ(chunk.left(produced + 31), 1000 * 32 / 64);
  EXPECT_EQ(chunk.left(produced + 63), 0);
  for (int32_t i = produced + 63; i < 534; i++) ASSERT_EQ(chunk.left(i), 0) << i;
  EXPECT_EQ(g_audio_diag.underflows, underflows_before + 1);
  EXPECT_EQ(g_audio_diag.missing_frames, missing_before + static_cast<uint64_t>(534 - produced));
  EXPECT_EQ(g_audio_resampler.priming, 1);
  EXPECT_EQ(g_audio_resampler.last_frame[0], 0) << "faded fully";

  // Back to priming: silent until the ring holds the priming level again.
  f.push_constant(kAudioTargetFill - 1 - f.fill(), 500, 500);
  EXPECT_EQ(resample(f, 534).left(100), 0);
  f.push_constant(1, 500, 500);
  const Chunk resumed = resample(f, 534);
  EXPECT_EQ(resumed.left(0), 0);
  EXPECT_EQ(resumed.left(64), 500);
}

TEST(AudioResampler, NeverReadsPastTheLastFrameInTheRing) {
  // Every slot beyond the written frames holds a loud poison value; around
  // the fill where a chunk just fits, nothing of it may reach the output.
  for (uint32_t fill = 520; fill <= 545; fill++) {
    AudioRingFixture f;
    for (DspFrame& slot : f.dsp->ring) slot = DspFrame{30000, 30000};
    f.push_constant(kAudioTargetFill, 1000, 1000);
    resample(f, 534);
    dsp_ring_consume(f.dsp.get(), f.fill() - fill);
    const Chunk chunk = resample(f, 534);
    for (int16_t s : chunk.samples) ASSERT_LE(s, 1000) << "fill " << fill;
  }
}

TEST(AudioResampler, SmoothsTheFillOverChunks) {
  AudioRingFixture f;
  f.push_constant(4000, 0, 0);
  resample(f, 534);
  EXPECT_EQ(g_audio_resampler.smoothed_fill, 4000.0) << "priming starts the average at the fill";
  const uint32_t fill = f.fill();
  resample(f, 534);
  EXPECT_DOUBLE_EQ(g_audio_resampler.smoothed_fill, 4000.0 + 0.05 * (fill - 4000.0));
}

TEST(AudioResampler, ResetFadesOutTheLastFrameBeforePrimingAgain) {
  AudioRingFixture f;
  f.push_constant(4000, 6400, 6400);
  resample(f, 534);
  resample(f, 534);
  ASSERT_EQ(g_audio_resampler.last_frame[0], 6400);
  audio_resampler_reset();
  EXPECT_EQ(g_audio_resampler.smoothed_fill, -1.0);
  EXPECT_EQ(g_audio_resampler.fraction, 0.0);

  // A full ring does not end priming while the fade-out is pending.
  const uint32_t fill_before = f.fill();
  const Chunk faded = resample(f, 40);
  EXPECT_EQ(faded.left(0), 6300);
  EXPECT_EQ(faded.left(39), 6400 * 24 / 64);
  EXPECT_EQ(f.fill(), fill_before);
  const Chunk rest = resample(f, 40);
  EXPECT_EQ(rest.left(23), 0);
  EXPECT_EQ(rest.left(39), 0);
  EXPECT_EQ(g_audio_resampler.priming, 1);
  EXPECT_EQ(f.fill(), fill_before);
  // Faded out: the next chunk primes and ramps in.
  const Chunk primed = resample(f, 534);
  EXPECT_EQ(g_audio_resampler.priming, 0);
  EXPECT_EQ(primed.left(0), 0);
  EXPECT_EQ(primed.left(64), 6400);
}

TEST(AudioResampler, TracksARingThatRunsFastOrSlowWithoutGrowingDrift) {
  // The emulation delivers 534 x (1 + error) frames per guest frame while the
  // device takes one 800-frame chunk at 48000 Hz. The ring settles where the
  // rate correction matches the error, 2136 x (1 + error / 0.05), and stays
  // there: the carried fraction loses nothing.
  for (const double error : {0.0, 0.003, -0.003, 0.0045, -0.0045}) {
    AudioRingFixture f;
    audio_set_output_rate(48000);
    const uint64_t underflows_before = g_audio_diag.underflows;
    double owed = 0;
    auto produce = [&] {
      owed += 534.0 * (1.0 + error);
      const uint32_t whole = static_cast<uint32_t>(owed);
      owed -= whole;
      f.push_constant(whole, 1000, 1000);
    };
    while (f.fill() < kAudioTargetFill) produce();
    std::vector<int16_t> chunk(800 * 2);
    uint32_t low = UINT32_MAX, high = 0;
    double sum = 0;
    const int chunks = 30000, settle = 10000;
    for (int n = 0; n < chunks; n++) {
      audio_resample_ring(f.dsp.get(), chunk.data(), 800);
      produce();
      if (n >= settle) {
        const uint32_t fill = f.fill();
        low = std::min(low, fill);
        high = std::max(high, fill);
        sum += fill;
      }
    }
    const double expected = kAudioTargetFill * (1.0 + error / kAudioRateGain);
    EXPECT_EQ(g_audio_diag.underflows, underflows_before) << error;
    EXPECT_NEAR(sum / (chunks - settle), expected, 8.0) << error;
    EXPECT_LE(high - low, 8u) << error << ": the fill keeps wandering";
  }
}

// Sound-effect mixer

TEST(SfxSampleAt, InterpolatesTowardZeroAndHoldsTheLastFrame) {
  const int16_t mono[] = {0, -3, 1000, 2000};
  const int16_t stereo[] = {10, -10, 20, -20, 30, -30};
  const SfxSample mono_slot = {mono, 4, 32040, 1};
  const SfxSample stereo_slot = {stereo, 3, 32040, 2};
  struct Case {
    const SfxSample* slot;
    uint32_t frame, fraction;
    int32_t channel;
    int32_t expected;
  } cases[] = {
      {&mono_slot, 0, 0, 0, 0},
      {&mono_slot, 0, 0x80000000u, 0, -1},  // -1.5 rounds toward zero
      {&mono_slot, 2, 0x40000000u, 0, 1250},
      {&mono_slot, 2, 0x40000000u, 1, 1250},  // a mono slot ignores the channel
      {&mono_slot, 3, 0xFFFFFFFFu, 0, 2000},  // the last frame has no neighbour
      {&stereo_slot, 1, 0x80000000u, 0, 25},
      {&stereo_slot, 1, 0x80000000u, 1, -25},
      {&stereo_slot, 2, 0x80000000u, 1, -30},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sfx_sample_at(c.slot, c.frame, c.fraction, c.channel), c.expected) << c.frame << " " << c.channel;
  }
}

struct SfxFixture : AudioRingFixture {
  std::vector<int16_t> out;
  void mix(int32_t frames, int32_t channels, int16_t initial = 0, int32_t rate = 32040) {
    out.assign(static_cast<size_t>(frames) * channels, initial);
    sfx_mix_voices(out.data(), frames, rate, channels);
  }
};

TEST(SfxMixVoices, PlaysAVoiceOnceAndClearsItPastItsEnd) {
  SfxFixture f;
  const int16_t pcm[] = {1000, 2000, 3000, 4000};
  g_sfx_samples[5] = {pcm, 4, 16020, 1};
  g_sfx_voices[2] = {5, 0, 50, 2048, 0, 0, 0};  // half volume, double pitch at half rate: one frame per frame
  f.mix(6, 2, 100);
  const int16_t expected[] = {600, 600, 1100, 1100, 1600, 1600, 2100, 2100, 100, 100, 100, 100};
  for (size_t i = 0; i < f.out.size(); i++) EXPECT_EQ(f.out[i], expected[i]) << i;
  EXPECT_EQ(g_sfx_voices[2].slot, 0);
}

TEST(SfxMixVoices, LoopsBackByTheLoopLength) {
  int16_t pcm[8];
  for (int i = 0; i < 8; i++) pcm[i] = static_cast<int16_t>(i * 100);
  struct Case {
    int32_t pitch;
    uint32_t loop_start, loop_end;
    std::vector<int16_t> expected;
  } cases[] = {
      {0, 2, 6, {0, 100, 200, 300, 400, 500, 200, 300, 400, 500, 200, 300}},  // pitch 0 plays at 1.0
      // Three frames a step over a two-frame loop: moving back by the loop
      // length can still land outside it, which restarts at the loop start.
      {3072, 1, 3, {0, 100, 200, 100, 200, 100, 200}},
  };
  for (const Case& c : cases) {
    SfxFixture f;
    g_sfx_samples[1] = {pcm, 8, 48000, 1};
    g_sfx_voices[0] = {1, 0, 100, c.pitch, 1, c.loop_start, c.loop_end};
    f.mix(static_cast<int32_t>(c.expected.size()), 1, 0, 48000);
    EXPECT_EQ(f.out, c.expected) << c.pitch;
    EXPECT_EQ(g_sfx_voices[0].slot, 1);
  }
}

TEST(SfxMixVoices, MapsChannelsAndSaturates) {
  SfxFixture f;
  const int16_t mono[] = {30000, 30000};
  const int16_t stereo[] = {1001, -3000, 1001, -3000};
  g_sfx_samples[1] = {mono, 2, 32040, 1};
  g_sfx_samples[2] = {stereo, 2, 32040, 2};

  g_sfx_voices[0] = {1, 0, 100, 1024, 0, 0, 0};
  g_sfx_voices[1] = {1, 0, 100, 1024, 0, 0, 0};
  f.mix(1, 2, -100);
  EXPECT_EQ(f.out[0], 32767) << "mono feeds both channels, saturated";
  EXPECT_EQ(f.out[1], 32767);

  for (SfxVoice& v : g_sfx_voices) v = SfxVoice{};
  g_sfx_voices[3] = {2, 0, 100, 1024, 0, 0, 0};
  f.mix(1, 1);
  EXPECT_EQ(f.out[0], (1001 - 3000) / 2) << "mono output averages a stereo sample";
  g_sfx_voices[3] = {2, 0, 100, 1024, 0, 0, 0};
  f.mix(1, 2);
  EXPECT_EQ(f.out[0], 1001);
  EXPECT_EQ(f.out[1], -3000);
}

TEST(SfxMixVoices, ClearsInvalidVoicesAndRefusesBadArguments) {
  SfxFixture f;
  const int16_t pcm[] = {500, 500};
  g_sfx_samples[1] = {pcm, 2, 32040, 1};
  g_sfx_samples[2] = {nullptr, 2, 32040, 1};
  g_sfx_samples[3] = {pcm, 1, 32040, 4};
  struct Case {
    SfxVoice voice;
  } invalid[] = {
      {{65, 0, 100, 1024, 0, 0, 0}},
      {{-1, 0, 100, 1024, 0, 0, 0}},
      {{2, 0, 100, 1024, 0, 0, 0}},                  // no PCM
      {{1, uint64_t{2} << 32, 100, 1024, 1, 0, 8}},  // past the last frame
      {{3, 0, 100, 1024, 0, 0, 0}},                  // neither mono nor stereo
  };
  for (const Case& c : invalid) {
    g_sfx_voices[4] = c.voice;
    f.mix(1, 2, 7);
    EXPECT_EQ(g_sfx_voices[4].slot, 0) << c.voice.slot;
    EXPECT_EQ(f.out[0], 7);
  }

  g_sfx_voices[0] = {1, 0, 100, 1024, 1, 0, 2};
  for (const int32_t rate : {7999, 192001}) {
    f.mix(1, 2, 7, rate);
    EXPECT_EQ(f.out[0], 7) << rate;
  }
  std::vector<int16_t> three(3, 7);
  sfx_mix_voices(three.data(), 1, 32040, 3);
  EXPECT_EQ(three[0], 7);
  sfx_mix_voices(nullptr, 4, 32040, 2);
  EXPECT_EQ(g_sfx_voices[0].position, 0u) << "refused calls do not advance voices";

  sfx_stop_all();
  for (const SfxVoice& v : g_sfx_voices) EXPECT_EQ(v.slot, 0);
}

// The whole chunk

TEST(AudioFillOutput, MixesSoundEffectsOverTheResampledRing) {
  AudioRingFixture f;
  const int16_t pcm[] = {-50, -50, -50, -50};
  g_sfx_samples[9] = {pcm, 4, 32040, 1};
  g_sfx_voices[7] = {9, 0, 100, 1024, 1, 0, 4};
  f.push_constant(3000, 1000, -1000);
  std::vector<int16_t> chunk(534 * 2);
  audio_fill_output(chunk.data(), 534, 2);
  EXPECT_EQ(chunk[0], -50);
  EXPECT_EQ(chunk[2 * 100], 950);
  EXPECT_EQ(chunk[2 * 100 + 1], -1050);
  EXPECT_EQ(f.fill(), 3000u - 536u) << "a full ring plays 0.5 % fast";

  // Without a machine the chunk fades out and the effects still play.
  g_snes = nullptr;
  audio_fill_output(chunk.data(), 534, 2);
  EXPECT_EQ(chunk[2 * 100], -50);
  EXPECT_EQ(chunk[2 * 100 + 1], -50);
}

TEST(AudioFillOutput, WritesOneSamplePerChannelOfEachFrame) {
  // Mono output is the mean of the stereo pair, and the effects mix in the
  // chunk's own layout (a stereo effect is averaged for mono). Guard samples
  // behind the chunk catch any frame written in the other layout. A full ring
  // plays 0.5 % fast, so a chunk drains 1.005 times its frames.
  struct Case {
    int32_t channels;
    int32_t frames;
    int32_t probe;                         // a frame past the fade-in
    std::vector<int16_t> first, at_probe;  // the first frame is faded in from silence
  } cases[] = {
      {1, 534, 100, {(200 - 100) / 2}, {(1000 - 3000) / 2 + (200 - 100) / 2}},
      {2, 534, 100, {200, -100}, {1000 + 200, -3000 - 100}},
      {1, 5000, 4500, {(200 - 100) / 2}, {(1000 - 3000) / 2 + (200 - 100) / 2}},  // longer than one mono piece
      {2, 5000, 4500, {200, -100}, {1000 + 200, -3000 - 100}},
  };
  constexpr int16_t kGuard = 0x5555;
  constexpr uint32_t kRing = 8000;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.channels << " channels, " << c.frames << " frames");
    AudioRingFixture f;
    const int16_t pcm[] = {200, -100, 200, -100, 200, -100, 200, -100};
    g_sfx_samples[3] = {pcm, 4, 32040, 2};
    g_sfx_voices[0] = {3, 0, 100, 1024, 1, 0, 4};
    f.push_constant(kRing, 1000, -3000);
    const size_t samples = static_cast<size_t>(c.frames) * c.channels;
    std::vector<int16_t> chunk(samples + 2 * static_cast<size_t>(c.frames), kGuard);
    audio_fill_output(chunk.data(), c.frames, c.channels);
    for (size_t i = samples; i < chunk.size(); i++) ASSERT_EQ(chunk[i], kGuard) << "sample " << i << " past the chunk";
    for (int32_t ch = 0; ch < c.channels; ch++) {
      EXPECT_EQ(chunk[ch], c.first[ch]);
      EXPECT_EQ(chunk[static_cast<size_t>(c.probe) * c.channels + ch], c.at_probe[ch]);
      EXPECT_EQ(chunk[static_cast<size_t>(c.frames - 1) * c.channels + ch], c.at_probe[ch]);
    }
    const uint32_t drained = kRing - f.fill();
    EXPECT_GE(drained, static_cast<uint32_t>(c.frames * 1.005) - 1);
    EXPECT_LE(drained, static_cast<uint32_t>(c.frames * 1.005) + 1);
  }
}

}  // namespace

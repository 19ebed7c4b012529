/*
 * Runs the host audio callback two ways. One group of tests calls it directly on the test thread,
 * so each request size and each ring level is exact. The other opens a device on SDL's dummy
 * driver and watches its thread from outside, polling with deadlines because the timing is not
 * fixed. Both feed the same S-DSP ring and read the same global diagnostics, so underflows are
 * compared with a count taken earlier in the test. A chunk is rendered whole into a buffer and
 * handed out in pieces, which explains most of the ring levels expected here.
 */
#include "host/audio/audio_device.h"

#include <SDL3/SDL_hints.h>
#include <SDL3/SDL_init.h>
#include <gtest/gtest.h>

#include <vector>

#include "core/sound/audio_diag.h"
#include "core/sound/audio_output.h"
#include "host/base/audio_lock.h"
#include "tests/core/sound/audio_ring_fixture.h"
#include "tests/host/audio/audio_test_support.h"

namespace {

// SDL with its dummy audio driver (a device that pulls in real time and
// plays nowhere), and a machine whose S-DSP ring the test fills.
class AudioDevice : public testing::Test {
 protected:
  // The driver hint must come before SDL_Init, which is where SDL picks the driver. The volume is
  // process-wide state, so it goes back to 100 in case an earlier test lowered it.
  void SetUp() override {
    SDL_SetHint(SDL_HINT_AUDIO_DRIVER, "dummy");
    ASSERT_TRUE(SDL_Init(SDL_INIT_AUDIO)) << SDL_GetError();
    int32_t volume = 100;
    host_audio_update_volume(&volume);
  }
  // The device closes while SDL is still up, and before the ring member that its thread reads is
  // destroyed.
  void TearDown() override {
    host_audio_close();
    SDL_Quit();
  }

  CleanThreadLock clean_;
  AudioRingFixture ring_;
};

// Drives the callback by hand into a stream of the same format, and reads
// back exactly what the callback put.
class DirectCallback : public AudioDevice {
 protected:
  // No device is opened: the chunk buffer is prepared by hand, so the test thread is the sole
  // caller of the callback. Input and output formats match, so SDL passes the samples through
  // without conversion.
  void SetUp() override {
    AudioDevice::SetUp();
    ASSERT_TRUE(host_audio_prepare_chunk(32040));
    const SDL_AudioSpec format = {SDL_AUDIO_S16LE, 2, 32040};
    stream_ = SDL_CreateAudioStream(&format, &format);
    ASSERT_NE(stream_, nullptr) << SDL_GetError();
  }
  // The stream belongs to SDL and has to go before the base class calls SDL_Quit.
  void TearDown() override {
    SDL_DestroyAudioStream(stream_);
    AudioDevice::TearDown();
  }

  // Asks the callback for the given number of bytes and returns them as interleaved left and right
  // samples. The flush makes everything put so far readable. A failed read gives an empty vector.
  std::vector<int16_t> pull(int bytes) {
    host_audio_callback(nullptr, stream_, bytes, bytes);
    SDL_FlushAudioStream(stream_);
    std::vector<int16_t> samples(static_cast<size_t>(bytes) / 2 + 1);
    const int got = SDL_GetAudioStreamData(stream_, samples.data(), bytes + 2);
    samples.resize(got > 0 ? static_cast<size_t>(got) / 2 : 0);
    return samples;
  }

  // One chunk at 32040 Hz: 534 stereo frames of 4 bytes, 2136 bytes. The priming level in the
  // tests below is also 2136, but counted in ring frames.
  static constexpr int kChunkBytes = 534 * 4;
  SDL_AudioStream* stream_ = nullptr;
};

// The chunk is a sixtieth of the rate, rounded to nearest: 32000 / 60 = 533.3 gives 533, and 11025
// / 60 = 183.75 gives 184.
TEST(AudioChunk, IsAboutOneGuestFrameOfOutput) {
  struct Case {
    int32_t rate, frames;
  } cases[] = {{48000, 800}, {44100, 735}, {32040, 534}, {32000, 533}, {11025, 184}};
  for (const Case& c : cases) EXPECT_EQ(host_audio_chunk_frames(c.rate), c.frames) << c.rate;
}

TEST_F(DirectCallback, RendersOnlyOnceTheRingHoldsMoreThan2135Frames) {
  struct Case {
    uint32_t fill;
    bool renders;
  } cases[] = {{0, false}, {2135, false}, {2136, true}};
  for (const Case& c : cases) {
    ASSERT_TRUE(host_audio_prepare_chunk(32040));
    // The resampler is global and the ring outlives a case, so both are reset; otherwise the
    // carried state of one case would shift the frame counts of the next.
    g_audio_resampler = AudioResampler{1, -1.0, 0.0, 0, 0, 0, {0, 0}};
    dsp_ring_consume(ring_.dsp.get(), ring_.fill());
    ring_.push_constant(c.fill, 6400, -6400);
    const uint64_t underflows_before = g_audio_diag.underflows;
    const std::vector<int16_t> out = pull(kChunkBytes);
    ASSERT_EQ(out.size(), 534u * 2);
    if (c.renders) {
      // Input and output run at the same rate here, so one chunk takes 534 frames: 2136 becomes
      // 1602.
      EXPECT_EQ(ring_.fill(), c.fill - 534) << c.fill;
      EXPECT_EQ(out[2 * 100], 6400);
      EXPECT_EQ(out[2 * 100 + 1], -6400);
    } else {
      EXPECT_EQ(ring_.fill(), c.fill) << c.fill;
      for (int16_t s : out) ASSERT_EQ(s, 0);
      EXPECT_EQ(g_audio_diag.underflows, underflows_before + 1) << "a silent chunk counts as an underflow";
    }
  }
}

// The first 100 bytes are 25 frames, yet a whole chunk is rendered for them. The remaining 2036
// bytes come from the buffer, and one more frame (4 bytes) then forces a new chunk. The ramp rises
// by one per frame, so a gap or repeat at the seam would show.
TEST_F(DirectCallback, ShortRequestsFinishTheChunkBeforeRenderingAnother) {
  ring_.push(4000, [](uint32_t i) { return std::pair<int, int>(static_cast<int>(i), -static_cast<int>(i)); });
  const std::vector<int16_t> first = pull(100);
  const uint32_t after_first = ring_.fill();
  EXPECT_LT(after_first, 4000u - 530u);
  const std::vector<int16_t> rest = pull(kChunkBytes - 100);
  EXPECT_EQ(ring_.fill(), after_first) << "the rest of the chunk needs no new rendering";
  ASSERT_EQ(first.size() + rest.size(), 534u * 2);
  // The output continues where the first call stopped: the ramp keeps rising.
  EXPECT_GE(rest[0], first[first.size() - 2]);
  EXPECT_LE(rest[0], first[first.size() - 2] + 2);
  pull(4);
  EXPECT_LT(ring_.fill(), after_first - 530u);
}

TEST_F(DirectCallback, StopsRenderingWhenTheRingRunsDry) {
  ring_.push_constant(2136, 1000, 1000);
  pull(kChunkBytes);
  ASSERT_EQ(ring_.fill(), 2136u - 534u);
  // Leaves 536 frames, far below the priming level but enough for one more chunk: once primed, the
  // callback keeps rendering until the ring is nearly empty.
  dsp_ring_consume(ring_.dsp.get(), ring_.fill() - 536);
  pull(kChunkBytes);
  ASSERT_LT(ring_.fill(), 4u);
  // Unprimed: the next chunk is silence from the callback itself; the
  // resampler is not asked (no priming note).
  const uint64_t priming_before = g_audio_diag.priming_notes;
  const uint64_t underflows_before = g_audio_diag.underflows;
  const std::vector<int16_t> silent = pull(kChunkBytes);
  for (int16_t s : silent) ASSERT_EQ(s, 0);
  EXPECT_EQ(g_audio_diag.priming_notes, priming_before);
  EXPECT_EQ(g_audio_diag.underflows, underflows_before + 1);
  ring_.push_constant(2136 - ring_.fill(), 1000, 1000);
  pull(kChunkBytes);
  EXPECT_LT(ring_.fill(), 2136u - 500u) << "primed again";
}

// The percentage is clamped to 0..100 and written back through the pointer, then scaled to a level
// out of 128, rounding down. For 33: 33 * 128 / 100 = 42, and 6400 * 42 / 128 = 2100.
TEST_F(DirectCallback, VolumeScalesTheOutput) {
  struct Case {
    int32_t percent, stored, level, sample;
  } cases[] = {
      {100, 100, 128, 6400}, {50, 50, 64, 3200}, {0, 0, 0, 0},
      {150, 100, 128, 6400}, {-20, 0, 0, 0},     {33, 33, 42, 2100},
  };
  ring_.push_constant(8000, 6400, -6400);
  pull(kChunkBytes);  // fades in at full volume
  for (const Case& c : cases) {
    int32_t volume = c.percent;
    host_audio_update_volume(&volume);
    EXPECT_EQ(volume, c.stored) << c.percent;
    EXPECT_EQ(host_audio_mix_level(), c.level) << c.percent;
    const std::vector<int16_t> out = pull(kChunkBytes);
    EXPECT_NEAR(out[2 * 10], c.sample, 1) << c.percent;
    EXPECT_NEAR(out[2 * 10 + 1], -c.sample, 1) << c.percent;
  }
}

// After 25 frames are taken, 509 remain buffered. Without the resync the second short pull would
// be served from them and the ring would not move.
TEST_F(DirectCallback, ResyncDropsTheChunkAndPrimesAgain) {
  ring_.push_constant(4000, 1000, 1000);
  pull(100);
  const uint32_t after_first = ring_.fill();
  host_audio_resync();
  pull(100);
  EXPECT_LT(ring_.fill(), after_first - 530u) << "the rest of the old chunk was dropped";

  dsp_ring_consume(ring_.dsp.get(), ring_.fill() - 2000);
  host_audio_resync();
  const std::vector<int16_t> out = pull(kChunkBytes);
  EXPECT_EQ(ring_.fill(), 2000u) << "unprimed below the priming level";
  for (int16_t s : out) ASSERT_EQ(s, 0);
}

// Waiting while the lock is held would keep the consumer out, so a resync inside a section must
// return at once. The depth is set by hand to imitate such a section.
TEST_F(DirectCallback, ResyncWaitsOnlyOutsideALockSection) {
  ring_.push_constant(5000, 0, 0);
  HostAudioThreadLock* record = host_audio_thread_lock();
  host_audio_set_throttle(true);
  host_audio_mutex_take();
  record->depth = 1;  // as inside host_audio_lock, without the unlock's own wait
  host_audio_resync();
  record->depth = 0;
  host_audio_mutex_release();
  EXPECT_EQ(record->stalled, 0);
  host_audio_resync();
  EXPECT_EQ(record->stalled, 1) << "nothing drains, so the wait times out";
  EXPECT_EQ(record->throttle, 0);
}

TEST_F(AudioDevice, OpenFailsWithoutAUsableFormat) {
  EXPECT_FALSE(host_audio_open(0, 512));
  EXPECT_FALSE(host_audio_device_open());
  EXPECT_EQ(host_audio_stream(), nullptr);
}

TEST_F(AudioDevice, DeviceThreadDrainsTheRingAndKeepsRunningWhenItEmpties) {
  ASSERT_TRUE(host_audio_open(48000, 512)) << SDL_GetError();
  EXPECT_TRUE(host_audio_device_open());
  EXPECT_EQ(audio_output_rate(), 48000.0);
  const uint64_t underflows_before = g_audio_diag.underflows;
  ring_.push_constant(4000, 1000, 1000);
  EXPECT_TRUE(wait_until([&] { return ring_.fill() < 4; }, 5.0)) << ring_.fill();
  const uint64_t callbacks = audio_callbacks_so_far();
  EXPECT_GT(callbacks, 0u);
  // Three further callbacks show that the device thread survives an empty ring.
  EXPECT_TRUE(wait_until([&] { return audio_callbacks_so_far() > callbacks + 2; }, 5.0));
  EXPECT_GT(g_audio_diag.underflows, underflows_before) << "an empty ring underflows, the device plays on";
}

TEST_F(AudioDevice, MainThreadAndAudioThreadExcludeEachOther) {
  ASSERT_TRUE(host_audio_open(48000, 512)) << SDL_GetError();
  // The device must already be running, or an unchanged count under the lock would prove nothing.
  ASSERT_TRUE(wait_until([] { return audio_callbacks_so_far() > 0; }, 5.0));
  host_audio_lock();
  const uint64_t held_at = host_audio_callback_count();
  SDL_Delay(100);  // several callback periods
  EXPECT_EQ(host_audio_callback_count(), held_at);
  host_audio_unlock();
  EXPECT_TRUE(wait_until([&] { return audio_callbacks_so_far() > held_at; }, 5.0));
}

TEST_F(AudioDevice, ThrottleFollowsTheDeviceAndGivesUpWhileItIsPaused) {
  ASSERT_TRUE(host_audio_open(48000, 512)) << SDL_GetError();
  HostAudioThreadLock* record = host_audio_thread_lock();
  ring_.push_constant(5500, 0, 0);

  host_audio_set_throttle(true);
  host_audio_lock();
  host_audio_unlock();
  EXPECT_EQ(record->stalled, 0) << "the device drained the ring in time";
  EXPECT_EQ(record->throttle, 1);
  host_audio_set_throttle(false);
  EXPECT_LE(ring_.fill(), kAudioThrottleFrames);

  host_audio_set_paused(true);
  SDL_Delay(50);  // let a callback in flight finish
  ring_.push_constant(5500 - ring_.fill(), 0, 0);
  // Throttling is requested anew because a timed-out wait clears the request. The next request
  // stays set, since its wait is skipped rather than timed out.
  host_audio_set_throttle(true);
  host_audio_lock();
  host_audio_unlock();
  EXPECT_EQ(record->stalled, 1);
  EXPECT_EQ(record->throttle, 0);
  host_audio_set_throttle(true);
  host_audio_lock();
  host_audio_unlock();
  EXPECT_EQ(record->throttle, 1) << "no second wait while the device is paused";

  host_audio_set_paused(false);
  // The device resumes on its own thread, so the unlock is repeated until a callback has run and
  // the stall is lifted.
  EXPECT_TRUE(wait_until(
      [&] {
        host_audio_lock();
        host_audio_unlock();
        return record->stalled == 0;
      },
      5.0));
  EXPECT_EQ(record->throttle, 1);
}

TEST_F(AudioDevice, ResyncDiscardsTheAudioQueuedInTheStream) {
  ASSERT_TRUE(host_audio_open(48000, 512)) << SDL_GetError();
  // Paused first, so that the device cannot take the queued block before the resync does.
  host_audio_set_paused(true);
  SDL_Delay(50);
  const std::vector<int16_t> block(4096, 0);
  ASSERT_TRUE(SDL_PutAudioStreamData(host_audio_stream(), block.data(), 8192));
  EXPECT_GT(SDL_GetAudioStreamQueued(host_audio_stream()), 0);
  host_audio_resync();
  EXPECT_EQ(SDL_GetAudioStreamQueued(host_audio_stream()), 0);
}

}  // namespace

#include "host/base/audio_lock.h"

#include <SDL3/SDL_init.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "host/base/audio_internal.h"
#include "tests/core/sound/audio_ring_fixture.h"
#include "tests/host/audio/audio_test_support.h"

namespace {

int32_t depth() { return host_audio_thread_lock()->depth; }

// The ring fill read under the bare mutex, which never runs the throttle.
uint32_t raw_fill(AudioRingFixture& f) {
  host_audio_mutex_take();
  const uint32_t fill = dsp_ring_available(f.dsp.get());
  host_audio_mutex_release();
  return fill;
}

TEST(AudioLock, WorksBeforeSdlInitAndNestsPerThread) {
  CleanThreadLock clean;
  ASSERT_EQ(SDL_WasInit(0), 0u) << "this test needs SDL uninitialised";
  host_audio_lock_destroy();  // the first lock below must create the mutex itself

  host_audio_lock();
  host_audio_lock();
  host_audio_lock();
  EXPECT_EQ(depth(), 3);
  int32_t other_depth = -1;
  std::thread([&] { other_depth = depth(); }).join();
  EXPECT_EQ(other_depth, 0) << "the nesting depth is per thread";
  host_audio_unlock();
  host_audio_unlock();
  EXPECT_EQ(depth(), 1);
  host_audio_unlock();
  EXPECT_EQ(depth(), 0);

  // Fully released: another thread can take it, nested, and give it back.
  std::thread([&] {
    host_audio_lock();
    host_audio_lock();
    other_depth = depth();
    host_audio_unlock();
    host_audio_unlock();
  }).join();
  EXPECT_EQ(other_depth, 2);
  EXPECT_TRUE(host_audio_lock_create()) << "creating again keeps the existing mutex";
  host_audio_lock();
  host_audio_unlock();
  EXPECT_EQ(SDL_WasInit(0), 0u);
}

TEST(AudioLock, ExcludesOtherThreadsUntilTheOutermostUnlock) {
  CleanThreadLock clean;
  std::atomic<bool> entered{false};
  host_audio_lock();
  host_audio_lock();
  std::thread other([&] {
    host_audio_lock();
    entered = true;
    host_audio_unlock();
  });
  SDL_Delay(50);
  EXPECT_FALSE(entered);
  host_audio_unlock();
  SDL_Delay(30);
  EXPECT_FALSE(entered) << "an inner unlock keeps the lock";
  host_audio_unlock();
  other.join();
  EXPECT_TRUE(entered);

  // Nested sections on several threads never interleave.
  int64_t counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; i++) {
        host_audio_lock();
        const int64_t seen = counter;
        host_audio_lock();
        counter = seen + 1;
        host_audio_unlock();
        host_audio_unlock();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(counter, 80000);
}

// Drains the ring on its own thread, a few frames at a time, down to `floor`.
struct RingDrainer {
  AudioRingFixture& fixture;
  uint32_t floor;
  std::atomic<bool> stop{false};
  std::thread thread;
  RingDrainer(AudioRingFixture& f, uint32_t floor_frames)
      : fixture(f), floor(floor_frames), thread([this] { run(); }) {}
  ~RingDrainer() {
    stop = true;
    thread.join();
  }
  void run() {
    while (!stop) {
      host_audio_lock();
      const uint32_t fill = dsp_ring_available(fixture.dsp.get());
      if (fill > floor) dsp_ring_consume(fixture.dsp.get(), std::min<uint32_t>(16, fill - floor));
      host_audio_unlock();
      SDL_Delay(1);
    }
  }
};

TEST(AudioThrottle, OnlyTheOutermostUnlockOfAThrottledThreadWaits) {
  CleanThreadLock clean;
  AudioRingFixture f;
  f.push_constant(5000, 0, 0);
  HostAudioThreadLock* record = host_audio_thread_lock();

  host_audio_lock();
  host_audio_unlock();
  EXPECT_EQ(record->stalled, 0) << "no throttle, no wait";

  host_audio_set_throttle(true);
  host_audio_lock();
  host_audio_lock();
  host_audio_unlock();
  // An inner unlock with no consumer would otherwise have timed out.
  EXPECT_EQ(record->stalled, 0);
  EXPECT_EQ(record->throttle, 1);
  {
    RingDrainer drainer(f, 3000);
    host_audio_unlock();
    EXPECT_LE(raw_fill(f), kAudioThrottleFrames) << "returned before the ring drained";
  }
  EXPECT_EQ(record->stalled, 0);
  EXPECT_EQ(record->throttle, 1);
}

TEST(AudioThrottle, GivesUpAfterAQuarterSecondUntilTheCallbackRuns) {
  CleanThreadLock clean;
  AudioRingFixture f;
  f.push_constant(5000, 0, 0);
  HostAudioThreadLock* record = host_audio_thread_lock();

  // Nothing drains: the first frame waits its full bound, then gives up.
  host_audio_set_throttle(true);
  const uint64_t start = SDL_GetTicksNS();
  host_audio_lock();
  host_audio_unlock();
  EXPECT_GE(SDL_GetTicksNS() - start, 250'000'000u);
  EXPECT_EQ(record->stalled, 1);
  EXPECT_EQ(record->throttle, 0) << "off for the rest of the frame";

  // Later frames do not wait while the callback has not run.
  for (int frame = 0; frame < 3; frame++) {
    host_audio_set_throttle(true);
    host_audio_lock();
    host_audio_unlock();
    EXPECT_EQ(record->throttle, 1) << frame;
    EXPECT_EQ(record->stalled, 1) << frame;
  }

  // One callback later the throttle works again.
  host_audio_mutex_take();
  host_audio_count_callback();
  host_audio_mutex_release();
  {
    RingDrainer drainer(f, 3000);
    host_audio_lock();
    host_audio_unlock();
    EXPECT_LE(raw_fill(f), kAudioThrottleFrames);
  }
  EXPECT_EQ(record->stalled, 0);
  EXPECT_EQ(record->throttle, 1);
}

}  // namespace

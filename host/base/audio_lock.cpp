#include "host/base/audio_lock.h"

#include <SDL3/SDL_mutex.h>
#include <SDL3/SDL_timer.h>

#include <atomic>

#include "host/base/audio_internal.h"
#include "host/base/fatal.h"
#include "host/base/flag.h"

namespace {

std::atomic<SDL_Mutex*> g_audio_mutex{nullptr};
uint64_t g_callback_count = 0;  // under the mutex
thread_local HostAudioThreadLock t_lock{};

// Created on first use, since the machine's power cycle takes the lock before
// the start-up gets to create it.
SDL_Mutex* audio_mutex() {
  SDL_Mutex* mutex = g_audio_mutex.load(std::memory_order_acquire);
  if (mutex) return mutex;
  if (!host_audio_lock_create()) host_fatal("No mutex");
  return g_audio_mutex.load(std::memory_order_acquire);
}

double now_seconds() {
  return static_cast<double>(SDL_GetPerformanceCounter()) / static_cast<double>(SDL_GetPerformanceFrequency());
}

std::atomic<HostAudioBacklog> g_backlog_source{nullptr};

uint32_t ring_fill() {
  const HostAudioBacklog source = g_backlog_source.load(std::memory_order_acquire);
  return source ? source() : 0;
}

}  // namespace

void host_audio_set_backlog_source(HostAudioBacklog source) {
  g_backlog_source.store(source, std::memory_order_release);
}

bool host_audio_lock_create() {
  if (g_audio_mutex.load(std::memory_order_acquire)) return true;
  SDL_Mutex* created = SDL_CreateMutex();
  if (!created) return false;
  // Publishing by compare-and-swap keeps a second creator from splitting the
  // lock in two.
  SDL_Mutex* expected = nullptr;
  if (!g_audio_mutex.compare_exchange_strong(expected, created, std::memory_order_acq_rel)) SDL_DestroyMutex(created);
  return true;
}

void host_audio_lock_destroy() {
  SDL_Mutex* mutex = g_audio_mutex.exchange(nullptr, std::memory_order_acq_rel);
  if (mutex) SDL_DestroyMutex(mutex);
}

void host_audio_lock() {
  SDL_LockMutex(audio_mutex());
  t_lock.depth++;
}

void host_audio_unlock() {
  HostAudioThreadLock& record = t_lock;
  record.depth--;
  if (record.depth == 0 && record.throttle) host_audio_throttle_wait();
  SDL_UnlockMutex(audio_mutex());
}

void host_audio_set_throttle(bool on) { t_lock.throttle = flag_byte(on); }

void host_audio_mutex_take() { SDL_LockMutex(audio_mutex()); }
void host_audio_mutex_release() { SDL_UnlockMutex(audio_mutex()); }

void host_audio_count_callback() { g_callback_count++; }
uint64_t host_audio_callback_count() { return g_callback_count; }

HostAudioThreadLock* host_audio_thread_lock() { return &t_lock; }

void host_audio_throttle_wait() {
  HostAudioThreadLock& record = t_lock;
  if (record.stalled && g_callback_count != record.stall_callback_count) record.stalled = 0;
  if (record.stalled || ring_fill() <= kAudioThrottleFrames) return;
  SDL_Mutex* mutex = audio_mutex();
  const double start = now_seconds();
  while (ring_fill() > kAudioThrottleFrames) {
    SDL_UnlockMutex(mutex);
    SDL_Delay(1);
    SDL_LockMutex(mutex);
    if (now_seconds() - start >= kAudioThrottleMaxSeconds) {
      // The device is not draining (paused or stuck): give up for this frame
      // and do not wait again until the callback has run.
      record.stall_callback_count = g_callback_count;
      record.stalled = 1;
      record.throttle = 0;
      break;
    }
  }
}

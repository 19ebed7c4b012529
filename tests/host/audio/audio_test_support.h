// Helpers shared by the host audio tests: polling with a deadline, the
// callback count read under the mutex, and a clean lock record for the
// calling thread.
#pragma once

#include <SDL3/SDL_timer.h>

#include <cstdint>

#include "host/base/audio_internal.h"

template <typename Predicate>
bool wait_until(Predicate done, double seconds) {
  const uint64_t deadline = SDL_GetTicksNS() + static_cast<uint64_t>(seconds * 1e9);
  while (!done()) {
    if (SDL_GetTicksNS() > deadline) return false;
    SDL_Delay(1);
  }
  return true;
}

inline uint64_t audio_callbacks_so_far() {
  host_audio_mutex_take();
  const uint64_t count = host_audio_callback_count();
  host_audio_mutex_release();
  return count;
}

// Clears the calling thread's throttle state on entry and exit.
struct CleanThreadLock {
  CleanThreadLock() { *host_audio_thread_lock() = HostAudioThreadLock{}; }
  ~CleanThreadLock() { *host_audio_thread_lock() = HostAudioThreadLock{}; }
};

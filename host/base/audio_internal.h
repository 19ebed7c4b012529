// Private to the host's audio files (audio_lock.cpp, audio_device.cpp): the
// raw mutex, the callback count and the calling thread's lock record.
#pragma once

#include <cstdint>

// Per-thread lock record; zero on every thread at start.
struct HostAudioThreadLock {
  uint8_t throttle;               // 1 while this thread runs a guest frame with an open device
  uint8_t stalled;                // 1 after a throttle wait timed out
  int32_t depth;                  // nesting of `host_audio_lock`
  uint64_t stall_callback_count;  // callback count when the stall happened
};

// The mutex without touching the nesting depth: the callback's own hold and
// the resynchronisation, which must not trigger the outermost-unlock wait.
void host_audio_mutex_take();
void host_audio_mutex_release();

// Raised once per callback, under the mutex; read under it too.
void host_audio_count_callback();
uint64_t host_audio_callback_count();

// The calling thread's record.
HostAudioThreadLock* host_audio_thread_lock();

// Waits while the S-DSP ring holds more than 4096 frames (see audio_lock.h).
// The caller holds the mutex exactly once.
void host_audio_throttle_wait();

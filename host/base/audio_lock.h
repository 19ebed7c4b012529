// The audio lock: the one lock between the SDL audio thread and the emulation.
//
// The audio callback drains the S-DSP output ring, runs the resampler, the
// MSU-1 player and the sound-effect mixer; the main thread runs the machine,
// which fills that ring and resets those parts. Both sides take
// `host_audio_lock` / `host_audio_unlock` around the shared work. The lock is
// an SDL mutex (recursive) with a nesting depth per thread, so sound-unit
// sections may nest freely.
//
// The lock also paces the emulation against the sound device. While the main
// thread runs a guest frame with an open device its throttle is on
// (`host_audio_set_throttle`), and every outermost unlock then waits, with the
// mutex released in 1 ms steps, while more than 4096 frames wait in the S-DSP
// ring, at most 0.25 s. After such a time-out the thread does not wait again
// until the audio callback has run, so a paused or stuck device slows the
// emulation for one frame at most.
//
// The mutex is created on first use, which may come before SDL_Init and
// before any device exists (the machine is built first and its power cycle
// already takes the lock). `host_audio_lock_create` makes it at start-up,
// where a failure can still be reported; `host_audio_lock_destroy` at
// shutdown.
#pragma once

#include <cstdint>

inline constexpr uint32_t kAudioThrottleFrames = 4096;  // ring fill above which a frame waits
inline constexpr double kAudioThrottleMaxSeconds = 0.25;

// How many frames wait in the ring the throttle watches. The lock sits below
// the sound unit, so the machine wiring installs the S-DSP ring's count
// (`audio_ring_backlog`); without one nothing ever waits.
using HostAudioBacklog = uint32_t (*)();
void host_audio_set_backlog_source(HostAudioBacklog source);

// Creates the mutex when it does not exist yet; false when SDL cannot.
bool host_audio_lock_create();
// Destroys the mutex; no thread may hold it. A later lock creates a new one.
void host_audio_lock_destroy();

// Takes the mutex and deepens the calling thread's nesting.
void host_audio_lock();
// Undoes one `host_audio_lock`; the outermost one on a thread whose throttle
// is on first runs the throttle wait.
void host_audio_unlock();

// The calling thread's throttle. The main loop turns it on just before a
// guest frame when the stream has a device, and off after the frame; a
// throttle time-out turns it off for the rest of the frame.
void host_audio_set_throttle(bool on);

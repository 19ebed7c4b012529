// The host audio device: one SDL audio stream on the default playback device.
//
// SDL calls `host_audio_callback` on its audio thread whenever the stream
// needs data. The callback renders fixed-size chunks of about one guest
// frame's worth of output ((rate + 30) x 534 / 32040 frames) through the
// output path (core/audio_output.h), applies the volume, and hands the bytes
// to the stream. It starts unprimed and renders silence until the S-DSP ring
// holds more than 2135 frames; then it renders every chunk until the ring
// falls below 4 frames after one.
//
// Everything the callback touches is shared with the main thread under the
// audio lock (host/audio_lock.h). The stream is signed 16-bit little-endian
// stereo at the configured rate; it needs the machine, so it is opened after
// the machine has been built.
//
// None of these functions may be called with the audio lock held: SDL runs
// the callback under its own stream lock, and the callback takes the audio
// lock.
#pragma once

#include <SDL3/SDL_audio.h>

#include <cstdint>

inline constexpr int32_t kHostAudioChannels = 2;
inline constexpr int32_t kHostAudioUnityLevel = 128;
inline constexpr uint32_t kHostAudioPrimeAbove = 2135;  // ring fill that starts rendering
inline constexpr uint32_t kHostAudioUnprimeBelow = 4;   // ring fill that stops it after a chunk

// Output frames per chunk at a stream rate: 800 at 48000, 735 at 44100.
int32_t host_audio_chunk_frames(int32_t rate);

// Sets the core's output rate and allocates the zeroed chunk for `rate`;
// false when the allocation fails. `host_audio_open` calls it; a caller that
// drives the callback itself (a test) may call it alone.
bool host_audio_prepare_chunk(int32_t rate);

// Opens the stream on the default playback device at `wanted_rate` with the
// callback, prepares the chunk from the stream's rate, logs the device and
// starts playback. `reported_samples` only appears in the log. False (with the
// failure logged and SDL's message in SDL_GetError) when no stream or device
// could be obtained.
bool host_audio_open(int32_t wanted_rate, int32_t reported_samples);
// Pauses and destroys the stream and frees the chunk and scratch buffers.
void host_audio_close();
// True while the stream has a device (the main loop's throttle condition).
bool host_audio_device_open();
// The open stream, or null.
SDL_AudioStream* host_audio_stream();
// Pauses or resumes the device; nothing without a stream.
void host_audio_set_paused(bool paused);

// The stream's data callback.
void SDLCALL host_audio_callback(void* userdata, SDL_AudioStream* stream, int additional, int total);

// After a discontinuity (power cycle, state load, an overlay handing the
// guest back): unprimes, drops the rest of the current chunk, runs the
// throttle wait when the caller is outside any lock section with its throttle
// on, then discards the audio already queued in the stream.
void host_audio_resync();

// Clamps the configured volume percent to 0-100, storing it back, and sets
// the mix level to (percent x 128 + 50) / 100.
void host_audio_update_volume(int32_t* volume_percent);
// 0-128; 128 is unity.
int32_t host_audio_mix_level();

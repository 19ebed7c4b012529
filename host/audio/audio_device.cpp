/*
 * Plays the emulated sound on demand: SDL asks for bytes, and the callback copies them out of a
 * chunk that is rendered anew whenever it runs out. Opening prepares that chunk before playback
 * resumes, and closing ends the callbacks before the buffers are freed. One global record joins
 * the audio thread to the main thread. The mutex guards its chunk, read position and priming,
 * while the callback grows and hands over the scratch block outside it.
 */
#include "host/audio/audio_device.h"

#include <SDL3/SDL_stdinc.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/machine/machine.h"
#include "core/sound/apu.h"
#include "core/sound/audio_diag.h"
#include "core/sound/audio_output.h"
#include "core/sound/sdsp.h"
#include "host/base/audio_internal.h"

namespace {

struct HostAudio {
  SDL_AudioStream* stream;   // null when audio is off
  SDL_AudioDeviceID device;  // 0 when no device was opened
  int16_t* chunk;
  int32_t chunk_frames;
  uint8_t channels;
  uint8_t* chunk_position;  // the unread part of the chunk; equal when used up
  uint8_t* chunk_end;
  uint8_t primed;
  uint8_t* scratch;  // the block handed to the stream; only grows
  uint32_t scratch_capacity;
  int32_t mix_level;
};

HostAudio g_audio = {nullptr, 0, nullptr, 0, kHostAudioChannels, nullptr, nullptr, 0, nullptr, 0, kHostAudioUnityLevel};
std::atomic<int32_t> g_first_callback{0};

// Breadcrumb lines; standard error until the host's breadcrumb log exists.
void audio_log(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::fputs("[host] ", stderr);
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  va_end(args);
}

DspState* machine_dsp() { return g_snes && g_snes->apu ? g_snes->apu->dsp : nullptr; }

uint32_t chunk_bytes() {
  return static_cast<uint32_t>(g_audio.channels) * static_cast<uint32_t>(g_audio.chunk_frames) * 2u;
}

// Under the mutex.
void render_chunk() {
  DspState* dsp = machine_dsp();
  const uint32_t fill = dsp ? dsp_ring_available(dsp) : 0;
  // Two thresholds keep playback from flickering: with 2000 frames in the ring an unprimed chunk
  // is silent, but a primed one still renders.
  if (g_audio.primed || fill > kHostAudioPrimeAbove) {
    g_audio.primed = 1;
    audio_fill_output(g_audio.chunk, g_audio.chunk_frames, g_audio.channels);
    if (!dsp || dsp_ring_available(dsp) < kHostAudioUnprimeBelow) g_audio.primed = 0;
  } else {
    std::memset(g_audio.chunk, 0, chunk_bytes());
    audio_diag_note_underflow(fill, static_cast<uint32_t>(g_audio.chunk_frames));
  }
  // Silence fills a whole chunk too, so the callback's loop advances on either path.
  g_audio.chunk_position = reinterpret_cast<uint8_t*>(g_audio.chunk);
  g_audio.chunk_end = g_audio.chunk_position + chunk_bytes();
}

}  // namespace

int32_t host_audio_chunk_frames(int32_t rate) {
  // Adding 30 before what amounts to a division by 60 (32040 / 534) rounds to the nearest frame:
  // 44100 gives 735.5, cut to 735.
  return static_cast<int32_t>((static_cast<int64_t>(rate) + 30) * kDspFramesPerGuestFrame / kDspOutputRate);
}

bool host_audio_prepare_chunk(int32_t rate) {
  const int32_t frames = host_audio_chunk_frames(rate);
  if (frames <= 0) return false;
  // Allocated before the lock and swapped in under it, so a failure leaves the old chunk and
  // output rate as they were.
  auto* chunk = static_cast<int16_t*>(SDL_calloc(static_cast<size_t>(frames) * kHostAudioChannels, sizeof(int16_t)));
  if (!chunk) return false;
  host_audio_mutex_take();
  audio_set_output_rate(rate);
  SDL_free(g_audio.chunk);
  g_audio.chunk = chunk;
  g_audio.chunk_frames = frames;
  g_audio.channels = kHostAudioChannels;
  // Equal pointers mark the chunk as used up, so the next callback renders before it copies.
  g_audio.chunk_position = g_audio.chunk_end = reinterpret_cast<uint8_t*>(chunk);
  g_audio.primed = 0;
  host_audio_mutex_release();
  return true;
}

bool host_audio_open(int32_t wanted_rate, int32_t reported_samples) {
  const SDL_AudioSpec format = {SDL_AUDIO_S16LE, kHostAudioChannels, wanted_rate};
  SDL_AudioStream* stream =
      SDL_OpenAudioDeviceStream(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, &format, host_audio_callback, nullptr);
  const SDL_AudioDeviceID device = stream ? SDL_GetAudioStreamDevice(stream) : 0;
  SDL_AudioSpec source{}, device_side{};
  // The chunk comes last because its size follows from the stream's source rate, the one the
  // callback must deliver.
  if (!stream || device == 0 || !SDL_GetAudioStreamFormat(stream, &source, &device_side) ||
      !host_audio_prepare_chunk(source.freq)) {
    audio_log("audio device open FAILED: %s", SDL_GetError());
    if (stream) SDL_DestroyAudioStream(stream);
    return false;
  }
  // The device opens paused, so the callback cannot run before this point.
  g_audio.stream = stream;
  g_audio.device = device;
  audio_log("audio device opened: freq=%d (want %d) ch=%d samples=%d frames_per_block=%d", source.freq, wanted_rate,
            static_cast<int>(g_audio.channels), reported_samples, g_audio.chunk_frames);
  SDL_ResumeAudioStreamDevice(stream);
  return true;
}

void host_audio_close() {
  // The stream goes first: the callback uses the scratch block outside the mutex, so holding the
  // mutex alone would not keep it from touching freed memory.
  if (g_audio.stream) {
    SDL_PauseAudioStreamDevice(g_audio.stream);
    SDL_DestroyAudioStream(g_audio.stream);  // also closes the device and ends the callbacks
    g_audio.stream = nullptr;
    g_audio.device = 0;
  }
  host_audio_mutex_take();
  SDL_free(g_audio.chunk);
  g_audio.chunk = nullptr;
  g_audio.chunk_frames = 0;
  g_audio.chunk_position = g_audio.chunk_end = nullptr;
  g_audio.primed = 0;
  SDL_free(g_audio.scratch);
  g_audio.scratch = nullptr;
  g_audio.scratch_capacity = 0;
  host_audio_mutex_release();
}

bool host_audio_device_open() { return g_audio.device != 0; }

SDL_AudioStream* host_audio_stream() { return g_audio.stream; }

void host_audio_set_paused(bool paused) {
  if (!g_audio.stream) return;
  if (paused) {
    SDL_PauseAudioStreamDevice(g_audio.stream);
  } else {
    SDL_ResumeAudioStreamDevice(g_audio.stream);
  }
}

void SDLCALL host_audio_callback(void*, SDL_AudioStream* stream, int additional, int) {
  if (additional < 1) return;
  const uint32_t wanted = static_cast<uint32_t>(additional);
  if (g_audio.scratch_capacity < wanted) {
    // A failed realloc keeps the old block, and the callback leaves without giving data.
    void* grown = SDL_realloc(g_audio.scratch, wanted);
    if (!grown) return;
    g_audio.scratch = static_cast<uint8_t*>(grown);
    g_audio.scratch_capacity = wanted;
  }
  int32_t unseen = 0;
  if (g_first_callback.compare_exchange_strong(unseen, 1)) audio_log("first audio callback (len=%d)", additional);

  host_audio_mutex_take();
  host_audio_count_callback();
  uint8_t* destination = g_audio.scratch;
  uint32_t left = wanted;
  if (!g_audio.chunk) {
    std::memset(destination, 0, left);  // no chunk prepared: nothing to render from
    left = 0;
  }
  while (left > 0) {
    if (g_audio.chunk_position == g_audio.chunk_end) render_chunk();
    // With 3200-byte chunks and none left over, a request for 4096 copies 3200, renders again and
    // copies 896; the other 2304 wait for the next callback.
    const uint32_t length = std::min(left, static_cast<uint32_t>(g_audio.chunk_end - g_audio.chunk_position));
    if (g_audio.mix_level == kHostAudioUnityLevel) {
      std::memcpy(destination, g_audio.chunk_position, length);
    } else {
      // SDL_MixAudio adds to what is already there, so the destination must start as silence.
      std::memset(destination, 0, length);
      SDL_MixAudio(destination, g_audio.chunk_position, SDL_AUDIO_S16LE, length,
                   static_cast<float>(g_audio.mix_level) / kHostAudioUnityLevel);
    }
    g_audio.chunk_position += length;
    destination += length;
    left -= length;
  }
  host_audio_mutex_release();
  SDL_PutAudioStreamData(stream, g_audio.scratch, additional);
}

void host_audio_resync() {
  host_audio_mutex_take();
  g_audio.primed = 0;
  g_audio.chunk_end = g_audio.chunk_position;
  // Taking the raw mutex leaves the depth alone, so 0 here means this thread holds it exactly
  // once, and the wait can really let the callback in.
  const HostAudioThreadLock* record = host_audio_thread_lock();
  if (record->depth == 0 && record->throttle) host_audio_throttle_wait();
  host_audio_mutex_release();
  // Cleared after the release because SDL takes the stream's lock here. The callback runs under
  // that lock and then takes the mutex, so the reverse order could deadlock.
  if (g_audio.stream) SDL_ClearAudioStream(g_audio.stream);
}

void host_audio_update_volume(int32_t* volume_percent) {
  if (!volume_percent) return;
  *volume_percent = std::clamp(*volume_percent, 0, 100);
  host_audio_mutex_take();
  // Adding 50 rounds to the nearest level: 33 percent gives 4274 / 100 = 42, and 1 percent still
  // gives 1.
  g_audio.mix_level = (*volume_percent * kHostAudioUnityLevel + 50) / 100;
  host_audio_mutex_release();
}

int32_t host_audio_mix_level() { return g_audio.mix_level; }

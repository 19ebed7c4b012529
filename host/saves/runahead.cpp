// Run-ahead and the runtime snapshot.
//
// Index of this file
// [SECTION] Settings
// [SECTION] Runtime block
// [SECTION] Snapshot and rollback
// [SECTION] One frame
#include "host/saves/runahead.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/bus/bus.h"
#include "core/bus/dma.h"
#include "core/console/frame.h"
#include "host/base/assert.h"
#include "host/base/audio_lock.h"
#include "host/base/env_switch.h"
#include "host/base/game_info.h"
#include "host/saves/savestate_file.h"

RunAhead g_runahead = {};

namespace {

// A snapshot is never larger than the largest state the host reads from a
// file: past that the machine is not one this host can keep.
constexpr size_t kMaxSnapshotBytes = kSaveStateMaxFileBytes + kRunAheadTrailerSize;

void say(const char* message) {
  fputs(message, stderr);
  fflush(stderr);
}

// Once per process for the two reasons run-ahead cannot run at all.
void say_once(const char* message) {
  if (g_runahead.warned) return;
  g_runahead.warned = true;
  say(message);
}

void show(int32_t phase) { g_runahead.capture(g_runahead.capture_context, phase); }

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] Settings
//-----------------------------------------------------------------------------

void runahead_set_frames(int32_t frames) {
  const int32_t depth = std::clamp(frames, 0, kRunAheadMaxFrames);
  g_apu_runahead_active = runahead_active;
  if (depth == g_runahead.depth) return;
  g_runahead.depth = depth;
  fprintf(stderr, "[runahead] %d frame(s)%s\n", depth, depth == 0 ? " (off)" : "");
  fflush(stderr);
}

void runahead_read_env() {
  const char* text = host_env("RUNAHEAD");
  if (!text) return;
  char* end = nullptr;
  const long frames = strtol(text, &end, 10);
  if (end == text || *end != '\0') {
    fprintf(stderr, "[runahead] BRINDLE_RUNAHEAD: \"%s\" is no whole number; ignored\n", text);
    fflush(stderr);
    return;
  }
  runahead_set_frames(static_cast<int32_t>(std::clamp<long>(frames, 0, kRunAheadMaxFrames)));
}

void runahead_set_capture(RunAheadCapture capture, void* context) {
  g_runahead.capture = capture;
  g_runahead.capture_context = context;
}

bool runahead_active() { return g_runahead.depth >= 1 && g_snes != nullptr; }

void runahead_free() {
  free(g_runahead.buffer);
  free(g_runahead.undo);
  g_runahead.buffer = g_runahead.undo = nullptr;
  g_runahead.capacity = g_runahead.undo_capacity = g_runahead.length = 0;
}

//-----------------------------------------------------------------------------
// [SECTION] Runtime block
//-----------------------------------------------------------------------------

void runtime_snapshot_capture(RuntimeSnapshot* snapshot) {
  if (!snapshot || !g_snes) return;
  host_audio_lock();
  memset(static_cast<void*>(snapshot), 0, sizeof *snapshot);
  memcpy(snapshot->magic, kRuntimeSnapshotMagic, sizeof snapshot->magic);
  snapshot->version = kRuntimeSnapshotVersion;
  // The port queue first: it settles the sound unit's booked cycles.
  apu_capture_port_queue(g_snes->apu, &snapshot->sound_queue);
  snapshot->cpu = g_cpu;
  snapshot->machine_clock = g_snes->machine_clock;
  const ApuPacing& pacing = g_apu_pacing;
  snapshot->touch_counter = g_apu_touch_counter;
  snapshot->last_touch_counter = pacing.last_touch_counter;
  snapshot->last_touch_clock = pacing.last_touch_clock;
  snapshot->frame_start_clock = pacing.frame_start_clock;
  snapshot->main_cycles = g_main_cycles;
  snapshot->frame_counter = g_frame_counter;
  snapshot->frame_clock_active = pacing.frame_clock_active ? 1 : 0;
  bridge_capture_snapshot(&snapshot->bridge);
  snapshot->fastrom = g_fastrom & 1;
  snapshot->last_hdmaen = g_last_hdmaen;
  snapshot->interp_running = g_bridge_interp_running ? 1 : 0;
  snes_refresh_state(&snapshot->refresh_remainder, &snapshot->refresh_clock);
  snapshot->hdma_pending = dma_hdma_active(g_snes->dma);
  ppu_capture_latches(g_snes->ppu, &snapshot->ppu_latches);
  host_audio_unlock();
}

void runtime_snapshot_restore(const RuntimeSnapshot* snapshot) {
  if (!snapshot || !g_snes) return;
  host_audio_lock();
  uint8_t* wram = g_cpu.wram;
  g_cpu = snapshot->cpu;
  g_cpu.wram = wram;
  apu_restore_port_queue(g_snes->apu, &snapshot->sound_queue);
  g_snes->machine_clock = snapshot->machine_clock;
  g_frame_counter = snapshot->frame_counter;
  ApuPacing& pacing = g_apu_pacing;
  g_apu_touch_counter = snapshot->touch_counter;
  pacing.last_touch_counter = snapshot->last_touch_counter;
  pacing.last_touch_clock = snapshot->last_touch_clock;
  g_main_cycles = snapshot->main_cycles;
  pacing.frame_start_clock = snapshot->frame_start_clock;
  pacing.frame_clock_active = snapshot->frame_clock_active ? 1 : 0;
  g_bridge_interp_running = snapshot->interp_running ? 1 : 0;
  g_fastrom = snapshot->fastrom & 1;
  g_last_hdmaen = snapshot->last_hdmaen;
  snes_set_refresh_state(snapshot->refresh_remainder, snapshot->refresh_clock);
  bridge_restore_snapshot(&snapshot->bridge);
  dma_set_hdma_active(g_snes->dma, snapshot->hdma_pending);
  ppu_restore_latches(g_snes->ppu, &snapshot->ppu_latches);
  host_audio_unlock();
}

//-----------------------------------------------------------------------------
// [SECTION] Snapshot and rollback
//-----------------------------------------------------------------------------

namespace {

size_t title_extension_size() {
  return g_game_info && g_game_info->snapshot_ext_size ? g_game_info->snapshot_ext_size() : 0;
}

// With `with_extension` false the title's extension is left out (E = 0): the
// undo snapshot of a rollback, which the title's reader has already refused.
size_t take_snapshot(uint8_t* buffer, size_t capacity, bool with_extension) {
  if (!buffer || !g_snes || capacity <= kRunAheadTrailerSize) return 0;
  const size_t room = capacity - kRunAheadTrailerSize;
  const uint64_t image = savestate_save_memory(buffer, room);
  if (image == 0) return 0;
  uint32_t extension = 0;
  if (with_extension && g_game_info && g_game_info->snapshot_ext_write) {
    const size_t written = g_game_info->snapshot_ext_write(buffer + image, room - image);
    if (written == 0 || written > room - image || written > UINT32_MAX) return 0;
    extension = static_cast<uint32_t>(written);
  }
  uint8_t* trailer = buffer + image + extension;
  memcpy(trailer, &extension, sizeof extension);
  RuntimeSnapshot runtime;
  runtime_snapshot_capture(&runtime);
  memcpy(trailer + sizeof extension, &runtime, sizeof runtime);
  return image + extension + kRunAheadTrailerSize;
}

bool grow(uint8_t** buffer, size_t* capacity, size_t size) {
  if (size <= *capacity) return true;
  if (size > kMaxSnapshotBytes) return false;
  auto* grown = static_cast<uint8_t*>(realloc(*buffer, size));
  if (!grown) return false;
  *buffer = grown;
  *capacity = size;
  return true;
}

// The machine as it is now into the undo buffer, without the title's
// extension; 0 when it cannot be taken.
size_t take_undo() {
  size_t length = take_snapshot(g_runahead.undo, g_runahead.undo_capacity, false);
  if (length == 0 &&
      grow(&g_runahead.undo, &g_runahead.undo_capacity, savestate_save_memory(nullptr, 0) + kRunAheadTrailerSize))
    length = take_snapshot(g_runahead.undo, g_runahead.undo_capacity, false);
  return length;
}

}  // namespace

size_t runahead_snapshot_size() {
  if (!g_snes) return 0;
  const uint64_t image = savestate_save_memory(nullptr, 0);
  return image == 0 ? 0 : image + title_extension_size() + kRunAheadTrailerSize;
}

size_t runahead_snapshot(uint8_t* buffer, size_t capacity) { return take_snapshot(buffer, capacity, true); }

bool runahead_rollback(const uint8_t* buffer, size_t length) {
  if (!buffer || !g_snes || length <= kRunAheadTrailerSize) return false;
  RuntimeSnapshot runtime;
  memcpy(&runtime, buffer + length - sizeof runtime, sizeof runtime);
  if (memcmp(runtime.magic, kRuntimeSnapshotMagic, sizeof runtime.magic) != 0 ||
      runtime.version != kRuntimeSnapshotVersion)
    return false;
  uint32_t extension = 0;
  memcpy(&extension, buffer + length - kRunAheadTrailerSize, sizeof extension);
  if (extension > length - kRunAheadTrailerSize) return false;
  const size_t image = length - kRunAheadTrailerSize - extension;
  const GameInfo* info = g_game_info;
  if (extension > 0 && !(info && info->snapshot_ext_read)) return false;

  // A title's reader may still refuse after the image has loaded: the machine
  // before the rollback is kept to go back to.
  const size_t undo = extension > 0 ? take_undo() : 0;
  if (extension > 0 && undo == 0) return false;

  // The image's clocks are ages before the master clock it was saved at:
  // loaded on that clock, the sound unit's pacing, the refresh accounting and
  // the chips' clocks come back as they were.
  const uint64_t live_clock = g_cpu.master_clock;
  host_audio_lock();
  g_cpu.master_clock = runtime.cpu.master_clock;
  host_audio_unlock();
  if (!savestate_restore_memory(buffer, image)) {
    host_audio_lock();
    g_cpu.master_clock = live_clock;
    host_audio_unlock();
    return false;
  }
  if (extension > 0 && info->snapshot_ext_read(buffer + image, extension) == 0) {
    // Cannot fail: the undo snapshot was just taken of this machine.
    const bool undone = runahead_rollback(g_runahead.undo, undo);
    BRINDLE_ASSERT(undone);
    return false;
  }
  runtime_snapshot_restore(&runtime);
  return true;
}

//-----------------------------------------------------------------------------
// [SECTION] One frame
//-----------------------------------------------------------------------------

namespace {

// The snapshot of the machine after the real frame, the buffer grown first
// when the state no longer fits; 0 (said once) when none could be taken.
size_t snapshot_real_frame() {
  RunAhead& ra = g_runahead;
  size_t length = runahead_snapshot(ra.buffer, ra.capacity);
  if (length != 0) return length;
  const size_t needed = runahead_snapshot_size();
  if (needed > ra.capacity) {
    if (!grow(&ra.buffer, &ra.capacity, needed)) {
      say_once("[runahead] no snapshot buffer; running normally\n");
      return 0;
    }
    fprintf(stderr, "[runahead] snapshot buffer is %zu bytes\n", ra.capacity);
    fflush(stderr);
    length = runahead_snapshot(ra.buffer, ra.capacity);
  }
  if (length == 0 && !ra.snapshot_warned) {
    ra.snapshot_warned = true;
    say("[runahead] the machine's snapshot could not be taken; running without run-ahead\n");
  }
  return length;
}

}  // namespace

int32_t runahead_frame(uint32_t input) {
  RunAhead& ra = g_runahead;
  if (ra.depth <= 0 || !g_snes) return 0;
  if (!ra.capture) {
    say_once("[runahead] host provided no frame capture; disabling run-ahead\n");
    ra.depth = 0;
    return 0;
  }

  snes_run_frame(input);

  const GameInfo* info = g_game_info;
  if (info && info->snapshot_ext_size && info->snapshot_ext_size() == 0) {
    if (++ra.refusals >= kRunAheadMaxRefusals) {
      say("[runahead] this build cannot rewind the game's execution position; disabling run-ahead\n");
      ra.depth = 0;
    }
    show(kRunAheadShowFrame);
    return 1;
  }
  ra.refusals = 0;
  ra.length = 0;

  show(kRunAheadRenderReal);
  const size_t length = ra.length = snapshot_real_frame();
  if (length == 0) {
    show(kRunAheadShowFrame);
    return 1;
  }

  // Nothing draws during a frame of the floor's: only the frame shown is
  // rendered, by the capture.
  const int32_t depth = ra.depth;
  snes_set_speculative(1);
  for (int32_t i = 1; i <= depth; i++) snes_run_frame(input);
  show(kRunAheadShowFrame);
  // Still speculative: sound cycles the frames ahead booked and the rollback
  // runs belong to them.
  const bool rolled_back = runahead_rollback(ra.buffer, length);
  snes_set_speculative(0);
  if (!rolled_back) {
    fprintf(stderr,
            "[runahead] rollback load FAILED; disabling run-ahead (the guest has advanced %d extra frame(s))\n",
            depth);
    fflush(stderr);
    ra.depth = 0;
  }
  return 1;
}

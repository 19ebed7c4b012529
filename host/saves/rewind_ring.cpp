/*
 * Keeps recent machine states in a circle of reusable buffers and can put one of them back. Init
 * turns the stored settings into slots; captures then move head and count forward, browsing moves
 * only a position, and a commit moves head and count back. Browsing holds off captures and
 * thumbnails, so snapshot numbers cannot shift under the player. Once the ring is initialised, new
 * settings take effect only through a reset followed by an init.
 */
#include "host/saves/rewind_ring.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "host/base/env_switch.h"
#include "host/base/whole_number.h"
#include "host/saves/savestate_file.h"

namespace {

// The text of BRINDLE_<name> as a whole number held to low..high; `fallback`
// when it is unset, and, with a message, when it is no whole number.
int env_setting(const char* name, const char* text, int low, int high, int fallback) {
  if (text == nullptr) return fallback;
  uint64_t value = 0;
  if (!whole_number_parse(text, UINT32_MAX, &value)) {
    fprintf(stderr, "[snes_rewind] BRINDLE_%s: \"%s\" is no whole number; ignored\n", name, text);
    return fallback;
  }
  // Clamped while still 64 bits wide, since a value above INT_MAX would not survive the cast; a
  // depth of 500 becomes 240 and 0 becomes 4.
  return static_cast<int>(std::clamp<uint64_t>(value, static_cast<uint64_t>(low), static_cast<uint64_t>(high)));
}

RewindSlot* slot_of_snapshot(const RewindRing* ring, int j) {
  if (ring->slots == nullptr || j < 0 || j >= ring->count) return nullptr;
  // The remainder of a negative number is negative in C++, hence the added depth: with depth 60,
  // head 2 and j 4, -3 becomes slot 57.
  const int index = ((ring->head - j - 1) % ring->depth + ring->depth) % ring->depth;
  return &ring->slots[index];
}

// Capture ends here for this ring; the snapshot whose slot a failed save
// wrote into is gone.
void stop_capture(RewindRing* ring, RewindSlot* clobbered, uint64_t size, const char* reason) {
  if (clobbered != nullptr) {
    clobbered->valid = false;
    // The slot at head holds a kept snapshot only when the ring is full, and then it is the
    // oldest: with depth 4 and head 1, snapshot 3 is in slot 1. In a ring that is not full, head
    // lies outside the kept ones and the count stands.
    if (ring->count == ring->depth) ring->count--;
  }
  ring->capture_stopped = true;
  fprintf(stderr, "[snes_rewind] a snapshot of %" PRIu64 " bytes %s; rewind stops capturing until the next reset\n",
          size, reason);
}

// Makes room for `size` bytes in the slot, with headroom for the state to
// grow before the slot is measured again.
bool grow_slot(RewindSlot* slot, uint64_t size) {
  const uint64_t capacity = size + size / 8 + 4096;
  // The result goes to its own variable because a failed realloc leaves the old block allocated;
  // the slot still points to it, so a reset can free it.
  void* grown = realloc(slot->state, capacity);
  if (grown == nullptr) return false;
  slot->state = static_cast<uint8_t*>(grown);
  slot->capacity = capacity;
  return true;
}

}  // namespace

void rewind_configure(RewindRing* ring, bool enabled, int depth, int interval) {
  ring->config_enabled = enabled;
  if (depth > 0) ring->config_depth = depth;
  if (interval > 0) ring->config_interval = interval;
}

void rewind_init(RewindRing* ring) {
  if (ring->initialised) return;
  // Set before the early exits, so a disabled ring or a failed allocation is not tried again until
  // a reset.
  ring->initialised = true;
  const char* switch_text = host_env("REWIND");
  // The variable can turn rewind off, but it cannot turn on what the settings disable.
  if (!ring->config_enabled || (switch_text != nullptr && switch_text[0] == '0')) {
    ring->active = false;
    return;
  }
  // The settings are held to the environment's ranges too: a ring of fewer
  // than two snapshots never opens, and one past 240 is memory nobody browses.
  const int depth_default =
      ring->config_depth >= 1 ? std::clamp(ring->config_depth, kRewindMinDepth, kRewindMaxDepth) : kRewindDefaultDepth;
  const int interval_default = ring->config_interval >= 1
                                   ? std::clamp(ring->config_interval, kRewindMinInterval, kRewindMaxInterval)
                                   : kRewindDefaultInterval;
  ring->depth = env_setting("REWIND_DEPTH", host_env("REWIND_DEPTH"), kRewindMinDepth, kRewindMaxDepth, depth_default);
  ring->interval = env_setting("REWIND_INTERVAL", host_env("REWIND_INTERVAL"), kRewindMinInterval, kRewindMaxInterval,
                               interval_default);
  // Zeroed slots matter: a null state with capacity 0 is how a capture recognises a slot that has
  // no buffer yet.
  ring->slots = static_cast<RewindSlot*>(calloc(static_cast<size_t>(ring->depth), sizeof(RewindSlot)));
  if (ring->slots == nullptr) {
    fprintf(stderr, "[snes_rewind] could not allocate %d slots; disabled\n", ring->depth);
    ring->active = false;
    return;
  }
  fprintf(stderr, "[snes_rewind] %d snapshots every %d frames (%.1fs of history)\n", ring->depth, ring->interval,
          ring->interval * ring->depth / 60.0);
}

void rewind_reset(RewindRing* ring) {
  if (ring->slots != nullptr) {
    // Needs the old depth, so it runs before the fields are cleared; slots never captured into
    // hold null, which free accepts.
    for (int i = 0; i < ring->depth; i++) free(ring->slots[i].state);
    free(ring->slots);
  }
  ring->slots = nullptr;
  ring->depth = 0;
  ring->interval = 0;
  ring->active = true;
  ring->initialised = false;
  ring->capture_stopped = false;
  ring->head = 0;
  ring->count = 0;
  ring->frames_since_capture = 0;
  ring->state_size = 0;
  ring->thumb_captured = false;
  ring->browsing = false;
  ring->position = 0;
}

void rewind_capture_thumb(RewindRing* ring, const uint32_t* pixels, int width, int height) {
  if (ring->browsing || pixels == nullptr || width <= 0 || height <= 0) return;
  for (int y = 0; y < kRewindThumbHeight; y++) {
    // Nearest pixel, no averaging: a 256 x 224 frame gives every second pixel of every second row.
    const uint32_t* row = pixels + static_cast<size_t>(y * height / kRewindThumbHeight) * width;
    for (int x = 0; x < kRewindThumbWidth; x++)
      ring->current_thumb[y * kRewindThumbWidth + x] = row[x * width / kRewindThumbWidth] | 0xFF000000u;
  }
  ring->thumb_captured = true;
}

void rewind_capture(RewindRing* ring) {
  if (!ring->active || ring->slots == nullptr || ring->browsing || ring->capture_stopped) return;
  if (++ring->frames_since_capture < ring->interval) return;
  ring->frames_since_capture = 0;

  RewindSlot* slot = &ring->slots[ring->head];
  // A result of 0 means no image was stored; a slot that already has a buffer is tried directly,
  // which spares the sizing pass in the usual case.
  uint64_t used = slot->state != nullptr ? savestate_save_memory(slot->state, slot->capacity) : 0;
  if (used == 0) {
    // The slot is new or the state outgrew it: the sizing pass says how
    // large the image is now.
    const uint64_t size = savestate_save_memory(nullptr, 0);
    // The failed attempt may have overwritten part of an existing buffer, so its old snapshot
    // counts as lost if capture stops; a new slot had none to lose.
    RewindSlot* clobbered = slot->state != nullptr ? slot : nullptr;
    if (size == 0 || size > kSaveStateMaxFileBytes) {
      stop_capture(ring, clobbered, size, "cannot be measured or is larger than any state of this machine");
      return;
    }
    if (ring->state_size == 0)
      fprintf(stderr, "[snes_rewind] snapshot is %" PRIu64 " bytes; ring is %.1f MB\n", size,
              static_cast<double>(ring->depth) * static_cast<double>(size) / 1048576.0);
    ring->state_size = size;
    if (size > slot->capacity && !grow_slot(slot, size)) {
      stop_capture(ring, clobbered, size, "finds no memory");
      return;
    }
    used = savestate_save_memory(slot->state, slot->capacity);
    if (used == 0) {
      stop_capture(ring, slot, size, "cannot be written");
      return;
    }
  }
  slot->used = used;
  slot->valid = true;
  slot->has_thumb = ring->thumb_captured;
  if (ring->thumb_captured) std::copy_n(ring->current_thumb, kRewindThumbPixels, slot->thumb);
  ring->head = (ring->head + 1) % ring->depth;
  ring->count = std::min(ring->count + 1, ring->depth);
}

const RewindSlot* rewind_snapshot(const RewindRing* ring, int j) { return slot_of_snapshot(ring, j); }

bool rewind_open_browse(RewindRing* ring) {
  if (!ring->active || ring->slots == nullptr || ring->count < 2) return false;
  ring->browsing = true;
  ring->position = 0;
  return true;
}

bool rewind_is_browsing(const RewindRing* ring) { return ring->browsing; }

void rewind_step(RewindRing* ring, int delta) {
  if (!ring->browsing) return;
  const int position = delta < 0 ? ring->position + 1 : ring->position - 1;
  // The inner max keeps the upper bound from falling below 0, as std::clamp requires. Only the
  // sign of delta counts, so -5 also moves one snapshot.
  ring->position = std::clamp(position, 0, std::max(ring->count - 1, 0));
}

bool rewind_commit(RewindRing* ring) {
  if (!ring->browsing) return false;
  // Cleared before the checks, so a refused load ends browsing too.
  ring->browsing = false;
  const RewindSlot* slot = slot_of_snapshot(ring, ring->position);
  if (slot == nullptr || !slot->valid) return false;
  if (!savestate_load_memory(slot->state, slot->used)) {
    fprintf(stderr, "[snes_rewind] snapshot %d refused; staying put\n", ring->position);
    return false;
  }
  // Steps head back to just past the loaded slot. With depth 60, head 10, count 60 and position 3,
  // count becomes 57 and head 7, so snapshot 0 is now slot 6, the one just loaded. The dropped
  // slots keep their buffers for later captures.
  ring->count -= ring->position;
  ring->head = ((ring->head - ring->position) % ring->depth + ring->depth) % ring->depth;
  ring->position = 0;
  ring->frames_since_capture = 0;
  return true;
}

void rewind_close(RewindRing* ring) {
  // The frame counter is left alone, so the interval resumes where browsing interrupted it.
  ring->browsing = false;
  ring->position = 0;
}

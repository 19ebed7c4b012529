// The rewind ring: the machine's recent past, kept in memory.
//
// Every `interval` guest frames the ring takes the machine's save-state image
// in its memory form (`savestate_save_memory`, savestate_file.h) into the
// next of `depth` slots, with a 128 x 112 thumbnail of the last rendered
// frame; when all slots are full the oldest is written over. The player
// browses the snapshots with the guest frozen (the filmstrip,
// host/overlay/rewind_filmstrip.h) and commits one: the machine loads it and
// every newer snapshot is dropped, so the loaded one is the newest.
//
// Snapshot j (0 = newest) lives in slot (head - j - 1) wrapped into
// 0..depth - 1; `count` snapshots are kept.
//
// Each slot's buffer is sized by the serializer's sizing pass, with an
// eighth plus 4 KiB of headroom, and reused for every later capture in it.
// A state that outgrows its slot's buffer is measured again and the buffer
// grown, so capture goes on however the state grows (a title extension or a
// mod's state getting bigger). Only a state that cannot be kept at all (its
// measure fails, it is larger than any state of this machine, or its buffer
// cannot be had) stops the capture, with one message on standard error;
// the snapshots taken before stay browsable, and the next reset starts
// afresh.
//
// Settings: [Rewind] Enabled, Depth, Interval (`rewind_configure`), under
// the environment's BRINDLE_REWIND (a value beginning with "0" turns rewind
// off), BRINDLE_REWIND_DEPTH and BRINDLE_REWIND_INTERVAL, read at every
// init; depths are held to 4..240, intervals to 1..60. Defaults: 60
// snapshots every 6 frames, six seconds of history.
//
// Main thread only; captures run between guest frames.
#pragma once

#include <cstdint>

inline constexpr int kRewindThumbWidth = 128;
inline constexpr int kRewindThumbHeight = 112;
inline constexpr int kRewindThumbPixels = kRewindThumbWidth * kRewindThumbHeight;

inline constexpr int kRewindDefaultDepth = 60;
inline constexpr int kRewindDefaultInterval = 6;
inline constexpr int kRewindMinDepth = 4;
inline constexpr int kRewindMaxDepth = 240;
inline constexpr int kRewindMinInterval = 1;
inline constexpr int kRewindMaxInterval = 60;

struct RewindSlot {
  uint8_t* state;  // heap; allocated on first use, grown when the state outgrows it, never shrunk
  uint64_t used;
  uint64_t capacity;
  uint32_t thumb[kRewindThumbPixels];  // ARGB, alpha 0xFF
  bool has_thumb;
  bool valid;
};

struct RewindRing {
  // [Rewind] as handed over; until then enabled, with no depth or interval.
  bool config_enabled = true;
  int config_depth = 0;
  int config_interval = 0;

  int depth = 0;     // slots
  int interval = 0;  // guest frames between captures
  bool active = true;  // false after a failed ring allocation or a disable, until the next reset
  bool initialised = false;
  bool capture_stopped = false;  // a state could not be kept; said once, until the next reset
  RewindSlot* slots = nullptr;
  int head = 0;   // the slot the next capture writes
  int count = 0;  // snapshots kept, 0..depth
  int frames_since_capture = 0;
  uint64_t state_size = 0;  // the last measured image length; 0 before the first capture

  uint32_t current_thumb[kRewindThumbPixels] = {};
  bool thumb_captured = false;

  bool browsing = false;
  int position = 0;  // the snapshot browsed: 0 newest, count - 1 oldest
};

// Stores the [Rewind] settings for the next init; a depth or interval below
// 1 keeps the one stored before.
void rewind_configure(RewindRing* ring, bool enabled, int depth, int interval);

// Builds the ring once until the next reset: reads the settings and the
// environment, allocates the slots and says "[snes_rewind] %d snapshots
// every %d frames (%.1fs of history)" on standard error.
void rewind_init(RewindRing* ring);

// Frees every buffer and the slots; the ring is uninitialised and active
// again, its settings kept.
void rewind_reset(RewindRing* ring);

// Takes the thumbnail of a rendered frame (`width` x `height` pixels, row
// stride `width`): pixel (x, y) of the thumbnail is pixel (x * width / 128,
// y * height / 112). Nothing while browsing or for an empty frame.
void rewind_capture_thumb(RewindRing* ring, const uint32_t* pixels, int width, int height);

// Called after every guest frame: every `interval` frames, the machine's
// image into the next slot.
void rewind_capture(RewindRing* ring);

// The slot of snapshot `j` (0 = newest); null outside 0..count - 1.
const RewindSlot* rewind_snapshot(const RewindRing* ring, int j);

// Browsing. Opening needs an initialised, active ring with at least two
// snapshots; it starts at the newest.
bool rewind_open_browse(RewindRing* ring);
bool rewind_is_browsing(const RewindRing* ring);
// A negative delta moves to the next older snapshot, any other to the next
// newer one, held to the snapshots kept.
void rewind_step(RewindRing* ring, int delta);
// Ends browsing and loads the browsed snapshot. True when it loaded: the
// newer snapshots are dropped and it is the newest. A refused load says
// "[snes_rewind] snapshot %d refused; staying put" and leaves the ring and
// the machine as they were.
bool rewind_commit(RewindRing* ring);
// Ends browsing without a load.
void rewind_close(RewindRing* ring);

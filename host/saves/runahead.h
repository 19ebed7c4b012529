// Run-ahead: input latency hidden by running the game a few frames ahead.
//
// After the real frame has run with the player's input, the machine is saved
// into a snapshot, up to four more frames run with the same input, the last
// one's picture is shown, and the machine is rolled back to the snapshot. The
// frames run ahead are speculative (`snes_set_speculative`): their sound is
// never written into the S-DSP output ring and nothing outside the machine
// sees them. Sound the real frame made survives the rollback as the host has
// drained it: the rollback keeps the live ring, the resampler's place and the
// sound effects (`savestate_restore_memory`), so what is heard is what a run
// without run-ahead makes.
//
// The snapshot, little-endian, in one buffer the host keeps:
//
//   offset      size     content
//   0           S        the "SLTR" image exactly as `savestate_save_memory`
//                        writes it (savestate_file.h)
//   S           E        the title's snapshot extension: what the
//                        `snapshot_ext_write` hook of `GameInfo` wrote (E = 0
//                        without the hook)
//   S + E       4        u32 E
//   S + E + 4   18,536   `RuntimeSnapshot` ("RBRB", version 6)
//
// The runtime block holds what a save-state leaves out because a normal load
// rebuilds it: the whole `CpuState`, the sound unit's port queue and anchors,
// the frame start and the touch accrual, the frame counter, the bus's
// counters, the interpreter bridge's snapshot (core/bridge/bridge_snapshot.h),
// the DRAM refresh accounting, the HDMA mask and the PPU's OAM latches and
// sprite tracker. The image's clocks are ages before the master clock at the
// save, so a rollback puts the master clock back first and loads the image on
// it: what the load derives from the clock (the chips' clocks among them)
// comes back as it was.
//
// The buffer is sized by the serializer's sizing pass plus the title's
// extension and the size word and runtime block, and grows whenever a
// snapshot does not fit any more (a state that grew); it is never shrunk. A
// snapshot larger than the largest state the host reads cannot be kept: the
// frame then runs without run-ahead, with "[runahead] no snapshot buffer;
// running normally" said once per process.
//
// A rollback is all or nothing: a snapshot that is refused (its trailer, its
// image, or the title's extension reader) leaves the machine as it was before
// the rollback. `runahead_frame` then switches run-ahead off with "[runahead]
// rollback load FAILED; disabling run-ahead (the guest has advanced %d extra
// frame(s))"; only a new `runahead_set_frames` switches it on again.
//
// Messages go to standard error. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/bridge/bridge_snapshot.h"
#include "core/machine/machine.h"
#include "core/ppu/ppu.h"
#include "core/sound/apu.h"

inline constexpr int32_t kRunAheadMaxFrames = 4;
inline constexpr uint8_t kRuntimeSnapshotMagic[4] = {'R', 'B', 'R', 'B'};
inline constexpr uint32_t kRuntimeSnapshotVersion = 6;
// The title may refuse snapshots this many frames in a row before run-ahead
// gives up.
inline constexpr int32_t kRunAheadMaxRefusals = 120;

// Zero-filled before it is filled, so every gap is 0.
struct RuntimeSnapshot {
  uint8_t magic[4];  // "RBRB"
  uint32_t version;  // 6
  CpuState cpu;      // its WRAM pointer is stored, never restored
  ApuQueueSnapshot sound_queue;
  uint64_t machine_clock;  // of `SnesState`: the beam's
  uint64_t touch_counter;
  uint64_t last_touch_counter;
  uint64_t last_touch_clock;
  uint64_t frame_start_clock;
  uint64_t main_cycles;
  uint32_t frame_counter;
  uint8_t frame_clock_active;  // 0 or 1
  uint8_t zero16557[3];
  BridgeSnapshot bridge;  // in an area of 1,024 bytes
  uint8_t zero17144[440];
  uint8_t fastrom;         // MEMSEL bit 0
  uint8_t last_hdmaen;     // the last HDMAEN value written
  uint8_t interp_running;  // 0 or 1
  uint8_t zero17587[5];
  uint64_t refresh_remainder;  // DRAM refresh: clocks into the current line
  uint64_t refresh_clock;      // master clock of the last accounting
  uint8_t hdma_pending;        // `dma_hdma_active`
  uint8_t zero17609[7];
  PpuLatchSnapshot ppu_latches;
};
static_assert(sizeof(CpuState) == 56);
static_assert(sizeof(RuntimeSnapshot) == 18536);
static_assert(offsetof(RuntimeSnapshot, cpu) == 8);
static_assert(offsetof(RuntimeSnapshot, sound_queue) == 64);
static_assert(offsetof(RuntimeSnapshot, machine_clock) == 16504);
static_assert(offsetof(RuntimeSnapshot, main_cycles) == 16544);
static_assert(offsetof(RuntimeSnapshot, frame_counter) == 16552);
static_assert(offsetof(RuntimeSnapshot, frame_clock_active) == 16556);
static_assert(offsetof(RuntimeSnapshot, bridge) == 16560);
static_assert(offsetof(RuntimeSnapshot, fastrom) == 17584);
static_assert(offsetof(RuntimeSnapshot, refresh_remainder) == 17592);
static_assert(offsetof(RuntimeSnapshot, hdma_pending) == 17608);
static_assert(offsetof(RuntimeSnapshot, ppu_latches) == 17616);

// The size word and the runtime block after the image and the extension.
inline constexpr size_t kRunAheadTrailerSize = 4 + sizeof(RuntimeSnapshot);
static_assert(kRunAheadTrailerSize == 18540);

// What the host's capture callback is asked for.
enum RunAheadPhase : int32_t {
  // Before the snapshot: the title's `render_frame` renders the real frame,
  // so that what the render pass changes (HDMA, the PPU) is in the snapshot.
  kRunAheadRenderReal = 0,
  // The frame to show, through the host's own render: the last speculative
  // frame's, or the real frame's when nothing ran ahead.
  kRunAheadShowFrame = 1,
};
using RunAheadCapture = void (*)(void* context, int32_t phase);

// Run-ahead's settings and buffer, one per process.
struct RunAhead {
  int32_t depth;  // 0..4; 0 = off
  RunAheadCapture capture;
  void* capture_context;
  uint8_t* buffer;  // the snapshot; grows, never shrinks
  size_t capacity;
  size_t length;  // of the snapshot in the buffer, 0 when none was taken this frame
  int32_t refusals;  // the title's refusals in a row
  bool warned;           // the no-capture or no-buffer message was said
  bool snapshot_warned;  // a snapshot that fits failed, said once
  uint8_t* undo;  // the machine before a rollback that a title may refuse
  size_t undo_capacity;
};
extern RunAhead g_runahead;

// Depth = `frames` clamped to 0..4; when that changes it, prints
// "[runahead] %d frame(s)" with " (off)" at 0. Installs the sound unit's
// question (`g_apu_runahead_active`).
void runahead_set_frames(int32_t frames);
// BRINDLE_RUNAHEAD, when set and not empty: its whole number, clamped,
// applied as `runahead_set_frames` does; text that is no number is reported
// and ignored.
void runahead_read_env();
void runahead_set_capture(RunAheadCapture capture, void* context);
// Depth at least 1 and a machine exists.
bool runahead_active();

// One guest frame with run-ahead: 0 when it is off (the caller runs and
// renders the frame itself); 1 when the frame ran and the picture to show
// was rendered through the capture callback.
int32_t runahead_frame(uint32_t input);

// The snapshot's length for the machine as it is now: the sizing pass, the
// title's extension size and the trailer.
size_t runahead_snapshot_size();
// Writes a snapshot into `buffer`; its length, or 0 when there is no buffer
// or machine, it does not fit in `capacity`, or the title's extension failed.
size_t runahead_snapshot(uint8_t* buffer, size_t capacity);
// Restores the machine from a snapshot of `length` bytes; false, with the
// machine as it was, when any part of it is refused.
bool runahead_rollback(const uint8_t* buffer, size_t length);

// The runtime block from the live machine, and back into it, under the audio
// lock; the restore keeps the live WRAM pointer.
void runtime_snapshot_capture(RuntimeSnapshot* snapshot);
void runtime_snapshot_restore(const RuntimeSnapshot* snapshot);

// Frees the buffers (capacity 0); the settings stay.
void runahead_free();

// Save-state files: the machine as one image, in memory or in a file.
//
// An image is, little-endian, with no trailer and no length of its own (its
// end is the end of the file or the length the caller gives):
//
//   offset  size      content
//   0       4         "SLTR"
//   4       4         u32 format version: 10 is written, 6 to 10 are read
//                     (and none below the title's `min_state_version`)
//   8       variable  the machine body, `snes_serialize` in the layout of
//                     the version (core/console/machine_state.h)
//   then    57,356    optionally a thumbnail block, which a load skips:
//                     "STHB", u32 width 128, u32 height 112, then 128 x 112
//                     u32 pixels 0xAARRGGBB (alpha 0xFF), rows from the top;
//                     the slot saves write one when they have a picture
//   then    variable  the title's extension, whatever `state_ext_save` of
//                     `GameInfo` writes; nothing without the hook
//
// A file is written whole or not at all: the image is made in memory, then
// replaced atomically (`file_replace_atomic`: a temporary file beside it,
// every write, the flush and the close checked, renamed over the old one),
// so a failure or a kill keeps the previous file. A file is read whole into
// memory before the machine is touched. A load is all or nothing: a header
// that is not accepted, a body that runs short or holds a value the machine
// refuses, or a title extension that fails, leaves the machine as it was
// (the body's load is transactional; the extension's is undone by loading
// the image the machine had before).
//
// The machine walk of every save and load runs under the audio lock (the
// audio thread never drains a half-loaded sound unit); the file is read
// before and written after it, so the disk never holds up the audio thread.
// After a successful load, outside the lock: the sound effects stop, the
// sprite motion tracker is cleared, the title's `post_load` hook runs and the
// state epoch grows, so the main loop resynchronises audio and rewind.
//
// Slot files, the autosave and the resume file live in the save folder
// (save_dir.h):
//
//   saves/<prefix><n>.sav      slot n, with the title's `slot_prefix`
//                              ("save": saves/save0.sav is the player's
//                              first slot); else saves/<short name>_save<n>.sav,
//                              else saves/save<n>.sav
//   saves/autosave.sav         the autosave, loaded at start and written at
//                              exit when `Autosave` is on; never a slot
//   saves/resume.sav           the in-game launcher's restart state, loaded
//                              and deleted by "--resume-state"
//
// Messages go to standard output, flushed at once;
// the autosave and resume-state outcomes go to the host log. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

struct BatteryFile;

inline constexpr uint8_t kSaveStateMagic[4] = {'S', 'L', 'T', 'R'};
inline constexpr uint32_t kSaveStateHeaderSize = 8;

struct SaveStateHeader {
  uint8_t magic[4];
  uint32_t version;
};
static_assert(sizeof(SaveStateHeader) == kSaveStateHeaderSize);

// The thumbnail block: a picture of the saved frame for the save-state
// browser.
inline constexpr uint8_t kSaveStateThumbMagic[4] = {'S', 'T', 'H', 'B'};
inline constexpr uint32_t kSaveStateThumbWidth = 128;
inline constexpr uint32_t kSaveStateThumbHeight = 112;
struct SaveStateThumbHeader {
  uint8_t magic[4];
  uint32_t width;
  uint32_t height;
};
static_assert(sizeof(SaveStateThumbHeader) == 12);
inline constexpr size_t kSaveStateThumbBlockSize =
    sizeof(SaveStateThumbHeader) + size_t{kSaveStateThumbWidth} * kSaveStateThumbHeight * 4;
static_assert(kSaveStateThumbBlockSize == 57356);
inline constexpr int kSaveStateThumbPixels = static_cast<int>(kSaveStateThumbWidth * kSaveStateThumbHeight);

// A file larger than this is no state of this machine and is not read.
inline constexpr size_t kSaveStateMaxFileBytes = 64u << 20;

inline constexpr size_t kSaveStatePathSize = 1024;

// ---- Images in memory ------------------------------------------------------------

// Writes the machine's image into `buffer` (version 10, the title's
// extension after the body) and returns its length; 0 when it does not fit
// in `capacity`. A null buffer only measures: the length a save into a large
// enough buffer writes.
uint64_t savestate_save_memory(uint8_t* buffer, uint64_t capacity);

// Loads the image of `length` bytes; false, with the machine as it was, when
// the header is not accepted (see above) or the load fails. No message.
bool savestate_load_memory(const uint8_t* buffer, uint64_t length);

// ---- Files ----------------------------------------------------------------------------

// Writes the machine's image to `path`, replacing any file there only once
// the new one is whole. False, with "Save write error: %s" (and the reason),
// when anything failed; the old file is then kept.
bool savestate_save_file(const char* path);

// `savestate_save_file` with a thumbnail block of `thumbnail`'s
// kSaveStateThumbPixels pixels after the body; none when it is null.
bool savestate_save_file_with_thumbnail(const char* path, const uint32_t* thumbnail);

// The thumbnail of the image file `path` into `pixels` (kSaveStateThumbPixels
// of them); false, with `pixels` untouched, for a missing or unreadable
// file, a header a load would refuse, or an image without a whole block
// (an older file). The block is found from the end of the file: the last
// place where its header stands with a whole block behind it. Its pixels
// all carry alpha 0xFF, so no header can show inside a block. No message.
bool savestate_read_thumbnail(const char* path, uint32_t* pixels);

// Loads the image in `path`. False when there is no such file (no message);
// with "Save file %s: bad magic/version (legacy StateRecorder format no
// longer supported)" for a header that is not accepted, and "Save read
// error: %s" for a file that cannot be read or a body that does not load.
// The machine is as it was whenever the result is false.
bool savestate_load_file(const char* path);

// The path of slot `slot` (any signed number; the callers choose the range)
// into `buffer`, truncated to its size.
void savestate_slot_path(int slot, char* buffer, size_t size);

inline constexpr int kSlotSave = 1;  // `savestate_slot` mode; any other loads

// Saves (`mode` kSlotSave) or loads slot `slot`, after making the save
// folder; prints "*** Saving slot %d: %s" or "*** Loading slot %d: %s" and
// logs "savestate save: %s" or "savestate load: %s". A save writes
// `thumbnail` (may be null) as the file's thumbnail block. True when it
// worked.
bool savestate_slot(int mode, int slot, const uint32_t* thumbnail = nullptr);

// ---- Autosave ------------------------------------------------------------------------

// "saves/autosave.sav".
void autosave_path(char* buffer, size_t size);

enum class AutosaveLoadResult : uint8_t {
  kLoaded,
  kNoFile,
  kSkippedNewerBattery,  // battery RAM came from a file newer than the autosave
  kFailed,               // the machine is as it was
};

// The start's autosave load. The image carries the cartridge's SRAM, so when
// `battery` (may be null) loaded SRAM from a file modified after the
// autosave (a run that ended through the fatal exit, which writes battery RAM
// only; a save imported by the launcher), loading it would put older battery
// RAM over the newer: it is skipped, with a message in the host log.
AutosaveLoadResult autosave_load(const BatteryFile* battery);

// Writes the autosave; the result of `savestate_save_file`.
bool autosave_save();

// The shutdown's saves, in this order: battery RAM (`host_save_battery`),
// then, with `autosave` on, the autosave, so that the autosave is at least
// as new as the battery file it carries the SRAM of. True when every write
// made worked.
bool host_saves_at_exit(bool autosave);

// ---- Resume file ----------------------------------------------------------------------

// "saves/resume.sav".
void resume_state_own_path(char* buffer, size_t size);

// Whether `path` is the host's own resume file: the same directory entry's
// file, by device and inode (links not followed), as "saves/resume.sav".
bool resume_state_is_own(const char* path);

enum class ResumeStateResult : uint8_t {
  kLoadedAndDeleted,  // the host's own resume file, used up
  kLoadedAndKept,     // another file the player named: never deleted
  kFailed,            // not loaded, kept; the machine is as it was
};

// "--resume-state": loads `path`, then deletes it only when it is the host's
// own resume file. Logs "resume state %s: loaded" or "resume state %s:
// FAILED to load (kept)".
ResumeStateResult resume_state_load(const char* path);

/*
 * Turns the running machine into a byte image and back, and keeps such images in slot, autosave
 * and resume files. A file save measures the image, writes it into memory and then replaces the
 * file atomically. A load checks the header, reads the body and the title's extension under the
 * audio lock, and refreshes dependent state only once both have succeeded. The slot, autosave and
 * resume functions choose a path and its policy, then go through the same file routines.
 */
#include "host/saves/savestate_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/console/frame.h"
#include "core/console/machine_state.h"
#include "core/machine/machine.h"
#include "core/ppu/ppu.h"
#include "core/sound/audio_output.h"
#include "host/base/audio_lock.h"
#include "host/base/file_io.h"
#include "host/base/game_info.h"
#include "host/base/state_stream.h"
#include "host/diag/run_report.h"
#include "host/saves/battery_file.h"
#include "host/saves/save_dir.h"

namespace {

// Writes `version` only when it returns true. The title may narrow the accepted range from below.
bool header_accepted(const uint8_t* buffer, uint64_t length, uint32_t* version) {
  if (!buffer || length < kSaveStateHeaderSize) return false;
  SaveStateHeader header;
  memcpy(&header, buffer, sizeof header);
  if (memcmp(header.magic, kSaveStateMagic, sizeof header.magic) != 0) return false;
  if (header.version < kSnesOldestStateVersion || header.version > kSnesStateVersion) return false;
  // The minimum is raised to 0 before the cast: -1 would otherwise become 4294967295 and refuse
  // every image.
  if (g_game_info && header.version < static_cast<uint32_t>(std::max<int32_t>(g_game_info->min_state_version, 0)))
    return false;
  *version = header.version;
  return true;
}

// Steps over a thumbnail block when one follows the body.
void skip_thumbnail(StateStream* stream) {
  if (stream->capacity - stream->position < kSaveStateThumbBlockSize) return;
  SaveStateThumbHeader header;
  memcpy(&header, static_cast<const uint8_t*>(stream->handle) + stream->position, sizeof header);
  // Without a full match the position stays put, and the bytes are left for the extension reader.
  if (memcmp(header.magic, kSaveStateThumbMagic, sizeof header.magic) == 0 && header.width == kSaveStateThumbWidth &&
      header.height == kSaveStateThumbHeight)
    stream->position += kSaveStateThumbBlockSize;
}

// The body and the extension from an accepted image, under the audio lock.
// False with the machine's body as it was; the extension's own changes are
// the caller's to undo.
bool load_walk(const uint8_t* buffer, uint64_t length, uint32_t version, bool* extension_ran) {
  *extension_ran = false;
  StateStream stream = state_stream_memory(const_cast<uint8_t*>(buffer), length, kStateLoad);
  stream.position = kSaveStateHeaderSize;
  // Set before the walk because `snes_serialize` takes no version argument.
  snes_set_state_version(version);
  snes_serialize(g_snes, &stream);
  if (stream.error) return false;
  skip_thumbnail(&stream);
  // An image that ends here loads without an extension. The flag is raised before the hook runs,
  // so a hook that fails halfway still counts as having changed something.
  if (g_game_info && g_game_info->state_ext_load && stream.position < length) {
    *extension_ran = true;
    g_game_info->state_ext_load(&stream, static_cast<int>(version));
  }
  return !stream.error;
}

// For successful loads only; `savestate_load_memory` has released its audio lock by then. The
// title's hook runs after the clock, the sound effects and the sprite tracker are settled.
void post_load_refresh(uint32_t version) {
  if (g_snes) g_snes->machine_clock = g_cpu.master_clock;
  sfx_stop_all();
  ppu_reset_sprite_tracker(g_ppu);
  if (g_game_info && g_game_info->post_load) g_game_info->post_load(static_cast<int>(version));
  g_state_epoch++;
}

// The image, with a thumbnail block between the body and the extension when
// `thumbnail` is not null; its length, 0 when it does not fit.
uint64_t save_image(uint8_t* buffer, uint64_t capacity, const uint32_t* thumbnail) {
  // A null buffer makes this a sizing pass: no header is copied, yet the position still starts
  // behind it, so the result counts the header too.
  StateStream stream = state_stream_memory(buffer, capacity, kStateSave);
  if (buffer) {
    if (capacity < kSaveStateHeaderSize) return 0;
    SaveStateHeader header{};
    memcpy(header.magic, kSaveStateMagic, sizeof header.magic);
    header.version = kSnesStateVersion;
    memcpy(buffer, &header, sizeof header);
  }
  stream.position = kSaveStateHeaderSize;
  // `take_image` already holds this lock when it calls here, so the lock must be one that the same
  // thread can take again.
  host_audio_lock();
  // A successful load leaves the image's version set, which may be an older one. The body must
  // match the version written in the header.
  snes_set_state_version(kSnesStateVersion);
  snes_serialize(g_snes, &stream);
  if (thumbnail != nullptr) {
    SaveStateThumbHeader header{};
    memcpy(header.magic, kSaveStateThumbMagic, sizeof header.magic);
    header.width = kSaveStateThumbWidth;
    header.height = kSaveStateThumbHeight;
    stream.transfer(&stream, &header, sizeof header);
    stream.transfer(&stream, const_cast<uint32_t*>(thumbnail), size_t{kSaveStateThumbPixels} * 4);
  }
  if (g_game_info && g_game_info->state_ext_save) g_game_info->state_ext_save(&stream);
  host_audio_unlock();
  return stream.error ? 0 : stream.position;
}

// One lock spans both passes, so that the audio side cannot change the state between measuring and
// writing. The second pass must return exactly the measured size. On false the vector may hold a
// partial image.
bool take_image(std::vector<uint8_t>* image, const uint32_t* thumbnail = nullptr) {
  host_audio_lock();
  const uint64_t size = save_image(nullptr, 0, thumbnail);
  bool taken = size != 0;
  if (taken) {
    image->resize(size);
    taken = save_image(image->data(), size, thumbnail) == size;
  }
  host_audio_unlock();
  return taken;
}

// `lstat` does not follow links, so a dangling symbolic link counts as existing.
bool exists(const char* path) {
  struct stat info;
  return lstat(path, &info) == 0;
}

// Nanoseconds decide only when the seconds are equal: 10 s 5 ns is newer than 10 s 4 ns. Equal
// times are not newer.
bool newer(const timespec& a, const timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

}  // namespace

uint64_t savestate_save_memory(uint8_t* buffer, uint64_t capacity) { return save_image(buffer, capacity, nullptr); }

bool savestate_load_memory(const uint8_t* buffer, uint64_t length) {
  uint32_t version = 0;
  if (!header_accepted(buffer, length, &version)) return false;
  // Read before `take_image`, which sets the current version while saving and would hide the one
  // to put back.
  const uint32_t previous_version = snes_state_version();
  host_audio_lock();
  // The extension has no transactional load of its own: with one, the image
  // the machine has now is the way back.
  std::vector<uint8_t> before;
  const bool has_extension = g_game_info && g_game_info->state_ext_load;
  // The way back is secured before any of the new image is read; without it the load is refused.
  if (has_extension && !take_image(&before)) {
    host_audio_unlock();
    return false;
  }
  bool extension_ran = false;
  const bool loaded = load_walk(buffer, length, version, &extension_ran);
  // If the extension never ran, the body is already as it was and nothing needs reloading.
  // `before` was written by `save_image`, hence the current version here.
  if (!loaded && extension_ran) {
    bool ignored = false;
    load_walk(before.data(), before.size(), kSnesStateVersion, &ignored);
  }
  // `load_walk` set the image's version before reading, so a failed load has to undo that as well.
  if (loaded)
    audio_resampler_reset();
  else
    snes_set_state_version(previous_version);
  host_audio_unlock();
  if (!loaded) return false;
  post_load_refresh(version);
  return true;
}

bool savestate_save_file(const char* path) { return savestate_save_file_with_thumbnail(path, nullptr); }

bool savestate_save_file_with_thumbnail(const char* path, const uint32_t* thumbnail) {
  std::vector<uint8_t> image;
  // This text is printed when `take_image` fails, since the file routine that takes the buffer is
  // then not called.
  char message[kSaveStatePathSize + 128] = "the machine's state could not be taken";
  const bool saved = take_image(&image, thumbnail) &&
                     file_replace_atomic(path, image.data(), image.size(), message, sizeof message);
  if (!saved) {
    printf("Save write error: %s\n%s\n", path, message);
    fflush(stdout);
  }
  return saved;
}

bool savestate_load_file(const char* path) {
  struct stat info;
  // A missing file is a quiet false; other `stat` errors go on to the read, which reports them.
  if (stat(path, &info) != 0 && errno == ENOENT) return false;
  std::vector<uint8_t> bytes;
  char message[kSaveStatePathSize + 128];
  if (!file_read_regular(path, kSaveStateMaxFileBytes, &bytes, message, sizeof message)) {
    printf("Save read error: %s\n%s\n", path, message);
    fflush(stdout);
    return false;
  }
  uint32_t version = 0;
  // Checked here as well as in `savestate_load_memory`, so that a wrong format gets its own
  // message.
  if (!header_accepted(bytes.data(), bytes.size(), &version)) {
    printf("Save file %s: bad magic/version (legacy StateRecorder format no longer supported)\n", path);
    fflush(stdout);
    return false;
  }
  if (!savestate_load_memory(bytes.data(), bytes.size())) {
    printf("Save read error: %s\n", path);
    fflush(stdout);
    return false;
  }
  return true;
}

// `pixels` must have room for `kSaveStateThumbPixels` 32-bit values and is written only on
// success.
bool savestate_read_thumbnail(const char* path, uint32_t* pixels) {
  std::vector<uint8_t> bytes;
  char message[kSaveStatePathSize + 128];
  uint32_t version = 0;
  if (!file_read_regular(path, kSaveStateMaxFileBytes, &bytes, message, sizeof message) ||
      !header_accepted(bytes.data(), bytes.size(), &version) ||
      bytes.size() < kSaveStateHeaderSize + kSaveStateThumbBlockSize) {
    return false;
  }
  SaveStateThumbHeader wanted{};
  memcpy(wanted.magic, kSaveStateThumbMagic, sizeof wanted.magic);
  wanted.width = kSaveStateThumbWidth;
  wanted.height = kSaveStateThumbHeight;
  // The body's length is unknown without loading it, so the search goes backwards from the last
  // place a block fits. With a 40-byte extension behind it, the block is met on the 41st
  // comparison. The size check above keeps the unsigned start from wrapping.
  for (size_t at = bytes.size() - kSaveStateThumbBlockSize; at >= kSaveStateHeaderSize; at--) {
    if (memcmp(bytes.data() + at, &wanted, sizeof wanted) == 0) {
      memcpy(pixels, bytes.data() + at + sizeof wanted, size_t{kSaveStateThumbPixels} * 4);
      return true;
    }
  }
  return false;
}

// For slot 3, a prefix "ab" gives saves/ab3.sav, a short name "ab" gives saves/ab_save3.sav, and
// neither gives saves/save3.sav. The prefix wins when both are set.
void savestate_slot_path(int slot, char* buffer, size_t size) {
  if (!buffer || size == 0) return;
  const GameInfo* info = g_game_info;
  if (info && info->slot_prefix && info->slot_prefix[0])
    snprintf(buffer, size, "%s/%s%d.sav", kSaveDir, info->slot_prefix, slot);
  else if (info && info->short_name && info->short_name[0])
    snprintf(buffer, size, "%s/%s_save%d.sav", kSaveDir, info->short_name, slot);
  else
    snprintf(buffer, size, "%s/save%d.sav", kSaveDir, slot);
}

// A mode other than `kSlotSave` loads, and the thumbnail is then ignored.
bool savestate_slot(int mode, int slot, const uint32_t* thumbnail) {
  save_dir_ensure();
  char path[kSaveStatePathSize];
  savestate_slot_path(slot, path, sizeof path);
  const bool save = mode == kSlotSave;
  printf("*** %s slot %d: %s\n", save ? "Saving" : "Loading", slot, path);
  fflush(stdout);
  host_log("savestate %s: %s", save ? "save" : "load", path);
  return save ? savestate_save_file_with_thumbnail(path, thumbnail) : savestate_load_file(path);
}

void autosave_path(char* buffer, size_t size) { snprintf(buffer, size, "%s/autosave.sav", kSaveDir); }

AutosaveLoadResult autosave_load(const BatteryFile* battery) {
  char path[kSaveStatePathSize];
  autosave_path(path, sizeof path);
  struct stat info;
  if (stat(path, &info) != 0) return AutosaveLoadResult::kNoFile;
  // Only a battery file that was loaded and is strictly newer holds the autosave back; on equal
  // times the autosave loads.
  if (battery && battery->state == BatteryState::kLoaded && newer(battery->loaded_mtime, info.st_mtim)) {
    host_log("autosave %s not loaded: battery RAM from %s is newer", path, battery->loaded_path);
    return AutosaveLoadResult::kSkippedNewerBattery;
  }
  if (!savestate_load_file(path)) {
    host_log("autosave %s: FAILED to load", path);
    return AutosaveLoadResult::kFailed;
  }
  host_log("autosave %s: loaded", path);
  return AutosaveLoadResult::kLoaded;
}

bool autosave_save() {
  save_dir_ensure();
  char path[kSaveStatePathSize];
  autosave_path(path, sizeof path);
  return savestate_save_file(path);
}

bool host_saves_at_exit(bool autosave) {
  // Both results are computed before they are combined, so a failed battery save does not skip the
  // autosave. With autosave off, only the battery decides.
  const bool battery = host_save_battery();
  const bool state = !autosave || autosave_save();
  return battery && state;
}

void resume_state_own_path(char* buffer, size_t size) { snprintf(buffer, size, "%s/resume.sav", kSaveDir); }

// Compares device and inode, not text, so ./saves/resume.sav is recognised too. A symbolic link to
// the file is not: `lstat` sees the link itself.
bool resume_state_is_own(const char* path) {
  char own[kSaveStatePathSize];
  resume_state_own_path(own, sizeof own);
  struct stat named, ours;
  return lstat(path, &named) == 0 && lstat(own, &ours) == 0 && named.st_dev == ours.st_dev &&
         named.st_ino == ours.st_ino;
}

ResumeStateResult resume_state_load(const char* path) {
  if (!savestate_load_file(path)) {
    host_log("resume state %s: %s", path, "FAILED to load (kept)");
    return ResumeStateResult::kFailed;
  }
  host_log("resume state %s: %s", path, "loaded");
  // Only the host's own file is used up by loading; one given from elsewhere stays.
  if (!resume_state_is_own(path)) {
    host_log("resume state %s: kept (not the host's own %s/resume.sav)", path, kSaveDir);
    return ResumeStateResult::kLoadedAndKept;
  }
  if (unlink(path) != 0) {
    // Copied first, because the `lstat` inside `exists` can overwrite `errno`. A file that is
    // already gone is not logged.
    const int error = errno;
    if (exists(path)) host_log("resume state %s: could not be deleted: %s", path, strerror(error));
  }
  return ResumeStateResult::kLoadedAndDeleted;
}

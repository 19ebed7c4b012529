#include "host/saves/battery_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "host/base/audio_lock.h"
#include "host/base/file_io.h"
#include "host/saves/save_dir.h"

BatteryFile g_host_battery{};

namespace {

// The older battery file is at most this long; anything larger is no SRAM
// image of this game.
constexpr size_t kLegacyMaxBytes = 1 << 20;

void reached(const char* step) {
  if (g_file_write_step_hook) g_file_write_step_hook(step);
}

// What lies under one of the three names.
struct Found {
  bool exists;    // something of that name (a dangling link counts as nothing)
  bool regular;   // a regular file
  off_t size;
  timespec mtime;
  int error;  // why it could not be looked at, when it exists but stat failed
};

Found look_at(const char* path) {
  struct stat info;
  if (stat(path, &info) != 0) {
    const bool exists = errno != ENOENT && errno != ENOTDIR;
    return Found{exists, false, 0, {}, exists ? errno : 0};
  }
  return Found{true, S_ISREG(info.st_mode), info.st_size, info.st_mtim, 0};
}

bool at_least(const Found& found, size_t size) {
  return found.regular && static_cast<uint64_t>(found.size) >= size;
}
bool exactly(const Found& found, size_t size) { return found.regular && static_cast<uint64_t>(found.size) == size; }

bool newer(const timespec& a, const timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// Reads up to `size` bytes of the regular file at `path` into `bytes`; the
// count read, or -1 with errno set.
ssize_t read_up_to(const char* path, uint8_t* bytes, size_t size) {
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat info;
  int error = fstat(fd, &info) != 0 ? errno : 0;
  if (!error && !S_ISREG(info.st_mode)) error = EINVAL;
  if (error) {
    close(fd);
    errno = error;
    return -1;
  }
  size_t got = 0;
  while (got < size) {
    const ssize_t n = read(fd, bytes + got, size - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      close(fd);
      errno = error;
      return -1;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  return static_cast<ssize_t>(got);
}

// Fills SRAM from `path`, which must give the whole size. A short or failed
// read leaves what it read in SRAM (the rest as it was) and says so.
bool load_whole(BatteryFile* battery, const char* path) {
  std::vector<uint8_t> bytes(battery->size);
  const ssize_t got = read_up_to(path, bytes.data(), bytes.size());
  if (got < 0) {
    fprintf(stderr, "Error reading %s: %s\n", path, strerror(errno));
    return false;
  }
  memcpy(battery->sram, bytes.data(), static_cast<size_t>(got));
  if (static_cast<size_t>(got) != battery->size) {
    fprintf(stderr, "Error reading %s\n", path);
    return false;
  }
  return true;
}

bool loaded_from(BatteryFile* battery, const char* path) {
  if (!load_whole(battery, path)) {
    battery->state = BatteryState::kFailed;
    return false;
  }
  const Found found = look_at(path);
  battery->state = BatteryState::kLoaded;
  battery->loaded_mtime = found.mtime;
  snprintf(battery->loaded_path, sizeof battery->loaded_path, "%s", path);
  return true;
}

enum class Migration { kNothing, kDone, kFailed };

// Copies the older file to the target name, which must still be free. An
// older file that is there but cannot be read or copied is a failure: the
// run must not start blank and then write that over the player's save.
Migration migrate_legacy(const BatteryFile* battery) {
  if (!battery->legacy[0] || strcmp(battery->legacy, battery->target) == 0) return Migration::kNothing;
  if (!look_at(battery->legacy).exists) return Migration::kNothing;
  std::vector<uint8_t> bytes;
  char message[kBatteryPathSize + 128];
  if (!file_read_regular(battery->legacy, kLegacyMaxBytes, &bytes, message, sizeof message)) {
    fprintf(stderr, "%s\n", message);
    return Migration::kFailed;
  }
  save_dir_ensure();
  if (file_create_exclusive(battery->target, bytes.data(), bytes.size(), message, sizeof message) !=
      FileCreateResult::kCreated) {
    fprintf(stderr, "%s\n", message);
    return Migration::kFailed;
  }
  fprintf(stderr, "[saves] migrated legacy %s -> %s\n", battery->legacy, battery->target);
  return Migration::kDone;
}

bool fits(char* out, const char* format, const char* a, const char* b = "") {
  const int length = snprintf(out, kBatteryPathSize, format, a, b);
  return length >= 0 && static_cast<size_t>(length) < kBatteryPathSize;
}

}  // namespace

bool battery_init(BatteryFile* battery, const char* folder, const char* short_name, uint8_t* sram, size_t size) {
  *battery = BatteryFile{};
  battery->sram = sram;
  battery->size = sram ? size : 0;
  battery->state = BatteryState::kNotLoaded;
  bool ok = fits(battery->folder, "%s", folder) && fits(battery->target, "%s/save.srm", folder) &&
            fits(battery->temp, "%s.tmp", battery->target) && fits(battery->backup, "%s.bak", battery->target);
  if (short_name && short_name[0] && strcmp(folder, "saves") == 0)
    ok = ok && fits(battery->legacy, "saves/%s.srm", short_name);
  if (!ok) *battery = BatteryFile{};
  return ok;
}

BatteryLoadResult battery_load(BatteryFile* battery) {
  if (!battery->sram || battery->size == 0) {
    battery->state = BatteryState::kFresh;
    return BatteryLoadResult::kNoSram;
  }
  const size_t size = battery->size;
  Found target = look_at(battery->target);
  if (at_least(target, size))
    return loaded_from(battery, battery->target) ? BatteryLoadResult::kTarget : BatteryLoadResult::kFailed;

  const Found temp = look_at(battery->temp);
  const Found backup = look_at(battery->backup);
  const bool backup_good = at_least(backup, size);
  // A tie goes to the ".tmp": file times are coarser than a save is quick.
  if (exactly(temp, size) && (!backup_good || !newer(backup.mtime, temp.mtime))) {
    // A save stopped between its renames: finish it, so that the next save's
    // ".tmp" does not overwrite the only copy.
    if (rename(battery->temp, battery->target) == 0) {
      save_dir_sync(battery->folder);
      if (loaded_from(battery, battery->target)) return BatteryLoadResult::kRecoveredTemp;
    } else if (loaded_from(battery, battery->temp)) {
      // The ".tmp" stays the only copy, and a save would begin by
      // truncating it: this run saves nothing.
      fprintf(stderr, "[saves] %s cannot take the name %s; playing from it, and battery RAM will not be saved\n",
              battery->temp, battery->target);
      battery->state = BatteryState::kFailed;
      return BatteryLoadResult::kRecoveredTemp;
    }
    return BatteryLoadResult::kFailed;
  }
  if (backup_good) {
    if (target.exists)
      fprintf(stderr, "[saves] %s is not a whole save (%lld of %zu bytes); loading %s\n", battery->target,
              static_cast<long long>(target.size), size, battery->backup);
    return loaded_from(battery, battery->backup) ? BatteryLoadResult::kRecoveredBackup : BatteryLoadResult::kFailed;
  }
  if (!target.exists && !temp.exists && !backup.exists) {
    const Migration migration = migrate_legacy(battery);
    if (migration == Migration::kFailed) {
      battery->state = BatteryState::kFailed;
      return BatteryLoadResult::kFailed;
    }
    if (migration == Migration::kDone) {
      target = look_at(battery->target);
      if (at_least(target, size) && loaded_from(battery, battery->target)) return BatteryLoadResult::kMigrated;
    }
  }
  if (target.exists) {
    // Short, empty, unreadable or no file at all: what can be read goes to
    // SRAM, and the file is kept.
    if (!target.regular)
      fprintf(stderr, "Error reading %s: %s\n", battery->target,
              target.error ? strerror(target.error) : "not a regular file");
    else load_whole(battery, battery->target);
    battery->state = BatteryState::kFailed;
    return BatteryLoadResult::kFailed;
  }
  // Left: no "save.srm", and at most an incomplete ".tmp" or ".bak", which
  // a save does not write over (it replaces the ".tmp", a torn write).
  battery->state = BatteryState::kFresh;
  return BatteryLoadResult::kNoFile;
}

bool battery_may_save(const BatteryFile* battery) {
  return battery->state == BatteryState::kFresh || battery->state == BatteryState::kLoaded;
}

bool battery_save(BatteryFile* battery) {
  if (!battery->sram || battery->size == 0) return true;
  if (!battery_may_save(battery)) {
    fprintf(stderr, "[saves] battery RAM was not loaded from %s; the file is kept as it is\n", battery->target);
    return false;
  }
  // The game writes SRAM on the main thread; the copy is taken under the lock
  // the frame's sound work holds, and the disk is touched after it.
  std::vector<uint8_t> bytes(battery->size);
  host_audio_lock();
  memcpy(bytes.data(), battery->sram, bytes.size());
  host_audio_unlock();

  if (strcmp(battery->folder, kSaveDir) == 0) save_dir_ensure();
  const int fd = open(battery->temp, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) {
    fprintf(stderr, "Unable to write %s\n", battery->temp);
    return false;
  }
  reached("temp-open");
  bool good = true;
  size_t done = 0;
  while (good && done < bytes.size()) {
    const ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) good = false;
    else done += static_cast<size_t>(put);
  }
  if (good) reached("temp-written");
  good = good && fsync(fd) == 0;
  if (good) reached("temp-synced");
  if (close(fd) != 0) good = false;
  if (!good) {
    fprintf(stderr, "Unable to write %s\n", battery->temp);
    unlink(battery->temp);
    return false;
  }

  // Only a whole save becomes the backup: a short one would push out a good
  // ".bak" for nothing.
  bool rotated = false;
  const Found target = look_at(battery->target);
  if (at_least(target, battery->size)) {
    if (rename(battery->target, battery->backup) != 0) {
      fprintf(stderr, "Unable to rotate %s to %s\n", battery->target, battery->backup);
      unlink(battery->temp);
      return false;
    }
    rotated = true;
    reached("rotated");
  }
  if (rename(battery->temp, battery->target) != 0) {
    fprintf(stderr, "Unable to publish %s\n", battery->target);
    if (rotated) rename(battery->backup, battery->target);
    unlink(battery->temp);
    return false;
  }
  reached("renamed");
  save_dir_sync(battery->folder);
  reached("folder-synced");
  return true;
}

bool host_save_battery() { return battery_save(&g_host_battery); }

void host_save_battery_on_fatal() {
  if (battery_may_save(&g_host_battery)) host_save_battery();
}

// The battery RAM file: the cartridge's battery-backed SRAM kept across runs.
//
// The file is the raw SRAM image, exactly as many bytes as the cartridge's
// SRAM, with no header: "save.srm" in the save folder. Beside it live
// "save.srm.tmp", the next contents while a save is being written, and
// "save.srm.bak", the contents before the last save. The host loads the file
// once, after the machine is built and before the first frame, and writes it
// once as it ends, normally or through its fatal exit.
//
// A save never leaves the disk without a complete copy of the last good
// save: the new contents go to the ".tmp" file, which is written whole and
// flushed to the disk; then a complete "save.srm" is renamed to ".bak" (a
// short or empty one is not: it would push a good backup out) and the ".tmp"
// file is renamed to "save.srm", and the folder is flushed. Whatever step a
// crash or a kill stops it at, one of the three names holds a complete copy,
// and the load finds it:
//
//   1. a "save.srm" of exactly the SRAM size;
//   2. else a ".tmp" of exactly the SRAM size that is not older than the
//      ".bak" (or with no ".bak"): a save stopped between its renames; it is
//      renamed to "save.srm" at once, so the next save cannot overwrite it;
//   3. else a ".bak" of exactly the SRAM size (beside a short "save.srm",
//      with a message);
//   4. else, when none of the three names exists, the older file name
//      "saves/<short name>.srm" is copied to "save.srm" once and loaded;
//   5. else nothing: a first start, SRAM stays as the machine has it.
//
// The save writes only what was loaded. Before the load, or after a load
// that failed for any reason but a missing file (a file that cannot be read,
// a short file with no complete copy beside it, a folder or a device under
// the name), SRAM holds no save of the player's, and writing it would put
// blank or partial bytes over the player's file: `battery_save` refuses, with
// a message, and the files stay as they are.
//
// The SRAM bytes are copied under the audio lock, and the file written after
// it is released, so a slow disk never holds up the audio thread.
//
// Every message goes to standard error. Main thread only.
#pragma once

#include <time.h>

#include <cstddef>
#include <cstdint>

inline constexpr size_t kBatteryPathSize = 1024;

enum class BatteryState : uint8_t {
  kNotLoaded,  // no load ran yet: nothing may be written
  kFresh,      // no file existed: SRAM is the machine's own, a save may write it
  kLoaded,     // SRAM came whole from a file
  kFailed,     // a file existed but was not loaded whole: it must be kept
};

// What the last `battery_load` found.
enum class BatteryLoadResult : uint8_t {
  kNoSram,     // the cartridge has none: nothing read, nothing to write
  kNoFile,     // no "save.srm" and no whole copy under the other names
  kTarget,     // "save.srm"
  kRecoveredTemp,    // the ".tmp" of a save that stopped between its renames
  kRecoveredBackup,  // the ".bak": "save.srm" is missing, short or empty
  kMigrated,   // the older file name, copied to "save.srm"
  kFailed,     // a file exists but could not be read whole; SRAM may be partly filled
};

struct BatteryFile {
  uint8_t* sram;  // the cartridge's SRAM (`g_sram`), null when it has none
  size_t size;    // its size in bytes
  char folder[kBatteryPathSize];
  char target[kBatteryPathSize];  // <folder>/save.srm
  char temp[kBatteryPathSize];    // <target>.tmp
  char backup[kBatteryPathSize];  // <target>.bak
  char legacy[kBatteryPathSize];  // saves/<short name>.srm, empty when the title has none
  BatteryState state;
  // The file SRAM came from and its modification time (kLoaded only): a
  // save state that carries older SRAM than this must not replace it.
  char loaded_path[kBatteryPathSize];
  timespec loaded_mtime;
};

// Fills the record for `sram` of `size` bytes in `folder` (kSaveDir for the
// host), in state kNotLoaded. `short_name` (may be null or empty) names the
// older battery file, which is looked for only when `folder` is "saves".
// False when a path would not fit.
bool battery_init(BatteryFile* battery, const char* folder, const char* short_name, uint8_t* sram, size_t size);

// Fills SRAM from the first complete copy (the order above) and sets the
// record's state. SRAM keeps its bytes where nothing was read.
BatteryLoadResult battery_load(BatteryFile* battery);

// Whether `battery_save` would write: SRAM was loaded, or no file existed.
bool battery_may_save(const BatteryFile* battery);

// Writes SRAM to "save.srm" through the ".tmp" and ".bak" files. True when
// the new file is in place, or there is no SRAM. False, with a message and
// the old files kept, when the load left nothing that may be written or a
// step failed: "Unable to write %s" (the ".tmp" file could not be created,
// written, flushed or closed; it is removed), "Unable to rotate %s to %s"
// ("save.srm" could not become the ".bak"), "Unable to publish %s" (the
// ".tmp" could not become "save.srm"; the ".bak" goes back to its name).
// A test can stop it at each step through `g_file_write_step_hook`
// (host/base/file_io.h): "temp-open", "temp-written", "temp-synced",
// "rotated" (only when "save.srm" became the ".bak"), "renamed",
// "folder-synced".
bool battery_save(BatteryFile* battery);

// ---- The host's battery file ---------------------------------------------------

// The record the start-up fills (`battery_init` with kSaveDir and `g_sram`)
// and loads, and that the shutdown and the fatal exit write.
extern BatteryFile g_host_battery;

// The shutdown's entry: `battery_save` on the host's record.
bool host_save_battery();

// The fatal exit's entry (`host_fatal_set_save_hook`): `host_save_battery`
// when the record may be written, nothing otherwise, so a fatal error before
// the load or after a failed one leaves the player's file alone. The fatal
// exit can come while its thread holds the audio lock; the process is ending,
// so the file is written all the same.
void host_save_battery_on_fatal();

// Which ROM the host runs when the launcher hands over none, and whether it
// is the game's: the ROM named on the command line (or the game's default
// ROM file), else the path remembered in "rom.cfg", else an open-file
// dialog; its SHA-256 checked against the descriptor's digest.
//
// A command-line ROM runs even when its digest does not match (after a
// warning); a remembered or chosen ROM must match, or the dialog asks again.
// Only a cancelled dialog ends the choice without a ROM. A descriptor
// without a complete digest (both texts, 64 and 8 hex digits) verifies
// nothing: every ROM is taken.
//
// "rom.cfg" is one line, the ROM path and "\n", beside the executable (or
// in the working directory when the executable's folder is unknown); the
// launcher writes it too. It and every ROM are read only as regular files
// of a bounded size, so a FIFO or a device under either name ends in a
// message instead of a hang.
//
// The dialog is SDL's, which runs asynchronously (on Linux through the
// desktop portal or zenity) and may answer on another thread: SDL's video
// and events are initialised for it (the portal's answer comes over D-Bus,
// which SDL reads only while the video driver pumps events) and pumped
// until it answers. An error, a video driver that does not start, or a run
// without a desktop (`host_unattended`: no DISPLAY or WAYLAND_DISPLAY, or
// SDL's dummy or offscreen video driver) count as a cancel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/base/sha256.h"

// The expected identity of the game's ROM, parsed once from the descriptor.
struct RomIdentity {
  uint8_t sha256[kSha256DigestSize];
  uint32_t crc32;
  bool parsed;  // both texts parsed; otherwise nothing is verified
};

// A ROM file in memory: `bytes` whole, the image from `start` on (past a
// 512-byte copier header when the file size modulo 1024 is 512).
struct RomFileImage {
  std::vector<uint8_t> bytes;
  size_t start;
  size_t size;
};

// The Wrong-ROM warning box and the open-file dialog, replaceable for the
// tests; `rom_choice_defaults` gives SDL's.
struct RomChoiceOps {
  // Shows a warning box titled `title`.
  void (*warn)(const char* title, const char* message);
  // Lets the player pick a file; false when cancelled or failed.
  bool (*dialog)(char* out, size_t size);
};

// Where "rom.cfg" lives: beside the executable, or "rom.cfg" in the working
// directory when the executable's folder is unknown or too long.
void rom_cfg_path(char* out, size_t size);

// Parses the descriptor's texts: exactly 64 hex digits of SHA-256 and 8 of
// CRC-32, either case. False (nothing verified) for anything else, a null
// text included.
bool rom_identity_parse(const char* sha256_text, const char* crc32_text, RomIdentity* identity);

// The first line of the file at `path` without trailing "\r" and "\n", at
// most `size` - 1 characters. False with `out` emptied when the file is
// missing, empty, not a regular file or too large to be a path list.
bool rom_cfg_read(const char* path, char* out, size_t size);
// Writes "%s\n" of `rom` to `path`. False for an empty ROM path, one with a
// line break (it would not read back), or a failed write.
bool rom_cfg_write(const char* path, const char* rom);

// Reads the ROM file whole. False after "[Launcher] Cannot open '%s'" and
// the reason on standard error when it cannot be read or is not a regular
// file of at most the largest ROM file; false for an empty file.
bool rom_load_image(const char* path, RomFileImage* image);

// True when `expected` is null (nothing to check) or the image's SHA-256
// equals it. A mismatch prints the "ROM SHA-256 mismatch." message on
// standard error and shows it in the "Wrong ROM" box; a file that cannot be
// read fails without the box.
bool rom_verify(const char* path, const uint8_t* expected, const RomChoiceOps* ops);

// Chooses the ROM (see the top of this file) into `out`: arguments 1 to
// count - 1 are searched for the first non-empty one not beginning with "-",
// the command-line ROM. "rom.cfg" at `cfg_path` is read and, after a ROM
// passed its check, rewritten. False, after "[Launcher] No ROM selected -
// exiting." on standard error, when the dialog was cancelled.
bool rom_choose(int count, const char* const* arguments, char* out, size_t size, const uint8_t* expected,
                const char* cfg_path, const RomChoiceOps* ops);

// SDL's warning box and open-file dialog.
RomChoiceOps rom_choice_defaults();
// The dialog titled "Select SNES ROM" with the SNES ROM and all-files
// filters; false when cancelled, failed or in a run without a desktop.
bool rom_dialog(char* out, size_t size);

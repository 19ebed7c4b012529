// Index of this file:
// [SECTION] Settings
// [SECTION] BMP files
// [SECTION] Picture snapshots
// [SECTION] Per-frame dump
#include "host/diag/frame_dump.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/machine/machine.h"
#include "core/ppu/ppu.h"
#include "host/base/crc32.h"
#include "host/base/env_switch.h"
#include "host/base/file_io.h"

namespace {

// Serves both as the period of the single-file snapshot and as the default step of the numbered
// ones.
constexpr int kSnapshotEvery = 60;
// Keeps the size fields within 32 bits: 16384 x 16384 x 4 is 1073741824 bytes, and the 54 header
// bytes still fit.
constexpr int kBmpSideMax = 16384;
// Worst case is 511 folder characters, 7 for "/frame_", 10 digits, 10 for "_cgram.bin" and the
// terminator: 539 bytes.
constexpr size_t kFilePathSize = 768;
// The snapshot folder's length is not checked when it is read, so a path that does not fit is
// caught where it is built.
constexpr size_t kSnapshotPathSize = 512;

// ---------------------------------------------------------------------------
// [SECTION] Settings
// ---------------------------------------------------------------------------

struct FrameDumpState {
  // Two independent groups: the snapshot settings, read lazily at the first present, and the
  // per-frame dump settings, filled by `framedump_start`. Zero initialisation means both are off.
  bool snapshots_read;
  const char* bmp_path;  // BRINDLE_FRAME_BMP
  long bmp_frame;        // -1: every 60th present
  bool bmp_written;
  uint32_t presents;
  const char* bmp_dir;  // BRINDLE_FRAME_BMP_DIR
  // Number of the next snapshot due, which also names its file; a negative value ends the series.
  long dir_next;
  long dir_end;
  long dir_step;
  bool dir_path_reported;

  bool framedump_on;
  char folder[kFramedumpFolderMax + 1];
  bool pixels;
  // Both ends of the range are included.
  uint32_t start;
  uint32_t end;
};

FrameDumpState g_dumps{};

long number_or(const char* text, long fallback) {
  if (text == nullptr) return fallback;
  char* end = nullptr;
  errno = 0;
  const long value = strtol(text, &end, 10);
  // Text after the digits is ignored, so "12abc" gives 12; no digits at all or a value out of
  // range gives the fallback.
  return end == text || errno != 0 ? fallback : value;
}

// Decimal, 0x hexadecimal or octal with a leading 0, as strtoul reads them.
uint32_t frame_number_or(const char* text, uint32_t fallback) {
  if (text == nullptr) return fallback;
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = strtoull(text, &end, 0);
  // With base 0, "0x10" is 16 and "010" is 8. "-1" wraps to the largest 64-bit value, exceeds
  // UINT32_MAX and gives the fallback.
  if (end == text || errno != 0 || value > UINT32_MAX) return fallback;
  return static_cast<uint32_t>(value);
}

void read_snapshot_settings() {
  g_dumps.snapshots_read = true;
  g_dumps.bmp_path = host_env("FRAME_BMP");
  g_dumps.bmp_frame = number_or(host_env("FRAME_BMP_FRAME"), -1);
  g_dumps.bmp_dir = host_env("FRAME_BMP_DIR");
  if (g_dumps.bmp_dir != nullptr) {
    g_dumps.dir_next = number_or(host_env("FRAME_BMP_START"), 0);
    g_dumps.dir_end = number_or(host_env("FRAME_BMP_END"), 2147483647L);
    g_dumps.dir_step = number_or(host_env("FRAME_BMP_STEP"), kSnapshotEvery);
    // The loop in `present_copy_frame` advances by this step, so zero or a negative number would
    // keep it from ending.
    if (g_dumps.dir_step < 1) g_dumps.dir_step = kSnapshotEvery;
  }
}

bool in_range(uint32_t frame) { return frame >= g_dumps.start && frame <= g_dumps.end; }

// "folder/frame_NNNNNN<suffix>"; the folder's length is bounded at start,
// so the path always fits.
void frame_path(char* path, uint32_t frame, const char* suffix) {
  snprintf(path, kFilePathSize, "%s/frame_%06u%s", g_dumps.folder, frame, suffix);
}

// Low byte first whatever the host's byte order: 0x1234 is stored as 34 12. `put32` builds on it,
// low half first.
void put16(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}
void put32(uint8_t* at, uint32_t value) {
  put16(at, value);
  put16(at + 2, value >> 16);
}

// Drops the error text, so a failed dump file is visible only in the result, which the per-frame
// callers ignore.
bool write_quietly(const char* path, const void* data, size_t size) {
  char message[256];
  return file_write_all(path, data, size, message, sizeof message);
}

}  // namespace

// ---------------------------------------------------------------------------
// [SECTION] BMP files
// ---------------------------------------------------------------------------

namespace {

// A 32-bit top-down BMP of rows `pitch` bytes apart.
bool bmp_write_rows(const char* path, const uint32_t* pixels, size_t pitch, int width, int height) {
  const size_t row_bytes = static_cast<size_t>(width) * 4;
  const size_t image_bytes = row_bytes * static_cast<size_t>(height);
  std::vector<uint8_t> file(kBmpHeaderBytes + image_bytes);
  uint8_t* header = file.data();
  // The negated height marks the rows as stored top first, matching the copy order below; a
  // positive one would show the picture upside down.
  bmp_header(header, width, -height, 32, row_bytes);
  const auto* source = reinterpret_cast<const uint8_t*>(pixels);
  for (int y = 0; y < height; y++) {
    // The source advances by `pitch`, the output by `row_bytes`, so padding at the end of a source
    // row never reaches the file.
    const uint8_t* row = source + static_cast<size_t>(y) * pitch;
    uint8_t* out = header + kBmpHeaderBytes + static_cast<size_t>(y) * row_bytes;
    for (int x = 0; x < width; x++) {
      uint32_t pixel;
      // memcpy reads the pixel without assuming that the row is aligned for 32-bit access.
      memcpy(&pixel, row + static_cast<size_t>(x) * 4, 4);
      put32(out + static_cast<size_t>(x) * 4, pixel);
    }
  }
  return write_quietly(path, file.data(), file.size());
}

}  // namespace

// Fields left at zero by the memset, compression among them, mean an uncompressed picture without
// a palette. For 256 x 224 at 32 bits, rows are 1024 bytes, the image 229376 and the file size at
// offset 2 is 229430.
void bmp_header(uint8_t header[kBmpHeaderBytes], int width, int height, int bits_per_pixel, size_t row_bytes) {
  const size_t rows = static_cast<size_t>(height < 0 ? -height : height);
  const uint32_t image_bytes = static_cast<uint32_t>(row_bytes * rows);
  memset(header, 0, kBmpHeaderBytes);
  header[0] = 'B';
  header[1] = 'M';
  put32(header + 2, image_bytes + static_cast<uint32_t>(kBmpHeaderBytes));
  put32(header + 10, static_cast<uint32_t>(kBmpHeaderBytes));
  put32(header + 14, static_cast<uint32_t>(kBmpInfoHeaderBytes));
  put32(header + 18, static_cast<uint32_t>(width));
  // A negative height is kept as its two's complement: -224 is written as 0xFFFFFF20. Only the
  // size calculation uses the absolute value.
  put32(header + 22, static_cast<uint32_t>(height));
  put16(header + 26, 1);  // planes
  put16(header + 28, static_cast<uint32_t>(bits_per_pixel));
  put32(header + 34, image_bytes);  // after compression 0
}

void put_words_le(uint8_t* bytes, const uint16_t* words, size_t count) {
  for (size_t i = 0; i < count; i++) put16(bytes + i * 2, words[i]);
}

bool bmp_write_frame(const char* path, const uint32_t* pixels, int width, int height) {
  // The bounds come before any arithmetic or allocation, so `bmp_write_rows` can rely on positive
  // sides and sizes that fit.
  if (pixels == nullptr || width < 1 || height < 1 || width > kBmpSideMax || height > kBmpSideMax) return false;
  return bmp_write_rows(path, pixels, static_cast<size_t>(width) * 4, width, height);
}

// ---------------------------------------------------------------------------
// [SECTION] Picture snapshots
// ---------------------------------------------------------------------------

void present_copy_frame(uint32_t* destination, size_t destination_pitch, const uint32_t* frame, int width, int height) {
  auto* out = reinterpret_cast<uint8_t*>(destination);
  for (int y = 0; y < height; y++) {
    // The frame has no row padding while the destination may have some, so the rows are copied one
    // at a time.
    memcpy(out + static_cast<size_t>(y) * destination_pitch, frame + static_cast<size_t>(y) * width,
           static_cast<size_t>(width) * 4);
  }
  if (!g_dumps.snapshots_read) read_snapshot_settings();
  const uint32_t counter = g_frame_counter;
  if (g_dumps.bmp_path != nullptr) {
    if (g_dumps.bmp_frame < 0) {
      // Counts presents, not guest frames, and only in this mode; the first file appears at the
      // 60th present.
      if (++g_dumps.presents % kSnapshotEvery == 0) bmp_write_frame(g_dumps.bmp_path, frame, width, height);
    } else if (!g_dumps.bmp_written && counter >= static_cast<unsigned long>(g_dumps.bmp_frame)) {
      // Set before the write, so a failed write is not tried again. The test is "at or after" the
      // frame, since a present may not fall on that exact number.
      g_dumps.bmp_written = true;
      bmp_write_frame(g_dumps.bmp_path, frame, width, height);
    }
  }
  if (g_dumps.bmp_dir == nullptr || g_dumps.dir_next < 0) return;
  // Catches up when the counter has passed several due numbers: with next 0, step 60 and counter
  // 130 it writes 0, 60 and 120, all from this same picture, and leaves 180 due.
  while (static_cast<long long>(counter) >= g_dumps.dir_next && g_dumps.dir_next <= g_dumps.dir_end) {
    char path[kSnapshotPathSize];
    const int length = snprintf(path, sizeof path, "%s/frame_%06ld.bmp", g_dumps.bmp_dir, g_dumps.dir_next);
    if (length < 0 || static_cast<size_t>(length) >= sizeof path) {
      // A cut path would name another file: no numbered snapshots at all.
      if (!g_dumps.dir_path_reported) {
        fprintf(stderr, "frame snapshots: the folder path of BRINDLE_FRAME_BMP_DIR is too long; none written\n");
      }
      g_dumps.dir_path_reported = true;
      g_dumps.dir_next = -1;
      return;
    }
    bmp_write_frame(path, frame, width, height);
    // Compares by subtraction so that the sum cannot overflow: at 2147483640 with step 60 the
    // series ends instead of wrapping.
    if (g_dumps.dir_next > 2147483647L - g_dumps.dir_step) {
      g_dumps.dir_next = -1;
      return;
    }
    g_dumps.dir_next += g_dumps.dir_step;
  }
}

// ---------------------------------------------------------------------------
// [SECTION] Per-frame dump
// ---------------------------------------------------------------------------

bool framedump_start(const char* folder) {
  // Refusing a long folder here is what lets `frame_path` format without checking for truncation.
  if (folder == nullptr || strlen(folder) > kFramedumpFolderMax) {
    fprintf(stderr, "framedump: the folder path is longer than %zu characters; no frame dumps\n", kFramedumpFolderMax);
    return false;
  }
  g_dumps.pixels = host_env("FRAMEDUMP_PIXELS") != nullptr && strcmp(host_env("FRAMEDUMP_PIXELS"), "1") == 0;
  snprintf(g_dumps.folder, sizeof g_dumps.folder, "%s", folder);
  g_dumps.start = frame_number_or(host_env("FRAMEDUMP_START"), 0);
  g_dumps.end = frame_number_or(host_env("FRAMEDUMP_END"), UINT32_MAX);
  // Makes only the last folder of the path, and an existing one is fine. Another failure is
  // reported but the dump still starts, and each file write then fails on its own.
  if (mkdir(folder, 0755) != 0 && errno != EEXIST) {
    fprintf(stderr, "framedump: cannot make '%s': %s\n", folder, strerror(errno));
  }
  g_dumps.framedump_on = true;
  // Takes the machine's single callback slot, replacing whatever was installed there.
  g_frame_callback = framedump_on_frame;
  fprintf(stderr, "framedump: writing to '%s' frames %u..%u\n", g_dumps.folder, g_dumps.start, g_dumps.end);
  return true;
}

bool framedump_write_json(const char* path, uint32_t frame, const uint8_t* wram) {
  char text[160];
  const int length =
      snprintf(text, sizeof text, "{\n  \"frame\": %u,\n  \"wram_size\": %u,\n  \"crc32_wram\": \"0x%08X\"\n}\n", frame,
               static_cast<unsigned>(kWramSize), crc32_compute(wram, kWramSize));
  // `length` needs no check: with ten-digit numbers the text is still under 100 characters, well
  // within the 160.
  return write_quietly(path, text, static_cast<size_t>(length));
}

void framedump_on_frame(uint32_t frame, uint8_t* wram) {
  // Frames outside the range return before the CRC and the file writes, so they cost almost
  // nothing.
  if (!g_dumps.framedump_on || wram == nullptr || !in_range(frame)) return;
  char path[kFilePathSize];
  frame_path(path, frame, ".json");
  framedump_write_json(path, frame, wram);
  frame_path(path, frame, "_wram.bin");
  write_quietly(path, wram, kWramSize);
}

void framedump_present_bmp(uint32_t frame, const uint32_t* pixels, size_t pitch, int width, int height) {
  if (!g_dumps.framedump_on || !g_dumps.pixels || pixels == nullptr) return;
  if (width < 1 || height < 1 || width > kBmpSideMax || height > kBmpSideMax) return;
  // A pitch shorter than a row would make the rows overlap and the last one read past the
  // picture's end.
  if (pitch < static_cast<size_t>(width) * 4 || !in_range(frame)) return;
  char path[kFilePathSize];
  frame_path(path, frame, ".bmp");
  bmp_write_rows(path, pixels, pitch, width, height);
}

void framedump_ppu(uint32_t frame, const PpuState* ppu) {
  if (!g_dumps.framedump_on || !g_dumps.pixels || ppu == nullptr || !in_range(frame)) return;
  // Read on each call, unlike the pixel switch that `framedump_start` stores; it has an effect
  // only when that switch is on too.
  const char* video = host_env("FRAMEDUMP_VIDEO");
  if (video == nullptr || strcmp(video, "1") != 0) return;
  char path[kFilePathSize];
  std::vector<uint8_t> bytes(sizeof ppu->vram);
  // Converts 32768 words to 65536 bytes, low byte first, so the file does not depend on the host's
  // byte order.
  put_words_le(bytes.data(), ppu->vram, 32768);
  frame_path(path, frame, "_vram.bin");
  write_quietly(path, bytes.data(), bytes.size());
  // Resizes the reused buffer to the 256 colour words; without it the next write would carry the
  // old VRAM length.
  bytes.assign(512, 0);
  put_words_le(bytes.data(), ppu->cgram, 256);
  frame_path(path, frame, "_cgram.bin");
  write_quietly(path, bytes.data(), bytes.size());

  const PpuRegisters& r = ppu->regs;
  char text[640];
  // Several keys differ from the register members: "bg_tile_address" is `char_bases`, "bg_maps" is
  // `bgsc`, "screen_enabled" pairs `tm` with `ts`, and "screen_windowed" pairs `tmw` with `tsw`.
  // The arguments must stay in the order of the format.
  const int length =
      snprintf(text, sizeof text,
               "{\"frame\":%u,\"bgmode\":%u,\"bg_tile_address\":%u,\"bg_maps\":[%u,%u,%u,%u],\"hscroll\":[%u,%u,%u,%u],"
               "\"vscroll\":[%u,%u,%u,%u],\"screen_enabled\":[%u,%u],\"screen_windowed\":[%u,%u],\"cgadsub\":%u,"
               "\"cgwsel\":%u,\"fixed_color\":%u,\"windowsel\":%u,\"window_positions\":[%u,%u,%u,%u]}\n",
               frame, r.bgmode, r.char_bases, r.bgsc[0], r.bgsc[1], r.bgsc[2], r.bgsc[3], r.bg_hofs[0], r.bg_hofs[1],
               r.bg_hofs[2], r.bg_hofs[3], r.bg_vofs[0], r.bg_vofs[1], r.bg_vofs[2], r.bg_vofs[3], r.tm, r.ts, r.tmw,
               r.tsw, r.cgadsub, r.cgwsel, r.fixed_color, r.window_selects, r.wh[0], r.wh[1], r.wh[2], r.wh[3]);
  frame_path(path, frame, "_ppu.json");
  write_quietly(path, text, static_cast<size_t>(length));
}

void frame_dump_reset_for_tests() {
  // Clears the callback only if it is still this one, so a callback installed later by other code
  // survives. This must come before the state is wiped, because it tests `framedump_on`.
  if (g_dumps.framedump_on && g_frame_callback == framedump_on_frame) g_frame_callback = nullptr;
  g_dumps = FrameDumpState{};
}

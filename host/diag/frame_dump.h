// Frame dumps: the machine's picture and WRAM written to files, frame by
// frame, for comparison with reference runs. Everything is written on the
// main thread, synchronously; a file that cannot be written is skipped and
// the rest still are.
//
// - Picture snapshots of the presented frame (BRINDLE_FRAME_BMP: one file,
//   overwritten every 60th present or once at a frame; BRINDLE_FRAME_BMP_DIR:
//   numbered files frame_NNNNNN.bmp every STEP frames from START to END),
//   served by `present_copy_frame`.
// - The per-frame dump of "--framedump FOLDER": frame_NNNNNN.json (the
//   WRAM's CRC-32) and frame_NNNNNN_wram.bin every frame from
//   BRINDLE_FRAMEDUMP_START to _END; with BRINDLE_FRAMEDUMP_PIXELS=1 also the
//   presented picture (frame_NNNNNN.bmp) and, with BRINDLE_FRAMEDUMP_VIDEO=1,
//   VRAM, CGRAM and the PPU registers.
//
// Pictures are 32-bit BMP files stored top row first, in the frame buffer's
// BGRX8888 byte order (a pixel 0x00RRGGBB as a little-endian word).
#pragma once

#include <cstddef>
#include <cstdint>

struct PpuState;

inline constexpr size_t kFramedumpFolderMax = 511;

// An uncompressed BMP: a 14-byte file header and a 40-byte info header
// before the pixels.
inline constexpr size_t kBmpFileHeaderBytes = 14;
inline constexpr size_t kBmpInfoHeaderBytes = 40;
inline constexpr size_t kBmpHeaderBytes = kBmpFileHeaderBytes + kBmpInfoHeaderBytes;
static_assert(kBmpHeaderBytes == 54, "the pixel data of a plain BMP starts at byte 54");

// The header of a `width` x `height` picture of `bits_per_pixel` (24 or 32)
// with rows of `row_bytes`; a negative height stores the rows top first.
void bmp_header(uint8_t header[kBmpHeaderBytes], int width, int height, int bits_per_pixel, size_t row_bytes);

// `count` 16-bit words as little-endian bytes into `bytes` (2 x count).
void put_words_le(uint8_t* bytes, const uint16_t* words, size_t count);

// A 32-bit top-down BMP of `width` x `height` contiguous pixels at `path`;
// false when it cannot be written whole (a partial file is removed).
bool bmp_write_frame(const char* path, const uint32_t* pixels, int width, int height);

// Copies `height` rows of `width` pixels from the contiguous `frame` to
// `destination` (rows `destination_pitch` bytes apart), then writes the
// picture snapshots that are due from `frame`.
void present_copy_frame(uint32_t* destination, size_t destination_pitch, const uint32_t* frame, int width, int height);

// "--framedump": the folder (made when missing) and the frame range, and the
// per-frame callback of the machine installed. False, with a message and no
// dumps, when the folder's path is longer than kFramedumpFolderMax.
bool framedump_start(const char* folder);
// The machine's per-frame callback: the JSON and WRAM files of a frame.
void framedump_on_frame(uint32_t frame, uint8_t* wram);
// The per-frame JSON: the frame, the WRAM size and the WRAM's CRC-32.
bool framedump_write_json(const char* path, uint32_t frame, const uint8_t* wram);
// The presented picture of `frame`, rows `pitch` bytes apart.
void framedump_present_bmp(uint32_t frame, const uint32_t* pixels, size_t pitch, int width, int height);
// VRAM, CGRAM and the registers of the PPU after `frame` was presented.
void framedump_ppu(uint32_t frame, const PpuState* ppu);

// Forgets the settings read and the snapshot counters, for tests that change
// the variables between runs.
void frame_dump_reset_for_tests();

// Private to the PPU's files: helpers the renderers share.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "core/ppu/ppu.h"

// Byte j of entry b holds bit 7 - j of b (the flipped table: bit j), so a
// bit-plane byte spreads to one bit of eight pixel bytes at once and pixel j
// of a tile row is byte j.
constexpr std::array<uint64_t, 256> ppu_make_spread_table(bool flipped) {
  std::array<uint64_t, 256> table{};
  for (int b = 0; b < 256; b++)
    for (int j = 0; j < 8; j++)
      if ((b >> (flipped ? j : 7 - j)) & 1) table[b] |= uint64_t{1} << (8 * j);
  return table;
}
struct PpuSpreadTables {
  std::array<uint64_t, 256> table[2];  // plain, flipped
};
inline constexpr PpuSpreadTables kPpuSpread = {{ppu_make_spread_table(false), ppu_make_spread_table(true)}};

// The eight pixels of a tile row from its bit-plane words (planes 0-1 in the
// first word, 2-3 in the second, ...), pixel j in byte j.
inline uint64_t ppu_tile_row_pixels(const uint16_t* words, int word_count, bool hflip) {
  // Indexed rather than chosen: the flip changes from tile to tile.
  const uint64_t* spread = kPpuSpread.table[hflip ? 1 : 0].data();
  uint64_t pixels = 0;
  for (int w = 0; w < word_count; w++)
    pixels |= (spread[words[w] & 0xFF] << (2 * w)) | (spread[words[w] >> 8] << (2 * w + 1));
  return pixels;
}

// A line of backdrop tags to copy from: a fill loop costs a store per entry.
struct PpuBackdropLine {
  uint16_t tags[kPpuLineBufferSize];
  constexpr PpuBackdropLine() : tags() {
    for (uint16_t& tag : tags) tag = kPpuBackdropTag;
  }
};
inline constexpr PpuBackdropLine kPpuBackdropLine;

// Entries [first, end) of a line buffer become the backdrop.
inline void ppu_fill_backdrop(uint16_t* line, int first, int end) {
  memcpy(line + first, kPpuBackdropLine.tags + first, static_cast<size_t>(end - first) * sizeof(uint16_t));
}

// Mode 7's registers: M7X, M7Y, M7HOFS and M7VOFS are 13-bit signed; the
// scroll minus the centre is taken as a signed 10-bit value, bit 13 of the
// difference giving its sign.
inline int32_t ppu_mode7_sign13(uint16_t value) {
  return static_cast<int32_t>(static_cast<uint32_t>(value) << 19) >> 19;
}
inline int32_t ppu_mode7_clip10(int32_t difference) {
  return (difference & 0x2000) ? (difference | ~0x3FF) : (difference & 0x3FF);
}

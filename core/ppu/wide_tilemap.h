// The wide tilemap shadow: for BG1 and BG2, a large grid of every tilemap
// entry the game has written, placed by the camera at the time of the write,
// so that a widescreen margin can show tiles the game's 32- or 64-column map
// no longer holds (they were never loaded, or were overwritten as the camera
// moved).
//
// Every VRAM data-port write is offered to the shadow (`wide_mirror_vram_write`);
// the optimized renderer's drawers ask it for each tilemap entry of an
// off-screen tile (`wide_tile_at`). Where the grid holds nothing, the shadow
// guesses from a pattern repeating every 4, 8 or 16 columns in the VRAM row,
// and then falls back to a fill tile.
//
// The two records are the game code's: it allocates the grid and its bit and
// stamp arrays, and moves the origins and the scroll reference with the
// camera. The core reads them as they stand at each write and each lookup and
// changes only the grid, its bits and stamps, and the period cache.
#pragma once

#include <cstdint>

// Grid size in cells (tiles): 4096 columns by 512 rows, row-major.
inline constexpr int kWideGridColumns = 4096;
inline constexpr int kWideGridRows = 512;
inline constexpr int kWideGridCells = kWideGridColumns * kWideGridRows;
// One period-cache entry per row of a 32-row tilemap.
inline constexpr int kWidePeriodRows = 32;

struct WidePeriodCacheEntry {
  uint8_t valid;
  uint8_t key_column;  // (BGnHOFS >> tile shift) mod 64 when the period was found
  uint8_t period;      // 4, 8, 16, or 0 for none
};

struct WideTilemapLayer {
  uint8_t enabled;
  uint8_t wide_map;         // the VRAM tilemap has 64 columns (2048 words)
  uint8_t period_guessing;  // guess off-screen tiles from repeating columns
  int32_t direction;        // camera direction: its sign picks the neighbour screen of a 64-column map
  uint8_t tile_shift;       // log2 of the tile size in pixels; 0 means 3
  int32_t x_origin;         // camera x in pixels: picture x 0 is grid pixel x_origin
  int32_t y_origin;         // camera y in pixels
  int32_t scroll_reference; // map y (line + BGnVOFS) that corresponds to y_origin
  uint16_t tilemap_base;    // VRAM word address of the layer's tilemap
  uint16_t* tile_store;     // kWideGridCells tilemap entries
  uint8_t* valid_bits;      // a bit per cell (cell i: bit i mod 8 of byte i / 8): set once written
  uint8_t* dirty_bits;      // optional, same layout: cleared when the cell is written
  int32_t fill_tile;        // fill entry + 1; 0: no fill entry
  uint8_t row_origin_from_reference;  // the row origin is the scroll reference, not y_origin
  int32_t stamps_enabled;
  uint8_t* stamps;          // a byte per cell: low byte of the frame counter at the last write
  const uint16_t* vram;     // the 32768-word VRAM the period guess reads
  WidePeriodCacheEntry period_cache[kWidePeriodRows];
};

// Index 0 BG1, 1 BG2; zeroed (off) until the game code fills them.
extern WideTilemapLayer g_wide_tilemap_layers[2];

// Called by every VRAM data write (8-bit port writes and the 16-bit path) with
// the word address (already within 32768 words) and the word as it now stands:
// each enabled record with a tile store takes it into the cell the camera
// places it in.
void wide_mirror_vram_write(uint16_t address, uint16_t word);

// True for layer 0 or 1 when its record is enabled and has period guessing or
// a tile store.
bool wide_layer_enabled(int layer);

// The tilemap entry to draw for the tile at `picture_x` (its left edge) on map
// row `map_y` (line + BGnVOFS), where the renderer read `entry` from VRAM word
// `entry_address` with horizontal scroll `hofs`: the entry itself for a tile
// fully on screen or a layer without a record, else the grid's cell, a
// guessed repeat of the VRAM row, the fill tile, or the entry, in that order.
uint16_t wide_tile_at(int layer, int picture_x, int map_y, uint16_t hofs, uint16_t entry_address, uint16_t entry);

// The X origin, the scroll reference, and the row origin (the scroll
// reference when the record takes it from there, else the Y origin); 0 for a
// layer above 1. The generic drawer places its fine pixel in an off-screen
// 16 x 16 cell with them.
int32_t wide_column_origin(int layer);
int32_t wide_scroll_reference(int layer);
int32_t wide_row_origin(int layer);

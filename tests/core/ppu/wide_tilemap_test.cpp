// The wide tilemap shadow: where a VRAM write lands in the grid, what the
// renderer gets back for on- and off-screen tiles (grid cell, period guess,
// fill tile), and the writes that must leave the grid alone.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/machine/machine.h"
#include "core/ppu/ppu.h"
#include "core/ppu/wide_tilemap.h"
#include "tests/core/ppu/ppu_fixture.h"

namespace {

// This is a word address. One screen of the map takes 32 x 32 = 1024 words, so the right half of a
// wide map starts at 0x1400.
constexpr uint16_t kMapBase = 0x1000;

// BG1's record with a grid of its own; both records are off again afterwards.
class WideTilemap : public testing::Test {
 protected:
  // Valid bits start clear and dirty bits start set, so a mirrored write shows in both: it sets
  // the one and clears the other. Both maps hold one bit per cell, hence the division by 8.
  WideTilemap()
      : store_(kWideGridCells, 0), valid_(kWideGridCells / 8, 0), dirty_(kWideGridCells / 8, 0xFF),
        stamps_(kWideGridCells, 0) {
    memset(g_wide_tilemap_layers, 0, sizeof g_wide_tilemap_layers);
    WideTilemapLayer& l = layer();
    l.enabled = 1;
    l.tilemap_base = kMapBase;
    // The record keeps raw pointers into the vectors, so tests may change the contents but must
    // not resize them.
    l.tile_store = store_.data();
    l.valid_bits = valid_.data();
    l.dirty_bits = dirty_.data();
    l.stamps = stamps_.data();
    l.stamps_enabled = 1;
    l.vram = vram_.data();
  }
  ~WideTilemap() override {
    // The destructor body runs before the vectors are freed, so the global records drop their
    // pointers while these are still valid.
    memset(g_wide_tilemap_layers, 0, sizeof g_wide_tilemap_layers);
    g_frame_counter = 0;
  }

  static WideTilemapLayer& layer() { return g_wide_tilemap_layers[0]; }
  static uint32_t cell(int column, int row) { return static_cast<uint32_t>(row) * kWideGridColumns + column; }
  // Bits are numbered from the lowest: cell 133 is byte 16, bit 5. Tests that fill a cell by hand
  // must set its bit the same way.
  bool valid(uint32_t c) const { return (valid_[c >> 3] >> (c & 7)) & 1; }
  bool dirty(uint32_t c) const { return (dirty_[c >> 3] >> (c & 7)) & 1; }
  int written_cells() const {
    int count = 0;
    for (uint8_t byte : valid_) count += __builtin_popcount(byte);
    return count;
  }

  std::vector<uint16_t> store_;
  std::vector<uint8_t> valid_, dirty_, stamps_;
  std::vector<uint16_t> vram_ = std::vector<uint16_t>(32768, 0);
};

// The camera's screen is x_origin / 256. On a wide map the left half belongs to even screens and
// the right half to odd ones; a half that does not match the camera's screen goes to the neighbour
// in the direction of travel. From screen 4, the right half lands on screen 5 (160 + 5 = 165) or
// screen 3 (96 + 5 = 101).
TEST_F(WideTilemap, WriteLandsWhereTheCameraPlacesIt) {
  struct Case {
    const char* what;
    bool wide_map;
    int32_t direction;
    int32_t x_origin, y_origin;
    uint16_t offset;  // word offset into the tilemap
    int grid_column, grid_row;
  };
  // X origin 1024 with 8-pixel tiles is screen 4 (grid columns 128..159).
  const Case cases[] = {
      {"column 5 of screen 4", false, 1, 1024, 0, 5, 133, 0},
      {"wide map, right half, moving right: screen 5", true, 1, 1024, 0, 1024 + 5, 165, 0},
      {"wide map, right half, moving left: screen 3", true, -1, 1024, 0, 1024 + 5, 101, 0},
      {"wide map, left half on the camera's even screen", true, -1, 1024, 0, 5, 133, 0},
      {"wide map, left half beside an odd screen, moving right: screen 6", true, 1, 1280, 0, 5, 197, 0},
      {"row below the camera's first row", false, 1, 0, 80, 32 * 12, 0, 12},
      {"row above it wraps below: 10 + (3 - 10) mod 32", false, 1, 0, 80, 32 * 3, 0, 35},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case expects exactly one valid cell, so the bits of the case before must go first.
    std::fill(valid_.begin(), valid_.end(), 0);
    layer().wide_map = c.wide_map;
    layer().direction = c.direction;
    layer().x_origin = c.x_origin;
    layer().y_origin = c.y_origin;
    g_frame_counter = 0x1234;
    wide_mirror_vram_write(static_cast<uint16_t>(kMapBase + c.offset), 0xBEEF);
    const uint32_t at = cell(c.grid_column, c.grid_row);
    EXPECT_EQ(store_[at], 0xBEEF);
    EXPECT_TRUE(valid(at));
    EXPECT_FALSE(dirty(at));
    EXPECT_EQ(stamps_[at], 0x34) << "the frame counter's low byte";
    EXPECT_EQ(written_cells(), 1);
  }
}

TEST_F(WideTilemap, PortWritesReachTheGridAsTheWordNowStands) {
  PpuFixture f;
  layer().x_origin = 1024;
  f.write(0x15, 0x80);  // step after the high byte
  f.write(0x16, static_cast<uint8_t>(kMapBase + 5));
  f.write(0x17, static_cast<uint8_t>((kMapBase + 5) >> 8));
  // The low byte alone already mirrors the whole word, its high byte still 0. The address stays on
  // column 5 until the high byte is written, then steps to column 6, where the 16-bit write lands.
  f.write(0x18, 0x34);
  EXPECT_EQ(store_[cell(133, 0)], 0x0034) << "after the low byte";
  f.write(0x19, 0x12);
  EXPECT_EQ(store_[cell(133, 0)], 0x1234);
  // The 16-bit data-port path, column 6.
  ppu_write_vram_word(f.get(), 0xABCD);
  EXPECT_EQ(store_[cell(134, 0)], 0xABCD);
  EXPECT_EQ(f->vram[kMapBase + 6], 0xABCD);
}

// An x_origin of -256 puts the map's first column at grid column -32, and 4096 * 8 puts it at
// 4096; both must be dropped rather than wrapped or clamped into the grid.
TEST_F(WideTilemap, WritesTheShadowMustIgnore) {
  struct Case {
    const char* what;
    uint8_t enabled;
    bool with_store;
    int32_t x_origin;
    uint16_t address;
  };
  const Case cases[] = {
      {"record disabled", 0, true, 0, kMapBase},
      {"no tile store", 1, false, 0, kMapBase},
      {"past a 32-column map", 1, true, 0, kMapBase + 1024},
      {"below the map", 1, true, 0, kMapBase - 1},
      {"left of the grid", 1, true, -256, kMapBase},
      {"right of the grid", 1, true, 4096 * 8, kMapBase},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    layer().enabled = c.enabled;
    layer().tile_store = c.with_store ? store_.data() : nullptr;
    layer().x_origin = c.x_origin;
    wide_mirror_vram_write(c.address, 0x5555);
    EXPECT_EQ(written_cells(), 0);
  }
  // The cases share one grid that is not reset between them, so a single check at the end covers
  // every case.
  EXPECT_TRUE(std::all_of(store_.begin(), store_.end(), [](uint16_t v) { return v == 0; }));
  EXPECT_TRUE(std::all_of(dirty_.begin(), dirty_.end(), [](uint8_t v) { return v == 0xFF; }));
}

// The steps build on each other: a grid cell is set first, then the fill tile, then period
// guessing, so each lookup shows which source answers when those before it have nothing.
TEST_F(WideTilemap, LookupTakesGridThenPeriodThenFill) {
  layer().x_origin = 1024;
  layer().scroll_reference = 0;
  // Grid column 127, just left of the camera's screen, holds 0x0777.
  store_[cell(127, 0)] = 0x0777;
  valid_[cell(127, 0) >> 3] |= static_cast<uint8_t>(1u << (cell(127, 0) & 7));

  EXPECT_EQ(wide_tile_at(0, 8, 0, 0, kMapBase + 1, 0x0042), 0x0042) << "a tile fully on screen is its own";
  EXPECT_EQ(wide_tile_at(0, 248, 0, 0, kMapBase + 31, 0x0042), 0x0042) << "the last on-screen tile";
  EXPECT_EQ(wide_tile_at(0, -8, 0, 0, kMapBase + 31, 0x0042), 0x0777) << "the grid's cell";
  // A tile at x 252 reaches past 256, so it is no longer fully on screen and takes the off-screen
  // path.
  EXPECT_EQ(wide_tile_at(0, 252, 0, 0, kMapBase + 31, 0x0042), 0x0042) << "no cell, no guess, no fill";

  // The field holds the tile plus one, so that 0, as in a cleared record, can mean no fill tile.
  layer().fill_tile = 0x1234;
  EXPECT_EQ(wide_tile_at(0, 256, 0, 0, kMapBase, 0x0042), 0x1233) << "the fill field less one";

  // Row 2 repeats every 8 columns (and every 16, which comes later).
  layer().period_guessing = 1;
  // Row 2 starts at word 2 * 32 = 64. Columns 32 to 63 continue in the second screen, 1024 words
  // further on.
  for (int c = 0; c < 64; c++)
    vram_[kMapBase + 64 + (c & 31) + (c & 32 ? 1024 : 0)] = static_cast<uint16_t>(0x100 + c % 8);
  const uint16_t key = 3;  // hofs 24 >> 3
  // Column 3 + 40 = 43 lies in the second screen at column 11. The guess steps back by whole
  // periods to column 3, which holds 0x103.
  const uint16_t address = kMapBase + 64 + ((key + 40) & 31) + ((key + 40) & 32 ? 1024 : 0);
  EXPECT_EQ(wide_tile_at(0, 300, 16, 24, address, 0x0042), 0x100 + key % 8) << "40 past the key: 40 mod 8 = 0";
  EXPECT_EQ(layer().period_cache[2].period, 8);
  EXPECT_EQ(layer().period_cache[2].key_column, key);
  // Column 13 is among the 32 columns that start at the key, 3 to 34, so its own entry stands and
  // neither guess nor fill replaces it.
  const uint16_t loaded = kMapBase + 64 + key + 10;
  EXPECT_EQ(wide_tile_at(0, 300, 16, 24, loaded, 0x0042), 0x0042) << "inside the loaded 32 columns";
  // A row that never repeats falls back to the fill tile.
  for (int c = 0; c < 32; c++) vram_[kMapBase + 96 + c] = static_cast<uint16_t>(c);
  // Column 7 is among the loaded columns too, but without a period that exception does not apply
  // and the fill tile answers.
  EXPECT_EQ(wide_tile_at(0, 300, 24, 24, kMapBase + 96 + 7, 0x0042), 0x1233);
  EXPECT_EQ(layer().period_cache[3].period, 0);
}

// There are records for layers 0 and 1 only. Other numbers, -1 included, must return the caller's
// entry without being used as an index.
TEST_F(WideTilemap, OtherLayersAndDisabledRecordsGetTheirEntry) {
  layer().fill_tile = 0x1234;
  EXPECT_EQ(wide_tile_at(0, -8, 0, 0, kMapBase, 0x0042), 0x1233);
  EXPECT_EQ(wide_tile_at(2, -8, 0, 0, kMapBase, 0x0042), 0x0042);
  EXPECT_EQ(wide_tile_at(-1, -8, 0, 0, kMapBase, 0x0042), 0x0042);
  layer().enabled = 0;
  EXPECT_EQ(wide_tile_at(0, -8, 0, 0, kMapBase, 0x0042), 0x0042);
}

// The enabled flag alone is not enough: a layer also needs a tile store or period guessing, and
// either one will do.
TEST_F(WideTilemap, EnabledNeedsAGridOrPeriodGuessing) {
  EXPECT_TRUE(wide_layer_enabled(0));
  layer().tile_store = nullptr;
  EXPECT_FALSE(wide_layer_enabled(0));
  layer().period_guessing = 1;
  EXPECT_TRUE(wide_layer_enabled(0));
  layer().enabled = 0;
  EXPECT_FALSE(wide_layer_enabled(0));
  EXPECT_FALSE(wide_layer_enabled(1)) << "BG2's record is off";
  g_wide_tilemap_layers[1].enabled = 1;
  g_wide_tilemap_layers[1].period_guessing = 1;
  EXPECT_TRUE(wide_layer_enabled(1));
  EXPECT_FALSE(wide_layer_enabled(2));
}

TEST_F(WideTilemap, OriginsOfTheRecord) {
  layer().x_origin = 700;
  layer().y_origin = 90;
  layer().scroll_reference = 33;
  EXPECT_EQ(wide_column_origin(0), 700);
  EXPECT_EQ(wide_scroll_reference(0), 33);
  EXPECT_EQ(wide_row_origin(0), 90);
  layer().row_origin_from_reference = 1;
  EXPECT_EQ(wide_row_origin(0), 33);
  // Layer 1 is left out because it has a record of its own; numbers without a record give 0.
  for (int other : {2, 3, -1}) {
    EXPECT_EQ(wide_column_origin(other), 0);
    EXPECT_EQ(wide_scroll_reference(other), 0);
    EXPECT_EQ(wide_row_origin(other), 0);
  }
}

// The grid row of a lookup follows the scroll: map y 8 rows past the scroll
// reference reads the grid one row below the Y origin's.
TEST_F(WideTilemap, LookupRowFollowsTheScrollReference) {
  layer().x_origin = 0;
  layer().y_origin = 80;        // grid row 10
  layer().scroll_reference = 100;
  // The grid y is 80 + (108 - 100) = 88, and 88 / 8 is row 11.
  const uint32_t at = cell(0, 11);
  store_[at] = 0x0999;
  valid_[at >> 3] |= static_cast<uint8_t>(1u << (at & 7));
  EXPECT_EQ(wide_tile_at(0, 0, 108, 0, kMapBase, 0x0042), 0x0042) << "x 0 is on screen";
  // With an origin of 8, x -8 falls on grid column 0; with 0 it would fall left of the grid.
  layer().x_origin = 8;
  EXPECT_EQ(wide_tile_at(0, -8, 108, 0, kMapBase, 0x0042), 0x0999);
  EXPECT_EQ(wide_tile_at(0, -8, 100, 0, kMapBase, 0x0042), 0x0042) << "row 10 holds nothing";
  // From the reference: the row origin is 100 mod 8 = 4, so map y 108 is grid y 12, row 1.
  layer().row_origin_from_reference = 1;
  EXPECT_EQ(wide_tile_at(0, -8, 108, 0, kMapBase, 0x0042), 0x0042);
  EXPECT_EQ(wide_tile_at(0, -8, 184, 0, kMapBase, 0x0042), 0x0999) << "grid y 4 + 84 = 88: row 11";
}

}  // namespace

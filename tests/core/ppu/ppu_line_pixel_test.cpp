// Synthetic scenes for the per-pixel line renderer: each BG mode's bit depths
// and palettes, priorities, 16x16 tiles and 64-column maps, mosaic,
// offset-per-tile, hires and interlace addressing, mode 7 with its wrap and
// fill rules, EXTBG, direct colour, and the widescreen margins.

#include <gtest/gtest.h>

#include <vector>

#include "core/ppu/ppu_line_pixel.h"
#include "core/ppu/ppu_render.h"
#include "tests/core/ppu/ppu_fixture.h"

namespace {

// BG n (0..3): characters at word 0x1000 n, tilemap at 0x6000 + 0x400 n.
constexpr uint32_t char_base(int layer) { return 0x1000u * static_cast<uint32_t>(layer); }
constexpr uint32_t map_base(int layer) { return 0x6000u + 0x400u * static_cast<uint32_t>(layer); }

void standard_layout(PpuFixture& f) {
  f.write(0x0B, 0x10);  // BG1 nibble 0, BG2 nibble 1
  f.write(0x0C, 0x32);  // BG3 nibble 2, BG4 nibble 3
  for (int layer = 0; layer < 4; layer++) f.write(static_cast<uint8_t>(0x07 + layer), static_cast<uint8_t>((map_base(layer) / 1024) << 2));
  f.unique_palette();
}

void write16(PpuFixture& f, uint8_t reg, uint16_t value) {
  f.write(reg, static_cast<uint8_t>(value));
  f.write(reg, static_cast<uint8_t>(value >> 8));
}

uint16_t entry(int tile, int palette = 0, int priority = 0) {
  return static_cast<uint16_t>(tile | (palette << 10) | (priority << 13));
}

//-----------------------------------------------------------------------------
// Bit depths, palettes and priorities
//-----------------------------------------------------------------------------

struct DepthCase {
  uint8_t bgmode;
  int layer;
  int bpp;
  int pixel;
  int palette;
  int cgram_index;
};

TEST(PpuPixelModes, BitDepthsAndPaletteOffsets) {
  const DepthCase cases[] = {
      {0, 0, 2, 3, 5, 23},     {0, 1, 2, 2, 1, 38},    {0, 2, 2, 1, 7, 93},   {0, 3, 2, 3, 5, 119},
      {1, 0, 4, 9, 3, 57},     {1, 1, 4, 15, 7, 127},  {1, 2, 2, 3, 6, 27},   {2, 0, 4, 5, 2, 37},
      {2, 1, 4, 1, 0, 1},      {3, 0, 8, 0xC5, 7, 0xC5}, {3, 1, 4, 7, 4, 71}, {4, 0, 8, 0x81, 0, 0x81},
      {4, 1, 2, 2, 3, 14},     {5, 0, 4, 6, 1, 22},    {5, 1, 2, 3, 2, 11},   {6, 0, 4, 12, 5, 92},
  };
  for (const DepthCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << int(c.bgmode) << " BG" << c.layer + 1);
    PpuFixture f;
    standard_layout(f);
    f.write(0x09, 0x78);  // BG3's map (the offset-per-tile source) away from everything
    f.write(static_cast<uint8_t>(0x07 + c.layer), static_cast<uint8_t>((map_base(c.layer) / 1024) << 2));
    f.write(0x05, c.bgmode);
    f.write(0x2C, static_cast<uint8_t>(1 << c.layer));
    // Hires modes use 16-pixel cells of two tiles.
    f.solid_tile(char_base(c.layer), 0, c.bpp, c.pixel);
    f.solid_tile(char_base(c.layer), 1, c.bpp, c.pixel);
    f.fill_map(map_base(c.layer), entry(0, c.palette));
    f.render_line(51);
    EXPECT_EQ(f.pixel(37, 50), PpuFixture::index_pixel(c.cgram_index));
    EXPECT_EQ(f.pixel(255, 50), PpuFixture::index_pixel(c.cgram_index));
  }
}

struct PriorityCase {
  uint8_t bgmode;
  int bg_priority[4];  // -1: layer off
  int obj_priority;    // -1: no sprite
  int winner;          // 0-3 BG, 4 OBJ
};

TEST(PpuPixelModes, SlotOrder) {
  const PriorityCase cases[] = {
      {1, {0, 1, -1, -1}, -1, 1},   {1, {1, 1, -1, -1}, -1, 0},  {1, {0, -1, -1, -1}, 1, 0},
      {1, {0, -1, -1, -1}, 2, 4},   {1, {-1, -1, 1, -1}, 0, 2},  {1, {-1, -1, 1, -1}, 1, 4},
      {1, {-1, -1, 1, -1}, 3, 4},   {9, {-1, -1, 1, -1}, 3, 2},  {9, {1, -1, 1, -1}, -1, 2},
      {9, {-1, 0, 0, -1}, -1, 1},   {0, {-1, 0, -1, 0}, -1, 1},  {0, {-1, 0, -1, 1}, -1, 1},
      {0, {-1, -1, 1, 1}, -1, 2},   {0, {-1, -1, -1, 1}, 0, 3},  {3, {0, 1, -1, -1}, -1, 1},
      {3, {1, 0, -1, -1}, 2, 0},    {3, {0, 1, -1, -1}, 1, 1},
  };
  for (const PriorityCase& c : cases) {
    const uint8_t bgmode = c.bgmode == 9 ? 0x09 : c.bgmode;  // 9 here: mode 1 with BG3 priority
    SCOPED_TRACE(testing::Message() << "BGMODE " << int(bgmode) << " winner " << c.winner);
    PpuFixture f;
    standard_layout(f);
    f.write(0x05, bgmode);
    const int mode = bgmode & 7;
    uint8_t tm = 0;
    int expected = 0;
    for (int layer = 0; layer < 4; layer++) {
      if (c.bg_priority[layer] < 0) continue;
      const int bpp = mode == 0 ? 2 : mode == 1 ? (layer < 2 ? 4 : 2) : (layer == 0 ? 8 : 4);
      f.solid_tile(char_base(layer), 0, bpp, 1);
      f.fill_map(map_base(layer), entry(0, layer + 1, c.bg_priority[layer]));
      tm |= static_cast<uint8_t>(1 << layer);
      const int index = mode == 0 ? 32 * layer + 4 * (layer + 1) + 1 : bpp == 2 ? 4 * (layer + 1) + 1 : bpp == 4 ? 16 * (layer + 1) + 1 : 1;
      if (layer == c.winner) expected = index;
    }
    if (c.obj_priority >= 0) {
      f.write(0x01, 0x02);  // sprite names at word 0x4000
      f.solid_tile(0x4000, 0, 4, 1);
      f.sprite(0, 32, 40, 0, static_cast<uint8_t>(c.obj_priority << 4));
      tm |= 0x10;
      if (c.winner == 4) expected = 129;
    }
    f.write(0x2C, tm);
    f.render_line(41);
    EXPECT_EQ(f.pixel(35, 40), PpuFixture::index_pixel(expected));
  }
}

TEST(PpuPixelModes, DirectColourInMode3) {
  PpuFixture f;
  standard_layout(f);
  f.write(0x05, 0x03);
  f.write(0x2C, 0x01);
  f.write(0x30, 0x01);
  f.solid_tile(char_base(0), 0, 8, 0xFF);
  f.fill_map(map_base(0), entry(0, 7));
  f.render_line(10);
  // Red and green 7 << 2 with palette bits 1 and 2, blue 3 << 3 with bit 4.
  EXPECT_EQ(f.pixel(0, 9), PpuFixture::rgb(30, 30, 28));
  f.fill_map(map_base(0), entry(0, 0));
  f.solid_tile(char_base(0), 0, 8, 0x49);  // 01 001 001
  f.render_line(10);
  EXPECT_EQ(f.pixel(0, 9), PpuFixture::rgb(4, 4, 8));
}

//-----------------------------------------------------------------------------
// Tile shapes and map sizes
//-----------------------------------------------------------------------------

TEST(PpuPixelTiles, SixteenBySixteenCellsAndFlips) {
  struct Case {
    uint16_t map_entry;
    int quadrant_color[4];  // top-left, top-right, bottom-left, bottom-right
  };
  const Case cases[] = {
      {entry(0x10), {1, 2, 3, 4}},
      {static_cast<uint16_t>(entry(0x10) | 0x4000), {2, 1, 4, 3}},
      {static_cast<uint16_t>(entry(0x10) | 0x8000), {3, 4, 1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.map_entry);
    PpuFixture f;
    standard_layout(f);
    f.write(0x05, 0x11);
    f.write(0x2C, 0x01);
    write16(f, 0x0E, 0x3FF);  // map y = row
    f.solid_tile(0, 0x10, 4, 1);
    f.solid_tile(0, 0x11, 4, 2);
    f.solid_tile(0, 0x20, 4, 3);
    f.solid_tile(0, 0x21, 4, 4);
    f.fill_map(map_base(0), c.map_entry);
    f.render_frame();
    EXPECT_EQ(f.pixel(3, 2), PpuFixture::index_pixel(c.quadrant_color[0]));
    EXPECT_EQ(f.pixel(12, 7), PpuFixture::index_pixel(c.quadrant_color[1]));
    EXPECT_EQ(f.pixel(0, 8), PpuFixture::index_pixel(c.quadrant_color[2]));
    EXPECT_EQ(f.pixel(15, 15), PpuFixture::index_pixel(c.quadrant_color[3]));
    EXPECT_EQ(f.pixel(16 + 3, 32 + 2), PpuFixture::index_pixel(c.quadrant_color[0]));
  }
}

TEST(PpuPixelTiles, PixelOrderAndFlipsWithinATile) {
  struct Case {
    uint16_t flips;
    int x, row;
    int value;
  };
  // Tile 1 has value 1 + x + 7 (y & 1) at (x, y); map y = row.
  const Case cases[] = {{0x0000, 0, 0, 1}, {0x0000, 7, 1, 15}, {0x4000, 0, 0, 8},
                        {0x4000, 6, 1, 9},  {0x8000, 0, 0, 8},  {0xC000, 7, 7, 1}};
  for (const Case& c : cases) {
    PpuFixture f;
    standard_layout(f);
    f.write(0x05, 0x01);
    f.write(0x2C, 0x01);
    write16(f, 0x0E, 0x3FF);
    f.tile(0, 1, 4, [](int x, int y) { return 1 + x + 7 * (y & 1); });
    f.fill_map(map_base(0), static_cast<uint16_t>(entry(1) | c.flips));
    f.render_line(c.row + 1);
    EXPECT_EQ(f.pixel(c.x, c.row), PpuFixture::index_pixel(c.value)) << c.flips << " x " << c.x << " row " << c.row;
  }
}

TEST(PpuPixelTiles, MapScreens) {
  struct Case {
    uint8_t screens;  // BG1SC bits 0-1
    uint16_t hofs;
    uint16_t vofs;    // map y = row + 1 + vofs
    int color;
  };
  const Case cases[] = {
      {3, 0, 0x3FF, 1}, {3, 256, 0x3FF, 2}, {3, 0, 255, 3}, {3, 256, 255, 4},
      {1, 256, 255, 2}, {2, 256, 255, 2},   {0, 256, 255, 1}, {2, 0, 255, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "screens " << int(c.screens) << " hofs " << c.hofs << " vofs " << c.vofs);
    PpuFixture f;
    standard_layout(f);
    f.write(0x05, 0x01);
    f.write(0x2C, 0x01);
    f.write(0x07, static_cast<uint8_t>(((map_base(0) / 1024) << 2) | c.screens));
    write16(f, 0x0D, c.hofs);
    write16(f, 0x0E, c.vofs);
    for (int screen = 0; screen < 4; screen++) {
      f.solid_tile(0, screen + 1, 4, screen + 1);
      f.fill_map(map_base(0) + 0x400u * screen, entry(screen + 1));
    }
    f.render_line(21);
    EXPECT_EQ(f.pixel(100, 20), PpuFixture::index_pixel(c.color));
  }
}

TEST(PpuPixelTiles, AddressesAreMaskedToTheVram) {
  // Map base 63 x 1024 with 64 x 64 screens and character base 15 x 4096 lie
  // beyond the 32768 words; every fetch wraps into them instead.
  PpuFixture f;
  f.unique_palette();
  f.write(0x05, 0x01);
  f.write(0x2C, 0x01);
  f.write(0x07, 0xFF);
  f.write(0x0B, 0x0F);
  write16(f, 0x0D, 256);
  write16(f, 0x0E, 256);
  // (0xFC00 + 1024 + 2048 + offset) & 0x7FFF = 0x0800 + offset
  f.fill_map(0x0800, entry(3));
  // (16 x 3 + 15 x 4096 + row) & 0x7FFF = 0x7030 + row
  f.solid_tile(0x7000, 3, 4, 6);
  f.render_line(100);
  EXPECT_EQ(f.pixel(77, 99), PpuFixture::index_pixel(6));
}

//-----------------------------------------------------------------------------
// Mosaic
//-----------------------------------------------------------------------------

TEST(PpuPixelMosaic, BlocksRepeatTheirFirstPixel) {
  PpuFixture f;
  standard_layout(f);
  f.write(0x05, 0x01);
  f.write(0x2C, 0x01);
  f.write(0x06, 0x31);  // size 4 on BG1 only
  f.tile(0, 2, 4, [](int x, int) { return 1 + x; });
  f.fill_map(map_base(0), entry(2));
  f.render_frame();
  const int expected[12] = {1, 1, 1, 1, 5, 5, 5, 5, 1, 1, 1, 1};
  for (int x = 0; x < 12; x++) EXPECT_EQ(f.pixel(x, 0), PpuFixture::index_pixel(expected[x])) << x;
}

TEST(PpuPixelMosaic, LinesRepeatFromTheStartLine) {
  PpuFixture f;
  standard_layout(f);
  f.write(0x05, 0x01);
  f.write(0x2C, 0x01);
  f.write(0x06, 0x31);
  f.tile(0, 2, 4, [](int, int y) { return 1 + y; });
  f.fill_map(map_base(0), entry(2));
  f.render_frame();
  // The frame start sets the start line to 1: lines 1..4 show line 1.
  const int expected[8] = {2, 2, 2, 2, 6, 6, 6, 6};
  for (int row = 0; row < 8; row++) EXPECT_EQ(f.pixel(9, row), PpuFixture::index_pixel(expected[row])) << row;

  // A MOSAIC write restarts the blocks at line 0.
  ppu_render_line(f.get(), 0);
  f.write(0x06, 0x31);
  ppu_render_line(f.get(), 5);
  EXPECT_EQ(f.pixel(9, 4), PpuFixture::index_pixel(5));
}

//-----------------------------------------------------------------------------
// Offset-per-tile
//-----------------------------------------------------------------------------

// BG1 (4 bpp): map column c, row r shows CGRAM 16 (r mod 8) + (c mod 15) + 1.
void column_row_map(PpuFixture& f) {
  for (int t = 1; t <= 15; t++) f.solid_tile(0, t, 4, t);
  for (int r = 0; r < 32; r++)
    for (int c = 0; c < 32; c++) f->vram[map_base(0) + 32u * r + c] = entry(c % 15 + 1, r % 8);
}
int column_row_index(int column, int row) { return 16 * (row % 8) + column % 15 + 1; }

TEST(PpuPixelOffsetPerTile, Mode2TakesHFromRow0AndVFromRow1) {
  PpuFixture f;
  standard_layout(f);
  f.write(0x09, 0x78);  // BG3 map at 0x7800
  f.write(0x05, 0x02);
  f.write(0x2C, 0x01);
  column_row_map(f);
  f->vram[0x7800 + 0] = 0x2010;       // H entry of column 1: scroll 0x10
  f->vram[0x7800 + 32 + 1] = 0x2018;  // V entry of column 2: scroll 0x18
  f->vram[0x7800 + 3] = 0x4010;       // BG2's enable bit only
  f->vram[0x7800 + 32 + 3] = 0x0018;  // no enable bit
  f.render_line(1);
  EXPECT_EQ(f.pixel(3, 0), PpuFixture::index_pixel(column_row_index(0, 0)));   // column 0 is never offset
  EXPECT_EQ(f.pixel(10, 0), PpuFixture::index_pixel(column_row_index(3, 0)));  // 0x10 + 8 + 2 -> column 3
  EXPECT_EQ(f.pixel(17, 0), PpuFixture::index_pixel(column_row_index(2, 3)));  // map y = 1 + 0x18 -> row 3
  EXPECT_EQ(f.pixel(33, 0), PpuFixture::index_pixel(column_row_index(4, 0)));
}

TEST(PpuPixelOffsetPerTile, HorizontalEntryKeepsTheFineScroll) {
  PpuFixture f;
  standard_layout(f);
  f.write(0x09, 0x78);
  f.write(0x05, 0x02);
  f.write(0x2C, 0x01);
  column_row_map(f);
  write16(f, 0x0D, 5);
  f->vram[0x7800 + 0] = 0x2010;
  f.render_line(1);
  // Screen column 1 (picture x 3..10) scrolls by 0x10 | 5 = 0x15.
  EXPECT_EQ(f.pixel(3, 0), PpuFixture::index_pixel(column_row_index((3 + 0x15) / 8, 0)));
  EXPECT_EQ(f.pixel(10, 0), PpuFixture::index_pixel(column_row_index((10 + 0x15) / 8, 0)));
  EXPECT_EQ(f.pixel(2, 0), PpuFixture::index_pixel(column_row_index(0, 0)));
  EXPECT_EQ(f.pixel(11, 0), PpuFixture::index_pixel(column_row_index(2, 0)));
}

TEST(PpuPixelOffsetPerTile, Mode4OneEntryBit15SelectsVertical) {
  PpuFixture f;
  standard_layout(f);
  f.write(0x09, 0x78);
  f.write(0x05, 0x04);
  f->vram[0x7800 + 0] = 0xA018;  // column 1: V entry 0x18
  f->vram[0x7800 + 1] = 0x2010;  // column 2: H entry 0x10
  f->vram[0x7800 + 32 + 1] = 0x2018;  // row 1 is not read in mode 4
  int x = 10, y = 5;
  ppu_offset_per_tile(f.get(), 0, &x, &y);
  EXPECT_EQ(x, 10);
  EXPECT_EQ(y, 5 + 0x18);
  x = 17;
  y = 5;
  ppu_offset_per_tile(f.get(), 0, &x, &y);
  EXPECT_EQ(x, (0x10 + 16) | 1);
  EXPECT_EQ(y, 5);
  // BG2 needs bit 14.
  x = 17;
  ppu_offset_per_tile(f.get(), 1, &x, &y);
  EXPECT_EQ(x, 17);
  EXPECT_EQ(ppu_opt_entry(f.get(), 1, 0), 0x2010);
}

//-----------------------------------------------------------------------------
// Hires and interlace
//-----------------------------------------------------------------------------

void hires_scene(PpuFixture& f, uint8_t setini) {
  standard_layout(f);
  f.write(0x05, 0x05);
  f.write(0x2C, 0x01);
  f.write(0x2D, 0x01);
  f.write(0x33, setini);
  f.tile(0, 0, 4, [](int x, int) { return 1 + x; });
  f.tile(0, 1, 4, [](int x, int) { return 8 + x; });
  f.fill_map(map_base(0), entry(0));
}

TEST(PpuPixelHires, MainScreenShowsOddSubScreenEvenHalfPixels) {
  PpuFixture f;
  hires_scene(f, 0);
  struct Case {
    int x;
    int main_value;
    int sub_value;
  };
  const Case cases[] = {{0, 2, 1}, {1, 4, 3}, {3, 8, 7}, {4, 9, 8}, {7, 15, 14}, {8, 2, 1}};
  for (const Case& c : cases) {
    int red = 0, green = 0, blue = 0;
    EXPECT_EQ(ppu_pixel_layer_walk(f.get(), c.x, 1, 0, &red, &green, &blue), 0);
    EXPECT_EQ(PpuFixture::bgr(red, green, blue), f->cgram[c.main_value]) << c.x;
    ppu_pixel_layer_walk(f.get(), c.x, 1, 1, &red, &green, &blue);
    EXPECT_EQ(PpuFixture::bgr(red, green, blue), f->cgram[c.sub_value]) << c.x;
  }
  f.render_line(1);
  EXPECT_EQ(f.pixel(4, 0), PpuFixture::index_pixel(9));
}

TEST(PpuPixelHires, InterlaceDoublesTheLineByField) {
  struct Case {
    uint8_t setini;
    uint8_t field;
    int value;  // 1 + tile row read for line 1
  };
  const Case cases[] = {{0x01, 0, 4}, {0x01, 1, 3}, {0x00, 0, 2}, {0x00, 1, 2}};
  for (const Case& c : cases) {
    PpuFixture f;
    hires_scene(f, c.setini);
    f.tile(0, 0, 4, [](int, int y) { return 1 + y; });
    f->interlace_field = c.field;
    int red = 0, green = 0, blue = 0;
    ppu_pixel_layer_walk(f.get(), 0, 1, 0, &red, &green, &blue);
    EXPECT_EQ(PpuFixture::bgr(red, green, blue), f->cgram[c.value]) << int(c.setini) << " field " << int(c.field);
  }
}

//-----------------------------------------------------------------------------
// Mode 7
//-----------------------------------------------------------------------------

int m7_tile(int tx, int ty) { return (tx + 3 * ty) % 255 + 1; }
int m7_texel(int tile, int fx, int fy) {
  const int p = (tile * 7 + fy * 8 + fx) & 0xFF;
  return p ? p : 1;
}
// The colour at field position (X, Y), both 0..1023.
int m7_expected(int x, int y) { return m7_texel(m7_tile(x >> 3, y >> 3), x & 7, y & 7); }

void mode7_scene(PpuFixture& f) {
  f.unique_palette();
  f.write(0x05, 0x07);
  f.write(0x2C, 0x01);
  for (int ty = 0; ty < 128; ty++)
    for (int tx = 0; tx < 128; tx++) f->vram[ty * 128 + tx] = static_cast<uint16_t>(m7_tile(tx, ty));
  for (int t = 0; t < 256; t++)
    for (int fy = 0; fy < 8; fy++)
      for (int fx = 0; fx < 8; fx++) {
        uint16_t& word = f->vram[t * 64 + fy * 8 + fx];
        word = static_cast<uint16_t>((word & 0xFF) | (m7_texel(t, fx, fy) << 8));
      }
  write16(f, 0x1B, 0x0100);
  write16(f, 0x1E, 0x0100);
}

TEST(PpuPixelMode7, IdentityScrollAndMirrors) {
  struct Case {
    uint8_t m7sel;
    uint16_t hofs, vofs;
    int x, row;
    int field_x, field_y;
  };
  const Case cases[] = {
      {0x00, 0, 0, 0, 0, 0, 1},          {0x00, 0, 0, 200, 100, 200, 101},
      {0x00, 16, 8, 5, 7, 21, 16},       {0x01, 0, 0, 5, 7, 250, 8},
      {0x02, 0, 0, 5, 7, 5, 247},        {0x00, 0x1FF0, 0, 3, 0, 1011, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "M7SEL " << int(c.m7sel) << " x " << c.x << " row " << c.row);
    PpuFixture f;
    mode7_scene(f);
    f.write(0x1A, c.m7sel);
    write16(f, 0x0D, c.hofs);
    write16(f, 0x0E, c.vofs);
    f.render_line(c.row + 1);
    EXPECT_EQ(f.pixel(c.x, c.row), PpuFixture::index_pixel(m7_expected(c.field_x, c.field_y)));
  }
}

TEST(PpuPixelMode7, OutsideTheFieldTransparentOrTileZero) {
  for (uint8_t m7sel : {0x80, 0xC0}) {
    PpuFixture f;
    mode7_scene(f);
    f.color(0, 1, 2, 3);
    f.write(0x1A, m7sel);
    write16(f, 0x0D, 0x1FF0);  // field x = picture x - 16
    f.render_line(11);
    const uint32_t outside = m7sel == 0xC0 ? PpuFixture::index_pixel(m7_texel(0, (3 - 16) & 7, 11 & 7)) : PpuFixture::rgb(1, 2, 3);
    EXPECT_EQ(f.pixel(3, 10), outside) << int(m7sel);
    EXPECT_EQ(f.pixel(20, 10), PpuFixture::index_pixel(m7_expected(4, 11))) << int(m7sel);
  }
}

TEST(PpuPixelMode7, ScaleByTheMatrix) {
  PpuFixture f;
  mode7_scene(f);
  write16(f, 0x1B, 0x0200);  // two field pixels per picture pixel across
  write16(f, 0x1E, 0x0080);  // half a field pixel per line down
  f.render_line(40);
  EXPECT_EQ(f.pixel(30, 39), PpuFixture::index_pixel(m7_expected(60, 20)));
}

// Worked by hand from the published mode 7 formula. With the centre (X0, Y0)
// and the scroll (H, V) as 13-bit signed values, picture x on line n shows
// the field pixel
//   X = A (x + H - X0) + B (n + V - Y0) + X0
//   Y = C (x + H - X0) + D (n + V - Y0) + Y0
// rounded down, where H - X0 and V - Y0 keep 10 bits with bit 13 as the sign.
// Line n is drawn into row n - 1. The matrix entries are multiples of 1/4, so
// the console's rounding of each product to 1/4 pixel takes nothing away.
// Outside the 1024 x 1024 field, M7SEL bits 7-6 choose: 0x and 01 wrap, 10
// transparent (the backdrop shows), 11 the pixel of tile 0 at the same fine
// position.
TEST(PpuPixelMode7, NegativeCentreMatrixAndOutsideTheField) {
  enum Shows { kField, kBackdrop, kTileZero };
  struct Probe {
    uint8_t m7sel;
    int x;
    Shows shows;
    int a, b;  // field X, Y (wrapped), or tile 0's fine x, y
  };
  struct Case {
    const char* name;
    uint16_t m7a, m7b, m7c, m7d, m7x, m7y, hofs, vofs;
    int line;
    std::vector<Probe> probes;
  };
  const Case cases[] = {
      // A 0, B -1, C 1, D 0; X0 -40, Y0 -24, H 16, V -8:
      // X = -(31 - 8 + 24) - 40 = -87 on the whole line, Y = x + 16 + 40 - 24 = x + 32.
      {"quarter turn about a negative centre", 0x0000, 0xFF00, 0x0100, 0x0000, 0x1FD8, 0x1FE8, 0x0010, 0x1FF8, 31,
       {{0x00, 0, kField, 937, 32},
        {0x00, 100, kField, 937, 132},
        {0x40, 100, kField, 937, 132},
        {0x80, 100, kBackdrop, 0, 0},
        {0xC0, 100, kTileZero, 1, 4},
        {0xC0, 255, kTileZero, 1, 7}}},
      // A 1.5, B 0.25, C -0.25, D 0.75; X0 -100, Y0 -50, H 32, V 16:
      // X = 1.5 (x + 132) + 0.25 (61 + 66) - 100 = 1.5 x + 129.75,
      // Y = -0.25 (x + 132) + 0.75 (61 + 66) - 50 = -0.25 x + 12.25,
      // so Y leaves the field above x = 49.
      {"scale and shear about a negative centre", 0x0180, 0x0040, 0xFFC0, 0x00C0, 0x1F9C, 0x1FCE, 0x0020, 0x0010, 61,
       {{0x00, 0, kField, 129, 12},
        {0x80, 40, kField, 189, 2},
        {0xC0, 49, kField, 203, 0},
        {0x00, 50, kField, 204, 1023},
        {0x80, 50, kBackdrop, 0, 0},
        {0xC0, 50, kTileZero, 4, 7},
        {0x40, 60, kField, 219, 1021},
        {0xC0, 60, kTileZero, 3, 5},
        {0x00, 255, kField, 512, 972}}},
      // X0 -600, H 600: H - X0 = 1200 keeps 10 bits, 176, so X = x + 176 - 600.
      {"scroll minus centre keeps 10 bits", 0x0100, 0x0000, 0x0000, 0x0100, 0x1DA8, 0x0000, 0x0258, 0x0000, 11,
       {{0x00, 100, kField, 700, 11}, {0x80, 100, kBackdrop, 0, 0}, {0xC0, 100, kTileZero, 4, 3}}},
  };
  for (const Case& c : cases) {
    for (const Probe& p : c.probes) {
      SCOPED_TRACE(testing::Message() << c.name << ", M7SEL " << int(p.m7sel) << ", x " << p.x);
      PpuFixture f;
      mode7_scene(f);
      f.write(0x1A, p.m7sel);
      write16(f, 0x1B, c.m7a);
      write16(f, 0x1C, c.m7b);
      write16(f, 0x1D, c.m7c);
      write16(f, 0x1E, c.m7d);
      write16(f, 0x1F, c.m7x);
      write16(f, 0x20, c.m7y);
      write16(f, 0x0D, c.hofs);
      write16(f, 0x0E, c.vofs);
      f.render_line(c.line);
      const int index = p.shows == kField      ? m7_expected(p.a, p.b)
                        : p.shows == kTileZero ? m7_texel(0, p.a, p.b)
                                               : 0;
      EXPECT_EQ(f.pixel(p.x, c.line - 1), PpuFixture::index_pixel(index));
    }
  }
}

TEST(PpuPixelMode7, ExtbgPriorityBitAndColour) {
  PpuFixture f;
  f.unique_palette();
  f.write(0x05, 0x07);
  f.write(0x33, 0x40);
  write16(f, 0x1B, 0x0100);
  write16(f, 0x1E, 0x0100);
  for (int i = 0; i < 16384; i++) f->vram[i] = static_cast<uint16_t>(0x8501);  // every tile 1, every texel 0x85
  ppu_mode7_line_start(f.get(), 10);
  EXPECT_EQ(ppu_mode7_pixel(f.get(), 40, 1, 1), 5u);
  EXPECT_EQ(ppu_mode7_pixel(f.get(), 40, 1, 0), 0u);
  EXPECT_EQ(ppu_mode7_pixel(f.get(), 40, 0, 0), 0x85u);

  f.write(0x01, 0x02);
  f.solid_tile(0x4000, 0, 4, 1);
  f.sprite(0, 32, 8, 0, 0x10);  // priority 1: behind BG2 priority 1
  f.sprite(1, 48, 8, 0, 0x20);  // priority 2: in front
  f.write(0x2C, 0x12);
  f.render_line(10);
  EXPECT_EQ(f.pixel(35, 9), PpuFixture::index_pixel(5));
  EXPECT_EQ(f.pixel(50, 9), PpuFixture::index_pixel(129));
  f.write(0x2C, 0x01);
  f.render_line(10);
  EXPECT_EQ(f.pixel(35, 9), PpuFixture::index_pixel(0x85));
}

TEST(PpuPixelMode7, DirectColour) {
  PpuFixture f;
  mode7_scene(f);
  for (int i = 0; i < 16384; i++) f->vram[i] = static_cast<uint16_t>(0xFF01);
  f.write(0x30, 0x01);
  f.render_line(10);
  EXPECT_EQ(f.pixel(0, 9), PpuFixture::rgb(28, 28, 24));
}

//-----------------------------------------------------------------------------
// Widescreen margins
//-----------------------------------------------------------------------------

TEST(PpuPixelWidescreen, LayersContinueFromTheirMaps) {
  PpuFixture f(64);
  standard_layout(f);
  f.write(0x05, 0x01);
  f.write(0x2C, 0x01);
  column_row_map(f);
  f.render_line(1);
  EXPECT_EQ(f.pixel(-10, 0), PpuFixture::index_pixel(column_row_index(30, 0)));  // map x 1014
  EXPECT_EQ(f.pixel(-64, 0), PpuFixture::index_pixel(column_row_index(24, 0)));
  EXPECT_EQ(f.pixel(300, 0), PpuFixture::index_pixel(column_row_index(5, 0)));
  EXPECT_EQ(f.pixel(319, 0), PpuFixture::index_pixel(column_row_index(7, 0)));
}

TEST(PpuPixelWidescreen, WindowsStayOnThePicture) {
  PpuFixture f(64);
  standard_layout(f);
  f.write(0x05, 0x01);
  f.write(0x2C, 0x01);
  f.write(0x2E, 0x01);
  f.write(0x23, 0x02);
  f.write(0x26, 0);
  f.write(0x27, 255);
  column_row_map(f);
  f.render_line(1);
  EXPECT_EQ(f.pixel(0, 0), PpuFixture::index_pixel(0));
  EXPECT_EQ(f.pixel(255, 0), PpuFixture::index_pixel(0));
  EXPECT_EQ(f.pixel(-1, 0), PpuFixture::index_pixel(column_row_index(31, 0)));
  EXPECT_EQ(f.pixel(256, 0), PpuFixture::index_pixel(column_row_index(0, 0)));
}

TEST(PpuPixelWidescreen, BandRulePushesTheOuterBandsOut) {
  PpuFixture f(64);
  standard_layout(f);
  f.write(0x05, 0x01);
  f.write(0x2C, 0x01);
  column_row_map(f);
  PpuLayerExtension& ext = f->layer_extension;
  ext.band_y0[0] = 0;
  ext.band_y1[0] = 225;
  ext.band_x0[0] = 40;
  ext.band_x1[0] = 216;
  f.render_line(1);
  struct Case {
    int x;
    int source_x;  // -1: nothing of the layer
  };
  const Case cases[] = {{-64, 0},  {-25, 39},  {-24, -1}, {39, -1},  {40, 40},
                        {215, 215}, {216, -1}, {279, -1}, {280, 216}, {319, 255}};
  for (const Case& c : cases) {
    const int index = c.source_x < 0 ? 0 : column_row_index(c.source_x / 8, 0);
    EXPECT_EQ(f.pixel(c.x, 0), PpuFixture::index_pixel(index)) << c.x;
  }
}

}  // namespace

//-----------------------------------------------------------------------------
// The line renderer against the slot walk
//-----------------------------------------------------------------------------

namespace {

struct Random {
  uint32_t state;
  uint32_t next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  }
  uint8_t byte() { return static_cast<uint8_t>(next()); }
};

// Random VRAM, CGRAM, OAM and registers; the line renderer must draw what
// the literal slot walk draws, pixel for pixel.
void random_scene(PpuFixture& f, Random& rng, int seed) {
  for (uint16_t& w : f->vram) w = static_cast<uint16_t>(rng.next());
  // Sparser planes in part of the scenes, so transparency and priorities mix.
  if (seed & 1)
    for (uint16_t& w : f->vram) w &= static_cast<uint16_t>(rng.next());
  for (uint16_t& c : f->cgram) c = static_cast<uint16_t>(rng.next());
  for (int i = 0; i < 128; i++) f.sprite(i, static_cast<int>(rng.next() % 512), rng.byte(), rng.byte(), rng.byte(), rng.next() & 1);
  PpuRegisters& r = f->regs;
  r.inidisp = rng.byte() & 0x0F;
  r.obsel = rng.byte();
  r.bgmode = static_cast<uint8_t>((seed % 8) | (rng.byte() & 0xF8));
  r.mosaic = (seed % 3 == 0) ? rng.byte() : 0;
  for (uint8_t& sc : r.bgsc) sc = rng.byte();
  r.char_bases = static_cast<uint16_t>(rng.next());
  r.m7sel = rng.byte() & 0xC3;
  r.setini = rng.byte() & 0x4B;
  for (uint16_t& h : r.bg_hofs) h = rng.next() & 0x3FF;
  for (uint16_t& v : r.bg_vofs) v = rng.next() & 0x3FF;
  r.m7a = static_cast<int16_t>(rng.next());
  r.m7b = static_cast<int16_t>(rng.next());
  r.m7c = static_cast<int16_t>(rng.next());
  r.m7d = static_cast<int16_t>(rng.next());
  r.m7x = rng.next() & 0x1FFF;
  r.m7y = rng.next() & 0x1FFF;
  r.m7hofs = rng.next() & 0x1FFF;
  r.m7vofs = rng.next() & 0x1FFF;
  r.fixed_color = static_cast<uint16_t>(rng.next() & 0x7FFF);
  r.window_selects = rng.next() & 0xFFFFFF;
  for (uint8_t& w : r.wh) w = rng.byte();
  r.window_logic = static_cast<uint16_t>(rng.next() & 0x0FFF);
  r.tm = rng.byte() & 0x1F;
  r.ts = rng.byte() & 0x1F;
  r.tmw = (seed % 4 == 1) ? (rng.byte() & 0x1F) : 0;
  r.tsw = (seed % 4 == 1) ? (rng.byte() & 0x1F) : 0;
  r.cgwsel = rng.byte() & 0xF3;
  r.cgadsub = rng.byte();
  f->interlace_field = rng.byte() & 1;
  if (f->margin) {
    PpuLayerExtension& ext = f->layer_extension;
    for (int e = 0; e < 8; e++) {
      ext.band_y0[e] = static_cast<uint8_t>(rng.next() % 100);
      ext.band_y1[e] = static_cast<uint8_t>(100 + rng.next() % 125);
      ext.band_x0[e] = static_cast<uint8_t>(rng.next() % 128);
      ext.band_x1[e] = static_cast<uint8_t>(128 + rng.next() % 128);
    }
  }
}

}  // namespace

TEST(PpuPixelEquivalence, LineRendererMatchesTheSlotWalk) {
  for (int seed = 0; seed < 96; seed++) {
    SCOPED_TRACE(seed);
    Random rng{0x9E3779B9u ^ static_cast<uint32_t>(seed * 7919)};
    PpuFixture f(seed % 5 == 4 ? 48 : 0);
    random_scene(f, rng, seed);
    ppu_render_line(f.get(), 0);
    for (int line : {1, 77, 224}) {
      ppu_render_line(f.get(), line);
      const std::vector<uint32_t> drawn(f.frame.begin() + (line - 1) * f.width, f.frame.begin() + line * f.width);
      const int margin = f->margin;
      int mismatches = 0;
      for (int x = -margin; x < 256 + margin; x++) {
        ppu_render_pixel(f.get(), x, line);
        const uint32_t walked = f.frame[static_cast<size_t>((line - 1) * f.width + margin + x)];
        if (walked != drawn[static_cast<size_t>(margin + x)] && mismatches++ < 3)
          ADD_FAILURE() << "BGMODE " << int(f->regs.bgmode) << " line " << line << " x " << x << ": line " << std::hex
                        << drawn[static_cast<size_t>(margin + x)] << " walk " << walked;
      }
    }
  }
}

// The optimized line renderer: held to the per-pixel renderer's frames where
// both must agree (margin 0; modes 0, 1, 3 and 7; no interlace, hires, EXTBG,
// direct colour, mosaic or offset-per-tile; in mode 0 BG2 and BG4 share a
// colour-math bit), and on its own where they part: offset-per-tile and its
// rows, mosaic blocks, modes 4 to 6 drawn as mode 7, the mode 7 field edges.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/ppu/ppu_line_optimized.h"
#include "core/ppu/ppu_render.h"
#include "tests/core/ppu/ppu_fixture.h"

namespace {

constexpr uint32_t char_base(int layer) { return 0x1000u * static_cast<uint32_t>(layer); }
constexpr uint32_t map_base(int layer) { return 0x6000u + 0x400u * static_cast<uint32_t>(layer); }

void standard_layout(PpuFixture& f) {
  f.write(0x0B, 0x10);
  f.write(0x0C, 0x32);
  for (int layer = 0; layer < 4; layer++)
    f.write(static_cast<uint8_t>(0x07 + layer), static_cast<uint8_t>((map_base(layer) / 1024) << 2));
  f.unique_palette();
}

uint16_t entry(int tile, int palette = 0, int priority = 0) {
  return static_cast<uint16_t>(tile | (palette << 10) | (priority << 13));
}

void write16(PpuFixture& f, uint8_t reg, uint16_t value) {
  f.write(reg, static_cast<uint8_t>(value));
  f.write(reg, static_cast<uint8_t>(value >> 8));
}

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

// Draws the same scene with both renderers and reports the first pixels
// that differ.
template <typename Scene>
void expect_same_frames(Scene&& scene, const char* what) {
  PpuFixture per_pixel;
  PpuFixture optimized(0, kPpuRenderOptimized);
  scene(per_pixel);
  scene(optimized);
  per_pixel.render_frame();
  optimized.render_frame();
  int mismatches = 0;
  for (int row = 0; row < 224; row++)
    for (int x = 0; x < 256; x++)
      if (per_pixel.pixel(x, row) != optimized.pixel(x, row) && mismatches++ < 4)
        ADD_FAILURE() << what << ": BGMODE " << std::hex << int(per_pixel->regs.bgmode) << " row " << std::dec << row
                      << " x " << x << ": per-pixel " << std::hex << per_pixel.pixel(x, row) << " optimized "
                      << optimized.pixel(x, row);
}

// Random VRAM, CGRAM, OAM and registers inside the domain both renderers
// share. The same seed gives the same scene in both fixtures.
void random_scene(PpuFixture& f, uint32_t seed) {
  Random rng{0x2545F491u ^ (seed * 0x9E3779B9u)};
  for (uint16_t& w : f->vram) w = static_cast<uint16_t>(rng.next());
  if (seed & 1)
    for (uint16_t& w : f->vram) w &= static_cast<uint16_t>(rng.next());
  for (uint16_t& c : f->cgram) c = static_cast<uint16_t>(rng.next());
  for (int i = 0; i < 128; i++)
    f.sprite(i, static_cast<int>(rng.next() % 512), rng.byte(), rng.byte(), rng.byte(), rng.next() & 1);
  PpuRegisters& r = f->regs;
  static const uint8_t kModes[4] = {0, 1, 3, 7};
  r.inidisp = rng.byte() & 0x0F;
  r.obsel = rng.byte();
  r.bgmode = static_cast<uint8_t>(kModes[seed % 4] | (rng.byte() & 0xF8));
  for (uint8_t& sc : r.bgsc) sc = rng.byte();
  r.char_bases = static_cast<uint16_t>(rng.next());
  r.m7sel = rng.byte() & 0xC3;
  r.setini = rng.byte() & 0x02;  // OBJ interlace is the shared sprite evaluation's
  for (uint16_t& h : r.bg_hofs) h = rng.next() & 0x3FF;
  for (uint16_t& v : r.bg_vofs) v = rng.next() & 0x3FF;
  r.m7a = static_cast<int16_t>(rng.next());
  r.m7b = static_cast<int16_t>(rng.next());
  r.m7c = static_cast<int16_t>(rng.next());
  r.m7d = static_cast<int16_t>(rng.next());
  if (seed % 8 == 3) {
    // Near the identity, so the field's edges and the wrap show.
    r.m7a = static_cast<int16_t>(0x100 + (rng.next() & 0x3F));
    r.m7b = static_cast<int16_t>(rng.next() & 0x1F);
    r.m7c = 0;
    r.m7d = 0x100;
  }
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
  r.tmw = (seed % 3 == 1) ? (rng.byte() & 0x1F) : 0;
  r.tsw = (seed % 3 == 1) ? (rng.byte() & 0x1F) : 0;
  r.cgwsel = rng.byte() & 0xF2;
  r.cgadsub = rng.byte();
  // Mode 0's BG4 takes BG2's colour-math bit in the optimized renderer.
  if ((r.bgmode & 7) == 0) r.cgadsub = static_cast<uint8_t>((r.cgadsub & ~0x08) | ((r.cgadsub & 0x02) << 2));
}

TEST(PpuOptimizedCrossCheck, RandomScenesMatchThePerPixelRenderer) {
  for (uint32_t seed = 0; seed < 64; seed++) {
    SCOPED_TRACE(seed);
    expect_same_frames([seed](PpuFixture& f) { random_scene(f, seed); }, "random scene");
  }
}

// BG n solid with CGRAM-distinct pixels of priority `priority[n]` (-1 off),
// one sprite of priority `obj` (-1 none) over x 32..47, and the mode's depths.
struct LayeredScene {
  uint8_t bgmode;
  int priority[4];
  int obj;
};

void layered_scene(PpuFixture& f, const LayeredScene& s) {
  standard_layout(f);
  f.write(0x05, s.bgmode);
  const int mode = s.bgmode & 7;
  uint8_t tm = 0;
  for (int layer = 0; layer < 4; layer++) {
    if (s.priority[layer] < 0) continue;
    const int bpp = mode == 0 ? 2 : mode == 1 ? (layer < 2 ? 4 : 2) : (layer == 0 ? 8 : 4);
    // Striped, so the layers behind show through.
    f.tile(char_base(layer), 1, bpp, [layer](int x, int) { return (x + layer) % 3 ? layer + 1 : 0; });
    f.fill_map(map_base(layer), entry(1, layer + 1, s.priority[layer]));
    tm |= static_cast<uint8_t>(1 << layer);
  }
  if (s.obj >= 0) {
    f.write(0x01, 0x62);  // names at 0x4000, 16 x 32 small sprites
    f.tile(0x4000, 0, 4, [](int x, int) { return x % 2 ? 3 : 0; });
    f.tile(0x4000, 1, 4, [](int x, int) { return x % 2 ? 3 : 0; });
    f.tile(0x4000, 16, 4, [](int x, int) { return x % 2 ? 4 : 0; });
    f.tile(0x4000, 17, 4, [](int x, int) { return x % 2 ? 4 : 0; });
    f.sprite(0, 32, 40, 0, static_cast<uint8_t>(s.obj << 4));
    f.sprite(1, 200, 100, 0, static_cast<uint8_t>((3 - s.obj) << 4 | 0x0A));
    tm |= 0x10;
  }
  f.write(0x2C, tm);
  f.write(0x2D, tm);
}

// Every pair of priorities a mode's layers and sprites can meet in.
TEST(PpuOptimizedCrossCheck, PrioritiesOfLayersAndSprites) {
  for (uint8_t bgmode : {0x00, 0x01, 0x09, 0x03, 0x23})
    for (int bits = 0; bits < 16; bits++)
      for (int obj = -1; obj < 4; obj++) {
        LayeredScene s{bgmode, {bits & 1, (bits >> 1) & 1, (bits >> 2) & 1, (bits >> 3) & 1}, obj};
        const int mode = bgmode & 7;
        if (mode == 1) s.priority[3] = -1;
        if (mode == 3) s.priority[2] = s.priority[3] = -1;
        SCOPED_TRACE(testing::Message() << "BGMODE " << int(bgmode) << " priorities " << bits << " OBJ " << obj);
        expect_same_frames([&](PpuFixture& f) { layered_scene(f, s); }, "layered scene");
      }
}

// Windows on layers and sprites, the colour window's clip and prevent modes,
// and colour math in every form over a layered mode 1 scene.
TEST(PpuOptimizedCrossCheck, WindowsAndColourMath) {
  struct Case {
    const char* what;
    uint8_t tmw, tsw, w12sel, wobjsel, wbglog, wobjlog, cgwsel, cgadsub;
  };
  const Case cases[] = {
      {"BG1 inside window 1", 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00},
      {"BG2 outside window 2", 0x02, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00},
      {"both windows XNOR", 0x03, 0x00, 0xAA, 0x00, 0x0F, 0x00, 0x00, 0x00},
      {"OBJ window", 0x10, 0x10, 0x00, 0x0A, 0x00, 0x01, 0x00, 0x00},
      {"clip outside, add fixed", 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x40, 0x3F},
      {"clip always, add half", 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0xC0, 0x7F},
      {"sub screen addend, half", 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x73},
      {"subtract sub screen inside", 0x00, 0x03, 0x02, 0x20, 0x00, 0x00, 0x12, 0xB3},
      {"subtract half, outside only", 0x00, 0x00, 0x00, 0xA0, 0x00, 0x08, 0x22, 0xFF},
      {"no math at all", 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x32, 0xFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    expect_same_frames(
        [&](PpuFixture& f) {
          layered_scene(f, {0x01, {1, 0, 1, -1}, 2});
          f.write(0x2D, 0x16);  // BG2, BG3, OBJ on the sub screen
          f.write(0x23, c.w12sel);
          f.write(0x25, c.wobjsel);
          f.write(0x26, 20);
          f.write(0x27, 120);
          f.write(0x28, 90);
          f.write(0x29, 230);
          f.write(0x2A, c.wbglog);
          f.write(0x2B, c.wobjlog);
          f.write(0x2E, c.tmw);
          f.write(0x2F, c.tsw);
          f.write(0x30, c.cgwsel);
          f.write(0x31, c.cgadsub);
          f.write(0x32, 0xE0 | 9);
        },
        c.what);
  }
}

TEST(PpuOptimizedCrossCheck, ForcedBlankAndBrightness) {
  for (uint8_t inidisp : {0x80, 0x8F, 0x00, 0x07, 0x0F}) {
    SCOPED_TRACE(int(inidisp));
    expect_same_frames(
        [&](PpuFixture& f) {
          layered_scene(f, {0x01, {1, 0, 1, -1}, 1});
          f.write(0x00, inidisp);
        },
        "brightness");
  }
}

//-----------------------------------------------------------------------------
// Where the optimized renderer goes its own way
//-----------------------------------------------------------------------------

// Mode 3's tags put sprites between the layers as on the console: a
// priority-2 sprite in front of BG2's high tiles is wrong, behind BG1's high
// tiles right.
TEST(PpuOptimizedTags, Mode3SpritesInterleaveWithTheLayers) {
  struct Case {
    int bg1, bg2;  // priority, -1 off
    int obj;
    int winner;  // 0 BG1, 1 BG2, 4 OBJ
  };
  const Case cases[] = {
      {-1, 1, 2, 4}, {-1, 1, 1, 1}, {0, -1, 1, 4}, {0, -1, 0, 0}, {-1, 0, 0, 4}, {1, -1, 2, 0}, {1, -1, 3, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bg1 << " " << c.bg2 << " OBJ " << c.obj);
    PpuFixture f(0, kPpuRenderOptimized);
    standard_layout(f);
    f.write(0x05, 0x03);
    uint8_t tm = 0x10;
    if (c.bg1 >= 0) {
      f.solid_tile(char_base(0), 1, 8, 0x21);
      f.fill_map(map_base(0), entry(1, 0, c.bg1));
      tm |= 1;
    }
    if (c.bg2 >= 0) {
      f.solid_tile(char_base(1), 1, 4, 2);
      f.fill_map(map_base(1), entry(1, 3, c.bg2));
      tm |= 2;
    }
    f.write(0x01, 0x02);
    f.solid_tile(0x4000, 0, 4, 5);
    f.sprite(0, 32, 40, 0, static_cast<uint8_t>(c.obj << 4));
    f.write(0x2C, tm);
    f.render_line(41);
    const int expected = c.winner == 4 ? 128 + 5 : c.winner == 0 ? 0x21 : 16 * 3 + 2;
    EXPECT_EQ(f.pixel(35, 40), PpuFixture::index_pixel(expected));
  }
}

TEST(PpuOptimizedTags, Mode1Bg3PriorityInFrontOfEverySprite) {
  PpuFixture f(0, kPpuRenderOptimized);
  standard_layout(f);
  f.write(0x05, 0x09);
  f.solid_tile(char_base(2), 1, 2, 1);
  f.fill_map(map_base(2), entry(1, 2, 1));
  f.write(0x01, 0x02);
  f.solid_tile(0x4000, 0, 4, 5);
  f.sprite(0, 32, 40, 0, 0x30);
  f.write(0x2C, 0x14);
  f.render_line(41);
  EXPECT_EQ(f.pixel(35, 40), PpuFixture::index_pixel(4 * 2 + 1));
  EXPECT_EQ(f->line_buffers[kPpuMainLine][kPpuLineOrigin + 35], 0xF200 + 9);
}

// BG1 map column c, row r: tile c % 15 + 1 (solid, value = tile), palette r % 8.
void column_row_map(PpuFixture& f) {
  for (int t = 1; t <= 15; t++) f.solid_tile(0, t, 4, t);
  for (int r = 0; r < 64; r++)
    for (int c = 0; c < 32; c++) f->vram[map_base(0) + 32u * r + c] = entry(c % 15 + 1, r % 8);
}
int column_row_index(int column, int row) { return 16 * (row % 8) + column % 15 + 1; }

// The optimized renderer's offset-per-tile: entry column k - 1 for the k-th
// tile of the line, H entries from BG3 row (BG3VOFS - 1) / 8 and V entries
// from row (BG3VOFS + 7) / 8, the H scroll keeping BG1HOFS's fine bits and
// the V scroll one line further than the entry.
TEST(PpuOptimizedOffsetPerTile, EntriesReplaceTheScrollsOfTheirColumns) {
  PpuFixture f(0, kPpuRenderOptimized);
  standard_layout(f);
  f.write(0x09, 0x78);  // BG3 map at 0x7800
  write16(f, 0x12, 1);  // BG3VOFS 1: H entries in row 0, V entries in row 1
  f.write(0x05, 0x02);
  f.write(0x2C, 0x01);
  column_row_map(f);
  write16(f, 0x0D, 5);
  f->vram[0x7800 + 2] = 0x2010;       // H entry of the third tile column
  f->vram[0x7800 + 3] = 0x4020;       // BG2's bit only: BG1 keeps its scroll
  f->vram[0x7800 + 32 + 4] = 0x2017;  // V entry of the fifth column: 0x18 lines down
  f.render_line(1);
  // Tile column k starts at x 8 k - 5 (BG1HOFS 5).
  EXPECT_EQ(f.pixel(0, 0), PpuFixture::index_pixel(column_row_index(0, 0)));
  // Scroll 0x15 from x 19 to 26: map x 40..47.
  EXPECT_EQ(f.pixel(8 * 3 - 5, 0), PpuFixture::index_pixel(column_row_index(5, 0)));
  EXPECT_EQ(f.pixel(8 * 3 - 5 + 7, 0), PpuFixture::index_pixel(column_row_index(5, 0)));
  EXPECT_EQ(f.pixel(8 * 4 - 5, 0), PpuFixture::index_pixel(column_row_index(4, 0)));
  EXPECT_EQ(f.pixel(8 * 5 - 5, 0), PpuFixture::index_pixel(column_row_index(5, (1 + 0x18) / 8)));
}

TEST(PpuOptimizedMosaic, BlocksRepeatTheirFirstPixelFromTheTable) {
  struct Case {
    uint8_t bgmode;
    int bpp;
  };
  // 8 x 8 tiles at 4 and 2 bpp (the mosaic drawers), 16 x 16 (the generic one).
  for (const Case& c : {Case{0x01, 4}, Case{0x00, 2}, Case{0x11, 4}}) {
    SCOPED_TRACE(testing::Message() << "BGMODE " << int(c.bgmode));
    PpuFixture f(0, kPpuRenderOptimized);
    standard_layout(f);
    f.write(0x05, c.bgmode);
    f.write(0x2C, 0x01);
    f.write(0x06, 0x31);  // size 4 on BG1
    const int top = c.bpp == 2 ? 3 : 15;
    for (int t : {2, 3, 18, 19}) f.tile(0, t, c.bpp, [top](int x, int y) { return ((y >> 2) & 1) ? top : 1 + x % 3; });
    f.fill_map(map_base(0), entry(2));
    f.render_frame();
    // Lines come from the mosaic table, blocks of four from line 0: lines
    // 1..3 show map row 0, line 4 already row 4.
    const int expected[12] = {1, 1, 1, 1, 2, 2, 2, 2, 1, 1, 1, 1};
    for (int x = 0; x < 12; x++) {
      EXPECT_EQ(f.pixel(x, 2), PpuFixture::index_pixel(expected[x])) << x;
      EXPECT_EQ(f.pixel(x, 3), PpuFixture::index_pixel(top)) << x;
    }
  }
}

// Mode 0's BG4 pixels carry BG2's layer number, so BG2's CGADSUB bit decides
// their colour math; BG4's own bit does nothing.
TEST(PpuOptimizedTags, Mode0Bg4FollowsBg2sColourMathBit) {
  for (uint8_t cgadsub : {0x02, 0x08}) {
    SCOPED_TRACE(int(cgadsub));
    PpuFixture f(0, kPpuRenderOptimized);
    standard_layout(f);
    f.write(0x05, 0x00);
    f.solid_tile(char_base(3), 1, 2, 1);
    f.fill_map(map_base(3), entry(1));
    f.write(0x2C, 0x08);
    f.write(0x31, cgadsub);
    f.write(0x32, 0x20 | 4);  // fixed colour red 4
    f.render_line(1);
    const int index = 32 * 3 + 1;
    const uint16_t color = f->cgram[index];
    const int red = std::min((color & 31) + (cgadsub == 0x02 ? 4 : 0), 31);
    EXPECT_EQ(f.pixel(0, 0), PpuFixture::rgb(red, (color >> 5) & 31, (color >> 10) & 31));
  }
}

int m7_tile(int tx, int ty) { return (tx + 3 * ty) % 255 + 1; }

void mode7_scene(PpuFixture& f, uint8_t bgmode) {
  f.unique_palette();
  f.write(0x05, bgmode);
  f.write(0x2C, 0x01);
  for (int ty = 0; ty < 128; ty++)
    for (int tx = 0; tx < 128; tx++) f->vram[ty * 128 + tx] = static_cast<uint16_t>(m7_tile(tx, ty));
  // Every texel of tile t is t; tile 0's texels are 0xEE.
  for (int t = 0; t < 256; t++)
    for (int i = 0; i < 64; i++) {
      uint16_t& word = f->vram[t * 64 + i];
      word = static_cast<uint16_t>((word & 0xFF) | ((t ? t : 0xEE) << 8));
    }
  write16(f, 0x1B, 0x0100);
  write16(f, 0x1E, 0x0100);
}

TEST(PpuOptimizedMode7, FieldEdgesAndModesFourToSix) {
  struct Case {
    uint8_t bgmode, m7sel;
    int expected;  // at x 0 of row 10, the field shifted 8 pixels left of it; -1 backdrop
  };
  const Case cases[] = {
      {0x07, 0x00, m7_tile(127, 1)}, {0x07, 0x80, -1}, {0x07, 0xC0, 0xEE}, {0x05, 0x00, m7_tile(127, 1)},
      {0x04, 0xC0, 0xEE},            {0x06, 0x80, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "BGMODE " << int(c.bgmode) << " M7SEL " << int(c.m7sel));
    PpuFixture f(0, kPpuRenderOptimized);
    mode7_scene(f, c.bgmode);
    f.write(0x1A, c.m7sel);
    write16(f, 0x0D, static_cast<uint16_t>(0x1FF8));  // M7HOFS -8
    f.render_line(11);
    EXPECT_EQ(f.pixel(0, 10), PpuFixture::index_pixel(c.expected < 0 ? 0 : c.expected));
    EXPECT_EQ(f.pixel(8, 10), PpuFixture::index_pixel(m7_tile(0, 1)));
  }
}

}  // namespace

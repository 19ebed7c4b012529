// Windows, colour math and pixel output: the per-pixel window test, span
// lists, colour math with the fixed colour and the sub screen, the colour
// window's clip and prevent modes, and the tag-based pixel conversion.

#include <gtest/gtest.h>

#include "core/ppu/ppu_render.h"
#include "core/ppu/ppu_windows.h"
#include "tests/core/ppu/ppu_fixture.h"

namespace {

//-----------------------------------------------------------------------------
// Window regions
//-----------------------------------------------------------------------------

struct WindowCase {
  int layer;
  uint8_t nibble;  // bit 0 invert 1, bit 1 enable 1, bit 2 invert 2, bit 3 enable 2
  uint8_t logic;
  uint8_t wh[4];
  int x;
  bool inside;
};

TEST(PpuWindowTest, RegionsByLayer) {
  const WindowCase cases[] = {
      {0, 0x0, 0, {10, 20, 30, 40}, 15, false},
      {0, 0x2, 0, {10, 20, 30, 40}, 9, false},  {0, 0x2, 0, {10, 20, 30, 40}, 10, true},
      {0, 0x2, 0, {10, 20, 30, 40}, 20, true},  {0, 0x2, 0, {10, 20, 30, 40}, 21, false},
      {0, 0x3, 0, {10, 20, 30, 40}, 9, true},   {0, 0x3, 0, {10, 20, 30, 40}, 15, false},
      {1, 0x8, 0, {10, 20, 30, 40}, 35, true},  {1, 0x8, 0, {10, 20, 30, 40}, 15, false},
      {2, 0xA, 0, {10, 20, 30, 40}, 15, true},  {2, 0xA, 0, {10, 20, 30, 40}, 35, true},
      {2, 0xA, 0, {10, 20, 30, 40}, 25, false}, {3, 0xA, 1, {10, 20, 15, 30}, 17, true},
      {3, 0xA, 1, {10, 20, 15, 30}, 12, false}, {0, 0xA, 2, {10, 20, 15, 30}, 12, true},
      {0, 0xA, 2, {10, 20, 15, 30}, 17, false}, {0, 0xA, 2, {10, 20, 15, 30}, 25, true},
      // XNOR of two windows that do not overlap: everything outside both.
      {0, 0xA, 3, {10, 20, 40, 50}, 30, true},  {0, 0xA, 3, {10, 20, 40, 50}, 15, false},
      {0, 0xA, 3, {10, 20, 40, 50}, 45, false}, {0, 0xA, 3, {10, 20, 40, 50}, 300, true},
      // A window whose right edge lies left of its left edge is empty.
      {0, 0x2, 0, {20, 10, 0, 0}, 15, false},   {0, 0x3, 0, {20, 10, 0, 0}, 15, true},
      // The margins lie outside the windows.
      {0, 0x2, 0, {0, 255, 0, 0}, -5, false},   {0, 0x2, 0, {0, 255, 0, 0}, 256, false},
      {0, 0x3, 0, {0, 255, 0, 0}, -5, true},
      {4, 0x2, 0, {10, 20, 30, 40}, 12, true},  {4, 0xA, 1, {10, 20, 15, 30}, 12, false},
      {5, 0x2, 0, {10, 20, 30, 40}, 12, true},  {5, 0x8, 0, {10, 20, 30, 40}, 12, false},
  };
  for (const WindowCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "layer " << c.layer << " nibble " << int(c.nibble) << " logic " << int(c.logic)
                                    << " x " << c.x);
    PpuFixture f;
    f.write(static_cast<uint8_t>(0x23 + c.layer / 2), static_cast<uint8_t>(c.nibble << (4 * (c.layer & 1))));
    f.write(c.layer < 4 ? 0x2A : 0x2B, static_cast<uint8_t>(c.logic << (2 * (c.layer & 3))));
    for (int i = 0; i < 4; i++) f.write(static_cast<uint8_t>(0x26 + i), c.wh[i]);
    EXPECT_EQ(ppu_window_test(f.get(), c.layer, c.x), c.inside);
  }
}

struct SpanCase {
  int layer;
  uint8_t nibble;
  uint8_t logic;
  uint8_t wh[4];
  int extent;
  std::vector<int> edges;
  uint8_t mask;
};

TEST(PpuWindowSpans, SplitPointsAndMasks) {
  const SpanCase cases[] = {
      {0, 0x0, 0, {10, 20, 30, 40}, 0, {0, 256}, 0},
      {0, 0x2, 0, {10, 20, 30, 40}, 0, {0, 10, 21, 256}, 0b010},
      {0, 0x3, 0, {10, 20, 30, 40}, 0, {0, 10, 21, 256}, 0b101},
      {0, 0xA, 0, {10, 20, 15, 30}, 0, {0, 10, 15, 21, 31, 256}, 0b01110},
      {0, 0xA, 1, {10, 20, 15, 30}, 0, {0, 10, 15, 21, 31, 256}, 0b00100},
      {0, 0x2, 0, {0, 255, 0, 0}, 0, {0, 256}, 0b1},
      // On a widescreen line a window at the screen border follows into the margin.
      {0, 0x2, 0, {0, 255, 0, 0}, 64, {-64, 320}, 0b1},
      {0, 0x2, 0, {0, 100, 0, 0}, 64, {-64, 101, 320}, 0b01},
      {1, 0x2, 0, {20, 10, 0, 0}, 64, {-64, 320}, 0},
      // BG3 stays on the picture unless the configuration lets it out.
      {2, 0x2, 0, {10, 20, 0, 0}, 64, {0, 10, 21, 256}, 0b010},
      {5, 0x8, 0, {0, 0, 200, 255}, 16, {-16, 200, 272}, 0b10},
  };
  for (const SpanCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "layer " << c.layer << " nibble " << int(c.nibble) << " extent " << c.extent);
    PpuFixture f;
    f.write(static_cast<uint8_t>(0x23 + c.layer / 2), static_cast<uint8_t>(c.nibble << (4 * (c.layer & 1))));
    f.write(c.layer < 4 ? 0x2A : 0x2B, static_cast<uint8_t>(c.logic << (2 * (c.layer & 3))));
    for (int i = 0; i < 4; i++) f.write(static_cast<uint8_t>(0x26 + i), c.wh[i]);
    PpuSpanList spans;
    ppu_window_spans(f.get(), &spans, c.layer, 10, c.extent, c.extent);
    ASSERT_EQ(spans.count + 1u, c.edges.size());
    for (size_t i = 0; i < c.edges.size(); i++) EXPECT_EQ(spans.edges[i], c.edges[i]) << i;
    EXPECT_EQ(spans.mask, c.mask);
  }
}

TEST(PpuWindowSpans, WindowExtensionWidensByTheExtents) {
  PpuFixture f(64);
  f.write(0x23, 0x02);
  f.write(0x26, 10);
  f.write(0x27, 20);
  f->layer_extension.window_extension_layers = 0x01;
  f->layer_extension.window_extension_bits = 0x01;
  PpuSpanList spans;
  ppu_window_spans(f.get(), &spans, 0, 10, 64, 64);
  ASSERT_EQ(spans.count, 3);
  EXPECT_EQ(spans.edges[1], -54);
  EXPECT_EQ(spans.edges[2], 85);
  EXPECT_EQ(spans.mask, 0b010);
}

//-----------------------------------------------------------------------------
// Colour math through the per-pixel renderer
//-----------------------------------------------------------------------------

// BG1 on the main screen shows (20, 10, 4), BG2 (6, 30, 2) wherever it is
// enabled; the backdrop is (1, 1, 1) and the fixed colour (8, 8, 8).
void math_scene(PpuFixture& f) {
  f.write(0x05, 0x01);
  f.write(0x07, 0x60);  // BG1 map at 0x6000
  f.write(0x08, 0x64);  // BG2 map at 0x6400
  f.write(0x0B, 0x10);
  f.solid_tile(0x0000, 1, 4, 1);
  f.solid_tile(0x1000, 1, 4, 1);
  f.fill_map(0x6000, 0x0001);                // palette 0: CGRAM 1
  f.fill_map(0x6400, 0x0001 | (1 << 10));    // palette 1: CGRAM 17
  f.color(0, 1, 1, 1);
  f.color(1, 20, 10, 4);
  f.color(17, 6, 30, 2);
  f.write(0x32, 0xE8);
  f.write(0x2C, 0x01);
}

struct MathCase {
  uint8_t tm;
  uint8_t ts;
  uint8_t cgwsel;
  uint8_t cgadsub;
  int red, green, blue;
};

TEST(PpuColorMath, FixedColourSubScreenAndHalving) {
  const MathCase cases[] = {
      {0x01, 0x00, 0x00, 0x01, 28, 18, 12},  // add the fixed colour
      {0x01, 0x00, 0x00, 0x41, 14, 9, 6},    // add, halved
      {0x01, 0x00, 0x00, 0x81, 12, 2, 0},    // subtract, clamped at 0
      {0x01, 0x00, 0x00, 0xC1, 6, 1, 0},     // subtract, halved
      {0x01, 0x02, 0x02, 0x01, 26, 31, 6},   // add the sub screen, clamped at 31
      {0x01, 0x02, 0x02, 0x41, 13, 20, 3},   // add the sub screen, halved
      {0x01, 0x00, 0x02, 0x41, 28, 18, 12},  // sub screen shows its backdrop: fixed colour, not halved
      {0x01, 0x00, 0x02, 0xC1, 12, 2, 0},    // subtracting the fixed colour, not halved
      {0x01, 0x02, 0x00, 0x41, 14, 9, 6},    // sub-screen layers do not matter without CGWSEL bit 1
      {0x01, 0x00, 0x30, 0x3F, 20, 10, 4},   // math never allowed
      {0x01, 0x00, 0x00, 0x02, 20, 10, 4},   // BG1 has no math bit
      {0x01, 0x00, 0xC0, 0x00, 0, 0, 0},     // always clipped to black
      {0x01, 0x00, 0xC0, 0x01, 8, 8, 8},     // math still adds to the clipped colour
      {0x01, 0x00, 0xC0, 0x41, 4, 4, 4},
      {0x00, 0x00, 0x00, 0x20, 9, 9, 9},     // the backdrop has its own bit
      {0x00, 0x00, 0x00, 0x1F, 1, 1, 1},
  };
  for (const MathCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "TM " << int(c.tm) << " TS " << int(c.ts) << " CGWSEL " << int(c.cgwsel)
                                    << " CGADSUB " << int(c.cgadsub));
    PpuFixture f;
    math_scene(f);
    f.write(0x2C, c.tm);
    f.write(0x2D, c.ts);
    f.write(0x30, c.cgwsel);
    f.write(0x31, c.cgadsub);
    f.render_line(100);
    EXPECT_EQ(f.pixel(128, 99), PpuFixture::rgb(c.red, c.green, c.blue));
  }
}

TEST(PpuColorMath, SpritePalettesDecideMath) {
  for (int palette : {0, 3, 4, 7}) {
    PpuFixture f;
    math_scene(f);
    f.write(0x01, 0x02);
    f.solid_tile(0x4000, 0, 4, 2);
    f.sprite(0, 120, 98, 0, static_cast<uint8_t>(0x30 | (palette << 1)));
    f.color(128 + 16 * palette + 2, 10, 10, 10);
    f.write(0x2C, 0x11);
    f.write(0x31, 0x10);  // math on OBJ only
    f.render_line(100);
    const int added = palette >= 4 ? 18 : 10;
    EXPECT_EQ(f.pixel(124, 99), PpuFixture::rgb(added, added, added)) << palette;
    EXPECT_EQ(f.pixel(128, 99), PpuFixture::rgb(20, 10, 4));
  }
}

struct ColorWindowCase {
  uint8_t cgwsel;
  uint8_t cgadsub;
  int inside_red;   // at x 120, inside window 1 = 100..150
  int outside_red;  // at x 50
};

TEST(PpuColorMath, ColourWindowClipsAndPrevents) {
  const ColorWindowCase cases[] = {
      {0x40, 0x00, 20, 0},   // clip outside
      {0x80, 0x00, 0, 20},   // clip inside
      {0x10, 0x01, 28, 20},  // math only inside
      {0x20, 0x01, 20, 28},  // math only outside
      {0x50, 0x01, 28, 0},   // both: clipped outside, math only inside
  };
  for (const ColorWindowCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "CGWSEL " << int(c.cgwsel));
    PpuFixture f;
    math_scene(f);
    f.write(0x25, 0x20);  // colour window: window 1
    f.write(0x26, 100);
    f.write(0x27, 150);
    f.write(0x30, c.cgwsel);
    f.write(0x31, c.cgadsub);
    f.render_line(100);
    EXPECT_EQ(f.pixel(120, 99) >> 16, ppu_brightness_level(static_cast<uint32_t>(c.inside_red), 15));
    EXPECT_EQ(f.pixel(50, 99) >> 16, ppu_brightness_level(static_cast<uint32_t>(c.outside_red), 15));
  }
}

TEST(PpuColorMath, ScreenWindowsHideLayersPerScreen) {
  PpuFixture f;
  math_scene(f);
  f.write(0x2C, 0x03);  // BG1 in front of BG2 on the main screen
  f.write(0x2D, 0x02);
  f.write(0x2E, 0x01);  // BG1's window applies on the main screen only
  f.write(0x23, 0x02);
  f.write(0x26, 100);
  f.write(0x27, 150);
  f.write(0x30, 0x02);
  f.write(0x31, 0x03);
  f.render_line(100);
  EXPECT_EQ(f.pixel(50, 99), PpuFixture::rgb(26, 31, 6));    // BG1 + BG2
  EXPECT_EQ(f.pixel(120, 99), PpuFixture::rgb(12, 31, 4));   // BG2 + BG2
}

//-----------------------------------------------------------------------------
// Tag-based pixel conversion
//-----------------------------------------------------------------------------

TEST(PpuColorToPixel, MatchesTheRules) {
  struct Case {
    uint8_t cgwsel;
    uint8_t cgadsub;
    uint16_t tag;
    uint8_t sub_index;
    bool inside;
    int red, green, blue;
  };
  const Case cases[] = {
      {0x00, 0x01, 0xC001, 0, false, 28, 18, 12},
      {0x00, 0x41, 0xC001, 0, false, 14, 9, 6},
      {0x02, 0x41, 0xC001, 17, false, 13, 20, 3},
      {0x02, 0x41, 0xC001, 0, false, 28, 18, 12},
      {0x02, 0xC1, 0xC001, 0, false, 12, 2, 0},
      {0x02, 0x01, 0xC001, 17, false, 26, 31, 6},
      {0x40, 0x00, 0xC001, 0, false, 0, 0, 0},
      {0x40, 0x00, 0xC001, 0, true, 20, 10, 4},
      {0x10, 0x01, 0xC001, 0, false, 20, 10, 4},
      {0x10, 0x01, 0xC001, 0, true, 28, 18, 12},
      // The tag's layer number picks the CGADSUB bit: mode 0's BG4 tag says BG2.
      {0x00, 0x02, 0x3101, 0, false, 28, 18, 12},
      {0x00, 0x01, 0x3101, 0, false, 20, 10, 4},
      {0x00, 0x3F, 0x6601, 0, false, 20, 10, 4},  // OBJ without colour math
      {0x00, 0x20, 0x0500, 0, false, 9, 9, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "CGWSEL " << int(c.cgwsel) << " CGADSUB " << int(c.cgadsub) << " tag " << c.tag);
    PpuFixture f;
    math_scene(f);
    f.write(0x30, c.cgwsel);
    f.write(0x31, c.cgadsub);
    ppu_update_brightness_tables(f.get());
    EXPECT_EQ(ppu_color_to_pixel(f.get(), c.tag, c.sub_index, c.inside), PpuFixture::rgb(c.red, c.green, c.blue));
  }
}

}  // namespace

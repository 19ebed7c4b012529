// The widescreen layer rules in the optimized renderer: what the margins show
// by default, the fill masks and ranges, full and segment stretches, mirror
// rules, the band rule, BG3's band, trims, edge clips and the post-compose
// hook, sprites widened into the margins; the layer capture into pixel
// buffers and the BG capture planes. And that the per-pixel renderer applies
// the band rule alone.

#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "core/ppu/ppu_line_optimized.h"
#include "core/ppu/ppu_render.h"
#include "core/ppu/ppu_widescreen.h"
#include "tests/core/ppu/ppu_fixture.h"

namespace {

constexpr uint32_t kBg2Chars = 0x1000;
constexpr uint32_t kBg3Chars = 0x2000;
constexpr uint32_t kBg1Map = 0x6000, kBg2Map = 0x6800, kBg3Map = 0x7000;

// Mode 1. BG1: map x m shows CGRAM 16 ((m / 8) mod 8) + 1 + m mod 8, so a
// pixel tells its map x mod 64. BG2 (optional): solid 5 with palette 2 on
// the rows given. BG3: solid 1, palette 3.
void picture_scene(PpuFixture& f, uint8_t tm = 0x01) {
  f.unique_palette();
  f.write(0x05, 0x01);
  f.write(0x07, kBg1Map >> 8);  // (0x6000 / 1024) << 2
  f.write(0x08, kBg2Map >> 8);
  f.write(0x09, kBg3Map >> 8);
  f.write(0x0B, 0x10);
  f.write(0x0C, 0x02);
  f.tile(0, 1, 4, [](int x, int) { return 1 + x; });
  for (int r = 0; r < 32; r++)
    for (int c = 0; c < 32; c++) f->vram[kBg1Map + 32u * r + c] = static_cast<uint16_t>(1 | ((c % 8) << 10));
  f.solid_tile(kBg2Chars, 1, 4, 5);
  f.fill_map(kBg2Map, 0x0801);
  f.solid_tile(kBg3Chars, 1, 2, 1);
  f.fill_map(kBg3Map, 0x0C01);
  f.write(0x2C, tm);
}

int map_index(int map_x) {
  const int m = map_x & 1023;
  return 16 * ((m >> 3) & 7) + 1 + (m & 7);
}
uint32_t bg1_at(int map_x) { return PpuFixture::index_pixel(map_index(map_x)); }
uint32_t backdrop() { return PpuFixture::index_pixel(0); }

//-----------------------------------------------------------------------------
// What the margins show
//-----------------------------------------------------------------------------

TEST(PpuWidescreenMargins, NothingConfiguredContinuesBg1BlanksBg3ShowsSprites) {
  PpuFixture f(64, kPpuRenderOptimized);
  picture_scene(f, 0x15);
  f.write(0x01, 0x02);
  f.solid_tile(0x4000, 0, 4, 7);
  f.sprite(0, 300, 20, 0, 0x30);
  f.render_frame();
  EXPECT_EQ(f.pixel(-10, 20), bg1_at(-10));
  EXPECT_EQ(f.pixel(-64, 20), bg1_at(-64));
  EXPECT_EQ(f.pixel(319, 20), bg1_at(319));
  EXPECT_EQ(f.pixel(300, 20), PpuFixture::index_pixel(128 + 7)) << "a sprite at X 300 shows in the right margin";

  // BG1 off: BG3 leaves the backdrop in the margins unless it starts on line 1.
  for (uint8_t start : {0, 1}) {
    PpuFixture g(64, kPpuRenderOptimized);
    picture_scene(g, 0x04);
    g->widescreen.bg3_start_line = start;
    g.render_frame();
    EXPECT_EQ(g.pixel(-1, 0), start ? PpuFixture::index_pixel(13) : backdrop()) << int(start);
    EXPECT_EQ(g.pixel(256, 100), start ? PpuFixture::index_pixel(13) : backdrop()) << int(start);
    EXPECT_EQ(g.pixel(0, 0), PpuFixture::index_pixel(13));
  }
}

TEST(PpuWidescreenMargins, RepeatAndMirrorFill) {
  struct Case {
    const char* what;
    bool repeat_mask, mirror_mask, repeat_range;
    int x, source_x;
  };
  const Case cases[] = {
      {"repeat mask, x -1", true, false, false, -1, 255},   {"repeat mask, x 256", true, false, false, 256, 0},
      {"repeat mask, x -64", true, false, false, -64, 192}, {"mirror mask, x -1", false, true, false, -1, 1},
      {"mirror mask, x 256", false, true, false, 256, 254}, {"mirror mask, x -64", false, true, false, -64, 64},
      {"repeat range, x -1", false, false, true, -1, 255},  {"repeat range, x 319", false, false, true, 319, 63},
      {"repeat wins over mirror", true, true, false, -1, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PpuFixture f(64, kPpuRenderOptimized);
    picture_scene(f);
    f.write(0x0D, 3);  // BG1HOFS 3: the picture's x 0 is map x 3
    f.write(0x0D, 0);
    PpuLayerExtension& ext = f->layer_extension;
    ext.repeat_fill_mask = c.repeat_mask ? 1 : 0;
    ext.mirror_fill_mask = c.mirror_mask ? 1 : 0;
    if (c.repeat_range) {
      ext.repeat_y0[0] = 5;
      ext.repeat_y1[0] = 6;
    }
    f.render_line(5);
    EXPECT_EQ(f.pixel(c.x, 4), bg1_at(c.source_x + 3));
    EXPECT_EQ(f.pixel(100, 4), bg1_at(103));
  }
}

// Margin 272: the 256 pixels cover 800 columns, each 3 or 4 columns wide, in
// order and none left out.
TEST(PpuWidescreenMargins, StretchRangeCoversEightHundredColumns) {
  PpuFixture f(272, kPpuRenderOptimized);
  picture_scene(f);
  f->layer_extension.stretch_y0[0] = 10;
  f->layer_extension.stretch_y1[0] = 11;
  f.render_line(10);
  int source = 0, run = 0;
  for (int x = -272; x < 528; x++) {
    const int expected = std::min(((x + 272) * 256) / 800, 255);
    ASSERT_EQ(f.pixel(x, 9), bg1_at(expected)) << x;
    if (expected == source) {
      run++;
      continue;
    }
    EXPECT_TRUE(run == 3 || run == 4) << "source " << source << " is " << run << " columns wide";
    EXPECT_EQ(expected, source + 1);
    source = expected;
    run = 1;
  }
  EXPECT_EQ(source, 255);
  // Other lines are drawn plainly.
  f.render_line(11);
  EXPECT_EQ(f.pixel(-272, 10), bg1_at(-272));
}

TEST(PpuWidescreenMargins, StretchRuleSegments) {
  PpuFixture f(64, kPpuRenderOptimized);
  picture_scene(f);
  PpuLayerExtension& ext = f->layer_extension;
  const int rule = 2, entry = 4 * rule + 0;
  ext.stretch_rule_y0[entry] = 0;
  ext.stretch_rule_y1[entry] = 225;
  ext.stretch_rule_segments[entry] = 2;
  ext.stretch_segments[entry][0] = {0, 128, -64, 128};    // the left half over 192 columns
  ext.stretch_segments[entry][1] = {128, 256, 128, 320};  // the right half likewise
  EXPECT_EQ(ppu_layer_stretch_rule(f.get(), 0, 30), rule);
  f.render_line(30);
  for (int x : {-64, -63, -1, 0, 127, 128, 200, 319}) {
    const int t0 = x < 128 ? -64 : 128, s0 = x < 128 ? 0 : 128;
    const int s = s0 + ((2 * (x - t0) + 1) * 128) / (2 * 192);
    EXPECT_EQ(f.pixel(x, 29), bg1_at(s)) << x;
  }
  // No extent, no stretch: a rule needs the margin.
  f->left_extent = f->right_extent = 0;
  EXPECT_EQ(ppu_layer_stretch_rule(f.get(), 0, 30), -1);
}

TEST(PpuWidescreenMargins, MirrorRuleReflectsAtTheRegionEdges) {
  PpuFixture f(64, kPpuRenderOptimized);
  picture_scene(f);
  f.write(0x0D, 16);  // BG1HOFS 16
  f.write(0x0D, 0);
  PpuLayerExtension& ext = f->layer_extension;
  ext.mirror_y0[4] = 0;  // rule 1 of BG1
  ext.mirror_y1[4] = 225;
  ext.mirror_x0[4] = 16;   // picture x 0
  ext.mirror_x1[4] = 272;  // picture x 256
  EXPECT_EQ(ppu_layer_mirror_rule(f.get(), 0, 3), 1);
  f.render_line(3);
  const std::pair<int, int> cases[] = {{-1, 0}, {-5, 4}, {-64, 63}, {0, 0}, {255, 255}, {256, 255}, {260, 251}, {319, 192}};
  for (auto [x, source] : cases) EXPECT_EQ(f.pixel(x, 2), bg1_at(source + 16)) << x;
}

// Band rule x0 = 40, x1 = 216 with margin 64: picture columns 0..39 at
// -64..-25, nothing of the layer at -24..39, 216..255 at 280..319. The
// per-pixel renderer applies the same rule.
TEST(PpuWidescreenBands, BandRulePushesTheOuterBands) {
  std::vector<uint32_t> rows[2];
  for (uint32_t flags : {0u, kPpuRenderOptimized}) {
    PpuFixture f(64, flags);
    picture_scene(f);
    PpuLayerExtension& ext = f->layer_extension;
    ext.band_y0[0] = 0;
    ext.band_y1[0] = 225;
    ext.band_x0[0] = 40;
    ext.band_x1[0] = 216;
    f.render_line(1);
    const std::pair<int, int> cases[] = {{-64, 0},   {-25, 39}, {-24, -1}, {39, -1},   {40, 40},
                                         {215, 215}, {216, -1}, {279, -1}, {280, 216}, {319, 255}};
    for (auto [x, source] : cases) EXPECT_EQ(f.pixel(x, 0), source < 0 ? backdrop() : bg1_at(source)) << flags << " " << x;
    rows[flags ? 1 : 0].assign(f.frame.begin(), f.frame.begin() + f.width);
  }
  EXPECT_EQ(rows[0], rows[1]);
}

TEST(PpuWidescreenBands, Bg3BandAboveTheLineLimit) {
  PpuFixture f(64, kPpuRenderOptimized);
  picture_scene(f, 0x04);
  f->widescreen.widescreen = 0x80 | 20;  // band on lines below 20
  f->widescreen.x_low_threshold = 32;
  f->widescreen.x_high_threshold = 224;
  // BG3: map column c shows CGRAM 4 (c mod 8) + 1.
  for (int c = 0; c < 32; c++)
    for (int r = 0; r < 32; r++) f->vram[kBg3Map + 32u * r + c] = static_cast<uint16_t>(1 | ((c % 8) << 10));
  auto bg3 = [](int x) { return PpuFixture::index_pixel(4 * ((x >> 3) & 7) + 1); };
  f.render_frame();
  const std::pair<int, int> cases[] = {{-64, 0}, {-33, 31}, {-32, -1}, {31, -1}, {32, 32}, {223, 223}, {224, -1}, {287, -1}, {288, 224}, {319, 255}};
  for (auto [x, source] : cases) EXPECT_EQ(f.pixel(x, 10), source < 0 ? backdrop() : bg3(source)) << x;
  // Line 21 (row 20) is past the limit: BG3 stays on the picture.
  EXPECT_EQ(f.pixel(-64, 20), backdrop());
  EXPECT_EQ(f.pixel(0, 20), bg3(0));
}

TEST(PpuWidescreenBands, TrimsShiftTheMarginsMapContent) {
  PpuFixture f(64, kPpuRenderOptimized);
  picture_scene(f);
  f->layer_extension.trim_left[0] = 16;
  f->layer_extension.trim_right[0] = 8;
  f.render_line(1);
  EXPECT_EQ(f.pixel(-1, 0), bg1_at(-1 - 16));
  EXPECT_EQ(f.pixel(-64, 0), bg1_at(-64 - 16));
  EXPECT_EQ(f.pixel(0, 0), bg1_at(0));
  EXPECT_EQ(f.pixel(255, 0), bg1_at(255));
  EXPECT_EQ(f.pixel(256, 0), bg1_at(256 + 8));
}

//-----------------------------------------------------------------------------
// Post-compose hook and edge clips
//-----------------------------------------------------------------------------

struct HookCalls {
  std::vector<std::pair<int, int>> calls;  // line, screen
};

void record_hook(PpuState* ppu, int line, int screen, void* context) {
  static_cast<HookCalls*>(context)->calls.push_back({line, screen});
  // The hook may change the screen's buffer before the output pass.
  if (line == 2 && screen == 0) ppu->line_buffers[kPpuMainLine][kPpuLineOrigin + 100] = 0x0500 | 77;
}

TEST(PpuWidescreenHook, CalledPerScreenAndTurnsOnEdgeClips) {
  PpuFixture f(64, kPpuRenderOptimized);
  picture_scene(f, 0x03);
  f.write(0x2D, 0x01);
  f.write(0x30, 0x02);
  f.write(0x31, 0x01);  // sub screen composed for BG1's math
  HookCalls hook;
  f->post_compose_hook = record_hook;
  f->post_compose_context = &hook;
  ppu_render_line(f.get(), 0);
  ppu_render_line(f.get(), 1);
  ppu_render_line(f.get(), 2);
  const std::vector<std::pair<int, int>> expected = {{1, 0}, {1, 1}, {2, 0}, {2, 1}};
  EXPECT_EQ(hook.calls, expected);
  // BG1 keeps to the picture, BG2 (solid 5, palette 2) fills the margins.
  EXPECT_EQ(f.pixel(-1, 0), PpuFixture::index_pixel(16 * 2 + 5));
  EXPECT_NE(f.pixel(0, 0), PpuFixture::index_pixel(16 * 2 + 5));
  EXPECT_EQ(f.pixel(100, 1), PpuFixture::index_pixel(77));

  // Clips of its own: drawn only where left clip <= x < 256 - right clip.
  f->layer_extension.edge_clip_left[0] = 8;
  f->layer_extension.edge_clip_right[0] = 4;
  f.write(0x2C, 0x01);
  f.write(0x31, 0x00);
  ppu_render_line(f.get(), 3);
  EXPECT_EQ(f.pixel(7, 2), backdrop());
  EXPECT_EQ(f.pixel(8, 2), bg1_at(8));
  EXPECT_EQ(f.pixel(251, 2), bg1_at(251));
  EXPECT_EQ(f.pixel(252, 2), backdrop());

  // No margin, no hook call.
  ppu_set_extra_margin(f.get(), 0);
  hook.calls.clear();
  ppu_render_line(f.get(), 4);
  EXPECT_TRUE(hook.calls.empty());
}

//-----------------------------------------------------------------------------
// Sprites and the output widening
//-----------------------------------------------------------------------------

// With the extents at 0 the status sprites still reach the margin: the OBJ
// merge and the output widen over it, and everything else there is black.
TEST(PpuWidescreenSprites, StatusSpritesWidenTheLine) {
  PpuFixture f(64, kPpuRenderOptimized);
  picture_scene(f, 0x11);
  f->left_extent = f->right_extent = 0;
  f.write(0x01, 0x02);
  f.solid_tile(0x4000, 0, 4, 7);
  PpuWidescreenConfig& ws = f->widescreen;
  ws.widescreen = 0x80;
  ws.line_limit = 50;
  ws.sprite_range1_start = 0;
  ws.sprite_range1_count = 2;
  ws.x_low_threshold = 32;
  ws.x_high_threshold = 224;
  f.sprite(0, 10, 20, 0, 0x30);   // pushed left by the margin: x -54
  f.sprite(1, 240, 20, 0, 0x30);  // pushed right: x 304
  f.sprite(2, 100, 20, 0, 0x30);  // not in the range
  f.render_frame();
  const uint32_t obj = PpuFixture::index_pixel(128 + 7);
  EXPECT_EQ(f.pixel(-54, 20), obj);
  EXPECT_EQ(f.pixel(-47, 20), obj);
  EXPECT_EQ(f.pixel(311, 20), obj);
  EXPECT_EQ(f.pixel(-60, 20), 0u) << "BG1 beyond the extents is black";
  EXPECT_EQ(f.pixel(260, 20), 0u);
  EXPECT_EQ(f.pixel(100, 20), obj);
  EXPECT_EQ(f.pixel(10, 20), bg1_at(10));
}

//-----------------------------------------------------------------------------
// Layer capture
//-----------------------------------------------------------------------------

uint32_t captured(int index) { return 0xFF000000u | PpuFixture::index_pixel(index); }

TEST(PpuLayerCapture, Bg2IntoItsBufferWithAndWithoutTheCut) {
  for (bool cut : {false, true}) {
    SCOPED_TRACE(cut);
    PpuFixture f(0, kPpuRenderOptimized);
    picture_scene(f, 0x03);
    // BG2 solid on map rows 0-1 only (lines 1..16), transparent below.
    f.fill_map(kBg2Map, 0x0000);
    for (int c = 0; c < 64; c++) f->vram[kBg2Map + c] = 0x2801;  // high priority: BG2 in front of BG1
    constexpr int kColumns = 256 + 2 * 16;  // the buffer's own margin of 16
    std::vector<uint32_t> buffer(static_cast<size_t>(kColumns) * 224 + 1, 0xDEADBEEF);
    f->capture_buffer[1] = buffer.data();
    f->capture_line_size[1] = kColumns * 4;
    f->capture_rects[1] = {-8, 40, 5, 20, static_cast<uint8_t>(cut ? 1 : 0), 0, 0};
    f.render_frame();
    const uint32_t bg2 = PpuFixture::index_pixel(16 * 2 + 5);
    auto at = [&](int x, int row) { return buffer[static_cast<size_t>(row) * kColumns + 16 + x]; };
    // Rows 5..19 of the rectangle; BG2 covers rows 0..14 (map y 1..15).
    EXPECT_EQ(at(0, 5), captured(16 * 2 + 5));
    EXPECT_EQ(at(39, 14), captured(16 * 2 + 5));
    EXPECT_EQ(at(40, 15), 0u) << "x1 is outside";
    EXPECT_EQ(at(-9, 15), 0u);
    EXPECT_EQ(at(-8, 15), 0u) << "no BG2 in the picture's margin of 0";
    EXPECT_EQ(at(10, 16), 0u) << "BG2 transparent there";
    EXPECT_EQ(at(10, 4), 0u) << "row 4 lies above the rectangle";
    EXPECT_EQ(buffer.back(), 0xDEADBEEF);
    EXPECT_EQ(f.pixel(10, 10), cut ? bg1_at(10) : bg2);
    EXPECT_EQ(f.pixel(40, 10), bg2);
    EXPECT_EQ(f.pixel(10, 4), bg2);
    EXPECT_EQ(f.pixel(10, 17), bg1_at(10));
  }
}

TEST(PpuLayerCapture, SpritesOfTheRangeAfterTheOutputPass) {
  PpuFixture f(0, kPpuRenderOptimized);
  picture_scene(f, 0x11);
  f.write(0x01, 0x02);
  f.solid_tile(0x4000, 0, 4, 7);
  f.sprite(0, 50, 30, 0, 0x30);
  f.sprite(1, 80, 30, 0, 0x30);
  std::vector<uint32_t> buffer(256 * 224, 0xDEADBEEF);
  f->capture_buffer[kPpuCaptureObjSlot] = buffer.data();
  f->capture_line_size[kPpuCaptureObjSlot] = 256 * 4;
  f->capture_rects[kPpuCaptureObjSlot] = {0, 256, 0, 224, 1, 1, 1};
  f.render_frame();
  EXPECT_EQ(buffer[32 * 256 + 82], captured(128 + 7));
  EXPECT_EQ(buffer[32 * 256 + 52], 0u) << "sprite 0 is not in the range";
  EXPECT_EQ(buffer[100 * 256 + 82], 0u);
  EXPECT_EQ(f.pixel(82, 32), bg1_at(82)) << "cut out of the picture";
  EXPECT_EQ(f.pixel(52, 32), PpuFixture::index_pixel(128 + 7));
}

// BG1 on the mode 7 path goes through its scratch line as well.
TEST(PpuLayerCapture, Mode7Bg1) {
  PpuFixture f(0, kPpuRenderOptimized);
  f.unique_palette();
  f.write(0x05, 0x07);
  f.write(0x2C, 0x01);
  for (int i = 0; i < 64; i++) f->vram[64 + i] = 0x2A00;  // tile 1: texels 0x2A
  for (int i = 0; i < 128 * 128; i++) f->vram[i] = static_cast<uint16_t>((f->vram[i] & 0xFF00) | 1);
  f.write(0x1B, 0x00);
  f.write(0x1B, 0x01);
  f.write(0x1E, 0x00);
  f.write(0x1E, 0x01);
  std::vector<uint32_t> buffer(256 * 224, 0xDEADBEEF);
  f->capture_buffer[0] = buffer.data();
  f->capture_line_size[0] = 256 * 4;
  f->capture_rects[0] = {100, 200, 0, 224, 1, 0, 0};
  f.render_line(9);
  EXPECT_EQ(buffer[8 * 256 + 150], captured(0x2A));
  EXPECT_EQ(buffer[8 * 256 + 99], 0u);
  EXPECT_EQ(f.pixel(150, 8), backdrop()) << "cut";
  EXPECT_EQ(f.pixel(99, 8), PpuFixture::index_pixel(0x2A));
}

// A buffer narrower than the picture has no margin of its own, and the
// rectangle's ends are cut to it and to the line buffers.
TEST(PpuLayerCapture, WritesStayInsideTheBufferAndTheLine) {
  struct Case {
    uint32_t line_size;
    int16_t x0, x1;
    int first, last;  // buffer columns written, -1: none
  };
  const Case cases[] = {
      {40, -100, 600, 0, 9},          // 10 columns, g = 0: x 0..9
      {(256 + 600) * 4, -400, 800, 28, 827},  // g = 300: x -272..527 only
      {256 * 4, -300, -272, -1, -1},  // wholly left of the line buffers
      {256 * 4, 256, 600, -1, -1},    // right of a 256-column buffer
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.line_size << " " << c.x0 << ".." << c.x1);
    PpuFixture f(272, kPpuRenderOptimized);
    picture_scene(f);
    const size_t columns = c.line_size / 4;
    std::vector<uint32_t> buffer(columns * 224 + 1, 0xDEADBEEF);
    f->capture_buffer[0] = buffer.data();
    f->capture_line_size[0] = c.line_size;
    f->capture_rects[0] = {c.x0, c.x1, 0, 1, 0, 0, 0};
    f.render_line(1);
    for (size_t i = 0; i < columns; i++) {
      const bool written = c.first >= 0 && static_cast<int>(i) >= c.first && static_cast<int>(i) <= c.last;
      EXPECT_EQ(buffer[i] >> 24, written ? 0xFFu : 0u) << i;
    }
    EXPECT_EQ(buffer[columns], 0xDEADBEEF) << "row 1 untouched";
    EXPECT_EQ(buffer.back(), 0xDEADBEEF);
  }
}

TEST(PpuLayerCapture, Mode1BgCapturePlanes) {
  PpuFixture f(0, kPpuRenderOptimized);
  picture_scene(f, 0x03);
  for (int r = 0; r < 32; r++) f->vram[kBg2Map + 32u * r + 3] = 0x0000;  // BG2 transparent in map column 3
  f->widescreen.bg_capture_layer = 2;
  memset(f->widescreen.bg_capture_planes, 0xAA, sizeof(f->widescreen.bg_capture_planes));
  f.render_line(8);
  const uint8_t* plane_a = f->widescreen.bg_capture_planes[0][7];
  const uint8_t* plane_b = f->widescreen.bg_capture_planes[1][7];
  EXPECT_EQ(plane_a[0], 16 * 2 + 5);
  EXPECT_EQ(plane_a[25], 0) << "BG2 transparent";
  EXPECT_EQ(plane_b[0], 16 * 0);
  EXPECT_EQ(plane_b[8], 16 * 1);
  EXPECT_EQ(plane_b[255], 16 * 7);
  EXPECT_EQ(f->widescreen.bg_capture_planes[0][6][0], 0xAA) << "only the row drawn";
}

// Mode 2 captures while its offset-per-tile drawer draws.
TEST(PpuLayerCapture, Mode2BgCapturePlanesWhileDrawing) {
  PpuFixture f(0, kPpuRenderOptimized);
  picture_scene(f, 0x01);
  f.write(0x05, 0x02);
  f->widescreen.bg_capture_layer = 1;
  memset(f->widescreen.bg_capture_planes, 0xAA, sizeof(f->widescreen.bg_capture_planes));
  f.render_line(8);
  const uint8_t* plane_a = f->widescreen.bg_capture_planes[0][7];
  const uint8_t* plane_b = f->widescreen.bg_capture_planes[1][7];
  for (int x : {0, 9, 100, 255}) {
    EXPECT_EQ(plane_a[x], map_index(x)) << x;
    EXPECT_EQ(plane_b[x], 16 * ((x >> 3) & 7)) << x;
  }
  // Not drawn on the main screen: the rows stay zeroed.
  f.write(0x2C, 0x00);
  f.render_line(9);
  EXPECT_EQ(f->widescreen.bg_capture_planes[0][8][10], 0);
  EXPECT_EQ(f->widescreen.bg_capture_planes[1][8][10], 0);
}

//-----------------------------------------------------------------------------
// The per-pixel renderer
//-----------------------------------------------------------------------------

// Fill masks, ranges and stretch rules are the optimized renderer's: the
// per-pixel renderer draws BG1 from its map into the margins regardless.
TEST(PpuWidescreenPerPixel, OnlyTheBandRuleApplies) {
  PpuFixture f(64);
  picture_scene(f);
  PpuLayerExtension& ext = f->layer_extension;
  ext.repeat_fill_mask = 1;
  ext.confine_mask = 1;
  ext.stretch_y0[0] = 0;
  ext.stretch_y1[0] = 225;
  ext.mirror_y1[0] = 225;
  ext.mirror_x1[0] = 100;
  f.render_line(1);
  for (int x : {-64, -1, 0, 255, 256, 319}) EXPECT_EQ(f.pixel(x, 0), bg1_at(x)) << x;
}

}  // namespace

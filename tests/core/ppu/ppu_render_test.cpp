// Scanline rendering: the frame buffer contract, brightness, forced blank,
// the margin, the layer mask, the OBJ line fill, the frame start and the
// guards that keep every write inside the frame buffer and the line buffers.

#include <gtest/gtest.h>

#include <algorithm>

#include "core/ppu/ppu_render.h"
#include "tests/core/ppu/ppu_fixture.h"

namespace {

TEST(PpuBrightness, TablesFollowMasterBrightness) {
  PpuFixture f;
  ppu_update_brightness_tables(f.get());
  EXPECT_EQ(f->brightness_table[31], 0xFF);
  // A 5-bit component widens to 8 bits as (c << 3) | (c >> 2): 16 gives 128 + 4 = 132 = 0x84.
  EXPECT_EQ(f->brightness_table[16], 0x84);
  EXPECT_EQ(f->brightness_table[1], 0x08);
  EXPECT_EQ(f->brightness_table[62], 0xFF);
  // The half table is indexed by a sum and halves it with truncation: 33 gives 16, and 63 gives
  // 31, which is full level.
  EXPECT_EQ(f->half_table[33], f->brightness_table[16]);
  EXPECT_EQ(f->half_table[63], 0xFF);
  f.write(0x00, 0x07);
  ppu_update_brightness_tables(f.get());
  EXPECT_EQ(f->brightness_table[31], 7 * 255 / 15);
  f.write(0x00, 0x00);
  ppu_update_brightness_tables(f.get());
  EXPECT_TRUE(std::all_of(f->brightness_table, f->brightness_table + 63, [](uint8_t v) { return v == 0; }));
}

TEST(PpuBrightness, PixelsAtEachLevel) {
  for (int brightness : {0, 1, 8, 15}) {
    PpuFixture f;
    f.color(0, 31, 16, 1);
    f.write(0x00, static_cast<uint8_t>(brightness));
    f.render_line(1);
    const uint32_t expected = (ppu_brightness_level(31, brightness) << 16) | (ppu_brightness_level(16, brightness) << 8) |
                              ppu_brightness_level(1, brightness);
    EXPECT_EQ(f.pixel(0, 0), expected) << brightness;
  }
  EXPECT_EQ(ppu_brightness_level(16, 15), 0x84u);
}

// Every master brightness against b x ((c << 3) | (c >> 2)) / 15 worked out
// for six components, in the rendered pixel and in the tables.
TEST(PpuBrightness, EveryLevelMatchesTheFormula) {
  constexpr int kComponents[6] = {1, 5, 10, 16, 21, 31};
  struct Level {
    int brightness;
    int expected[6];  // per component above
  };
  // Division truncates: component 10 widens to 82, and at brightness 7 that is 82 x 7 / 15 = 38.
  const Level levels[] = {
      {0, {0, 0, 0, 0, 0, 0}},          {1, {0, 2, 5, 8, 11, 17}},        {2, {1, 5, 10, 17, 23, 34}},
      {3, {1, 8, 16, 26, 34, 51}},      {4, {2, 10, 21, 35, 46, 68}},     {5, {2, 13, 27, 44, 57, 85}},
      {6, {3, 16, 32, 52, 69, 102}},    {7, {3, 19, 38, 61, 80, 119}},    {8, {4, 21, 43, 70, 92, 136}},
      {9, {4, 24, 49, 79, 103, 153}},   {10, {5, 27, 54, 88, 115, 170}},  {11, {5, 30, 60, 96, 126, 187}},
      {12, {6, 32, 65, 105, 138, 204}}, {13, {6, 35, 71, 114, 149, 221}}, {14, {7, 38, 76, 123, 161, 238}},
      {15, {8, 41, 82, 132, 173, 255}},
  };
  auto pixel = [](int red, int green, int blue) {
    return static_cast<uint32_t>(red << 16 | green << 8 | blue);
  };
  for (const Level& l : levels) {
    SCOPED_TRACE(l.brightness);
    const int* e = l.expected;
    PpuFixture f;
    f.write(0x00, static_cast<uint8_t>(l.brightness));
    f.color(0, 31, 16, 1);
    f.render_line(1);
    EXPECT_EQ(f.pixel(0, 0), pixel(e[5], e[3], e[0]));
    // One colour holds only three components, so a second colour on the next line covers the other
    // three. Row 0 keeps the pixels already drawn with the first.
    f.color(0, 21, 10, 5);
    f.render_line(2);
    EXPECT_EQ(f.pixel(0, 1), pixel(e[4], e[2], e[1]));

    ppu_update_brightness_tables(f.get());
    for (int i = 0; i < 6; i++) {
      const int c = kComponents[i];
      EXPECT_EQ(f->brightness_table[c], e[i]) << "component " << c;
      EXPECT_EQ(f->half_table[2 * c + 1], e[i]) << "half of " << 2 * c + 1;
    }
    EXPECT_EQ(f->brightness_table[62], e[5]) << "sums above 31 clamp";
  }
}

TEST(PpuFrame, BackdropFillsEveryRowLine0DrawsNothing) {
  PpuFixture f;
  f.color(0, 3, 6, 9);
  ppu_render_line(f.get(), 0);
  EXPECT_TRUE(std::all_of(f.frame.begin(), f.frame.end(), [](uint32_t p) { return p == 0xDEADBEEF; }));
  for (int line = 1; line <= 223; line++) ppu_render_line(f.get(), line);
  EXPECT_EQ(f.pixel(0, 223), 0xDEADBEEF);
  ppu_render_line(f.get(), 224);
  const uint32_t backdrop = PpuFixture::rgb(3, 6, 9);
  EXPECT_TRUE(std::all_of(f.frame.begin(), f.frame.end(), [&](uint32_t p) { return p == backdrop; }));
  EXPECT_EQ(backdrop >> 24, 0u);
}

TEST(PpuFrame, ForcedBlankGivesBlackRowsAndNoSpriteEvaluation) {
  PpuFixture f;
  f.color(0, 31, 31, 31);
  for (int i = 0; i < 40; i++) f.sprite(i, 0, 50, 0, 0);
  // Bit 7 is forced blank, and the brightness stays at 15, so the black rows cannot come from a
  // zero brightness. The 40 sprites sharing row 50 would set the range-over flag, bit 6 of 0x3E,
  // if they were evaluated.
  f.write(0x00, 0x8F);
  f.render_frame();
  EXPECT_TRUE(std::all_of(f.frame.begin(), f.frame.end(), [](uint32_t p) { return p == 0; }));
  EXPECT_EQ(f.read(0x3E), 0x01);
  EXPECT_EQ(f->sprites_on_line, 0);
}

TEST(PpuFrame, MarginClampsTo272) {
  PpuFixture f(300);
  EXPECT_EQ(f->margin, 272);
  EXPECT_EQ(f->left_extent, 272);
  EXPECT_EQ(f->right_extent, 272);
  // 256 + 2 x 272 = 800 columns.
  ASSERT_EQ(f.width, 800);
  f.color(0, 10, 0, 0);
  f.render_frame();
  EXPECT_TRUE(std::all_of(f.frame.begin(), f.frame.end(), [](uint32_t p) { return p == PpuFixture::rgb(10, 0, 0); }));
}

TEST(PpuFrame, MarginClearsTheLayerExtension) {
  PpuFixture f;
  // Nonzero values go in first; otherwise the zeros checked below would prove nothing.
  f->layer_extension.band_x0[3] = 9;
  f->layer_extension.window_extension_bits = 3;
  ppu_set_extra_margin(f.get(), 8);
  EXPECT_EQ(f->layer_extension.band_x0[3], 0);
  EXPECT_EQ(f->layer_extension.window_extension_bits, 0);
}

TEST(PpuFrame, LinesOutsideTheFrameAreIgnored) {
  PpuFixture f;
  f.color(0, 31, 0, 0);
  for (int line : {-1, 225, 226, 1000, -1000}) ppu_render_line(f.get(), line);
  EXPECT_TRUE(std::all_of(f.frame.begin(), f.frame.end(), [](uint32_t p) { return p == 0xDEADBEEF; }));
}

TEST(PpuFrame, ExtentsBeyondTheMarginStayInsideTheRow) {
  // A frame buffer with guard words around it; extents set past the margin
  // (the game code may set them) must not write outside the rows.
  PpuState* ppu = new PpuState;
  ppu_reset(ppu);
  std::vector<uint32_t> memory(1024 + 300 * 224 + 1024, 0x5A5A5A5A);
  uint32_t* pixels = memory.data() + 1024;
  // The pitch is in bytes and the rows are 300 pixels apart, while a margin of 0 draws only 256.
  // The 44 spare words of each row therefore act as guards too, beside the 1024 words at either
  // end.
  ppu_begin_frame(ppu, pixels, 300 * 4, 0);
  ppu_set_extra_margin(ppu, 0);
  // The extents are written straight into the state after the margin is set, so no later setup
  // call can bring them back in line with it.
  ppu->left_extent = 200;
  ppu->right_extent = 500;
  ppu->regs.inidisp = 0x0F;
  ppu->cgram[0] = 0x7FFF;
  for (int line = 0; line <= 224; line++) ppu_render_line(ppu, line);
  for (int row = 0; row < 224; row++) {
    for (int c = 0; c < 300; c++) EXPECT_EQ(pixels[row * 300 + c], c < 256 ? 0x00FFFFFFu : 0x5A5A5A5Au) << row << " " << c;
  }
  EXPECT_TRUE(std::all_of(memory.begin(), memory.begin() + 1024, [](uint32_t p) { return p == 0x5A5A5A5A; }));
  EXPECT_TRUE(std::all_of(memory.end() - 1024, memory.end(), [](uint32_t p) { return p == 0x5A5A5A5A; }));
  // EXPECT failures do not leave the function, so this is reached; an ASSERT above it would leak
  // the state.
  delete ppu;
}

TEST(PpuFrame, NoFrameBufferStillEvaluatesSprites) {
  PpuFixture f;
  ppu_begin_frame(f.get(), nullptr, 0, 0);
  for (int i = 0; i < 40; i++) f.sprite(i, 0, 50, 0, 0);
  f.render_frame();
  EXPECT_EQ(f.read(0x3E) & 0x40, 0x40);
}

// Render flag bit 0 picks the optimized renderer (only it fills the main
// screen's line buffer), which draws a plain layer as the per-pixel one does.
TEST(PpuFrame, OptimizedFlagPicksTheOptimizedRenderer) {
  PpuFixture per_pixel;
  PpuFixture optimized(0, kPpuRenderOptimized);
  for (PpuFixture* f : {&per_pixel, &optimized}) {
    f->unique_palette();
    f->write(0x05, 0x01);
    f->write(0x07, 0x60);
    f->write(0x2C, 0x01);
    // The pattern includes value 0, which is transparent, so the two renderers must also agree on
    // where the backdrop shows through.
    f->tile(0, 1, 4, [](int x, int y) { return (x + y) % 16; });
    f->fill_map(0x6000, 0x0401);
    f->render_frame();
  }
  EXPECT_EQ(per_pixel.frame, optimized.frame);
  EXPECT_EQ(per_pixel->line_buffers[kPpuMainLine][kPpuLineOrigin + 5], 0);
  // Line 224, the last drawn, is tile row 0: pixel 5 has value 5, palette 1.
  EXPECT_EQ(optimized->line_buffers[kPpuMainLine][kPpuLineOrigin + 5], 0x8000 + 16 + 5);
}

TEST(PpuLayerMask, ClearedLayersAreNeverDrawn) {
  struct Case {
    uint8_t mask;
    bool bg_shown;
    bool obj_shown;
  };
  // Bit 0 of the mask is BG1 and bit 4 the sprites: 0x10 keeps only the sprites, 0xEF drops only
  // them.
  const Case cases[] = {{0xFF, true, true}, {0x10, false, true}, {0x00, false, false}, {0xEF, true, false}};
  for (const Case& c : cases) {
    PpuFixture f;
    f.unique_palette();
    f.write(0x01, 0x02);
    f.write(0x05, 0x01);
    f.write(0x07, 0x60);
    f.write(0x2C, 0x11);
    f.solid_tile(0, 1, 4, 3);
    f.fill_map(0x6000, 0x0001);
    f.solid_tile(0x4000, 0, 4, 5);
    f.sprite(0, 10, 10, 0, 0x30);
    g_ppu_layer_mask = c.mask;
    f.render_line(11);
    // Restored before the checks, since later tests in this process would otherwise render with
    // layers missing.
    g_ppu_layer_mask = 0xFF;
    // Column 12 lies under the sprite at 10..17, whose colour 5 is palette index 128 + 5 = 133.
    // With sprites masked BG1's colour 3 shows, and with both masked the backdrop. Column 40 is
    // clear of the sprite.
    EXPECT_EQ(f.pixel(12, 10), PpuFixture::index_pixel(c.obj_shown ? 133 : c.bg_shown ? 3 : 0)) << int(c.mask);
    EXPECT_EQ(f.pixel(40, 10), PpuFixture::index_pixel(c.bg_shown ? 3 : 0)) << int(c.mask);
  }
}

TEST(PpuObjLine, FillCoversTheActiveRangeOnly) {
  struct Case {
    uint16_t margin;
    int first;
    int end;
  };
  // The filled margin rounds up to a multiple of 4: margin 1 fills from 272 - 4 = 268 up to 528 +
  // 4 = 532, and 271 already reaches the whole buffer.
  const Case cases[] = {{0, 272, 528}, {1, 268, 532}, {64, 208, 592}, {271, 0, 800}, {272, 0, 800}};
  for (const Case& c : cases) {
    PpuFixture f(c.margin);
    std::fill(std::begin(f->line_buffers[kPpuObjLine]), std::end(f->line_buffers[kPpuObjLine]), 0x1234);
    f.render_line(1);
    const uint16_t* obj = f->line_buffers[kPpuObjLine];
    for (int i = 0; i < kPpuLineBufferSize; i++)
      EXPECT_EQ(obj[i], (i >= c.first && i < c.end) ? kPpuBackdropTag : 0x1234) << "margin " << c.margin << " index " << i;
  }
}

TEST(PpuObjLine, CaptureLineClearedOnlyWithACaptureBuffer) {
  PpuFixture f;
  // The last entry lies far outside the picture at margin 0, so its clearing shows that the
  // capture line is emptied beyond the active range, and to 0 instead of the backdrop tag.
  f->line_buffers[kPpuObjCaptureLine][799] = 7;
  f.render_line(1);
  EXPECT_EQ(f->line_buffers[kPpuObjCaptureLine][799], 7);
  std::vector<uint32_t> capture(256 * 224);
  f->capture_buffer[kPpuCaptureObjSlot] = capture.data();
  f.render_line(1);
  EXPECT_EQ(f->line_buffers[kPpuObjCaptureLine][799], 0);
}

TEST(PpuFrameStart, FieldMosaicTableAndStartLine) {
  PpuFixture f;
  // The high nibble 3 selects blocks of 4 pixels, and the table maps a column to the first of its
  // block: 5 to 4, 255 to 252.
  f.write(0x06, 0x30);
  const uint8_t field = f.read(0x3F) & 0x80;
  ppu_render_line(f.get(), 0);
  EXPECT_NE(f.read(0x3F) & 0x80, field);
  EXPECT_EQ(f->mosaic_start_line, 1);
  EXPECT_EQ(f->mosaic_table[5], 4);
  EXPECT_EQ(f->mosaic_table[255], 252);
  ppu_render_line(f.get(), 0);
  EXPECT_EQ(f.read(0x3F) & 0x80, field);
}

}  // namespace

namespace {

// The mask is read once per process, at the first frame: each case runs in a
// process of its own.
TEST(PpuLayerMaskDeathTest, EnvironmentReadAtTheFirstFrameOnly) {
  // The threadsafe style runs the test binary afresh for each child. A plain fork would inherit a
  // mask that this process may already have read.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* text;
    int mask;
  };
  // The prefix picks the base: 0x10 is hexadecimal, 010 is octal 8 and 20 is decimal.
  const Case cases[] = {{"0x10", 0x10}, {"0", 0}, {"010", 8}, {"", 0xFF}, {"0x1FF", 0xFF}, {"20", 20}};
  for (const Case& c : cases) {
    // The child reports through its exit code. It changes the variable to 3, a value no case
    // expects, before a second frame start, so reading the environment again would alter the mask
    // and give exit code 1.
    EXPECT_EXIT(
        {
          setenv("BRINDLE_LAYER_MASK", c.text, 1);
          PpuState* ppu = new PpuState;
          ppu_reset(ppu);
          ppu_begin_frame(ppu, nullptr, 0, 0);
          const int first = g_ppu_layer_mask;
          setenv("BRINDLE_LAYER_MASK", "3", 1);
          ppu_begin_frame(ppu, nullptr, 0, 0);
          exit(first == c.mask && g_ppu_layer_mask == c.mask ? 0 : 1);
        },
        testing::ExitedWithCode(0), "")
        << c.text;
  }
}

}  // namespace

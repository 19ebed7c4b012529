/*
 * Draws glyphs, text, shapes and badges into small in-memory canvases and compares the pixels with
 * values worked out by hand or with a second drawing. TestCanvas owns the pixels, its Canvas
 * member is what the drawing calls write through, and its readers turn the result into strings or
 * counts. The blit and copy tests use plain vectors with pitches in bytes instead. Tests share no
 * canvas, but draws within one test can build up on the same canvas, so their order matters.
 */
#include "host/overlay/overlay_canvas.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr uint32_t kInk = 0xFFFFFFFF;
constexpr uint32_t kPaper = 0xFF000000;

// A canvas with its own pixels, all `paper`.
struct TestCanvas {
  // Must stay declared before canvas, which is initialised from this vector's data pointer. A
  // copied TestCanvas would still draw into the original's pixels.
  std::vector<uint32_t> pixels;
  Canvas canvas;
  TestCanvas(int width, int height, uint32_t paper = kPaper)
      : pixels(static_cast<size_t>(width) * height, paper), canvas{pixels.data(), width, height} {}
  uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * canvas.width + x]; }
  // Row `y` from column `x` on, `count` pixels: '#' for ink, '.' otherwise.
  std::string row(int x, int y, int count) const {
    // There is no bounds check: a span past the right edge would read on into the next row. A
    // pixel counts as ink only when it equals kInk exactly.
    std::string out;
    for (int i = 0; i < count; i++) out += at(x + i, y) == kInk ? '#' : '.';
    return out;
  }
  int inked() const {
    int count = 0;
    for (uint32_t pixel : pixels) count += pixel == kInk;
    return count;
  }
};

TEST(OverlayCanvas, GlyphRowsComeFromTheFontWithBitZeroLeftmost) {
  TestCanvas t(16, 16);
  canvas_draw_glyph(&t.canvas, 1, 2, 'A', kInk, 1);
  // 'A' is 0C 1E 33 33 3F 33 33 00.
  EXPECT_EQ(t.row(1, 2, 8), "..##....");
  // 1E has bits 1 to 4 set, and bit 0 is the leftmost column, hence one gap and four inked pixels.
  // Canvas row 6 is glyph row 4, 3F, which inks columns 0 to 5.
  EXPECT_EQ(t.row(1, 3, 8), ".####...");
  EXPECT_EQ(t.row(1, 4, 8), "##..##..");
  EXPECT_EQ(t.row(1, 6, 8), "######..");
  EXPECT_EQ(t.row(1, 9, 8), "........");
  EXPECT_EQ(t.at(0, 4), kPaper) << "text has no background and stays in its cell";

  TestCanvas scaled(32, 32);
  canvas_draw_glyph(&scaled.canvas, 0, 0, '1', kInk, 3);
  // '1' row 0 is 0C: columns 2 and 3, each three pixels wide and tall.
  for (int y = 0; y < 3; y++) EXPECT_EQ(scaled.row(0, y, 15), "......######...") << y;
  // Bits 1 to 3 of 0E become pixels 3 to 11 at scale 3.
  EXPECT_EQ(scaled.row(0, 3, 15), "...#########...") << "row 1 is 0E";
}

TEST(OverlayCanvas, OverlayTextFoldsCaseAndDrawsAQuestionMarkOutsideItsRange) {
  struct Case {
    const char* what;
    const char* text;
    const char* same_as;
  };
  const Case cases[] = {
      {"lower case is folded to upper", "Ok", "OK"},
      {"a byte above 126", "\xC3\xA9", "??"},
      {"beyond 'Z' in the overlay range", "[_~", "???"},
      {"a control character", "\x01", "?"},
  };
  for (const Case& c : cases) {
    // At scale 2 a character takes 16 pixels, so 64 hold four, more than the longest case needs.
    // The two-byte case expects two question marks because text is read byte by byte.
    TestCanvas drawn(64, 16), expected(64, 16);
    canvas_draw_text(&drawn.canvas, 0, 0, c.text, kInk, 2);
    canvas_draw_text(&expected.canvas, 0, 0, c.same_as, kInk, 2);
    EXPECT_EQ(drawn.pixels, expected.pixels) << c.what;
    // Without this, two blank canvases would compare equal and pass.
    EXPECT_GT(drawn.inked(), 0) << c.what;
  }
  TestCanvas nothing(16, 16);
  canvas_draw_text(&nothing.canvas, 0, 0, nullptr, kInk, 1);
  EXPECT_EQ(nothing.inked(), 0);
}

TEST(OverlayCanvas, OsdTextKeepsLowerCaseDoublesItsPlaceAndStopsAt64Characters) {
  TestCanvas lower(40, 40), upper(40, 40);
  osd_draw_text(&lower.canvas, 1, 1, "a", kInk);
  osd_draw_text(&upper.canvas, 1, 1, "A", kInk);
  EXPECT_NE(lower.pixels, upper.pixels) << "the display has lower case";
  // 'A' row 0 is 0C at scale 2 from pixel (2, 2): columns 2 + 4 .. 2 + 7.
  EXPECT_EQ(upper.row(2, 2, 16), "....####........");
  EXPECT_EQ(upper.row(2, 3, 16), "....####........");
  // Just above the first inked pixel: text placed at the undoubled (1, 1) would reach this row.
  EXPECT_EQ(upper.at(6, 1), kPaper);

  // Seventy '#' glyphs: the 64th cell is drawn, the 65th is not.
  const std::string seventy(70, '#');
  // Wide enough for all seventy characters and one cell more, so the canvas edge cannot be what
  // stops the text. The 64th cell spans columns 1008 to 1023.
  TestCanvas wide(70 * 16 + 16, 20);
  osd_draw_text(&wide.canvas, 0, 0, seventy.c_str(), kInk);
  int last_inked_column = -1;
  for (int x = 0; x < wide.canvas.width; x++) {
    for (int y = 0; y < wide.canvas.height; y++) {
      if (wide.at(x, y) == kInk) last_inked_column = x;
    }
  }
  EXPECT_GE(last_inked_column, 63 * 16);
  EXPECT_LT(last_inked_column, 64 * 16);
}

TEST(OverlayCanvas, RectanglesOutlinesAndCirclesClipAgainstTheCanvas) {
  TestCanvas fill(8, 4);
  // The rectangle covers columns -2 to 1, of which 0 and 1 remain. Unclipped, column -2 of row 1
  // would land on column 6 of row 0.
  canvas_fill_rect(&fill.canvas, -2, 1, 4, 2, kInk);
  EXPECT_EQ(fill.row(0, 0, 8), "........");
  EXPECT_EQ(fill.row(0, 1, 8), "##......") << "clipped at the left edge, not wrapped to the row above";
  EXPECT_EQ(fill.row(0, 2, 8), "##......");
  EXPECT_EQ(fill.row(0, 3, 8), "........");
  canvas_fill_rect(&fill.canvas, 6, 3, 100000, 100000, kInk);
  EXPECT_EQ(fill.row(0, 3, 8), "......##");

  TestCanvas frame(6, 5);
  canvas_frame_rect(&frame.canvas, 1, 1, 4, 3, kInk);
  EXPECT_EQ(frame.row(0, 0, 6), "......");
  EXPECT_EQ(frame.row(0, 1, 6), ".####.");
  EXPECT_EQ(frame.row(0, 2, 6), ".#..#.");
  EXPECT_EQ(frame.row(0, 3, 6), ".####.");

  TestCanvas dot(5, 5);
  canvas_fill_circle(&dot.canvas, 2, 2, 0, kInk);
  EXPECT_EQ(dot.inked(), 1);
  EXPECT_EQ(dot.at(2, 2), kInk);

  TestCanvas circle(7, 7);
  // The expected rows follow dx * dx + dy * dy <= 4: two rows from the centre leaves dx = 0, one
  // row allows 1, and the centre row allows 2.
  canvas_fill_circle(&circle.canvas, 3, 3, 2, kInk);
  EXPECT_EQ(circle.row(0, 1, 7), "...#...");
  EXPECT_EQ(circle.row(0, 2, 7), "..###..");
  EXPECT_EQ(circle.row(0, 3, 7), ".#####.");
  canvas_fill_circle(&circle.canvas, 0, 0, 2, kInk);  // three quarters off the canvas
  EXPECT_EQ(circle.at(0, 0), kInk);
  EXPECT_EQ(circle.at(6, 6), kPaper);
}

TEST(OverlayCanvas, ABadgeIsARingWithItsLetter) {
  TestCanvas t(24, 24);
  canvas_draw_badge(&t.canvas, 2, 2, 'B', 0xFF6BE06B);
  EXPECT_EQ(t.at(11, 2), 0xFF6BE06B) << "the ring's top, radius 9 from (11, 11)";
  EXPECT_EQ(t.at(11, 3), 0xFF171B25u) << "inside the ring";
  // 'B' row 0 is 3F: columns 0-5 of the glyph at (7, 7).
  for (int x = 7; x < 13; x++) EXPECT_EQ(t.at(x, 7), 0xFF6BE06B) << x;
  // Column 6 of the glyph, a clear bit in 3F, so the ring's fill shows through.
  EXPECT_EQ(t.at(13, 7), 0xFF171B25u);
}

TEST(OverlayCanvas, AlphaBlitBlendsScalesAndSkipsWhatFallsOff) {
  // Each channel gives 255 * 128 / 255 = 128, or 0x80, and the result's top byte becomes 0xFF.
  // With alpha 0 even the destination's top byte is kept.
  EXPECT_EQ(canvas_blend_pixel(0x00000000, 0x80FFFFFF), 0xFF808080u);
  EXPECT_EQ(canvas_blend_pixel(0x00123456, 0x00FFFFFF), 0x00123456u) << "alpha 0 keeps the destination";
  EXPECT_EQ(canvas_blend_pixel(0x00123456, 0xFFABCDEF), 0xFFABCDEFu) << "alpha 255 replaces it";

  // A 2 x 1 source doubled onto 4 x 2 at (-1, 1) of a 4 x 3 destination.
  std::vector<uint32_t> destination(12, 0);
  const uint32_t source[2] = {0xFF0000FF, 0x80FFFFFF};
  // Destination columns -1 to 2 take source pixels 0, 0, 1, 1. Skipping column -1 must not shift
  // the rest, so column 0 still shows source pixel 0 and column 3 stays untouched.
  canvas_blit_alpha(destination.data(), 16, 4, 3, source, 2, 1, -1, 1, 4, 2);
  const std::vector<uint32_t> expected = {
      0, 0, 0, 0,                                     //
      0xFF0000FF, 0xFF808080, 0xFF808080, 0,          // column -1 is skipped
      0xFF0000FF, 0xFF808080, 0xFF808080, 0,          //
  };
  EXPECT_EQ(destination, expected);
  canvas_blit_alpha(destination.data(), 16, 4, 3, nullptr, 2, 1, 0, 0, 4, 3);
  canvas_blit_alpha(destination.data(), 16, 4, 3, source, 2, 1, 0, 0, 0, 3);
  EXPECT_EQ(destination, expected) << "no source or an empty rectangle: nothing happens";
}

TEST(OverlayCanvas, ScaleCopyIsNearestNeighbourOverTheWholeDestination) {
  // A 3 x 2 source with a pitch of 4 pixels onto 6 x 3 with a pitch of 7.
  const uint32_t source[8] = {1, 2, 3, 99, 4, 5, 6, 99};
  std::vector<uint32_t> destination(21, 0);
  // Pitches are in bytes: 28 is seven pixels and 16 is four. Columns map as x * 3 / 6, giving 0,
  // 0, 1, 1, 2, 2. The 99s are source padding and must not appear, and the seventh destination
  // column must stay 0.
  canvas_scale_copy(destination.data(), 28, 6, 3, source, 16, 3, 2);
  const std::vector<uint32_t> expected = {
      1, 1, 2, 2, 3, 3, 0,  //
      1, 1, 2, 2, 3, 3, 0,  // row 1 takes source row 1 * 2 / 3 = 0
      4, 4, 5, 5, 6, 6, 0,  //
  };
  EXPECT_EQ(destination, expected);
  canvas_scale_copy(destination.data(), 0, 6, 3, source, 16, 3, 2);
  canvas_scale_copy(destination.data(), 28, 6, 3, source, 16, 0, 2);
  EXPECT_EQ(destination, expected) << "a zero pitch or size: nothing happens";
}

}  // namespace

/*
 * Drives the on-screen display with made-up clocks and reads back its texts and pixels, so nothing
 * depends on real time. Frame-rate ticks take a counter and its frequency; toasts and the volume
 * bar take milliseconds. The panel and the bar are drawn on canvases of their own, which the tests
 * index with the returned width as the row length, and osd_compose lays both over a frame.
 * Expected positions follow from a font drawn at scale 2 in cells 16 pixels wide, with a margin of
 * 4.
 */
#include "host/overlay/osd.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/overlay/overlay_canvas.h"

namespace {

constexpr uint32_t kWhite = 0xFFFFFFFF;
// Opaque, so composing leaves this colour as it is. The bar's background has alpha C0 and does
// blend.
constexpr uint32_t kPanel = 0xFF202020;

// Each test or case starts with a fresh display, so no toast, sample or volume carries over.
std::unique_ptr<Osd> make_osd() {
  auto osd = std::make_unique<Osd>();
  osd_init(osd.get());
  return osd;
}

// Ticks `frames` guest frames of a 60 Hz clock on a counter of 600 a second.
void tick_60hz(Osd* osd, uint64_t* counter, int frames) {
  for (int i = 0; i < frames; i++) {
    *counter += 10;
    // 600 counts a second over 10 counts a frame is 60 frames a second.
    osd_fps_tick(osd, *counter, 600);
  }
}

TEST(Osd, ThePerformanceLineSaysTheFrameRateAndTurbo) {
  auto osd = make_osd();
  uint64_t counter = 1000;
  tick_60hz(osd.get(), &counter, 5);
  EXPECT_STREQ(osd->perf, "") << "the display is off";
  osd_set_turbo(osd.get(), true);
  EXPECT_STREQ(osd->perf, "TURBO");
  osd_set_turbo(osd.get(), false);
  EXPECT_STREQ(osd->perf, "");
  EXPECT_FALSE(osd->perf_present);

  osd_set_perf(osd.get(), true);
  tick_60hz(osd.get(), &counter, 30);
  EXPECT_EQ(osd_fps(osd.get()), 60) << "the mean over the samples so far";
  EXPECT_STREQ(osd->perf, "60 FPS");
  osd_set_turbo(osd.get(), true);
  EXPECT_STREQ(osd->perf, "60 FPS  TURBO");
  osd_set_turbo(osd.get(), false);

  // Past a full ring, at 30 Hz: the ring's mean follows.
  for (int i = 0; i < 64; i++) {
    // 600 / 20 = 30 a second, for enough ticks to fill the ring and push out the 60 Hz samples.
    counter += 20;
    osd_fps_tick(osd.get(), counter, 600);
  }
  EXPECT_TRUE(osd->samples_filled);
  EXPECT_STREQ(osd->perf, "30 FPS");

  // Switching it off and on again starts the meter afresh.
  osd_toggle_perf(osd.get());
  EXPECT_STREQ(osd->perf, "");
  osd_toggle_perf(osd.get());
  EXPECT_EQ(osd_fps(osd.get()), 0);
  EXPECT_STREQ(osd->perf, "0 FPS");
  osd_fps_tick(osd.get(), counter + 10, 600);
  EXPECT_STREQ(osd->perf, "0 FPS") << "the first tick after the clear only notes the counter";
  osd_fps_tick(osd.get(), counter + 20, 600);
  EXPECT_STREQ(osd->perf, "60 FPS");
  // The same counter again, then a frequency of 0: neither may divide by zero or store a sample,
  // so the index stays at the 1 left by the tick before.
  osd_fps_tick(osd.get(), counter + 20, 600);
  osd_fps_tick(osd.get(), counter + 30, 0);
  EXPECT_EQ(osd->next_sample, 1) << "a counter that did not move or no frequency gives no sample";
}

TEST(Osd, ThePanelHoldsOneOrTwoLinesAndTheToastExpires) {
  auto osd = make_osd();
  const uint32_t* pixels = nullptr;
  int width = 0, height = 0;
  EXPECT_FALSE(osd_get_panel(osd.get(), 0, &pixels, &width, &height));
  EXPECT_EQ(pixels, nullptr);

  osd_toast_slot(osd.get(), 1000, OsdSlotToast::kSaved, 2);
  EXPECT_STREQ(osd->toast, "Slot 2 saved");
  ASSERT_TRUE(osd_get_panel(osd.get(), 1000, &pixels, &width, &height));
  // Twelve characters of 16 pixels, plus the margin of 4 on both sides; the height is one 16-pixel
  // line with the same margins.
  EXPECT_EQ(width, 16 * 12 + 8);
  EXPECT_EQ(height, 24);
  // Captures by reference, so it follows the pixels and width that each later call hands back.
  auto at = [&](int x, int y) { return pixels[y * width + x]; };
  EXPECT_EQ(at(0, 0), kPanel);
  // 'S' row 0 is 1E: columns 1-4 of the first cell, at scale 2 from (4, 4).
  EXPECT_EQ(at(5, 4), kPanel);
  // Column 1 starts at 4 + 2 = 6 and column 4 ends at 4 + 8 + 1 = 13, so 5 and 14 still show the
  // panel.
  EXPECT_EQ(at(6, 4), kWhite);
  EXPECT_EQ(at(13, 5), kWhite);
  EXPECT_EQ(at(14, 4), kPanel);

  osd_set_perf(osd.get(), true);
  ASSERT_TRUE(osd_get_panel(osd.get(), 2999, &pixels, &width, &height));
  // A second line adds 18 rows: 16 of text and a gap of 2.
  EXPECT_EQ(height, 42) << "performance line and toast";
  EXPECT_EQ(width, 16 * 12 + 8) << "the longer text";
  EXPECT_EQ(at(6, 22), kWhite) << "the toast moved down to pixel row 22";
  EXPECT_EQ(at(5, 4), kPanel) << "'0' of \"0 FPS\" starts at column 1 of its cell";
  EXPECT_EQ(at(6, 4), kWhite);

  // The toast was set at 1000. One millisecond earlier it was still shown; now only "0 FPS" is
  // left, five cells wide.
  ASSERT_TRUE(osd_get_panel(osd.get(), 3000, &pixels, &width, &height));
  EXPECT_FALSE(osd->toast_active) << "2 s after it was set";
  EXPECT_EQ(height, 24);
  EXPECT_EQ(width, 16 * 5 + 8);

  osd_set_perf(osd.get(), false);
  EXPECT_FALSE(osd_get_panel(osd.get(), 3000, &pixels, &width, &height));

  // A toast replaces the one before; long texts are cut to 63 characters.
  const std::string long_text(80, 'x');
  osd_toast(osd.get(), 0, long_text.c_str());
  EXPECT_EQ(std::string(osd->toast), std::string(63, 'x'));
  ASSERT_TRUE(osd_get_panel(osd.get(), 0, &pixels, &width, &height));
  EXPECT_EQ(width, 16 * 63 + 8);
}

TEST(Osd, TheVolumeBarFillsTwoRowsPerStepAndStaysForOneAndAHalfSeconds) {
  struct Case {
    int level;
    int first_white_row;  // 132: none
  };
  // The track is 128 rows, 4 to 131, filled from the bottom in 64 steps of two rows. Level 50 is
  // 32 steps, so white starts at 132 - 64 = 68; level 1 comes to 0.64 of a step and still shows
  // one. Levels outside 0 to 100 are clamped.
  const Case cases[] = {{100, 4}, {1, 130}, {0, 132}, {50, 68}, {150, 4}, {-5, 132}};
  for (const Case& c : cases) {
    auto osd = make_osd();
    osd_show_volume(osd.get(), 0, c.level);
    const uint32_t* pixels = nullptr;
    int width = 0, height = 0;
    ASSERT_TRUE(osd_get_volume(osd.get(), 0, &pixels, &width, &height));
    ASSERT_EQ(width, 60);
    ASSERT_EQ(height, 160);
    auto at = [&](int x, int y) { return pixels[y * width + x]; };
    for (int row = 4; row <= 131; row++) {
      const uint32_t expected = row >= c.first_white_row ? kWhite : 0xFF505050;
      // Columns 22 and 37 are the two edges of the track; 21 and 38 lie just outside it, where the
      // ticks are.
      EXPECT_EQ(at(22, row), expected) << c.level << " row " << row;
      EXPECT_EQ(at(37, row), expected) << c.level << " row " << row;
    }
    EXPECT_EQ(at(21, 100), 0xFFC0C0C0u) << "a tick";
    EXPECT_EQ(at(38, 69), 0xFFC0C0C0u);
    EXPECT_EQ(at(38, 70), 0xC0202020u);
    EXPECT_EQ(at(22, 3), 0xC0202020u);
    EXPECT_EQ(at(30, 132), 0xC0202020u);
  }

  // "100%": four cells of 16 from column (30 - 32) / 2 * 2 = -2, at row 138.
  auto osd = make_osd();
  osd_show_volume(osd.get(), 0, 100);
  const uint32_t* pixels = nullptr;
  int width = 0, height = 0;
  ASSERT_TRUE(osd_get_volume(osd.get(), 0, &pixels, &width, &height));
  // '1' row 0 is 0C: columns 2-3 of the cell, pixels -2 + 4 .. -2 + 7.
  EXPECT_EQ(pixels[138 * 60 + 1], 0xC0202020u);
  // The cell starts two pixels left of the canvas, so the part before column 0 is cut off and the
  // digit still lands at 2 to 5.
  EXPECT_EQ(pixels[138 * 60 + 2], kWhite);
  EXPECT_EQ(pixels[139 * 60 + 5], kWhite);
  EXPECT_EQ(pixels[138 * 60 + 6], 0xC0202020u);

  // Two changes 1 s apart: shown until 1.5 s after the second.
  osd_show_volume(osd.get(), 1000, 95);
  EXPECT_TRUE(osd_get_volume(osd.get(), 2499, &pixels, &width, &height));
  // 95 * 64 / 100 is 60.8, taken as 61 steps or 122 rows, and 132 - 122 = 10.
  EXPECT_EQ(pixels[9 * 60 + 22], 0xFF505050u) << "redrawn at 95: h = 61, white from row 10";
  EXPECT_EQ(pixels[10 * 60 + 22], kWhite);
  EXPECT_FALSE(osd_get_volume(osd.get(), 2500, &pixels, &width, &height));
  EXPECT_EQ(pixels, nullptr);
}

TEST(Osd, ComposeLaysThePanelAndTheBarOverAPlainFrameAtHalfSize) {
  auto osd = make_osd();
  osd_toast(osd.get(), 0, "A");
  osd_show_volume(osd.get(), 0, 100);
  constexpr int kWidth = 256, kHeight = 224;
  std::vector<uint32_t> frame(kWidth * kHeight, 0x00000000);
  // The pitch is in bytes, four per pixel, and the last argument divides the drawn size.
  osd_compose(osd.get(), 10, frame.data(), kWidth * 4, kWidth, kHeight, 2);
  auto at = [&](int x, int y) { return frame[y * kWidth + x]; };

  // The panel: 24 x 24 drawn, 12 x 12 at (2, 2); opaque.
  EXPECT_EQ(at(1, 1), 0x00000000u);
  EXPECT_EQ(at(2, 2), kPanel);
  EXPECT_EQ(at(13, 13), kPanel);
  EXPECT_EQ(at(14, 14), 0x00000000u);
  // 'A' at drawn (4, 4), scale 2: frame (4, 4) on, one frame pixel per font
  // pixel. Row 0 is 0C: font columns 2-3 at frame columns 4 + 2, 4 + 3.
  EXPECT_EQ(at(5, 4), kPanel);
  EXPECT_EQ(at(6, 4), kWhite);
  EXPECT_EQ(at(7, 4), kWhite);
  EXPECT_EQ(at(8, 4), kPanel);
  EXPECT_EQ(at(4, 6), kWhite) << "row 2 is 33";

  // The bar: 30 x 80 at (256 - 2 - 30, (224 - 80) / 2) = (224, 72), its
  // background three quarters over black.
  EXPECT_EQ(at(223, 100), 0x00000000u);
  // 0x20 at alpha 0xC0 over black is 32 * 192 / 255, about 24 or 0x18, and the result is opaque.
  EXPECT_EQ(at(224, 72), 0xFF181818u);
  EXPECT_EQ(at(253, 151), 0xFF181818u);
  EXPECT_EQ(at(254, 100), 0x00000000u);
  // The track's columns 22 to 37 halve to 11 to 18 and its rows 4 to 131 to 2 to 65, so column 19
  // is background again.
  EXPECT_EQ(at(224 + 11, 72 + 2), kWhite) << "the full track";
  EXPECT_EQ(at(224 + 18, 72 + 65), kWhite);
  EXPECT_EQ(at(224 + 19, 72 + 65), 0xFF181818u);

  // At divisor 1 the same canvases land at full size.
  std::vector<uint32_t> big(512 * 448, 0);
  osd_compose(osd.get(), 10, big.data(), 512 * 4, 512, 448, 1);
  EXPECT_EQ(big[4 * 512 + 4], kPanel);
  // The margin is 4 at full size: the bar spans columns 448 to 507 from row 144, and column 508
  // stays untouched.
  EXPECT_EQ(big[(448 - 160) / 2 * 512 + 512 - 4 - 60], 0xFF181818u);
  EXPECT_EQ(big[(448 - 160) / 2 * 512 + 512 - 4], 0u);
}

}  // namespace

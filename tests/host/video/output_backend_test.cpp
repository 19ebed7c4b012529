/*
 * Checks two pure calculations with no window open: where a frame lands inside an output, and
 * which swap interval the settings give. Tables of inputs and exact results cover the chosen
 * cases, and a sweep over many output sizes checks bounds alone.
 */
#include "host/video/output_backend.h"

#include <gtest/gtest.h>

#include "game/game_descriptor.h"
#include "host/config/host_config.h"

namespace {

TEST(OutputLetterbox, RectanglesForWindowSizesAndSettings) {
  struct Case {
    const char* what;
    // The rows use aspect 0 for 4:3, 1 for square pixels and 2 for 1:1; the out-of-range 5 and -1
    // must act as 0.
    int frame_w, frame_h, output_w, output_h, aspect;
    bool ignore, integer;
    OutputRect expected;
  };
  // Expected values are x, y, w, h. For the widescreen row, 4:3 stretches a 256 x 224 frame's
  // pixels by 7/6, so 800 x 224 counts as 933.3 x 224; at 1920 wide that is 461 high, and (1080 -
  // 461) / 2 leaves y = 309. For the 4.82 row, 4 x 224 = 896 high and 896 x 4/3 = 1195 wide.
  const Case cases[] = {
      {"1080p at 4:3: pillarboxed", 256, 224, 1920, 1080, 0, false, false, {240, 0, 1440, 1080}},
      {"square pixels, 25-pixel gap is kept", 256, 224, 1000, 900, 1, false, false, {0, 12, 1000, 875}},
      {"a one-pixel gap is filled", 256, 224, 1025, 896, 1, false, false, {0, 0, 1025, 896}},
      {"exact 2x with square pixels", 256, 224, 512, 448, 1, false, false, {0, 0, 512, 448}},
      {"1:1 frame", 256, 224, 800, 800, 2, false, false, {0, 0, 800, 800}},
      {"aspect ignored: the whole output", 256, 224, 1920, 1080, 0, true, false, {0, 0, 1920, 1080}},
      {"unreadable output", 256, 224, 0, 0, 0, false, false, {0, 0, 1, 1}},
      {"hand-edited aspect 5 is 4:3", 256, 224, 1920, 1080, 5, false, false, {240, 0, 1440, 1080}},
      {"negative aspect is 4:3", 256, 224, 1920, 1080, -1, false, false, {240, 0, 1440, 1080}},
      {"no frame: the whole output", 0, 224, 640, 480, 0, false, false, {0, 0, 640, 480}},
      {"widescreen frame keeps the factor", 800, 224, 1920, 1080, 0, false, false, {0, 309, 1920, 461}},
      {"integer scale: 4.82 becomes 4", 256, 224, 1920, 1080, 0, false, true, {362, 92, 1195, 896}},
      {"integer scale keeps a gap of one pixel", 256, 224, 1025, 896, 1, false, true, {0, 0, 1024, 896}},
      {"integer scale below 1 stays fractional", 256, 224, 128, 112, 1, false, true, {0, 0, 128, 112}},
  };
  for (const Case& c : cases) {
    const OutputRect rect =
        output_letterbox(c.frame_w, c.frame_h, c.output_w, c.output_h, c.aspect, c.ignore, c.integer);
    EXPECT_EQ(rect.x, c.expected.x) << c.what;
    EXPECT_EQ(rect.y, c.expected.y) << c.what;
    EXPECT_EQ(rect.w, c.expected.w) << c.what;
    EXPECT_EQ(rect.h, c.expected.h) << c.what;
  }
}

TEST(OutputLetterbox, StaysInsideEveryOutput) {
  for (int aspect = 0; aspect < 3; aspect++) {
    // The steps reach sizes from 1 x 1 to 667 x 698, so rounding up must not push an edge outside.
    for (int w = 1; w < 700; w += 37) {
      for (int h = 1; h < 700; h += 41) {
        for (const bool integer : {false, true}) {
          const OutputRect rect = output_letterbox(256, 224, w, h, aspect, false, integer);
          EXPECT_GE(rect.x, 0);
          EXPECT_GE(rect.y, 0);
          EXPECT_LE(rect.x + rect.w, w) << w << "x" << h << " aspect " << aspect;
          EXPECT_LE(rect.y + rect.h, h) << w << "x" << h << " aspect " << aspect;
        }
      }
    }
  }
}

double own_present_rate(double) { return 120.0; }

TEST(OutputVsync, IntervalFromTheSettings) {
  struct Case {
    uint8_t vsync;
    bool disable_frame_delay, own_rate;
    int interval;
  };
  // Interval -1 is SDL's adaptive vsync. Either flag alone forces 0.
  const Case cases[] = {{0, false, false, 0}, {1, false, false, 1}, {2, false, false, -1},
                        {2, true, false, 0},  {1, false, true, 0}};
  for (const Case& c : cases) {
    HostConfig config{};
    // Defaults come first, or they could overwrite the case's values.
    config_set_defaults(&config);
    config.vsync = c.vsync;
    config.disable_frame_delay = c.disable_frame_delay;
    GameDescriptor descriptor{};
    if (c.own_rate) descriptor.present_rate = own_present_rate;
    // The cast prints a number; a uint8_t would print as a character.
    EXPECT_EQ(output_vsync_interval(&config, &descriptor), c.interval) << int(c.vsync);
  }
}

}  // namespace

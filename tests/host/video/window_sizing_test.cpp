/*
 * Checks how the host window is sized, placed and hit-tested. The first tests feed plain numbers
 * from tables to functions that take sizes, borders and points, so they need no window. The
 * fixture tests then take the same rules through an SDL window on the dummy driver, where a 320 x
 * 240 base fits a 1920 x 1040 usable area 4 times. There SDL's modifier state and the window's
 * flags also steer the result, so the tests set them first and TearDown clears the keys.
 */
#include "host/video/window_sizing.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include "game/game_descriptor.h"
#include "host/config/host_config.h"

namespace {

// The fit is the largest whole scale at which neither side, borders added, overshoots the usable
// area by more than a quarter of the base size. In the first row 4 x 240 + 32 is 992 and fits
// 1040, while 5 x 240 + 32 is 1232, 192 too many where 60 are allowed. The width alone would allow
// 6.
TEST(WindowSizing, FittingMaximumForDisplaysAndBaseSizes) {
  struct Case {
    const char* what;
    int base_width, base_height;
    // Only the size matters to the fit: the display at x -1920 gives the same 4 as the one at 0.
    SDL_Rect usable;
    // The unread borders add 2 across and 32 down. On a height of 691, 3 x 240 + 32 overshoots by
    // 61, one more than allowed; without borders it overshoots by 29 and fits.
    WindowBorders borders;
    int maximum;
  };
  const Case cases[] = {
      {"1920 x 1040: width fits 6, height 4", 320, 240, {0, 0, 1920, 1040}, kWindowBordersUnread, 4},
      {"a tall display: the width decides", 320, 240, {0, 0, 1920, 3000}, kWindowBordersUnread, 6},
      // 3 x 320 + 2 of borders overshoots 882 by 80, a quarter of 320: fits.
      {"overshooting by a quarter fits", 320, 240, {0, 0, 882, 3000}, kWindowBordersUnread, 3},
      {"by one more does not", 320, 240, {0, 0, 881, 3000}, kWindowBordersUnread, 2},
      {"the title bar counts", 320, 240, {0, 0, 3000, 691}, kWindowBordersUnread, 2},
      {"the same display without borders", 320, 240, {0, 0, 3000, 691}, {0, 0, 0, 0}, 3},
      {"a display smaller than the base", 320, 240, {0, 0, 200, 150}, kWindowBordersUnread, 0},
      {"odd base, quarter rounded down", 321, 241, {0, 0, 963 - 80, 5000}, {0, 0, 0, 0}, 3},
      {"a widescreen base", 1000, 240, {0, 0, 1920, 1040}, kWindowBordersUnread, 2},
      {"4K leaves the setting's limit behind", 320, 240, {0, 0, 3840, 2160}, kWindowBordersUnread, 9},
      {"a second display left of the first", 320, 240, {-1920, 0, 1920, 1040}, kWindowBordersUnread, 4},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(window_scale_fit(c.base_width, c.base_height, &c.usable, c.borders), c.maximum) << c.what;
  }
}

// The sum of scale and delta is held to the maximum and then to at least 1, so with a maximum of 0
// the 3 from 2 + 1 still ends at 1. It also stops at 255, whatever the maximum: 254 + 5 under 1000
// gives 255.
TEST(WindowSizing, NextScaleStaysBetweenOneAndTheMaximum) {
  struct Case {
    int current, delta, maximum, next;
  };
  const Case cases[] = {
      {4, +1, 4, 4},   // WindowBigger at the fit stays
      {3, +1, 4, 4},   {1, -1, 10, 1},  // WindowSmaller at 1 stays
      {2, -1, 10, 1},  {8, 0, 4, 4},    // a re-fit brings a scale too large down
      {8, -1, 4, 4},   {2, +1, 0, 1},   // nothing fits: still 1
      {10, +1, 12, 11}, {254, +5, 1000, 255},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(window_scale_next(c.current, c.delta, c.maximum), c.next)
        << c.current << " " << c.delta << " " << c.maximum;
  }
}

// The start is the pointer less half the size: 960 - 320 = 640 and 520 - 240 = 280. The far limit
// is applied before the near one, which decides the oversized case: 1920 - 2000 - 2 is -82, then
// raised to 1.
TEST(WindowSizing, TheWindowIsCentredOnThePointerInsideTheUsableArea) {
  struct Case {
    const char* what;
    SDL_Rect usable;
    int pointer_x, pointer_y, width, height;
    // The corner of the window's content, not of its frame. The nearest it may come is 1 right of
    // and 31 below the usable area's corner, so a panel of 40 at the top gives 40 + 31 = 71.
    SDL_Point at;
  };
  const SDL_Rect desktop = {0, 0, 1920, 1040};
  const Case cases[] = {
      {"centred on the pointer", desktop, 960, 520, 640, 480, {640, 280}},
      {"odd sizes halve toward zero", desktop, 960, 520, 641, 481, {640, 280}},
      {"pushed back from the right and bottom", desktop, 1900, 1030, 640, 480, {1920 - 640 - 2, 1040 - 480 - 32}},
      {"pushed back from the left and top", desktop, 10, 10, 640, 480, {1, 31}},
      {"the top-left corner wins when it cannot fit", desktop, 960, 520, 2000, 1100, {1, 31}},
      {"a panel at the top", {0, 40, 1920, 1000}, 100, 0, 640, 480, {1, 71}},
      {"a display left of the first", {-1920, 0, 1920, 1040}, -100, 500, 640, 480, {-1920 + 1920 - 642, 260}},
  };
  for (const Case& c : cases) {
    const SDL_Point at = window_place(&c.usable, kWindowBordersUnread, c.pointer_x, c.pointer_y, c.width, c.height);
    EXPECT_EQ(at.x, c.at.x) << c.what;
    EXPECT_EQ(at.y, c.at.y) << c.what;
  }
}

// Fullscreen beats Ctrl, and Ctrl beats the resize bands. A band is 20 wide: x below 20 is left, x
// from width - 20 on is right, and a point in two bands is a corner. At a width of 641 the right
// band starts at 621, so 620 is still outside it.
TEST(WindowHitTest, RegionsOfPoints) {
  struct Case {
    int width, height, x, y;
    bool fullscreen, ctrl;
    SDL_HitTestResult region;
  };
  const Case cases[] = {
      {640, 480, 5, 5, false, false, SDL_HITTEST_RESIZE_TOPLEFT},
      {640, 480, 620, 100, false, false, SDL_HITTEST_RESIZE_RIGHT},  // w - 20
      {640, 480, 619, 100, false, false, SDL_HITTEST_NORMAL},
      {640, 480, 19, 100, false, false, SDL_HITTEST_RESIZE_LEFT},
      {640, 480, 20, 100, false, false, SDL_HITTEST_NORMAL},
      {640, 480, 320, 19, false, false, SDL_HITTEST_RESIZE_TOP},
      {640, 480, 320, 20, false, false, SDL_HITTEST_NORMAL},
      {640, 480, 320, 460, false, false, SDL_HITTEST_RESIZE_BOTTOM},  // h - 20
      {640, 480, 320, 459, false, false, SDL_HITTEST_NORMAL},
      {640, 480, 639, 0, false, false, SDL_HITTEST_RESIZE_TOPRIGHT},
      {640, 480, 0, 479, false, false, SDL_HITTEST_RESIZE_BOTTOMLEFT},
      {640, 480, 639, 479, false, false, SDL_HITTEST_RESIZE_BOTTOMRIGHT},
      {641, 481, 621, 240, false, false, SDL_HITTEST_RESIZE_RIGHT},
      {641, 481, 620, 461, false, false, SDL_HITTEST_RESIZE_BOTTOM},
      {641, 481, 620, 460, false, false, SDL_HITTEST_NORMAL},
      // A window narrower than two bands: the left one wins.
      {30, 30, 15, 15, false, false, SDL_HITTEST_RESIZE_TOPLEFT},
      {30, 100, 15, 50, false, false, SDL_HITTEST_RESIZE_LEFT},
      {640, 480, 5, 5, false, true, SDL_HITTEST_DRAGGABLE},
      {640, 480, 320, 240, false, true, SDL_HITTEST_DRAGGABLE},
      {640, 480, 5, 5, true, false, SDL_HITTEST_NORMAL},
      {640, 480, 320, 240, true, true, SDL_HITTEST_NORMAL},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(window_hit_region(c.width, c.height, c.x, c.y, c.fullscreen, c.ctrl), c.region)
        << c.width << "x" << c.height << " at " << c.x << "," << c.y << (c.ctrl ? " ctrl" : "")
        << (c.fullscreen ? " fullscreen" : "");
  }
}

// A point becomes a pixel by taking off the picture's origin and scaling by frame size over
// picture size, rounded down: (960 - 240) x 256 / 1440 = 128. The near edge belongs to the picture
// and the far edge does not, so x 240 is inside and 1680 outside.
TEST(WindowPicturePoint, OutputPointsToConsolePixels) {
  struct Case {
    const char* what;
    int frame_width, frame_height, output_width, output_height;
    float x, y;
    // Has to be decided before rounding toward zero: 239.5 lies half a pixel left of the picture,
    // and its offset of -0.5 would otherwise turn into pixel 0.
    bool inside;
    int frame_x, frame_y;
  };
  // 256 x 224 at 4:3 in 1920 x 1080: the picture is 1440 x 1080 at x 240.
  // 800 x 224 (widescreen) in 1920 x 1080: 1920 x 461 at y 309.
  const Case cases[] = {
      {"the first pixel", 256, 224, 1920, 1080, 240, 0, true, 0, 0},
      {"the centre", 256, 224, 1920, 1080, 960, 540, true, 128, 112},
      {"the last pixel", 256, 224, 1920, 1080, 1679.9f, 1079.9f, true, 255, 223},
      {"half a pixel left of the picture", 256, 224, 1920, 1080, 239.5f, 10, false, 0, 0},
      {"the right edge is outside", 256, 224, 1920, 1080, 1680, 500, false, 0, 0},
      {"in the black bar", 256, 224, 1920, 1080, 100, 500, false, 0, 0},
      {"left of the window", 256, 224, 1920, 1080, -1, 5, false, 0, 0},
      {"one console pixel is 5.625 output pixels", 256, 224, 1920, 1080, 240 + 5.6f, 4.8f, true, 0, 0},
      {"the next one", 256, 224, 1920, 1080, 240 + 5.7f, 4.9f, true, 1, 1},
      {"widescreen: the first pixel", 800, 224, 1920, 1080, 0, 309, true, 0, 0},
      {"widescreen: the last pixel", 800, 224, 1920, 1080, 1919, 769, true, 799, 223},
      {"widescreen: above the picture", 800, 224, 1920, 1080, 960, 308.9f, false, 0, 0},
      {"widescreen: below it", 800, 224, 1920, 1080, 960, 770, false, 0, 0},
      // 641 x 481 takes the whole picture: 2.504 output pixels a console pixel across.
      {"an odd output", 256, 224, 641, 481, 320, 240, true, 127, 111},
      {"an odd output's middle", 256, 224, 641, 481, 320.5f, 240.5f, true, 128, 112},
  };
  for (const Case& c : cases) {
    const OutputRect picture = output_letterbox(c.frame_width, c.frame_height, c.output_width, c.output_height, 0,
                                                false, false);
    // No console pixel is -7, so finding it afterwards shows that a point outside leaves both
    // outputs untouched.
    int frame_x = -7, frame_y = -7;
    EXPECT_EQ(window_picture_point(&picture, c.frame_width, c.frame_height, c.x, c.y, &frame_x, &frame_y),
              c.inside)
        << c.what;
    EXPECT_EQ(frame_x, c.inside ? c.frame_x : -7) << c.what;
    EXPECT_EQ(frame_y, c.inside ? c.frame_y : -7) << c.what;
  }
  // An empty picture has no size to scale by, so even its own corner at 0, 0 counts as outside.
  const OutputRect empty = {0, 0, 0, 0};
  int frame_x = 0, frame_y = 0;
  EXPECT_FALSE(window_picture_point(&empty, 256, 224, 0, 0, &frame_x, &frame_y));
}

// SDL's dummy video driver, with the usable area given by its hint: the
// window system tells no border sizes, so the fit takes a title bar.
class WindowSizingOnDummy : public testing::Test {
 protected:
  // The driver hint must be set before the video subsystem starts, because SDL picks its driver
  // then. If the start fails, the test body is skipped but TearDown still runs.
  void SetUp() override {
    SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "dummy");
    SDL_SetHint(SDL_HINT_DISPLAY_USABLE_BOUNDS, "0,0,1920,1040");
    ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_VIDEO)) << SDL_GetError();
    config_set_defaults(&config_);
  }
  // The window may be null when SetUp or open failed. It goes before the subsystem it belongs to,
  // and the modifier state is cleared because it is SDL's own and not a member of the fixture.
  void TearDown() override {
    if (window_ != nullptr) SDL_DestroyWindow(window_);
    SDL_SetModState(SDL_KMOD_NONE);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    SDL_ResetHint(SDL_HINT_DISPLAY_USABLE_BOUNDS);
    SDL_ResetHint(SDL_HINT_VIDEO_DRIVER);
  }
  // Turns the setting into a start scale, makes the window that many times 320 x 240 and then ties
  // the sizing state to it. A failed ASSERT here only leaves this helper, not the test that called
  // it.
  void open(uint8_t scale) {
    config_.window_scale = scale;
    GameDescriptor descriptor{};
    const int start = window_start_scale(&config_);
    window_ = SDL_CreateWindow("sizing", 320 * start, 240 * start, SDL_WINDOW_RESIZABLE);
    ASSERT_NE(window_, nullptr) << SDL_GetError();
    window_sizing_init(&sizing_, window_, &config_, &descriptor);
  }
  void expect_size(int width, int height, const char* what) {
    int w = 0, h = 0;
    SDL_GetWindowSize(window_, &w, &h);
    EXPECT_EQ(w, width) << what;
    EXPECT_EQ(h, height) << what;
    // Ties the stored scale to the real window, so a resize that changes only one of the two
    // fails.
    EXPECT_EQ(sizing_.scale * 320, width) << what;
  }
  HostConfig config_{};
  SDL_Window* window_ = nullptr;
  WindowSizing sizing_{};
};

TEST_F(WindowSizingOnDummy, StepsStopAtTheFitAndAtOne) {
  open(4);
  EXPECT_EQ(sizing_.base_width, 320);
  EXPECT_EQ(sizing_.base_height, 240);
  window_scale_step(&sizing_, +1);
  expect_size(1280, 960, "bigger from 4 stays at 4");
  window_scale_step(&sizing_, -1);
  expect_size(960, 720, "smaller");
  // The window lands inside the usable area, borders included.
  int x = 0, y = 0;
  SDL_GetWindowPosition(window_, &x, &y);
  // The position is that of the content, so 1 on the left and 31 on top are left for the borders,
  // and 1 more on the right and bottom.
  EXPECT_GE(x, 1);
  EXPECT_GE(y, 31);
  EXPECT_LE(x + 960 + 1, 1920);
  EXPECT_LE(y + 720 + 1, 1040);
  // From 3, two steps reach 1 and the other two must change nothing.
  for (int step = 0; step < 4; step++) window_scale_step(&sizing_, -1);
  expect_size(320, 240, "smaller at 1 stays at 1");
}

TEST_F(WindowSizingOnDummy, AScaleFromTheSettingsAboveTheFitIsBroughtDownByAReFit) {
  open(40);
  // The start scale is held to 10 without regard to the display, where only 4 fits.
  EXPECT_EQ(sizing_.scale, 10);
  // A step of 0 asks for no change but still applies the fit, so 10 comes down to 4.
  window_scale_step(&sizing_, 0);
  expect_size(1280, 960, "re-fit");
}

TEST_F(WindowSizingOnDummy, AFullscreenWindowIgnoresTheSteps) {
  open(2);
  SDL_SetWindowFullscreen(window_, true);
  // Fullscreen is a request that may be carried out later; waiting for it lets the flag check see
  // the outcome.
  SDL_SyncWindow(window_);
  ASSERT_NE(SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN, 0u);
  window_scale_step(&sizing_, -1);
  EXPECT_EQ(sizing_.scale, 2);
  const SDL_Point corner = {5, 5};
  // In a plain window Ctrl would make this point draggable, and without Ctrl it would resize the
  // corner; fullscreen overrides both.
  SDL_SetModState(SDL_KMOD_LCTRL);
  EXPECT_EQ(host_hit_test(window_, &corner, nullptr), SDL_HITTEST_NORMAL);
}

TEST_F(WindowSizingOnDummy, TheWheelWithCtrlStepsAndTheHitTestReadsTheWindow) {
  open(2);
  SDL_Event wheel{};
  wheel.type = SDL_EVENT_MOUSE_WHEEL;
  wheel.wheel.y = 1;
  EXPECT_FALSE(window_sizing_event(&sizing_, &wheel)) << "without Ctrl the wheel is not the window's";
  expect_size(640, 480, "no Ctrl");

  SDL_SetModState(SDL_KMOD_RCTRL);
  EXPECT_TRUE(window_sizing_event(&sizing_, &wheel));
  expect_size(960, 720, "wheel up");
  // One event is one step, whatever its amount: -2 takes the scale from 3 to 2, not to 1.
  wheel.wheel.y = -2;
  EXPECT_TRUE(window_sizing_event(&sizing_, &wheel));
  expect_size(640, 480, "wheel down");
  wheel.wheel.y = 1;
  wheel.wheel.direction = SDL_MOUSEWHEEL_FLIPPED;
  EXPECT_TRUE(window_sizing_event(&sizing_, &wheel));
  expect_size(320, 240, "a flipped wheel's up is down");

  // The window is 320 wide by now, so its right band starts at 300.
  const SDL_Point corner = {5, 5}, right = {320 - 20, 100};
  EXPECT_EQ(host_hit_test(window_, &corner, nullptr), SDL_HITTEST_DRAGGABLE);
  SDL_SetModState(SDL_KMOD_NONE);
  EXPECT_EQ(host_hit_test(window_, &corner, nullptr), SDL_HITTEST_RESIZE_TOPLEFT);
  EXPECT_EQ(host_hit_test(window_, &right, nullptr), SDL_HITTEST_RESIZE_RIGHT);

  // The handler takes the click only with both Shift and a count of 2, so each is tried without
  // the other first.
  SDL_Event click{};
  click.type = SDL_EVENT_MOUSE_BUTTON_DOWN;
  click.button.button = SDL_BUTTON_LEFT;
  click.button.clicks = 2;
  EXPECT_FALSE(window_sizing_event(&sizing_, &click)) << "a double-click without Shift";
  SDL_SetModState(SDL_KMOD_LSHIFT);
  click.button.clicks = 1;
  EXPECT_FALSE(window_sizing_event(&sizing_, &click)) << "a single click with Shift";
  click.button.clicks = 2;
  EXPECT_TRUE(window_sizing_event(&sizing_, &click));
}

}  // namespace

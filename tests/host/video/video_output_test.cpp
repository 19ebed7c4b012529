/*
 * Checks the decisions made around the video output without opening a window: which backend and
 * window flags follow from the configuration, how large the window becomes, when a screenshot
 * command is accepted and how its flash fades. Each configuration starts from config_set_defaults,
 * and a test then changes only the fields it is about. The screenshot test is the exception in
 * keeping one VideoOutput across its rows, because the time of the last command is what it
 * examines.
 */
#include "host/video/video_output.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include "game/game_descriptor.h"
#include "host/config/host_config.h"
#include "host/video/output_gl.h"

namespace {

TEST(VideoOutput, BackendForEachOutputMethod) {
  struct Case {
    uint8_t method;
    VideoBackend kind;
    bool opengl_window;
  };
  const Case cases[] = {
      {0, VideoBackend::kSdl, false},
      {1, VideoBackend::kSdlSoftware, false},
      {2, VideoBackend::kOpenGl, true},
  };
  for (const Case& c : cases) {
    HostConfig config{};
    config_set_defaults(&config);
    config.output_method = c.method;
    EXPECT_EQ(video_backend_for(&config), c.kind) << int(c.method);
    EXPECT_EQ((video_window_flags(&config) & SDL_WINDOW_OPENGL) != 0, c.opengl_window) << int(c.method);
  }
}

// The Screenshot command: one in half a second, and a message instead of a
// picture where the output cannot take one.
TEST(VideoOutput, ScreenshotCommandNeedsTheOpenGlOutputAndHalfASecond) {
  struct Case {
    VideoBackend kind;
    double at;
    bool requested;
    bool message;
  };
  // The order of the rows matters, as each is judged against the last command that counted. The
  // refused one at 100.3 doesn't restart the wait, or 100.5 would come too early. The one at 101.0
  // does count although it only prints the message, which is why 101.2 stays silent.
  const Case cases[] = {
      {VideoBackend::kOpenGl, 100.0, true, false},
      {VideoBackend::kOpenGl, 100.3, false, false},  // too soon after the last
      {VideoBackend::kOpenGl, 100.5, true, false},
      {VideoBackend::kSdl, 101.0, false, true},
      {VideoBackend::kSdl, 101.2, false, false},  // too soon: not even the message
      {VideoBackend::kSdlSoftware, 102.0, false, true},
  };
  VideoOutput video{};
  // Far enough in the past for the first command to be accepted.
  video.last_screenshot_command = -1e9;
  for (const Case& c : cases) {
    video.kind = c.kind;
    // Nothing in this test takes up the request, so the flag would otherwise stay set from an
    // earlier row.
    video.gl.screenshot_requested = false;
    testing::internal::CaptureStderr();
    EXPECT_EQ(video_take_screenshot(&video, c.at), c.requested) << c.at;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(video.gl.screenshot_requested, c.requested) << c.at;
    EXPECT_EQ(err == "Screenshots require OutputMethod = OpenGL in config.ini (shaders share the same limitation).\n",
              c.message)
        << c.at << ": " << err;
  }
}

TEST(VideoOutput, ScreenshotFlashFadesOverAHundredAndFiftyMilliseconds) {
  EXPECT_DOUBLE_EQ(output_gl_flash_alpha(0.0), 0.5);
  // Halfway through, half of the starting 0.5 is left. At 0.15 seconds the value has to be below
  // zero, not merely zero.
  EXPECT_DOUBLE_EQ(output_gl_flash_alpha(0.075), 0.25);
  EXPECT_LT(output_gl_flash_alpha(0.15), 0.0);
}

int32_t wide_base(int32_t frame_width) { return frame_width + 64; }
int32_t tall_base() { return 300; }

TEST(VideoOutput, WindowSizeFromTheSettings) {
  struct Case {
    const char* what;
    int32_t window_width, window_height;
    uint8_t scale;
    int32_t fb_width;
    bool hooks;
    int width, height;
  };
  // The base size is 320 by 240 times the scale. A frame 800 wide is widened by 320 / 256, giving
  // 1000. With the hooks and no fb_width, the width hook receives 256, so the result is (256 + 64)
  // * 2 = 640 by 300 * 2 = 600.
  const Case cases[] = {
      {"scale 0 means 2", 0, 0, 0, 0, false, 640, 480},
      {"scale 3", 0, 0, 3, 0, false, 960, 720},
      {"scale above 10 is 10", 0, 0, 40, 0, false, 3200, 2400},
      {"WindowSize wins", 1280, 720, 3, 0, false, 1280, 720},
      {"half a WindowSize is Auto", 1280, 0, 1, 0, false, 320, 240},
      {"a widescreen frame", 0, 0, 1, 800, false, 1000, 240},
      {"the descriptor's hooks", 0, 0, 2, 0, true, 640, 600},
  };
  for (const Case& c : cases) {
    HostConfig config{};
    config_set_defaults(&config);
    config.window_width = c.window_width;
    config.window_height = c.window_height;
    config.window_scale = c.scale;
    GameDescriptor descriptor{};
    descriptor.fb_width = c.fb_width;
    if (c.hooks) {
      descriptor.window_width = wide_base;
      descriptor.window_height = tall_base;
    }
    int width = 0, height = 0;
    video_window_size(&config, &descriptor, &width, &height);
    EXPECT_EQ(width, c.width) << c.what;
    EXPECT_EQ(height, c.height) << c.what;
  }
}

TEST(VideoOutput, WindowFlagsFromTheSettings) {
  // Values 1 and 2 both ask for a fullscreen window, while 0 and 3 don't. The default output
  // method is left alone, so no OpenGL window is expected.
  for (uint8_t fullscreen = 0; fullscreen < 4; fullscreen++) {
    HostConfig config{};
    config_set_defaults(&config);
    config.fullscreen = fullscreen;
    const uint64_t flags = video_window_flags(&config);
    EXPECT_TRUE(flags & SDL_WINDOW_RESIZABLE);
    EXPECT_EQ((flags & SDL_WINDOW_FULLSCREEN) != 0, fullscreen == 1 || fullscreen == 2) << int(fullscreen);
    EXPECT_FALSE(flags & SDL_WINDOW_OPENGL);
  }
}

}  // namespace

#include "host/video/video_output.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include "game/game_descriptor.h"
#include "host/config/host_config.h"

namespace {

TEST(VideoOutput, BackendForEachOutputMethod) {
  struct Case {
    uint8_t method;
    VideoBackend kind;
    bool fell_back;
  };
  const Case cases[] = {
      {0, VideoBackend::kSdl, false},
      {1, VideoBackend::kSdlSoftware, false},
      {2, VideoBackend::kSdl, true},  // no OpenGL output in this build
  };
  for (const Case& c : cases) {
    HostConfig config{};
    config_set_defaults(&config);
    config.output_method = c.method;
    bool fell_back = !c.fell_back;
    EXPECT_EQ(video_backend_for(&config, &fell_back), c.kind) << int(c.method);
    EXPECT_EQ(fell_back, c.fell_back) << int(c.method);
  }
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

// Each output backend on a real window: a known frame presented at
// exactly twice its size with the aspect ignored and nearest filtering must
// reach the X server's picture of the window pixel for pixel (each frame
// pixel a 2 x 2 block), by the rule the test ROMs' pictures are compared
// with. The window runs in a child process of its own, on the display the
// test run has (tools/test.sh gives it a virtual one).
#include "host/video/output_sdl.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "game/game_descriptor.h"
#include "host/config/host_config.h"
#include "host/video/frame_layout.h"
#include "host/video/video_output.h"
#include "tests/host/config/config_test_support.h"
#include "tests/host/video/x_window_grab.h"
#include "tests/support/self_child.h"
#include "tools/headless/rom_run.h"

namespace {

constexpr int kScale = 2;
constexpr int kWindowWidth = kRomFrameWidth * kScale, kWindowHeight = kRomFrameHeight * kScale;

uint32_t expand5(uint32_t value) { return (value << 3) | (value >> 2); }

// Neighbours differ by 7 steps of 5 bits in red (across) or green (down),
// far beyond the comparison's tolerance, and each 32 x 32 block has a blue
// of its own: a shifted, stretched or smoothed picture cannot match.
uint32_t pattern_pixel(int x, int y) {
  return expand5((x * 7) & 31) << 16 | expand5((y * 7) & 31) << 8 | expand5((x / 32 + 8 * (y / 32)) * 13 & 31);
}

// Frame pixels whose scale_x x scale_y block in the window's picture does
// not match them, with each block's top-left pixel into `top_left` when it
// is given (a 256 x 224 frame); -1 while there is no picture.
int64_t window_mismatches(XWindowGrab* grab, unsigned long window, const uint32_t* frame, int width, int height,
                          int scale_x, int scale_y, RomFrame* top_left) {
  std::vector<uint32_t> pixels;
  if (!x_grab_window(grab, window, kWindowWidth, kWindowHeight, &pixels)) return -1;
  int64_t mismatches = 0;
  for (int y = 0; y < height; y++) {
    for (int x = 0; x < width; x++) {
      const uint32_t want = frame[y * width + x];
      const size_t corner = static_cast<size_t>(y * scale_y) * kWindowWidth + x * scale_x;
      if (top_left != nullptr) top_left->pixels[y * kRomFrameWidth + x] = pixels[corner];
      bool matches = true;
      for (int dy = 0; dy < scale_y; dy++) {
        for (int dx = 0; dx < scale_x; dx++) {
          matches &= rom_pixel_matches(pixels[corner + dy * kWindowWidth + dx], want);
        }
      }
      mismatches += matches ? 0 : 1;
    }
  }
  return mismatches;
}

// Presents the layout's frame until the window shows `frame` (the window
// maps and shows its first picture in its own time), for at most a few
// seconds; the last count of mismatching frame pixels, -1 for no picture.
int64_t present_until_shown(FrameLayout* layout, XWindowGrab* grab, unsigned long window, const uint32_t* frame,
                            int scale_x, int scale_y, RomFrame* top_left) {
  int64_t mismatches = -1;
  for (int attempt = 0; attempt < 150; attempt++) {
    frame_present(layout);
    SDL_PumpEvents();
    mismatches = window_mismatches(grab, window, frame, layout->width, layout->height, scale_x, scale_y, top_left);
    if (mismatches == 0) break;
    SDL_Delay(20);
  }
  return mismatches;
}

// Child: opens the window from settings with OutputMethod taken from
// OUTPUT_TEST_METHOD, presents the pattern and compares; then presents a
// frame twice as wide, for which the backend must make a new texture.
TEST(OutputSdlWindowChild, DISABLED_PresentsAFrame) {
  const char* method = getenv("OUTPUT_TEST_METHOD");
  ASSERT_NE(method, nullptr);
  const std::string dir = config_scratch(std::string("window-") + method);
  HostConfig config{};
  load_text(&config, dir,
            std::string("[Graphics]\nWindowSize = 512x448\nIgnoreAspectRatio = 1\nLinearFiltering = 0\n"
                        "Renderer = auto\nOutputMethod = ") +
                method + "\n");
  ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
  GameDescriptor descriptor{};
  descriptor.display_name = "Window test";
  VideoOutput video;
  ASSERT_TRUE(video_open(&video, &config, &descriptor, nullptr));
  const bool opengl = video.kind == VideoBackend::kOpenGl;
  printf("renderer=%s\n", opengl ? "opengl" : SDL_GetRendererName(video.sdl.renderer));
  const auto read_vsync = [&video, opengl](int* interval) {
    if (opengl) {
      SDL_GL_GetSwapInterval(interval);
    } else {
      SDL_GetRenderVSync(video.sdl.renderer, interval);
    }
  };

  int output_width = 0, output_height = 0;
  video.backend.drawable_size(video.backend.context, &output_width, &output_height);
  ASSERT_EQ(output_width, kWindowWidth);
  ASSERT_EQ(output_height, kWindowHeight);

  auto layout = std::make_unique<FrameLayout>();
  frame_layout_init(layout.get(), &descriptor, &config, &video.backend, video.window, nullptr);
  auto expected = std::make_unique<RomFrame>();
  for (int y = 0; y < kRomFrameHeight; y++) {
    for (int x = 0; x < kRomFrameWidth; x++) {
      layout->frame_buffer[y * kRomFrameWidth + x] = expected->pixels[y * kRomFrameWidth + x] = pattern_pixel(x, y);
    }
  }
  XWindowGrab* grab = x_grab_open();
  ASSERT_NE(grab, nullptr);
  const unsigned long window = static_cast<unsigned long>(
      SDL_GetNumberProperty(SDL_GetWindowProperties(video.window), SDL_PROP_WINDOW_X11_WINDOW_NUMBER, 0));
  ASSERT_NE(window, 0u);

  auto actual = std::make_unique<RomFrame>();
  const int64_t blocks =
      present_until_shown(layout.get(), grab, window, expected->pixels, kScale, kScale, actual.get());
  const uint32_t frame_mismatches = blocks < 0 ? kRomFramePixels : rom_frame_compare(*actual, *expected, nullptr);
  printf("grabbed=%d frame_mismatches=%u block_mismatches=%lld\n", blocks >= 0 ? 1 : 0, frame_mismatches,
         static_cast<long long>(blocks));

  descriptor.fb_width = 2 * kRomFrameWidth;
  std::vector<uint32_t> wide(static_cast<size_t>(descriptor.fb_width) * kRomFrameHeight);
  for (int y = 0; y < kRomFrameHeight; y++) {
    for (int x = 0; x < descriptor.fb_width; x++) {
      layout->frame_buffer[y * descriptor.fb_width + x] = wide[y * descriptor.fb_width + x] = pattern_pixel(x, y);
    }
  }
  const int64_t wide_mismatches = present_until_shown(layout.get(), grab, window, wide.data(), 1, kScale, nullptr);
  printf("wide frame %dx%d mismatches=%lld\n", layout->width, layout->height, static_cast<long long>(wide_mismatches));

  // Apply settings takes a changed filter and vsync.
  int vsync_before = -2, vsync_after = -2;
  read_vsync(&vsync_before);
  config.linear_filtering = true;
  config.vsync = 0;
  video.backend.apply_settings(video.backend.context);
  read_vsync(&vsync_after);
  int64_t smoothed = 0;
  for (int attempt = 0; attempt < 50 && smoothed <= 0; attempt++) {
    frame_present(layout.get());
    SDL_PumpEvents();
    smoothed = window_mismatches(grab, window, wide.data(), layout->width, layout->height, 1, kScale, nullptr);
    SDL_Delay(20);
  }
  config.linear_filtering = false;
  video.backend.apply_settings(video.backend.context);
  const int64_t sharp_again = present_until_shown(layout.get(), grab, window, wide.data(), 1, kScale, nullptr);
  printf("smoothed=%d sharp again mismatches=%lld vsync %d then %d\n", smoothed > 0 ? 1 : 0,
         static_cast<long long>(sharp_again), vsync_before, vsync_after);
  x_grab_close(grab);
  video_close(&video);
  SDL_Quit();
}

TEST(OutputSdlWindow, PresentsAFrameAtTwiceItsSizePixelForPixel) {
  const char* display = getenv("DISPLAY");
  if (display == nullptr || display[0] == '\0') GTEST_SKIP() << "no X display (tools/test.sh runs under Xvfb)";
  const std::string dir = test_scratch_dir("video", "window");
  // SDL loads the X11 and GL libraries and unloads them at its quit; their
  // leftovers are in no module a leak suppression could name.
  const char* asan = getenv("ASAN_OPTIONS");
  const std::string no_leak_check = std::string(asan != nullptr ? asan : "") + ":detect_leaks=0";
  struct Case {
    const char* method;
    const char* backend;
  };
  const Case cases[] = {{"SDL", "sdl"}, {"SDL-Software", "sdl-software"}, {"OpenGL", "opengl"}};
  for (const Case& c : cases) {
    ChildRun run;
    run.env = {{"OUTPUT_TEST_METHOD", c.method},
               {"SDL_VIDEO_DRIVER", "x11"},
               {"WAYLAND_DISPLAY", ""},
               {"ASAN_OPTIONS", no_leak_check}};
    run.timeout_seconds = 120;  // a hang guard, not a timing check
    const ChildResult result =
        run_self_test(self_program_path(), "OutputSdlWindowChild.DISABLED_PresentsAFrame", run, dir);
    EXPECT_EQ(result.exit_code, 0) << c.method << ": " << result.out << result.err;
    EXPECT_NE(result.out.find("grabbed=1 frame_mismatches=0 block_mismatches=0\n"), std::string::npos)
        << c.method << ": " << result.out << result.err;
    EXPECT_NE(result.out.find("wide frame 512x224 mismatches=0\n"), std::string::npos)
        << c.method << ": " << result.out << result.err;
    EXPECT_NE(result.out.find("smoothed=1 sharp again mismatches=0 "), std::string::npos)
        << c.method << ": " << result.out << result.err;
    EXPECT_NE(result.err.find(std::string("renderer initialized: ") + c.backend + "\n"), std::string::npos)
        << c.method << ": " << result.err;
    if (std::string(c.method) == "SDL-Software") {
      EXPECT_NE(result.out.find("renderer=software\n"), std::string::npos) << result.out;
    } else if (std::string(c.method) == "OpenGL") {
      // Xvfb's GLX refuses every swap interval, so there is no vsync to read.
      EXPECT_NE(result.out.find("renderer=opengl\n"), std::string::npos) << result.out;
    } else {
      EXPECT_NE(result.out.find("vsync 1 then 0\n"), std::string::npos) << c.method << ": " << result.out;
    }
  }
}

}  // namespace

// The SDL renderer backend on a real window: a known frame presented at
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

// Compares the window's picture with `expected` scaled by kScale: each
// frame pixel's 2 x 2 block must match it. False while there is no picture.
bool compare_window(XWindowGrab* grab, unsigned long window, const RomFrame& expected, RomFrame* top_left,
                    uint32_t* block_mismatches) {
  std::vector<uint32_t> pixels;
  if (!x_grab_window(grab, window, kWindowWidth, kWindowHeight, &pixels)) return false;
  *block_mismatches = 0;
  for (int y = 0; y < kRomFrameHeight; y++) {
    for (int x = 0; x < kRomFrameWidth; x++) {
      const uint32_t want = expected.pixels[y * kRomFrameWidth + x];
      top_left->pixels[y * kRomFrameWidth + x] = pixels[static_cast<size_t>(y * kScale) * kWindowWidth + x * kScale];
      for (int dy = 0; dy < kScale; dy++) {
        for (int dx = 0; dx < kScale; dx++) {
          if (!rom_pixel_matches(pixels[static_cast<size_t>(y * kScale + dy) * kWindowWidth + x * kScale + dx], want)) {
            ++*block_mismatches;
          }
        }
      }
    }
  }
  return true;
}

// Child: opens the window from settings with OutputMethod taken from
// OUTPUT_TEST_METHOD, presents the pattern and compares.
TEST(OutputSdlWindowChild, DISABLED_PresentsAFrame) {
  const char* method = getenv("OUTPUT_TEST_METHOD");
  ASSERT_NE(method, nullptr);
  const std::string dir = config_scratch(std::string("window-") + method);
  HostConfig config;
  load_text(&config, dir,
            std::string("[Graphics]\nWindowSize = 512x448\nIgnoreAspectRatio = 1\nLinearFiltering = 0\n"
                        "Renderer = auto\nOutputMethod = ") +
                method + "\n");
  ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
  GameDescriptor descriptor{};
  descriptor.display_name = "Window test";
  VideoOutput video;
  ASSERT_TRUE(video_open(&video, &config, &descriptor, nullptr));
  printf("renderer=%s\n", SDL_GetRendererName(video.sdl.renderer));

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
  uint32_t frame_mismatches = kRomFramePixels, block_mismatches = kRomFramePixels * 4;
  bool grabbed = false;
  // The window maps and shows its first picture in its own time: present
  // until the picture arrives, for at most a few seconds.
  for (int attempt = 0; attempt < 150; attempt++) {
    frame_present(layout.get());
    SDL_PumpEvents();
    if (compare_window(grab, window, *expected, actual.get(), &block_mismatches)) {
      grabbed = true;
      frame_mismatches = rom_frame_compare(*actual, *expected, nullptr);
      if (frame_mismatches == 0 && block_mismatches == 0) break;
    }
    SDL_Delay(20);
  }
  printf("grabbed=%d frame_mismatches=%u block_mismatches=%u\n", grabbed ? 1 : 0, frame_mismatches,
         block_mismatches);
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
    bool falls_back;
  };
  const Case cases[] = {{"SDL", "sdl", false}, {"SDL-Software", "sdl-software", false}, {"OpenGL", "sdl", true}};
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
    EXPECT_NE(result.err.find(std::string("renderer initialized: ") + c.backend + "\n"), std::string::npos)
        << c.method << ": " << result.err;
    EXPECT_EQ(result.err.find("this build has no OpenGL output yet; using the SDL renderer") != std::string::npos,
              c.falls_back)
        << c.method << ": " << result.err;
    if (std::string(c.method) == "SDL-Software") {
      EXPECT_NE(result.out.find("renderer=software\n"), std::string::npos) << result.out;
    }
  }
}

}  // namespace

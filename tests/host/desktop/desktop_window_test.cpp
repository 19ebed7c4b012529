// The program itself on a real window: the demo cartridge played by the
// executable with the SDL renderer at exactly twice the picture's size, the
// aspect ignored and nearest filtering, must put on the X server the frame
// the machine renders for it, each frame pixel a 2 x 2 block, by the rule
// the test ROMs' pictures are compared with. The program runs as a child
// process; the test finds its window by process id, reads it back and ends
// the run with a quit signal.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "game/rom_image.h"
#include "tests/host/video/x_window_grab.h"
#include "tests/support/child_process.h"
#include "tests/support/scratch_dir.h"
#include "tools/headless/rom_run.h"

namespace {

constexpr int kScale = 2;
constexpr int kWindowWidth = kRomFrameWidth * kScale, kWindowHeight = kRomFrameHeight * kScale;
// The demo shows a still picture until the pad moves its ball: the frame of
// a later moment is this one.
constexpr uint32_t kFrames = 60;

// Frame pixels whose block in the window's picture does not match them; -1
// while the window cannot be read.
int64_t window_mismatches(XWindowGrab* grab, unsigned long window, const RomFrame& frame) {
  std::vector<uint32_t> pixels;
  if (window == 0 || !x_grab_window(grab, window, kWindowWidth, kWindowHeight, &pixels)) return -1;
  int64_t mismatches = 0;
  for (int y = 0; y < kRomFrameHeight; y++) {
    for (int x = 0; x < kRomFrameWidth; x++) {
      const uint32_t want = frame.pixels[y * kRomFrameWidth + x];
      bool matches = true;
      for (int dy = 0; dy < kScale; dy++) {
        for (int dx = 0; dx < kScale; dx++) {
          matches &= rom_pixel_matches(pixels[static_cast<size_t>(y * kScale + dy) * kWindowWidth + x * kScale + dx],
                                       want);
        }
      }
      mismatches += matches ? 0 : 1;
    }
  }
  return mismatches;
}

long read_pid(const std::string& path) {
  std::ifstream file(path);
  long pid = 0;
  file >> pid;
  return pid;
}

TEST(DesktopWindow, TheProgramsWindowShowsTheFrameTheMachineRendered) {
  const char* display = getenv("DISPLAY");
  if (display == nullptr || display[0] == '\0') GTEST_SKIP() << "no X display (tools/test.sh runs under Xvfb)";
  std::vector<uint8_t> rom;
  char message[512] = "";
  ASSERT_TRUE(rom_image_read_file(BRINDLE_DEMO_ROM, &rom, message, sizeof message)) << message;
  auto expected = std::make_unique<RomRun>();
  ASSERT_TRUE(rom_run(rom.data(), rom.size(), kFrames, 0, expected.get())) << expected->message;

  const std::string dir = test_scratch_dir("desktop-scratch", "window");
  const std::string config = dir + "/test-config.ini";
  std::ofstream(config) << "[Graphics]\nWindowSize = 512x448\nIgnoreAspectRatio = 1\nLinearFiltering = 0\n"
                           "OutputMethod = SDL\nFullscreen = 0\n[Sound]\nEnableAudio = 0\n";
  const std::string pid_file = dir + "/program.pid";
  std::remove(pid_file.c_str());
  // SDL loads the X11 and GL libraries and unloads them at its quit; their
  // leftovers are in no module a leak suppression could name.
  const char* asan = getenv("ASAN_OPTIONS");
  ChildRun run;
  run.cwd = dir;
  run.timeout_seconds = 120;  // a hang guard, not a timing check
  run.env = {{"SDL_VIDEO_DRIVER", "x11"},
             {"WAYLAND_DISPLAY", ""},
             {"SDL_AUDIO_DRIVER", "dummy"},
             {"ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":detect_leaks=0"}};
  // The shell gives the program's process id to the test, and passes the
  // quit signal's exit code on.
  run.args = {"-c", "\"$0\" \"$@\" & pid=$!; echo $pid > " + child_shell_quote(pid_file) + "; wait $pid",
              BRINDLE_PROGRAM, "--config", config, BRINDLE_DEMO_ROM};
  ChildResult result{};
  std::thread child([&] { result = run_child("/bin/sh", run, dir); });

  long pid = 0;
  for (int attempt = 0; attempt < 500 && pid == 0; attempt++) {
    pid = read_pid(pid_file);
    if (pid == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  XWindowGrab* grab = x_grab_open();
  int64_t first = -1;
  if (pid != 0 && grab != nullptr) {
    // The window maps and shows its first frames in its own time.
    for (int attempt = 0; attempt < 1500 && first != 0; attempt++) {
      first = window_mismatches(grab, x_grab_find_window_of_pid(grab, pid), expected->frame);
      if (first != 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  // Well past the frame count compared with, the picture is still the same.
  // The test run's other windows share the display and may lie over this one
  // for a moment: it is read again until it shows.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  int64_t later = -1;
  if (pid != 0 && grab != nullptr) {
    for (int attempt = 0; attempt < 500 && later != 0; attempt++) {
      later = window_mismatches(grab, x_grab_find_window_of_pid(grab, pid), expected->frame);
      if (later != 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  if (pid != 0) kill(static_cast<pid_t>(pid), SIGTERM);
  child.join();
  x_grab_close(grab);

  ASSERT_NE(pid, 0) << result.err;
  ASSERT_NE(grab, nullptr);
  EXPECT_EQ(first, 0) << "-1: no window of the program could be read\n" << result.err;
  EXPECT_EQ(later, 0) << result.err;
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_NE(result.err.find("renderer initialized: sdl\n"), std::string::npos) << result.err;
  unsigned frames = 0;
  const size_t at = result.err.find("exit: quit signal after ");
  ASSERT_NE(at, std::string::npos) << result.err;
  ASSERT_EQ(sscanf(result.err.c_str() + at, "exit: quit signal after %u frames", &frames), 1);
  EXPECT_GE(frames, kFrames);
}

}  // namespace

// Rewind through the desktop's own main loop, in a child process with SDL's
// dummy drivers: the Rewind key (F12) opens the filmstrip with the guest
// frozen, two Left presses and Return commit the snapshot of two frames
// before, and the game goes on from it as it went on the first time.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "game/dustfall_game.h"
#include "game/game_descriptor.h"
#include "host/desktop/desktop_main.h"
#include "host/saves/savestate_file.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/self_child.h"

namespace {

constexpr uint32_t kOpenAtFrame = 20;
std::vector<std::vector<uint8_t>> g_images(64);

// A press and its release.
void push_key(SDL_Keycode key, SDL_Scancode scancode) {
  SDL_Event event{};
  event.key.key = key;
  event.key.scancode = scancode;
  for (const bool down : {true, false}) {
    event.type = down ? SDL_EVENT_KEY_DOWN : SDL_EVENT_KEY_UP;
    event.key.down = down;
    SDL_PushEvent(&event);
  }
}

// The filmstrip's keys, once the main loop has taken the Rewind key: with
// no frame delay nothing pumps the events between that and the filmstrip.
void send_filmstrip_keys() {
  for (int i = 0; i < 5000 && SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_EVENT_KEY_DOWN, SDL_EVENT_KEY_DOWN) > 0;
       i++) {
    SDL_Delay(2);
  }
  SDL_Delay(50);
  push_key(SDLK_LEFT, SDL_SCANCODE_LEFT);
  push_key(SDLK_LEFT, SDL_SCANCODE_LEFT);
  push_key(SDLK_RETURN, SDL_SCANCODE_RETURN);
}

std::thread g_key_sender;

void after_frame(const GamePostFrameInfo* info) {
  const uint32_t frame = info->frame_count;
  if (frame >= g_images.size()) return;
  g_images[frame].resize(savestate_save_memory(nullptr, 0));
  savestate_save_memory(g_images[frame].data(), g_images[frame].size());
  if (frame == kOpenAtFrame) {
    push_key(SDLK_F12, SDL_SCANCODE_F12);
    g_key_sender = std::thread(send_filmstrip_keys);
  }
  if (frame == kOpenAtFrame + 1) {
    fprintf(stderr, "[check] frame 19 and 20 differ: %d; frame 21 is frame 19 again: %d\n",
            g_images[kOpenAtFrame - 1] != g_images[kOpenAtFrame], g_images[frame] == g_images[kOpenAtFrame - 1]);
  }
}

TEST(DesktopRewindChild, DISABLED_Run) {
  static GameDescriptor descriptor = kDustfallDescriptor;
  descriptor.on_post_frame = after_frame;
  std::string config = getenv("REWIND_TEST_CONFIG");
  std::string rom = getenv("REWIND_TEST_ROM");
  char program[] = "brindle";
  char config_flag[] = "--config";
  char* argv[] = {program, config_flag, config.data(), rom.data(), nullptr};
  EXPECT_EQ(brindle_desktop_main(&descriptor, 4, argv), 0);
  if (g_key_sender.joinable()) g_key_sender.join();
}

TEST(DesktopRewind, TheRewindKeyStepsTheGameBackToTheChosenSnapshot) {
  const std::string dir = test_scratch_dir("desktop-rewind", "filmstrip");
  const std::string config = dir + "/test-config.ini";
  std::ofstream(config) << "[Sound]\nEnableAudio = 0\n[General]\nDisableFrameDelay = 1\n";
  ChildRun run;
  run.cwd = dir;
  run.env = {
      {"SDL_VIDEO_DRIVER", "dummy"},  {"SDL_AUDIO_DRIVER", "dummy"},
      {"BRINDLE_RUN_FRAMES", "30"},   {"BRINDLE_REWIND_INTERVAL", "1"},
      {"REWIND_TEST_CONFIG", config}, {"REWIND_TEST_ROM", std::string(BRINDLE_TEST_ROM_DIR) + "/state_soak.sfc"}};
  const ChildResult result = run_self_test(self_program_path(), "DesktopRewindChild.DISABLED_Run", run, dir);
  EXPECT_EQ(result.exit_code, 0) << result.err << result.out;
  for (const char* text : {"rewind filmstrip OPEN - guest frozen until it closes", "rewind filmstrip CLOSED after ",
                           "[check] frame 19 and 20 differ: 1; frame 21 is frame 19 again: 1",
                           "exit: RUN_FRAMES reached after 30 frames"}) {
    EXPECT_NE(result.err.find(text), std::string::npos) << text << "\n" << result.err;
  }
}

}  // namespace

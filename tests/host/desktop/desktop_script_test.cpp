// The program driven by input scripts from start to exit, as the project's
// headless end-to-end runs drive it (SDL's dummy drivers, a configuration of
// the test's own, no pacing): each script command's effect seen through the
// state dumps it writes, the exit codes of a quit and of a timed-out wait, a
// malformed line reported with its number, and the per-frame dump of shared
// test ROMs against their reference pictures.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "game/rom_image.h"
#include "tests/support/child_process.h"
#include "tests/support/scratch_dir.h"
#include "tools/headless/rom_run.h"
#include "tools/romshot/frame_png.h"

namespace {

namespace fs = std::filesystem;

// No sleeping between frames, no sound device: the runs take what the
// machine takes.
constexpr char kFastConfig[] = "[Graphics]\nVSync = 0\n[General]\nDisableFrameDelay = 1\n[Sound]\nEnableAudio = 0\n";
// WRAM the demo cartridge leaves alone.
constexpr size_t kQuietWram = 0x1F100;

std::vector<uint8_t> read_bytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::string fresh_dir(const std::string& name) {
  const std::string dir = test_scratch_dir("desktop-script", name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// The program run in `dir` on the demo cartridge with `script`.
ChildResult run_script(const std::string& dir, const std::string& script, const std::string& config = kFastConfig,
                       std::vector<std::pair<std::string, std::string>> env = {}) {
  std::ofstream(dir + "/test.script") << script;
  std::ofstream(dir + "/test-config.ini") << config;
  ChildRun run;
  run.cwd = dir;
  run.args = {"--config", dir + "/test-config.ini", "--script", dir + "/test.script", BRINDLE_DEMO_ROM};
  run.env = {{"SDL_VIDEO_DRIVER", "dummy"}, {"SDL_AUDIO_DRIVER", "dummy"}, {"BRINDLE_DUMP_DIR", dir}};
  run.env.insert(run.env.end(), env.begin(), env.end());
  run.timeout_seconds = 120;  // a hang guard, not a timing check
  return run_child(BRINDLE_PROGRAM, run, dir);
}

TEST(DesktopScript, EachCommandActsOnTheRun) {
  struct Case {
    const char* name;
    const char* script;
    int exit_code;
    std::vector<const char*> says;
    // A dump the script wrote and a WRAM byte it must hold; -1 for none.
    const char* dump;
    long wram_offset;
    int wram_value;
  };
  const Case cases[] = {
      {"poke",
       "wait 2\npoke 1F100 5A\nwait 1\ndump after\nquit\n",
       0,
       {"script: loaded 3 entries from", "script f=", " dump after ok", " quit", "exit: script quit after "},
       "after",
       static_cast<long>(kQuietWram),
       0x5A},
      {"forcepoke holds against the game's own writes",
       "forcepoke 1F100 C3\nwait 5\ndump held\nquit\n",
       0,
       {" dump held ok"},
       "held",
       static_cast<long>(kQuietWram),
       0xC3},
      {"pokefor",
       "pokefor 1F100 0102 3\nwait 1\ndump d\nquit\n",
       0,
       {" dump d ok"},
       "d",
       static_cast<long>(kQuietWram) + 1,
       0x02},
      {"until ok", "poke 1F100 09\nuntil 1F100 == 9\nquit\n", 0, {"until 1F100 ok after"}, nullptr, -1, 0},
      {"until times out",
       "until 1F100 == 1 5\npress a\n",
       3,
       {"until 1F100 timed out after 5 frames", "exit: script until timed out after "},
       nullptr,
       -1,
       0},
      {"turbo", "turbo on\nwait 3\nturbo off\nquit\n", 0, {" turbo on", " turbo off"}, nullptr, -1, 0},
      {"reset", "wait 2\nreset\nwait 1\nquit\n", 0, {"console reset"}, nullptr, -1, 0},
      {"malformed line",
       "press a\njump 3\nturbo on\nquit\n",
       0,
       {"script: unknown command 'jump' (line 2)"},
       nullptr,
       -1,
       0},
      {"bad turbo line",
       "turbo maybe\nwait 100\n",
       3,
       {"script: expected 'turbo on' or 'turbo off': turbo maybe (line 1)",
        "exit: script until timed out after 0 frames"},
       nullptr,
       -1,
       0},
  };
  int index = 0;
  for (const Case& c : cases) {
    const std::string dir = fresh_dir("command-" + std::to_string(index++));
    const ChildResult result = run_script(dir, c.script);
    EXPECT_EQ(result.exit_code, c.exit_code) << c.name << "\n" << result.err;
    for (const char* text : c.says)
      EXPECT_NE(result.err.find(text), std::string::npos) << c.name << ": " << text << "\n" << result.err;
    if (c.dump != nullptr) {
      const std::vector<uint8_t> wram = read_bytes(dir + "/" + c.dump + ".wram.bin");
      ASSERT_EQ(wram.size(), 131072u) << c.name;
      EXPECT_EQ(wram[static_cast<size_t>(c.wram_offset)], c.wram_value) << c.name;
      EXPECT_TRUE(fs::exists(dir + "/" + c.dump + ".fb.bmp")) << c.name;
      EXPECT_TRUE(fs::exists(dir + "/" + c.dump + ".info.json")) << c.name;
    }
  }
}

// The pad: a held D-pad moves the demo's ball, which the picture shows.
TEST(DesktopScript, PressedButtonsReachTheGame) {
  const std::string dir = fresh_dir("press");
  const ChildResult result =
      run_script(dir, "wait 10\ndump still\npress right 20\nwait 2\ndump moved\nwait 10\ndump again\nquit\n");
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const std::vector<uint8_t> still = read_bytes(dir + "/still.fb.bgrx");
  const std::vector<uint8_t> moved = read_bytes(dir + "/moved.fb.bgrx");
  const std::vector<uint8_t> again = read_bytes(dir + "/again.fb.bgrx");
  ASSERT_EQ(still.size(), 256u * 224 * 4);
  EXPECT_NE(still, moved) << "the ball moved while right was held";
  EXPECT_EQ(moved, again) << "and stays once it is let go";
}

TEST(DesktopScript, LoadstateLoadsASlot) {
  const std::string dir = fresh_dir("loadstate");
  // A first run leaves its autosave; the second loads it as slot 3.
  ASSERT_EQ(run_script(dir, "wait 2\npoke 1F100 77\nwait 2\nquit\n",
                       "[General]\nAutosave = 1\nDisableFrameDelay = 1\n"
                       "[Graphics]\nVSync = 0\n[Sound]\nEnableAudio = 0\n")
                .exit_code,
            0);
  ASSERT_TRUE(fs::exists(dir + "/saves/autosave.sav"));
  fs::copy_file(dir + "/saves/autosave.sav", dir + "/saves/save3.sav", fs::copy_options::overwrite_existing);
  const ChildResult result = run_script(dir, "wait 2\ndump before\nloadstate 19\nwait 1\ndump after\nquit\n");
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_NE((result.out + result.err).find("Loading slot 3"), std::string::npos) << result.out << result.err;
  EXPECT_EQ(read_bytes(dir + "/before.wram.bin")[kQuietWram], 0);
  EXPECT_EQ(read_bytes(dir + "/after.wram.bin")[kQuietWram], 0x77) << "19 & 15 is slot 3";
}

// "--framedump" with pictures: the frames of shared test ROMs as the reference
// pictures show them, numbered as the per-frame JSON numbers them.
TEST(DesktopScript, FrameDumpsOfTestRomsMatchTheirPictures) {
  const char* roms[] = {"ppu/8x8BG1Map2BPP32x328PAL", "cpu/CPUADC"};
  for (const char* name : roms) {
    const std::string dir = fresh_dir(std::string("framedump-") + fs::path(name).filename().string());
    const std::string rom = std::string(BRINDLE_SHARED_DIR) + "/testdata/roms/" + name;
    std::ofstream(dir + "/test-config.ini") << kFastConfig;
    ChildRun run;
    run.cwd = dir;
    run.args = {"--config", dir + "/test-config.ini", "--framedump", dir + "/dump", rom + ".sfc"};
    run.env = {{"SDL_VIDEO_DRIVER", "dummy"},
               {"SDL_AUDIO_DRIVER", "dummy"},
               {"BRINDLE_RUN_FRAMES", "180"},
               {"BRINDLE_FRAMEDUMP_PIXELS", "1"},
               {"BRINDLE_FRAMEDUMP_START", "179"}};
    run.timeout_seconds = 120;
    const ChildResult result = run_child(BRINDLE_PROGRAM, run, dir);
    ASSERT_EQ(result.exit_code, 0) << name << "\n" << result.err;
    EXPECT_NE(result.err.find("framedump: writing to '" + dir + "/dump' frames 179..4294967295"), std::string::npos)
        << result.err;
    EXPECT_TRUE(fs::exists(dir + "/dump/frame_000179.json")) << name;
    EXPECT_FALSE(fs::exists(dir + "/dump/frame_000178.json")) << name;
    const std::vector<uint8_t> bmp = read_bytes(dir + "/dump/frame_000179.bmp");
    ASSERT_EQ(bmp.size(), 54u + 256 * 224 * 4) << name;
    auto shown = std::make_unique<RomFrame>();
    memcpy(shown->pixels, bmp.data() + 54, sizeof shown->pixels);
    for (uint32_t& pixel : shown->pixels) pixel &= 0x00FFFFFF;
    auto expected = std::make_unique<RomFrame>();
    char message[512] = "";
    ASSERT_TRUE(rom_frame_read_png((rom + ".png").c_str(), expected.get(), message, sizeof message)) << message;
    EXPECT_EQ(rom_frame_compare(*shown, *expected, nullptr), 0u) << name;
  }
}

}  // namespace

namespace {

// BRINDLE_VOLUME_DEMO steps the volume down once, at its frame, and the end
// of the run writes it into the run's own configuration.
TEST(DesktopHooks, TheVolumeDemoStepsTheVolumeDownOnceAtItsFrame) {
  const std::string dir = fresh_dir("volume-demo");
  const std::string config = dir + "/test-config.ini";
  std::ofstream(config) << kFastConfig << "Volume = 100\n";
  ChildRun run;
  run.cwd = dir;
  run.args = {"--config", config, BRINDLE_DEMO_ROM};
  run.env = {{"SDL_VIDEO_DRIVER", "dummy"},
             {"SDL_AUDIO_DRIVER", "dummy"},
             {"BRINDLE_RUN_FRAMES", "4"},
             {"BRINDLE_VOLUME_DEMO", "2"}};
  const ChildResult result = run_child(BRINDLE_PROGRAM, run, dir);
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_NE(result.err.find("volume: 95%"), std::string::npos) << result.err;
  EXPECT_EQ(result.err.find("volume: 90%"), std::string::npos) << "once";
  std::ifstream file(config);
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_NE(text.str().find("Volume = 95"), std::string::npos) << text.str();
}

}  // namespace

namespace {

// The overlay self-tests drive the save-state browser from the pad: a save
// and a load at one frame, a load of that slot at a later one.
TEST(DesktopHooks, TheOverlaySelfTestsSaveAndLoadThroughTheBrowser) {
  const std::string dir = fresh_dir("overlay-selftest");
  std::ofstream(dir + "/test-config.ini") << kFastConfig;
  ChildRun run;
  run.cwd = dir;
  run.args = {"--config", dir + "/test-config.ini", BRINDLE_DEMO_ROM};
  run.env = {{"SDL_VIDEO_DRIVER", "dummy"},
             {"SDL_AUDIO_DRIVER", "dummy"},
             {"BRINDLE_RUN_FRAMES", "12"},
             {"BRINDLE_OVERLAY_SELFTEST", "3"},
             {"BRINDLE_OVERLAY_SELFTEST_SAVELOAD", "1"},
             {"BRINDLE_OVERLAY_SELFTEST_LOADAT", "8"}};
  const ChildResult result = run_child(BRINDLE_PROGRAM, run, dir);
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const char* lines[] = {"[overlay_selftest] opening save-state browser at frame 3\n",
                         "[overlay_selftest] pad X (save)...\n",
                         "[overlay_selftest] pad A (load)...\n",
                         "[overlay_selftest] after load, menu is closed\n",
                         "[overlay_selftest] pumped 30 present passes, closed: ok\n",
                         "[overlay_selftest] loading the state saved earlier, at frame 8\n",
                         "[overlay_selftest] load issued\n"};
  size_t at = 0;
  for (const char* line : lines) {
    at = result.out.find(line, at);
    EXPECT_NE(at, std::string::npos) << line << result.out;
    if (at == std::string::npos) break;
  }
  EXPECT_TRUE(fs::exists(dir + "/saves/save0.sav"));
  EXPECT_NE(result.err.find("savestate load: saves/save0.sav"), std::string::npos) << result.err;
}

}  // namespace

namespace {

// BRINDLE_OVERLAY_SELFTEST_PAD: the virtual pad opens the browser and the
// filmstrip through their gestures and closes each from inside; a gesture
// switched off leaves its overlay shut and the verdict a failure.
TEST(DesktopHooks, TheSelfTestPadOpensAndClosesBothOverlaysFromItsGestures) {
  const struct {
    const char* name;
    const char* config;
    std::vector<const char*> says;  // on standard output, in this order
    std::vector<const char*> logs;  // on standard error
  } cases[] = {
      {"both open",
       "",
       {"[overlay_selftest_pad] virtual gamepad attached\n",
        "Found controller 'brindle self-test pad' assigning to player 1\n",
        "[overlay_selftest_pad] frame 5: holding Select+R on the pad\n",
        "[overlay_selftest_pad] frame 65: holding Select+R3 on the pad\n",
        "[overlay_selftest_pad] ok: browser and rewind both opened and closed from the pad\n"},
       {"save-state browser OPEN", "save-state browser CLOSED after ", "rewind filmstrip OPEN",
        "rewind filmstrip CLOSED after ", "exit: RUN_FRAMES reached after 126 frames"}},
      {"rewind gesture off",
       "[Controller]\nRewindGesture = none\n",
       {"[overlay_selftest_pad] frame 65: holding Select+R3 on the pad\n",
        "[overlay_selftest_pad] FAIL: rewind never opened from the pad gesture\n", "[overlay_selftest_pad] FAIL\n"},
       {"save-state browser CLOSED after "}},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = fresh_dir("selftest-pad-" + std::to_string(index++));
    std::ofstream(dir + "/test-config.ini") << kFastConfig << c.config;
    ChildRun run;
    run.cwd = dir;
    run.args = {"--config", dir + "/test-config.ini", BRINDLE_DEMO_ROM};
    run.env = {{"SDL_VIDEO_DRIVER", "dummy"},
               {"SDL_AUDIO_DRIVER", "dummy"},
               {"BRINDLE_RUN_FRAMES", "126"},
               {"BRINDLE_OVERLAY_SELFTEST_PAD", "5"}};
    run.timeout_seconds = 120;  // a hang guard, not a timing check
    const ChildResult result = run_child(BRINDLE_PROGRAM, run, dir);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    size_t at = 0;
    for (const char* line : c.says) {
      at = result.out.find(line, at);
      EXPECT_NE(at, std::string::npos) << line << result.out;
      if (at == std::string::npos) break;
    }
    for (const char* text : c.logs) EXPECT_NE(result.err.find(text), std::string::npos) << text << "\n" << result.err;
    EXPECT_EQ(result.err.find("did not close from the pad"), std::string::npos) << result.err;
  }
}

}  // namespace

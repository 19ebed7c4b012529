// The desktop runtime from start to exit, run as a child process with SDL's
// dummy video and audio drivers, a configuration of the test's own, a frame
// limit and a working directory of its own: the exit codes of bad command
// lines, ROMs that cannot be run and failed starts; the start-up's lines and
// the exit line; the battery file, the autosave and the resume file; a
// quit signal that ends the run the normal way; the rewind ring taking its
// snapshots; and a relative program path that still finds "keybinds.ini"
// beside the executable.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <csignal>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "game/rom_image.h"
#include "tests/support/child_process.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

const std::string kRom = std::string(BRINDLE_TEST_ROM_DIR) + "/boot_nmi.sfc";
// The header's chip type and SRAM size bytes of the LoROM test ROMs.
constexpr size_t kHeaderChipType = 0x7FD6;
constexpr size_t kHeaderSramSize = 0x7FD8;
constexpr size_t kSramBytes = 2048;

std::string scratch_dir(const std::string& name) { return test_scratch_dir("desktop-scratch", name); }

void write_text(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary);
  file << text;
}

std::vector<char> read_bytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The program as a hard link in `dir`/bin: what it keeps beside itself
// ("rom.cfg", and without --config everything else) stays in the test's
// folder.
std::string program_in(const std::string& dir) {
  const std::string path = dir + "/bin/brindle";
  if (!fs::exists(path)) {
    fs::create_directories(dir + "/bin");
    fs::create_hard_link(BRINDLE_PROGRAM, path);
  }
  return path;
}

// A copy of the test ROM whose header gives it 2 KiB of battery-backed SRAM.
std::string sram_rom(const std::string& dir) {
  const std::string path = dir + "/sram.sfc";
  std::vector<char> bytes = read_bytes(kRom);
  EXPECT_GT(bytes.size(), kHeaderSramSize);
  bytes[kHeaderChipType] = 0x02;
  bytes[kHeaderSramSize] = 0x01;
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

// A run in `dir` with its own configuration (`config_text`) and the dummy
// drivers; `frames` 0 sets no frame limit.
ChildRun desktop_run(const std::string& dir, const std::string& config_text, std::vector<std::string> args,
                     unsigned frames) {
  const std::string config = dir + "/test-config.ini";
  write_text(config, config_text);
  ChildRun run;
  run.cwd = dir;
  run.args = {"--config", config};
  run.args.insert(run.args.end(), args.begin(), args.end());
  run.env = {{"SDL_VIDEO_DRIVER", "dummy"}, {"SDL_AUDIO_DRIVER", "dummy"}};
  if (frames != 0) run.env.emplace_back("BRINDLE_RUN_FRAMES", std::to_string(frames));
  return run;
}

const char kQuietConfig[] = "[Sound]\nEnableAudio = 0\n";
const char kAudioConfig[] = "[Sound]\nEnableAudio = 1\n";

struct StartCase {
  const char* name;
  const char* config;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;  // added to the dummy drivers
  unsigned frames;
  int exit_code;
  std::vector<const char*> says;  // on standard error
};

TEST(DesktopMain, RunsFromStartToExitWithTheExitCodeOfEachOutcome) {
  const StartCase cases[] = {
      {"help", kQuietConfig, {"--help"}, {}, 0, 0, {"usage: "}},
      {"unknown option", kQuietConfig, {"--bogus"}, {}, 0, 2, {"unknown option: --bogus", "usage: "}},
      {"coverage without on or off", kQuietConfig, {"--coverage-capture=maybe", kRom}, {}, 0, 2, {"usage: "}},
      {"both launcher options", kQuietConfig, {"--launcher", "--no-launcher", kRom}, {}, 0, 2, {"usage: "}},
      {"an option without its path", kQuietConfig, {kRom, "--script"}, {}, 0, 2, {"usage: "}},
      {"three frames with sound",
       kAudioConfig,
       {kRom},
       {},
       3,
       0,
       {"host_report: Dustfall", "rom resolved: ", "SDL init ok: video=dummy audio=dummy", "SnesInit: ok",
        "audio device opened: ", "entering main loop", "exit: RUN_FRAMES reached after 3 frames"}},
      {"one frame", kQuietConfig, {kRom}, {}, 1, 0, {"audio disabled in config", "exit: RUN_FRAMES reached after 1 frames"}},
      {"player 2's gamepad turned off",
       "[Sound]\nEnableAudio = 0\n[GamepadMap]\nEnableGamepad2 = false\n",
       {kRom},
       {},
       1,
       0,
       {"[Gamepad] SDL reports ", " joystick(s). enable_gamepad=[1,0]", "exit: RUN_FRAMES reached after 1 frames"}},
      {"frame blending",
       "[Sound]\nEnableAudio = 0\n[Graphics]\nFrameBlend = 1\n",
       {kRom},
       {},
       3,
       0,
       {"frame blending on ([Graphics] FrameBlend)", "exit: RUN_FRAMES reached after 3 frames"}},
      {"launcher asked for without a desktop",
       kQuietConfig,
       {"--launcher", kRom},
       {},
       2,
       0,
       {"exit: RUN_FRAMES reached after 2 frames"}},
      {"run-ahead from the setting",
       "[General]\nRunAhead = 2\n[Sound]\nEnableAudio = 1\n",
       {kRom},
       {},
       5,
       0,
       {"[runahead] 2 frame(s)\n", "[runahead] snapshot buffer is ", "exit: RUN_FRAMES reached after 5 frames"}},
      {"run-ahead from the environment over the setting",
       "[General]\nRunAhead = 1\n[Sound]\nEnableAudio = 0\n",
       {kRom},
       {{"BRINDLE_RUNAHEAD", "9"}},
       3,
       0,
       {"[runahead] 1 frame(s)\n[runahead] 4 frame(s)\n", "exit: RUN_FRAMES reached after 3 frames"}},
      {"no ROM in an unattended run", kQuietConfig, {}, {}, 2, 1, {"No ROM selected", "You must legally own a copy of"}},
      {"an audio driver that does not exist",
       kAudioConfig,
       {kRom},
       {{"SDL_AUDIO_DRIVER", "no-such-driver"}},
       2,
       1,
       {"Failed to"}},
  };
  int index = 0;
  for (const StartCase& c : cases) {
    // A folder per case: a ROM one run chose is remembered beside the program.
    const std::string dir = scratch_dir("outcome-" + std::to_string(index++));
    ChildRun run = desktop_run(dir, c.config, c.args, c.frames);
    for (const auto& [name, value] : c.env) {
      bool replaced = false;
      for (auto& entry : run.env) {
        if (entry.first == name) {
          entry.second = value;
          replaced = true;
        }
      }
      if (!replaced) run.env.emplace_back(name, value);
    }
    const ChildResult result = run_child(program_in(dir), run, dir);
    EXPECT_EQ(result.exit_code, c.exit_code) << c.name << ": " << result.err << result.out;
    const std::string both = result.err + result.out;
    for (const char* text : c.says) EXPECT_NE(both.find(text), std::string::npos) << c.name << ": " << text << "\n" << both;
    if (c.exit_code != 0) {
      EXPECT_EQ(both.find("exit: RUN_FRAMES"), std::string::npos) << c.name << ": no frames run";
    }
  }
}

// Nothing a ROM name points at may hang the program or fill its memory.
TEST(DesktopMain, RomFilesThatCannotBeRunExitWithOneAndSayWhy) {
  const std::string dir = scratch_dir("bad_rom");
  const std::string fifo = dir + "/fifo.sfc";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string too_large = dir + "/too_large.sfc";
  FILE* file = fopen(too_large.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  fclose(file);
  ASSERT_EQ(truncate(too_large.c_str(), static_cast<off_t>(kRomFileMaximumSize + 1)), 0);  // sparse
  struct BadRom {
    std::string path;
    const char* says;
  };
  const BadRom cases[] = {
      {"/dev/zero", "/dev/zero is a device, not a regular file"},
      {fifo, "is a named pipe, not a regular file"},
      {dir, "is a directory, not a regular file"},
      {too_large, "is larger than 8389120 bytes"},
      {dir + "/missing.sfc", "cannot open"},
  };
  for (const BadRom& c : cases) {
    ChildRun run = desktop_run(dir, kQuietConfig, {c.path}, 1);
    run.timeout_seconds = 10;
    const ChildResult result = run_child(program_in(dir), run, dir);
    EXPECT_EQ(result.exit_code, 1) << c.path << ": " << result.err;
    EXPECT_NE(result.err.find(c.says), std::string::npos) << c.path << ": " << result.err;
    EXPECT_EQ(result.err.find("entering main loop"), std::string::npos) << c.path;
  }
}

TEST(DesktopMain, BatteryRamIsLoadedAtStartAndWrittenAtExit) {
  const std::string dir = scratch_dir("battery");
  const std::string rom = sram_rom(dir);
  const ChildResult first = run_child(program_in(dir), desktop_run(dir, kQuietConfig, {rom}, 2), dir);
  ASSERT_EQ(first.exit_code, 0) << first.err;
  ASSERT_TRUE(fs::exists(dir + "/saves/save.srm")) << first.err;
  EXPECT_EQ(fs::file_size(dir + "/saves/save.srm"), kSramBytes);

  // The player's save goes through the run untouched (the test ROM never
  // writes SRAM): loaded whole, written back whole, the previous file kept
  // as the backup.
  std::string pattern(kSramBytes, '\0');
  for (size_t i = 0; i < pattern.size(); i++) pattern[i] = static_cast<char>(i * 7 + 3);
  write_text(dir + "/saves/save.srm", pattern);
  const ChildResult second = run_child(program_in(dir), desktop_run(dir, kQuietConfig, {rom}, 2), dir);
  ASSERT_EQ(second.exit_code, 0) << second.err;
  const std::vector<char> saved = read_bytes(dir + "/saves/save.srm");
  EXPECT_EQ(std::string(saved.begin(), saved.end()), pattern);
  EXPECT_TRUE(fs::exists(dir + "/saves/save.srm.bak"));
}

TEST(DesktopMain, AQuitSignalEndsTheRunTheNormalWayWithItsSaves) {
  const std::string dir = scratch_dir("signal");
  const std::string rom = sram_rom(dir);
  const int signals[] = {SIGTERM, SIGINT, SIGHUP};
  for (int signal_number : signals) {
    fs::remove_all(dir + "/saves");
    ChildRun run = desktop_run(dir, kQuietConfig, {rom}, 0);
    // One signal, sent by a shell once the run is under way (`timeout` would
    // signal its whole group, a second signal that ends the process at once).
    std::string script = "\"$0\" \"$@\" & pid=$!; sleep 1; kill -" + std::to_string(signal_number) +
                         " $pid; wait $pid";
    std::vector<std::string> args = {"-c", script, program_in(dir)};
    args.insert(args.end(), run.args.begin(), run.args.end());
    run.args = args;
    const ChildResult result = run_child("/bin/sh", run, dir);
    EXPECT_EQ(result.exit_code, 0) << signal_number << ": " << result.err;
    EXPECT_NE(result.err.find("exit: quit signal after "), std::string::npos) << signal_number << ": " << result.err;
    EXPECT_TRUE(fs::exists(dir + "/saves/save.srm")) << signal_number << ": " << result.err;
  }
}

TEST(DesktopMain, TheAutosaveIsWrittenAtExitAfterBatteryRam) {
  const std::string dir = scratch_dir("autosave");
  const std::string rom = sram_rom(dir);
  const char config[] = "[Sound]\nEnableAudio = 0\n[General]\nAutosave = 1\n";
  const ChildResult first = run_child(program_in(dir), desktop_run(dir, config, {rom}, 2), dir);
  ASSERT_EQ(first.exit_code, 0) << first.err;
  const std::vector<char> image = read_bytes(dir + "/saves/autosave.sav");
  ASSERT_GE(image.size(), 4u);
  EXPECT_EQ(std::string(image.begin(), image.begin() + 4), "SLTR");
  EXPECT_TRUE(fs::exists(dir + "/saves/save.srm"));
  EXPECT_GE(fs::last_write_time(dir + "/saves/autosave.sav"), fs::last_write_time(dir + "/saves/save.srm"));
  EXPECT_FALSE(fs::exists(dir + "/saves/save0.sav")) << "the autosave never shares a slot's file";
}

TEST(DesktopMain, AResumeStateOfThePlayersOwnIsKeptAndTheHostsOwnIsUsedUp) {
  const std::string dir = scratch_dir("resume");
  const std::string rom = sram_rom(dir);
  const char config[] = "[Sound]\nEnableAudio = 0\n[General]\nAutosave = 1\n";
  ASSERT_EQ(run_child(program_in(dir), desktop_run(dir, config, {rom}, 2), dir).exit_code, 0);
  const std::string players = dir + "/my-state.sav";
  fs::copy_file(dir + "/saves/autosave.sav", players);
  fs::copy_file(dir + "/saves/autosave.sav", dir + "/saves/resume.sav");

  struct ResumeCase {
    std::string path;
    bool kept;
  };
  const ResumeCase cases[] = {{players, true}, {dir + "/saves/resume.sav", false}};
  for (const ResumeCase& c : cases) {
    const ChildResult result =
        run_child(program_in(dir), desktop_run(dir, kQuietConfig, {"--resume-state", c.path, rom}, 2), dir);
    EXPECT_EQ(result.exit_code, 0) << c.path << ": " << result.err;
    EXPECT_NE(result.err.find("resume state "), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(": loaded"), std::string::npos) << result.err;
    EXPECT_EQ(fs::exists(c.path), c.kept) << c.path;
  }
}

// The setup build goes through the same start-up up to the machine, which it
// cannot build: it says so and ends through the fatal exit, before battery
// RAM was loaded, so the player's battery file is left as it was.
TEST(DesktopMain, TheSetupBuildSaysWhatItIsAndLeavesTheBatteryFileAlone) {
  const std::string dir = scratch_dir("setup");
  const std::string rom = sram_rom(dir);
  fs::create_directories(dir + "/saves");
  const std::string pattern(kSramBytes, '\x5A');
  write_text(dir + "/saves/save.srm", pattern);
  const std::string program = dir + "/bin/brindle-setup";
  fs::create_directories(dir + "/bin");
  fs::create_hard_link(BRINDLE_SETUP_PROGRAM, program);
  const ChildResult result = run_child(program, desktop_run(dir, kQuietConfig, {rom}, 1), dir);
  EXPECT_EQ(result.exit_code, 1) << result.err;
  EXPECT_NE(result.err.find("This is the setup build"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("Error: unable to load rom"), std::string::npos) << result.err;
  EXPECT_EQ(result.err.find("entering main loop"), std::string::npos) << result.err;
  const std::vector<char> kept = read_bytes(dir + "/saves/save.srm");
  EXPECT_EQ(std::string(kept.begin(), kept.end()), pattern);
  EXPECT_FALSE(fs::exists(dir + "/saves/save.srm.bak"));
}

// Without --config the program works beside its executable, so the keys the
// player set there are found even when it was started by a relative path
// from another folder.
TEST(DesktopMain, ARelativeProgramPathStillFindsKeybindsBesideTheExecutable) {
  const std::string dir = scratch_dir("relative");
  program_in(dir);
  write_text(dir + "/bin/keybinds.ini", "[player1]\na = q\n");
  write_text(dir + "/bin/config.ini", kQuietConfig);
  ChildRun run;
  run.cwd = dir;
  run.args = {kRom};
  run.env = {{"SDL_VIDEO_DRIVER", "dummy"}, {"SDL_AUDIO_DRIVER", "dummy"}, {"BRINDLE_RUN_FRAMES", "1"}};
  const ChildResult result = run_child("bin/brindle", run, dir);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  const std::string bin = fs::canonical(dir + "/bin").string();
  EXPECT_NE(result.out.find("[Keybinds] Loaded " + bin + "/keybinds.ini"), std::string::npos) << result.out;
  EXPECT_FALSE(fs::exists(dir + "/keybinds.ini")) << "no second keybinds.ini in the starting folder";
  EXPECT_TRUE(fs::exists(dir + "/bin/last_run_report.json"));
}

}  // namespace

// The rewind ring runs beside the main loop: built before the first frame
// from the settings and the environment, it takes its first snapshot when
// the first interval is over.
TEST(DesktopMain, TheRewindRingCapturesAsTheGameRuns) {
  struct RewindCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> env;
    unsigned frames;
    std::vector<const char*> says;
    std::vector<const char*> never;
  };
  const RewindCase cases[] = {
      {"defaults",
       {},
       7,
       {"[snes_rewind] 60 snapshots every 6 frames (6.0s of history)", "[snes_rewind] snapshot is "},
       {}},
      {"before the first interval is over", {}, 5, {"[snes_rewind] 60 snapshots every 6 frames"}, {"snapshot is"}},
      {"from the environment",
       {{"BRINDLE_REWIND_DEPTH", "8"}, {"BRINDLE_REWIND_INTERVAL", "2"}},
       2,
       {"[snes_rewind] 8 snapshots every 2 frames (0.3s of history)", "[snes_rewind] snapshot is "},
       {}},
      {"off", {{"BRINDLE_REWIND", "0"}}, 7, {}, {"[snes_rewind]"}},
  };
  int index = 0;
  for (const RewindCase& c : cases) {
    const std::string dir = scratch_dir("rewind-" + std::to_string(index++));
    ChildRun run = desktop_run(dir, kQuietConfig, {kRom}, c.frames);
    run.env.insert(run.env.end(), c.env.begin(), c.env.end());
    const ChildResult result = run_child(program_in(dir), run, dir);
    EXPECT_EQ(result.exit_code, 0) << c.name << ": " << result.err;
    for (const char* text : c.says) {
      EXPECT_NE(result.err.find(text), std::string::npos) << c.name << ": " << text << "\n" << result.err;
    }
    for (const char* text : c.never) {
      EXPECT_EQ(result.err.find(text), std::string::npos) << c.name << ": " << text << "\n" << result.err;
    }
  }
}

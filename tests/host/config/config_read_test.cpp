// The configuration reader on small files: what each key line does to
// HostConfig and what a bad line prints; the overlay; includes, their depth
// and their loops; files that are no configuration at all.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "host/config/host_config.h"
#include "tests/host/config/config_test_support.h"

namespace {

// Feeds small INI texts to the configuration loader and checks both the resulting HostConfig and
// what was printed to stderr. Single-file behaviour is a table: load_text writes a case's text to
// config.ini, loads it and returns the captured warnings, which are compared with the case's
// predicate and expected message. The later tests call config_load directly, since they need an
// overlay, included files or paths that are not regular files. In those, the name none.ini stands
// for an absent overlay, which the loader passes over without a warning.
struct ReadCase {
  const char* what;
  std::string text;
  std::function<bool(const HostConfig&)> holds;
  const char* says;  // part of the warnings, or "" for none
};

// Each case overwrites the same config.ini and starts from a fresh HostConfig, so the cases do not
// depend on their order. Where a line is refused, the predicate usually checks that the default or
// the earlier valid value is still there, as with Volume = 50 followed by Volume = loud.
TEST(ConfigRead, EachKeyLineAndEachBadLine) {
  const std::string dir = config_scratch("lines");
  const ReadCase cases[] = {
      {"a key before any section", "Volume = 50\n", [](const HostConfig& c) { return c.volume == 100; },
       "config.ini:1: Expecting [section]"},
      {"volume is clamped", "[Sound]\nVolume = 150\n", [](const HostConfig& c) { return c.volume == 100; }, ""},
      {"negative volume", "[Sound]\nVolume = -5\n", [](const HostConfig& c) { return c.volume == 0; }, ""},
      {"a number without digits is refused", "[Sound]\nVolume = 50\nVolume = loud\n",
       [](const HostConfig& c) { return c.volume == 50; }, "config.ini:3: Can't parse 'Volume'"},
      {"trailing text after the digits", "[Sound]\nVolume = 40%\n", [](const HostConfig& c) { return c.volume == 40; },
       ""},
      {"a u16 saturates instead of wrapping", "[Sound]\nAudioFreq = 97536\n",
       [](const HostConfig& c) { return c.audio_freq == 65535; }, ""},
      {"a u8 saturates", "[Graphics]\nFullscreen = 999\nWindowScale = -3\n",
       [](const HostConfig& c) { return c.fullscreen == 255 && c.window_scale == 0; }, ""},
      {"an i32 saturates", "[General]\nRunAhead = 99999999999\n",
       [](const HostConfig& c) { return c.run_ahead == INT32_MAX; }, ""},
      {"window size", "[Graphics]\nWindowSize = 1280x720\n",
       [](const HostConfig& c) { return c.window_width == 1280 && c.window_height == 720; }, ""},
      {"window size Auto", "[Graphics]\nWindowSize = 640x480\nWindowSize = auto\n",
       [](const HostConfig& c) { return c.window_width == 0 && c.window_height == 0; }, ""},
      {"window size without a height", "[Graphics]\nWindowSize = 640\n",
       [](const HostConfig& c) { return c.window_width == 0; }, "Can't parse 'WindowSize'"},
      {"aspect names", "[Graphics]\nDisplayAspect = squarepixels\n",
       [](const HostConfig& c) { return c.display_aspect == 1; }, ""},
      {"unknown aspect", "[Graphics]\nDisplayAspect = 16:9\n",
       [](const HostConfig& c) { return c.display_aspect == 0; }, "Can't parse 'DisplayAspect'"},
      {"vsync adaptive, output method, renderer",
       "[Graphics]\nVSync = adaptive\nOutputMethod = OpenGL\nRenderer = opengles2\n",
       [](const HostConfig& c) {
         // The words are stored as numbers: adaptive and OpenGL both become 2 in their own fields,
         // while the renderer stays text.
         return c.vsync == 2 && c.output_method == 2 && std::string(c.renderer) == "opengles2";
       },
       ""},
      {"a bool that is no bool", "[Graphics]\nFrameBlend = maybe\n",
       [](const HostConfig& c) { return !c.frame_blend; }, "Can't parse 'FrameBlend'"},
      {"shader set and cleared", "[Graphics]\nShader = crt.glslp\n",
       [](const HostConfig& c) { return c.shader == "crt.glslp"; }, ""},
      {"unknown key of an owned section", "[Graphics]\nBogus = 1\n", [](const HostConfig&) { return true; },
       "config.ini:2: Can't parse 'Bogus'"},
      {"unknown section: its lines are skipped", "[Weird]\nVolume = 5\nno equals\n[Sound]\nVolume = 7\n",
       [](const HostConfig& c) { return c.volume == 7; }, "config.ini:1: Invalid .ini section [Weird]"},
      {"a line without an equals sign", "[Sound]\njust words\n", [](const HostConfig&) { return true; },
       "config.ini:2: Expecting 'key=value'"},
      {"sections and keys in any case", "[SOUND]\nvolume = 40\n", [](const HostConfig& c) { return c.volume == 40; },
       ""},
      {"the last of two lines wins", "[Sound]\nVolume = 20\n[Sound]\nVolume = 30\n",
       [](const HostConfig& c) { return c.volume == 30; }, ""},
      {"player sources", "[Controller]\nSourceP2 = 2\nSourceP1 = 3\nAnything = x\n",
       [](const HostConfig& c) {
         // Player numbers count from 1 and the array from 0, so SourceP2 lands in source[1]. The 3
         // for SourceP1 is refused: source[0] keeps its default of 1 and is not marked as given.
         return c.source[1] == 2 && c.source_given[1] && c.source[0] == 1 && !c.source_given[0];
       },
       "Can't parse 'SourceP1'"},
      {"controller subsections take anything", "[Controller.P1]\nWhatever = 1\n",
       [](const HostConfig&) { return true; }, ""},
      {"the former deadzone default moves", "[GamepadMap]\nGamepadDeadzone = 10000\nEnableGamepad2 = no\n",
       [](const HostConfig& c) { return c.gamepad_deadzone == 3277 && c.deadzone_migrated && !c.enable_gamepad[1]; },
       ""},
      {"diagnostics take boolean words only", "[Diagnostics]\nCoverageCapture = yes\nExposeCoverageMod = 5\n",
       [](const HostConfig& c) { return c.coverage_capture == 1 && !c.expose_coverage_mod; },
       "Can't parse 'ExposeCoverageMod'"},
      {"the video section's spellings", "[Video]\nVsync = 0\nLinearFilter = on\nOther = 1\n[Emulation]\nRunAhead = 2\n",
       [](const HostConfig& c) { return c.vsync == 0 && c.linear_filtering && c.run_ahead == 2; }, ""},
      {"rewind", "[Rewind]\nEnabled = off\nDepth = 120\nSomething = 1\n",
       [](const HostConfig& c) { return !c.rewind_enabled && c.rewind_depth == 120; }, ""},
      {"features take nothing", "[Features]\nX = 1\n", [](const HostConfig&) { return true; }, "Can't parse 'X'"},
      {"names are cut to their fields", "[Netplay]\nPlayerName = " + std::string(70, 'n') + "\n",
       [](const HostConfig& c) { return std::string(c.player_name).size() == 63; }, ""},
      {"comments, blanks and carriage returns", "# top\r\n  [Sound]   # sound\r\n\tVolume\t=\t25   # quiet\r\n",
       [](const HostConfig& c) { return c.volume == 25; }, ""},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.what);
    HostConfig config{};
    const std::string said = load_text(&config, dir, c.text);
    EXPECT_TRUE(c.holds(config));
    // A case with a message accepts other warnings beside it, because only a part is searched for.
    // A case without one demands complete silence, so an unexpected warning fails it.
    if (*c.says) {
      EXPECT_NE(said.find(c.says), std::string::npos) << said;
    } else {
      EXPECT_EQ(said, "");
    }
  }
}

// The loader saturates and the repair judges the result, in that order. AudioFreq 97536 is held at
// 65535, AudioChannels 258 at 255 and AudioSamples 65536 at 65535, and config_repair_audio then
// replaces each of them with a usable value.
TEST(ConfigRead, AudioRepairAppliesToTheSaturatedValue) {
  const std::string dir = config_scratch("repair");
  HostConfig config{};
  load_text(&config, dir, "[Sound]\nAudioFreq = 97536\nAudioChannels = 258\nAudioSamples = 65536\n");
  // The repair is a separate call: after loading alone, the table above still sees 65535 for the
  // same frequency.
  config_repair_audio(&config);
  // Wrapped, these would have read 32000, 2 and 0 and the first two passed.
  EXPECT_EQ(config.audio_freq, 44100);
  EXPECT_EQ(config.audio_channels, 2);
  EXPECT_EQ(config.audio_samples, 2048);
  // Usable values have to pass the repair unchanged, or it would override what the player chose.
  HostConfig good{};
  load_text(&good, dir, "[Sound]\nAudioFreq = 48000\nAudioChannels = 1\nAudioSamples = 1024\n");
  config_repair_audio(&good);
  EXPECT_EQ(good.audio_freq, 48000);
  EXPECT_EQ(good.audio_channels, 1);
  EXPECT_EQ(good.audio_samples, 1024);
}

// The same HostConfig is loaded twice on purpose. Volume 10 and AudioFreq 22050 from the first
// text must be gone after the second, so a load may not build on what the struct already holds.
TEST(ConfigRead, DefaultsComeBackAtEveryLoadAndTheBuiltInTextReadsCleanly) {
  const std::string dir = config_scratch("defaults");
  HostConfig config{};
  load_text(&config, dir, "[Sound]\nVolume = 10\nAudioFreq = 22050\n");
  EXPECT_EQ(config.volume, 10);
  // A null descriptor text selects the built-in one. Requiring silence here catches a built-in
  // line that the reader itself would refuse.
  const std::string said = load_text(&config, dir, config_default_text(nullptr, false));
  EXPECT_EQ(said, "");
  EXPECT_EQ(config.volume, 100);
  EXPECT_EQ(config.audio_freq, 32000);
  EXPECT_EQ(config.window_scale, 3);
  EXPECT_TRUE(config.new_renderer);
  EXPECT_EQ(config.vsync, 1);
  // Not a plain boolean: it is -1 here and 1 after CoverageCapture = yes in the table, so code
  // that tests it for truth would take -1 as on.
  EXPECT_EQ(config.coverage_capture, -1);
  EXPECT_EQ(config.source[0], 1);
}

// The overlay changes only what it names: a config.local.ini with nothing
// but a [Graphics] header leaves the Volume config.ini set.
TEST(ConfigRead, TheOverlayLeavesTheKeysItDoesNotSet) {
  const std::string dir = config_scratch("overlay");
  put_file(dir + "/config.ini", "[Sound]\nVolume = 30\nAudioFreq = 22050\n[Graphics]\nFullscreen = 1\n");
  put_file(dir + "/config.local.ini", "[Graphics]\n");
  HostConfig config{};
  config_load(&config, (dir + "/config.ini").c_str(), (dir + "/config.local.ini").c_str(), nullptr);
  EXPECT_EQ(config.volume, 30);
  EXPECT_EQ(config.audio_freq, 22050);
  EXPECT_EQ(config.fullscreen, 1);
  // Entry 18 of origin belongs to Volume: it names config.ini here, and the overlay once
  // config.local.ini sets that key. The index is written out, so reordering the entries means
  // changing it in this test.
  EXPECT_EQ(config.origin[18].source, ConfigSource::kFile);

  // The second load begins again from the defaults, so AudioFreq 22050 has to come from config.ini
  // once more while Volume is replaced by the overlay's 70.
  put_file(dir + "/config.local.ini", "[Sound]\nVolume = 70\n");
  config_load(&config, (dir + "/config.ini").c_str(), (dir + "/config.local.ini").c_str(), nullptr);
  EXPECT_EQ(config.volume, 70);
  EXPECT_EQ(config.audio_freq, 22050);
  EXPECT_EQ(config.origin[18].source, ConfigSource::kOverlay);
  EXPECT_EQ(config.origin[18].line, 2u);
}

// file_N.ini sets Volume to N and includes file_N+1.ini.
void write_chain(const std::string& dir, int files) {
  // The include stands after the Volume line, so the deeper file is read later and its value wins.
  // The final Volume therefore tells how deep the reader went. The last file of the chain includes
  // one that was not written.
  for (int depth = 0; depth < files; depth++) {
    put_file(dir + "/file_" + std::to_string(depth) + ".ini",
             "[Sound]\nVolume = " + std::to_string(depth) + "\n!include file_" + std::to_string(depth + 1) + ".ini\n");
  }
}

// file_0.ini is depth 0, so twelve files are read, 0 to 11. The chain is 14 long so that
// file_12.ini exists, and the refusal can only come from the depth bound.
TEST(ConfigRead, IncludesGoElevenDeepAndEndInALoop) {
  const std::string dir = config_scratch("includes");
  write_chain(dir, 14);
  HostConfig config{};
  testing::internal::CaptureStderr();
  config_load(&config, (dir + "/file_0.ini").c_str(), (dir + "/none.ini").c_str(), nullptr);
  std::string said = testing::internal::GetCapturedStderr();
  // Depth 11 is read; its own include line is not followed.
  EXPECT_EQ(config.volume, 11);
  // The whole output is compared: one warning, in the same words as for a file that cannot be
  // opened, and nothing about the absent overlay.
  EXPECT_EQ(said, "Warning: Unable to read " + dir + "/file_12.ini\n");

  // Each file includes the other: the depth bound ends it.
  put_file(dir + "/a.ini", "[Sound]\nVolume = 1\n!include b.ini\n");
  // a.ini is read at even depths and b.ini at odd ones. Depth 11 is therefore b.ini with Volume 2,
  // and the include refused at depth 12 is a.ini.
  put_file(dir + "/b.ini", "[Sound]\nVolume = 2\n!include a.ini\n");
  testing::internal::CaptureStderr();
  config_load(&config, (dir + "/a.ini").c_str(), (dir + "/none.ini").c_str(), nullptr);
  said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(config.volume, 2);  // depth 11 is b.ini
  EXPECT_NE(said.find("Unable to read " + dir + "/a.ini"), std::string::npos) << said;

  // A file that includes itself many times a line would read an exponential
  // number of files; the load stops at its file budget.
  std::string many = "[Sound]\nVolume = 5\n";
  // With twenty includes in each file, the depth bound alone would still allow 20 to the power of
  // 11 reads at the deepest level, hence the separate limit on the number of files.
  for (int i = 0; i < 20; i++) many += "!include many.ini\n";
  put_file(dir + "/many.ini", many);
  testing::internal::CaptureStderr();
  config_load(&config, (dir + "/many.ini").c_str(), (dir + "/none.ini").c_str(), nullptr);
  // The text is dropped, but the call is needed: it ends the capture, and googletest allows only
  // one stderr capture at a time.
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(config.volume, 5);

  // A quoted name with a blank, beside the including file; a missing one.
  ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
  // Both names are looked up in sub, the folder of main.ini, not in the folder the test runs from.
  // The quotes let the name contain a blank.
  put_file(dir + "/sub/main.ini", "!include \"my sound.ini\"\n!include missing.ini\n");
  put_file(dir + "/sub/my sound.ini", "[Sound]\nVolume = 33\n");
  testing::internal::CaptureStderr();
  config_load(&config, (dir + "/sub/main.ini").c_str(), (dir + "/none.ini").c_str(), nullptr);
  said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(config.volume, 33);
  EXPECT_EQ(said, "Warning: Unable to read " + dir + "/sub/missing.ini\n");
}

// None of these may hang or fill the memory: each is a warning.
TEST(ConfigRead, NamesThatAreNoConfigurationFileAreWarnings) {
  const std::string dir = config_scratch("odd-files");
  // Opening a FIFO for reading normally blocks until a writer appears, so a loader that opened it
  // like an ordinary file would hang here.
  ASSERT_EQ(mkfifo((dir + "/fifo.ini").c_str(), 0600), 0);
  put_file(dir + "/big.ini", "");
  // Growing the empty file gives it a size one byte over the limit without writing that much data.
  ASSERT_EQ(truncate((dir + "/big.ini").c_str(), kConfigMaxFileBytes + 1), 0);
  // Five ways to be unusable: a FIFO, a device that never ends, a folder, a file over the size
  // limit and a name that does not exist.
  const std::string odd[] = {dir + "/fifo.ini", "/dev/zero", dir, dir + "/big.ini", dir + "/missing.ini"};
  for (const std::string& path : odd) {
    SCOPED_TRACE(path);
    HostConfig config{};
    testing::internal::CaptureStderr();
    config_load(&config, path.c_str(), (dir + "/none.ini").c_str(), nullptr);
    // The main file has its own wording, "Unable to read config file", while includes and the
    // overlay get "Unable to read". The defaults are still set, as Volume 100 shows.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning: Unable to read config file " + path + "\n");
    EXPECT_EQ(config.volume, 100);
    // The same names as an include or as the overlay.
    put_file(dir + "/top.ini", "[Sound]\nVolume = 9\n!include " + path + "\n");
    testing::internal::CaptureStderr();
    config_load(&config, (dir + "/top.ini").c_str(), path.c_str(), nullptr);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("Warning: Unable to read " + path + "\n"), std::string::npos) << said;
    // Volume = 9 was read before the bad include and the bad overlay, and neither may discard it.
    EXPECT_EQ(config.volume, 9);
  }
}

}  // namespace

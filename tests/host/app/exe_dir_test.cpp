// The executable's folder and name, and the working directory anchored to a
// writable folder or to the nearest "config.ini": what is taken, what is
// declined with a message, and that the write probe never follows a symlink
// nor trips over a probe someone left behind.
#include "host/app/exe_dir.h"

#include <SDL3/SDL_scancode.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "host/input/keybinds.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/self_child.h"

namespace {

namespace fs = std::filesystem;

std::string scratch_dir(const std::string& name) { return test_scratch_dir("exe-dir-scratch", name); }

std::string current_dir() {
  char cwd[4096];
  return getcwd(cwd, sizeof cwd) != nullptr ? cwd : "";
}

void make_file(const std::string& path) {
  FILE* file = fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr) << path;
  fclose(file);
}

// Every test here may move the working directory; it is put back.
class Anchoring : public testing::Test {
 protected:
  void SetUp() override { saved_ = current_dir(); }
  void TearDown() override { ASSERT_EQ(chdir(saved_.c_str()), 0); }
  std::string saved_;
};

TEST(ExeDir, FolderPathAndRelativeNames) {
  const std::string self = self_program_path();
  const std::string folder = self.substr(0, self.rfind('/') + 1);
  char text[4096];
  host_exe_dir(text, sizeof text);
  EXPECT_EQ(text, folder);
  host_exe_dir(text, folder.size());  // one short of the terminator
  EXPECT_STREQ(text, "./");

  ASSERT_TRUE(host_exe_path(text, sizeof text));
  EXPECT_EQ(text, self);
  EXPECT_FALSE(host_exe_path(text, self.size()));
  EXPECT_STREQ(text, "");
  EXPECT_TRUE(host_exe_path(text, self.size() + 1));

  ASSERT_TRUE(host_exe_relative_path("rom.cfg", text, sizeof text));
  EXPECT_EQ(text, folder + "rom.cfg");
  EXPECT_FALSE(host_exe_relative_path("rom.cfg", text, 8));  // the folder alone fills it
  EXPECT_FALSE(host_exe_relative_path("rom.cfg", text, folder.size() + 7));
  EXPECT_TRUE(host_exe_relative_path("rom.cfg", text, folder.size() + 8));
  EXPECT_FALSE(host_exe_relative_path(nullptr, text, sizeof text));
  EXPECT_FALSE(host_exe_relative_path("rom.cfg", text, 0));
}

// Child: prints the executable's stem.
TEST(ExeDirChild, DISABLED_PrintsTheStem) {
  char stem[256];
  if (host_exe_stem(stem, sizeof stem)) {
    printf("stem=%s\n", stem);
  } else {
    printf("stem failed\n");
  }
  char small[4];
  printf("small=%d\n", host_exe_stem(small, sizeof small) ? 1 : 0);
}

TEST(ExeDir, StemDropsAnExeExtensionOfAnyCaseFromALongerName) {
  struct Case {
    const char* name;
    const char* stem;
  };
  const Case cases[] = {
      {"Game.EXE", "Game"}, {"game.exe", "game"}, {".EXE", ".EXE"}, {"brindle", "brindle"}, {"a.exe.sfc", "a.exe.sfc"},
  };
  const std::string dir = scratch_dir("stem");
  for (const Case& c : cases) {
    const std::string link = dir + "/" + c.name;
    fs::create_hard_link(self_program_path(), link);
    const ChildResult result = run_self_test(link, "ExeDirChild.DISABLED_PrintsTheStem", ChildRun{}, dir);
    EXPECT_NE(result.out.find(std::string("stem=") + c.stem + "\n"), std::string::npos) << c.name << ": " << result.out;
    EXPECT_NE(result.out.find("small=0\n"), std::string::npos) << c.name << ": " << result.out;
    fs::remove(link);
  }
}

TEST_F(Anchoring, AWritableFolderBecomesTheWorkingDirectoryAndKeepsNoProbe) {
  const std::string dir = scratch_dir("writable");
  testing::internal::CaptureStderr();
  EXPECT_TRUE(host_anchor_to_dir((dir + "/").c_str()));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(current_dir(), dir);
  EXPECT_EQ(err, "[Launcher] Config/saves anchored to '" + dir + "/'.\n");
  EXPECT_TRUE(fs::is_empty(dir)) << "the probe is removed";
}

TEST_F(Anchoring, LeftOverProbesAndPlantedSymlinksNeitherBlockNorGetFollowed) {
  const std::string dir = scratch_dir("stale-probe");
  const std::string outside = scratch_dir("stale-probe-target") + "/victim";
  std::string own_name = dir + "/.brindle_write_probe.";
  own_name += std::to_string(getpid());
  // A run with this pid that was killed left its probe; another run left one
  // under the name a probe had before it was per process; someone planted a
  // symlink under the next name to make the probe create a file elsewhere.
  make_file(own_name);
  make_file(dir + "/.brindle_write_probe");
  fs::create_symlink(outside, own_name + ".1");
  testing::internal::CaptureStderr();
  EXPECT_TRUE(host_anchor_to_dir((dir + "/").c_str()));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(current_dir(), dir);
  EXPECT_FALSE(fs::exists(outside)) << "the symlink was followed";
  EXPECT_TRUE(fs::exists(own_name));
  EXPECT_TRUE(fs::is_symlink(own_name + ".1"));
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir)) entries++;
  EXPECT_EQ(entries, 3) << "only the files that were there before";
}

TEST_F(Anchoring, AFolderThatCannotBeWrittenIsDeclinedOnceWithAMessage) {
  const std::string before = current_dir();
  struct Case {
    const char* dir;
    const char* err;
  };
  // /proc takes no new files, even from root.
  const Case cases[] = {
      {"/proc/", "[Launcher] Executable directory '/proc/' is not writable; config and saves stay in the current "
                 "directory.\n"},
      {"/no/such/folder/", "[Launcher] Executable directory '/no/such/folder/' is not writable; config and saves "
                           "stay in the current directory.\n"},
      {"./", ""},  // the fallback of an unknown folder: silently declined
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_FALSE(host_anchor_to_dir(c.dir)) << c.dir;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err) << c.dir;
    EXPECT_EQ(current_dir(), before) << c.dir;
  }
}

TEST_F(Anchoring, TheNearestConfigWithinTwoParentsIsTaken) {
  struct Case {
    const char* config_in;  // relative to the scratch folder; null for none
    const char* start;      // the working directory at the start
    const char* ends_in;    // the working directory afterwards
    bool found;
  };
  const Case cases[] = {
      {"a/b/c", "a/b/c", "a/b/c", true},  {"a/b", "a/b/c", "a/b", true},      {"a", "a/b/c", "a", true},
      {"", "a/b/c", "a/b/c", false},  // three levels up: too far
      {nullptr, "a/b/c", "a/b/c", false},
  };
  for (const Case& c : cases) {
    const std::string dir = scratch_dir("config-search");
    fs::create_directories(dir + "/a/b/c");
    if (c.config_in != nullptr) make_file(dir + "/" + c.config_in + (c.config_in[0] ? "/" : "") + "config.ini");
    ASSERT_EQ(chdir((dir + "/" + c.start).c_str()), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(host_anchor_to_config_dir(), c.found) << (c.config_in ? c.config_in : "(none)");
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string end = dir + "/" + c.ends_in;
    EXPECT_EQ(current_dir(), end) << (c.config_in ? c.config_in : "(none)");
    const bool moved = std::string(c.start) != c.ends_in;
    EXPECT_EQ(out, moved ? "Found config.ini in " + end + "\n" : "") << (c.config_in ? c.config_in : "(none)");
    ASSERT_EQ(chdir(saved_.c_str()), 0);
  }
}

TEST_F(Anchoring, TheWorkingDirectoryWithItsSlash) {
  const std::string dir = scratch_dir("working-dir");
  ASSERT_EQ(chdir(dir.c_str()), 0);
  char out[4096];
  ASSERT_TRUE(host_working_dir(out, sizeof out));
  EXPECT_EQ(out, dir + "/");
  EXPECT_FALSE(host_working_dir(out, dir.size() + 1));  // no room for the slash
  EXPECT_STREQ(out, "");
  EXPECT_TRUE(host_working_dir(out, dir.size() + 2));
  ASSERT_EQ(chdir("/"), 0);
  ASSERT_TRUE(host_working_dir(out, sizeof out));
  EXPECT_STREQ(out, "/");
}

// Started as "bin/brindle" from another folder, the program moves to the
// folder it anchored to; "keybinds.ini" is then the one there, where the
// launcher writes it, and never a "bin/keybinds.ini" that the relative
// argv[0] would now point at, in either folder.
TEST_F(Anchoring, KeybindsLiveInTheAnchoredFolderWhateverArgv0Said) {
  const std::string root = scratch_dir("keybinds-anchor");
  const std::string start = root + "/start";
  const std::string anchored = root + "/anchored";
  fs::create_directories(start + "/bin");
  fs::create_directories(anchored + "/bin");
  auto put = [](const std::string& path, const std::string& text) {
    FILE* file = fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    fputs(text.c_str(), file);
    fclose(file);
  };
  put(start + "/bin/keybinds.ini", "[player1]\na = F1\n");
  put(anchored + "/bin/keybinds.ini", "[player1]\na = F3\n");
  put(anchored + "/keybinds.ini", "[player1]\na = F2\n");

  ASSERT_EQ(chdir(start.c_str()), 0);
  const char* argv0 = "bin/brindle";
  ASSERT_TRUE(fs::exists(fs::path(argv0).parent_path() / "keybinds.ini"));
  testing::internal::CaptureStderr();
  ASSERT_TRUE(host_anchor_to_dir((anchored + "/").c_str()));
  testing::internal::GetCapturedStderr();
  char folder[4096];
  ASSERT_TRUE(host_working_dir(folder, sizeof folder));

  KeyboardBindings bindings{};
  testing::internal::CaptureStdout();
  keybinds_load(&bindings, folder);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Keybinds] Loaded " + anchored + "/keybinds.ini\n");
  EXPECT_EQ(bindings.path, anchored + "/keybinds.ini");
  EXPECT_EQ(bindings.keys[0][kBindA], SDL_SCANCODE_F2);

  // Missing, it is created there too, and the others stay as they were.
  fs::remove(anchored + "/keybinds.ini");
  testing::internal::CaptureStdout();
  keybinds_load(&bindings, folder);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Keybinds] Wrote " + anchored + "/keybinds.ini\n");
  EXPECT_TRUE(fs::is_regular_file(anchored + "/keybinds.ini"));
  KeyboardBindings decoy{};
  testing::internal::CaptureStdout();
  keybinds_read(&decoy, (start + "/bin/keybinds.ini").c_str());
  EXPECT_EQ(decoy.keys[0][kBindA], SDL_SCANCODE_F1);
  keybinds_read(&decoy, (anchored + "/bin/keybinds.ini").c_str());
  EXPECT_EQ(decoy.keys[0][kBindA], SDL_SCANCODE_F3);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(bindings.keys[0][kBindA], SDL_SCANCODE_X);
}

}  // namespace

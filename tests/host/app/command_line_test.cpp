// The host's command line: every option into `HostOptions`, the arguments
// left over, the bad command lines (exit code 2 with the usage text), and
// paths made absolute from the working directory of the shell, also for
// files that do not exist yet, before anything moves it.
#include "host/app/command_line.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

// One run of the parser, kept whole so that a test can look at the exit code, the options, the
// arguments that remain and the printed text after the streams are released again.
struct Parsed {
  int exit_code;  // -1: start-up goes on
  HostOptions options;
  std::vector<std::string> left;  // argv after argv[0]
  std::string err;
};

// Hands the parser a writable argv such as main gets: `storage` owns the characters, `argv` only
// points at them, and argc goes in by address because the parser lowers it as it takes options
// out.
Parsed parse(const std::vector<std::string>& args) {
  std::vector<std::string> storage = {"brindle"};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers are taken once `storage` is complete; a later insertion could move the strings
  // and leave them dangling.
  for (std::string& arg : storage) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int argc = static_cast<int>(storage.size());
  Parsed parsed{};
  // Captured around the call alone, so `err` can be compared with an exact text.
  testing::internal::CaptureStderr();
  parsed.exit_code = host_command_line(&argc, argv.data(), &parsed.options);
  parsed.err = testing::internal::GetCapturedStderr();
  // argc has been updated by now, so this loop sees just what the parser did not take.
  for (int i = 1; i < argc; i++) parsed.left.push_back(argv[i]);
  // C promises a null at argv[argc]; after arguments are removed it has to sit at the new, smaller
  // argc.
  EXPECT_EQ(argv[argc], nullptr);
  return parsed;
}

// Building a std::string from null is undefined, so an option that was not set becomes "(null)"
// and fails as an ordinary mismatch.
std::string text(const char* value) { return value != nullptr ? value : "(null)"; }

// The brackets keep an empty argument visible in a failure: {"", "a.sfc"} is printed as "brindle
// [] [a.sfc]".
std::string shown(const std::vector<std::string>& args) {
  std::string line = "brindle";
  for (const std::string& arg : args) line += " [" + arg + "]";
  return line;
}

std::string current_dir() {
  char cwd[4096];
  return getcwd(cwd, sizeof cwd) != nullptr ? cwd : "";
}

// Runs each test inside a scratch folder named after it, so an expected path is `dir_` plus the
// relative argument. The working directory belongs to the whole process and must be put back for
// the tests that follow.
class CommandLine : public testing::Test {
 protected:
  void SetUp() override {
    saved_ = current_dir();
    dir_ = test_scratch_dir("command-line-scratch", testing::UnitTest::GetInstance()->current_test_info()->name());
    ASSERT_EQ(chdir(dir_.c_str()), 0);
  }
  void TearDown() override { ASSERT_EQ(chdir(saved_.c_str()), 0); }
  std::string saved_;
  std::string dir_;
};

TEST_F(CommandLine, EveryOptionLandsInItsField) {
  // Only the ROM exists; the other paths in this command line are absent and must come out
  // absolute all the same.
  FILE* rom = fopen("game.sfc", "wb");
  ASSERT_NE(rom, nullptr);
  fclose(rom);
  const Parsed p = parse({"--no-launcher", "--paused", "--expose-coverage-mod", "--coverage-capture=on", "--config",
                          "conf/my.ini", "--script", "run.txt", "--framedump", "frames", "--resume-state",
                          "saves/resume.sav", "game.sfc"});
  EXPECT_EQ(p.exit_code, -1) << p.err;
  EXPECT_EQ(p.err, "");
  EXPECT_EQ(text(p.options.rom), dir_ + "/game.sfc");
  EXPECT_EQ(text(p.options.config), dir_ + "/conf/my.ini");
  EXPECT_EQ(text(p.options.script), dir_ + "/run.txt");
  EXPECT_EQ(text(p.options.framedump), dir_ + "/frames");
  EXPECT_EQ(text(p.options.resume_state), dir_ + "/saves/resume.sav");
  EXPECT_EQ(p.options.rom, p.options.rom_abs);
  EXPECT_EQ(p.options.no_launcher, 1);
  EXPECT_EQ(p.options.launcher, 0);
  EXPECT_EQ(p.options.paused, 1);
  EXPECT_EQ(p.options.expose_coverage_mod, 1);
  EXPECT_EQ(p.options.coverage_capture, 1);
  EXPECT_EQ(p.options.help, 0);
  // Options, their values and the chosen ROM are all taken out of argv.
  EXPECT_TRUE(p.left.empty());

  const Parsed defaults = parse({"--launcher", "--coverage-capture=off"});
  EXPECT_EQ(defaults.exit_code, -1) << defaults.err;
  EXPECT_EQ(defaults.options.rom, nullptr);
  EXPECT_EQ(defaults.options.config, nullptr);
  EXPECT_EQ(defaults.options.launcher, 1);
  EXPECT_EQ(defaults.options.coverage_capture, 0);
  // Three states: 1 for on, 0 for off and -1 when the option was not given, so off can be told
  // from unspecified.
  EXPECT_EQ(parse({}).options.coverage_capture, -1);
}

TEST_F(CommandLine, RomChoiceAndLeftOverArguments) {
  struct Case {
    std::vector<std::string> args;
    const char* rom;  // relative to the scratch folder
    std::vector<std::string> left;
    const char* err;
  };
  const Case cases[] = {
      {{"a.sfc", "b.sfc"}, "a.sfc", {"b.sfc"}, ""},  // a second positional stays and is ignored
      {{"-", "a.sfc"}, "a.sfc", {"-"}, ""},           // a lone "-" is no option
      {{"", "a.sfc"}, "a.sfc", {""}, ""},
      {{"--rom", "b.sfc", "a.sfc"}, "b.sfc", {}, "note: --rom b.sfc overrides the positional ROM a.sfc\n"},
      {{"--rom", "a.sfc", "a.sfc"}, "a.sfc", {}, ""},
      {{"--rom", "a.sfc", "--rom", "c.sfc"}, "c.sfc", {}, ""},  // the last one wins
  };
  for (const Case& c : cases) {
    const Parsed p = parse(c.args);
    // The note about an overridden ROM is no error: start-up still goes on with -1.
    EXPECT_EQ(p.exit_code, -1) << shown(c.args) << ": " << p.err;
    EXPECT_EQ(text(p.options.rom), dir_ + "/" + c.rom) << shown(c.args);
    EXPECT_EQ(p.left, c.left) << shown(c.args);
    // Compared in full, so naming the same ROM twice, as in "--rom a.sfc a.sfc", must print
    // nothing at all.
    EXPECT_EQ(p.err, c.err) << shown(c.args);
  }
}

TEST_F(CommandLine, BadCommandLinesExitWithTwoAndTheUsage) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const Case cases[] = {
      {{"--bogus"}, "unknown option: --bogus\n\n"},
      {{"game.sfc", "-x"}, "unknown option: -x\n\n"},
      {{"--rom"}, "--rom requires a path\n\n"},
      {{"--config"}, "--config requires a path\n\n"},
      {{"--script"}, "--script requires a path\n\n"},
      {{"--framedump"}, "--framedump requires a path\n\n"},
      {{"--resume-state"}, "--resume-state requires a path\n\n"},
      {{"--rom", ""}, "--rom requires a path\n\n"},
      {{"--help", "--rom"}, "--rom requires a path\n\n"},  // parsing stops at the first error
      {{"--coverage-capture=yes"}, "--coverage-capture requires on or off\n"},
      {{"--coverage-capture="}, "--coverage-capture requires on or off\n"},
      {{"--launcher", "--no-launcher"}, "--launcher and --no-launcher are mutually exclusive\n\n"},
      {{"--config=my.ini"}, "unknown option: --config=my.ini\n\n"},
  };
  for (const Case& c : cases) {
    const Parsed p = parse(c.args);
    EXPECT_EQ(p.exit_code, 2) << shown(c.args);
    // Position 0 means the complaint comes first, before the usage text. Only the beginning is
    // compared, so more may follow it.
    EXPECT_EQ(p.err.find(c.says), 0u) << shown(c.args) << ": " << p.err;
    EXPECT_NE(p.err.find("usage: brindle [options] [<rom>]\n\n  <rom>                 ROM to run."), std::string::npos)
        << shown(c.args) << ": " << p.err;
    EXPECT_NE(p.err.find("  --help, -h            this message.\n"), std::string::npos) << shown(c.args);
  }
}

// Help outranks an unknown option and the launcher conflict, whatever the order. It does not
// outrank an option whose value is missing: "--help --rom" is in the table above with exit code 2.
TEST_F(CommandLine, HelpWinsOverAnUnknownOptionAndExitsWithZero) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, {"-h"}, {"--bogus", "--help"}, {"--launcher", "--no-launcher", "-h"}}) {
    const Parsed p = parse(args);
    EXPECT_EQ(p.exit_code, 0) << shown(args);
    // The usage has to open the output, so for "--bogus --help" no complaint about --bogus may
    // come before it.
    EXPECT_EQ(p.err.find("usage: brindle [options] [<rom>]\n\n"), 0u) << shown(args) << ": " << p.err;
  }
}

TEST_F(CommandLine, RelativePathsAreAbsoluteFromTheShellsFolderWhetherOrNotTheyExist) {
  fs::create_directories("roms");
  FILE* rom = fopen("roms/game.sfc", "wb");
  ASSERT_NE(rom, nullptr);
  fclose(rom);
  // A symlink's relative target counts from the link's own folder, here the scratch folder. The
  // expected path is that of the target, not of the link.
  fs::create_symlink("roms/game.sfc", "linked.sfc");
  struct Case {
    const char* arg;
    std::string want;
  };
  const Case cases[] = {
      {"roms/game.sfc", dir_ + "/roms/game.sfc"},
      {"./roms/../roms/game.sfc", dir_ + "/roms/game.sfc"},  // an existing file is resolved
      {"linked.sfc", dir_ + "/roms/game.sfc"},
      {"saves/new.state", dir_ + "/saves/new.state"},  // not there yet: joined to the folder
      {"../elsewhere/new.state", dir_ + "/../elsewhere/new.state"},
      {"/tmp/absolute-and-missing/x", "/tmp/absolute-and-missing/x"},
  };
  for (const Case& c : cases) {
    const Parsed p = parse({"--resume-state", c.arg});
    EXPECT_EQ(p.exit_code, -1) << c.arg << ": " << p.err;
    EXPECT_EQ(text(p.options.resume_state), c.want) << c.arg;
  }
  // The anchoring moves the working directory afterwards; the paths stay.
  const Parsed p = parse({"--framedump", "frames"});
  // Had "frames" been stored as given, it would mean "/frames" from here on. TearDown leaves "/"
  // again.
  ASSERT_EQ(chdir("/"), 0);
  EXPECT_EQ(text(p.options.framedump), dir_ + "/frames");
}

TEST_F(CommandLine, APathThatCannotBeMadeAbsoluteIsABadCommandLine) {
  // One name of 1100 characters, far beyond the 255 bytes Linux file systems commonly allow. The
  // refusal quotes it uncut.
  const std::string too_long(1100, 'a');
  const Parsed p = parse({"--script", too_long});
  EXPECT_EQ(p.exit_code, 2);
  EXPECT_NE(p.err.find("--script " + too_long + ": the path cannot be made absolute"), std::string::npos);

  // The working directory was removed under the shell: nothing to resolve a
  // relative path against.
  const std::string gone = dir_ + "/gone";
  fs::create_directories(gone);
  // The order matters: the process has to be inside the folder before it is removed. Linux permits
  // that removal, and getcwd fails from then on.
  ASSERT_EQ(chdir(gone.c_str()), 0);
  fs::remove(gone);
  const Parsed lost = parse({"new.sfc"});
  EXPECT_EQ(lost.exit_code, 2);
  EXPECT_NE(lost.err.find("<rom> new.sfc: the path cannot be made absolute"), std::string::npos) << lost.err;
  EXPECT_EQ(lost.options.rom, nullptr) << "never a relative path";
}

// Null or empty input, a null buffer and a buffer without room give false instead of a partial
// path.
TEST(PathMakeAbsolute, RefusesWhatItCannotDo) {
  char out[kHostPathSize];
  EXPECT_FALSE(path_make_absolute(nullptr, out, sizeof out));
  EXPECT_FALSE(path_make_absolute("", out, sizeof out));
  EXPECT_FALSE(path_make_absolute("x", nullptr, sizeof out));
  EXPECT_FALSE(path_make_absolute("x", out, 0));
  // "/abc" needs 4 characters and the terminator: 4 bytes are one too few, 5 are just enough.
  EXPECT_FALSE(path_make_absolute("/abc", out, 4));
  EXPECT_TRUE(path_make_absolute("/abc", out, 5));
  EXPECT_STREQ(out, "/abc");
}

}  // namespace

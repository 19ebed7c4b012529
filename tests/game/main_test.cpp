// The program's command line, run as a child process: what it refuses with
// the usage text and exit code 2, the ROM files it refuses with a message and
// exit code 1, and the runs it makes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "game/rom_image.h"
#include "tests/support/child_process.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

// The ROM named by the rows that test FRAMES, so that a refusal there comes from the count and not
// from the file.
const std::string kRom = std::string(BRINDLE_TEST_ROM_DIR) + "/boot_nmi.sfc";

std::string scratch_dir(const std::string& name) { return test_scratch_dir("main-scratch", name); }

// Puts each argument in brackets so that empty ones and stray blanks show in a failure message:
// {kRom, ""} ends in " []" and " 1" appears as "[ 1]".
std::string shown(const std::vector<std::string>& args) {
  std::string text = "brindle";
  for (const std::string& arg : args) text += " [" + arg + "]";
  return text;
}

struct CommandCase {
  // The arguments after the program's name; an empty list runs the program with none.
  std::vector<std::string> args;
  int exit_code;
  const char* says;  // on standard error, or standard output for exit code 0
};

TEST(BrindleCommandLine, BadCommandLinesExitWithTwoAndTheUsage) {
  const std::string dir = scratch_dir("usage");
  // The number rows sit where C's strtoul family is lenient: it skips leading blanks, takes a sign
  // and stops quietly at the "x" of "10x". 4294967296 is 2^32, one past the largest 32-bit count,
  // and the 23-digit row overflows 64 bits as well.
  const CommandCase cases[] = {
      {{}, 2, "a ROM is needed"},
      {{kRom, "abc"}, 2, "FRAMES must be a whole number from 0 to 4294967295, not \"abc\""},
      {{kRom, "10x"}, 2, "FRAMES must be"},
      {{kRom, "-1"}, 2, "FRAMES must be"},
      {{kRom, "+1"}, 2, "FRAMES must be"},
      {{kRom, " 1"}, 2, "FRAMES must be"},
      {{kRom, ""}, 2, "FRAMES must be"},
      {{kRom, "0x10"}, 2, "FRAMES must be"},
      {{kRom, "4294967296"}, 2, "FRAMES must be"},
      {{kRom, "99999999999999999999999"}, 2, "FRAMES must be"},
      {{kRom, "1", "2"}, 2, "too many arguments"},
      {{"--fast", "1"}, 2, "unknown option --fast"},
  };
  for (const CommandCase& c : cases) {
    ChildRun run;
    run.args = c.args;
    const ChildResult result = run_child(BRINDLE_PROGRAM, run, dir);
    EXPECT_EQ(result.exit_code, c.exit_code) << shown(c.args);
    EXPECT_NE(result.err.find(c.says), std::string::npos) << shown(c.args) << ": " << result.err;
    EXPECT_NE(result.err.find("usage: "), std::string::npos) << shown(c.args) << ": " << result.err;
    // Looked for apart from "usage: ", so whatever name the program prints between the two is left
    // open.
    EXPECT_NE(result.err.find(" ROM [FRAMES]"), std::string::npos) << shown(c.args) << ": " << result.err;
    // A run that was made reports "exit: ran N frames" on standard output, as the good command
    // lines below expect, so its absence shows the refusal came first.
    EXPECT_EQ(result.out.find("exit: ran"), std::string::npos) << shown(c.args) << ": no frames run";
  }
}

TEST(BrindleCommandLine, HelpAndGoodFrameCountsExitWithZero) {
  const std::string dir = scratch_dir("good");
  // Help wins even after a ROM name, 0 is a valid count that runs nothing, and leading zeros are
  // accepted: "007" runs 7 frames.
  const CommandCase cases[] = {
      {{"--help"}, 0, "usage: "},
      {{kRom, "-h"}, 0, "usage: "},
      {{kRom, "0"}, 0, "exit: ran 0 frames, floor running"},
      {{kRom, "3"}, 0, "exit: ran 3 frames, floor running"},
      {{kRom, "007"}, 0, "exit: ran 7 frames, floor running"},
  };
  for (const CommandCase& c : cases) {
    ChildRun run;
    run.args = c.args;
    const ChildResult result = run_child(BRINDLE_PROGRAM, run, dir);
    EXPECT_EQ(result.exit_code, c.exit_code) << shown(c.args) << ": " << result.err;
    EXPECT_NE(result.out.find(c.says), std::string::npos) << shown(c.args) << ": " << result.out;
  }
}

// Nothing a ROM name points at may hang the program or fill its memory.
TEST(BrindleCommandLine, RomFilesThatCannotBeRunExitWithOneAndSayWhy) {
  const std::string dir = scratch_dir("bad_rom");
  const std::string fifo = dir + "/fifo.sfc";
  // No process opens the FIFO for writing, so an ordinary blocking open for reading would wait
  // forever.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string too_large = dir + "/too_large.sfc";
  FILE* file = fopen(too_large.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  fclose(file);
  // Grows the empty file to one byte over the limit, the smallest size to refuse. The expected
  // message below spells the limit out as 8389120 (8 MiB + 512), so it has to change together with
  // the constant.
  ASSERT_EQ(truncate(too_large.c_str(), static_cast<off_t>(kRomFileMaximumSize + 1)), 0);  // sparse
  const CommandCase cases[] = {
      {{"/dev/zero", "1"}, 1, "Error: /dev/zero is a device, not a regular file"},
      {{fifo, "1"}, 1, "is a named pipe, not a regular file"},
      {{dir, "1"}, 1, "is a directory, not a regular file"},
      {{too_large, "1"}, 1, "is larger than 8389120 bytes"},
      {{dir + "/missing.sfc", "1"}, 1, "cannot open"},
  };
  for (const CommandCase& c : cases) {
    ChildRun run;
    run.args = c.args;
    // Reading /dev/zero never reaches an end and the FIFO never gets a writer, so these runs get a
    // time limit.
    run.timeout_seconds = 10;
    const ChildResult result = run_child(BRINDLE_PROGRAM, run, dir);
    EXPECT_EQ(result.exit_code, c.exit_code) << shown(c.args) << ": " << result.err;
    EXPECT_NE(result.err.find(c.says), std::string::npos) << shown(c.args) << ": " << result.err;
  }
}

}  // namespace

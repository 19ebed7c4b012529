// The executable's own path: the " (deleted)" rule on texts, and a hard link
// of this program that deletes or replaces itself while it runs and still
// finds the path it started from.
#include "platform/exe_path.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "tests/support/scratch_dir.h"
#include "tests/support/self_child.h"

namespace {

bool never_exists(const char*) { return false; }
bool always_exists(const char*) { return true; }

TEST(ExePath, DeletedSuffixIsDroppedOnlyFromANameThatDoesNotExist) {
  struct Case {
    const char* path;
    bool exists;
    const char* want;
  };
  const Case cases[] = {
      {"/opt/game/brindle (deleted)", false, "/opt/game/brindle"},
      {"/opt/game/brindle (deleted)", true, "/opt/game/brindle (deleted)"},  // the real name
      {"/opt/game/brindle (deleted) (deleted)", false, "/opt/game/brindle (deleted)"},
      {"/opt/game/brindle", false, "/opt/game/brindle"},
      {" (deleted)", false, " (deleted)"},  // nothing would be left
      {"/opt/game/brindle(deleted)", false, "/opt/game/brindle(deleted)"},
  };
  for (const Case& c : cases) {
    char path[128];
    snprintf(path, sizeof path, "%s", c.path);
    platform_exe_path_strip_deleted(path, c.exists ? always_exists : never_exists);
    EXPECT_STREQ(path, c.want) << c.path << (c.exists ? " (exists)" : "");
  }
}

TEST(ExePath, ReadsThisProgramAndRefusesATooSmallBuffer) {
  const std::string self = self_program_path();
  char path[4096];
  ASSERT_TRUE(platform_exe_path(path, sizeof path));
  EXPECT_EQ(path, self);
  EXPECT_FALSE(platform_exe_path(path, self.size()));  // no room for the terminator
  EXPECT_STREQ(path, "");
  EXPECT_TRUE(platform_exe_path(path, self.size() + 1));
  EXPECT_FALSE(platform_exe_path(nullptr, 10));
}

// Child: removes (and with BRINDLE_TEST_EXE_REPLACE recreates) its own file,
// then prints the path it finds.
TEST(ExePathChild, DISABLED_PrintsItsPathAfterItsFileIsGone) {
  char before[4096];
  ASSERT_TRUE(platform_exe_path(before, sizeof before));
  ASSERT_EQ(unlink(before), 0);
  if (getenv("BRINDLE_TEST_EXE_REPLACE") != nullptr) {
    const int fd = open(before, O_WRONLY | O_CREAT | O_EXCL, 0700);
    ASSERT_GE(fd, 0);
    close(fd);
  }
  char after[4096];
  ASSERT_TRUE(platform_exe_path(after, sizeof after));
  printf("exe-path=%s\n", after);
}

TEST(ExePath, ADeletedOrReplacedExecutableKeepsItsPath) {
  for (const bool replace : {false, true}) {
    const std::string dir = test_scratch_dir("exe-path-scratch", replace ? "replaced" : "deleted");
    const std::string link = dir + "/brindle-copy";
    std::filesystem::create_hard_link(self_program_path(), link);
    ChildRun run;
    if (replace) run.env.push_back({"BRINDLE_TEST_EXE_REPLACE", "1"});
    const ChildResult result = run_self_test(link, "ExePathChild.DISABLED_PrintsItsPathAfterItsFileIsGone", run, dir);
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("exe-path=" + link + "\n"), std::string::npos) << result.out;
  }
}

}  // namespace

// Runs one disabled test of the running test program again, as a child
// process with a time limit: for a behaviour that needs a process of its own
// (a crash, a changed working directory, an executable under another name or
// deleted while it runs). The child test is named DISABLED_..., so a plain
// run skips it; the parent passes what the child needs in `run.env`.
#pragma once

#include <unistd.h>

#include <string>

#include "tests/support/child_process.h"

// This test program's own path.
inline std::string self_program_path() {
  char path[4096];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return "";
  path[length] = '\0';
  return path;
}

// Runs the disabled test `suite.DISABLED_name` of `program` (this program, or
// a hard link to it).
inline ChildResult run_self_test(const std::string& program, const std::string& full_name, ChildRun run,
                                 const std::string& scratch) {
  run.args.insert(run.args.begin(), {"--gtest_also_run_disabled_tests", "--gtest_filter=" + full_name});
  return run_child(program, run, scratch);
}

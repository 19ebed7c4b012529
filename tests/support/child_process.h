// The programs of the tree (brindle, romshot) run as a child process, the way
// a shell runs them: arguments, environment additions, exit code and both
// output streams. Each run is killed after a time limit, so a program that
// hangs on bad input fails its test instead of stalling the test run.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "host/base/file_io.h"

struct ChildRun {
  std::vector<std::string> args;  // after the program
  std::vector<std::pair<std::string, std::string>> env;  // variables set for the child only
  int timeout_seconds = 30;
  std::string cwd;  // the child's working directory; empty: the test's own
};

struct ChildResult {
  int exit_code;  // -1 when it did not exit normally; 124 when it ran out of time
  std::string out;
  std::string err;
};

inline std::string child_shell_quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

inline std::string child_read_text(const std::string& path) {
  std::vector<uint8_t> bytes;
  char message[512];
  if (!file_read_regular(path.c_str(), 16 << 20, &bytes, message, sizeof message)) return "";
  return std::string(bytes.begin(), bytes.end());
}

// Runs `program` with `run`; the output streams go through files in `scratch`.
inline ChildResult run_child(const std::string& program, const ChildRun& run, const std::string& scratch) {
  const std::string out_path = scratch + "/child-stdout.txt";
  const std::string err_path = scratch + "/child-stderr.txt";
  // Appended piece by piece: GCC 12 at -O3 takes "literal" + a temporary
  // string for an overlapping copy (-Wrestrict) and fails the Release build.
  std::string command;
  if (!run.cwd.empty()) {
    command += "cd ";
    command += child_shell_quote(run.cwd);
    command += " && ";
  }
  command += "timeout ";
  command += std::to_string(run.timeout_seconds);
  command += " env";
  const auto add = [&command](const std::string& word) {
    command += ' ';
    command += child_shell_quote(word);
  };
  for (const auto& [name, value] : run.env) add(name + "=" + value);
  add(program);
  for (const std::string& arg : run.args) add(arg);
  command += " </dev/null >";
  command += child_shell_quote(out_path);
  command += " 2>";
  command += child_shell_quote(err_path);
  const int status = std::system(command.c_str());
  ChildResult result{WIFEXITED(status) ? WEXITSTATUS(status) : -1, child_read_text(out_path),
                     child_read_text(err_path)};
  std::error_code error;
  std::filesystem::remove(out_path, error);
  std::filesystem::remove(err_path, error);
  return result;
}

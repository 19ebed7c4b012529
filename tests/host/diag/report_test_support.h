// Reading a run report in the tests: python's json module decides whether
// it is JSON and answers questions about it.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/support/child_process.h"

// Runs python3 with `script`, the report's path as argv[1]; its output.
inline std::string report_python(const std::string& path, const std::string& script, int* status) {
  const std::string command = "python3 -c " + child_shell_quote(script) + " " + child_shell_quote(path) + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  std::string output;
  if (pipe == nullptr) {
    *status = -1;
    return output;
  }
  char chunk[4096];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, got);
  *status = pclose(pipe);
  return output;
}

inline bool report_json_valid(const std::string& path) {
  int status = 0;
  report_python(path, "import json, sys\njson.load(open(sys.argv[1], encoding='utf-8'))", &status);
  return status == 0;
}

// `text` parses as one JSON value.
inline bool report_json_valid_text(const std::string& text) {
  int status = 0;
  report_python(text, "import json, sys\njson.loads(sys.argv[1])", &status);
  return status == 0;
}

// Python's str() of `expression` over the report loaded as `r`.
inline std::string report_json_query(const std::string& path, const std::string& expression) {
  int status = 0;
  std::string out = report_python(
      path, "import json, sys\nr = json.load(open(sys.argv[1], encoding='utf-8'))\nprint(" + expression + ")", &status);
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// A crash_report_*.json copy in `dir`.
inline bool report_has_copy(const std::string& dir) {
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("crash_report_", 0) == 0 && name.size() == std::string("crash_report_20260101_000000.json").size())
      return true;
  }
  return false;
}

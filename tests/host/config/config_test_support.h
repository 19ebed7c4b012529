// Files for the configuration tests: each test writes its INI texts into a
// scratch folder of its own.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "host/base/file_io.h"
#include "host/config/host_config.h"
#include "tests/support/scratch_dir.h"

inline std::string config_scratch(const std::string& name) { return test_scratch_dir("config-scratch", name); }
// The folder config_scratch(name) made, without emptying it.
inline std::string config_scratch_path(const std::string& name) {
  return std::string(BRINDLE_TEST_BINARY_DIR) + "/config-scratch/" + name;
}

inline void put_file(const std::string& path, const std::string& text) {
  FILE* file = fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr) << path;
  fwrite(text.data(), 1, text.size(), file);
  ASSERT_EQ(fclose(file), 0);
}

inline std::string file_text(const std::string& path) {
  std::vector<uint8_t> bytes;
  char message[512];
  if (!file_read_regular(path.c_str(), 16 << 20, &bytes, message, sizeof message)) return "(unreadable)";
  return std::string(bytes.begin(), bytes.end());
}

// Loads `text` as the configuration file (no overlay) and returns what the
// reader printed.
inline std::string load_text(HostConfig* config, const std::string& dir, const std::string& text) {
  const std::string path = dir + "/config.ini";
  put_file(path, text);
  testing::internal::CaptureStderr();
  config_load(config, path.c_str(), (dir + "/no-overlay.ini").c_str(), nullptr);
  return testing::internal::GetCapturedStderr();
}

// A scratch folder of one test under the test build folder, empty at the
// start: BRINDLE_TEST_BINARY_DIR/<area>/<name>.
#pragma once

#include <filesystem>
#include <string>

inline std::string test_scratch_dir(const std::string& area, const std::string& name) {
  const std::filesystem::path dir = std::filesystem::path(BRINDLE_TEST_BINARY_DIR) / area / name;
  std::error_code error;
  std::filesystem::remove_all(dir, error);
  std::filesystem::create_directories(dir);
  return dir.string();
}

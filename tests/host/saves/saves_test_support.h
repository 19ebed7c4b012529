// Files for the save tests: byte files put down and read back in a scratch
// folder, with modification times set where a test needs an order.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "host/base/file_io.h"
#include "tests/support/scratch_dir.h"

using Bytes = std::vector<uint8_t>;

inline Bytes pattern_bytes(size_t size, uint8_t seed) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; i++) bytes[i] = static_cast<uint8_t>(seed * 31 + i * 7 + (i >> 8));
  return bytes;
}

inline void put_bytes(const std::string& path, const Bytes& bytes) {
  FILE* file = fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr) << path;
  if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), file);
  ASSERT_EQ(fclose(file), 0);
}

// The file's bytes; empty for a missing file (`file_exists` tells them apart).
inline Bytes get_bytes(const std::string& path) {
  Bytes bytes;
  char message[512];
  file_read_regular(path.c_str(), 64 << 20, &bytes, message, sizeof message);
  return bytes;
}

inline bool file_exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

// Sets the file's modification time to `seconds` after the epoch.
inline void set_mtime(const std::string& path, time_t seconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Works in `dir` for the life of the record, then goes back.
struct WorkIn {
  explicit WorkIn(const std::string& dir) {
    if (!getcwd(previous, sizeof previous)) previous[0] = '\0';
    EXPECT_EQ(chdir(dir.c_str()), 0) << dir;
  }
  ~WorkIn() {
    if (previous[0]) (void)!chdir(previous);
  }
  WorkIn(const WorkIn&) = delete;
  WorkIn& operator=(const WorkIn&) = delete;
  char previous[4096];
};

// Whole-file reads and writes of named files: only regular files are read,
// never past the bound, and neither a FIFO without a partner nor an endless
// device can make them hang; a failed write is reported and leaves no
// partial regular file.
#include "host/base/file_io.h"
#include "tests/support/scratch_dir.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string scratch_dir(const std::string& name) { return test_scratch_dir("file-io-scratch", name); }

void make_file(const std::string& path, const std::string& text) {
  FILE* file = fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr) << path;
  fputs(text.c_str(), file);
  ASSERT_EQ(fclose(file), 0);
}

// A sparse file: its size costs no disk.
void make_sized_file(const std::string& path, off_t size) {
  make_file(path, "");
  ASSERT_EQ(truncate(path.c_str(), size), 0) << path;
}

struct ReadCase {
  const char* what;
  std::string path;
  size_t max_bytes;
  bool ok;
  size_t size;       // bytes read when ok
  const char* says;  // part of the message when refused
};

TEST(FileRead, TakesOnlyRegularFilesUpToTheBound) {
  const std::string dir = scratch_dir("read");
  make_file(dir + "/text", "hello");
  make_file(dir + "/empty", "");
  make_sized_file(dir + "/big", 70000);
  ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
  const ReadCase cases[] = {
      {"regular file", dir + "/text", 100, true, 5, ""},
      {"exactly at the bound", dir + "/text", 5, true, 5, ""},
      {"empty file", dir + "/empty", 100, true, 0, ""},
      {"one byte over the bound", dir + "/text", 4, false, 0, "is larger than 4 bytes"},
      {"sparse file across chunks", dir + "/big", 70000, true, 70000, ""},
      {"sparse file over the bound", dir + "/big", 69999, false, 0, "is larger than 69999 bytes"},
      {"missing file", dir + "/missing", 100, false, 0, "cannot open"},
      {"directory", dir, 100, false, 0, "is a directory, not a regular file"},
      {"FIFO without a writer", dir + "/fifo", 100, false, 0, "is a named pipe, not a regular file"},
      {"endless device", "/dev/zero", 100, false, 0, "is a device, not a regular file"},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = {1, 2, 3};
    char message[512] = "";
    EXPECT_EQ(file_read_regular(c.path.c_str(), c.max_bytes, &bytes, message, sizeof message), c.ok) << message;
    EXPECT_EQ(bytes.size(), c.size);
    if (!c.ok) {
      EXPECT_NE(std::string(message).find(c.says), std::string::npos) << message;
      EXPECT_NE(std::string(message).find(c.path), std::string::npos) << message;
    }
  }
  std::vector<uint8_t> bytes;
  char message[512] = "";
  ASSERT_TRUE(file_read_regular((dir + "/text").c_str(), 100, &bytes, message, sizeof message));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "hello");
}

TEST(FileWrite, WritesTheBytesAndReportsWhatItCannotWrite) {
  const std::string dir = scratch_dir("write");
  const std::vector<uint8_t> data(200000, 0x5A);
  char message[512] = "";
  ASSERT_TRUE(file_write_all((dir + "/out.bin").c_str(), data.data(), data.size(), message, sizeof message))
      << message;
  std::vector<uint8_t> back;
  ASSERT_TRUE(file_read_regular((dir + "/out.bin").c_str(), data.size(), &back, message, sizeof message));
  EXPECT_EQ(back, data);

  // A full device: the writes fail, and the device is not removed.
  EXPECT_FALSE(file_write_all("/dev/full", data.data(), data.size(), message, sizeof message));
  EXPECT_NE(std::string(message).find("cannot write /dev/full: No space left on device"), std::string::npos)
      << message;
  EXPECT_EQ(std::string(message).find("removed"), std::string::npos) << message;
  EXPECT_TRUE(fs::exists("/dev/full"));

  EXPECT_FALSE(file_write_all((dir + "/no-such-folder/out.bin").c_str(), data.data(), 1, message, sizeof message));
  EXPECT_NE(std::string(message).find("no-such-folder/out.bin"), std::string::npos) << message;

  // Nothing reads the FIFO: the open fails at once instead of waiting.
  ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
  EXPECT_FALSE(file_write_all((dir + "/fifo").c_str(), data.data(), 1, message, sizeof message));
}

// A file-size limit makes a regular file fail part-way, as a full disk would.
// Exit code 0 when the write failed and took the file with it.
void write_past_file_size_limit(const std::string& path) {
  signal(SIGXFSZ, SIG_IGN);
  rlimit limit;
  limit.rlim_cur = limit.rlim_max = 4096;
  setrlimit(RLIMIT_FSIZE, &limit);
  const std::vector<uint8_t> data(100000, 1);
  char message[512] = "";
  const bool written = file_write_all(path.c_str(), data.data(), data.size(), message, sizeof message);
  fprintf(stderr, "%s\n", message);
  _exit(!written && !fs::exists(path) ? 0 : 1);
}

TEST(FileWriteDeathTest, PartialRegularFileIsRemoved) {
  const std::string path = scratch_dir("partial") + "/out.bin";
  EXPECT_EXIT(write_past_file_size_limit(path), testing::ExitedWithCode(0),
              "cannot write .*out.bin: File too large; the partial file is removed");
}

TEST(FileReadAll, GivesANulTerminatedTextAndRefusesWhatFileReadRegularRefuses) {
  const std::string dir = scratch_dir("read-all");
  make_file(dir + "/text", "a=1\n");
  size_t length = 0;
  char message[512] = "";
  char* text = file_read_all((dir + "/text").c_str(), 100, &length, message, sizeof message);
  ASSERT_NE(text, nullptr) << message;
  EXPECT_EQ(length, 4u);
  EXPECT_STREQ(text, "a=1\n");
  free(text);
  EXPECT_EQ(file_read_all("/dev/zero", 100, &length, message, sizeof message), nullptr);
  EXPECT_NE(std::string(message).find("is a device"), std::string::npos) << message;
  EXPECT_EQ(file_read_all((dir + "/text").c_str(), 3, nullptr, message, sizeof message), nullptr);
}

}  // namespace

// Screenshot files: the BMP as a picture viewer reads it, two in one second
// side by side, and a write that fails leaving nothing behind.
#include "host/video/screenshot.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/host/config/config_test_support.h"
#include "tests/support/child_process.h"
#include "tests/support/scratch_dir.h"

namespace {

// Puts a little-endian value together from its highest byte down, so 4e 00 00 00 gives 78. The
// cast to uint8_t keeps bytes of 0x80 and above from being sign-extended where char is signed.
uint32_t u32_at(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; i--) value = value << 8 | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
  return value;
}

// Reads two bytes but returns 32 bits, so both arms of the conditional in the header test have the
// same type.
uint32_t u16_at(const std::string& bytes, size_t at) {
  return static_cast<uint8_t>(bytes[at]) | static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 8;
}

// A fixed time makes the file name predictable and makes repeated saves collide. tm counts years
// from 1900 and months from 0, so these fields give 20261209_070503.
struct tm a_second() {
  struct tm when {};
  when.tm_year = 2026 - 1900;
  when.tm_mon = 11;  // December
  when.tm_mday = 9;
  when.tm_hour = 7;
  when.tm_min = 5;
  when.tm_sec = 3;
  return when;
}

// Four bytes for each pixel, each byte being i * 7 + seed cut to 8 bits. Pictures of one size with
// seeds 1, 2 and 3 therefore differ in every byte, and a mix-up between files can't go unnoticed.
std::vector<uint8_t> picture(int width, int height, uint8_t seed) {
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
  for (size_t i = 0; i < pixels.size(); i++) pixels[i] = static_cast<uint8_t>(i * 7 + seed);
  return pixels;
}

// Directory iteration has no defined order, so the names are sorted to allow comparison with a
// fixed list.
std::vector<std::string> files_in(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Screenshot, BmpHeaderAndPixelsAsRead) {
  // The test doesn't create the "screenshots" folder itself; screenshot_save has to end up with a
  // file in it.
  const std::string dir = test_scratch_dir("video", "screenshot-bmp") + "/screenshots";
  const std::vector<uint8_t> pixels = picture(3, 2, 1);
  char path[1024] = "";
  testing::internal::CaptureStdout();
  ASSERT_TRUE(screenshot_save(dir.c_str(), pixels.data(), 3, 2, a_second(), path, sizeof path));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(std::string(path), dir + "/screenshot_20261209_070503.bmp");
  EXPECT_EQ(out, "Screenshot saved: " + dir + "/screenshot_20261209_070503.bmp\n");
  const std::string bytes = child_read_text(path);
  // 54 bytes of headers (14 for the file, 40 for the info) and 3 * 2 * 4 = 24 bytes of pixels make
  // 78. Rows of 32-bit pixels are already multiples of four bytes, so there is no row padding to
  // count.
  ASSERT_EQ(bytes.size(), 54u + 24u);
  EXPECT_EQ(bytes.substr(0, 2), "BM");
  struct Field {
    size_t offset;
    bool wide;
    uint32_t value;
  };
  const Field fields[] = {
      {2, true, 78},   // file size
      {6, true, 0},    // reserved
      {10, true, 54},  // pixel data offset
      {14, true, 40},  // info header size
      {18, true, 3},   // width
      {22, true, 2},   // height, positive: bottom-up as read
      {26, false, 1},  // planes
      {28, false, 32}, // bits per pixel
      {30, true, 0},   // no compression
      {34, true, 24},  // image size
      {38, true, 0}, {42, true, 0}, {46, true, 0}, {50, true, 0},
  };
  for (const Field& field : fields) {
    EXPECT_EQ(field.wide ? u32_at(bytes, field.offset) : u16_at(bytes, field.offset), field.value) << field.offset;
  }
  // The pixels are stored exactly as passed in. Together with the positive height this means the
  // caller's first row is the bottom row of the picture.
  EXPECT_EQ(memcmp(bytes.data() + 54, pixels.data(), pixels.size()), 0);
}

TEST(Screenshot, TwoInOneSecondKeepBothPictures) {
  const std::string dir = test_scratch_dir("video", "screenshot-twice");
  const std::vector<uint8_t> first = picture(4, 4, 1), second = picture(4, 4, 2), third = picture(4, 4, 3);
  char path[1024];
  testing::internal::CaptureStdout();
  ASSERT_TRUE(screenshot_save(dir.c_str(), first.data(), 4, 4, a_second(), path, sizeof path));
  ASSERT_TRUE(screenshot_save(dir.c_str(), second.data(), 4, 4, a_second(), path, sizeof path));
  ASSERT_TRUE(screenshot_save(dir.c_str(), third.data(), 4, 4, a_second(), path, sizeof path));
  testing::internal::GetCapturedStdout();
  // The first file keeps the plain name and later ones count from _2. The plain name sorts first
  // because '.' comes before '_'.
  EXPECT_EQ(files_in(dir), (std::vector<std::string>{"screenshot_20261209_070503.bmp",
                                                     "screenshot_20261209_070503_2.bmp",
                                                     "screenshot_20261209_070503_3.bmp"}));
  // Skipping the 54 header bytes leaves the pixels, which shows that the later saves didn't
  // overwrite the first file.
  EXPECT_EQ(child_read_text(dir + "/screenshot_20261209_070503.bmp").substr(54),
            std::string(first.begin(), first.end()));
  EXPECT_EQ(child_read_text(dir + "/screenshot_20261209_070503_2.bmp").substr(54),
            std::string(second.begin(), second.end()));
}

// A file size limit makes the write fail part-way, as a full disk would: no
// file stays, half-written or whole, and nothing claims it was saved.
TEST(Screenshot, AFailedWriteLeavesNoFileAndNoSavedLine) {
  const std::string dir = test_scratch_dir("video", "screenshot-fails");
  const std::vector<uint8_t> pixels = picture(64, 64, 1);
  struct rlimit before {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  // Going over the limit raises SIGXFSZ, which ends the process by default. With the signal
  // ignored, the write returns an error that screenshot_save can handle.
  void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = before;
  // The file needs 54 + 64 * 64 * 4 = 16438 bytes, so 4096 cuts it off part-way. Only the soft
  // limit is lowered, which lets the process raise it again afterwards.
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // A null path buffer with size 0 is how a caller says it doesn't want the file name back.
  const bool saved = screenshot_save(dir.c_str(), pixels.data(), 64, 64, a_second(), nullptr, 0);
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string out = testing::internal::GetCapturedStdout();
  // The limit and the signal handler belong to the whole process, so both are put back before the
  // results are checked and before put_file writes again.
  setrlimit(RLIMIT_FSIZE, &before);
  signal(SIGXFSZ, old_handler);
  EXPECT_FALSE(saved);
  EXPECT_EQ(out.find("Screenshot saved"), std::string::npos) << out;
  EXPECT_NE(err.find("Screenshot: couldn't open '" + dir + "/screenshot_20261209_070503.bmp' for writing\n"),
            std::string::npos)
      << err;
  EXPECT_TRUE(files_in(dir).empty());

  // A folder that cannot be made: the same message, nothing saved.
  put_file(dir + "/plain-file", "x");
  testing::internal::CaptureStderr();
  // The limit is back to normal here, so this failure comes from the path alone: a regular file
  // stands where the folder should be.
  EXPECT_FALSE(screenshot_save((dir + "/plain-file").c_str(), pixels.data(), 64, 64, a_second(), nullptr, 0));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("for writing"), std::string::npos);
}

}  // namespace

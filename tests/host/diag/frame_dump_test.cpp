// Frame dumps: the BMP files' bytes, the picture snapshots a present owes
// (every 60th, once at a frame, numbered files across a jump of the frame
// counter), and the per-frame dump's files and range; a folder path that
// does not fit is refused rather than cut.
#include "host/diag/frame_dump.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/machine/machine.h"
#include "host/base/file_io.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

// A file that cannot be read, or is over 64 MiB, gives an empty vector, so a missing file shows up
// as a failed comparison in the caller.
std::vector<uint8_t> read_file(const std::string& path) {
  std::vector<uint8_t> bytes;
  char message[256];
  if (!file_read_regular(path.c_str(), 64u << 20, &bytes, message, sizeof message)) return {};
  return bytes;
}

// The top byte is cast before its shift because a uint8_t promotes to int, where a value of 0x80
// or more would reach the sign bit. The caller must make sure that at + 3 is inside the vector.
uint32_t le32(const std::vector<uint8_t>& bytes, size_t at) {
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

// Variables set for one test, and the module's cache forgotten around it.
class FrameDumpTest : public testing::Test {
 protected:
  void SetUp() override { frame_dump_reset_for_tests(); }
  // The variables go first and the cache after them, so the next test starts from neither. A name
  // set twice is listed twice, and unsetting it again does no harm.
  void TearDown() override {
    for (const std::string& name : set_) unsetenv(name.c_str());
    frame_dump_reset_for_tests();
    g_frame_counter = 0;
  }
  // Replaces an existing value and remembers the name for TearDown. The module caches its
  // settings, so a change in the middle of a test needs a reset as well.
  void set(const std::string& name, const std::string& value) {
    setenv(name.c_str(), value.c_str(), 1);
    set_.push_back(name);
  }
  // The folder is emptied at every call, so leftovers of an earlier run cannot satisfy or spoil an
  // existence check. Files needed later must be read before asking for the same name again.
  std::string dir(const std::string& name) {
    const std::string path = test_scratch_dir("frame-dump", name);
    fs::remove_all(path);
    fs::create_directories(path);
    return path;
  }

 private:
  std::vector<std::string> set_;
};

TEST_F(FrameDumpTest, BmpIsTopDownThirtyTwoBitInTheFrameBuffersByteOrder) {
  const std::string path = dir("bmp") + "/picture.bmp";
  const uint32_t pixels[6] = {0x00112233, 0x00445566, 0x00778899, 0x00AABBCC, 0x00DDEEFF, 0x00010203};
  ASSERT_TRUE(bmp_write_frame(path.c_str(), pixels, 3, 2));
  const std::vector<uint8_t> file = read_file(path);
  // 54 is the 14-byte file header plus the 40-byte info header, and 24 is 3 x 2 pixels of 4 bytes.
  // The size field at offset 2 holds their sum, 78.
  ASSERT_EQ(file.size(), 54u + 24u);
  EXPECT_EQ(file[0], 'B');
  EXPECT_EQ(file[1], 'M');
  EXPECT_EQ(le32(file, 2), 78u);
  EXPECT_EQ(le32(file, 10), 54u);
  EXPECT_EQ(le32(file, 14), 40u);
  EXPECT_EQ(le32(file, 18), 3u);
  EXPECT_EQ(static_cast<int32_t>(le32(file, 22)), -2) << "rows stored top row first";
  EXPECT_EQ(file[26] | file[27] << 8, 1);
  EXPECT_EQ(file[28] | file[29] << 8, 32);
  EXPECT_EQ(le32(file, 30), 0u);
  EXPECT_EQ(le32(file, 34), 24u);
  // 0x00112233 stored low byte first is 33 22 11 00, which is the blue, green, red and unused
  // order of a 32-bit BMP.
  EXPECT_EQ(std::vector<uint8_t>(file.begin() + 54, file.begin() + 58), (std::vector<uint8_t>{0x33, 0x22, 0x11, 0}));
  // One row is 3 x 4 = 12 bytes. Rows of 32-bit pixels are already multiples of four, so no
  // padding comes between them.
  EXPECT_EQ(le32(file, 54 + 12), 0x00AABBCCu) << "the second row follows the first";

  EXPECT_FALSE(bmp_write_frame((dir("bmp") + "/missing/picture.bmp").c_str(), pixels, 3, 2));
  // The array holds six pixels, so this width has to be refused before any pixel is read.
  EXPECT_FALSE(bmp_write_frame(path.c_str(), pixels, 16385, 1));
}

TEST_F(FrameDumpTest, NumberedSnapshotsCoverEveryNumberTheCounterPassed) {
  const std::string folder = dir("numbered");
  set("BRINDLE_FRAME_BMP_DIR", folder);
  set("BRINDLE_FRAME_BMP_START", "120");
  set("BRINDLE_FRAME_BMP_STEP", "60");
  std::vector<uint32_t> frame(256 * 224, 0x00102030);
  // The destination rows are 300 pixels wide and the frame's 256, which leaves 44 pixels a row
  // that the copy must not touch. Index 256 lies in that gap and index 300 starts the second row.
  std::vector<uint32_t> screen(300 * 224);
  g_frame_counter = 100;
  present_copy_frame(screen.data(), 300 * 4, frame.data(), 256, 224);
  EXPECT_EQ(screen[300], 0x00102030u) << "the copy keeps the destination's pitch";
  EXPECT_EQ(screen[256], 0u);
  EXPECT_TRUE(fs::is_empty(folder));
  // From 120 in steps of 60, a counter of 250 has passed 120, 180 and 240, while 300 is still
  // ahead. One present therefore owes three files, all with the same picture.
  g_frame_counter = 250;
  present_copy_frame(screen.data(), 300 * 4, frame.data(), 256, 224);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  // Directory iteration has no fixed order, so the names are sorted before the comparison.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"frame_000120.bmp", "frame_000180.bmp", "frame_000240.bmp"}));
  EXPECT_EQ(read_file(folder + "/frame_000120.bmp"), read_file(folder + "/frame_000240.bmp"));
}

TEST_F(FrameDumpTest, OneSnapshotAtAFrameOrEverySixtiethPresent) {
  const std::string folder = dir("single");
  const std::string once = folder + "/once.bmp";
  set("BRINDLE_FRAME_BMP", once);
  set("BRINDLE_FRAME_BMP_FRAME", "0");
  std::vector<uint32_t> frame(4 * 4, 0x00FF0000), screen(4 * 4);
  present_copy_frame(screen.data(), 16, frame.data(), 4, 4);
  ASSERT_TRUE(fs::exists(once));
  // Removing the file makes a second write visible. The frame counter has not moved, so the
  // present below still matches the frame asked for.
  fs::remove(once);
  present_copy_frame(screen.data(), 16, frame.data(), 4, 4);
  EXPECT_FALSE(fs::exists(once)) << "written once";

  // Forgets the cached settings and the presents already made, so that the count below starts from
  // one.
  frame_dump_reset_for_tests();
  const std::string every = folder + "/every.bmp";
  set("BRINDLE_FRAME_BMP", every);
  unsetenv("BRINDLE_FRAME_BMP_FRAME");
  for (int present = 1; present < 60; present++) present_copy_frame(screen.data(), 16, frame.data(), 4, 4);
  EXPECT_FALSE(fs::exists(every));
  present_copy_frame(screen.data(), 16, frame.data(), 4, 4);
  EXPECT_TRUE(fs::exists(every));
}

TEST_F(FrameDumpTest, AFolderPathTooLongIsRefusedNotCut) {
  // Cut to 505 characters, the folder alone is under the 511 that the dump's message names, but a
  // file name such as /frame_000120.bmp adds 17 and makes 522. The whole string is already too
  // long as a folder.
  const std::string long_folder = dir("long") + "/" + std::string(520, 'd');
  set("BRINDLE_FRAME_BMP_DIR", long_folder.substr(0, 505));
  std::vector<uint32_t> frame(16), screen(16);
  testing::internal::CaptureStderr();
  present_copy_frame(screen.data(), 16, frame.data(), 4, 4);
  present_copy_frame(screen.data(), 16, frame.data(), 4, 4);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("BRINDLE_FRAME_BMP_DIR is too long; none written"), std::string::npos) << said;
  EXPECT_EQ(said.find("too long", said.find("too long") + 1), std::string::npos) << "said once";

  testing::internal::CaptureStderr();
  EXPECT_FALSE(framedump_start(long_folder.c_str()));
  const std::string refused = testing::internal::GetCapturedStderr();
  EXPECT_NE(refused.find("framedump: the folder path is longer than 511 characters"), std::string::npos) << refused;
  // A refused start must not leave a frame callback installed.
  EXPECT_EQ(g_frame_callback, nullptr);
}

TEST_F(FrameDumpTest, PerFrameDumpWritesItsRangeAndItsPictures) {
  // The test does not create the "out" folder, so the dump has to make it before its files can
  // appear.
  const std::string folder = dir("framedump") + "/out";
  set("BRINDLE_FRAMEDUMP_START", "0x10");
  set("BRINDLE_FRAMEDUMP_END", "17");
  set("BRINDLE_FRAMEDUMP_PIXELS", "1");
  testing::internal::CaptureStderr();
  ASSERT_TRUE(framedump_start(folder.c_str()));
  const std::string said = testing::internal::GetCapturedStderr();
  // The start is given in hex and the end in decimal, so 0x10 and 17 have to come out as 16..17.
  // Both ends belong to the range, and the loop below tries 15 and 18 just outside it.
  EXPECT_NE(said.find("framedump: writing to '" + folder + "' frames 16..17\n"), std::string::npos) << said;
  EXPECT_EQ(g_frame_callback, &framedump_on_frame);

  // The memory is all zeros, which makes the checksum in the JSON a fixed value.
  std::vector<uint8_t> wram(kWramSize);
  for (uint32_t frame = 15; frame <= 18; frame++) framedump_on_frame(frame, wram.data());
  EXPECT_FALSE(fs::exists(folder + "/frame_000015.json"));
  EXPECT_FALSE(fs::exists(folder + "/frame_000018.json"));
  const std::vector<uint8_t> json = read_file(folder + "/frame_000016.json");
  EXPECT_EQ(std::string(json.begin(), json.end()),
            "{\n  \"frame\": 16,\n  \"wram_size\": 131072,\n  \"crc32_wram\": \"0x7EE8CDCD\"\n}\n");
  EXPECT_EQ(fs::file_size(folder + "/frame_000017_wram.bin"), kWramSize);

  struct Picture {
    int width, height;
    size_t pitch;
    bool written;
  };
  // A pitch of 255 x 4 = 1020 bytes is shorter than a row of 1024, so it is refused. The other two
  // refusals are for a width that is too large and a width of zero.
  const Picture pictures[] = {
      {256, 224, 256 * 4, true}, {256, 224, 255 * 4, false}, {16385, 1, 16385 * 4, false}, {0, 224, 0, false}};
  std::vector<uint32_t> pixels(16385 * 224);
  for (const Picture& p : pictures) {
    // A picture left by the case before would look like one written by this case.
    fs::remove(folder + "/frame_000016.bmp");
    framedump_present_bmp(16, pixels.data(), p.pitch, p.width, p.height);
    EXPECT_EQ(fs::exists(folder + "/frame_000016.bmp"), p.written) << p.width << "x" << p.height << " " << p.pitch;
  }
}

}  // namespace

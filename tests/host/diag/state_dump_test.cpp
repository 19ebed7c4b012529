// The state dump of a running machine: every file with its size and the
// picture's two forms, the summary line, an empty folder meaning the current
// one, the battery RAM only when the cartridge has it, a folder that cannot
// be written reported as incomplete, and names that would leave the folder
// refused.
#include "host/diag/state_dump.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/machine/machine.h"
#include "core/ppu/ppu.h"
#include "host/base/file_io.h"
#include "host/diag/frame_dump.h"
#include "tests/game/rom_fixture.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

// A file that cannot be read gives the same empty string as an empty file, so callers look for
// definite content or a size. Files over 16 MiB are outside its limit.
std::string read_text(const std::string& path) {
  std::vector<uint8_t> bytes;
  char message[256];
  if (!file_read_regular(path.c_str(), 16u << 20, &bytes, message, sizeof message)) return "";
  return std::string(bytes.begin(), bytes.end());
}

// The folder is emptied first, so the later checks that a file is absent or the folder empty speak
// for this test alone.
std::string fresh_dir(const std::string& name) {
  const std::string path = test_scratch_dir("state-dump", name);
  fs::remove_all(path);
  fs::create_directories(path);
  return path;
}

class StateDumpTest : public testing::Test {
 protected:
  // Three frames are run so that the dump is taken from a machine that has been working, not from
  // one just built.
  void SetUp() override {
    ASSERT_TRUE(machine_.build(load_test_rom("state_soak")));
    auto frame = std::make_unique<RomFrame>();
    for (int i = 0; i < 3; i++) machine_.run_frame(frame.get());
    // A picture 320 wide whose core 256 pixels start 32 in: each pixel tells
    // its place.
    pixels_.resize(320 * 224);
    for (int y = 0; y < 224; y++) {
      // In memory the low byte comes first, so byte 0 holds the low part of x, the blue place, and
      // byte 2 holds y, the red place. The byte checks on the picture files rely on this.
      for (int x = 0; x < 320; x++) pixels_[y * 320 + x] = static_cast<uint32_t>(y << 16 | x);
    }
  }
  BuiltMachine machine_;
  std::vector<uint32_t> pixels_;
};

TEST_F(StateDumpTest, WritesEveryFileOfTheMachine) {
  const std::string folder = fresh_dir("full");
  // The mark is set after the last frame, so the program cannot overwrite it before the dump.
  g_wram[5] = 0xA5;
  // The row length is passed in bytes and covers the full 320 pixels, while 32 says where the 256
  // to be kept begin.
  ASSERT_EQ(state_dump(folder.c_str(), "snap", pixels_.data(), 320 * 4, 32, 224, 77), 0);
  struct File {
    const char* suffix;
    uintmax_t size;  // 0: any
  };
  // A BMP row is 256 * 3 = 768 bytes, already a multiple of four, so no padding is added to the
  // 54-byte header and 224 rows. The text files vary with the machine's state, so their sizes are
  // left open.
  const File files[] = {{".fb.bgrx", 256 * 4 * 224},
                        {".fb.bmp", 54 + 768 * 224},
                        {".wram.bin", 131072},
                        {".vram.bin", 65536},
                        {".cgram.bin", 512},
                        {".oam.bin", 544},
                        {".regs.json", 0},
                        {".ppuw.tsv", 0},
                        {".dma.tsv", 0},
                        {".info.json", 0}};
  for (const File& f : files) {
    const std::string path = folder + "/snap" + f.suffix;
    ASSERT_TRUE(fs::exists(path)) << f.suffix;
    if (f.size != 0) {
      EXPECT_EQ(fs::file_size(path), f.size) << f.suffix;
    }
  }
  EXPECT_FALSE(fs::exists(folder + "/snap.sram.bin")) << "the test cartridge has no battery RAM";
  EXPECT_FALSE(fs::exists(folder + "/snap.gsu.tsv"));
  EXPECT_EQ(static_cast<uint8_t>(read_text(folder + "/snap.wram.bin")[5]), 0xA5);

  // The raw picture is the core 256 pixels top row first; the BMP stores the
  // bottom row first, blue, green, red.
  const std::string raw = read_text(folder + "/snap.fb.bgrx");
  uint32_t first = 0;
  memcpy(&first, raw.data(), 4);
  // Row 0 starts at x = 32, so the first pixel is 0 << 16 | 32. A 0 here would mean the left
  // margin had not been skipped.
  EXPECT_EQ(first, 32u);
  const std::string bmp = read_text(folder + "/snap.fb.bmp");
  // Pixel data starts at byte 54. The first pixel stored is x 32 of row 223, so its blue byte is
  // 32 and its red byte, two further on, is 223.
  EXPECT_EQ(static_cast<uint8_t>(bmp[54]), 32) << "x of the first pixel stored";
  EXPECT_EQ(static_cast<uint8_t>(bmp[56]), 223) << "y of the first row stored: the bottom one";
  // Byte 22 is the low byte of the height in the BMP header. A positive height is what tells a
  // reader that the bottom row comes first.
  EXPECT_EQ(static_cast<uint8_t>(bmp[22]), 224) << "a positive height";

  const std::string info = read_text(folder + "/snap.info.json");
  // rfind with position 0 tests that the text begins this way. The prefix stops before the layer
  // mask's value, which is not fixed here.
  EXPECT_EQ(info.rfind("{\"frame\": 77, \"fb_width\": 256, \"fb_height\": 224, \"pixel_format\": \"BGRX8888\", "
                       "\"source\": \"brindle\", \"layer_mask\": ",
                       0),
            0u)
      << info;
  // The clock can be compared with the live one because no frame has run since the dump.
  EXPECT_NE(info.find("\"sram_size\": 0, \"master_clock\": " + std::to_string(g_cpu.master_clock)), std::string::npos)
      << info;
  const std::string regs = read_text(folder + "/snap.regs.json");
  EXPECT_EQ(regs.rfind("{\n  \"frame\": 77,\n  \"inidisp\": ", 0), 0u) << regs;
  // Channel 7 is the last of the eight DMA channels, and the closing brackets after it show that
  // the file was written to its end.
  EXPECT_NE(regs.find("    {\"ch\": 7, "), std::string::npos) << regs;
  EXPECT_NE(regs.find("}\n  ]\n}\n"), std::string::npos) << regs;
  // The whole file is compared: this program has no DMA event to list, so the heading stands
  // alone. The PPU writes are checked by their heading only, as rows may follow.
  EXPECT_EQ(read_text(folder + "/snap.dma.tsv"), "# frame\tline\tphase\tchannel\tdir\tsource\tbreg\tdest\tsize\n");
  EXPECT_EQ(read_text(folder + "/snap.ppuw.tsv").rfind("# frame\tline\taddr\tvalue\tsource", 0), 0u);
}

TEST_F(StateDumpTest, AnEmptyFolderIsTheCurrentOneAndNoPictureIsNoPictureFiles) {
  const std::string folder = fresh_dir("current");
  char before[4096];
  ASSERT_NE(getcwd(before, sizeof before), nullptr);
  ASSERT_EQ(chdir(folder.c_str()), 0);
  // The result is kept and judged after the old folder is restored, so a failed check does not
  // leave later tests in this one. No picture is not an error: the dump still returns 0.
  const int result = state_dump("", "here", nullptr, 0, 0, 0, 1);
  ASSERT_EQ(chdir(before), 0);
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(fs::exists(folder + "/here.wram.bin"));
  EXPECT_FALSE(fs::exists(folder + "/here.fb.bmp"));
  EXPECT_NE(read_text(folder + "/here.info.json").find("\"fb_height\": 0,"), std::string::npos);
}

TEST_F(StateDumpTest, BatteryRamWhenTheCartridgeHasIt) {
  const std::string folder = fresh_dir("sram");
  std::vector<uint8_t> sram(2048, 0x5A);
  uint8_t* const saved = g_sram;
  const int32_t saved_size = g_sram_size;
  // The global borrows this local vector's memory for one call. The old pointer and size go back
  // before the checks, so nothing is left pointing at the vector once it is gone.
  g_sram = sram.data();
  g_sram_size = static_cast<int32_t>(sram.size());
  const int result = state_dump(folder.c_str(), "battery", nullptr, 0, 0, 0, 1);
  g_sram = saved;
  g_sram_size = saved_size;
  EXPECT_EQ(result, 0);
  EXPECT_EQ(fs::file_size(folder + "/battery.sram.bin"), 2048u);
  EXPECT_NE(read_text(folder + "/battery.info.json").find("\"sram_size\": 2048,"), std::string::npos);
}

TEST_F(StateDumpTest, MissingFilesAndRefusedNamesAreReported) {
  testing::internal::CaptureStderr();
  // Here a picture is passed too, so the missing folder affects picture and memory files alike;
  // the result is -1 and the message names the path that could not be opened.
  EXPECT_EQ(state_dump("/nonexistent-folder", "x", pixels_.data(), 320 * 4, 32, 224, 1), -1);
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("state_dump: cannot open '/nonexistent-folder/x.wram.bin'"), std::string::npos) << said;

  const std::string folder = fresh_dir("names");
  // "a..b" has no slash and could not leave the folder, yet it is refused as well, so two dots in
  // a row are enough. The empty name would leave files called by their suffix alone.
  for (const char* name : {"../escape", "sub/name", "", "a..b"}) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(state_dump(folder.c_str(), name, nullptr, 0, 0, 0, 1), -1) << name;
    said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("is not a file name"), std::string::npos) << name << ": " << said;
  }
  EXPECT_TRUE(fs::is_empty(folder));
  // "../escape" would have landed one level up, where the check that the folder is empty cannot
  // see it.
  EXPECT_FALSE(fs::exists(fs::path(folder).parent_path() / "escape.wram.bin"));

  testing::internal::CaptureStderr();
  // The name alone is 1100 characters long, so it must be turned down before any file is opened.
  // Cutting it could drop the suffix and let the dump's files overwrite one another.
  EXPECT_EQ(state_dump(folder.c_str(), std::string(1100, 'n').c_str(), nullptr, 0, 0, 0, 1), -1);
  said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("does not fit"), std::string::npos) << said;
  EXPECT_TRUE(fs::is_empty(folder)) << "a path that does not fit is never cut into another name";
}

TEST_F(StateDumpTest, PerFrameVideoDumpOfThePpu) {
  const std::string folder = fresh_dir("video");
  // Both switches are in the environment before the reset and the start, so the dump that begins
  // here is one with them on.
  setenv("BRINDLE_FRAMEDUMP_PIXELS", "1", 1);
  setenv("BRINDLE_FRAMEDUMP_VIDEO", "1", 1);
  frame_dump_reset_for_tests();
  testing::internal::CaptureStderr();
  ASSERT_TRUE(framedump_start(folder.c_str()));
  testing::internal::GetCapturedStderr();
  // Colour 1 sits at byte 2 of the file because entries are 16 bits wide, and 7C1F is stored low
  // byte first as 1F 7C. The 256 entries make 512 bytes.
  g_ppu->cgram[1] = 0x7C1F;
  framedump_ppu(3, g_ppu);
  const std::string cgram = read_text(folder + "/frame_000003_cgram.bin");
  ASSERT_EQ(cgram.size(), 512u);
  EXPECT_EQ(static_cast<uint8_t>(cgram[2]), 0x1F);
  EXPECT_EQ(static_cast<uint8_t>(cgram[3]), 0x7C);
  EXPECT_EQ(fs::file_size(folder + "/frame_000003_vram.bin"), 65536u);
  const std::string ppu = read_text(folder + "/frame_000003_ppu.json");
  EXPECT_EQ(ppu.rfind("{\"frame\":3,\"bgmode\":", 0), 0u) << ppu;
  EXPECT_EQ(ppu.back(), '\n');
  // The variables go before the final reset, so tests that follow in the same process begin
  // without this dump's settings.
  unsetenv("BRINDLE_FRAMEDUMP_PIXELS");
  unsetenv("BRINDLE_FRAMEDUMP_VIDEO");
  frame_dump_reset_for_tests();
}

}  // namespace

// A SuperFX cartridge adds its GO events: the clocks of each finished job,
// -1 for one still running, and the program address at its GO.
TEST(StateDumpSuperFx, GoEventsOfTheCartridgesGsu) {
  BuiltMachine machine;
  std::vector<uint8_t> image;
  char message[512];
  const std::string rom = std::string(BRINDLE_SHARED_DIR) + "/testdata/roms/gsu/GSUADD.sfc";
  ASSERT_TRUE(rom_image_read_file(rom.c_str(), &image, message, sizeof message)) << message;
  ASSERT_TRUE(machine.build(image, kRomDriverFloor));
  auto frame = std::make_unique<RomFrame>();
  // The program needs time to start jobs on the GSU. The check for more than 0 rows below depends
  // on at least one GO within these 30 frames.
  for (int i = 0; i < 30; i++) machine.run_frame(frame.get());

  const std::string folder = fresh_dir("gsu");
  ASSERT_EQ(state_dump(folder.c_str(), "fx", nullptr, 0, 0, 0, 30), 0);
  const std::string text = read_text(folder + "/fx.gsu.tsv");
  ASSERT_EQ(text.rfind("# start_master\tstop_master\tclocks\tpc24\n", 0), 0u) << text;
  // The heading was checked above, so reading begins after its newline and each line left must be
  // one event.
  std::istringstream lines(text.substr(text.find('\n') + 1));
  std::string line;
  int rows = 0;
  while (std::getline(lines, line)) {
    unsigned long long start = 0, stop = 0;
    long long clocks = 0;
    char pc[16] = {};
    // The width 15 leaves room for the closing NUL in pc[16]. All four fields must convert, or the
    // checks below would judge the starting zeros.
    ASSERT_EQ(sscanf(line.c_str(), "%llu\t%llu\t%lld\t%15s", &start, &stop, &clocks, pc), 4) << line;
    // A stop time of 0 marks a job that has not finished. Subtracting the start from it would give
    // a meaningless number, so -1 is expected instead.
    EXPECT_EQ(clocks, stop != 0 ? static_cast<long long>(stop - start) : -1) << line;
    EXPECT_GT(start, 0u) << line;
    // A 24-bit address is six hex digits, so leading zeros have to be kept.
    EXPECT_EQ(strlen(pc), 6u) << line;
    rows++;
  }
  EXPECT_GT(rows, 0);
  // The dump may hold at most 4096 events, however many jobs the program started.
  EXPECT_LE(rows, 4096);
}

// The other machines' dumps have none.
TEST_F(StateDumpTest, NoGoEventsWithoutASuperFx) {
  const std::string folder = fresh_dir("no-gsu");
  ASSERT_EQ(state_dump(folder.c_str(), "plain", nullptr, 0, 0, 0, 1), 0);
  // The memory file shows that a dump was made, so the missing GO file is a choice made for this
  // cartridge and not a failed write.
  EXPECT_TRUE(fs::exists(folder + "/plain.wram.bin"));
  EXPECT_FALSE(fs::exists(folder + "/plain.gsu.tsv"));
}

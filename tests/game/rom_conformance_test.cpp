// The public test ROMs of ../shared/testdata/roms/ against their reference
// pictures: each runs from power-on with no input (180 frames; the sound
// CPU's ROMs 1800) and its last frame, drawn by each line renderer after the
// frame's run and by the per-pixel one line by line (the per-line driver),
// must match the PNG beside it channel by channel under the 5-bit rule of
// `rom_frame_compare`. A failing ROM leaves its frame and a difference
// picture in conformance-out/ of the test build folder.
//
// Also here: the comparison rule and the PNG files on synthetic frames, and
// the romshot tool's command line, run as a child process.
//
// Index of this file
// [SECTION] Helpers
// [SECTION] Comparison rule
// [SECTION] PNG files
// [SECTION] Headless runs
// [SECTION] romshot command line
// [SECTION] ROM conformance

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "game/rom_image.h"
#include "host/base/file_io.h"
#include "tests/support/child_process.h"
#include "tests/support/scratch_dir.h"
#include "tools/headless/rom_run.h"
#include "tools/romshot/frame_png.h"

namespace {

namespace fs = std::filesystem;

//-----------------------------------------------------------------------------
// [SECTION] Helpers
//-----------------------------------------------------------------------------

constexpr uint32_t kSettleFrames = 180;

const std::string kRomRoot = std::string(BRINDLE_SHARED_DIR) + "/testdata/roms";
const std::string kOutputDir = std::string(BRINDLE_TEST_BINARY_DIR) + "/conformance-out";

std::unique_ptr<RomFrame> make_frame(uint32_t fill) {
  std::unique_ptr<RomFrame> frame(new RomFrame);
  std::fill(std::begin(frame->pixels), std::end(frame->pixels), fill);
  return frame;
}

std::string scratch_dir(const std::string& name) { return test_scratch_dir("rom-conformance-scratch", name); }

std::vector<uint8_t> read_bytes(const std::string& path) {
  std::vector<uint8_t> bytes;
  char message[512];
  EXPECT_TRUE(file_read_regular(path.c_str(), kRomFileMaximumSize, &bytes, message, sizeof message)) << message;
  return bytes;
}

void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* file = fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr) << path;
  fwrite(bytes.data(), 1, bytes.size(), file);
  fclose(file);
}

// The picture rows (row r shows line r + 1) holding at least one mismatching
// pixel of a difference picture, as ranges: "3-5, 40".
std::string mismatch_rows(const RomFrame& diff) {
  std::string text;
  int first = -1;
  for (int row = 0; row <= kRomFrameHeight; row++) {
    bool differs = false;
    for (int x = 0; row < kRomFrameHeight && x < kRomFrameWidth && !differs; x++)
      differs = diff.pixels[row * kRomFrameWidth + x] == kRomFrameDiffColour;
    if (differs && first < 0) first = row;
    if (!differs && first >= 0) {
      if (!text.empty()) text += ", ";
      text += std::to_string(first);
      // Appended in two steps: GCC 12 at -O3 takes "-" + string for an
      // overlapping copy (-Wrestrict) and fails the Release build.
      if (row - 1 > first) {
        text += '-';
        text += std::to_string(row - 1);
      }
      first = -1;
    }
  }
  return text;
}

//-----------------------------------------------------------------------------
// [SECTION] Comparison rule
//-----------------------------------------------------------------------------

struct PixelCase {
  const char* what;
  uint32_t actual;
  uint32_t expected;
  bool matches;
};

TEST(RomFrameCompare, ChannelsMatchOnTheirFiveBitsOrWithinEight) {
  const PixelCase cases[] = {
      {"identical", 0x00123456, 0x00123456, true},
      {"same 5 bits, 7 apart", 0x00F8F8F8, 0x00FFFFFF, true},
      {"other 5 bits, 8 apart", 0x00070707, 0x000F0F0F, true},
      {"other 5 bits, 9 apart", 0x00070707, 0x00101010, false},
      {"red alone off", 0x00400000, 0x00000000, false},
      {"green alone off", 0x00004000, 0x00000000, false},
      {"blue alone off", 0x00000040, 0x00000000, false},
      {"black against white", 0x00000000, 0x00FFFFFF, false},
  };
  for (const PixelCase& c : cases) {
    EXPECT_EQ(rom_pixel_matches(c.actual, c.expected), c.matches) << c.what;
    EXPECT_EQ(rom_pixel_matches(c.expected, c.actual), c.matches) << c.what << " (swapped)";
  }
}

TEST(RomFrameCompare, CountsMismatchesAndMarksThemInTheDifferencePicture) {
  std::unique_ptr<RomFrame> expected = make_frame(0x00808080);
  std::unique_ptr<RomFrame> actual = make_frame(0x00848484);  // same 5 bits
  actual->pixels[0] = 0x00000000;
  actual->pixels[kRomFrameWidth * 100 + 17] = 0x00FF0000;
  actual->pixels[kRomFramePixels - 1] = 0x00808000;
  std::unique_ptr<RomFrame> diff = make_frame(0);

  EXPECT_EQ(rom_frame_compare(*actual, *expected, diff.get()), 3u);
  EXPECT_EQ(diff->pixels[0], kRomFrameDiffColour);
  EXPECT_EQ(diff->pixels[kRomFrameWidth * 100 + 17], kRomFrameDiffColour);
  EXPECT_EQ(diff->pixels[kRomFramePixels - 1], kRomFrameDiffColour);
  EXPECT_EQ(diff->pixels[1], 0x00202020u) << "a matching pixel shows the expected one at a quarter";
  EXPECT_EQ(mismatch_rows(*diff), "0, 100, 223");

  EXPECT_EQ(rom_frame_compare(*expected, *expected, nullptr), 0u);
}

//-----------------------------------------------------------------------------
// [SECTION] PNG files
//-----------------------------------------------------------------------------

TEST(RomFramePng, WrittenFrameReadsBackPixelForPixel) {
  std::unique_ptr<RomFrame> frame = make_frame(0);
  for (int i = 0; i < kRomFramePixels; i++)
    frame->pixels[i] = static_cast<uint32_t>((i * 2654435761u) & 0x00FFFFFF);
  const std::string path = scratch_dir("png_round_trip") + "/frame.png";
  char message[512] = "";
  ASSERT_TRUE(rom_frame_write_png(*frame, path.c_str(), message, sizeof message)) << message;

  std::unique_ptr<RomFrame> back = make_frame(0xFFFFFFFF);
  ASSERT_TRUE(rom_frame_read_png(path.c_str(), back.get(), message, sizeof message)) << message;
  for (int i = 0; i < kRomFramePixels; i++) ASSERT_EQ(back->pixels[i], frame->pixels[i]) << "pixel " << i;
}

TEST(RomFramePng, RefusesMissingUndecodableAndWrongSizedFiles) {
  const std::string dir = scratch_dir("png_refusals");
  const std::string not_png = dir + "/not.png";
  write_bytes(not_png, {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'});
  const std::string small = dir + "/small.png";
  const unsigned char pixels[4 * 3 * 2] = {};
  ASSERT_TRUE(stbi_write_png(small.c_str(), 4, 2, 3, pixels, 4 * 3));

  std::unique_ptr<RomFrame> frame = make_frame(0);
  char message[512];
  EXPECT_FALSE(rom_frame_read_png((dir + "/missing.png").c_str(), frame.get(), message, sizeof message));
  EXPECT_NE(std::string(message).find("missing.png"), std::string::npos) << message;
  EXPECT_FALSE(rom_frame_read_png(not_png.c_str(), frame.get(), message, sizeof message));
  EXPECT_FALSE(rom_frame_read_png(small.c_str(), frame.get(), message, sizeof message));
  EXPECT_NE(std::string(message).find("4 x 2"), std::string::npos) << message;
}

TEST(RomFramePng, AFailedWriteIsReported) {
  const std::string dir = scratch_dir("png_write_failures");
  std::unique_ptr<RomFrame> frame = make_frame(0x00123456);
  const std::pair<std::string, const char*> cases[] = {
      {dir + "/no-such-folder/out.png", "No such file or directory"},
      {"/dev/full", "cannot write /dev/full: No space left on device"},
  };
  for (const auto& [path, says] : cases) {
    char message[512] = "";
    EXPECT_FALSE(rom_frame_write_png(*frame, path.c_str(), message, sizeof message)) << path;
    EXPECT_NE(std::string(message).find(says), std::string::npos) << message;
  }
}

//-----------------------------------------------------------------------------
// [SECTION] Headless runs
//-----------------------------------------------------------------------------

TEST(RomRun, RefusedImageGivesTheImageCheckReason) {
  std::unique_ptr<RomRun> run(new RomRun);
  const std::vector<uint8_t> tiny(1000, 0xEA);
  EXPECT_FALSE(rom_run(tiny.data(), tiny.size(), 10, 0, run.get()));
  EXPECT_NE(run->message[0], '\0');
  EXPECT_EQ(run->frames_run, 0u);
  EXPECT_FALSE(rom_run(nullptr, 0, 10, 0, run.get()));
  EXPECT_NE(run->message[0], '\0');
}

TEST(RomRun, SameImageGivesTheSamePictureTwiceInOneProcess) {
  const std::vector<uint8_t> rom = read_bytes(kRomRoot + "/misc/HelloWorld.sfc");
  std::unique_ptr<RomRun> first(new RomRun);
  std::unique_ptr<RomRun> second(new RomRun);
  ASSERT_TRUE(rom_run(rom.data(), rom.size(), 30, 0, first.get())) << first->message;
  ASSERT_TRUE(rom_run(rom.data(), rom.size(), 30, 0, second.get())) << second->message;
  EXPECT_EQ(first->frames_run, 30u);
  EXPECT_EQ(first->floor_stopped, 0);
  EXPECT_EQ(rom_frame_compare(first->frame, second->frame, nullptr), 0u);
  EXPECT_EQ(memcmp(first->wram, second->wram, kWramSize), 0);
}

//-----------------------------------------------------------------------------
// [SECTION] romshot command line
//-----------------------------------------------------------------------------

ChildResult run_romshot(std::vector<std::string> args, const std::string& dir) {
  ChildRun run;
  run.args = std::move(args);
  return run_child(BRINDLE_ROMSHOT, run, dir);
}

TEST(Romshot, BadCommandLinesExitWithTwoAndTheUsage) {
  const std::string dir = scratch_dir("romshot_usage");
  const std::string rom = kRomRoot + "/misc/HelloWorld.sfc";
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{}, "ROM, FRAMES and OUT.png are needed"},
      {{rom, "10"}, "ROM, FRAMES and OUT.png are needed"},
      {{rom, "0", "out.png"}, "FRAMES must be"},
      {{rom, "-5", "out.png"}, "FRAMES must be"},
      {{rom, "ten", "out.png"}, "FRAMES must be"},
      {{rom, "10x", "out.png"}, "FRAMES must be"},
      {{rom, "99999999999", "out.png"}, "FRAMES must be"},
      {{rom, " 10", "out.png"}, "FRAMES must be"},
      {{rom, "+10", "out.png"}, "FRAMES must be"},
      {{rom, "", "out.png"}, "FRAMES must be"},
      {{rom, "0x10", "out.png"}, "FRAMES must be"},
      {{rom, "1.5", "out.png"}, "FRAMES must be"},
      {{rom, "10", "out.png", "more"}, "too many arguments"},
      {{rom, "10", "out.png", "--fast"}, "unknown option --fast"},
      {{rom, "10", "out.png", "--dump-wram"}, "--dump-wram needs a file name"},
  };
  for (const auto& [args, says] : cases) {
    std::string shown = "romshot";
    for (const std::string& arg : args) shown += " [" + arg + "]";
    const ChildResult result = run_romshot(args, dir);
    EXPECT_EQ(result.exit_code, 2) << shown;
    EXPECT_NE(result.err.find(says), std::string::npos) << shown << ": " << result.err;
    EXPECT_NE(result.err.find("usage: romshot ROM FRAMES OUT.png [--dump-wram FILE] [--frame-at-once]"), std::string::npos) << shown;
  }
}

TEST(Romshot, UnreadableOrRefusedRomExitsWithOneAndSaysWhy) {
  const std::string dir = scratch_dir("romshot_bad_rom");
  const std::string junk = dir + "/junk.sfc";
  write_bytes(junk, std::vector<uint8_t>(3000, 0x42));

  ChildResult result = run_romshot({dir + "/missing.sfc", "10", dir + "/out.png"}, dir);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.err.find("romshot: cannot open"), std::string::npos) << result.err;

  result = run_romshot({junk, "10", dir + "/out.png"}, dir);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.err.find("is not a ROM the machine can run: "), std::string::npos) << result.err;
  EXPECT_FALSE(fs::exists(dir + "/out.png")) << "no picture for a refused ROM";


  // Neither an endless device nor a FIFO no one writes to may hold the tool.
  const std::string fifo = dir + "/fifo.sfc";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& rom : {std::string("/dev/zero"), fifo}) {
    result = run_romshot({rom, "1", dir + "/out.png"}, dir);
    EXPECT_EQ(result.exit_code, 1) << rom;
    EXPECT_NE(result.err.find("romshot: " + rom + " is a "), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(", not a regular file"), std::string::npos) << result.err;
  }
}

// A full disk shows as /dev/full: every write fails, and the tool says so.
TEST(Romshot, OutputThatCannotBeWrittenExitsWithOneAndSaysWhy) {
  const std::string dir = scratch_dir("romshot_bad_output");
  const std::string rom = kRomRoot + "/misc/HelloWorld.sfc";
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{rom, "1", dir + "/no-such-folder/out.png"}, "romshot: cannot write " + dir + "/no-such-folder/out.png"},
      {{rom, "1", "/dev/full"}, "romshot: cannot write /dev/full: No space left on device"},
      {{rom, "1", dir + "/out.png", "--dump-wram", "/dev/full"},
       "romshot: cannot write /dev/full: No space left on device"},
  };
  for (const auto& [args, says] : cases) {
    const ChildResult result = run_romshot(args, dir);
    EXPECT_EQ(result.exit_code, 1) << args[2];
    EXPECT_NE(result.err.find(says), std::string::npos) << result.err;
  }
}

// By default the tool draws with the per-line driver; --frame-at-once with
// the floor's. The mid-frame test ROM tells the two apart.
TEST(Romshot, WritesTheLastFrameAndWramOfTheRun) {
  const std::string dir = scratch_dir("romshot_run");
  const std::string rom_path = std::string(BRINDLE_TEST_ROM_DIR) + "/irq_midframe.sfc";
  const std::vector<uint8_t> rom = read_bytes(rom_path);
  std::unique_ptr<RomRun> floor_run(new RomRun);
  ASSERT_TRUE(rom_run(rom.data(), rom.size(), 60, 0, floor_run.get(), kRomDriverFloor)) << floor_run->message;
  const struct {
    std::vector<std::string> options;
    RomDriver driver;
  } cases[] = {{{}, kRomDriverLines}, {{"--frame-at-once"}, kRomDriverFloor}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.driver == kRomDriverLines ? "per-line" : "frame at once");
    std::vector<std::string> args = {rom_path, "60", dir + "/out.png", "--dump-wram", dir + "/wram.bin"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const ChildResult result = run_romshot(args, dir);
    ASSERT_EQ(result.exit_code, 0) << result.err;

    std::unique_ptr<RomRun> run(new RomRun);
    ASSERT_TRUE(rom_run(rom.data(), rom.size(), 60, 0, run.get(), c.driver)) << run->message;
    std::unique_ptr<RomFrame> written = make_frame(0);
    char message[512] = "";
    ASSERT_TRUE(rom_frame_read_png((dir + "/out.png").c_str(), written.get(), message, sizeof message)) << message;
    EXPECT_EQ(memcmp(written->pixels, run->frame.pixels, sizeof written->pixels), 0) << "the tool's picture is the run's";
    EXPECT_EQ(rom_frame_compare(*written, floor_run->frame, nullptr) == 0, c.driver == kRomDriverFloor);
    const std::vector<uint8_t> wram = read_bytes(dir + "/wram.bin");
    ASSERT_EQ(wram.size(), kWramSize);
    EXPECT_EQ(memcmp(wram.data(), run->wram, kWramSize), 0);
  }
}

//-----------------------------------------------------------------------------
// [SECTION] ROM conformance
//-----------------------------------------------------------------------------

// The sound CPU's test programs pace their 26 steps with timer delays of
// about 1.05 s each (256 ticks of timer 0 at 250 Hz), so they settle only
// after some 27 s of console time; the other ROMs settle within 3 s.
constexpr uint32_t kSoundCpuSettleFrames = 1800;

// A rectangle of a picture, in frame pixels (row 0 is SNES line 1).
struct FrameRegion {
  int x, y, width, height;
  bool holds(int px, int py) const { return px >= x && px < x + width && py >= y && py < y + height; }
};

// CPUMSC passes STP only after the console's reset button, which keeps WRAM:
// its reset code finds the marker written before the STP and prints "PASS"
// in this cell, and its reference picture was taken after such a reset. A
// run presses no reset, so the STP halts the CPU for good and the cell must
// stay blank.
constexpr FrameRegion kCpumscStpVerdict = {200, 94, 32, 8};

struct ConformanceRom {
  std::string folder;  // cpu, ppu, misc, spc700, gsu
  std::string name;    // file name without .sfc
  uint32_t render_flags;
  uint32_t frames;
  FrameRegion after_reset;  // drawn only after a reset; width 0: none
  RomDriver driver;
};

void PrintTo(const ConformanceRom& rom, std::ostream* os) {
  *os << rom.folder << "/" << rom.name << ".sfc, " << rom.frames << " frames, "
      << (rom.render_flags & 1 ? "optimized" : "per-pixel") << " renderer, "
      << (rom.driver == kRomDriverLines ? "per-line" : "frame-at-once") << " driver";
}

// Every .sfc of a folder, in name order, once per renderer asked for.
std::vector<ConformanceRom> roms_in(const std::string& folder, std::initializer_list<uint32_t> renderers = {0},
                                    RomDriver driver = kRomDriverFloor) {
  std::vector<std::string> names;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(kRomRoot + "/" + folder, error))
    if (entry.path().extension() == ".sfc") names.push_back(entry.path().stem().string());
  std::sort(names.begin(), names.end());
  std::vector<ConformanceRom> roms;
  const uint32_t frames = folder == "spc700" ? kSoundCpuSettleFrames : kSettleFrames;
  for (const std::string& name : names)
    for (uint32_t flags : renderers)
      roms.push_back({folder, name, flags, frames, name == "CPUMSC" ? kCpumscStpVerdict : FrameRegion{}, driver});
  return roms;
}

std::string rom_test_name(const testing::TestParamInfo<ConformanceRom>& info) {
  std::string name = info.param.name + (info.param.render_flags & 1 ? "_Optimized" : "") +
                     (info.param.driver == kRomDriverLines ? "_PerLine" : "");
  for (char& c : name)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

class RomConformance : public testing::TestWithParam<ConformanceRom> {};

TEST(RomConformanceSet, EveryFolderHoldsRomsWithReferencePictures) {
  for (const char* folder : {"cpu", "ppu", "misc", "spc700", "gsu"}) {
    const std::vector<ConformanceRom> roms = roms_in(folder);
    EXPECT_FALSE(roms.empty()) << "no ROMs in " << kRomRoot << "/" << folder;
    for (const ConformanceRom& rom : roms)
      EXPECT_TRUE(fs::exists(kRomRoot + "/" + folder + "/" + rom.name + ".png")) << rom.name << " has no picture";
  }
}

TEST_P(RomConformance, LastFrameMatchesTheReferencePicture) {
  const ConformanceRom& param = GetParam();
  const std::string base = kRomRoot + "/" + param.folder + "/" + param.name;
  const std::vector<uint8_t> rom = read_bytes(base + ".sfc");
  std::unique_ptr<RomFrame> expected = make_frame(0);
  char message[512] = "";
  ASSERT_TRUE(rom_frame_read_png((base + ".png").c_str(), expected.get(), message, sizeof message)) << message;

  std::unique_ptr<RomRun> run(new RomRun);
  ASSERT_TRUE(rom_run(rom.data(), rom.size(), param.frames, param.render_flags, run.get(), param.driver))
      << run->message;
  std::unique_ptr<RomFrame> diff = make_frame(0);
  uint32_t mismatches = rom_frame_compare(run->frame, *expected, diff.get());
  // The raster demos (Rings, GreenSpace) animate, but a run is deterministic
  // and lands on the reference's phase at the settle frame: they match
  // exactly like the rest.
  // What the reference shows only after a reset is not compared; the run
  // must have drawn nothing there (the background of the reference's corner).
  bool reset_part_blank = true;
  for (int y = 0; y < kRomFrameHeight; y++)
    for (int x = 0; x < kRomFrameWidth; x++) {
      if (!param.after_reset.holds(x, y)) continue;
      const int i = y * kRomFrameWidth + x;
      if (diff->pixels[i] == kRomFrameDiffColour) mismatches--;
      if (!rom_pixel_matches(run->frame.pixels[i], expected->pixels[0])) reset_part_blank = false;
    }
  const bool passed = !run->floor_stopped && mismatches == 0 && reset_part_blank;

  const std::string stem = kOutputDir + "/" + param.name + (param.render_flags & 1 ? ".optimized" : "") +
                           (param.driver == kRomDriverLines ? ".per-line" : "");
  const std::string frame_path = stem + ".frame.png";
  const std::string diff_path = stem + ".diff.png";
  std::error_code error;
  if (passed) {
    // Leave only the current run's failures behind.
    fs::remove(frame_path, error);
    fs::remove(diff_path, error);
    return;
  }
  fs::create_directories(kOutputDir, error);
  const bool saved = rom_frame_write_png(run->frame, frame_path.c_str(), message, sizeof message) &&
                     rom_frame_write_png(*diff, diff_path.c_str(), message, sizeof message);
  const std::string where = saved ? "frame and difference picture: " + frame_path + ", " + diff_path
                                  : std::string("could not write the pictures: ") + message;
  EXPECT_EQ(run->floor_stopped, 0) << param.name << ": execution stopped in frame " << run->frames_run << " at $"
                                   << std::hex << run->stop_pc << std::dec << "; " << where;
  EXPECT_EQ(mismatches, 0u) << param.name << ": " << mismatches << " of " << kRomFramePixels
                                 << " pixels differ, in rows " << mismatch_rows(*diff) << "; " << where;
  EXPECT_TRUE(reset_part_blank) << param.name << ": drew what only a reset shows (" << param.after_reset.x << ", "
                                << param.after_reset.y << ") " << param.after_reset.width << " x "
                                << param.after_reset.height << "; " << where;
}

// Both line renderers draw what the console shows.
INSTANTIATE_TEST_SUITE_P(Cpu, RomConformance, testing::ValuesIn(roms_in("cpu", {0, 1})), rom_test_name);
INSTANTIATE_TEST_SUITE_P(Ppu, RomConformance, testing::ValuesIn(roms_in("ppu", {0, 1})), rom_test_name);
INSTANTIATE_TEST_SUITE_P(Misc, RomConformance, testing::ValuesIn(roms_in("misc", {0, 1})), rom_test_name);
// The sound CPU's tests: the 65816 uploads each program through the IPL
// protocol and prints what the sound unit reports. The picture is plain BG
// text, so one renderer is enough.
INSTANTIATE_TEST_SUITE_P(Spc700, RomConformance, testing::ValuesIn(roms_in("spc700")), rom_test_name);
// Drawn line by line as the beam reaches each line (romshot's way), by either
// renderer, the pictures are the same.
INSTANTIATE_TEST_SUITE_P(CpuPerLine, RomConformance, testing::ValuesIn(roms_in("cpu", {0, 1}, kRomDriverLines)),
                         rom_test_name);
INSTANTIATE_TEST_SUITE_P(PpuPerLine, RomConformance, testing::ValuesIn(roms_in("ppu", {0, 1}, kRomDriverLines)),
                         rom_test_name);
INSTANTIATE_TEST_SUITE_P(MiscPerLine, RomConformance, testing::ValuesIn(roms_in("misc", {0, 1}, kRomDriverLines)),
                         rom_test_name);
INSTANTIATE_TEST_SUITE_P(Spc700PerLine, RomConformance, testing::ValuesIn(roms_in("spc700", {0}, kRomDriverLines)),
                         rom_test_name);
// SuperFX cartridges: the GSU's instruction tests print their cases as BG
// text; the plotting ones show the GSU's bitplane screen.
INSTANTIATE_TEST_SUITE_P(Gsu, RomConformance, testing::ValuesIn(roms_in("gsu", {0, 1})), rom_test_name);
INSTANTIATE_TEST_SUITE_P(GsuPerLine, RomConformance, testing::ValuesIn(roms_in("gsu", {0, 1}, kRomDriverLines)),
                         rom_test_name);

}  // namespace

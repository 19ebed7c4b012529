// The per-line frame driver against the floor's: what a program changes
// during active display lands on its line only when each line is drawn as the
// beam reaches it; HDMA keeps its place after the line it follows.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/bus/beam.h"
#include "core/machine/machine.h"
#include "rom_fixture.h"
#include "tools/headless/rom_run.h"

namespace {

constexpr uint32_t kWhite = 0x00FFFFFF;
constexpr uint32_t kRed = 0x00FF0000;
constexpr uint32_t kGreen = 0x0000FF00;

// What a console shows of irq_midframe.s at (x, line).
uint32_t midframe_pixel(int x, int line) {
  const int scrolled = line >= 120 ? x + 4 : x;
  if (scrolled % 8 < 4) return kWhite;
  return line >= 60 ? kGreen : kRed;
}

uint32_t at(const RomFrame& frame, int x, int line) { return frame.pixels[(line - 1) * kRomFrameWidth + x]; }

// The first line whose picture row departs from the console's, 0 when none.
int first_wrong_line(const RomFrame& frame) {
  for (int line = 1; line <= kRomFrameHeight; line++)
    for (int x = 0; x < kRomFrameWidth; x++)
      if (at(frame, x, line) != midframe_pixel(x, line)) return line;
  return 0;
}

TEST(LineDriver, IrqTimedChangesLandOnTheirLines) {
  BuiltMachine machine;
  ASSERT_TRUE(machine.build(load_test_rom("irq_midframe"), kRomDriverLines));
  std::unique_ptr<RomFrame> frame(new RomFrame);
  for (int n = 1; n <= 10; n++) {
    machine.run_frame(frame.get());
    // The first frame starts with the IRQs not yet set up.
    if (n >= 2) {
      EXPECT_EQ(first_wrong_line(*frame), 0) << "frame " << n;
    }
  }
  EXPECT_EQ(at(*frame, 4, 59), kRed);
  EXPECT_EQ(at(*frame, 4, 60), kGreen) << "the DMA of the line-60 IRQ lands on line 60";
  EXPECT_EQ(at(*frame, 0, 119), kWhite);
  EXPECT_EQ(at(*frame, 0, 120), kGreen) << "the scroll of the line-120 IRQ lands on line 120";
  EXPECT_EQ(g_beam_line_hook, nullptr) << "the driver leaves the beam after the frame";
}

// The known difference: drawn after the frame's run, every line shows the
// state the NMI left (red, not scrolled), where the console shows three bands.
TEST(LineDriver, FrameAtOnceShowsTheFrameEndStateOnEveryLine) {
  const std::vector<uint8_t> rom = load_test_rom("irq_midframe");
  std::unique_ptr<RomRun> floor_run(new RomRun);
  std::unique_ptr<RomRun> line_run(new RomRun);
  ASSERT_TRUE(rom_run(rom.data(), rom.size(), 30, 0, floor_run.get(), kRomDriverFloor));
  ASSERT_TRUE(rom_run(rom.data(), rom.size(), 30, 0, line_run.get(), kRomDriverLines));
  EXPECT_EQ(first_wrong_line(line_run->frame), 0);
  EXPECT_EQ(first_wrong_line(floor_run->frame), 60);
  for (int line = 1; line <= kRomFrameHeight; line++)
    for (int x = 0; x < kRomFrameWidth; x++) ASSERT_EQ(at(floor_run->frame, x, line), midframe_pixel(x, 1)) << line;
  EXPECT_EQ(memcmp(floor_run->wram, line_run->wram, kWramSize), 0) << "the program ran alike";
}

// HDMA still moves its data after the line it belongs to: the per-line
// driver draws the HDMA test ROM exactly as the floor does.
TEST(LineDriver, HdmaPictureMatchesTheFloors) {
  const std::vector<uint8_t> rom = load_test_rom("hdma_lines");
  std::unique_ptr<RomRun> floor_run(new RomRun);
  std::unique_ptr<RomRun> line_run(new RomRun);
  ASSERT_TRUE(rom_run(rom.data(), rom.size(), 20, 0, floor_run.get(), kRomDriverFloor));
  ASSERT_TRUE(rom_run(rom.data(), rom.size(), 20, 0, line_run.get(), kRomDriverLines));
  EXPECT_EQ(memcmp(floor_run->frame.pixels, line_run->frame.pixels, sizeof floor_run->frame.pixels), 0);
  EXPECT_NE(at(line_run->frame, 0, 1), at(line_run->frame, 0, 100)) << "the HDMA tables did change the picture";
}

}  // namespace

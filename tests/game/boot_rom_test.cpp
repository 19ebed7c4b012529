// The test ROMs of tests/game/roms/ booted on the interpreter floor, frame
// after frame, as the host runs the game: `snes_run_frame` with the frame's
// input word, then the render hook into a frame buffer.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/console/frame.h"
#include "core/machine/machine.h"
#include "core/ppu/ppu.h"
#include "core/ppu/ppu_render.h"
#include "game/dustfall_game.h"
#include "host/base/game_info.h"
#include "rom_fixture.h"

namespace {

constexpr int kSoakFrames = 600;

class BootedRom : public testing::Test {
 protected:
  void boot(const std::string& name) {
    snes_set_game_info(&kDustfallGameInfo);
    const std::vector<uint8_t> bytes = load_test_rom(name);
    ASSERT_TRUE(built_.build(bytes)) << name;
  }

  void run_frames(int count, uint32_t input = 0) {
    for (int i = 0; i < count; i++) snes_run_frame(input);
  }

  // One frame as the host runs it: the frame, then its picture.
  void run_and_render_frame() {
    snes_run_frame(0);
    ppu_begin_frame(g_ppu, pixels_.data(), 256 * sizeof(uint32_t), 0);
    kDustfallGameInfo.render_frame();
  }

  uint16_t wram16(uint32_t offset) const { return static_cast<uint16_t>(g_wram[offset] | (g_wram[offset + 1] << 8)); }
  // Row r of the picture holds line r + 1.
  uint32_t pixel(int line, int x) const { return pixels_[static_cast<size_t>(line - 1) * 256 + x]; }

  void expect_running() const {
    EXPECT_EQ(snes_floor_stopped(), 0) << "the floor stopped at $" << std::hex << snes_floor_resume_pc();
  }

  BuiltMachine built_;
  std::vector<uint32_t> pixels_ = std::vector<uint32_t>(256 * 224, 0xDEADBEEF);
};

//-----------------------------------------------------------------------------
// Reset vector and NMIs
//-----------------------------------------------------------------------------

TEST_F(BootedRom, BootsInEmulationModeFromTheResetVector) {
  boot("boot_nmi");
  run_frames(1);
  expect_running();
  EXPECT_EQ(g_wram[0x10], 0x34) << "P at reset: M, X (B) and I set";
  EXPECT_EQ(g_wram[0x11], 1) << "emulation mode";
  EXPECT_EQ(wram16(0x12), 0x01FF) << "S";
  EXPECT_EQ(wram16(0x14), 0x0000) << "D";
  EXPECT_EQ(g_wram[0x16], 0x00) << "DB";
}

TEST_F(BootedRom, OneNmiEveryFrameForSixHundredFrames) {
  boot("boot_nmi");
  run_frames(1);
  EXPECT_EQ(wram16(0x0000), 1);
  EXPECT_EQ(wram16(0x0002), 1);
  run_frames(kSoakFrames - 1);
  expect_running();
  EXPECT_EQ(wram16(0x0000), kSoakFrames) << "NMIs";
  EXPECT_EQ(wram16(0x0002), kSoakFrames) << "wake-ups from WAI";
  EXPECT_EQ(g_frame_counter, static_cast<uint32_t>(kSoakFrames));
}

//-----------------------------------------------------------------------------
// General DMA
//-----------------------------------------------------------------------------

uint8_t pattern(uint32_t i) { return static_cast<uint8_t>(i * 7 + 3); }

TEST_F(BootedRom, BootDmaFillsWramAndVram) {
  boot("dma_block");
  run_frames(1);
  expect_running();
  for (uint32_t i = 0; i < 256; i++) ASSERT_EQ(g_wram[0x2000 + i], pattern(i)) << "WRAM $7E:" << std::hex << 0x2000 + i;
  EXPECT_EQ(g_wram[0x2100], 0) << "nothing past the block";
  for (uint32_t k = 0; k < 128; k++)
    ASSERT_EQ(g_ppu->vram[0x1000 + k], pattern(2 * k) | (pattern(2 * k + 1) << 8)) << "VRAM word " << std::hex
                                                                                   << 0x1000 + k;
  EXPECT_EQ(g_ppu->vram[0x1080], 0);
  for (uint32_t i = 0; i < 0x200; i++) ASSERT_EQ(g_wram[0x10000 + i], 0xA5) << "WRAM $7F:" << std::hex << i;
  EXPECT_EQ(g_wram[0x10200], 0);
}

TEST_F(BootedRom, NmiDmaCarriesTheCountIntoVramEveryFrame) {
  boot("dma_block");
  run_frames(3);
  EXPECT_EQ(g_ppu->vram[0], 3);
  run_frames(kSoakFrames - 3);
  expect_running();
  EXPECT_EQ(wram16(0x0000), kSoakFrames);
  EXPECT_EQ(g_ppu->vram[0], kSoakFrames);
}

//-----------------------------------------------------------------------------
// HDMA
//-----------------------------------------------------------------------------

// What the ROM's two tables give each line: brightness and backdrop colour.
// A line's transfer happens in the blank after it is drawn, so an entry's
// values first show on the line after the one it starts on (line 0 is never
// shown).
uint32_t expected_brightness(int line) {
  if (line <= 32) return 15;
  if (line <= 36) return static_cast<uint32_t>(1 + 2 * (line - 33));
  return 9;
}

// 0x00RRGGBB of the backdrop on `line`: a full 5-bit component at the line's
// brightness is 255 x brightness / 15.
uint32_t expected_pixel(int line) {
  const uint32_t level = 255 * expected_brightness(line) / 15;
  if (line <= 64) return level << 16;  // red
  if (line == 65) return level << 8;   // green
  return level;                       // blue
}

TEST_F(BootedRom, HdmaGivesEachLineItsTableValues) {
  boot("hdma_lines");
  for (int frame = 1; frame <= kSoakFrames; frame++) {
    run_and_render_frame();
    // Every frame starts its tables over; check the first few and the last.
    if (frame > 3 && frame < kSoakFrames) continue;
    SCOPED_TRACE(testing::Message() << "frame " << frame);
    for (int line = 1; line <= 224; line++) {
      ASSERT_EQ(pixel(line, 0), expected_pixel(line)) << "line " << line;
      ASSERT_EQ(pixel(line, 255), expected_pixel(line)) << "line " << line;
    }
  }
  expect_running();
  // The tables ended with the last values in place.
  EXPECT_EQ(g_ppu->regs.inidisp, 9);
  EXPECT_EQ(g_ppu->cgram[0], 0x7C00);
}

//-----------------------------------------------------------------------------
// Pads
//-----------------------------------------------------------------------------

// Host pad words (bit 0 B .. bit 11 R, pad 2 in bits 12-23) and what the
// console's JOY registers show: B in bit 15 down to R in bit 4.
struct PadCase {
  const char* name;
  uint32_t input;
  uint16_t joy1;
  uint16_t joy2;
};

const PadCase kPadCases[] = {
    {"nothing", 0x000000, 0x0000, 0x0000},
    {"B", 0x000001, 0x8000, 0x0000},
    {"Start and Up", 0x000018, 0x1800, 0x0000},
    {"A and R", 0x000900, 0x0090, 0x0000},
    {"every button: opposite directions cancel", 0x000FFF, 0xF0F0, 0x0000},
    {"pad 2 Select and L", 0x404000, 0x0000, 0x2020},
    {"both pads", 0x001002, 0x4000, 0x8000},
};

TEST_F(BootedRom, PadsReachTheProgramThroughAutoReadAndSerialReads) {
  boot("pads");
  for (const PadCase& c : kPadCases) {
    SCOPED_TRACE(c.name);
    run_frames(1, c.input);
    EXPECT_EQ(wram16(0x0000), c.joy1) << "JOY1";
    EXPECT_EQ(wram16(0x0002), c.joy2) << "JOY2";
    EXPECT_EQ(wram16(0x0004), c.joy1) << "port 1 read serially";
  }
  expect_running();
  EXPECT_EQ(wram16(0x0006), sizeof kPadCases / sizeof kPadCases[0]);
}

}  // namespace

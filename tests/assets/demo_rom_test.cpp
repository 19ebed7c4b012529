// The demo cartridge (assets/demo/) as the build made it: the ROM header
// inspection takes it, and booted on the machine as the host runs it, it
// shows its picture in the colours of its palette, plays a tone, and moves
// its ball with pad 1's D-pad.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/console/frame.h"
#include "core/machine/machine.h"
#include "core/ppu/ppu.h"
#include "core/ppu/ppu_render.h"
#include "core/sound/apu.h"
#include "core/sound/sdsp.h"
#include "game/dustfall_game.h"
#include "game/rom_image.h"
#include "game/snes_init_rom.h"
#include "host/base/game_info.h"
#include "tools/headless/rom_run.h"
#include "tools/romshot/frame_png.h"

namespace {

constexpr uint32_t kPadLeft = 1u << 6;  // host pad words: bit 0 B ... bit 11 R
constexpr uint32_t kPadRight = 1u << 7;
constexpr int kFramesPerSecond = 60;
constexpr int kSettleFrames = 10;  // the upload and the picture are done by then

// A colour of the demo's palette (5 bits a channel) as the frame holds it.
constexpr uint32_t rgb5(uint32_t red, uint32_t green, uint32_t blue) {
  return (red << 19) | (green << 11) | (blue << 3);
}
// graphics.s's colours.
constexpr uint32_t kSky = rgb5(5, 6, 15);
constexpr uint32_t kTitle = rgb5(31, 26, 14);
constexpr uint32_t kShadow = rgb5(2, 2, 6);
constexpr uint32_t kSand = rgb5(25, 17, 8);
constexpr uint32_t kDuneCrest = rgb5(30, 23, 13);
constexpr uint32_t kSun = rgb5(31, 28, 8);
constexpr uint32_t kBallBody = rgb5(20, 12, 6);
constexpr uint32_t kBallOutline = rgb5(9, 5, 2);
// demo.s: where the ball starts and how far a frame moves it.
constexpr int kBallStartX = 120;
constexpr int kBallStartY = 120;
constexpr int kBallStep = 2;

std::vector<uint8_t> read_demo_rom() {
  std::vector<uint8_t> bytes;
  char message[512] = "";
  EXPECT_TRUE(rom_image_read_file(BRINDLE_DEMO_ROM, &bytes, message, sizeof message)) << message;
  return bytes;
}

std::string hex(uint32_t pixel) {
  char text[16];
  snprintf(text, sizeof text, "%06X", pixel);
  return text;
}

TEST(DemoRom, HeaderIsAPlainLoRomOneWithItsRealChecksum) {
  const std::vector<uint8_t> bytes = read_demo_rom();
  ASSERT_EQ(bytes.size(), 32u * 1024u);
  RomLayout layout;
  ASSERT_TRUE(rom_image_inspect(bytes.data(), bytes.size(), &layout)) << layout.message;
  EXPECT_EQ(layout.status, kRomImageOk);
  EXPECT_EQ(layout.copier_header, 0u);
  EXPECT_EQ(layout.header.offset, kRomLoRomHeaderOffset);
  EXPECT_EQ(layout.header.map_mode, 0x20);
  EXPECT_EQ(layout.header.chip_type, 0x00);
  EXPECT_EQ(layout.sram_size, 0u);
  EXPECT_STREQ(layout.header.title, "BRINDLE DEMO         ");
  EXPECT_EQ(layout.header.checksum, layout.computed_checksum);
  EXPECT_EQ(layout.header.checksum ^ layout.header.checksum_complement, 0xFFFF);
}

// tests/assets/demo_frame_60.png is romshot's picture of frame 60; both frame
// drivers and both line renderers draw it. A change to the demo's picture
// re-records it: build/romshot build/brindle_demo.sfc 60 tests/assets/demo_frame_60.png
TEST(DemoRom, FrameSixtyMatchesTheReferencePicture) {
  const std::vector<uint8_t> bytes = read_demo_rom();
  std::unique_ptr<RomFrame> expected = std::make_unique<RomFrame>();
  char message[512] = "";
  ASSERT_TRUE(rom_frame_read_png(BRINDLE_TEST_SOURCE_DIR "/assets/demo_frame_60.png", expected.get(), message,
                                 sizeof message))
      << message;
  for (RomDriver driver : {kRomDriverFloor, kRomDriverLines}) {
    for (uint32_t render_flags : {0u, 1u}) {
      SCOPED_TRACE(testing::Message() << "driver " << int(driver) << ", render flags " << render_flags);
      std::unique_ptr<RomRun> run = std::make_unique<RomRun>();
      ASSERT_TRUE(rom_run(bytes.data(), bytes.size(), 60, render_flags, run.get(), driver)) << run->message;
      EXPECT_FALSE(run->floor_stopped);
      EXPECT_EQ(rom_frame_compare(run->frame, *expected, nullptr), 0u);
    }
  }
}

// The machine booted from the demo, run frame by frame as the host runs it
// (the floor's driver) with a pad word, the picture drawn after each frame
// and the sound samples drained as the host's audio path drains them.
class DemoMachine : public testing::Test {
 protected:
  void SetUp() override {
    bytes_ = read_demo_rom();
    snes_set_game_info(&kDustfallGameInfo);
    ASSERT_TRUE(SnesInit(bytes_.data(), bytes_.size()));
  }
  void TearDown() override { snes_machine_destroy(); }

  void run_frames(int count, uint32_t input = 0) {
    for (int i = 0; i < count; i++) {
      snes_run_frame(input);
      ppu_begin_frame(g_snes->ppu, frame_->pixels, kRomFrameWidth * sizeof(uint32_t), 0);
      ppu_set_extra_margin(g_snes->ppu, 0);
      kDustfallGameInfo.render_frame();
      ASSERT_FALSE(snes_floor_stopped());
      drain_samples();
    }
  }

  uint32_t pixel(int x, int y) const { return frame_->pixels[y * kRomFrameWidth + x]; }
  void expect_pixel(int x, int y, uint32_t colour, const char* what) const {
    EXPECT_TRUE(rom_pixel_matches(pixel(x, y), colour))
        << what << " at (" << x << ", " << y << "): " << hex(pixel(x, y)) << ", not " << hex(colour);
  }

  int count_pixels(uint32_t colour) const {
    int count = 0;
    for (uint32_t value : frame_->pixels) count += rom_pixel_matches(value, colour);
    return count;
  }

  int ball_oam_x() const { return g_snes->ppu->oam[0] & 0xFF; }
  int ball_oam_y() const { return g_snes->ppu->oam[0] >> 8; }

  // The left edge of the ball on the frame row through its middle, where its
  // outline starts; -1 when the row shows none.
  int ball_left_edge() const {
    const int row = ball_oam_y() + 8;
    for (int x = 0; x < kRomFrameWidth; x++)
      if (rom_pixel_matches(pixel(x, row), kBallOutline)) return x;
    return -1;
  }

  std::vector<int16_t> left_samples_;
  std::vector<int16_t> right_samples_;

 private:
  void drain_samples() {
    DspState* dsp = g_snes->apu->dsp;
    const uint32_t count = dsp_ring_available(dsp);
    for (uint32_t i = 0; i < count; i++) {
      int16_t left = 0;
      int16_t right = 0;
      dsp_ring_peek(dsp, i, &left, &right);
      left_samples_.push_back(left);
      right_samples_.push_back(right);
    }
    dsp_ring_consume(dsp, count);
  }

  std::vector<uint8_t> bytes_;
  std::unique_ptr<RomFrame> frame_ = std::make_unique<RomFrame>();
};

TEST_F(DemoMachine, PictureShowsTheTitleOverTheDunesInThePaletteColours) {
  run_frames(kSettleFrames);
  expect_pixel(8, 8, kSky, "sky");
  expect_pixel(250, 100, kSky, "sky");
  // The D's upright stroke, and its shadow one pixel right of its inner edge.
  expect_pixel(66, 54, kTitle, "title");
  expect_pixel(68, 54, kShadow, "title shadow");
  expect_pixel(184, 103, kSun, "sun");
  expect_pixel(7, 136, kDuneCrest, "dune crest");
  expect_pixel(8, 200, kSand, "sand");
  expect_pixel(kBallStartX + 8, kBallStartY + 8, kBallBody, "ball");
  expect_pixel(kBallStartX, kBallStartY + 8, kBallOutline, "ball outline");

  // Each colour covers a fair part of the picture: nothing is blank.
  EXPECT_GT(count_pixels(kSky), kRomFramePixels / 3);
  EXPECT_GT(count_pixels(kTitle), 8 * 80);  // eight letters of about 100 pixels
  EXPECT_GT(count_pixels(kSand), kRomFramePixels / 4);
}

TEST_F(DemoMachine, PlaysAnAudibleToneEverySecond) {
  run_frames(kSettleFrames);
  left_samples_.clear();
  right_samples_.clear();
  run_frames(kFramesPerSecond);
  // About 32000 stereo frames a second.
  ASSERT_GT(left_samples_.size(), 31000u);
  ASSERT_LT(left_samples_.size(), 33000u);
  int peak = 0;
  double energy = 0;
  int crossings = 0;
  for (size_t i = 0; i < left_samples_.size(); i++) {
    peak = std::max(peak, std::abs(static_cast<int>(left_samples_[i])));
    energy += static_cast<double>(left_samples_[i]) * left_samples_[i];
    if (i > 0 && (left_samples_[i - 1] < 0) != (left_samples_[i] < 0)) crossings++;
    EXPECT_EQ(left_samples_[i], right_samples_[i]) << "the voice sits in the middle; sample " << i;
    if (left_samples_[i] != right_samples_[i]) break;
  }
  EXPECT_GT(peak, 2000);
  EXPECT_GT(energy / left_samples_.size(), 1000.0 * 1000.0);
  // Two notes of the arpeggio a second, between C5 (523 Hz) and C6 (1047
  // Hz): each cycle crosses zero twice.
  EXPECT_GT(crossings, 2 * 500);
  EXPECT_LT(crossings, 2 * 1100);
}

// sound.s plays C5, E5, G5, C6, one note every half second, and starts again.
TEST_F(DemoMachine, ArpeggioGoesRoundItsFourNotesEveryTwoSeconds) {
  const uint16_t kPitches[] = {0x085F, 0x0A8C, 0x0C8B, 0x10BE};
  std::vector<uint16_t> heard;  // each pitch in voice 0's register, in turn
  std::vector<int> frames_held;
  for (int frame = 0; frame < 5 * kFramesPerSecond; frame++) {
    run_frames(1);
    const uint8_t* registers = g_snes->apu->dsp->registers;
    const uint16_t pitch = static_cast<uint16_t>(registers[0x02] | (registers[0x03] << 8));
    if (pitch == 0) continue;  // not set yet
    if (heard.empty() || heard.back() != pitch) {
      heard.push_back(pitch);
      frames_held.push_back(0);
    }
    frames_held.back()++;
  }
  ASSERT_GE(heard.size(), 9u);
  for (size_t i = 0; i < heard.size(); i++) EXPECT_EQ(heard[i], kPitches[i % 4]) << "note " << i;
  // The first and the last note seen may be cut short by the run.
  for (size_t i = 1; i + 1 < heard.size(); i++) {
    EXPECT_GE(frames_held[i], 29) << "note " << i;
    EXPECT_LE(frames_held[i], 31) << "note " << i;
  }
}

TEST_F(DemoMachine, RightOnPadOneMovesTheBallRightAndLeftMovesItBack) {
  run_frames(kSettleFrames);
  ASSERT_EQ(ball_oam_x(), kBallStartX);
  ASSERT_EQ(ball_oam_y(), kBallStartY);
  ASSERT_EQ(ball_left_edge(), kBallStartX);

  run_frames(10, kPadRight);
  EXPECT_EQ(ball_oam_x(), kBallStartX + 10 * kBallStep);
  EXPECT_EQ(ball_left_edge(), kBallStartX + 10 * kBallStep);
  EXPECT_EQ(ball_oam_y(), kBallStartY);

  run_frames(5);  // released: the ball stays
  EXPECT_EQ(ball_oam_x(), kBallStartX + 10 * kBallStep);

  run_frames(10, kPadLeft);
  EXPECT_EQ(ball_oam_x(), kBallStartX);
  EXPECT_EQ(ball_left_edge(), kBallStartX);
  // The old place shows the sky again.
  expect_pixel(kBallStartX + 10 * kBallStep + 15, kBallStartY + 8, kSky, "sky behind the ball's old place");
}

TEST_F(DemoMachine, BallStopsAtTheScreenEdges) {
  run_frames(kSettleFrames);
  run_frames(200, kPadRight);
  EXPECT_EQ(ball_oam_x(), 240);
  EXPECT_EQ(ball_left_edge(), 240);
  run_frames(200, kPadLeft);
  EXPECT_EQ(ball_oam_x(), 0);
  EXPECT_EQ(ball_left_edge(), 0);
}

}  // namespace

// Save states and the console reset on a running game: the state_soak test
// ROM (tests/game/roms/state_soak.s) keeps the CPU, the sound unit, DMA, the
// timer IRQ and the pads busy, and its WRAM records how every one of them
// went, so two runs that differ anywhere soon differ in WRAM.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/console/frame.h"
#include "core/console/machine_state.h"
#include "core/machine/machine.h"
#include "game/dustfall_game.h"
#include "host/base/state_stream.h"
#include "rom_fixture.h"

namespace {

using Wram = std::vector<uint8_t>;

constexpr int kWarmUpFrames = 300;
constexpr int kSavePoints = 8;
constexpr int kFollowFrames = 60;

constexpr uint32_t kNmiCount = 0x00;
constexpr uint32_t kIrqCount = 0x02;
constexpr uint32_t kWakeCount = 0x08;

// The input word of frame `n`: a different pad pattern every frame.
uint32_t input_of(uint32_t n) { return (n * 0x9E3779B1u) >> 8 & 0xFFFFFF; }

uint16_t word(const Wram& wram, uint32_t offset) {
  return static_cast<uint16_t>(wram[offset] | (wram[offset + 1] << 8));
}

// The first WRAM offset at which two snapshots differ, or -1.
int first_difference(const Wram& a, const Wram& b) {
  for (size_t i = 0; i < a.size() && i < b.size(); i++)
    if (a[i] != b[i]) return static_cast<int>(i);
  return a.size() == b.size() ? -1 : static_cast<int>(std::min(a.size(), b.size()));
}

// The test ROM's machine, run frame by frame as the host runs it.
struct SoakMachine {
  void boot() {
    snes_set_game_info(&kDustfallGameInfo);
    snes_set_state_version(kSnesStateVersion);
    ASSERT_TRUE(built.build(load_test_rom("state_soak")));
    frame = 0;
  }

  // Runs frames with their input words; returns WRAM after each.
  std::vector<Wram> run(int count) {
    std::vector<Wram> after;
    for (int i = 0; i < count; i++) {
      snes_run_frame(input_of(frame++));
      after.emplace_back(g_wram, g_wram + kWramSize);
    }
    return after;
  }

  std::vector<uint8_t> save() { return save_machine_image(); }
  bool load(const std::vector<uint8_t>& image) { return load_machine_image(image); }

  BuiltMachine built;
  uint32_t frame = 0;  // index of the next frame, which picks its input word
};

void expect_running() {
  EXPECT_EQ(snes_floor_stopped(), 0) << "the floor stopped at $" << std::hex << snes_floor_resume_pc();
}

class StateSoak : public testing::Test {
 protected:
  // The run every test compares with: warmed up, then states saved after
  // each of kSavePoints consecutive frames, then kFollowFrames more frames.
  struct Soak {
    std::vector<std::vector<uint8_t>> images;
    std::vector<uint8_t> idle;  // the floor waited in WAI when the state was saved
    std::vector<Wram> reference;  // WRAM after frame kWarmUpFrames + 1 + i
  };
  static inline Soak* soak_ = nullptr;

  static void SetUpTestSuite() {
    SoakMachine runner;
    runner.boot();
    runner.run(kWarmUpFrames);
    soak_ = new Soak;
    for (int p = 0; p < kSavePoints; p++) {
      soak_->images.push_back(runner.save());
      soak_->idle.push_back(snes_floor_idle());
      soak_->reference.push_back(runner.run(1).front());
    }
    for (Wram& w : runner.run(kFollowFrames)) soak_->reference.push_back(std::move(w));
  }
  static void TearDownTestSuite() {
    delete soak_;
    soak_ = nullptr;
  }

  SoakMachine m_;
};

TEST_F(StateSoak, TheRomKeepsEveryPartBusy) {
  const Wram& last = soak_->reference.back();
  EXPECT_EQ(word(last, kNmiCount), kWarmUpFrames + kSavePoints + kFollowFrames) << "NMIs";
  EXPECT_EQ(word(last, kIrqCount), kWarmUpFrames + kSavePoints + kFollowFrames) << "IRQs";
  EXPECT_NE(word(last, kWakeCount), 0) << "wake-ups from WAI";
  EXPECT_NE(last[0x103] | last[0x107] | last[0x10B], 0) << "the sound program answers";
  EXPECT_NE(std::count(soak_->idle.begin(), soak_->idle.end(), 1), 0) << "no state saved in WAI";
  EXPECT_NE(std::count(soak_->idle.begin(), soak_->idle.end(), 0), 0) << "no state saved in a burst";
}

TEST_F(StateSoak, SavingDoesNotChangeTheRun) {
  m_.boot();
  m_.run(kWarmUpFrames);
  const std::vector<Wram> never_saved = m_.run(kSavePoints + kFollowFrames);
  expect_running();
  for (size_t i = 0; i < never_saved.size(); i++)
    ASSERT_EQ(first_difference(never_saved[i], soak_->reference[i]), -1) << "frame " << kWarmUpFrames + 1 + i;
}

// Each state, loaded into a machine that has run on past it, gives back the
// bytes it was saved from, and the game then runs frame for frame as the run
// that saved it.
TEST_F(StateSoak, LoadedStatesRunOnAsIfNeverSaved) {
  m_.boot();
  m_.run(kWarmUpFrames + kSavePoints + kFollowFrames + 17);
  for (int p = 0; p < kSavePoints; p++) {
    SCOPED_TRACE(testing::Message() << "saved after frame " << kWarmUpFrames + p
                                    << (soak_->idle[p] ? " in WAI" : " in a burst"));
    ASSERT_TRUE(m_.load(soak_->images[p]));
    EXPECT_EQ(m_.save(), soak_->images[p]);
    m_.frame = static_cast<uint32_t>(kWarmUpFrames + p);
    const std::vector<Wram> after = m_.run(kFollowFrames);
    expect_running();
    for (int i = 0; i < kFollowFrames; i++)
      ASSERT_EQ(first_difference(after[i], soak_->reference[p + i]), -1) << (i + 1) << " frames after the load";
  }
}

// Each state, loaded into another machine that has only run its own first
// frame, resumes where it was saved and runs as the run that saved it, the
// sound CPU's answers included: the state carries the sound unit's port queue
// and pacing, not the new machine's.
TEST_F(StateSoak, StatesLoadIntoANewMachineAndResumeWhereTheyWereSaved) {
  for (int p = 0; p < kSavePoints; p++) {
    SCOPED_TRACE(testing::Message() << "saved after frame " << kWarmUpFrames + p
                                    << (soak_->idle[p] ? " in WAI" : " in a burst"));
    m_.boot();
    m_.run(1);
    ASSERT_TRUE(m_.load(soak_->images[p]));
    EXPECT_EQ(m_.save(), soak_->images[p]);
    m_.frame = static_cast<uint32_t>(kWarmUpFrames + p);
    const std::vector<Wram> after = m_.run(kFollowFrames);
    expect_running();
    for (int i = 0; i < kFollowFrames; i++)
      ASSERT_EQ(first_difference(after[i], soak_->reference[p + i]), -1) << (i + 1) << " frames after the load";
  }
}

// A console reset part way through a frame: the game starts again from its
// reset vector and runs frame for frame as it did after the machine was built.
TEST_F(StateSoak, ResetInTheMiddleOfAFrameRestartsTheRom) {
  constexpr int kFrames = 120;
  m_.boot();
  const std::vector<Wram> first_boot = m_.run(kFrames);
  m_.run(100);
  snes_run_until(g_cpu.master_clock + kClocksPerFrame / 3);
  ASSERT_GT(g_snes->scanline, 0);
  ASSERT_LT(g_snes->scanline, kVblankLine);

  snes_power_cycle(0);
  EXPECT_EQ(snes_floor_resume_pc(), 0u) << "the floor reads the reset vector";
  // A machine just built starts its refresh accounting unset (its clock is
  // 0); a reset starts it at the reset's clock. Put both on one phase so that
  // the runs can be compared frame for frame.
  snes_set_refresh_state(0, 0);
  m_.frame = 0;
  const std::vector<Wram> after_reset = m_.run(kFrames);
  expect_running();
  for (int i = 0; i < kFrames; i++)
    ASSERT_EQ(first_difference(after_reset[i], first_boot[i]), -1) << "frame " << i + 1 << " after the reset";
}

}  // namespace

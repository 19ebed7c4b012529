// The frame driver around the game's run-frame hook: the input word, the
// jump buffer, the per-frame services and speculative frames.
#include <gtest/gtest.h>

#include <csetjmp>

#include "core/bus/bus.h"
#include "core/bus/dma.h"
#include "core/console/frame.h"
#include "core/ppu/ppu_write_log.h"
#include "core/sound/sdsp.h"
#include "host/base/game_info.h"
#include "mods/mods.h"
#include "tests/support/bus_fixture.h"
#include "tests/support/wired_machine.h"

namespace {

struct FrameProbe {
  static inline int run_calls = 0;
  static inline bool abandon = false;
  static inline bool after_jump = false;
  static inline int mod_frames = 0;
  static inline uint32_t callback_frame = 0xFFFFFFFF;
  static void run_frame() {
    run_calls++;
    if (abandon) std::longjmp(g_frame_jump_buffer, 1);
    after_jump = true;
  }
};

const GameInfo kProbeInfo = {"probe", nullptr, FrameProbe::run_frame, nullptr, nullptr, "save", nullptr, nullptr,
                             nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr};

struct FrameDriverTest : ::testing::Test {
  TestMachine t;
  void SetUp() override {
    FrameProbe::run_calls = 0;
    FrameProbe::abandon = false;
    FrameProbe::after_jump = false;
    FrameProbe::mod_frames = 0;
    snes_set_game_info(&kProbeInfo);
    g_frame_counter = 0;
    snes_set_speculative(0);
    // The host fills the core's entry into the mod system.
    g_mods_frame = mods_on_frame;
    mods_frame_hooks().push_back([] { FrameProbe::mod_frames++; });
  }
  void TearDown() override {
    mods_frame_hooks().clear();
    g_mods_frame = nullptr;
    snes_set_game_info(nullptr);
    snes_set_speculative(0);
    g_frame_callback = nullptr;
  }
};

TEST_F(FrameDriverTest, InputWordReachesThePadsWithOppositeDirectionsDropped) {
  struct {
    uint32_t input;
    uint16_t pad1, pad2;
  } cases[] = {
      {0x000001, 0x001, 0x000},                    // B
      {0x000030, 0x000, 0x000},                    // Up + Down: both dropped
      {0x0000F0, 0x000, 0x000},                    // all four directions
      {0x000070, 0x040, 0x000},                    // Up + Down + Left: Left stays
      {0x0C0000, 0x000, 0x000},                    // pad 2 Left + Right
      {0x123456, 0x456, 0x123},
      {0xFF000000u | 0x801, 0x801, 0x000},         // bits above 23 are ignored
  };
  for (const auto& c : cases) {
    snes_run_frame(c.input);
    EXPECT_EQ(t.machine.pad1_word, c.pad1) << std::hex << c.input;
    EXPECT_EQ(t.machine.pad2_word, c.pad2) << std::hex << c.input;
  }
}

TEST_F(FrameDriverTest, FrameServicesRunInOrder) {
  g_frame_callback = [](uint32_t frame, uint8_t* wram) {
    FrameProbe::callback_frame = frame;
    EXPECT_EQ(wram, g_wram);
  };
  snes_run_frame(0);
  snes_run_frame(0);
  EXPECT_EQ(FrameProbe::run_calls, 2);
  EXPECT_EQ(FrameProbe::callback_frame, 1u);  // before the counter grows
  EXPECT_EQ(g_frame_counter, 2u);
  EXPECT_EQ(FrameProbe::mod_frames, 2);
}

TEST_F(FrameDriverTest, GameCodeCanAbandonAFrame) {
  FrameProbe::abandon = true;
  snes_run_frame(0);
  EXPECT_EQ(FrameProbe::run_calls, 1);
  EXPECT_FALSE(FrameProbe::after_jump);
  EXPECT_EQ(g_frame_counter, 1u);  // the frame still completes
  EXPECT_EQ(FrameProbe::mod_frames, 1);
}

// A frame that starts a four-byte DMA from $7E:0040 to VRAM, and a VRAM-DMA
// observer that leaves the frame from inside the transfer.
struct DmaLeaver {
  static inline int starts = 0;
  static void leave(uint8_t, uint16_t, uint16_t, uint16_t) {
    starts++;
    std::longjmp(g_frame_jump_buffer, 1);
  }
  static void run_frame() {
    const uint8_t program[][2] = {{0x00, 0x01}, {0x01, 0x18}, {0x02, 0x40}, {0x03, 0x00},
                                  {0x04, 0x7E}, {0x05, 0x04}, {0x06, 0x00}};
    for (const auto& [reg, value] : program) snes_cpu_write8(&g_cpu, 0x00, static_cast<uint16_t>(0x4300 | reg), value);
    snes_cpu_write8(&g_cpu, 0x00, 0x420B, 0x01);
  }
};

const GameInfo kDmaLeaverInfo = {"probe", nullptr, DmaLeaver::run_frame, nullptr, nullptr, "save", nullptr, nullptr,
                                 nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr};

// Game code that leaves a frame from a hook inside a general DMA ends the
// transfer: the next frame's $420B starts its own.
TEST_F(FrameDriverTest, AFrameLeftInsideADmaLetsTheNextDmaRun) {
  DmaLeaver::starts = 0;
  g_dma_vram_observer = DmaLeaver::leave;
  snes_set_game_info(&kDmaLeaverInfo);
  snes_run_frame(0);
  EXPECT_EQ(DmaLeaver::starts, 1);
  snes_run_frame(0);
  EXPECT_EQ(DmaLeaver::starts, 2) << "the second frame's DMA was ignored";
  g_dma_vram_observer = nullptr;
  snes_run_frame(0);
  EXPECT_EQ(snes_cpu_read8(&g_cpu, 0x00, 0x4305), 0x00) << "a DMA that runs through moves all its bytes";
}

TEST_F(FrameDriverTest, SpeculativeFramesSkipSoundAndModHooksButCount) {
  snes_set_speculative(1);
  snes_run_frame(0);
  EXPECT_EQ(g_frame_counter, 1u);
  EXPECT_EQ(FrameProbe::mod_frames, 0);
  snes_set_speculative(0);
  snes_run_frame(0);
  EXPECT_EQ(FrameProbe::mod_frames, 1);
}

// A frame run ahead leaves nothing outside the machine: the game's frame
// writes the PPU and makes one sample, yet the write log, the S-DSP output
// ring and the per-frame callback see only the real frames.
TEST(FrameDriver, SpeculativeFramesLeaveNoTrace) {
  WiredMachine t({.sound_chips = true, .reset_dma = true, .reset_sound = true});
  static int callbacks = 0;
  callbacks = 0;
  static const GameInfo kTraceInfo = {
      "trace", nullptr,
      [] {
        snes_cpu_write8(&g_cpu, 0x00, 0x2100, 0x0F);
        dsp_generate_sample(g_snes->apu->dsp);
      },
      nullptr, nullptr, "save", nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr};
  snes_set_game_info(&kTraceInfo);
  g_frame_callback = [](uint32_t, uint8_t*) { callbacks++; };
  const DspState* dsp = t.machine.apu->dsp;
  for (const uint8_t speculative : {0, 1, 0}) {
    SCOPED_TRACE(static_cast<int>(speculative));
    const uint32_t logged = ppu_write_log_count();
    const uint32_t written = dsp_ring_write_index(dsp);
    const int called = callbacks;
    snes_set_speculative(speculative);
    snes_run_frame(0);
    snes_set_speculative(0);
    const uint32_t trace = speculative ? 0 : 1;
    EXPECT_EQ(ppu_write_log_count() - logged, trace);
    EXPECT_EQ(dsp_ring_write_index(dsp) - written, trace);
    EXPECT_EQ(static_cast<uint32_t>(callbacks - called), trace);
  }
  g_frame_callback = nullptr;
  snes_set_game_info(nullptr);
}

TEST(FrameDriver, GameName) {
  snes_set_game_info(nullptr);
  EXPECT_STREQ(snes_game_name(), "unknown");
  snes_set_game_info(&kProbeInfo);
  EXPECT_STREQ(snes_game_name(), "probe");
  snes_set_game_info(nullptr);
}

}  // namespace

// The capture and the widescreen replay: their triggers at GO, their hand-off
// at STOP, and the runs on a copy of the chip after a step, which leave the
// live chip, its RAM and its clocks alone.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "superfx_fixture.h"

namespace {

constexpr uint8_t kCanary = 0xEE;
constexpr size_t kWideSlack = 800 * 64;
constexpr uint8_t kTriggerBank = 0x01;
constexpr uint16_t kTriggerPc = 0x8000;
// Away from the screens the tests draw.
constexpr uint16_t kOffsetA = 0xF000;
constexpr uint16_t kOffsetB = 0xF002;

// A live GSU set up for the widescreen replay, its buffers past the
// guaranteed size filled with a canary so that a write beyond it shows.
struct ReplayBoard : GsuBoard {
  std::unique_ptr<GsuState> snapshot = std::make_unique<GsuState>();
  std::vector<uint8_t> snapshot_ram = std::vector<uint8_t>(128 * 1024, 0);
  std::vector<uint8_t> pixels = std::vector<uint8_t>(kGsuWideBufferSize + kWideSlack, kCanary);
  std::vector<uint8_t> mask = std::vector<uint8_t>(kGsuWideBufferSize + kWideSlack, kCanary);

  explicit ReplayBoard(uint16_t margin = 32, uint8_t height = 192) {
    gsu->replay_mode = kGsuReplayWidescreen;
    gsu->wide_pixels = pixels.data();
    gsu->wide_mask = mask.data();
    gsu->replay.snapshot_record = snapshot.get();
    gsu->replay.snapshot_ram = snapshot_ram.data();
    gsu->replay.margin = margin;
    gsu->replay.wide_height = height;
    gsu->replay.trigger_bank = kTriggerBank;
    gsu->replay.trigger_pc = kTriggerPc;
    gsu->replay.offset_a = kOffsetA;
    gsu->replay.offset_b = kOffsetB;
  }
  void set_words(uint16_t word_a, uint16_t word_b) {
    ram[kOffsetA] = static_cast<uint8_t>(word_a);
    ram[kOffsetA + 1] = static_cast<uint8_t>(word_a >> 8);
    ram[kOffsetB] = static_cast<uint8_t>(word_b);
    ram[kOffsetB + 1] = static_cast<uint8_t>(word_b >> 8);
  }
  // GO at (bank, pc), as the register window leaves the record.
  void go(uint8_t bank = kTriggerBank, uint16_t pc = kTriggerPc) {
    gsu->pbr = bank;
    gsu->r[15].value = pc;
    gsu->sfr |= kGsuSfrG;
    gsu_replay_at_go(gsu);
  }
  bool slack_untouched() const {
    for (size_t i = kGsuWideBufferSize; i < pixels.size(); ++i)
      if (pixels[i] != kCanary || mask[i] != kCanary) return false;
    return true;
  }
};

//-----------------------------------------------------------------------------
// Widescreen trigger and hand-off
//-----------------------------------------------------------------------------

struct TriggerCase {
  const char* name;
  uint16_t margin;
  uint8_t bank;
  uint16_t pc;
  uint16_t word_a;
  uint16_t word_b;
  uint16_t width;  // 0: no snapshot
};

TEST(GsuWidescreenTrigger, SnapshotsOnlyAtItsGoWithinTheWidth) {
  const TriggerCase cases[] = {
      {"margin 32", 32, kTriggerBank, kTriggerPc, 10, 255, 320},
      {"margin 0", 0, kTriggerBank, kTriggerPc, 10, 255, 0},
      {"other PC", 32, kTriggerBank, kTriggerPc + 1, 10, 255, 0},
      {"other bank", 32, kTriggerBank + 1, kTriggerPc, 10, 255, 0},
      {"B below A", 32, kTriggerBank, kTriggerPc, 11, 10, 0},
      {"B equal to A", 32, kTriggerBank, kTriggerPc, 10, 10, 75},
      {"800 wide", 272, kTriggerBank, kTriggerPc, 0, 255, 800},
      {"801 wide", 272, kTriggerBank, kTriggerPc, 0, 256, 0},
  };
  for (const TriggerCase& c : cases) {
    ReplayBoard board(c.margin);
    board.set_words(c.word_a, c.word_b);
    board.ram[0x5000] = 0x77;
    board.gsu->r[3].value = 0x1234;
    board.go(c.bank, c.pc);
    EXPECT_EQ(board.gsu->replay.snapshot_taken, c.width ? 1 : 0) << c.name;
    EXPECT_EQ(board.gsu->replay.wide_width, c.width) << c.name;
    if (!c.width) {
      EXPECT_EQ(board.snapshot->r[3].value, 0) << c.name;
      continue;
    }
    EXPECT_EQ(board.gsu->replay.word_a, c.word_a) << c.name;
    EXPECT_EQ(board.gsu->replay.word_b, c.word_b) << c.name;
    EXPECT_EQ(board.snapshot->r[3].value, 0x1234) << c.name;
    EXPECT_EQ(board.snapshot->r[15].value, c.pc) << c.name;
    EXPECT_EQ(board.snapshot->replay.wide_width, c.width) << c.name;
    EXPECT_EQ(board.snapshot_ram, board.ram) << c.name;
  }
}

TEST(GsuWidescreenTrigger, NeedsItsBuffersAndItsMode) {
  for (int missing = 0; missing < 4; ++missing) {
    ReplayBoard board;
    board.set_words(0, 255);
    if (missing == 0) board.gsu->wide_pixels = nullptr;
    if (missing == 1) board.gsu->replay.snapshot_record = nullptr;
    if (missing == 2) board.gsu->replay.snapshot_ram = nullptr;
    if (missing == 3) board.gsu->replay_mode = kGsuReplayCapture;
    board.go();
    EXPECT_EQ(board.gsu->replay.snapshot_taken, 0) << missing;
  }
}

TEST(GsuWidescreenTrigger, StopRequestsTheReplayOnlyInItsMode) {
  ReplayBoard board;
  board.gsu->replay.snapshot_taken = 1;
  gsu_replay_at_stop(board.gsu);
  EXPECT_EQ(board.gsu->replay.snapshot_taken, 0);
  EXPECT_EQ(board.gsu->replay.replay_requested, 1);
  // A second STOP without a new snapshot asks for nothing more.
  board.gsu->replay.replay_requested = 0;
  gsu_replay_at_stop(board.gsu);
  EXPECT_EQ(board.gsu->replay.replay_requested, 0);

  board.gsu->replay_mode = kGsuReplayOff;
  board.gsu->replay.snapshot_taken = 1;
  gsu_replay_at_stop(board.gsu);
  EXPECT_EQ(board.gsu->replay.snapshot_taken, 0);
  EXPECT_EQ(board.gsu->replay.replay_requested, 0);
}

//-----------------------------------------------------------------------------
// The replay's set-up, on a snapshot whose job has already stopped
//-----------------------------------------------------------------------------

// Takes the snapshot at GO, then stops the snapshot's copy so that the
// replay runs no instruction and only its set-up shows.
void take_stopped_snapshot(ReplayBoard& board) {
  board.go();
  ASSERT_EQ(board.gsu->replay.snapshot_taken, 1);
  board.snapshot->sfr &= static_cast<uint16_t>(~kGsuSfrG);
  gsu_replay_at_stop(board.gsu);
  ASSERT_EQ(board.gsu->replay.replay_requested, 1);
}

TEST(GsuWidescreenReplay, PrefillsTheConsoleScreenInsideTheMargins) {
  ReplayBoard board(32, 16);
  board.set_words(10, 255);
  board.gsu->scmr = 0x00;  // 2 bpp, 128 lines
  // Row 0: pixel 0 colour 3; row 15, pixel 255: colour 1.
  board.ram[0x000] = 0x80;
  board.ram[0x001] = 0x80;
  const uint32_t last = gsu_screen_address(board.gsu, 255, 15) & 0xFFFF;
  board.ram[last] = 0x01;
  // A pixel still waiting in the primary cache is sent out first: (9,0),
  // colour 2.
  board.gsu->primary.offset = 1;
  board.gsu->primary.mask = 0x40;
  board.gsu->primary.colours[6] = 2;
  take_stopped_snapshot(board);
  const std::vector<uint8_t> live_ram = board.ram;
  const GsuState live_before = *board.gsu;
  gsu_replay_after_step(board.gsu);

  EXPECT_EQ(board.gsu->replay.last_replay_result, 1);
  EXPECT_EQ(board.gsu->replay.replay_requested, 0);
  const uint32_t width = 320;
  EXPECT_EQ(board.pixels[32], 3);
  EXPECT_EQ(board.pixels[32 + 9], 2);
  EXPECT_EQ(board.pixels[15 * width + 32 + 255], 1);
  // The margins and the rows below H stay zero, and the mask is cleared.
  EXPECT_EQ(board.pixels[31], 0);
  EXPECT_EQ(board.pixels[32 + 256], 0);
  EXPECT_EQ(board.pixels[16 * width + 32], 0);
  for (size_t i = 0; i < kGsuWideBufferSize; ++i) ASSERT_EQ(board.mask[i], 0) << i;
  EXPECT_TRUE(board.slack_untouched());
  // The live chip, its RAM and its caches are as they were.
  EXPECT_EQ(board.ram, live_ram);
  EXPECT_EQ(board.gsu->primary.mask, 0x40);
  EXPECT_EQ(board.gsu->owed, live_before.owed);
  EXPECT_EQ(std::memcmp(&board.gsu->r, &live_before.r, kGsuSaveBlockSize), 0);
}

TEST(GsuWidescreenReplay, FillsStayInsideTheGuaranteedBuffers) {
  // 800 x 255 is more than the buffers are sure to hold.
  ReplayBoard board(272, 255);
  board.gsu->scmr = 0x24;  // 2 bpp, sprite layout: all 256 rows
  std::memset(board.ram.data(), 0xFF, 0x8000);
  board.set_words(0, 255);
  take_stopped_snapshot(board);
  gsu_replay_after_step(board.gsu);
  EXPECT_EQ(board.gsu->replay.last_replay_result, 1);
  EXPECT_EQ(board.pixels[191 * 800 + 272 + 255], 3);
  EXPECT_EQ(board.pixels[kGsuWideBufferSize - 1], 0);  // right margin of row 191
  EXPECT_TRUE(board.slack_untouched());
}

TEST(GsuWidescreenReplay, NothingRunsUnlessRequestedInItsMode) {
  ReplayBoard board;
  board.set_words(0, 255);
  take_stopped_snapshot(board);
  board.gsu->replay_mode = kGsuReplayOff;
  board.gsu->replay.last_replay_result = 1;
  gsu_replay_after_step(board.gsu);
  EXPECT_EQ(board.gsu->replay.replay_requested, 0);
  EXPECT_EQ(board.gsu->replay.last_replay_result, 0);

  ReplayBoard idle;
  idle.gsu->replay.last_replay_result = 1;
  gsu_replay_after_step(idle.gsu);
  EXPECT_EQ(idle.gsu->replay.last_replay_result, 1);
  EXPECT_EQ(idle.pixels[0], kCanary);
}

//-----------------------------------------------------------------------------
// Capture trigger and hand-off
//-----------------------------------------------------------------------------

struct CaptureProbe {
  int starts = 0;
  int finishes = 0;
  uint8_t result = 1;
  const GsuState* live = nullptr;
  const uint8_t* ram_copy = nullptr;
  const GsuState* finished = nullptr;
};

uint8_t probe_start(void* context, GsuState* live, uint8_t* ram_copy) {
  auto* probe = static_cast<CaptureProbe*>(context);
  ++probe->starts;
  probe->live = live;
  probe->ram_copy = ram_copy;
  return probe->result;
}

void probe_finish(void* context, GsuState* gsu) {
  auto* probe = static_cast<CaptureProbe*>(context);
  ++probe->finishes;
  probe->finished = gsu;
}

struct CaptureBoard : GsuBoard {
  std::unique_ptr<GsuCapture> capture = std::make_unique<GsuCapture>();
  std::vector<uint8_t> capture_ram = std::vector<uint8_t>(128 * 1024, 0);
  CaptureProbe probe;
  GsuPcHook hook = {0x018000, nullptr, nullptr};

  CaptureBoard() {
    gsu->replay_mode = kGsuReplayCapture;
    gsu->capture = capture.get();
    gsu->pc_hooks = &hook;
    gsu->pc_hook_count = 1;
    capture->ram = capture_ram.data();
    capture->trigger_bank = kTriggerBank;
    capture->trigger_pc = kTriggerPc;
    capture->start = probe_start;
    capture->finish = probe_finish;
    capture->context = &probe;
  }
  void go(uint8_t bank = kTriggerBank, uint16_t pc = kTriggerPc) {
    gsu->pbr = bank;
    gsu->r[15].value = pc;
    gsu->sfr |= kGsuSfrG;
    gsu_replay_at_go(gsu);
  }
};

TEST(GsuCapture, CopiesTheChipAtItsGo) {
  CaptureBoard board;
  board.ram[0x1234] = 0x56;
  board.gsu->r[4].value = 0xBEEF;
  board.go(kTriggerBank, kTriggerPc + 2);
  board.go(kTriggerBank + 1, kTriggerPc);
  EXPECT_EQ(board.probe.starts, 0);

  board.go();
  EXPECT_EQ(board.probe.starts, 1);
  EXPECT_EQ(board.probe.live, board.gsu);
  EXPECT_EQ(board.probe.ram_copy, board.capture_ram.data());
  EXPECT_EQ(board.capture_ram, board.ram);
  EXPECT_EQ(board.capture->start_result, 1);
  EXPECT_EQ(board.capture->run_flag, 0);
  const GsuState& copy = board.capture->state;
  EXPECT_EQ(copy.r[4].value, 0xBEEF);
  EXPECT_EQ(copy.r[15].value, kTriggerPc);
  EXPECT_TRUE(copy.sfr & kGsuSfrG);
  EXPECT_EQ(copy.ram, board.capture_ram.data());
  EXPECT_EQ(copy.capture, nullptr);
  EXPECT_EQ(copy.replay_mode, kGsuReplayOff);
  EXPECT_EQ(copy.pc_hook_count, 0);

  // Its STOP arms the run once.
  gsu_replay_at_stop(board.gsu);
  EXPECT_EQ(board.capture->start_result, 0);
  EXPECT_EQ(board.capture->run_flag, 1);
}

TEST(GsuCapture, StartCallbackReturningZeroIsNeverRun) {
  CaptureBoard board;
  board.probe.result = 0;
  board.go();
  EXPECT_EQ(board.probe.starts, 1);
  gsu_replay_at_stop(board.gsu);
  EXPECT_EQ(board.capture->run_flag, 0);
  gsu_replay_after_step(board.gsu);
  EXPECT_EQ(board.probe.finishes, 0);
}

TEST(GsuCapture, NeedsAStartCallbackAndItsMode) {
  CaptureBoard board;
  board.capture->start = nullptr;
  board.go();
  EXPECT_EQ(board.capture->state.r[15].value, 0);
  CaptureBoard other;
  other.gsu->replay_mode = kGsuReplayWidescreen;
  other.go();
  EXPECT_EQ(other.probe.starts, 0);
}

//-----------------------------------------------------------------------------
// Runs on a stepping GSU
//-----------------------------------------------------------------------------

// The programs run from the board's test address in bank $00.
constexpr uint8_t kProgramBank = 0x00;

// Starts the board's program as the main CPU does: PBR, SCMR (4 bpp), GO.
void go_program(GsuBoard& board) {
  board.write(0x3034, kProgramBank);
  board.write(0x303A, 0x01);
  board.go();
}

uint8_t lo(uint16_t word) { return static_cast<uint8_t>(word); }
uint8_t hi(uint16_t word) { return static_cast<uint8_t>(word >> 8); }

// Plots colour 5 at (word B, 0) and (word A, 1): where the replay's widened
// words send the pixels shows what it wrote into its RAM.
void put_widened_plots(GsuBoard& board) {
  board.put_program({
      0xA0, 0x05,                            // IBT R0,#5
      0x4E,                                  // COLOR
      0x3D, 0xF1, lo(kOffsetB), hi(kOffsetB),  // LM R1,(B)
      0xA2, 0x00,                            // IBT R2,#0
      0x4C,                                  // PLOT
      0x3D, 0xF1, lo(kOffsetA), hi(kOffsetA),  // LM R1,(A)
      0xA2, 0x01,                            // IBT R2,#1
      0x4C,                                  // PLOT
      0x00, 0x01,                            // STOP
  });
}

// The live chip's save block and RAM after the same program run with no
// re-run armed.
struct LiveOutcome {
  std::vector<uint8_t> block;
  std::vector<uint8_t> ram;
};

LiveOutcome outcome_of(const GsuBoard& board) {
  const uint8_t* block = reinterpret_cast<const uint8_t*>(&board.gsu->r);
  return {std::vector<uint8_t>(block, block + kGsuSaveBlockSize), board.ram};
}

LiveOutcome plain_run(void (*put)(GsuBoard&), uint16_t word_a, uint16_t word_b, uint16_t zero_word) {
  ReplayBoard board;
  board.gsu->replay_mode = kGsuReplayOff;
  board.set_words(word_a, word_b);
  board.ram[0xF010] = lo(zero_word);
  put(board);
  board.gsu->replay.trigger_bank = kProgramBank;
  board.gsu->replay.trigger_pc = kGsuTestProgram;
  go_program(board);
  EXPECT_TRUE(board.catch_up_to_stop());
  return outcome_of(board);
}

TEST(GsuWidescreenReplay, RunsTheJobAgainWithTheWidenedWords) {
  for (uint16_t margin : {0, 32}) {
    ReplayBoard board(margin);
    board.gsu->replay.trigger_bank = kProgramBank;
    board.gsu->replay.trigger_pc = kGsuTestProgram;
    board.set_words(10, 255);
    put_widened_plots(board);
    go_program(board);
    EXPECT_EQ(board.gsu->replay.snapshot_taken, margin ? 1 : 0);
    ASSERT_TRUE(board.catch_up_to_stop());
    const LiveOutcome expected = plain_run(put_widened_plots, 10, 255, 0);
    const LiveOutcome live = outcome_of(board);
    EXPECT_EQ(live.block, expected.block) << margin;
    EXPECT_EQ(live.ram, expected.ram) << margin;
    if (!margin) {
      // Never snapshotted: no replay, the buffers as the set-up left them.
      EXPECT_EQ(board.gsu->replay.last_replay_result, 0);
      EXPECT_EQ(board.pixels[0], kCanary);
      EXPECT_EQ(board.snapshot->r[15].value, 0);
      continue;
    }
    EXPECT_EQ(board.gsu->replay.wide_width, 320);
    EXPECT_EQ(board.gsu->replay.last_replay_result, 1);
    // Word B became 2 x 32 + 255 = 319 and word A 32 + 10 = 42.
    EXPECT_EQ(board.pixels[319], 5);
    EXPECT_EQ(board.mask[319], 1);
    EXPECT_EQ(board.pixels[320 + 42], 5);
    EXPECT_EQ(board.mask[320 + 42], 1);
    EXPECT_EQ(board.pixels[32 + 255], 0);
    EXPECT_EQ(board.pixels[320 + 10], 0);
    EXPECT_EQ(board.snapshot_ram[kOffsetB], 255);  // the snapshot is not the working copy
  }
}

// Loops for ever while the word at $F010 is zero, else stops.
void put_wait_for_word(GsuBoard& board) {
  board.put_program({
      0x3D, 0xF0, 0x10, 0xF0,  // LM R0,($F010)
      0x20, 0xB0,              // MOVES R0,R0: Z
      0x09, 0xFE,              // BEQ to itself
      0x01,                    // NOP
      0x00, 0x01,              // STOP
  });
}

TEST(GsuWidescreenReplay, AReplayThatNeverStopsHitsTheGuard) {
  ReplayBoard board;
  board.gsu->replay.trigger_bank = kProgramBank;
  board.gsu->replay.trigger_pc = kGsuTestProgram;
  board.set_words(0, 255);
  board.ram[0xF010] = 1;
  // The replay clears the word the live job saw set.
  board.gsu->replay.zero_count = 1;
  board.gsu->replay.zero_offsets[0] = 0xF010;
  board.gsu->replay.last_replay_result = 1;
  put_wait_for_word(board);
  go_program(board);
  testing::internal::CaptureStderr();
  const bool stopped = board.catch_up_to_stop();
  const std::string errors = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(stopped);
  EXPECT_EQ(errors, "[superfx] widescreen replay exceeded guard\n");
  EXPECT_EQ(board.gsu->replay.last_replay_result, 0);
  const LiveOutcome expected = plain_run(put_wait_for_word, 0, 255, 1);
  const LiveOutcome live = outcome_of(board);
  EXPECT_EQ(live.block, expected.block);
  EXPECT_EQ(live.ram, expected.ram);
}

// Copies the word at $0300 to $0202.
void put_copy_word(GsuBoard& board) {
  board.put_program({
      0x3D, 0xF4, 0x00, 0x03,  // LM R4,($0300)
      0x3E, 0xF4, 0x02, 0x02,  // SM ($0202),R4
      0x00, 0x01,              // STOP
  });
}

uint8_t seed_copy(void* context, GsuState*, uint8_t* ram_copy) {
  ram_copy[0x300] = 7;
  return *static_cast<uint8_t*>(context);
}

struct Finished {
  int calls = 0;
  GsuState* gsu = nullptr;
  uint16_t r4 = 0;
  bool running = true;
};
Finished g_finished;

void note_finish(void*, GsuState* gsu) {
  ++g_finished.calls;
  g_finished.gsu = gsu;
  if (gsu) {
    g_finished.r4 = gsu->r[4].value;
    g_finished.running = gsu->sfr & kGsuSfrG;
  }
}

TEST(GsuCapture, RunsTheCopyToItsStopAfterTheLiveJob) {
  for (uint8_t start_result : {1, 0}) {
    CaptureBoard board;
    g_finished = {};
    board.gsu->pc_hook_count = 0;
    board.capture->trigger_bank = kProgramBank;
    board.capture->trigger_pc = kGsuTestProgram;
    board.capture->start = seed_copy;
    board.capture->finish = note_finish;
    board.capture->context = &start_result;
    put_copy_word(board);
    go_program(board);
    ASSERT_TRUE(board.catch_up_to_stop());
    EXPECT_EQ(board.capture->run_flag, 0);
    // The live job saw its own RAM: zero at $0300.
    EXPECT_EQ(board.gsu->r[4].value, 0);
    EXPECT_EQ(board.ram[0x202], 0);
    EXPECT_EQ(board.ram[0x300], 0);
    if (!start_result) {
      EXPECT_EQ(g_finished.calls, 0);
      EXPECT_EQ(board.capture_ram[0x202], 0);
      continue;
    }
    EXPECT_EQ(g_finished.calls, 1);
    EXPECT_EQ(g_finished.gsu, &board.capture->state);
    EXPECT_EQ(g_finished.r4, 7);
    EXPECT_FALSE(g_finished.running);
    EXPECT_EQ(board.capture_ram[0x202], 7);
  }
}

uint8_t clear_word_in_copy(void*, GsuState*, uint8_t* ram_copy) {
  ram_copy[0xF010] = 0;
  return 1;
}

TEST(GsuCapture, ACopyThatNeverStopsFinishesWithNothing) {
  CaptureBoard board;
  g_finished = {};
  board.gsu->pc_hook_count = 0;
  board.capture->trigger_bank = kProgramBank;
  board.capture->trigger_pc = kGsuTestProgram;
  board.capture->start = clear_word_in_copy;
  board.capture->finish = note_finish;
  board.ram[0xF010] = 1;
  put_wait_for_word(board);
  go_program(board);
  ASSERT_TRUE(board.catch_up_to_stop());
  EXPECT_EQ(g_finished.calls, 1);
  EXPECT_EQ(g_finished.gsu, nullptr);
  EXPECT_EQ(board.ram[0xF010], 1);
}

}  // namespace

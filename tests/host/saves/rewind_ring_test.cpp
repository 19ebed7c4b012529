// The rewind ring on a running machine (the state_soak test ROM): its
// settings, the capture schedule with its wrap-around, stepping back to the
// exact machine, a state that grows between captures, and one that cannot be
// kept.
#include "host/saves/rewind_ring.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/console/frame.h"
#include "core/console/machine_state.h"
#include "core/cpu/cpu_regs.h"
#include "core/machine/machine.h"
#include "game/dustfall_game.h"
#include "host/base/game_info.h"
#include "host/base/state_stream.h"
#include "host/saves/savestate_file.h"
#include "tests/game/rom_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Puts a variable back as it was when the test began.
struct SavedVariable {
  const char* name;
  std::optional<std::string> value;
  explicit SavedVariable(const char* variable) : name(variable) {
    if (const char* current = getenv(name)) value = current;
  }
  ~SavedVariable() {
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
};

// A title extension the test sizes: u32 length, then the bytes of g_blob.
// With g_blob_huge the save claims more than any state of this machine has.
Bytes g_blob;
bool g_blob_huge = false;
constexpr uint32_t kHugeChunks = 1100;  // of 64 KiB: past the 64 MiB a state may have

void blob_save(StateStream* stream) {
  static uint8_t chunk[64 * 1024];
  uint32_t length =
      g_blob_huge ? kHugeChunks * static_cast<uint32_t>(sizeof chunk) : static_cast<uint32_t>(g_blob.size());
  stream->transfer(stream, &length, sizeof length);
  if (g_blob_huge) {
    for (uint32_t i = 0; i < kHugeChunks; i++) stream->transfer(stream, chunk, sizeof chunk);
    return;
  }
  stream->transfer(stream, g_blob.data(), g_blob.size());
}

void blob_load(StateStream* stream, int /*version*/) {
  uint32_t length = 0;
  stream->transfer(stream, &length, sizeof length);
  if (stream->error || length > kSaveStateMaxFileBytes) {
    stream->error = 1;
    return;
  }
  g_blob.resize(length);
  stream->transfer(stream, g_blob.data(), length);
}

Bytes memory_image() {
  Bytes image(savestate_save_memory(nullptr, 0));
  EXPECT_EQ(savestate_save_memory(image.data(), image.size()), image.size());
  return image;
}

// What the machine was at one capture.
struct Captured {
  int frame;
  Bytes image;
  Bytes wram;
  InterpRegs regs;
  Bytes blob;
};

Captured capture_now(int frame) {
  Captured c{frame, memory_image(), Bytes(g_wram, g_wram + kWramSize), {}, g_blob};
  snes_regs_from_cpu(&c.regs);
  return c;
}

void expect_machine_is(const Captured& c, const char* what) {
  EXPECT_TRUE(Bytes(g_wram, g_wram + kWramSize) == c.wram) << what << ": WRAM";
  InterpRegs regs{};
  snes_regs_from_cpu(&regs);
  EXPECT_EQ(memcmp(&regs, &c.regs, sizeof regs), 0) << what << ": CPU registers";
  EXPECT_TRUE(g_blob == c.blob) << what << ": the title extension";
  EXPECT_TRUE(memory_image() == c.image) << what << ": the whole image";
}

Bytes slot_image(const RewindSlot* slot) { return Bytes(slot->state, slot->state + slot->used); }

class RewindRingTest : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"BRINDLE_REWIND", "BRINDLE_REWIND_DEPTH", "BRINDLE_REWIND_INTERVAL"}) unsetenv(name);
    g_blob.clear();
    g_blob_huge = false;
    snes_set_game_info(&kDustfallGameInfo);
    snes_set_state_version(kSnesStateVersion);
    ASSERT_TRUE(machine_.build(load_test_rom("state_soak")));
    ring_ = std::make_unique<RewindRing>();
  }
  void TearDown() override {
    rewind_reset(ring_.get());
    snes_set_game_info(&kDustfallGameInfo);
  }

  std::string init(int depth, int interval) {
    rewind_configure(ring_.get(), true, depth, interval);
    testing::internal::CaptureStderr();
    rewind_init(ring_.get());
    return testing::internal::GetCapturedStderr();
  }

  // One guest frame and the capture after it; what the ring took is kept in
  // `captures_`.
  void frame() {
    snes_run_frame((frame_++ * 0x9E3779B1u) >> 8 & 0xFFFFFF);
    const int head = ring_->head;
    rewind_capture(ring_.get());
    if (ring_->head != head) captures_.push_back(capture_now(frame_));
  }
  void frames(int n) {
    for (int i = 0; i < n; i++) frame();
  }

  // Snapshot j holds the capture j before the last.
  void expect_snapshots_are_the_last_captures() {
    for (int j = 0; j < ring_->count; j++) {
      const RewindSlot* slot = rewind_snapshot(ring_.get(), j);
      ASSERT_NE(slot, nullptr) << j;
      EXPECT_TRUE(slot->valid) << j;
      EXPECT_TRUE(slot_image(slot) == captures_[captures_.size() - 1 - j].image) << "snapshot " << j;
    }
  }

  SavedVariable saved_[3] = {SavedVariable("BRINDLE_REWIND"), SavedVariable("BRINDLE_REWIND_DEPTH"),
                             SavedVariable("BRINDLE_REWIND_INTERVAL")};
  BuiltMachine machine_;
  std::unique_ptr<RewindRing> ring_;
  std::vector<Captured> captures_;
  uint32_t frame_ = 0;
};

TEST_F(RewindRingTest, SettingsComeFromTheConfigurationUnderTheEnvironment) {
  struct Case {
    const char* name;
    bool configure;
    bool enabled;
    int depth, interval;
    const char *env_switch, *env_depth, *env_interval;
    bool active;
    int want_depth, want_interval;
    const char* message;
  };
  const Case cases[] = {
      {"defaults", false, true, 0, 0, nullptr, nullptr, nullptr, true, 60, 6,
       "[snes_rewind] 60 snapshots every 6 frames (6.0s of history)\n"},
      {"the settings", true, true, 30, 2, nullptr, nullptr, nullptr, true, 30, 2,
       "[snes_rewind] 30 snapshots every 2 frames (1.0s of history)\n"},
      {"settings below 1 keep the defaults", true, true, 0, -3, nullptr, nullptr, nullptr, true, 60, 6,
       "[snes_rewind] 60 snapshots every 6 frames (6.0s of history)\n"},
      {"the environment over the settings", true, true, 30, 2, "1", "90", "3", true, 90, 3,
       "[snes_rewind] 90 snapshots every 3 frames (4.5s of history)\n"},
      {"a depth of 1000 is held to 240", false, true, 0, 0, nullptr, "1000", nullptr, true, 240, 6,
       "[snes_rewind] 240 snapshots every 6 frames (24.0s of history)\n"},
      {"a depth of 2 is held to 4", false, true, 0, 0, nullptr, "2", nullptr, true, 4, 6,
       "[snes_rewind] 4 snapshots every 6 frames (0.4s of history)\n"},
      {"an interval of 0 is held to 1", false, true, 0, 0, nullptr, nullptr, "0", true, 60, 1,
       "[snes_rewind] 60 snapshots every 1 frames (1.0s of history)\n"},
      {"a depth that is no number is ignored", true, true, 30, 2, nullptr, "-5", "lots", true, 30, 2,
       "[snes_rewind] BRINDLE_REWIND_DEPTH: \"-5\" is no whole number; ignored\n"
       "[snes_rewind] BRINDLE_REWIND_INTERVAL: \"lots\" is no whole number; ignored\n"
       "[snes_rewind] 30 snapshots every 2 frames (1.0s of history)\n"},
      {"settings are held to the same ranges", true, true, 1000, 99, nullptr, nullptr, nullptr, true, 240, 60,
       "[snes_rewind] 240 snapshots every 60 frames (240.0s of history)\n"},
      {"off in the settings", true, false, 30, 2, nullptr, nullptr, nullptr, false, 0, 0, ""},
      {"off from the environment", true, true, 30, 2, "0", nullptr, nullptr, false, 0, 0, ""},
  };
  for (const Case& c : cases) {
    RewindRing ring;
    for (const auto& [name, value] : {std::pair{"BRINDLE_REWIND", c.env_switch},
                                      {"BRINDLE_REWIND_DEPTH", c.env_depth},
                                      {"BRINDLE_REWIND_INTERVAL", c.env_interval}}) {
      if (value != nullptr) {
        setenv(name, value, 1);
      } else {
        unsetenv(name);
      }
    }
    if (c.configure) rewind_configure(&ring, c.enabled, c.depth, c.interval);
    testing::internal::CaptureStderr();
    rewind_init(&ring);
    rewind_init(&ring);  // once until the next reset
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << c.name;
    EXPECT_EQ(ring.active, c.active) << c.name;
    EXPECT_EQ(ring.slots != nullptr, c.active) << c.name;
    if (c.active) {
      EXPECT_EQ(ring.depth, c.want_depth) << c.name;
      EXPECT_EQ(ring.interval, c.want_interval) << c.name;
    }
    // An inactive ring takes nothing.
    for (int i = 0; i < 70; i++) rewind_capture(&ring);
    EXPECT_EQ(ring.count > 0, c.active) << c.name;
    rewind_reset(&ring);
    EXPECT_FALSE(ring.initialised) << c.name;
    EXPECT_TRUE(ring.active) << c.name;
    EXPECT_EQ(ring.count, 0) << c.name;
  }
}

// Captures come every `interval` frames into the next slot; past `depth`
// the oldest is written over, in the same buffer.
TEST_F(RewindRingTest, CapturesFollowTheIntervalAndWrapAroundTheDepth) {
  struct Case {
    int depth, interval, frames;
    int want_count, want_head;
  };
  const Case cases[] = {
      {4, 1, 3, 3, 3},   // not full yet
      {4, 1, 4, 4, 0},   // just full
      {4, 1, 6, 4, 2},   // wrapped: the two oldest written over
      {4, 3, 14, 4, 0},  // frames 3, 6, 9 and 12
      {5, 2, 25, 5, 2},  // twelve captures round a ring of five
      {6, 7, 6, 0, 0},   // the first interval not over yet
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "depth " << c.depth << " interval " << c.interval << " frames " << c.frames);
    rewind_reset(ring_.get());
    captures_.clear();
    frame_ = 0;
    init(c.depth, c.interval);
    std::vector<const uint8_t*> buffers;
    frames(c.frames);
    EXPECT_EQ(ring_->count, c.want_count);
    EXPECT_EQ(ring_->head, c.want_head);
    for (size_t k = 0; k < captures_.size(); k++) EXPECT_EQ(captures_[k].frame, static_cast<int>((k + 1) * c.interval));
    expect_snapshots_are_the_last_captures();
    EXPECT_EQ(rewind_snapshot(ring_.get(), ring_->count), nullptr);
    EXPECT_EQ(rewind_snapshot(ring_.get(), -1), nullptr);
    if (ring_->count < c.depth) continue;
    // Another round reuses every slot's buffer.
    for (int i = 0; i < c.depth; i++) buffers.push_back(ring_->slots[i].state);
    frames(c.depth * c.interval);
    for (int i = 0; i < c.depth; i++) EXPECT_EQ(ring_->slots[i].state, buffers[i]) << "slot " << i;
    expect_snapshots_are_the_last_captures();
  }
}

TEST_F(RewindRingTest, SteppingBackRestoresTheExactMachineAndDropsTheNewer) {
  init(10, 1);
  EXPECT_FALSE(rewind_open_browse(ring_.get())) << "no snapshot";
  frame();
  EXPECT_FALSE(rewind_open_browse(ring_.get())) << "one snapshot";
  frames(11);
  ASSERT_EQ(ring_->count, 10);

  // Browsing holds to the snapshots kept.
  ASSERT_TRUE(rewind_open_browse(ring_.get()));
  EXPECT_TRUE(rewind_is_browsing(ring_.get()));
  rewind_step(ring_.get(), +1);
  EXPECT_EQ(ring_->position, 0);
  for (int i = 0; i < 20; i++) rewind_step(ring_.get(), -1);
  EXPECT_EQ(ring_->position, 9);
  for (int i = 0; i < 6; i++) rewind_step(ring_.get(), +1);
  EXPECT_EQ(ring_->position, 3);

  // The guest is frozen while browsing: no capture, no thumbnail.
  const int head = ring_->head;
  rewind_capture(ring_.get());
  EXPECT_EQ(ring_->head, head);

  const Captured committed = captures_[captures_.size() - 1 - 3];
  const int committed_slot = static_cast<int>(rewind_snapshot(ring_.get(), 3) - ring_->slots);
  const uint64_t epoch = snes_state_epoch();
  ASSERT_TRUE(rewind_commit(ring_.get()));
  EXPECT_FALSE(rewind_is_browsing(ring_.get()));
  expect_machine_is(committed, "after the commit");
  EXPECT_EQ(snes_state_epoch(), epoch + 1);
  EXPECT_EQ(ring_->count, 7);
  EXPECT_EQ(ring_->position, 0);
  EXPECT_TRUE(slot_image(rewind_snapshot(ring_.get(), 0)) == committed.image);

  // The next capture writes the slot after the committed one.
  captures_.resize(captures_.size() - 3);
  frame();
  EXPECT_EQ(ring_->count, 8);
  EXPECT_EQ(rewind_snapshot(ring_.get(), 0) - ring_->slots, (committed_slot + 1) % 10);
  expect_snapshots_are_the_last_captures();

  // Closing leaves the ring and the machine alone.
  const Captured now = capture_now(0);
  ASSERT_TRUE(rewind_open_browse(ring_.get()));
  rewind_step(ring_.get(), -1);
  rewind_close(ring_.get());
  EXPECT_FALSE(rewind_is_browsing(ring_.get()));
  EXPECT_FALSE(rewind_commit(ring_.get())) << "not browsing";
  EXPECT_EQ(ring_->count, 8);
  expect_machine_is(now, "after closing");
}

TEST_F(RewindRingTest, ARefusedSnapshotLeavesTheRingAndTheMachine) {
  init(4, 1);
  frames(4);
  ASSERT_TRUE(rewind_open_browse(ring_.get()));
  rewind_step(ring_.get(), -1);
  rewind_step(ring_.get(), -1);
  RewindSlot* slot = const_cast<RewindSlot*>(rewind_snapshot(ring_.get(), 2));
  slot->state[0] = 'X';  // no "SLTR"
  const Captured now = capture_now(0);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(rewind_commit(ring_.get()));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[snes_rewind] snapshot 2 refused; staying put\n");
  EXPECT_FALSE(rewind_is_browsing(ring_.get()));
  EXPECT_EQ(ring_->count, 4);
  EXPECT_EQ(ring_->head, 0);
  expect_machine_is(now, "after the refusal");
}

// The state grows between captures, from the size of the first far past
// that slot's headroom (and past 2 MiB): every capture is kept, and each
// snapshot gives back its machine. A state larger than any this machine can
// have is said once and ends capturing; what was kept stays.
TEST_F(RewindRingTest, CaptureGoesOnAsTheStateGrowsAndSaysOnceWhenItMustStop) {
  static GameInfo with_blob = kDustfallGameInfo;
  with_blob.state_ext_save = blob_save;
  with_blob.state_ext_load = blob_load;
  snes_set_game_info(&with_blob);
  init(4, 1);
  const size_t sizes[] = {0, 64 << 10, 700 << 10, 3 << 20, 5 << 20, 6 << 20};
  for (size_t k = 0; k < std::size(sizes); k++) {
    g_blob.assign(sizes[k], static_cast<uint8_t>(0x40 + k));
    testing::internal::CaptureStderr();
    frame();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.find("stops capturing"), std::string::npos) << said;
    ASSERT_EQ(captures_.size(), k + 1) << "blob of " << sizes[k];
    EXPECT_EQ(ring_->count, std::min<int>(static_cast<int>(k) + 1, 4));
    EXPECT_EQ(ring_->state_size, captures_.back().image.size());
    expect_snapshots_are_the_last_captures();
  }

  // Back to the snapshot of the 700 KiB extension, three captures ago.
  ASSERT_TRUE(rewind_open_browse(ring_.get()));
  for (int i = 0; i < 3; i++) rewind_step(ring_.get(), -1);
  ASSERT_TRUE(rewind_commit(ring_.get()));
  expect_machine_is(captures_[2], "three captures back");
  captures_.resize(3);

  // It grows on from there.
  frame();
  frame();
  EXPECT_EQ(ring_->count, 3);
  frame();
  EXPECT_EQ(ring_->count, 4);
  expect_snapshots_are_the_last_captures();

  // Too large to keep: said once; the slot it was written over is dropped.
  g_blob_huge = true;
  const uint64_t huge = savestate_save_memory(nullptr, 0);
  ASSERT_GT(huge, kSaveStateMaxFileBytes);
  testing::internal::CaptureStderr();
  frame();
  frame();
  frame();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[snes_rewind] a snapshot of " + std::to_string(huge) +
                " bytes cannot be measured or is larger than any state of this machine; rewind stops capturing "
                "until the next reset\n");
  EXPECT_EQ(ring_->count, 3);
  EXPECT_TRUE(ring_->capture_stopped);

  // The snapshots kept still take the machine back.
  g_blob_huge = false;
  ASSERT_TRUE(rewind_open_browse(ring_.get()));
  rewind_step(ring_.get(), -1);
  ASSERT_TRUE(rewind_commit(ring_.get()));
  expect_machine_is(captures_[captures_.size() - 2], "a snapshot kept before the stop");

  // A reset starts afresh.
  rewind_reset(ring_.get());
  init(4, 1);
  frame();
  EXPECT_EQ(ring_->count, 1);
}

TEST_F(RewindRingTest, ThumbnailsSampleTheLastRenderedFrame) {
  init(4, 1);
  std::vector<uint32_t> picture(256 * 224);
  for (int y = 0; y < 224; y++)
    for (int x = 0; x < 256; x++) picture[y * 256 + x] = 0x5A000000u | static_cast<uint32_t>(y << 12 | x);
  frame();
  EXPECT_FALSE(rewind_snapshot(ring_.get(), 0)->has_thumb) << "nothing rendered yet";
  rewind_capture_thumb(ring_.get(), picture.data(), 256, 224);
  frame();
  const RewindSlot* slot = rewind_snapshot(ring_.get(), 0);
  ASSERT_TRUE(slot->has_thumb);
  for (int y = 0; y < kRewindThumbHeight; y++)
    for (int x = 0; x < kRewindThumbWidth; x++)
      ASSERT_EQ(slot->thumb[y * kRewindThumbWidth + x], 0xFF000000u | static_cast<uint32_t>((y * 2) << 12 | x * 2))
          << x << "," << y;

  // While browsing the thumbnail stays the one from before.
  frame();
  ASSERT_TRUE(rewind_open_browse(ring_.get()));
  std::vector<uint32_t> black(256 * 224, 0);
  rewind_capture_thumb(ring_.get(), black.data(), 256, 224);
  rewind_capture_thumb(ring_.get(), nullptr, 256, 224);
  rewind_close(ring_.get());
  rewind_capture_thumb(ring_.get(), black.data(), 0, 224);
  frame();
  EXPECT_EQ(rewind_snapshot(ring_.get(), 0)->thumb[kRewindThumbWidth + 1], 0xFF000000u | (2 << 12 | 2));
}

}  // namespace

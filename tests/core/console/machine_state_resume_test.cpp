// The resume block at the end of the save-state body: a loaded state gives
// back the port state, phases and queues of the machine that saved it (not
// the live machine's), on the live master clock; a body without the block
// loads with defaults; the block's framing and value ranges are checked.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/bridge/bridge_bus.h"
#include "core/console/frame.h"
#include "core/console/machine_state.h"
#include "core/sound/apu.h"
#include "tests/core/console/machine_state_fixture.h"

namespace {

// Where the fixture's body puts the resume block (see machine_state_test).
constexpr size_t kResumeOffset = 305595;
constexpr size_t kResumePayload = kResumeOffset + sizeof(SnesResumeHeader);

// The globals around the machine a load writes, put back after each test.
struct ResumeTest : ::testing::Test {
  void SetUp() override {
    pacing_ = g_apu_pacing;
    touch_ = g_apu_touch_counter;
    frames_ = g_frame_counter;
    snes_refresh_state(&refresh_remainder_, &refresh_last_);
  }
  void TearDown() override {
    g_apu_pacing = pacing_;
    g_apu_touch_counter = touch_;
    g_frame_counter = frames_;
    g_fastrom = 0;
    g_last_hdmaen = 0;
    snes_set_refresh_state(refresh_remainder_, refresh_last_);
    bridge_set_owed_apu_clocks(0);
  }

  StateMachine t;

 private:
  ApuPacing pacing_{};
  uint64_t touch_ = 0;
  uint32_t frames_ = 0;
  uint64_t refresh_remainder_ = 0, refresh_last_ = 0;
};

//-----------------------------------------------------------------------------
// An upload interrupted by a save and a load
//-----------------------------------------------------------------------------

struct PortWrite {
  uint8_t reg;
  uint8_t value;
};

// VRAM, CGRAM, OAM and the OAM high table as one list of words.
std::vector<uint16_t> video_memory(const PpuState& ppu) {
  std::vector<uint16_t> words(ppu.vram, ppu.vram + 32768);
  words.insert(words.end(), ppu.cgram, ppu.cgram + 256);
  words.insert(words.end(), ppu.oam, ppu.oam + 256);
  words.insert(words.end(), ppu.oam_high, ppu.oam_high + 32);
  return words;
}

struct UploadCase {
  const char* what;
  std::vector<PortWrite> setup;  // address and mode
  uint8_t data_low;              // the data port(s): $2118/$2119, $2122, $2104
  uint8_t data_high;             // 0: one port takes every byte
  int words;
  size_t save_after;  // data bytes written before the save
};

std::vector<PortWrite> upload_writes(const UploadCase& c) {
  std::vector<PortWrite> writes = c.setup;
  for (int w = 0; w < c.words; w++) {
    const auto low = static_cast<uint8_t>(0x11 * w + 3);
    const auto high = static_cast<uint8_t>(0xA0 ^ (7 * w));
    writes.push_back({c.data_low, low});
    writes.push_back({c.data_high ? c.data_high : c.data_low, high});
  }
  return writes;
}

// Port activity of another part of the game: every address, mode, flip-flop
// and latch away from where the upload left them.
void other_port_activity(PpuState* ppu) {
  const PortWrite writes[] = {
      {0x15, 0x8E},                // step 128, remap 3, after the high byte
      {0x16, 0x5A}, {0x17, 0x3C},  // VMADD
      {0x21, 0x77}, {0x22, 0x01},  // CGADD, half a colour
      {0x02, 0x40}, {0x03, 0x01},  // OAMADD in the high table
      {0x04, 0x99},                // half an OAM pair
      {0x0D, 0x12}, {0x0E, 0x34},  // scroll and mode 7 latches
  };
  for (const PortWrite& w : writes) ppu_write(ppu, w.reg, w.value);
  ppu_read(ppu, 0x39);
  ppu_read(ppu, 0x37);
  ppu_read(ppu, 0x3C);
}

TEST_F(ResumeTest, AnUploadSavedHalfWayFinishesWhereTheOriginalPutIt) {
  const UploadCase cases[] = {
      {"VRAM, step 1 after the high byte", {{0x15, 0x80}, {0x16, 0x00}, {0x17, 0x10}}, 0x18, 0x19, 16, 11},
      {"VRAM, step 32 after the high byte", {{0x15, 0x81}, {0x16, 0x05}, {0x17, 0x20}}, 0x18, 0x19, 16, 14},
      {"VRAM, step 1 after the low byte", {{0x15, 0x00}, {0x16, 0x40}, {0x17, 0x03}}, 0x18, 0x19, 16, 9},
      {"VRAM, remapped addresses", {{0x15, 0x84}, {0x16, 0x10}, {0x17, 0x32}}, 0x18, 0x19, 16, 17},
      {"CGRAM, a colour half written", {{0x21, 0x30}}, 0x22, 0, 16, 13},
      {"OAM low table, a pair half written", {{0x02, 0x08}, {0x03, 0x00}}, 0x04, 0, 16, 7},
      {"OAM into the high table", {{0x02, 0xFA}, {0x03, 0x00}}, 0x04, 0, 16, 15},
  };
  for (const UploadCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<PortWrite> writes = upload_writes(c);
    const size_t cut = c.setup.size() + c.save_after;
    t.scribble(40);
    PpuState* ppu = t.ppu.get();
    for (size_t i = 0; i < cut; i++) ppu_write(ppu, writes[i].reg, writes[i].value);
    const std::vector<uint8_t> image = t.save();
    const std::vector<uint16_t> at_save = video_memory(*ppu);
    for (size_t i = cut; i < writes.size(); i++) ppu_write(ppu, writes[i].reg, writes[i].value);
    const std::vector<uint16_t> original = video_memory(*ppu);

    t.scribble(41);
    other_port_activity(ppu);
    ASSERT_TRUE(t.load(image));
    for (size_t i = cut; i < writes.size(); i++) ppu_write(ppu, writes[i].reg, writes[i].value);
    const std::vector<uint16_t> resumed = video_memory(*ppu);

    // The words the rest of the upload writes.
    size_t written = 0, landed = 0;
    for (size_t i = 0; i < original.size(); i++) {
      if (original[i] == at_save[i]) continue;
      written++;
      if (resumed[i] == original[i]) landed++;
    }
    EXPECT_GT(written, 0u);
    EXPECT_EQ(landed, written) << landed << " of " << written << " words land where the original put them";
    EXPECT_TRUE(resumed == original) << "words land where the original left none";
  }
}

//-----------------------------------------------------------------------------
// Everything the block carries comes back on the live clock
//-----------------------------------------------------------------------------

TEST_F(ResumeTest, LoadedStateGivesBackTheSavedMachineOnTheLiveClock) {
  t.scribble(42);
  g_cpu.master_clock = 50'000'000;
  t.machine.cpu_stopped = 1;
  g_cpu.open_bus = 0x42;
  g_fastrom = 1;
  dma_enable_write(t.dma.get(), 0x05, 1);  // HDMA on channels 0 and 2, both pending
  g_last_hdmaen = 0x05;
  snes_set_refresh_state(1000, 50'000'000 - 2500);
  bridge_set_owed_apu_clocks(777);
  PpuState* ppu = t.ppu.get();
  ppu_write(ppu, 0x15, 0x82);
  ppu_write(ppu, 0x16, 0x21);
  ppu_write(ppu, 0x17, 0x43);
  ppu_write(ppu, 0x0F, 0x66);
  ppu->time_over = 1;
  ppu->interlace_field = 1;
  ppu->v_latch = 0x101;
  PpuPortBlock ports{};
  ppu_capture_ports(ppu, &ports);
  const std::vector<uint8_t> image = t.save();

  // Another machine state, on a master clock earlier than the save's and on
  // one later.
  for (uint64_t live_clock : {uint64_t{9'000'000}, uint64_t{80'000'000}}) {
    SCOPED_TRACE(live_clock);
    t.scribble(43);
    t.machine.cpu_stopped = 0;
    g_cpu.master_clock = live_clock;
    g_cpu.open_bus = 0;
    g_fastrom = 0;
    g_last_hdmaen = 0xF0;
    snes_set_refresh_state(5, live_clock - 99);
    bridge_set_owed_apu_clocks(123456);
    other_port_activity(ppu);
    ASSERT_TRUE(t.load(image));

    EXPECT_EQ(g_cpu.master_clock, live_clock) << "the load keeps the live master clock";
    EXPECT_EQ(t.machine.cpu_stopped, 1);
    EXPECT_EQ(g_cpu.open_bus, 0x42);
    EXPECT_EQ(g_fastrom, 1);
    EXPECT_EQ(dma_hdma_active(t.dma.get()), 0x05);
    EXPECT_EQ(g_last_hdmaen, 0x05) << "HDMAEN as the DMA block's channels have it";
    uint64_t remainder = 0, last = 0;
    snes_refresh_state(&remainder, &last);
    EXPECT_EQ(remainder, 1000u);
    EXPECT_EQ(last, live_clock - 2500) << "the refresh accounting is as far behind as it was";
    EXPECT_EQ(bridge_owed_apu_clocks(), 777u);
    PpuPortBlock loaded{};
    ppu_capture_ports(ppu, &loaded);
    EXPECT_EQ(memcmp(&loaded, &ports, sizeof ports), 0) << "the picture unit's port state";
    EXPECT_EQ(t.save(), image);
  }
}

// Where the floor resumes and whether it waits, with the register block's PC
// in every case; without the block, the register block alone decides.
TEST_F(ResumeTest, TheFloorResumesAsItWas) {
  constexpr uint32_t kWai = 0x7E2000;
  const struct {
    const char* what;
    uint32_t resume_pc;
    uint8_t idle;
  } cases[] = {
      {"waiting in a WAI", kWai + 1, 1},
      {"about to execute a WAI", kWai, 0},
      {"running elsewhere", 0x7E2100, 0},
      {"not started", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    t.scribble(44);
    g_wram[kWai & 0xFFFF] = 0xCB;
    snes_floor_set_resume_pc(c.resume_pc);
    snes_floor_set_idle(c.idle);
    const std::vector<uint8_t> image = t.save();
    snes_floor_set_resume_pc(0x808123);
    snes_floor_set_idle(c.idle ^ 1);
    ASSERT_TRUE(t.load(image));
    EXPECT_EQ(snes_floor_resume_pc(), c.resume_pc);
    EXPECT_EQ(snes_floor_idle(), c.idle);
  }
}

//-----------------------------------------------------------------------------
// The sound unit's queue, anchors and pacing
//-----------------------------------------------------------------------------

// What the sound unit does from here on as the master clock moves: cycles run
// and the input ports after each step.
std::vector<uint64_t> sound_unit_course(ApuState* apu) {
  std::vector<uint64_t> course;
  const uint64_t start = apu->sound_cycles;
  for (int step = 0; step < 24; step++) {
    g_cpu.master_clock += 1500;
    apu_run_until(apu, apu_target_cycle(), kApuRunBudget);
    uint32_t ports = 0;
    memcpy(&ports, apu->input_ports, 4);
    course.push_back(apu->sound_cycles - start);
    course.push_back(ports);
  }
  return course;
}

// Port writes queued at their targets, mid-frame, not yet due.
void queue_writes(ApuState* apu, uint8_t seed) {
  for (int i = 0; i < 6; i++) {
    g_cpu.master_clock += 700 + 300 * i;
    ASSERT_TRUE(apu_queue_port_write(apu, i & 3, static_cast<uint8_t>(seed + i), apu_target_cycle()));
  }
}

TEST_F(ResumeTest, QueuedPortWritesLandAtTheirCyclesAfterALoad) {
  for (uint8_t cycle_clock : {uint8_t{0}, uint8_t{1}}) {
    SCOPED_TRACE(cycle_clock ? "cycle clock" : "frame clock");
    t.scribble(45);
    ApuState* apu = t.apu.get();
    apu_reset_pacing();
    g_apu_pacing.cycle_clock = cycle_clock;
    g_apu_pacing.frame_end_target = 700000;
    g_frame_counter = 40;
    g_cpu.master_clock = 30'000'000;
    apu_frame_start();
    queue_writes(apu, 0x10);
    apu_run_until(apu, apu_target_cycle() - 20, kApuRunBudget);
    queue_writes(apu, 0x20);
    ASSERT_GT(apu->queue_write_index, apu->queue_read_index) << "writes still queued at the save";
    const std::vector<uint8_t> image = t.save();
    const std::vector<uint64_t> original = sound_unit_course(apu);

    // A live unit elsewhere on every timeline: other frames, another clock,
    // its own queue.
    g_frame_counter = 3;
    g_apu_pacing.frame_end_target = 51234;
    g_cpu.master_clock = 2'000'000;
    apu_frame_start();
    queue_writes(apu, 0x60);
    ASSERT_TRUE(t.load(image));
    EXPECT_EQ(sound_unit_course(apu), original);
  }
}

//-----------------------------------------------------------------------------
// A body without the block
//-----------------------------------------------------------------------------

// Live values for every field the block carries, none of them a default.
void live_values_off_default(StateMachine& t) {
  t.machine.cpu_stopped = 1;
  g_cpu.open_bus = 0xEE;
  g_fastrom = 1;
  t.dma->hdma_pending = 0xFF;
  snes_set_refresh_state(55, g_cpu.master_clock - 900);
  bridge_set_owed_apu_clocks(999);
  PpuState* ppu = t.ppu.get();
  other_port_activity(ppu);
  ppu->time_over = ppu->range_over = 1;
  ppu->interlace_field = 1;
  ppu->mosaic_start_line = 1;
  ApuState* apu = t.apu.get();
  g_apu_pacing.frame_clock_active = 1;
  g_apu_pacing.cycles_last_frame = 17500;
  apu_queue_port_write(apu, 1, 0x42, apu_target_cycle() + 5000);
  apu->sound_cycles += 123456;
}

TEST_F(ResumeTest, AStateWithoutTheBlockLoadsWithDefaultsNotTheLiveValues) {
  const struct {
    const char* what;
    uint32_t version;
    size_t trailing;  // bytes of a title's extension after the body
  } cases[] = {
      {"version 10 written before the block", 10, 0},
      {"version 10 with a title extension after the body", 10, 9},
      {"version 9", 9, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    t.scribble(46);
    dma_enable_write(t.dma.get(), 0x0A, 1);
    snes_set_state_version(c.version);
    std::vector<uint8_t> image = t.save();
    if (c.version == 10) image.resize(kResumeOffset);
    const size_t body = image.size();
    image.insert(image.end(), c.trailing, 0x5C);

    t.scribble(47);
    live_values_off_default(t);
    g_cpu.master_clock = 44'000'000;
    StateStream stream = state_stream_memory(image.data(), image.size(), kStateLoad);
    snes_serialize(&t.machine, &stream);
    ASSERT_FALSE(stream.error);
    EXPECT_EQ(stream.position, body) << "the title's bytes are left for it";

    EXPECT_EQ(t.machine.cpu_stopped, 0);
    EXPECT_EQ(g_cpu.open_bus, 0);
    EXPECT_EQ(g_fastrom, 0);
    EXPECT_EQ(dma_hdma_active(t.dma.get()), 0);
    EXPECT_EQ(g_last_hdmaen, 0x0A) << "from the loaded channels";
    uint64_t remainder = 1, last = 0;
    snes_refresh_state(&remainder, &last);
    EXPECT_EQ(remainder, 0u);
    EXPECT_EQ(last, 44'000'000u) << "the refresh accounting restarts at the load";
    EXPECT_EQ(bridge_owed_apu_clocks(), 0u);

    const PpuState* ppu = t.ppu.get();
    EXPECT_EQ(ppu->vram_address, 0);
    EXPECT_EQ(ppu->vram_step, 1);
    EXPECT_EQ(ppu->vram_remap, 0);
    EXPECT_EQ(ppu->vram_increment_high, 0);
    EXPECT_EQ(ppu->vram_read_latch, ppu->vram[0]);
    EXPECT_EQ(ppu->cgram_address, 0);
    EXPECT_EQ(ppu->cgram_flip, 0);
    EXPECT_EQ(ppu->oam_address, ppu->regs.oamaddl) << "from the loaded OAMADDL";
    EXPECT_EQ(ppu->oam_high_select, ppu->regs.oamaddh & 1) << "from the loaded OAMADDH";
    EXPECT_EQ(ppu->oam_flip, 0);
    EXPECT_EQ(ppu->scroll_latch, 0);
    EXPECT_EQ(ppu->mode7_latch, 0);
    EXPECT_EQ(ppu->h_latch, 0);
    EXPECT_EQ(ppu->counter_latched, 0);
    EXPECT_EQ(ppu->time_over, 0);
    EXPECT_EQ(ppu->interlace_field, 0);

    const ApuState* apu = t.apu.get();
    EXPECT_EQ(apu->queue_write_index - apu->queue_read_index, 0u) << "nothing queued";
    EXPECT_EQ(apu->anchored, 0);
    EXPECT_EQ(apu->sound_cycles, apu->cycle_counter) << "the cycle total on the loaded cycle counter";
    EXPECT_EQ(g_apu_pacing.frame_clock_active, 0);
    EXPECT_EQ(g_apu_pacing.frame_start_clock, 44'000'000u);
    EXPECT_EQ(g_apu_pacing.cycles_last_frame, 0u);
  }
}

//-----------------------------------------------------------------------------
// Framing and ranges
//-----------------------------------------------------------------------------

TEST_F(ResumeTest, TheBlockIsFramedByItsLength) {
  t.scribble(48);
  const std::vector<uint8_t> good = t.save();
  ASSERT_EQ(good.size(), kResumePayload + sizeof(SnesResumeBlock));
  const uint32_t payload = sizeof(SnesResumeBlock);
  const size_t pending_at = kResumePayload + offsetof(SnesResumeBlock, sound) + offsetof(ApuResumeBlock, pending);

  const struct {
    const char* what;
    uint32_t version;
    uint32_t length;
    uint32_t pending;
    size_t extra;  // bytes after the fixed payload
    bool loads;
  } cases[] = {
      {"a later version with more fields", 2, payload + 20, 0, 20, true},
      {"a later version with no more fields", 7, payload, 0, 0, true},
      {"version 0", 0, payload, 0, 0, false},
      {"a length below the fields", 1, payload - 1, 0, 0, false},
      {"a length above the bound", 1, kSnesResumeMaxPayload + 1, 0, kSnesResumeMaxPayload + 1 - payload, false},
      {"pending writes the length leaves out", 1, payload, 2, 32, false},
      {"more pending writes than the queue holds", 1, payload + 1025 * 16, 1025, 1025 * 16, false},
      {"two pending writes", 1, payload + 32, 2, 32, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    t.scribble(49);
    const std::vector<uint8_t> before = t.fingerprint();
    std::vector<uint8_t> image = good;
    put<uint32_t>(image, kResumeOffset + 4, c.version);
    put<uint32_t>(image, kResumeOffset + 8, c.length);
    put<uint32_t>(image, pending_at, c.pending);
    image.insert(image.end(), c.extra, 0);
    // A title's extension follows the block.
    const size_t end_of_block = image.size();
    image.insert(image.end(), 5, 0xEE);
    StateStream stream = state_stream_memory(image.data(), image.size(), kStateLoad);
    snes_serialize(&t.machine, &stream);
    EXPECT_EQ(stream.error == 0, c.loads);
    if (c.loads) {
      EXPECT_EQ(stream.position, end_of_block);
      EXPECT_EQ(t.apu->queue_write_index - t.apu->queue_read_index, c.pending);
    } else {
      EXPECT_EQ(t.fingerprint(), before) << "a refused load changes nothing";
    }
  }
}

TEST_F(ResumeTest, LoadedValuesAreMaskedToTheirRanges) {
  t.scribble(50);
  g_cpu.master_clock = 70'000'000;
  std::vector<uint8_t> image = t.save();
  const size_t at = kResumePayload;
  ASSERT_EQ(image.size(), at + sizeof(SnesResumeBlock));
  SnesResumeBlock b;
  memcpy(&b, image.data() + at, sizeof b);
  b.cpu_stopped = 7;
  b.floor_idle = 9;
  b.floor_resume_pc |= 0xFF000000u;  // the register block's PC, with junk above bank
  b.fastrom = 0xFE;
  b.refresh_running = 5;
  b.refresh_remainder = 99999;
  b.refresh_age = uint64_t{1} << 60;
  b.owed_sound_clocks = uint64_t{1} << 62;
  b.picture.vram_increment_high = 2;
  b.picture.vram_remap = 0xFF;
  b.picture.vram_step = 7;
  b.picture.cgram_flip = 3;
  b.picture.oam_high_select = 0x10;
  b.picture.oam_flip = 0x80;
  b.picture.h_latch = 0xFFFF;
  b.picture.v_latch = 0xFE00;
  b.picture.interlace_field = 0x80;
  b.picture.mosaic_start_line = 5;
  b.sound.anchored = 3;
  b.sound.frame_clock_active = 2;
  b.sound.frame_start_age = UINT64_MAX;
  b.sound.cycles_last_frame = UINT64_MAX;
  b.sound.pending = 1;
  memcpy(image.data() + at, &b, sizeof b);
  const ApuResumeWrite write{-(int64_t{1} << 50), 0xFF, 0x77, {}};
  image.insert(image.end(), reinterpret_cast<const uint8_t*>(&write), reinterpret_cast<const uint8_t*>(&write + 1));
  put<uint32_t>(image, kResumeOffset + 8, sizeof b + sizeof write);

  ASSERT_TRUE(t.load(image));
  EXPECT_EQ(t.machine.cpu_stopped, 1);
  EXPECT_EQ(snes_floor_idle(), 1);
  EXPECT_EQ(snes_floor_resume_pc(), b.floor_resume_pc & 0xFFFFFF);
  EXPECT_EQ(g_fastrom, 0);
  uint64_t remainder = 0, last = 0;
  snes_refresh_state(&remainder, &last);
  EXPECT_EQ(remainder, kClocksPerLine - 1);
  EXPECT_EQ(last, 70'000'000 - kSnesResumeRefreshAgeBound);
  EXPECT_EQ(bridge_owed_apu_clocks(), kSnesResumeOwedClockBound);
  const PpuState* ppu = t.ppu.get();
  EXPECT_EQ(ppu->vram_increment_high, 1);
  EXPECT_EQ(ppu->vram_remap, 3);
  EXPECT_EQ(ppu->vram_step, 1);
  EXPECT_EQ(ppu->cgram_flip, 1);
  EXPECT_EQ(ppu->oam_high_select, 1);
  EXPECT_EQ(ppu->oam_flip, 1);
  EXPECT_EQ(ppu->h_latch, 0x1FF);
  EXPECT_EQ(ppu->v_latch, 0);
  EXPECT_EQ(ppu->interlace_field, 1);
  EXPECT_EQ(ppu->mosaic_start_line, 1);
  const ApuState* apu = t.apu.get();
  EXPECT_EQ(apu->anchored, 1);
  EXPECT_EQ(g_apu_pacing.frame_clock_active, 1);
  EXPECT_EQ(g_apu_pacing.frame_start_clock, 70'000'000 - kApuResumeClockBound);
  EXPECT_EQ(g_apu_pacing.cycles_last_frame, static_cast<uint64_t>(kApuResumeCycleBound));
  ASSERT_EQ(apu->queue_write_index - apu->queue_read_index, 1u);
  const ApuPortWrite& entry = apu->port_queue[apu->queue_read_index % kApuQueueSize];
  EXPECT_EQ(entry.port, 3);
  EXPECT_EQ(entry.value, 0x77);
  EXPECT_EQ(entry.due, apu->sound_cycles - kApuResumeCycleBound) << "a due cycle clamped to its bound";
}

}  // namespace

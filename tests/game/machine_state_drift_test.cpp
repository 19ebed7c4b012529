// A loaded state runs on as the run that saved it: over public test ROMs and
// the state_soak ROM, a reference run saves a state after every frame and
// notes what each frame left (machine_digest.h: the picture, memories, CPU,
// beam, clocks and samples). A second machine of the same ROM, which has
// first run somewhere else, then loads every state and runs on; every frame
// after each load must match the reference frame for frame. The absolute
// master clock is the one thing that differs: a load keeps the live one, so
// the clocks a frame took are compared instead.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "core/console/frame.h"
#include "core/machine/machine.h"
#include "game/rom_image.h"
#include "machine_digest.h"

namespace {

struct DriftRom {
  std::string path;
  std::string name;
  bool pad_input;    // the ROM reads the pads: every frame gets its own input word
  bool cycle_clock;  // the sound unit paced by the master clock, as the desktop host runs it
};

void PrintTo(const DriftRom& rom, std::ostream* os) {
  *os << rom.name << (rom.cycle_clock ? " (cycle clock)" : "");
}

const std::string kRomRoot = std::string(BRINDLE_SHARED_DIR) + "/testdata/roms";

// The reference run's length, how often a state is loaded back (every frame's
// state is) and how many frames follow each load.
constexpr int kReferenceFrames = 48;
constexpr int kLoadEvery = 1;
constexpr int kFollowFrames = 8;
// Frames the second machine runs on its own before its first load.
constexpr int kDetourFrames = 5;

uint32_t input_of(const DriftRom& rom, uint32_t frame) {
  return rom.pad_input ? (frame * 0x9E3779B1u) >> 8 & 0xFFFFFF : 0;
}

// A shared ROM from its path, ours from the test build.
std::vector<uint8_t> rom_bytes(const DriftRom& rom) {
  if (rom.path.empty()) return load_test_rom(rom.name);
  std::vector<uint8_t> bytes;
  char message[256];
  EXPECT_TRUE(rom_image_read_file(rom.path.c_str(), &bytes, message, sizeof message)) << message;
  return bytes;
}

class StateDrift : public testing::TestWithParam<DriftRom> {};

TEST_P(StateDrift, LoadedStatesRunOnFrameForFrame) {
  const DriftRom& rom = GetParam();
  const std::vector<uint8_t> bytes = rom_bytes(rom);
  ASSERT_FALSE(bytes.empty());

  // The reference: the state after frame i is states[i], the frames after it
  // are reference[i + 1 ...], and clock[i] is the master clock after frame i.
  std::vector<std::vector<uint8_t>> states;
  std::vector<FrameDigest> reference;
  std::vector<uint64_t> clock;
  {
    DigestMachine original;
    ASSERT_TRUE(original.build(bytes, rom.cycle_clock));
    for (int i = 0; i < kReferenceFrames + kFollowFrames; i++) {
      reference.push_back(original.run_frame(input_of(rom, i)));
      clock.push_back(g_cpu.master_clock);
      if (i < kReferenceFrames) states.push_back(original.save());
    }
    ASSERT_EQ(snes_floor_stopped(), 0);
  }

  DigestMachine replay;
  ASSERT_TRUE(replay.build(bytes, rom.cycle_clock));
  for (int i = 0; i < kDetourFrames; i++) replay.run_frame(input_of(rom, 1000 + i));

  int loads = 0, drifted_frames = 0, compared_frames = 0;
  std::ostringstream first_drift;
  // Latest first, so the live session is sometimes ahead of the state and
  // sometimes behind it.
  for (int s = kReferenceFrames - 1; s >= 0; s -= kLoadEvery) {
    ASSERT_TRUE(replay.load(states[s])) << "state after frame " << s;
    loads++;
    const uint64_t loaded_at = g_cpu.master_clock;
    for (int i = 1; i <= kFollowFrames; i++) {
      FrameDigest got = replay.run_frame(input_of(rom, s + i));
      FrameDigest want = reference[s + i];
      // Clocks since the load against clocks since the save.
      got.parts[kDigestMasterClock] = g_cpu.master_clock - loaded_at;
      want.parts[kDigestMasterClock] = clock[s + i] - clock[s];
      compared_frames++;
      const std::string parts = digest_differences(got, want);
      if (parts.empty()) continue;
      if (drifted_frames++ == 0)
        first_drift << "state after frame " << s << ", " << i << " frames after the load: " << parts;
    }
  }
  EXPECT_EQ(drifted_frames, 0) << drifted_frames << " of " << compared_frames << " frames after " << loads
                               << " loads drift; first: " << first_drift.str();
}

std::vector<DriftRom> drift_roms() {
  auto shared = [](const std::string& folder, const std::string& name) {
    return DriftRom{kRomRoot + "/" + folder + "/" + name + ".sfc", name, false, false};
  };
  // A still picture, an HDMA window, a raster demo, a CPU test mid-table,
  // a sound CPU test uploading through the ports, and the soak ROM with the
  // sound unit paced both ways.
  return {
      shared("misc", "HelloWorld"),
      shared("ppu", "WindowHDMA"),
      shared("ppu", "Rings"),
      shared("cpu", "CPUADC"),
      shared("spc700", "SPC700ADC"),
      DriftRom{"", "state_soak", true, false},
      DriftRom{"", "state_soak", true, true},
  };
}

std::string drift_test_name(const testing::TestParamInfo<DriftRom>& info) {
  std::string name = info.param.name + (info.param.cycle_clock ? "_CycleClock" : "");
  for (char& c : name)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Roms, StateDrift, testing::ValuesIn(drift_roms()), drift_test_name);

}  // namespace

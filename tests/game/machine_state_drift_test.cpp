// A loaded state runs on as the run that saved it: over public test ROMs and
// the state_soak ROM, a reference run saves a state after every frame and
// notes what each frame left (the picture, WRAM, the three video memories,
// the sound unit's RAM and DSP registers, the CPU, the beam and the master
// clocks the frame took). A second machine of the same ROM, which has first
// run somewhere else, then loads every few states and runs on; every frame
// after each load must match the reference frame for frame. The absolute
// master clock is the one thing that differs: a load keeps the live one.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "core/console/frame.h"
#include "core/console/machine_state.h"
#include "core/cpu/interp.h"
#include "core/machine/machine.h"
#include "core/ppu/ppu.h"
#include "core/ppu/ppu_render.h"
#include "core/sound/apu.h"
#include "core/sound/sdsp.h"
#include "game/dustfall_game.h"
#include "game/rom_image.h"
#include "host/base/game_info.h"
#include "host/base/state_stream.h"
#include "rom_fixture.h"
#include "tools/headless/rom_run.h"

namespace {

// What one frame left, each part as a hash (the master clocks as a count).
enum Part { kPicture, kWram, kVideoMemory, kSoundRam, kDspRegisters, kCpu, kBeam, kFrameClocks, kParts };
const char* const kPartNames[kParts] = {"picture", "WRAM", "VRAM/CGRAM/OAM", "sound RAM",
                                        "DSP registers", "CPU", "beam", "master clocks"};

struct FrameDigest {
  uint64_t parts[kParts];
};

uint64_t hash_bytes(const void* data, size_t size, uint64_t h = 1469598103934665603ull) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; i++) h = (h ^ bytes[i]) * 1099511628211ull;
  return h;
}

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

// One machine built from the ROM, run and rendered frame by frame as the host
// runs it.
class DriftMachine {
 public:
  bool build(const std::vector<uint8_t>& rom, bool cycle_clock) {
    snes_set_game_info(&kDustfallGameInfo);
    snes_set_state_version(kSnesStateVersion);
    if (!built_.build(rom)) return false;
    g_apu_pacing.cycle_clock = cycle_clock ? 1 : 0;
    return true;
  }

  ~DriftMachine() { g_apu_pacing.cycle_clock = 0; }

  FrameDigest run_frame(uint32_t input) {
    snes_run_frame(input);
    ppu_begin_frame(g_snes->ppu, frame_->pixels, kRomFrameWidth * sizeof(uint32_t), 0);
    ppu_set_extra_margin(g_snes->ppu, 0);
    kDustfallGameInfo.render_frame();
    return digest();
  }

  std::vector<uint8_t> save() { return save_machine_image(); }
  bool load(const std::vector<uint8_t>& image) { return load_machine_image(image); }

 private:
  FrameDigest digest() const {
    const SnesState& m = *g_snes;
    const PpuState& ppu = *m.ppu;
    FrameDigest d{};
    d.parts[kPicture] = hash_bytes(frame_->pixels, sizeof frame_->pixels);
    d.parts[kWram] = hash_bytes(g_wram, kWramSize);
    uint64_t video = hash_bytes(ppu.vram, sizeof ppu.vram);
    video = hash_bytes(ppu.cgram, sizeof ppu.cgram, video);
    video = hash_bytes(ppu.oam, sizeof ppu.oam, video);
    d.parts[kVideoMemory] = hash_bytes(ppu.oam_high, sizeof ppu.oam_high, video);
    d.parts[kSoundRam] = hash_bytes(m.apu->ram, kApuRamSize);
    d.parts[kDspRegisters] = hash_bytes(m.apu->dsp->registers, sizeof m.apu->dsp->registers);
    InterpRegs regs{};
    snes_regs_from_cpu(&regs);
    const uint8_t floor[] = {snes_floor_idle(), snes_floor_stopped(), m.cpu_stopped};
    d.parts[kCpu] = hash_bytes(floor, sizeof floor, hash_bytes(&regs, sizeof regs));
    const uint16_t beam[] = {m.h_pos, m.scanline};
    d.parts[kBeam] = hash_bytes(beam, sizeof beam);
    return d;
  }

  BuiltMachine built_;
  std::unique_ptr<RomFrame> frame_ = std::make_unique<RomFrame>();
};

std::string drifted_parts(const FrameDigest& got, const FrameDigest& want) {
  std::string parts;
  for (int p = 0; p < kParts; p++)
    if (got.parts[p] != want.parts[p]) parts += std::string(parts.empty() ? "" : ", ") + kPartNames[p];
  return parts;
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
    DriftMachine original;
    ASSERT_TRUE(original.build(bytes, rom.cycle_clock));
    for (int i = 0; i < kReferenceFrames + kFollowFrames; i++) {
      reference.push_back(original.run_frame(input_of(rom, i)));
      clock.push_back(g_cpu.master_clock);
      if (i < kReferenceFrames) states.push_back(original.save());
    }
    ASSERT_EQ(snes_floor_stopped(), 0);
  }

  DriftMachine replay;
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
      got.parts[kFrameClocks] = g_cpu.master_clock - loaded_at;
      want.parts[kFrameClocks] = clock[s + i] - clock[s];
      compared_frames++;
      const std::string parts = drifted_parts(got, want);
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

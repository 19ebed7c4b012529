// A machine built from a ROM and run frame by frame as the host runs it, with
// a digest of what each frame left: the picture, WRAM, the three video
// memories, the sound unit's RAM and DSP registers, the CPU and the floor, the
// beam, the master clock and the sound samples the frame produced (drained
// from the S-DSP's output ring, as the host's audio path drains it).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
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
#include "host/base/game_info.h"
#include "rom_fixture.h"
#include "tools/headless/rom_run.h"

enum DigestPart {
  kDigestPicture,
  kDigestWram,
  kDigestVideoMemory,
  kDigestSoundRam,
  kDigestDspRegisters,
  kDigestCpu,
  kDigestBeam,
  kDigestMasterClock,
  kDigestSamples,
  kDigestParts
};
inline const char* const kDigestPartNames[kDigestParts] = {
    "picture", "WRAM", "VRAM/CGRAM/OAM", "sound RAM", "DSP registers", "CPU", "beam", "master clock", "samples"};

struct FrameDigest {
  uint64_t parts[kDigestParts];
};

// FNV-1a, 64 bits; `h` chains one call onto the last.
inline uint64_t hash_bytes(const void* data, size_t size, uint64_t h = 1469598103934665603ull) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; i++) h = (h ^ bytes[i]) * 1099511628211ull;
  return h;
}

// The names of the parts in which two digests differ, comma-separated.
inline std::string digest_differences(const FrameDigest& got, const FrameDigest& want) {
  std::string parts;
  for (int p = 0; p < kDigestParts; p++) {
    if (got.parts[p] == want.parts[p]) continue;
    if (!parts.empty()) parts += ", ";
    parts += kDigestPartNames[p];
  }
  return parts;
}

class DigestMachine {
 public:
  // `cycle_clock`: the sound unit paced by the master clock, as the desktop
  // host runs it.
  bool build(const std::vector<uint8_t>& rom, bool cycle_clock) {
    snes_set_game_info(&kDustfallGameInfo);
    snes_set_state_version(kSnesStateVersion);
    if (!built_.build(rom)) return false;
    g_apu_pacing.cycle_clock = cycle_clock ? 1 : 0;
    return true;
  }

  ~DigestMachine() { g_apu_pacing.cycle_clock = 0; }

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
  uint64_t drain_samples() const {
    DspState* dsp = g_snes->apu->dsp;
    const uint32_t count = dsp_ring_available(dsp);
    uint64_t h = hash_bytes(&count, sizeof count);
    for (uint32_t i = 0; i < count; i++) {
      int16_t frame[2];
      dsp_ring_peek(dsp, i, &frame[0], &frame[1]);
      h = hash_bytes(frame, sizeof frame, h);
    }
    dsp_ring_consume(dsp, count);
    return h;
  }

  FrameDigest digest() const {
    const SnesState& m = *g_snes;
    const PpuState& ppu = *m.ppu;
    FrameDigest d{};
    d.parts[kDigestPicture] = hash_bytes(frame_->pixels, sizeof frame_->pixels);
    d.parts[kDigestWram] = hash_bytes(g_wram, kWramSize);
    uint64_t video = hash_bytes(ppu.vram, sizeof ppu.vram);
    video = hash_bytes(ppu.cgram, sizeof ppu.cgram, video);
    video = hash_bytes(ppu.oam, sizeof ppu.oam, video);
    d.parts[kDigestVideoMemory] = hash_bytes(ppu.oam_high, sizeof ppu.oam_high, video);
    d.parts[kDigestSoundRam] = hash_bytes(m.apu->ram, kApuRamSize);
    d.parts[kDigestDspRegisters] = hash_bytes(m.apu->dsp->registers, sizeof m.apu->dsp->registers);
    InterpRegs regs{};
    snes_regs_from_cpu(&regs);
    const uint8_t floor[] = {snes_floor_idle(), snes_floor_stopped(), m.cpu_stopped};
    d.parts[kDigestCpu] = hash_bytes(floor, sizeof floor, hash_bytes(&regs, sizeof regs));
    const uint16_t beam[] = {m.h_pos, m.scanline};
    d.parts[kDigestBeam] = hash_bytes(beam, sizeof beam);
    d.parts[kDigestMasterClock] = g_cpu.master_clock;
    d.parts[kDigestSamples] = drain_samples();
    return d;
  }

  BuiltMachine built_;
  std::unique_ptr<RomFrame> frame_ = std::make_unique<RomFrame>();
};

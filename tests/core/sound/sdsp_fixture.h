// An S-DSP on its own 64 KiB of sound RAM, reset and out of soft reset, with
// helpers to program voices the way a sound driver does.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "core/sound/sdsp.h"

struct DspUnit {
  std::vector<uint8_t> ram = std::vector<uint8_t>(65536, 0);
  std::unique_ptr<DspState> dsp = std::make_unique<DspState>();

  // FLG $20: soft reset and mute off, echo writes off, noise clock stopped.
  explicit DspUnit(uint8_t flg = 0x20) {
    dsp->sound_ram = ram.data();
    dsp_reset(dsp.get());
    write(0x6C, flg);
  }

  DspVoice& voice(int v) { return dsp->voices[v]; }
  void write(uint8_t reg, uint8_t value) { dsp_write(dsp.get(), reg, value); }
  void frames(int n) {
    for (int i = 0; i < n; i++) dsp_generate_sample(dsp.get());
  }
  // Runs frames until the next odd frame has been generated, so that a KON or
  // KOFF written before has been examined.
  void through_key_events() {
    if (!dsp->odd_frame) frames(1);
    frames(1);
  }

  void poke(uint16_t address, std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) ram[address++] = b;
  }
  // Directory at $0200; entry `source` = (start, loop).
  void set_directory_entry(uint8_t source, uint16_t start, uint16_t loop) {
    write(0x5D, 0x02);
    const uint16_t entry = static_cast<uint16_t>(0x0200 + source * 4);
    poke(entry, {static_cast<uint8_t>(start), static_cast<uint8_t>(start >> 8), static_cast<uint8_t>(loop),
                 static_cast<uint8_t>(loop >> 8)});
  }
  void set_pitch(int v, uint16_t pitch) {
    write(static_cast<uint8_t>(v << 4 | 2), static_cast<uint8_t>(pitch));
    write(static_cast<uint8_t>(v << 4 | 3), static_cast<uint8_t>(pitch >> 8));
  }
  // Full volume, full direct GAIN.
  void set_loud(int v) {
    write(static_cast<uint8_t>(v << 4 | 0), 0x40);
    write(static_cast<uint8_t>(v << 4 | 1), 0x40);
    write(static_cast<uint8_t>(v << 4 | 5), 0x00);
    write(static_cast<uint8_t>(v << 4 | 7), 0x7F);
  }
  void key_on(uint8_t mask) {
    write(0x4C, mask);
    through_key_events();
  }
  // Makes the voice decode its next block on the next frame.
  void decode_next(int v) {
    voice(v).pitch_counter = static_cast<uint16_t>(0x10000 - voice(v).pitch);
    frames(1);
  }
};

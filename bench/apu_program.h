// The sound program the sound-unit benchmarks run: a driver whose set-up, run
// by the SPC700 itself from a table through $F2/$F3, keys eight voices with
// echo on, and whose main loop then answers the 65816 on port 0 and sweeps the
// left main volume on every tick of timer 0, as a driver's loop keeps busy.
//
// The voices all play the same looping sample, a rough saw of two BRR blocks
// (32 samples, so pitch $1000 sounds 1000 Hz), at the pitches of a C major
// chord over three octaves:
//
//   voice  note  Hz       pitch
//   0      C4    261.63   $0430
//   1      E4    329.63   $0546
//   2      G4    392.00   $0646
//   3      B4    493.88   $07E7
//   4      C5    523.25   $085F
//   5      E5    659.26   $0A8C
//   6      G5    783.99   $0C8B
//   7      C6    1046.50  $10BE
//
// each with volume $20/$20, ADSR $8F/$E0 (instant attack, then held at full
// level). Echo is on for all eight (EON $FF) with EDL 4: a delay of 64 ms in
// 8 KiB of sound RAM from $8000 (ESA $80), feedback $40 and a low-pass FIR
// ($50, $20, $10 on three taps).
//
// Sound RAM: the driver at $0400, its set-up table at $0500, the sample
// directory at $1000, the sample at $2000, the echo buffer at $8000-$9FFF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/sound/apu.h"
#include "core/sound/sdsp.h"
#include "core/sound/spc700.h"

namespace bench_sound {

inline constexpr uint16_t kDriver = 0x0400;
inline constexpr uint16_t kSetupTable = 0x0500;
inline constexpr uint16_t kDirectory = 0x1000;
inline constexpr uint16_t kSample = 0x2000;
inline constexpr uint8_t kEchoPage = 0x80;
inline constexpr uint8_t kEchoDelay = 4;  // EDL: 4 x 16 ms
inline constexpr uint16_t kVoicePitch[8] = {0x0430, 0x0546, 0x0646, 0x07E7, 0x085F, 0x0A8C, 0x0C8B, 0x10BE};
// The main loop's first byte: after the set-up the SPC700 stays at or beyond it.
inline constexpr uint16_t kMainLoop = kDriver + 0x18;

struct DspWrite {
  uint8_t reg, value;
};

// What the driver writes to the S-DSP before its main loop, in order: the
// echo buffer first, so echo writes never land elsewhere; FLG (out of soft
// reset, unmuted, echo writes on) and KON last.
inline std::vector<DspWrite> setup_writes() {
  std::vector<DspWrite> writes = {
      {0x5D, kDirectory >> 8},  // DIR
      {0x6D, kEchoPage},        // ESA
      {0x7D, kEchoDelay},       // EDL
      {0x0D, 0x40},             // EFB
      {0x0F, 0x50},             // FIR 0
      {0x1F, 0x20},             // FIR 1
      {0x2F, 0x10},             // FIR 2
      {0x0C, 0x7F},             // MVOL left
      {0x1C, 0x7F},             // MVOL right
      {0x2C, 0x30},             // EVOL left
      {0x3C, 0x30},             // EVOL right
      {0x4D, 0xFF},             // EON: echo on every voice
  };
  for (uint8_t v = 0; v < 8; v++) {
    const uint8_t base = static_cast<uint8_t>(v << 4);
    writes.push_back({static_cast<uint8_t>(base | 0x0), 0x20});  // VOL left
    writes.push_back({static_cast<uint8_t>(base | 0x1), 0x20});  // VOL right
    writes.push_back({static_cast<uint8_t>(base | 0x2), static_cast<uint8_t>(kVoicePitch[v])});
    writes.push_back({static_cast<uint8_t>(base | 0x3), static_cast<uint8_t>(kVoicePitch[v] >> 8)});
    writes.push_back({static_cast<uint8_t>(base | 0x4), 0x00});  // SRCN
    writes.push_back({static_cast<uint8_t>(base | 0x5), 0x8F});  // ADSR1
    writes.push_back({static_cast<uint8_t>(base | 0x6), 0xE0});  // ADSR2
  }
  writes.push_back({0x6C, 0x00});  // FLG
  writes.push_back({0x4C, 0xFF});  // KON: all eight
  return writes;
}

// The SPC700 code at kDriver; `table_bytes` is the set-up table's length.
inline std::vector<uint8_t> driver_code(uint8_t table_bytes) {
  constexpr uint8_t lo = kSetupTable & 0xFF, hi = kSetupTable >> 8;
  // clang-format off
  return {
      0xCD, 0x00,              // MOV X,#0
      // $0402 setup:
      0xF5, lo, hi,            // MOV A,!table+X   register
      0xC4, 0xF2,              // MOV $F2,A
      0x3D,                    // INC X
      0xF5, lo, hi,            // MOV A,!table+X   value
      0xC4, 0xF3,              // MOV $F3,A
      0x3D,                    // INC X
      0xC8, table_bytes,       // CMP X,#table_bytes
      0xD0, 0xF0,              // BNE setup
      0x8F, 0x20, 0xFA,        // MOV $FA,#$20     timer 0: 4 ms
      0x8F, 0x01, 0xF1,        // MOV $F1,#$01     timer 0 on, IPL ROM off
      // $0418 main:
      0xE4, 0xF4,              // MOV A,$F4
      0xC4, 0xF4,              // MOV $F4,A        answer on port 0
      0xEB, 0xFD,              // MOV Y,$FD        timer 0 ticks
      0xF0, 0xF8,              // BEQ main
      0xAB, 0x20,              // INC $20
      0xE4, 0x20,              // MOV A,$20
      0x8F, 0x0C, 0xF2,        // MOV $F2,#$0C     MVOL left
      0xC4, 0xF3,              // MOV $F3,A
      0x2F, 0xED,              // BRA main
  };
  // clang-format on
}

// A sound unit of its own (SPC700, S-DSP, 64 KiB) with the program loaded
// and the SPC700 about to run the driver.
struct Unit {
  std::unique_ptr<ApuState> apu = std::make_unique<ApuState>();
  std::unique_ptr<DspState> dsp = std::make_unique<DspState>();
  SpcState spc{};

  Unit() {
    apu->spc = &spc;
    apu->dsp = dsp.get();
    spc.apu = apu.get();
    dsp->sound_ram = apu->ram;
    apu_reset(apu.get());
    load_sample();
    load_driver();
  }

  // Two BRR blocks of a rough saw, the second looping back to the first.
  void load_sample() {
    uint8_t* ram = apu->ram;
    ram[kDirectory + 0] = kSample & 0xFF;  // start
    ram[kDirectory + 1] = kSample >> 8;
    ram[kDirectory + 2] = kSample & 0xFF;  // loop
    ram[kDirectory + 3] = kSample >> 8;
    const uint8_t nibbles[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    ram[kSample] = 0xB0;      // shift 11, filter 0
    ram[kSample + 9] = 0xB7;  // shift 11, filter 1, end and loop
    for (int i = 0; i < 8; i++) ram[kSample + 1 + i] = ram[kSample + 10 + i] = nibbles[i];
  }

  void load_driver() {
    const std::vector<DspWrite> writes = setup_writes();
    uint8_t* table = apu->ram + kSetupTable;
    for (const DspWrite& w : writes) {
      *table++ = w.reg;
      *table++ = w.value;
    }
    const std::vector<uint8_t> code = driver_code(static_cast<uint8_t>(writes.size() * 2));
    for (size_t i = 0; i < code.size(); i++) apu->ram[kDriver + i] = code[i];
    spc.pc = kDriver;
    spc.sp = 0xEF;
    apu->spc_cycles_left = 0;
  }

  // Drains the output ring as the host's audio path does.
  void drain() {
    if (dsp_ring_available(dsp.get()) >= 4096) dsp_ring_consume(dsp.get(), 4096);
  }
};

}  // namespace bench_sound

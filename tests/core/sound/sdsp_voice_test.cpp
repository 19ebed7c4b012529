// S-DSP voices: BRR decoding of hand-made blocks, block ends and loops, pitch
// steps and modulation, envelopes against the rate table, key-on and key-off,
// and the noise generator.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/sound/sdsp.h"
#include "tests/core/sound/sdsp_fixture.h"

namespace {

constexpr uint16_t kBlock = 0x0300;

// A voice keyed on at a block, pitch one sample per frame.
struct BrrVoice : DspUnit {
  BrrVoice() {
    set_directory_entry(0, kBlock, kBlock);
    write(0x04, 0);
    set_pitch(0, 0x1000);
    set_loud(0);
    key_on(0x01);
  }
};

TEST(SdspBrr, DecodesEachFilterAndRange) {
  struct BrrCase {
    const char* name;
    uint8_t header;
    std::array<uint8_t, 8> data;
    int16_t previous1, previous2;
    std::array<int16_t, 16> expected;
  };
  const std::vector<BrrCase> cases = {
      {"filter 0, shift 12", 0xC0, {0x78, 0x1F}, 0, 0,
       {14336, -16384, 2048, -2048, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"filter 0, shift 0 halves", 0x00, {0x78, 0x1F}, 0, 0, {3, -4, 0, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"filter 0, shift 2, every nibble", 0x20, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0}, 0, 0,
       {2, 4, 6, 8, 10, 12, 14, -16, -14, -12, -10, -8, -6, -4, -2, 0}},
      {"shift 13 keeps only the sign", 0xD0, {0x78, 0x1F}, 0, 0,
       {0, -2048, 0, -2048, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"shift 15 keeps only the sign", 0xF0, {0x78, 0x1F}, 0, 0,
       {0, -2048, 0, -2048, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"filter 1 decays", 0xC4, {0x70}, 0, 0,
       {14336, 13440, 12600, 11812, 11073, 10380, 9731, 9122, 8551, 8016, 7515, 7045, 6604, 6191, 5804, 5441}},
      {"filter 1 wraps to 15 bits", 0xC4, {0x70}, 14336, 0,
       {-4992, -4680, -4388, -4114, -3857, -3616, -3390, -3179, -2981, -2795, -2621, -2458, -2305, -2161, -2026,
        -1900}},
      {"filter 2 from the previous block", 0xC8, {}, 1000, 500,
       {1437, 1801, 2085, 2285, 2400, 2432, 2386, 2268, 2086, 1849, 1568, 1255, 922, 580, 240, -87}},
      {"filter 3 from the previous block", 0xCC, {}, 1000, 500,
       {1389, 1682, 1893, 2034, 2115, 2147, 2138, 2096, 2028, 1941, 1839, 1726, 1606, 1482, 1357, 1233}},
      {"filter 2 clamps before the 15-bit wrap", 0xC8, {0x70}, 30000, -30000,
       {-1, 4641, 8846, 12511, 15555, -14847, 0, 13919, -6235, 7832, -11994, 2561, 16125, -4431, 9203, -11071}},
  };
  for (const BrrCase& c : cases) {
    SCOPED_TRACE(c.name);
    BrrVoice t;
    t.ram[kBlock] = c.header;
    for (int i = 0; i < 8; i++) t.ram[kBlock + 1 + i] = c.data[i];
    t.voice(0).previous1 = c.previous1;
    t.voice(0).previous2 = c.previous2;
    t.decode_next(0);
    for (int n = 0; n < 16; n++) EXPECT_EQ(t.voice(0).buffer[3 + n], c.expected[n]) << "sample " << n;
    EXPECT_EQ(t.voice(0).brr_address, kBlock + 9);
    EXPECT_EQ(t.voice(0).previous1, c.expected[15]);
    EXPECT_EQ(t.voice(0).previous2, c.expected[14]);
  }
}

TEST(SdspBrr, NextBlockKeepsTheLastThreeSamples) {
  BrrVoice t;
  t.poke(kBlock, {0x20, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF1});
  t.poke(kBlock + 9, {0x00});
  t.decode_next(0);
  t.decode_next(0);
  EXPECT_EQ(t.voice(0).buffer[0], -4);
  EXPECT_EQ(t.voice(0).buffer[1], -2);
  EXPECT_EQ(t.voice(0).buffer[2], 2);
  EXPECT_EQ(t.voice(0).brr_address, kBlock + 18);
}

TEST(SdspBrr, EndWithoutLoopSetsEndxAndReleasesToSilence) {
  BrrVoice t;
  t.set_directory_entry(0, kBlock, 0x0400);
  t.write(0x7C, 0);  // clear ENDX
  t.ram[kBlock] = 0xC1;  // end, no loop
  t.ram[0x0400] = 0xC0;
  t.decode_next(0);
  EXPECT_EQ(t.dsp->registers[0x7C], 0x00);  // set only when the next block is fetched
  t.decode_next(0);
  EXPECT_EQ(t.dsp->registers[0x7C], 0x01);
  EXPECT_EQ(t.voice(0).envelope_state, kDspEnvRelease);
  EXPECT_EQ(t.voice(0).envelope, 0);
  EXPECT_EQ(t.voice(0).brr_address, 0x0400 + 9);  // the loop block was fetched
}

TEST(SdspBrr, EndWithLoopJumpsToTheLoopAndKeepsPlaying) {
  BrrVoice t;
  t.set_directory_entry(0, kBlock, 0x0400);
  t.write(0x7C, 0);
  t.ram[kBlock] = 0xC3;
  t.ram[0x0400] = 0xC0;
  t.decode_next(0);
  t.decode_next(0);
  EXPECT_EQ(t.dsp->registers[0x7C], 0x01);
  EXPECT_NE(t.voice(0).envelope_state, kDspEnvRelease);
  EXPECT_EQ(t.voice(0).envelope, 2032);
  EXPECT_EQ(t.voice(0).brr_address, 0x0400 + 9);
  // KON does not clear ENDX; writing ENDX does, whatever the value.
  t.key_on(0x01);
  EXPECT_EQ(dsp_read(t.dsp.get(), 0x7C), 0x01);
  t.write(0x7C, 0xFF);
  EXPECT_EQ(dsp_read(t.dsp.get(), 0x7C), 0x00);
}

TEST(SdspBrr, DirectoryLookupWrapsWithinSoundRam) {
  DspUnit t;
  t.write(0x5D, 0xFF);  // directory at $FF00
  t.write(0x04, 0x3F);  // entry at $FFFC, the last one below $10000
  t.poke(0xFFFC, {0x00, 0x05, 0x00, 0x06});
  t.set_pitch(0, 0x1000);
  t.set_loud(0);
  t.key_on(0x01);
  EXPECT_EQ(t.voice(0).brr_address, 0x0500);
  t.write(0x04, 0x40);  // entry $10000 wraps to $0000
  t.poke(0x0000, {0x00, 0x07});
  t.key_on(0x01);
  EXPECT_EQ(t.voice(0).brr_address, 0x0700);
}

TEST(SdspPitch, CounterStepsDecideWhenBlocksAreDecoded) {
  struct PitchCase {
    uint16_t pitch;
    int frames;
    int blocks;
  };
  for (const PitchCase& c : {PitchCase{0x1000, 64, 4}, PitchCase{0x0800, 64, 2}, PitchCase{0x2000, 64, 8},
                             PitchCase{0x0100, 255, 0}, PitchCase{0x0100, 256, 1}}) {
    SCOPED_TRACE(c.pitch);
    BrrVoice t;
    t.set_pitch(0, c.pitch);
    t.voice(0).pitch_counter = 0;
    const uint16_t start = t.voice(0).brr_address;
    t.frames(c.frames);
    EXPECT_EQ(t.voice(0).brr_address, start + 9 * c.blocks);
  }
}

TEST(SdspPitch, PitchRegistersHoldFourteenBits) {
  DspUnit t;
  t.write(0x12, 0x34);
  t.write(0x13, 0xFF);
  EXPECT_EQ(t.voice(1).pitch, 0x3F34);
  t.write(0x12, 0x00);
  EXPECT_EQ(t.voice(1).pitch, 0x3F00);
}

TEST(SdspPitch, ModulationScalesTheNextVoiceByThePreviousOutput) {
  DspUnit t;  // the noise clock stands still at $C000
  t.set_directory_entry(0, kBlock, kBlock);
  t.ram[kBlock] = 0xC0;
  for (int v = 0; v < 2; v++) {
    t.set_pitch(v, 0x1000);
    t.set_loud(v);
  }
  t.write(0x3D, 0x01);  // voice 0 plays the noise value $C000 (-16384)
  t.write(0x2D, 0x03);  // PMON on voices 0 and 1
  t.key_on(0x03);
  const uint16_t v0 = t.voice(0).pitch_counter;
  const uint16_t v1 = t.voice(1).pitch_counter;
  t.frames(1);
  // Voice 0's output -16256: ((-16256 >> 4) + 1024) * $1000 >> 10 = 32.
  EXPECT_EQ(t.voice(0).output, -16256);
  EXPECT_EQ(static_cast<uint16_t>(t.voice(1).pitch_counter - v1), 32);
  EXPECT_EQ(static_cast<uint16_t>(t.voice(0).pitch_counter - v0), 0x1000);  // no effect on voice 0
}

// A driver that relies on the reset ADSR1 ($00, GAIN mode): volumes, pitch,
// GAIN and PMON are written, ADSR1 never is.
TEST(SdspPitch, ModulationProgramThatNeverWritesAdsr1) {
  DspUnit t;
  t.set_directory_entry(0, kBlock, kBlock);
  t.poke(kBlock, {0xB3, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77});
  t.write(0x0C, 0x7F);
  t.write(0x1C, 0x7F);
  for (int v = 0; v < 2; v++) {
    t.write(static_cast<uint8_t>(v << 4 | 0), 0x40);
    t.write(static_cast<uint8_t>(v << 4 | 1), 0x40);
    t.set_pitch(v, 0x1000);
    t.write(static_cast<uint8_t>(v << 4 | 7), 0x7F);  // direct GAIN 2032
  }
  t.write(0x3D, 0x01);  // voice 0 plays the noise value $C000
  t.write(0x2D, 0x02);  // voice 1 follows voice 0's output
  t.key_on(0x03);
  EXPECT_EQ(t.voice(0).envelope, 2032);
  EXPECT_EQ(t.voice(1).envelope, 2032);
  EXPECT_EQ(t.voice(0).output, -16256);
  const uint16_t counter = t.voice(1).pitch_counter;
  t.frames(1);
  // ((-16256 >> 4) + 1024) * $1000 >> 10 = 32, not the unmodulated $1000.
  EXPECT_EQ(static_cast<uint16_t>(t.voice(1).pitch_counter - counter), 32);
  const DspFrame frame = t.dsp->ring[(t.dsp->ring_write_index - 1) % kDspRingFrames];
  EXPECT_NE(frame.left, 0);
  EXPECT_NE(frame.right, 0);
}

// Envelope steps: the first change marks the phase; from there the envelope
// reaches its goal after whole periods of the rate table.
struct EnvelopeVoice : DspUnit {
  EnvelopeVoice(uint8_t adsr1, uint8_t adsr2) {
    set_directory_entry(0, kBlock, kBlock);
    set_pitch(0, 0x1000);
    write(0x00, 0x40);
    write(0x01, 0x40);
    write(0x05, adsr1);
    write(0x06, adsr2);
    key_on(0x01);
  }
  int frames_until(bool (*done)(const DspVoice&), int limit = 200000) {
    for (int n = 1; n <= limit; n++) {
      frames(1);
      if (done(voice(0))) return n;
    }
    return -1;
  }
};

TEST(SdspEnvelope, AttackClimbsBy32PerPeriod) {
  EnvelopeVoice t(0x80 | 10, 0xE0);  // AR 10: rate 21, 20 frames
  ASSERT_GE(t.frames_until([](const DspVoice& v) { return v.envelope == 64; }), 0);
  EXPECT_EQ(t.frames_until([](const DspVoice& v) { return v.envelope_state == kDspEnvDecay; }), 61 * 20);
  EXPECT_EQ(t.voice(0).envelope, 2016);
  EXPECT_EQ(dsp_read(t.dsp.get(), 0x08), 2016 >> 4);
}

TEST(SdspEnvelope, FastestAttackTakesTwoSteps) {
  EnvelopeVoice t(0x8F, 0xE0);  // AR 15: +1024 every frame
  EXPECT_EQ(t.voice(0).envelope, 1024);  // the key-on frame already stepped
  t.frames(1);
  EXPECT_EQ(t.voice(0).envelope, 2047);
  EXPECT_EQ(t.voice(0).envelope_state, kDspEnvDecay);
}

TEST(SdspEnvelope, DecayFallsExponentiallyToTheSustainLevel) {
  EnvelopeVoice t(0x8F | (7 << 4), 6 << 5);  // DR 7: rate 30, 2 frames; SL 6: boundary 1792
  t.frames(1);
  ASSERT_EQ(t.voice(0).envelope_state, kDspEnvDecay);
  // 2047 falls by 8 per step to 1791: 32 steps.
  EXPECT_EQ(t.frames_until([](const DspVoice& v) { return v.envelope_state == kDspEnvSustain; }), 32 * 2);
  EXPECT_EQ(t.voice(0).envelope, 1791);
}

TEST(SdspEnvelope, SustainKeepsFallingAtItsOwnRate) {
  EnvelopeVoice t(0x8F | (7 << 4), (6 << 5) | 31);  // SR 31: every frame
  t.frames(1 + 64);
  ASSERT_EQ(t.voice(0).envelope_state, kDspEnvSustain);
  t.frames(1);
  EXPECT_EQ(t.voice(0).envelope, 1791 - 7);  // ((1790) >> 8) + 1
  t.write(0x06, 6 << 5);                     // SR 0: never steps
  t.frames(1000);
  EXPECT_EQ(t.voice(0).envelope, 1784);
}

TEST(SdspEnvelope, KeyOffReleasesBy8EveryFrame) {
  EnvelopeVoice t(0x8F, 0xE0);
  t.frames(1);
  ASSERT_EQ(t.voice(0).envelope, 2047);
  t.write(0x5C, 0x01);
  t.through_key_events();
  ASSERT_EQ(t.voice(0).envelope_state, kDspEnvRelease);
  const int after_first = t.voice(0).envelope;
  EXPECT_EQ(after_first, 2047 - 8);
  EXPECT_EQ(t.frames_until([](const DspVoice& v) { return v.envelope == 0; }), 255);
  // While KOFF holds the bit, KON cannot restart the voice.
  t.write(0x4C, 0x01);
  t.through_key_events();
  EXPECT_EQ(t.voice(0).envelope_state, kDspEnvRelease);
}

// Exponential decay to 0, then 0 for good: the step at 1 must land on 0 and
// the step at 0 must be 0, or the envelope wraps past 2047. Values after the
// n-th envelope step, from the published decrement ((e - 1) >> 8) + 1.
TEST(SdspEnvelope, ExponentialDecayReachesZeroAndStaysThere) {
  struct DecayCase {
    const char* name;
    uint8_t adsr1, adsr2, gain;
    int steps;  // to reach 0
    std::vector<std::pair<int, int>> after_step;
  };
  const std::vector<DecayCase> cases = {
      {"GAIN exponential decrease from 2032",
       0x00, 0x00, 0xA0 | 31, 693,
       {{1, 2024}, {2, 2016}, {29, 1800}, {30, 1792}, {31, 1785}, {66, 1540}, {67, 1533}, {109, 1281},
        {110, 1275}, {160, 1025}, {161, 1020}, {223, 772}, {224, 768}, {309, 513}, {310, 510}, {436, 258},
        {437, 256}, {438, 255}, {690, 3}, {691, 2}, {692, 1}, {693, 0}}},
      {"ADSR decay then sustain from 2047",
       0xFF, 0xFF, 0x00, 695,  // AR 15, DR 7, SL 7, SR 31
       {{1, 2039}, {2, 2031}, {31, 1799}, {32, 1791}, {68, 1539}, {69, 1532}, {110, 1286}, {111, 1280},
        {162, 1025}, {163, 1020}, {225, 772}, {226, 768}, {311, 513}, {312, 510}, {438, 258}, {439, 256},
        {692, 3}, {693, 2}, {694, 1}, {695, 0}}},
  };
  for (const DecayCase& c : cases) {
    SCOPED_TRACE(c.name);
    DspUnit t;
    t.set_directory_entry(0, kBlock, kBlock);
    t.write(0x00, 0x40);
    t.write(0x01, 0x40);
    t.write(0x05, c.adsr1);
    t.write(0x06, c.adsr2);
    t.write(0x07, c.gain == 0 ? 0x00 : 0x7F);
    t.key_on(0x01);
    if (c.gain) {
      ASSERT_EQ(t.voice(0).envelope, 2032);
      t.write(0x07, c.gain);
    } else {
      t.frames(1);  // the second attack step of rate 31
      ASSERT_EQ(t.voice(0).envelope, 2047);
    }
    // Every change of the envelope is one step.
    std::vector<int> values = {t.voice(0).envelope};
    for (int frame = 0; frame < 4000 && values.back() != 0; frame++) {
      t.frames(1);
      if (t.voice(0).envelope != values.back()) values.push_back(t.voice(0).envelope);
    }
    ASSERT_EQ(static_cast<int>(values.size()) - 1, c.steps);
    for (const auto& [step, expected] : c.after_step) EXPECT_EQ(values[step], expected) << "step " << step;
    for (int frame = 0; frame < 20000; frame++) {
      t.frames(1);
      ASSERT_EQ(t.voice(0).envelope, 0) << frame << " frames after reaching 0";
      ASSERT_EQ(dsp_read(t.dsp.get(), 0x08), 0) << "ENVX";
    }
    EXPECT_NE(t.voice(0).envelope_state, kDspEnvRelease) << "decay alone never releases";
  }
}

TEST(SdspEnvelope, GainModes) {
  struct GainCase {
    const char* name;
    uint8_t gain;
    int frames;
    int expected;
  };
  // Each starts from the direct level $7F x 16 = 2032 (GAIN $7F).
  const std::vector<GainCase> cases = {
      {"direct level", 0x40, 0, 1024},
      {"linear decrease", 0x80 | 31, 10, 2032 - 320},
      {"linear decrease stops at 0", 0x80 | 31, 100, 0},
      {"exponential decrease", 0xA0 | 31, 1, 2032 - 8},
      {"linear increase stops at 2047", 0xC0 | 31, 1, 2047},
      {"slow linear decrease", 0x80 | 21, 40, 2032 - 64},
  };
  for (const GainCase& c : cases) {
    SCOPED_TRACE(c.name);
    DspUnit t;
    t.set_directory_entry(0, kBlock, kBlock);
    t.set_loud(0);
    t.key_on(0x01);
    ASSERT_EQ(t.voice(0).envelope, 2032);
    t.write(0x07, c.gain);
    if (c.frames == 0) t.frames(1);
    // Align to the counter so that `frames` whole periods elapse.
    t.voice(0).envelope_counter = 0;
    t.frames(c.frames);
    EXPECT_EQ(t.voice(0).envelope, c.expected);
  }
}

TEST(SdspEnvelope, BentIncreaseSlowsAbove1536) {
  DspUnit t;
  t.set_directory_entry(0, kBlock, kBlock);
  t.set_loud(0);
  t.write(0x07, 0x00);  // direct 0
  t.key_on(0x01);
  t.write(0x07, 0xE0 | 31);
  t.voice(0).envelope_counter = 0;
  t.frames(48);
  EXPECT_EQ(t.voice(0).envelope, 1536);
  t.frames(1);
  EXPECT_EQ(t.voice(0).envelope, 1544);
  t.frames(63);
  EXPECT_EQ(t.voice(0).envelope, 2047);
}

TEST(SdspKeys, KeyOnIsExaminedOnOddFramesAndCanBeCancelled) {
  DspUnit t;
  t.set_directory_entry(0, kBlock, kBlock);
  t.set_loud(0);
  t.frames(1);
  ASSERT_EQ(t.dsp->odd_frame, 1);
  t.write(0x4C, 0x03);
  t.write(0x4C, 0x01);  // voice 1's pending key-on is cancelled
  t.frames(1);
  EXPECT_EQ(t.voice(0).brr_address, kBlock);
  EXPECT_EQ(t.voice(0).key_on_pending, 0);
  EXPECT_EQ(t.voice(1).brr_address, 0);
  EXPECT_EQ(t.voice(1).key_on_pending, 0);

  // Written before an even frame, the key-on waits for the next odd one.
  t.write(0x4C, 0x04);
  ASSERT_EQ(t.dsp->odd_frame, 0);
  t.frames(1);
  EXPECT_EQ(t.voice(2).key_on_pending, 1);
  t.frames(1);
  EXPECT_EQ(t.voice(2).key_on_pending, 0);
  EXPECT_EQ(t.voice(2).brr_address, kBlock);
}

TEST(SdspKeys, KeyOnStartsSilentUntilTheFirstBlock) {
  BrrVoice t;
  t.poke(kBlock, {0xB0, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77});
  t.set_pitch(0, 0x0400);
  t.voice(0).pitch_counter = 0x0000;
  t.key_on(0x01);
  for (int i = 0; i < 8; i++) {
    t.frames(1);
    EXPECT_EQ(t.voice(0).output, 0) << "frame " << i;
  }
  t.decode_next(0);
  t.frames(4);
  EXPECT_GT(t.voice(0).output, 0);
}

TEST(SdspKeys, SoftResetSilencesEveryVoice) {
  BrrVoice t;
  t.poke(kBlock, {0xB0, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77});
  t.decode_next(0);
  t.frames(4);
  ASSERT_NE(t.voice(0).output, 0);
  t.write(0x6C, 0xA0);
  t.frames(1);
  EXPECT_EQ(t.voice(0).envelope_state, kDspEnvRelease);
  EXPECT_EQ(t.voice(0).envelope, 0);
  EXPECT_EQ(t.voice(0).output, 0);
}

TEST(SdspNoise, ShiftRegisterSequenceAndPeriod) {
  DspUnit t(0x20 | 31);  // rate 31: a step every frame
  const std::vector<uint16_t> expected = {0x2000, 0x1000, 0x0800, 0x0400, 0x0200, 0x0100, 0x0080, 0x0040, 0x0020,
                                          0x0010, 0x0008, 0x0004, 0x0002, 0xC001, 0xE000, 0x3000};
  for (size_t i = 0; i < expected.size(); i++) {
    t.frames(1);
    EXPECT_EQ(static_cast<uint16_t>(t.dsp->noise_value), expected[i]) << "step " << i;
  }
  // A 15-bit maximal sequence returns to $C000 after 32767 steps, not before.
  int steps = static_cast<int>(expected.size());
  while (static_cast<uint16_t>(t.dsp->noise_value) != 0xC000 && steps < 40000) {
    t.frames(1);
    steps++;
  }
  EXPECT_EQ(steps, 32767);
}

TEST(SdspNoise, RateTableSetsTheNoisePeriod) {
  DspUnit t(0x20 | 26);  // rate 26: 6 frames
  t.frames(5);
  EXPECT_EQ(static_cast<uint16_t>(t.dsp->noise_value), 0xC000);
  t.frames(1);
  EXPECT_EQ(static_cast<uint16_t>(t.dsp->noise_value), 0x2000);
}

TEST(SdspNoise, NoiseReplacesTheVoiceSamples) {
  DspUnit t;
  t.set_directory_entry(0, kBlock, kBlock);
  t.set_loud(0);
  t.write(0x3D, 0x01);
  t.key_on(0x01);
  // -16384 x 2032 >> 11; OUTX is the output's high byte.
  EXPECT_EQ(t.voice(0).output, -16256);
  EXPECT_EQ(dsp_read(t.dsp.get(), 0x09), static_cast<uint8_t>(-16256 >> 7));
}

}  // namespace

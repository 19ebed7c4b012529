// S-DSP output: the main mix, echo delay and feedback from an impulse, the
// output ring filling and dropping, the run-ahead ring operations, the save
// block and the compiled interpolation table.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <vector>

#include "core/sound/audio_diag.h"
#include "core/sound/sdsp.h"
#include "core/sound/sdsp_internal.h"
#include "host/base/state_stream.h"
#include "tests/core/sound/sdsp_fixture.h"

namespace {

constexpr uint16_t kEchoBase = 0x4000;

DspFrame newest_frame(const DspState* dsp) { return dsp->ring[(dsp->ring_write_index - 1) % kDspRingFrames]; }

// Echo only: main volume 0, echo volume $40, the newest FIR tap at 127, the
// echo buffer at $4000, echo writes on, and a fresh pass starting now.
struct EchoUnit : DspUnit {
  explicit EchoUnit(uint8_t edl, int8_t feedback) : DspUnit(0x00) {
    write(0x2C, 0x40);
    write(0x3C, 0x40);
    write(0x7F, 0x7F);
    write(0x6D, kEchoBase >> 8);
    write(0x7D, edl);
    write(0x0D, static_cast<uint8_t>(feedback));
    dsp->echo_countdown = dsp->echo_length;
    dsp->echo_offset = 0;
  }
  void poke_sample(uint16_t address, int16_t left, int16_t right) {
    poke(address, {static_cast<uint8_t>(left), static_cast<uint8_t>(left >> 8), static_cast<uint8_t>(right),
                   static_cast<uint8_t>(right >> 8)});
  }
  std::vector<int> left_outputs(int frames_to_run) {
    std::vector<int> out;
    for (int i = 0; i < frames_to_run; i++) {
      frames(1);
      out.push_back(newest_frame(dsp.get()).left);
    }
    return out;
  }
};

TEST(SdspEcho, FeedbackRepeatsAnImpulseEveryPass) {
  EchoUnit t(1, 0x40);  // 512 frames, feedback one half
  t.poke_sample(kEchoBase, 16384, -16384);
  const std::vector<int> out = t.left_outputs(512 * 3 + 1);
  // Read back halved, through the FIR (127 x 8192 >> 6 = 16256), times echo
  // volume $40 >> 7; the feedback writes the FIR output halved again.
  EXPECT_EQ(out[0], 8128);
  EXPECT_EQ(out[512], 4032);
  EXPECT_EQ(out[1024], 2000);
  EXPECT_EQ(out[1536], 992);
  for (int i = 1; i < 512 * 3; i++) {
    if (i % 512) {
      EXPECT_EQ(out[i], 0) << "frame " << i;
    }
  }
  // The right channel's negative impulse rounds down at every shift.
  EXPECT_EQ(newest_frame(t.dsp.get()).right, -994);
}

TEST(SdspEcho, WithoutFeedbackAnImpulseLeavesAfterOnePass) {
  EchoUnit t(1, 0);
  t.poke_sample(kEchoBase, 16384, 16384);
  const std::vector<int> out = t.left_outputs(513);
  EXPECT_EQ(out[0], 8128);
  EXPECT_EQ(out[512], 0);
}

TEST(SdspEcho, AVoiceReturnsOneBufferLengthLater) {
  EchoUnit t(1, 0);
  t.set_directory_entry(0, 0x0300, 0x0300);
  t.set_loud(0);
  t.write(0x3D, 0x01);  // the noise value, a steady -16384
  t.write(0x4D, 0x01);  // EON
  // Main volume 0: only the echo is heard. The voice's output -16256 enters
  // the buffer from the first frame on.
  const std::vector<int> out = t.left_outputs(512 + 1);
  for (int i = 0; i < 512; i++) EXPECT_EQ(out[i], 0) << "frame " << i;
  // Input -16256 (volume $40), read back halved: 127 x -8128 >> 6 = -16129,
  // bit 0 cleared: -16130; times $40 >> 7: -8065.
  EXPECT_EQ(out[512], -8065);
}

TEST(SdspEcho, EchoWritesCanBeDisabled) {
  EchoUnit t(1, 0x40);
  t.write(0x6C, 0x20);
  t.poke_sample(kEchoBase, 16384, 16384);
  const std::vector<int> out = t.left_outputs(513);
  EXPECT_EQ(out[0], 8128);
  EXPECT_EQ(out[512], 8128);  // the buffer was never overwritten
}

TEST(SdspEcho, EdlZeroIsAFourByteBuffer) {
  EchoUnit t(0, 0x40);
  t.poke_sample(kEchoBase, 16384, 16384);
  const std::vector<int> out = t.left_outputs(3);
  EXPECT_EQ(out[0], 8128);
  EXPECT_EQ(out[1], 4032);
  EXPECT_EQ(out[2], 2000);
  EXPECT_EQ(t.dsp->echo_offset, 0);
}

// ESA only sets whole pages, but a loaded state may carry any base: the four
// bytes of an echo frame then wrap at 64 KiB, read and written alike.
TEST(SdspEcho, AFrameAtTheEndOfSoundRamWraps) {
  EchoUnit t(0, 0x40);
  t.write(0x6C, 0x00);  // echo writes on
  t.dsp->echo_base = 0xFFFE;
  t.poke(0xFFFE, {0x00, 0x40});  // left 16384
  t.poke(0x0000, {0x00, 0xC0});  // right -16384
  const std::vector<int> out = t.left_outputs(1);
  EXPECT_EQ(out[0], 8128);
  // The feedback, $40 of the filtered 16256: 8128, and -8128 on the right.
  EXPECT_EQ(t.ram[0xFFFE] | t.ram[0xFFFF] << 8, 8128);
  EXPECT_EQ(static_cast<int16_t>(t.ram[0x0000] | t.ram[0x0001] << 8), -8128);
}

TEST(SdspEcho, ChangedLengthAppliesWhenThePassEnds) {
  EchoUnit t(1, 0);
  t.frames(100);
  t.write(0x7D, 2);
  t.frames(411);
  EXPECT_EQ(t.dsp->echo_offset, 511);
  t.frames(1);
  EXPECT_EQ(t.dsp->echo_offset, 0);
  t.frames(1023);
  EXPECT_EQ(t.dsp->echo_offset, 1023);
  t.frames(1);
  EXPECT_EQ(t.dsp->echo_offset, 0);
}

TEST(SdspEcho, FirTapsWeighTheHistoryOldestFirst) {
  EchoUnit t(0, 0);
  t.write(0x7F, 0x00);
  t.write(0x0F, 0x40);  // c0 takes the oldest of the eight samples
  t.poke_sample(kEchoBase, 16384, 16384);
  const std::vector<int> out = t.left_outputs(9);
  // The impulse read at frame 0 is the oldest tap seven frames later:
  // 64 x 8192 >> 6 = 8192, times $40 >> 7.
  for (int i = 0; i < 7; i++) EXPECT_EQ(out[i], 0) << "frame " << i;
  EXPECT_EQ(out[7], 4096);
  EXPECT_EQ(out[8], 0);
}

TEST(SdspMix, VoiceAndMainVolumesScaleTheMix) {
  DspUnit t(0x00);
  t.set_directory_entry(0, 0x0300, 0x0300);
  t.set_loud(0);
  t.write(0x01, 0xC0);  // right volume -64
  t.write(0x3D, 0x01);
  t.write(0x0C, 0x40);
  t.write(0x1C, 0x7F);
  t.key_on(0x01);
  // Voice -16256: x 64 >> 6 and x -64 >> 6, then main volume >> 7.
  const DspFrame frame = newest_frame(t.dsp.get());
  EXPECT_EQ(frame.left, (-16256 * 0x40) >> 7);
  EXPECT_EQ(frame.right, (16256 * 0x7F) >> 7);
  t.write(0x6C, 0x40);  // mute
  t.frames(1);
  EXPECT_EQ(newest_frame(t.dsp.get()).left, 0);
  EXPECT_EQ(newest_frame(t.dsp.get()).right, 0);
}

TEST(SdspMix, EightLoudVoicesClampTheSum) {
  DspUnit t(0x00);
  t.set_directory_entry(0, 0x0300, 0x0300);
  for (int v = 0; v < 8; v++) {
    t.set_loud(v);
    t.write(static_cast<uint8_t>(v << 4), 0x7F);
  }
  t.write(0x3D, 0xFF);
  t.write(0x0C, 0x7F);
  t.key_on(0xFF);
  EXPECT_EQ(newest_frame(t.dsp.get()).left, (-32768 * 0x7F) >> 7);
}

TEST(SdspMix, InterpolationOfASteadySignalKeepsItsLevel) {
  DspUnit t(0x00);
  t.set_loud(0);
  t.write(0x0C, 0x7F);
  for (int16_t& s : t.voice(0).buffer) s = 8000;
  t.voice(0).envelope_state = kDspEnvAttack;
  for (uint16_t counter = 0; counter < 0x1000; counter += 0x0111) {
    t.voice(0).pitch = 0;
    t.voice(0).pitch_counter = counter;
    t.frames(1);
    // The four weights of every interpolation index sum to 2047-2049 and
    // each tap truncates, so the level stays within a few steps.
    EXPECT_NEAR(t.voice(0).output, (8000 * 2032) >> 11, 8) << "counter " << counter;
  }
}

// Each addition clamps on its own: two loud voices pin the left sum at the
// bound, and a third of the other sign pulls it back from there rather than
// from the unclamped total. The echo input sums the same way.
TEST(SdspMix, AClampedPartialSumCarriesOn) {
  DspUnit t(0x00);
  t.set_directory_entry(0, 0x0300, 0x0300);
  for (int v = 0; v < 3; v++) t.set_loud(v);
  t.write(0x00, 0x7F);
  t.write(0x10, 0x7F);
  t.write(0x20, 0x80);
  t.write(0x3D, 0x07);  // noise: each voice -16384 x 2032 >> 11 = -16256
  t.write(0x4D, 0x07);
  t.write(0x0C, 0x7F);
  t.write(0x1C, 0x7F);
  t.key_on(0x07);
  t.frames(1);
  // Left: -32258, then -32768 (clamped), then + 32512. Right: three times
  // -16256, clamped at the third.
  const DspFrame frame = newest_frame(t.dsp.get());
  EXPECT_EQ(frame.left, (-256 * 0x7F) >> 7);
  EXPECT_EQ(frame.right, (-32768 * 0x7F) >> 7);
  EXPECT_EQ(static_cast<int16_t>(t.ram[0] | t.ram[1] << 8), -256);
  EXPECT_EQ(static_cast<int16_t>(t.ram[2] | t.ram[3] << 8), -32768);
}

// The same with interpolated voices, which the mix sums another way than
// noise: three voices hold a full-scale sample, two pin the left sum at the
// bound and the third pulls it back from there.
TEST(SdspMix, AClampedPartialSumCarriesOnWithoutNoise) {
  DspUnit t(0x00);
  for (int v = 0; v < 3; v++) {
    t.set_loud(v);
    for (int16_t& s : t.voice(v).buffer) s = 16000;
  }
  t.write(0x00, 0x7F);
  t.write(0x10, 0x7F);
  t.write(0x20, 0x80);
  t.write(0x4D, 0x07);
  t.write(0x0C, 0x7F);
  t.write(0x1C, 0x7F);
  t.frames(1);
  const int output = t.voice(0).output;
  ASSERT_GT(output, 15000);
  const int loud = (output * 0x7F) >> 6;
  const int against = (output * -0x80) >> 6;
  const int left = 32767 + against;  // the first two clamp
  const DspFrame frame = newest_frame(t.dsp.get());
  EXPECT_EQ(frame.left, (left * 0x7F) >> 7);
  EXPECT_NE(frame.left, ((2 * loud + against) * 0x7F) >> 7);
  EXPECT_EQ(frame.right, (32767 * 0x7F) >> 7);
  EXPECT_EQ(static_cast<int16_t>(t.ram[0] | t.ram[1] << 8), left & ~1);
}

// Both forms of the interpolation against the taps written out from the
// table, over every index: full-scale samples of both signs (which wrap the
// first three taps and clamp the sum), small ones and a pseudo-random spread.
TEST(SdspMix, InterpolationFormsAgreeOverEveryIndexAndSampleRange) {
  std::vector<std::array<int16_t, 4>> patterns = {
      {32767, 32767, 32767, 32767}, {-32768, -32768, -32768, -32768}, {32767, -32768, 32767, -32768},
      {-32768, 32767, 32767, 32767}, {16383, 16383, 16383, 16383},     {-16384, -16384, -16384, -16384},
      {0, 0, 0, 1},                  {-1, -1, -1, -1},                  {0, 0, 0, 0},
  };
  uint32_t x = 0x13579BDFu;
  for (int n = 0; n < 64; n++) {
    std::array<int16_t, 4> p;
    for (int16_t& s : p) {
      x = x * 1664525u + 1013904223u;
      s = static_cast<int16_t>(x >> 16);
    }
    patterns.push_back(p);
  }
  for (const std::array<int16_t, 4>& s : patterns) {
    for (int i = 0; i < 256; i++) {
      const uint16_t* g = kDspGaussTable;
      int sum = ((s[0] * g[255 - i]) >> 10) + ((s[1] * g[511 - i]) >> 10) + ((s[2] * g[256 + i]) >> 10);
      sum = static_cast<int16_t>(sum) + ((s[3] * g[i]) >> 10);
      const int expected = std::clamp(sum, -32768, 32767) >> 1;
      ASSERT_EQ(dsp_interpolate_portable(s.data(), i), expected) << "index " << i << " s0 " << s[0];
      ASSERT_EQ(dsp_interpolate(s.data(), i), expected) << "index " << i << " s0 " << s[0];
    }
  }
}

// Both forms of the FIR filter against the taps written out, over every
// newest slot: extreme coefficients and histories of both signs (which wrap
// the older taps and clamp the sum) and pseudo-random ones.
TEST(SdspEcho, FirFormsAgreeOverEverySlotAndRange) {
  struct FirInput {
    std::array<int8_t, 8> c;
    std::array<int16_t, 8> left, right;
  };
  std::vector<FirInput> inputs = {
      {{-128, -128, -128, -128, -128, -128, -128, -128}, {}, {}},
      {{127, 127, 127, 127, 127, 127, 127, 127}, {}, {}},
      {{127, -128, 127, -128, 127, -128, 127, -128}, {}, {}},
  };
  for (FirInput& in : inputs) {
    in.left.fill(-32768);
    in.right.fill(32767);
  }
  inputs.push_back(inputs[1]);
  inputs.back().left.fill(32767);
  inputs.back().right.fill(-32768);
  uint32_t x = 0x2468ACE1u;
  auto next = [&x] {
    x = x * 1664525u + 1013904223u;
    return x >> 16;
  };
  for (int n = 0; n < 64; n++) {
    FirInput in;
    for (int k = 0; k < 8; k++) {
      in.c[k] = static_cast<int8_t>(next());
      in.left[k] = static_cast<int16_t>(next());
      in.right[k] = static_cast<int16_t>(next());
    }
    inputs.push_back(in);
  }
  auto expected = [](const FirInput& in, const std::array<int16_t, 8>& h, unsigned index) {
    int sum = 0;
    for (unsigned k = 0; k < 7; k++) sum += (in.c[k] * h[(index + 1 + k) & 7]) >> 6;
    sum = static_cast<int16_t>(sum) + ((in.c[7] * h[index]) >> 6);
    return std::clamp(sum, -32768, 32767) & ~1;
  };
  for (const FirInput& in : inputs) {
    for (unsigned index = 0; index < 8; index++) {
      const int left = expected(in, in.left, index);
      const int right = expected(in, in.right, index);
      const DspFirResult portable = dsp_fir_portable(in.c.data(), in.left.data(), in.right.data(), index);
      const DspFirResult vector = dsp_fir(in.c.data(), in.left.data(), in.right.data(), index);
      ASSERT_EQ(portable.left, left) << "index " << index;
      ASSERT_EQ(portable.right, right) << "index " << index;
      ASSERT_EQ(vector.left, left) << "index " << index;
      ASSERT_EQ(vector.right, right) << "index " << index;
    }
  }
}

TEST(SdspRing, FillsThenDropsAndCountsTheDrops) {
  DspUnit t;
  t.frames(kDspRingFrames);
  EXPECT_EQ(dsp_ring_available(t.dsp.get()), kDspRingFrames);
  const uint64_t dropped = g_audio_diag.dropped;
  const uint64_t runs = g_audio_diag.drop_runs;
  t.frames(10);
  EXPECT_EQ(t.dsp->ring_write_index, kDspRingFrames);
  EXPECT_EQ(g_audio_diag.dropped - dropped, 10u);
  EXPECT_EQ(g_audio_diag.drop_runs - runs, 1u);
  const AudioDiagEvent& run = g_audio_diag.events[(g_audio_diag.event_counter - 1) % kAudioDiagEventCount];
  EXPECT_EQ(run.kind, kAudioEventDropRun);
  EXPECT_EQ(run.value, 10u);

  dsp_ring_consume(t.dsp.get(), 100);
  EXPECT_EQ(dsp_ring_available(t.dsp.get()), kDspRingFrames - 100);
  t.frames(1);
  EXPECT_EQ(t.dsp->ring_write_index, kDspRingFrames + 1);
  t.frames(100);
  EXPECT_EQ(g_audio_diag.drop_runs - runs, 2u);  // the consume ended the first run
}

TEST(SdspRing, PeekConsumeAndTheRunAheadIndexOperations) {
  DspUnit t(0x00);
  for (int i = 0; i < 5; i++) {
    t.dsp->ring[i] = DspFrame{static_cast<int16_t>(i), static_cast<int16_t>(-i)};
  }
  t.dsp->ring_write_index = 5;
  int16_t left = 0;
  int16_t right = 0;
  dsp_ring_peek(t.dsp.get(), 3, &left, &right);
  EXPECT_EQ(left, 3);
  EXPECT_EQ(right, -3);
  dsp_ring_consume(t.dsp.get(), 9);  // never past the write index
  EXPECT_EQ(t.dsp->ring_read_index, 5u);
  EXPECT_EQ(dsp_ring_available(t.dsp.get()), 0u);

  dsp_ring_set_write_index(t.dsp.get(), 2);  // below the read index: held at it
  EXPECT_EQ(dsp_ring_write_index(t.dsp.get()), 5u);
  dsp_ring_set_write_index(t.dsp.get(), 7);
  EXPECT_EQ(dsp_ring_write_index(t.dsp.get()), 7u);

  auto snapshot = std::make_unique<DspRingSnapshot>();
  dsp_ring_capture(t.dsp.get(), snapshot.get());
  t.dsp->ring[1].left = 99;
  t.dsp->ring_write_index = 20;
  t.dsp->ring_read_index = 20;
  dsp_ring_restore(t.dsp.get(), snapshot.get());
  EXPECT_EQ(t.dsp->ring[1].left, 1);
  EXPECT_EQ(t.dsp->ring_write_index, 7u);
  EXPECT_EQ(t.dsp->ring_read_index, 5u);

  EXPECT_EQ(dsp_ring_write_index(nullptr), 0u);
  dsp_ring_set_write_index(nullptr, 1);
  dsp_ring_capture(nullptr, snapshot.get());
  dsp_ring_restore(t.dsp.get(), nullptr);
}

TEST(SdspSaveBlock, RoundTripsThroughAStream) {
  DspUnit t(0x00);
  t.set_directory_entry(0, 0x0300, 0x0300);
  t.set_loud(0);
  t.write(0x3D, 0x01);
  t.key_on(0x01);
  std::vector<uint8_t> buffer(kDspSaveBlockSize + 16);
  StateStream save = state_stream_memory(buffer.data(), buffer.size(), kStateSave);
  dsp_serialize(t.dsp.get(), &save);
  EXPECT_EQ(save.position, kDspSaveBlockSize);
  EXPECT_EQ(buffer[0x5D], 0x02);        // DIR in the register image
  EXPECT_EQ(buffer[816 + 1], 0x02);     // directory base high byte
  EXPECT_EQ(buffer[128 + 76 + 0], 2032 & 0xFF);  // voice 0's envelope

  DspUnit other;
  StateStream load = state_stream_memory(buffer.data(), buffer.size(), kStateLoad);
  dsp_serialize(other.dsp.get(), &load);
  EXPECT_EQ(load.error, 0);
  EXPECT_EQ(other.dsp->sound_ram, other.ram.data());  // the pointers are not part of the block
  EXPECT_EQ(other.voice(0).envelope, 2032);
  EXPECT_EQ(other.dsp->directory_base, 0x0200);
  EXPECT_EQ(other.dsp->ring_write_index, t.dsp->ring_write_index);
}

TEST(SdspSaveBlock, LoadedStateIsBroughtIntoRange) {
  DspUnit t;
  std::vector<uint8_t> buffer(kDspSaveBlockSize, 0);
  auto at16 = [&](size_t offset, uint16_t value) {
    buffer[offset] = static_cast<uint8_t>(value);
    buffer[offset + 1] = static_cast<uint8_t>(value >> 8);
  };
  const size_t voice0 = 128;
  at16(voice0 + 0, 0xFFFF);  // pitch
  buffer[voice0 + 48] = 0xFE;  // block flags
  buffer[voice0 + 54] = 9;     // noise enable
  buffer[voice0 + 66] = 3;     // envelope state
  buffer[voice0 + 71] = 0x17;  // GAIN kind
  at16(voice0 + 76, 0xFFFF);   // envelope
  buffer[voice0 + 79] = 0x80;  // key-off
  buffer[818] = 2;             // odd-frame flag
  buffer[819] = 0x40;          // mute
  at16(836, 0);                // echo length
  at16(838, 0);                // echo countdown
  buffer[842] = 0xFB;          // FIR index
  // Ring: write index 20000 ahead of the read index.
  at16(33652, 20000);
  StateStream load = state_stream_memory(buffer.data(), buffer.size(), kStateLoad);
  dsp_serialize(t.dsp.get(), &load);
  const DspVoice& v = t.voice(0);
  EXPECT_EQ(v.pitch, 0x3FFF);
  EXPECT_EQ(v.block_flags, 2);
  EXPECT_EQ(v.noise_enable, 1);
  EXPECT_EQ(v.envelope_state, kDspEnvRelease);
  EXPECT_EQ(v.gain_kind, 3);
  EXPECT_EQ(v.envelope, 2047);
  EXPECT_EQ(v.key_off, 1);
  EXPECT_EQ(t.dsp->odd_frame, 1);
  EXPECT_EQ(t.dsp->mute, 1);
  EXPECT_EQ(t.dsp->echo_length, 1);
  EXPECT_EQ(t.dsp->echo_countdown, 1);
  EXPECT_EQ(t.dsp->fir_index, 3);
  EXPECT_EQ(dsp_ring_available(t.dsp.get()), kDspRingFrames);
  // And it runs: a frame later everything is still in range.
  t.frames(2);
  EXPECT_LE(t.voice(0).envelope, 2047);
  EXPECT_LE(t.dsp->fir_index, 7);
}

std::vector<int> read_numbers(const char* path) {
  std::ifstream file(path);
  std::vector<int> numbers;
  std::string token;
  while (file >> token) numbers.push_back(std::stoi(token));
  return numbers;
}

TEST(SdspTables, GaussianTableMatchesTheHardwareData) {
  const std::vector<int> table = read_numbers(BRINDLE_SHARED_DIR "/hwdata/sdsp-gaussian-table.txt");
  ASSERT_EQ(table.size(), 512u);
  for (int i = 0; i < 512; i++) EXPECT_EQ(kDspGaussTable[i], table[i]) << "entry " << i;
  for (int f = 0; f < 256; f++) {
    const int sum = kDspGaussTable[255 - f] + kDspGaussTable[511 - f] + kDspGaussTable[256 + f] + kDspGaussTable[f];
    EXPECT_GE(sum, 2047);
    EXPECT_LE(sum, 2049);
  }
}

TEST(SdspTables, ResetState) {
  DspUnit t;
  dsp_reset(t.dsp.get());
  EXPECT_EQ(dsp_read(t.dsp.get(), 0x7C), 0xFF);
  EXPECT_EQ(dsp_read(t.dsp.get(), 0x6C), 0xE0);  // soft reset, mute, echo writes off
  EXPECT_EQ(t.dsp->mute, 1);
  EXPECT_EQ(t.dsp->soft_reset, 1);
  EXPECT_EQ(static_cast<uint16_t>(t.dsp->noise_value), 0xC000);
  EXPECT_EQ(t.dsp->echo_length, 1);
  EXPECT_EQ(t.dsp->sound_ram, t.ram.data());
  // Silent until FLG is written: a frame is (0, 0) whatever the voices do.
  t.frames(1);
  EXPECT_EQ(t.dsp->ring[0].left, 0);
}

// A reset S-DSP beside one that has, after its reset, had every register
// written back with the value it reads: the decoded state must not differ,
// or a driver that leaves a register at its reset value hears something else.
TEST(SdspTables, ResetStateIsWhatTheResetRegisterValuesMean) {
  DspUnit reset;
  DspUnit rewritten;
  dsp_reset(reset.dsp.get());
  dsp_reset(rewritten.dsp.get());
  for (int reg = 0; reg < 128; reg++) {
    if (reg == 0x7C) continue;  // ENDX: a write clears it
    rewritten.write(static_cast<uint8_t>(reg), dsp_read(rewritten.dsp.get(), static_cast<uint8_t>(reg)));
  }
  for (int v = 0; v < 8; v++) {
    SCOPED_TRACE(v);
    const DspVoice& voice = reset.voice(v);
    EXPECT_EQ(voice.gain_mode, 1) << "ADSR1 $00 selects GAIN";
    EXPECT_EQ(voice.direct_gain, 1) << "GAIN $00 is direct level 0";
    EXPECT_EQ(voice.direct_level, 0);
    EXPECT_EQ(voice.periods[0], 2048) << "AR 0: rate 1";
    EXPECT_EQ(voice.periods[1], 64) << "DR 0: rate 16";
    EXPECT_EQ(voice.periods[2], 0) << "SR 0 never steps";
    EXPECT_EQ(voice.sustain_boundary, 256) << "SL 0";
  }
  EXPECT_EQ(reset.dsp->mute, rewritten.dsp->mute);
  EXPECT_EQ(reset.dsp->soft_reset, rewritten.dsp->soft_reset);
  EXPECT_EQ(reset.dsp->echo_write_enable, rewritten.dsp->echo_write_enable);
  const uint8_t* a = reset.dsp->registers;
  const uint8_t* b = rewritten.dsp->registers;
  for (size_t i = 0; i < kDspSaveBlockSize; i++) ASSERT_EQ(a[i], b[i]) << "save block byte " << i;
}

}  // namespace

// The S-DSP's output pinned sample for sample: scenes that stress what the
// ROM runs rarely reach (noise, pitch modulation, a long echo with feedback,
// every BRR filter and the out-of-range shifts, GAIN and ADSR curves, key-off,
// a sample ending without a loop, voices falling silent and coming back), each
// hashed over its output frames, the register image, the voice states and
// the sound RAM the echo writes. The hashes were recorded from the generator
// as it stood before it was made faster; any change that alters a single
// sample or state byte shows here.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "tests/core/sound/sdsp_fixture.h"

namespace {

uint64_t fold(uint64_t h, const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; i++) h = (h ^ bytes[i]) * 1099511628211ull;
  return h;
}

// Eight sources of a few blocks each, one per filter and shift mix, some
// looping, one ending.
void load_samples(DspUnit& u) {
  uint32_t x = 0x2468ACE1u;
  auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  for (int source = 0; source < 8; source++) {
    const uint16_t start = static_cast<uint16_t>(0x1000 + source * 0x100);
    const int blocks = 3 + source % 3;
    for (int b = 0; b < blocks; b++) {
      const uint16_t at = static_cast<uint16_t>(start + b * 9);
      const int filter = (source + b) & 3;
      const int shift = source == 5 ? 13 + b % 3 : (source * 3 + b * 5) % 13;
      uint8_t flags = 0;
      if (b == blocks - 1) flags = source == 6 ? 1 : 3;  // source 6 ends without a loop
      u.ram[at] = static_cast<uint8_t>(shift << 4 | filter << 2 | flags);
      for (int i = 1; i < 9; i++) u.ram[static_cast<uint16_t>(at + i)] = static_cast<uint8_t>(next());
    }
    u.set_directory_entry(static_cast<uint8_t>(source), start, static_cast<uint16_t>(start + 9));
  }
}

struct Scene {
  const char* name;
  void (*setup)(DspUnit&);
  void (*midway)(DspUnit&);  // after half the frames
  uint64_t expected;
};

void voices_playing(DspUnit& u, uint8_t adsr1_base) {
  for (int v = 0; v < 8; v++) {
    const uint8_t base = static_cast<uint8_t>(v << 4);
    u.write(base | 0x0, static_cast<uint8_t>(0x30 + v * 9));
    u.write(base | 0x1, static_cast<uint8_t>(0xF0 - v * 13));  // some negative
    u.set_pitch(v, static_cast<uint16_t>(0x0600 + v * 0x2A3));
    u.write(base | 0x4, static_cast<uint8_t>(v));
    u.write(base | 0x5, static_cast<uint8_t>(adsr1_base | (v * 5 & 0x7F)));
    u.write(base | 0x6, static_cast<uint8_t>(0x27 + v * 0x20));
    u.write(base | 0x7, static_cast<uint8_t>(0x80 | v << 5 | (v * 3 + 10)));
  }
  u.write(0x0C, 0x7F);
  u.write(0x1C, 0x90);
}

const Scene kScenes[] = {
    {"ADSR voices, key-off midway",
     [](DspUnit& u) {
       voices_playing(u, 0x80);
       u.key_on(0xFF);
     },
     [](DspUnit& u) { u.write(0x5C, 0x5A); },
     0x7df1868312a21c3dull},
    {"GAIN curves, direct GAIN, pitch modulation",
     [](DspUnit& u) {
       voices_playing(u, 0x00);
       u.write(0x37, 0x50);  // voice 3 direct GAIN
       u.write(0x2D, 0xFE);  // PMON on voices 1-7
       u.key_on(0xFF);
     },
     [](DspUnit& u) {
       u.write(0x2D, 0x55);
       u.write(0x4C, 0x81);
     },
     0xb22cb38aa29d9fd1ull},
    {"noise on half the voices, the clock changing",
     [](DspUnit& u) {
       voices_playing(u, 0x80);
       u.write(0x3D, 0xA5);
       u.write(0x6C, 0x3A);
       u.key_on(0xFF);
     },
     [](DspUnit& u) { u.write(0x6C, 0x3F); },
     0x26b76624a51f6a3eull},
    {"long echo with feedback and a full filter",
     [](DspUnit& u) {
       voices_playing(u, 0x80);
       u.write(0x6C, 0x00);  // echo writes on
       u.write(0x6D, 0x40);
       u.write(0x7D, 0x0F);  // 15 x 2 KiB
       u.write(0x0D, 0x68);
       u.write(0x2C, 0x45);
       u.write(0x3C, 0xC0);
       u.write(0x4D, 0xD7);
       const uint8_t fir[8] = {0x7F, 0xE0, 0x30, 0x90, 0x10, 0x7F, 0x80, 0x22};
       for (int k = 0; k < 8; k++) u.write(static_cast<uint8_t>(k << 4 | 0xF), fir[k]);
       u.key_on(0xFF);
     },
     [](DspUnit& u) {
       u.write(0x7D, 0x02);
       u.write(0x0D, 0x98);
     },
     0xca26b7a2bfb47a2full},
    {"echo without volume or feedback still reads and writes its buffer",
     [](DspUnit& u) {
       voices_playing(u, 0x80);
       u.write(0x6C, 0x00);
       u.write(0x6D, 0x20);
       u.write(0x7D, 0x03);
       u.write(0x4D, 0xFF);
       for (int k = 0; k < 8; k++) u.write(static_cast<uint8_t>(k << 4 | 0xF), static_cast<uint8_t>(0x11 * k));
       u.key_on(0xFF);
     },
     [](DspUnit& u) { u.write(0x2C, 0x40); },
     0x287b78b58431199dull},
    {"voices falling silent, soft reset, keyed again",
     [](DspUnit& u) {
       voices_playing(u, 0x80);
       for (int v = 0; v < 8; v++) u.write(static_cast<uint8_t>(v << 4 | 0x5), static_cast<uint8_t>(0xFF));
       u.key_on(0x3C);
       u.write(0x5C, 0x0C);
     },
     [](DspUnit& u) {
       u.write(0x6C, 0xA0);
       u.frames(3);
       u.write(0x6C, 0x20);
       u.write(0x5C, 0x00);
       u.write(0x4C, 0xC3);
     },
     0x8e19c7083d0b93b1ull},
};

uint64_t run_scene(const Scene& scene, int* audible) {
  DspUnit u;
  load_samples(u);
  scene.setup(u);
  uint64_t h = 1469598103934665603ull;
  constexpr int kFrames = 6000;
  for (int i = 0; i < kFrames; i++) {
    if (i == kFrames / 2) scene.midway(u);
    dsp_generate_sample(u.dsp.get());
    const uint32_t index = (u.dsp->ring_write_index - 1) % kDspRingFrames;
    h = fold(h, &u.dsp->ring[index], sizeof u.dsp->ring[index]);
    if (u.dsp->ring[index].left != 0 || u.dsp->ring[index].right != 0) ++*audible;
    if (dsp_ring_available(u.dsp.get()) >= 4096) dsp_ring_consume(u.dsp.get(), 4096);
  }
  h = fold(h, u.dsp->registers, kDspSaveBlockSize - sizeof u.dsp->ring - 12);
  return fold(h, u.ram.data(), u.ram.size());
}

TEST(DspPinned, EveryFrameOfEachSceneIsAsRecorded) {
  for (const Scene& scene : kScenes) {
    int audible = 0;
    const uint64_t got = run_scene(scene, &audible);
    EXPECT_EQ(got, scene.expected) << scene.name << std::hex << ": 0x" << got;
    EXPECT_GT(audible, 3000) << scene.name << ": the scene must be heard";
  }
}

}  // namespace

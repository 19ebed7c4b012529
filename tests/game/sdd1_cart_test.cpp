// An SDD-1 cartridge of our own through the playable build's construction:
// tests/game/roms/sdd1_stream.s with compressed streams made by the test's
// encoder put into its free space.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "coprocessors/sdd1.h"
#include "core/bus/bus.h"
#include "core/cart/cart.h"
#include "core/cart/cart_chips.h"
#include "core/machine/machine.h"
#include "core/ppu/ppu.h"
#include "rom_fixture.h"
#include "tests/coprocessors/sdd1_encoder.h"

namespace {

constexpr uint32_t kStreamBytes = 1024;

std::vector<uint8_t> plain_stream(uint32_t length, uint32_t seed) {
  std::vector<uint8_t> bytes(length);
  uint32_t state = seed;
  for (uint32_t i = 0; i < length; i++) {
    state = state * 1103515245 + 12345;
    // Rows of graphics: mostly empty, some repeated, some noise.
    bytes[i] = (i / 32) % 3 == 1 ? 0 : (i >= 16 && (state >> 20) % 4) ? bytes[i - 16] : static_cast<uint8_t>(state >> 16);
  }
  return bytes;
}

struct Sdd1Cartridge {
  std::vector<uint8_t> stream_a = plain_stream(kStreamBytes, 1);  // -> WRAM
  std::vector<uint8_t> stream_b = plain_stream(kStreamBytes, 2);  // -> VRAM
  std::vector<uint8_t> stream_c = plain_stream(64, 3);            // at $C0:8000
  std::vector<uint8_t> stream_d = plain_stream(64, 4);            // at $C0:A000
  std::vector<uint8_t> image;

  Sdd1Cartridge() {
    image = load_test_rom("sdd1_stream");
    // A second 32 KiB for the streams the CPU side reads at $8000 and up.
    image.resize(64 * kKiB, 0);
    image[0x7FC0 + 0x17] = 0x06;
    put(0x4000, 0x2000, sdd1_test::encode(0x00, stream_a));
    put(0x6000, 0x1FC0, sdd1_test::encode(0xC0, stream_b));
    put(0x8000, 0x2000, sdd1_test::encode(0x10, stream_c));
    put(0xA000, 0x2000, sdd1_test::encode(0xA0, stream_d));
  }

  void put(uint32_t offset, uint32_t room, const std::vector<uint8_t>& stream) {
    ASSERT_LE(stream.size(), room);
    std::copy(stream.begin(), stream.end(), image.begin() + offset);
  }
};

// The channel's $43x2-$43x6 as the program writes them.
void write_channel_source(int channel, uint32_t source, uint16_t size) {
  const uint16_t base = static_cast<uint16_t>(0x4300 | (channel << 4));
  snes_io_write8(base + 2, static_cast<uint8_t>(source));
  snes_io_write8(base + 3, static_cast<uint8_t>(source >> 8));
  snes_io_write8(base + 4, static_cast<uint8_t>(source >> 16));
  snes_io_write8(base + 5, static_cast<uint8_t>(size));
  snes_io_write8(base + 6, static_cast<uint8_t>(size >> 8));
}

std::vector<uint8_t> abus_reads(uint32_t address, int count) {
  std::vector<uint8_t> bytes;
  for (int i = 0; i < count; i++) bytes.push_back(snes_read(g_snes, address));
  return bytes;
}

std::vector<uint8_t> dma_reads(Sdd1State* sdd1, uint8_t channel, int count) {
  std::vector<uint8_t> bytes;
  for (int i = 0; i < count; i++) bytes.push_back(sdd1_dma_read_byte(sdd1, channel));
  return bytes;
}

std::vector<uint8_t> head(const std::vector<uint8_t>& bytes, size_t count) {
  return std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
}

TEST(Sdd1Cartridge, SnesInitBuildsTheChipTheHeaderNames) {
  Sdd1Cartridge cart;
  BuiltMachine built;
  ASSERT_TRUE(built.build(cart.image));
  const CartState* state = g_snes->cart;
  EXPECT_EQ(state->mapper_type, kMapperSdd1);
  ASSERT_NE(state->sdd1, nullptr);
  EXPECT_NE(cart_chip_present(state, kCartChipSdd1), nullptr);
  EXPECT_EQ(state->sdd1->rom, state->rom);
  EXPECT_EQ(state->sdd1->rom_size, 64 * kKiB);
  // The power cycle reset the block registers.
  for (uint8_t block = 0; block < 4; block++) EXPECT_EQ(snes_read(g_snes, 0x004804 + block), block);
}

TEST(Sdd1Cartridge, TheProgramDecompressesTwoStreamsIntoWramAndVram) {
  Sdd1Cartridge cart;
  BuiltMachine built;
  ASSERT_TRUE(built.build(cart.image, kRomDriverFloor));
  std::unique_ptr<RomFrame> frame(new RomFrame);
  built.run_frame(frame.get());
  built.run_frame(frame.get());
  ASSERT_EQ(g_wram[0], 0x5A) << "the program did not get past its transfer";
  EXPECT_TRUE(std::equal(cart.stream_a.begin(), cart.stream_a.end(), g_wram + 0x2000));
  for (uint32_t word = 0; word < kStreamBytes / 2; word++)
    ASSERT_EQ(g_snes->ppu->vram[0x1000 + word], cart.stream_b[2 * word] | (cart.stream_b[2 * word + 1] << 8))
        << "VRAM word " << word;
  // Both channels' transfers are over.
  EXPECT_EQ(snes_read(g_snes, 0x004801), 0x00);
}

TEST(Sdd1Cartridge, AStateLoadRestartsTheStreamsFromTheLoadedRegisters) {
  Sdd1Cartridge cart;
  BuiltMachine built;
  ASSERT_TRUE(built.build(cart.image, kRomDriverFloor));
  std::unique_ptr<RomFrame> frame(new RomFrame);
  built.run_frame(frame.get());
  Sdd1State* sdd1 = g_snes->cart->sdd1;

  // Channel 2 streams C to A-bus reads of $C0:8000, channel 3 streams D to
  // DMA; both are a few bytes in when the state is saved.
  snes_io_write8(0x4800, 0x0C);
  snes_io_write8(0x4801, 0x0C);
  write_channel_source(2, 0xC08000, 64);
  ASSERT_EQ(abus_reads(0xC08000, 5), head(cart.stream_c, 5));
  sdd1_dma_channel_start(sdd1, 3, 0xC0A000, 64);
  ASSERT_EQ(dma_reads(sdd1, 3, 5), head(cart.stream_d, 5));
  const std::vector<uint8_t> saved = save_machine_image();

  // The session goes on elsewhere: channel 2, disarmed and armed again, now
  // streams D, channel 3 C.
  snes_io_write8(0x4801, 0x08);
  write_channel_source(2, 0xC0A000, 64);
  snes_io_write8(0x4801, 0x0C);
  ASSERT_EQ(abus_reads(0xC0A000, 7), head(cart.stream_d, 7));
  sdd1_dma_channel_start(sdd1, 3, 0xC08000, 64);
  ASSERT_EQ(dma_reads(sdd1, 3, 9), head(cart.stream_c, 9));

  ASSERT_TRUE(load_machine_image(saved));
  // Each stream starts again at its first byte from the loaded registers.
  EXPECT_EQ(abus_reads(0xC08000, 6), head(cart.stream_c, 6));
  EXPECT_EQ(dma_reads(sdd1, 3, 6), head(cart.stream_d, 6));
  EXPECT_EQ(sdd1->dma[3].remaining, 64u - 5 - 6);
}

}  // namespace

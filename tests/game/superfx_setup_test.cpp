// The SuperFX's set-up: the record bound to a power-of-two ROM and the
// cartridge's RAM.
#include "game/superfx_setup.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "coprocessors/superfx.h"
#include "rom_fixture.h"

namespace {

std::vector<uint8_t> numbered(uint32_t size) {
  std::vector<uint8_t> image(size);
  for (uint32_t i = 0; i < size; i++) image[i] = filler_byte(i / kKiB);
  return image;
}

TEST(SuperFxSetup, APowerOfTwoRomIsBoundAsItIs) {
  std::vector<uint8_t> rom = numbered(64 * kKiB);
  std::vector<uint8_t> ram(32 * kKiB);
  GsuState* gsu = superfx_setup_create(rom.data(), 64 * kKiB, ram.data(), 32 * kKiB);
  ASSERT_NE(gsu, nullptr);
  EXPECT_EQ(gsu->rom, rom.data());
  EXPECT_EQ(gsu->rom_size, 64 * kKiB);
  EXPECT_EQ(gsu->rom_mask, 64 * kKiB - 1);
  EXPECT_EQ(gsu->ram, ram.data());
  EXPECT_EQ(gsu->ram_mask, 32 * kKiB - 1);
  EXPECT_EQ(gsu->vcr, 4) << "reset";
  EXPECT_EQ(gsu->pc_hook_count, 0);
  EXPECT_EQ(gsu->replay_mode, kGsuReplayOff);
  EXPECT_EQ(gsu->capture, nullptr);
  superfx_setup_destroy(gsu);
  superfx_setup_destroy(nullptr);
}

// Sizes in KiB, and which KiB of the image each KiB of the mirrored ROM
// shows, for the parts that tell the rule apart.
TEST(SuperFxSetup, AnotherSizeIsMirroredUpToAPowerOfTwo) {
  const struct {
    uint32_t size_kib, mirrored_kib;
    std::vector<std::pair<uint32_t, uint32_t>> shows;  // {mirrored KiB, image KiB}
  } cases[] = {
      {48, 64, {{0, 0}, {31, 31}, {32, 32}, {47, 47}, {48, 32}, {63, 47}}},
      {3 * 1024, 4 * 1024, {{2048, 2048}, {3072, 2048}, {4095, 3071}}},
      {2816, 4096, {{2048, 2048}, {2560, 2560}, {2816, 2560}, {3072, 2048}, {3583, 2559}, {3584, 2560}, {3840, 2560}, {4095, 2815}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size_kib);
    std::vector<uint8_t> rom(c.size_kib * kKiB);
    for (uint32_t i = 0; i < rom.size(); i++) rom[i] = static_cast<uint8_t>(i / kKiB);
    // The KiB number's low byte, and the byte within the KiB, tell a KiB apart.
    for (uint32_t k = 0; k < c.size_kib; k++) rom[k * kKiB + 1] = static_cast<uint8_t>(k >> 8);
    GsuState* gsu = superfx_setup_create(rom.data(), static_cast<uint32_t>(rom.size()), nullptr, 0);
    ASSERT_NE(gsu, nullptr);
    EXPECT_NE(gsu->rom, rom.data()) << "a copy of its own";
    EXPECT_EQ(gsu->rom_size, c.mirrored_kib * kKiB);
    for (const auto& [mirrored, image] : c.shows) {
      EXPECT_EQ(gsu->rom[mirrored * kKiB], static_cast<uint8_t>(image)) << mirrored;
      EXPECT_EQ(gsu->rom[mirrored * kKiB + 1], static_cast<uint8_t>(image >> 8)) << mirrored;
    }
    // The cartridge's padding after it: a word read at the last byte.
    EXPECT_EQ(gsu->rom[gsu->rom_size], gsu->rom[0]);
    EXPECT_EQ(gsu->ram, nullptr);
    EXPECT_EQ(gsu->ram_size, 0u);
    superfx_setup_destroy(gsu);
  }
}

}  // namespace

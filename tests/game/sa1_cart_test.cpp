// An SA-1 cartridge of our own through the machine built from any ROM: the
// program of tests/game/roms/sa1_program.s, both CPUs' code in its first bank,
// in a 256 KiB image with the SA-1 header this test writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "coprocessors/sa1.h"
#include "core/cart/cart.h"
#include "core/console/frame.h"
#include "core/cpu/interp.h"
#include "core/machine/machine.h"
#include "game/dustfall_game.h"
#include "host/base/game_info.h"
#include "rom_fixture.h"

namespace {

constexpr uint32_t kImageSize = 256 * kKiB;

std::vector<uint8_t> sa1_cartridge(const char* name = "sa1_program") {
  const std::vector<uint8_t> program = load_test_rom(name);
  EXPECT_EQ(program.size(), 32 * kKiB);
  std::vector<uint8_t> image(kImageSize);
  for (uint32_t i = 0; i < kImageSize; i++) image[i] = filler_byte(i);
  std::copy(program.begin(), program.end(), image.begin());
  uint8_t* header = image.data() + 0x7FC0;
  header[0x15] = 0x23;                          // map mode: SA-1
  header[0x16] = 0x35;                          // chip: SA-1, RAM, battery
  header[0x17] = rom_size_code_for(kImageSize);
  header[0x18] = 3;                             // 8 KiB of BW-RAM
  put_checksum(image, 0x7FC0, 0, true);
  put_checksum(image, 0x7FC0, plain_checksum(image), true);
  return image;
}

class Sa1Cartridge : public testing::Test {
 protected:
  void SetUp() override {
    snes_set_game_info(&kDustfallGameInfo);
    ASSERT_TRUE(built_.build(sa1_cartridge()));
  }
  void run_frames(int count) {
    for (int i = 0; i < count; i++) snes_run_frame(0);
  }
  uint16_t wram16(uint32_t offset) const { return static_cast<uint16_t>(g_wram[offset] | g_wram[offset + 1] << 8); }

  BuiltMachine built_;
};

TEST_F(Sa1Cartridge, TheConstructionBuildsTheChipWithItsBusAndBwram) {
  const CartState* cart = g_snes->cart;
  EXPECT_EQ(cart->mapper_type, kMapperSa1);
  ASSERT_NE(cart->sa1, nullptr);
  const Sa1State* sa1 = cart->sa1;
  EXPECT_EQ(sa1->rom, cart->rom);
  EXPECT_EQ(sa1->rom_size, kImageSize);
  EXPECT_EQ(sa1->bwram, cart->sram);
  EXPECT_EQ(sa1->bwram_size, 8 * kKiB);
  ASSERT_NE(sa1->cpu, nullptr);
  EXPECT_NE(sa1->cpu->read8, nullptr);
  EXPECT_EQ(sa1->cpu->context, sa1);
  // The power cycle holds it in reset.
  EXPECT_EQ(sa1->regs[kSa1RegReset], 1);
  EXPECT_EQ(sa1->regs[kSa1RegBwramProtect], 15);
}

TEST_F(Sa1Cartridge, TheProgramRunsItsThreeStepsAndSignalsEachBack) {
  run_frames(3);
  EXPECT_EQ(snes_floor_stopped(), 0);
  ASSERT_EQ(g_wram[0x15], 1) << "done; SA-1 IRQs taken: " << int{g_wram[0x11]};
  EXPECT_EQ(g_wram[0x11], 3);
  EXPECT_EQ(g_wram[0x12], 1);
  EXPECT_EQ(g_wram[0x13], 2);
  EXPECT_EQ(g_wram[0x14], 3);
  // Each handler ran once: the NMI came on its edge, the IRQ ended when its
  // flag was cleared.
  EXPECT_EQ(g_wram[0x28], 1) << "NMI handler runs";
  EXPECT_EQ(g_wram[0x29], 1) << "IRQ handler runs";
  // $1234 x $0100, and -100 / 7 = -15 remainder 5.
  EXPECT_EQ(wram16(0x20) | uint32_t{wram16(0x22)} << 16, 0x00123400u);
  EXPECT_EQ(wram16(0x24), static_cast<uint16_t>(-15));
  EXPECT_EQ(wram16(0x26), 5);
  // The DMA copied the ROM table.
  const uint8_t table[16] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                             0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xF0, 0x0F};
  for (int i = 0; i < 16; i++) EXPECT_EQ(g_wram[0x30 + i], table[i]) << i;
}

TEST_F(Sa1Cartridge, AMainCpuInWaiWakesWhereTheChipRaisesItsIrq) {
  // The SA-1 counts 5,000 turns of 10 master clocks before its first IRQ,
  // some 37 lines after it starts; waiting for vblank would wake it at 225.
  run_frames(1);
  ASSERT_GE(g_wram[0x11], 1);
  EXPECT_GE(g_wram[0x10], 36);
  EXPECT_LE(g_wram[0x10], 42);
}

TEST_F(Sa1Cartridge, ASavedStateGoesOnAsTheMachineItWasSavedFrom) {
  run_frames(1);
  const std::vector<uint8_t> image = save_machine_image();
  run_frames(2);
  const std::vector<uint8_t> wram(g_wram, g_wram + 0x40);
  ASSERT_TRUE(load_machine_image(image));
  run_frames(2);
  EXPECT_EQ(std::vector<uint8_t>(g_wram, g_wram + 0x40), wram);
}

// tests/game/roms/sa1_poll.s: the SA-1 stores a byte some 37 lines after it
// starts. A polling loop that read only memory nobody else wrote would be a
// spin, and the floor would idle it away to vblank.
TEST(Sa1CartridgePoll, AMainCpuPollingIramSeesTheSa1sStoreWhenItLands) {
  snes_set_game_info(&kDustfallGameInfo);
  BuiltMachine built;
  ASSERT_TRUE(built.build(sa1_cartridge("sa1_poll")));
  snes_run_frame(0);
  ASSERT_EQ(g_wram[0x11], 1);
  EXPECT_GE(g_wram[0x10], 36);
  EXPECT_LE(g_wram[0x10], 42);
}

}  // namespace

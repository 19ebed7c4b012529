// A SuperFX cartridge of our own through the machine built from any ROM: the
// program of tests/game/roms/superfx_wake.s, with the SuperFX header fields
// this test writes.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "coprocessors/superfx.h"
#include "core/cart/cart.h"
#include "core/console/frame.h"
#include "core/cpu/interp.h"
#include "core/machine/machine.h"
#include "game/dustfall_game.h"
#include "host/base/game_info.h"
#include "rom_fixture.h"

namespace {

constexpr uint32_t kWakeStartLine = 0x10, kWakeLine = 0x11, kWakeSfrHigh = 0x12, kWakeDone = 0x13, kWakeTurnsLeft = 0x14;

// The extended header ($7FDA = $33) gives 32 KiB of RAM in its
// expansion-RAM byte; the SRAM code gives none.
std::vector<uint8_t> superfx_cartridge() {
  std::vector<uint8_t> image = load_test_rom("superfx_wake");
  EXPECT_EQ(image.size(), 32 * kKiB);
  uint8_t* header = image.data() + 0x7FC0;
  header[0x16] = 0x15;  // chip: SuperFX, RAM, battery
  header[0x18] = 0;
  header[0x1A] = 0x33;
  header[-3] = 5;  // expansion RAM: 1 KiB << 5
  put_checksum(image, 0x7FC0, 0, true);
  put_checksum(image, 0x7FC0, plain_checksum(image), true);
  return image;
}

class SuperFxCartridge : public testing::Test {
 protected:
  void SetUp() override {
    snes_set_game_info(&kDustfallGameInfo);
    ASSERT_TRUE(built_.build(superfx_cartridge()));
  }
  void run_frames(int count) {
    for (int i = 0; i < count; i++) snes_run_frame(0);
  }
  GsuState* gsu() const { return g_snes->cart->superfx; }

  BuiltMachine built_;
};

TEST_F(SuperFxCartridge, TheConstructionBindsTheGsuToTheRomAndTheBatteryRam) {
  const CartState* cart = g_snes->cart;
  EXPECT_EQ(cart->mapper_type, kMapperSuperFx);
  ASSERT_NE(gsu(), nullptr);
  EXPECT_EQ(gsu()->rom, cart->rom);
  EXPECT_EQ(gsu()->rom_size, 32 * kKiB);
  EXPECT_EQ(gsu()->ram, cart->sram);
  EXPECT_EQ(gsu()->ram_size, 32 * kKiB);
  EXPECT_EQ(g_sram_size, static_cast<int>(32 * kKiB)) << "saved as the battery RAM";
  EXPECT_EQ(gsu()->vcr, 4) << "the power cycle reset it";
}

// The HDMA's tables and the bridge's previews read the image through the
// cartridge's ROM pointer.
TEST_F(SuperFxCartridge, TheRomIsReachedDirectlyWhereTheMapShowsIt) {
  CartState* cart = g_snes->cart;
  EXPECT_EQ(cart_rom_pointer(cart, 0x00, 0x8000), cart->rom);
  EXPECT_EQ(cart_rom_pointer(cart, 0x80, 0xFFC0), cart->rom + 0x7FC0);
  EXPECT_EQ(cart_rom_pointer(cart, 0x40, 0x1234), cart->rom + 0x1234);
  EXPECT_EQ(cart_rom_pointer(cart, 0x00, 0x3030), nullptr);
  EXPECT_EQ(cart_rom_pointer(cart, 0x70, 0x0000), nullptr);
}

TEST_F(SuperFxCartridge, AMainCpuInWaiWakesWhereTheGsuStops) {
  // The job takes some 54,000 master clocks, about 40 lines; waiting for the
  // next beam event would wake the CPU at vblank.
  run_frames(1);
  ASSERT_EQ(g_wram[kWakeDone], 1);
  EXPECT_EQ(g_wram[kWakeTurnsLeft] | g_wram[kWakeTurnsLeft + 1] << 8, 0) << "the job ran whole";
  EXPECT_EQ(g_wram[kWakeSfrHigh] & 0x80, 0x80) << "the IRQ bit was up";
  const int lines = g_wram[kWakeLine] - g_wram[kWakeStartLine];
  EXPECT_GE(lines, 38);
  EXPECT_LE(lines, 42);
  EXPECT_FALSE(gsu_irq_read_flag(gsu())) << "acknowledged";
}

TEST_F(SuperFxCartridge, AResetPutsTheGsuClockOnTheMasterClock) {
  run_frames(3);
  ASSERT_GT(g_cpu.master_clock, 1000000u);
  snes_power_cycle(0);
  EXPECT_EQ(gsu()->clock, g_cpu.master_clock);
  EXPECT_EQ(gsu()->owed, 0);
  // The job after the reset starts where the CPU starts it, and its STOP is
  // noted as the same 40 lines later.
  run_frames(1);
  ASSERT_EQ(g_wram[kWakeDone], 1);
  const int lines = g_wram[kWakeLine] - g_wram[kWakeStartLine];
  EXPECT_GE(lines, 38);
  EXPECT_LE(lines, 42);
}

TEST_F(SuperFxCartridge, AStateFromAnEarlierRunLoadsOnTheLiveClockWithItsDebt) {
  run_frames(5);
  const std::vector<uint8_t> image = save_machine_image();
  const int64_t owed = gsu()->owed;
  const uint64_t saved_clock = gsu()->clock;
  // A new machine, as a later process builds it: its master clock starts
  // afresh, below the saved GSU clock.
  snes_machine_destroy();
  ASSERT_TRUE(built_.build(superfx_cartridge()));
  ASSERT_LT(g_cpu.master_clock, saved_clock);
  ASSERT_TRUE(load_machine_image(image));
  EXPECT_EQ(gsu()->clock, g_cpu.master_clock);
  EXPECT_EQ(gsu()->owed, owed);
}

TEST_F(SuperFxCartridge, ASavedStateGoesOnAsTheMachineItWasSavedFrom) {
  run_frames(1);
  const std::vector<uint8_t> image = save_machine_image();
  run_frames(2);
  const std::vector<uint8_t> wram(g_wram, g_wram + 0x20);
  const GsuState after = *gsu();
  ASSERT_TRUE(load_machine_image(image));
  run_frames(2);
  EXPECT_EQ(std::vector<uint8_t>(g_wram, g_wram + 0x20), wram);
  EXPECT_EQ(gsu()->r[12].value, after.r[12].value);
  EXPECT_EQ(gsu()->step_count - after.step_count, 0u) << "no GSU work after the job";
}

}  // namespace

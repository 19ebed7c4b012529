// A DSP-1 cartridge of our own through the stand-in SnesInit: the board the
// core serves (HiROM, ports at $00-$1F:6000-7FFF), a program that asks the
// chip for a product and keeps it in WRAM, the firmware file the set-up
// looks for, and the chip's clock across a power cycle and a state load.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "coprocessors/dsp1.h"
#include "core/cart/cart.h"
#include "core/console/machine_state.h"
#include "core/cpu/interp.h"
#include "core/machine/machine.h"
#include "game/dsp1_setup.h"
#include "host/base/file_io.h"
#include "rom_fixture.h"
#include "support/scratch_dir.h"

namespace {

constexpr uint64_t kMasterHz = 21477272;
constexpr uint64_t kDspHz = 7600000;

// At $00:8000, 65816 code: native mode, 8-bit registers; command $00 with
// $4000 and $4000 written to the data port $6000; the status port $7000
// polled until RQM; the product's two bytes stored at $0100 and $0101.
const uint8_t kMultiplyProgram[] = {
    0x78,              // sei
    0x18,              // clc
    0xFB,              // xce
    0xE2, 0x30,        // sep #$30
    0xA9, 0x00,        // lda #$00      command $00
    0x8D, 0x00, 0x60,  // sta $6000
    0xA9, 0x00,        // lda #$00      $4000
    0x8D, 0x00, 0x60,  // sta $6000
    0xA9, 0x40,        // lda #$40
    0x8D, 0x00, 0x60,  // sta $6000
    0xA9, 0x00,        // lda #$00      $4000
    0x8D, 0x00, 0x60,  // sta $6000
    0xA9, 0x40,        // lda #$40
    0x8D, 0x00, 0x60,  // sta $6000
    0xAD, 0x00, 0x70,  // wait: lda $7000
    0x10, 0xFB,        // bpl wait
    0xAD, 0x00, 0x60,  // lda $6000
    0x8D, 0x00, 0x01,  // sta $0100
    0xAD, 0x00, 0x60,  // lda $6000
    0x8D, 0x01, 0x01,  // sta $0101
    0x80, 0xFE,        // bra *
};

// A HiROM board with the chip: chip type $03 is ROM and DSP, $05 adds
// battery RAM.
std::vector<uint8_t> dsp1_cartridge(uint32_t header_offset = 0xFFC0, uint8_t chip_type = 0x03) {
  RomSpec shape;
  shape.size = 128 * kKiB;
  shape.header_offset = header_offset;
  shape.map_mode = header_offset == 0xFFC0 ? 0x21 : 0x20;
  shape.chip_type = chip_type;
  shape.sram_size_code = chip_type == 0x05 ? 1 : 0;
  shape.reset_vector = 0x8000;
  std::vector<uint8_t> image = build_rom(shape);
  const uint32_t code = header_offset == 0xFFC0 ? 0x8000 : 0x0000;
  std::copy(std::begin(kMultiplyProgram), std::end(kMultiplyProgram), image.begin() + code);
  put_checksum(image, header_offset, 0, true);
  put_checksum(image, header_offset, plain_checksum(image), true);
  return image;
}

// The firmware variable for one test, and gone afterwards.
struct FirmwareVariable {
  explicit FirmwareVariable(const std::string& path) { setenv("BRINDLE_DSP1_ROM", path.c_str(), 1); }
  FirmwareVariable() { unsetenv("BRINDLE_DSP1_ROM"); }
  ~FirmwareVariable() { unsetenv("BRINDLE_DSP1_ROM"); }
};

TEST(Dsp1Cartridge, TheProgramReadsTheChipsProductInCommandMode) {
  FirmwareVariable none;
  BuiltMachine built;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(built.build(dsp1_cartridge(), kRomDriverFloor));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("[dsp1] no firmware"), std::string::npos);
  const CartState* cart = g_snes->cart;
  EXPECT_EQ(cart->mapper_type, kMapperDsp1HiRom);
  ASSERT_NE(cart->dsp1, nullptr);
  EXPECT_EQ(cart->dsp1->command_mode, 1u);
  EXPECT_EQ(cart_read(g_snes->cart, 0x00, 0x7000), 0x84) << "waiting for a command after the power cycle";

  auto frame = std::make_unique<RomFrame>();
  for (int i = 0; i < 3; i++) built.run_frame(frame.get());
  EXPECT_EQ(g_wram[0x100], 0x00);
  EXPECT_EQ(g_wram[0x101], 0x20) << "$4000 x $4000 >> 15";
  EXPECT_EQ(cart->dsp1->command_byte_counts[0x00], 1u);
}

TEST(Dsp1Cartridge, BoardsThatDecodeTheChipElsewhereAreRefused) {
  FirmwareVariable none;
  BuiltMachine built;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(built.build(dsp1_cartridge(0x7FC0)));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "SnesInit: DSP-1 LoROM boards are not supported (chip type $03): they decode the chip outside "
            "$00-$1F:6000-7FFF\n");
  EXPECT_EQ(g_snes, nullptr);
}

TEST(Dsp1Cartridge, TheFirmwareFileTheVariableNamesIsLoaded) {
  const std::string dir = test_scratch_dir("dsp1", "firmware");
  std::vector<uint8_t> firmware(kDsp1FirmwareFileSize, 0);
  firmware[0] = 0x56, firmware[1] = 0x34, firmware[2] = 0x12;  // program word 0
  firmware[6144] = 0xCD, firmware[6145] = 0xAB;                 // data word 0
  const std::string path = dir + "/dsp1b.rom";
  char message[256];
  ASSERT_TRUE(file_write_all(path.c_str(), firmware.data(), firmware.size(), message, sizeof message)) << message;
  const std::string short_path = dir + "/short.rom";
  ASSERT_TRUE(file_write_all(short_path.c_str(), firmware.data(), 100, message, sizeof message)) << message;

  {
    FirmwareVariable variable(path);
    BuiltMachine built;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(built.build(dsp1_cartridge()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[dsp1] firmware " + path + "\n");
    const Dsp1State* dsp1 = g_snes->cart->dsp1;
    EXPECT_EQ(dsp1->firmware_present, 1u);
    EXPECT_EQ(dsp1->command_mode, 0u);
    EXPECT_EQ(dsp1->program_rom[0], 0x123456u);
    EXPECT_EQ(dsp1->data_rom[0], 0xABCD);
  }
  {
    FirmwareVariable variable(short_path);
    BuiltMachine built;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(built.build(dsp1_cartridge()));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("100 bytes, where a DSP-1 firmware image has 8192; using the command engine"),
              std::string::npos)
        << said;
    EXPECT_EQ(g_snes->cart->dsp1->command_mode, 1u);
  }
}

// Master clock far into a session, then a power cycle and a load: the chip
// runs only the clocks after each, as if it had followed all along.
TEST(Dsp1Cartridge, ThePowerCycleAndAStateLoadPutTheChipOnTheMasterClock) {
  const std::string dir = test_scratch_dir("dsp1", "rebase");
  const std::vector<uint8_t> no_ops(kDsp1FirmwareFileSize, 0);  // every word a no-op
  const std::string path = dir + "/nops.rom";
  char message[256];
  ASSERT_TRUE(file_write_all(path.c_str(), no_ops.data(), no_ops.size(), message, sizeof message)) << message;
  FirmwareVariable variable(path);
  BuiltMachine built;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(built.build(dsp1_cartridge()));
  testing::internal::GetCapturedStderr();
  CartState* cart = g_snes->cart;
  Dsp1State* dsp1 = cart->dsp1;
  ASSERT_EQ(dsp1->firmware_present, 1u);

  constexpr uint64_t kUptime = uint64_t{1} << 40;
  constexpr uint64_t kN = 1234567;
  const uint64_t first = kN * kDspHz / kMasterHz;
  g_cpu.master_clock = kUptime;
  snes_power_cycle(0);
  ASSERT_EQ(dsp1->last_master_clock, kUptime) << "a chip left at 0 would run 14 hours at its first catch-up";
  const uint64_t before = dsp1->dsp_cycles;
  cart_catch_up(cart, kUptime + kN);
  EXPECT_EQ(dsp1->dsp_cycles - before, first);

  const std::vector<uint8_t> image = save_machine_image();
  g_cpu.master_clock = 2 * kUptime;
  ASSERT_TRUE(load_machine_image(image));
  ASSERT_EQ(dsp1->last_master_clock, 2 * kUptime);
  const uint64_t loaded = dsp1->dsp_cycles;
  cart_catch_up(cart, 2 * kUptime + kN);
  // The remainder of the first catch-up came back with the state.
  EXPECT_EQ(dsp1->dsp_cycles - loaded, (kN * kDspHz + kN * kDspHz % kMasterHz) / kMasterHz);

  // Run-ahead's rollback loads without the re-base: its snapshot puts the
  // master clock back itself.
  snes_set_load_rebases_chips(false);
  g_cpu.master_clock = 3 * kUptime;
  const bool rolled_back = load_machine_image(image);
  snes_set_load_rebases_chips(true);
  ASSERT_TRUE(rolled_back);
  EXPECT_EQ(dsp1->last_master_clock, 2 * kUptime + kN);
}

}  // namespace

// A Cx4 cartridge built in the test and run by the machine built from any
// ROM: the main CPU hands the chip its operands, starts a DMA and a program
// that sits in the cartridge ROM, waits for the chip and copies the results
// into WRAM.
#include "game/cx4_cartridge.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "coprocessors/cx4.h"
#include "core/cart/cart.h"
#include "core/console/frame.h"
#include "core/console/machine_state.h"
#include "core/machine/machine.h"
#include "rom_fixture.h"
#include "support/scratch_dir.h"

namespace {

// The main CPU's program at $00:8000, emulation mode with 8-bit registers.
const std::vector<uint8_t> kMainProgram = {
    0x78,                    // SEI
    0xA9, 0x56, 0x8D, 0x80, 0x7F,  // GPR 0 = $123456
    0xA9, 0x34, 0x8D, 0x81, 0x7F,  //
    0xA9, 0x12, 0x8D, 0x82, 0x7F,  //
    0xA9, 0x00, 0x8D, 0x83, 0x7F,  // GPR 1 = $000100
    0xA9, 0x01, 0x8D, 0x84, 0x7F,  //
    0xA9, 0x00, 0x8D, 0x85, 0x7F,  //
    0xA9, 0x00, 0x8D, 0x40, 0x7F,  // DMA source $00A000 (ROM offset $2000)
    0xA9, 0xA0, 0x8D, 0x41, 0x7F,  //
    0xA9, 0x00, 0x8D, 0x42, 0x7F,  //
    0xA9, 0x08, 0x8D, 0x43, 0x7F,  // 8 bytes
    0xA9, 0x00, 0x8D, 0x44, 0x7F,  //
    0xA9, 0x00, 0x8D, 0x45, 0x7F,  // to $006100, data RAM $100: writing $7F47 starts it
    0xA9, 0x61, 0x8D, 0x46, 0x7F,  //
    0xA9, 0x00, 0x8D, 0x47, 0x7F,  //
    0x2C, 0x5E, 0x7F, 0x30, 0xFB,  // wait: BIT $7F5E; BMI wait (busy)
    0xA9, 0x00, 0x8D, 0x49, 0x7F,  // program base $009000 (ROM offset $1000)
    0xA9, 0x90, 0x8D, 0x4A, 0x7F,  //
    0xA9, 0x00, 0x8D, 0x4B, 0x7F,  //
    0xA9, 0x00, 0x8D, 0x48, 0x7F,  // load cache page 0
    0xA9, 0x00, 0x8D, 0x4D, 0x7F,  // start PB 0
    0xA9, 0x00, 0x8D, 0x4E, 0x7F,  //
    0xA9, 0x00, 0x8D, 0x4F, 0x7F,  // start at word 0
    0x2C, 0x5E, 0x7F, 0x70, 0xFB,  // wait: BIT $7F5E; BVS wait (running or busy)
    0xAD, 0x20, 0x61, 0x8D, 0x00, 0x00,  // WRAM $00-$02 = data RAM $120-$122
    0xAD, 0x21, 0x61, 0x8D, 0x01, 0x00,  //
    0xAD, 0x22, 0x61, 0x8D, 0x02, 0x00,  //
    0xAD, 0x89, 0x7F, 0x8D, 0x03, 0x00,  // WRAM $03-$05 = GPR 3
    0xAD, 0x8A, 0x7F, 0x8D, 0x04, 0x00,  //
    0xAD, 0x8B, 0x7F, 0x8D, 0x05, 0x00,  //
    0xAD, 0x00, 0x61, 0x8D, 0x06, 0x00,  // WRAM $06, $07 = the first and last byte the DMA moved
    0xAD, 0x07, 0x61, 0x8D, 0x07, 0x00,  //
    0xAD, 0x5E, 0x7F, 0x8D, 0x08, 0x00,  // WRAM $08 = status: the halt's IRQ flag
    0xA9, 0x01, 0x8D, 0x51, 0x7F,        // mask the IRQ, which clears it
    0xAD, 0x5E, 0x7F, 0x8D, 0x09, 0x00,  // WRAM $09 = status again
    0xAD, 0x8C, 0x7F, 0x8D, 0x0B, 0x00,  // WRAM $0B-$0D = GPR 4: a data-ROM word
    0xAD, 0x8D, 0x7F, 0x8D, 0x0C, 0x00,  //
    0xAD, 0x8E, 0x7F, 0x8D, 0x0D, 0x00,  //
    0xA9, 0xA5, 0x8D, 0x0A, 0x00,        // WRAM $0A = done
    0x80, 0xFE,                          // BRA *
};

// The chip's program at ROM offset $1000.
const std::vector<uint16_t> kCx4Program = {
    0x6060,  //  0  LD A, GPR 0            A = $123456
    0x8061,  //  1  ADD GPR 1              A = $123556
    0xE00C,  //  2  ST A, RAM data
    0x6412,  //  3  LD A, #$12
    0xDC04,  //  4  SHL #4                 A = $000120
    0xE01C,  //  5  ST A, DPR
    0x2814,  //  6  CALL 20
    0x6060,  //  7  LD A, GPR 0
    0x9861,  //  8  MUL GPR 1              MUL = $12345600
    0x6002,  //  9  LD A, MUL bits 0-23    A = $345600
    0xE063,  // 10  ST A, GPR 3
    0x7405,  // 11  RDROM #5
    0x6008,  // 12  LD A, ROM data
    0xE064,  // 13  ST A, GPR 4
    0xFC00,  // 14  HALT
    0, 0, 0, 0, 0,
    0xEC00,  // 20  WRRAM byte 0, [DPR + 0]
    0xED01,  // 21  WRRAM byte 1, [DPR + 1]
    0xEE02,  // 22  WRRAM byte 2, [DPR + 2]
    0x3C00,  // 23  RET
};

std::vector<uint8_t> cx4_cartridge() {
  RomSpec shape;
  shape.size = 128 * kKiB;
  shape.chip_type = 0xF5;  // with battery RAM
  shape.chip_subtype = 0x10;
  shape.sram_size_code = 3;
  std::vector<uint8_t> image = build_rom(shape);
  std::copy(kMainProgram.begin(), kMainProgram.end(), image.begin());
  for (size_t i = 0; i < kCx4Program.size(); i++) {
    image[0x1000 + 2 * i] = static_cast<uint8_t>(kCx4Program[i]);
    image[0x1000 + 2 * i + 1] = static_cast<uint8_t>(kCx4Program[i] >> 8);
  }
  for (uint8_t i = 0; i < 8; i++) image[0x2000 + i] = static_cast<uint8_t>(0xC0 + i);
  put_checksum(image, shape.header_offset, 0, true);
  put_checksum(image, shape.header_offset, plain_checksum(image), true);
  return image;
}

// BRINDLE_CX4_ROM for the length of one test.
struct DataRomVariable {
  explicit DataRomVariable(const std::string& path) { setenv("BRINDLE_CX4_ROM", path.c_str(), 1); }
  ~DataRomVariable() { unsetenv("BRINDLE_CX4_ROM"); }
  DataRomVariable(const DataRomVariable&) = delete;
  DataRomVariable& operator=(const DataRomVariable&) = delete;
};

std::string write_file(const std::string& dir, const char* name, const std::vector<uint8_t>& bytes) {
  const std::string path = dir + "/" + name;
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return path;
}

// A data ROM of our own: word i holds i x $010101 (cut to 24 bits).
std::vector<uint8_t> data_rom_file() {
  std::vector<uint8_t> bytes(kCx4DataRomFileSize);
  for (uint32_t i = 0; i < kCx4DataRomWords; i++)
    for (int b = 0; b < 3; b++) bytes[3 * i + b] = static_cast<uint8_t>(i);
  return bytes;
}

TEST(Cx4Cartridge, TheMainCpuRunsAProgramOnTheChipAndReadsItsResults) {
  const std::string dir = test_scratch_dir("cx4", "program");
  DataRomVariable variable(write_file(dir, "cx4.rom", data_rom_file()));
  BuiltMachine built;
  ASSERT_TRUE(built.build(cx4_cartridge()));
  const CartState* cart = g_snes->cart;
  ASSERT_EQ(cart->mapper_type, kMapperCx4);
  ASSERT_NE(cart->cx4, nullptr);
  EXPECT_EQ(cart->cx4->rom, cart->rom);
  ASSERT_NE(cart->sram, nullptr);
  EXPECT_EQ(cart->cx4->sram, cart->sram);
  EXPECT_EQ(cart->cx4->sram_size, 8 * kKiB);
  EXPECT_EQ(cart->cx4->data_rom_loaded, 1u);

  for (int frame = 0; frame < 3 && g_wram[0x0A] != 0xA5; frame++) snes_floor_run_frame();
  ASSERT_EQ(g_wram[0x0A], 0xA5) << "the program did not finish";
  EXPECT_FALSE(snes_floor_stopped());
  const uint8_t expected[] = {
      0x56, 0x35, 0x12,  // $123456 + $000100
      0x00, 0x56, 0x34,  // the low 24 bits of $123456 x $100
      0xC0, 0xC7,        // the DMA's bytes
      0x02, 0x00,        // status after the halt, and after the mask cleared the IRQ
  };
  for (size_t i = 0; i < sizeof expected; i++) EXPECT_EQ(g_wram[i], expected[i]) << "WRAM " << i;
  EXPECT_EQ(g_wram[0x0B], 5);
  EXPECT_EQ(g_wram[0x0C], 5);
  EXPECT_EQ(g_wram[0x0D], 5);
  EXPECT_FALSE(cart->cx4->irq_line);
}

TEST(Cx4Cartridge, WithoutTheDataRomTheMachineRunsAndSaysSo) {
  const std::string dir = test_scratch_dir("cx4", "missing");
  const std::string path = dir + "/absent.rom";
  DataRomVariable variable(path);
  BuiltMachine built;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(built.build(cx4_cartridge()));
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("SnesInit: no Cx4 data ROM: cannot open " + path), std::string::npos) << said;
  EXPECT_EQ(g_snes->cart->cx4->data_rom_loaded, 0u);

  testing::internal::CaptureStderr();
  for (int frame = 0; frame < 3 && g_wram[0x0A] != 0xA5; frame++) snes_floor_run_frame();
  const std::string warned = testing::internal::GetCapturedStderr();
  ASSERT_EQ(g_wram[0x0A], 0xA5);
  EXPECT_EQ(g_wram[0x00], 0x56);
  EXPECT_EQ(g_wram[0x0B] | g_wram[0x0C] | g_wram[0x0D], 0) << "the data ROM reads 0";
  EXPECT_NE(warned.find("[cx4] RDROM executed before"), std::string::npos);
}

TEST(Cx4Cartridge, ADataRomOfAnotherSizeIsRefusedWithItsSize) {
  const std::string dir = test_scratch_dir("cx4", "short");
  DataRomVariable variable(write_file(dir, "cx4.rom", std::vector<uint8_t>(2048, 1)));
  BuiltMachine built;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(built.build(cx4_cartridge()));
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(said, "SnesInit: the Cx4 data ROM " + dir +
                      "/cx4.rom is 2048 bytes long, not 3072; the chip's constants read as 0\n");
  EXPECT_EQ(g_snes->cart->cx4->data_rom_loaded, 0u);
}

TEST(Cx4Cartridge, TheDataRomPathFollowsTheVariable) {
  char path[256];
  {
    DataRomVariable variable("/somewhere/cx4-s169.bin");
    ASSERT_TRUE(cx4_data_rom_path(path, sizeof path));
    EXPECT_STREQ(path, "/somewhere/cx4-s169.bin");
    EXPECT_FALSE(cx4_data_rom_path(path, 8)) << "too long for the room";
  }
  ASSERT_TRUE(cx4_data_rom_path(path, sizeof path));
  const std::string beside(path);
  EXPECT_EQ(beside.substr(beside.size() - 8), "/cx4.rom");
  EXPECT_EQ(beside.front(), '/');
}

// The chip's clock follows the master clock through a power cycle and a
// load: whatever the uptime, the chip never runs the time before.
TEST(Cx4Cartridge, ResetAndLoadPutTheChipClockOnTheMasterClock) {
  const std::string dir = test_scratch_dir("cx4", "clock");
  DataRomVariable variable(dir + "/absent.rom");
  BuiltMachine built;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(built.build(cx4_cartridge()));
  testing::internal::GetCapturedStderr();
  Cx4State* cx4 = g_snes->cart->cx4;

  constexpr uint64_t kUptime = uint64_t{1} << 40;
  g_cpu.master_clock = kUptime;
  snes_power_cycle(0);
  EXPECT_EQ(cx4->last_master_clock, kUptime);
  EXPECT_EQ(cx4->owed_steps, 0);
  testing::internal::CaptureStderr();
  snes_floor_run_frame();
  testing::internal::GetCapturedStderr();  // the data ROM's warning
  const std::vector<uint8_t> image = save_machine_image();

  g_cpu.master_clock += uint64_t{1} << 30;
  cx4->last_master_clock = 0;
  ASSERT_TRUE(load_machine_image(image));
  EXPECT_EQ(cx4->last_master_clock, g_cpu.master_clock);
}

}  // namespace

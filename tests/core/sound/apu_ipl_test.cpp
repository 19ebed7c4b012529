// The IPL boot ROM on the sound unit: the compiled bytes, the $AA/$BB
// greeting after reset and a block upload through the standard protocol,
// driven from the 65816 side of the ports.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/sound/apu.h"
#include "core/sound/spc700.h"
#include "tests/core/sound/apu_fixture.h"

namespace {

TEST(ApuIpl, CompiledRomMatchesTheHardwareData) {
  std::ifstream file(BRINDLE_SHARED_DIR "/hwdata/spc700-ipl-rom.txt");
  std::vector<int> bytes;
  std::string token;
  while (file >> token) bytes.push_back(std::stoi(token, nullptr, 16));
  ASSERT_EQ(bytes.size(), 64u);
  for (int i = 0; i < 64; i++) EXPECT_EQ(kSpcIplRom[i], bytes[i]) << "byte " << i;
}

// The 65816's side of the upload protocol.
struct IplHost {
  ApuUnit& unit;

  void write(int port, uint8_t value) { apu_write_port_now(unit.apu.get(), port, value); }
  // Runs the sound unit until an output port shows the value.
  bool wait_for(int port, uint8_t value, int limit = 200000) {
    for (int i = 0; i < limit; i++) {
      if (unit.apu->output_ports[port] == value) return true;
      apu_step_cycle(unit.apu.get());
    }
    return false;
  }
  bool upload(uint16_t address, const std::vector<uint8_t>& bytes, uint16_t entry) {
    if (!wait_for(0, 0xAA) || !wait_for(1, 0xBB)) return false;
    write(2, static_cast<uint8_t>(address));
    write(3, static_cast<uint8_t>(address >> 8));
    write(1, 1);  // nonzero: a block follows
    write(0, 0xCC);
    if (!wait_for(0, 0xCC)) return false;
    for (size_t i = 0; i < bytes.size(); i++) {
      write(1, bytes[i]);
      write(0, static_cast<uint8_t>(i));
      if (!wait_for(0, static_cast<uint8_t>(i))) return false;
    }
    // Port 1 = 0 ends the transfer; port 0 jumps ahead by two.
    write(2, static_cast<uint8_t>(entry));
    write(3, static_cast<uint8_t>(entry >> 8));
    write(1, 0);
    write(0, static_cast<uint8_t>(bytes.size() + 1));
    return wait_for(0, static_cast<uint8_t>(bytes.size() + 1));
  }
};

TEST(ApuIpl, ResetStartsInTheRomOnTheEighthCycle) {
  ApuUnit u;
  EXPECT_EQ(u.spc.pc, 0xFFC0);
  EXPECT_EQ(u.apu->ipl_enable, 1);
  u.run(7);
  EXPECT_EQ(u.spc.pc, 0xFFC0);
  u.run(1);
  EXPECT_EQ(u.spc.pc, 0xFFC2);  // MOV X,#$EF executed
  EXPECT_EQ(u.spc.x, 0xEF);
}

TEST(ApuIpl, ClearsZeroPageAndGreetsWithAaBb) {
  ApuUnit u;
  u.apu->ram[0x01] = 0x55;
  u.apu->ram[0x80] = 0x55;
  u.apu->ram[0xEF] = 0x55;
  IplHost host{u};
  ASSERT_TRUE(host.wait_for(0, 0xAA));
  u.run(16);
  EXPECT_EQ(u.apu->output_ports[0], 0xAA);
  EXPECT_EQ(u.apu->output_ports[1], 0xBB);
  EXPECT_EQ(u.apu->ram[0x01], 0x00);
  EXPECT_EQ(u.apu->ram[0x80], 0x00);
  EXPECT_EQ(u.apu->ram[0xEF], 0x00);
  EXPECT_EQ(u.spc.sp, 0xEF);
}

TEST(ApuIpl, UploadsABlockAndJumpsToIt) {
  ApuUnit u;
  IplHost host{u};
  // MOV $F7,#$5A; MOV $F6,A; BRA *
  const std::vector<uint8_t> program = {0x8F, 0x5A, 0xF7, 0xE8, 0x3C, 0xC4, 0xF6, 0x2F, 0xFE};
  ASSERT_TRUE(host.upload(0x0300, program, 0x0300));
  for (size_t i = 0; i < program.size(); i++) EXPECT_EQ(u.apu->ram[0x0300 + i], program[i]) << "byte " << i;
  u.run(64);
  EXPECT_EQ(u.apu->output_ports[3], 0x5A);
  EXPECT_EQ(u.apu->output_ports[2], 0x3C);
  EXPECT_GE(u.spc.pc, 0x0307);
  EXPECT_LE(u.spc.pc, 0x0309);
}

TEST(ApuIpl, UploadsTwoBlocksBeforeJumping) {
  ApuUnit u;
  IplHost host{u};
  ASSERT_TRUE(host.wait_for(0, 0xAA));
  ASSERT_TRUE(host.wait_for(1, 0xBB));
  // First block at $0400, then a second one at $0500 announced by a nonzero
  // port 1 and a jump of two in port 0.
  host.write(2, 0x00);
  host.write(3, 0x04);
  host.write(1, 1);
  host.write(0, 0xCC);
  ASSERT_TRUE(host.wait_for(0, 0xCC));
  const uint8_t first[] = {0x11, 0x22, 0x33};
  for (uint8_t i = 0; i < 3; i++) {
    host.write(1, first[i]);
    host.write(0, i);
    ASSERT_TRUE(host.wait_for(0, i));
  }
  host.write(2, 0x00);
  host.write(3, 0x05);
  host.write(1, 1);
  host.write(0, 4);
  ASSERT_TRUE(host.wait_for(0, 4));
  // The second block starts its index at 0 again.
  host.write(1, 0x44);
  host.write(0, 0);
  ASSERT_TRUE(host.wait_for(0, 0));
  u.run(32);  // the echo comes before the store
  EXPECT_EQ(u.apu->ram[0x0400], 0x11);
  EXPECT_EQ(u.apu->ram[0x0402], 0x33);
  EXPECT_EQ(u.apu->ram[0x0500], 0x44);
}

}  // namespace

#include "core/bus/joypad.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/bus/io_regs.h"
#include "core/machine/machine.h"
#include "host/base/state_stream.h"

namespace {

// Pad word bits as the host gives them.
constexpr uint16_t kB = 1 << 0;
constexpr uint16_t kY = 1 << 1;
constexpr uint16_t kSelect = 1 << 2;
constexpr uint16_t kStart = 1 << 3;
constexpr uint16_t kUp = 1 << 4;
constexpr uint16_t kRight = 1 << 7;
constexpr uint16_t kA = 1 << 8;
constexpr uint16_t kR = 1 << 11;

// A bare machine and a joypad block with the given multitaps, straight out of
// reset.
struct Pads {
  explicit Pads(bool tap1 = false, bool tap2 = false) {
    saved = g_joypad;
    g_joypad = JoypadState{};
    joypad_set_multitap(0, tap1);
    joypad_set_multitap(1, tap2);
    joypad_reset();
  }
  ~Pads() { g_joypad = saved; }

  uint8_t read(uint16_t address) { return snes_io_reg_read(&machine, address, 0); }
  void strobe(uint8_t value) { snes_io_reg_write(&machine, 0x4016, value); }
  // Strobe high then low, as a game's manual read starts.
  void latch() {
    strobe(1);
    strobe(0);
  }
  // `count` reads of a port's data line (bit 0 = D0, bit 1 = D1).
  std::string serial(uint16_t address, int line, int count) {
    std::string bits;
    for (int i = 0; i < count; ++i) bits += ((read(address) >> line) & 1) ? '1' : '0';
    return bits;
  }

  SnesState machine = {};
  JoypadState saved;
};

// The order a pad shifts out: B Y Select Start Up Down Left Right A X L R,
// then four 0 bits (the pad's signature), then 1s.
std::string shifted(uint16_t word) {
  std::string bits;
  for (int i = 0; i < 16; ++i) bits += ((word >> i) & 1) ? '1' : '0';
  return bits;
}

//-----------------------------------------------------------------------------
// Layout and configuration
//-----------------------------------------------------------------------------

TEST(JoypadBlock, SerializesTheFiftyEightBytesAsLaidOut) {
  Pads pads(true, false);
  joypad_set_pad(3, 0x0ABC);
  g_joypad.autoread_words[2] = 0x1234;
  std::vector<uint8_t> buffer(64, 0xEE);
  StateStream save = state_stream_memory(buffer.data(), buffer.size(), kStateSave);
  joypad_serialize(&save);
  ASSERT_EQ(save.position, 58u);
  EXPECT_EQ(buffer[6], 0xBC);   // pad 3, little-endian
  EXPECT_EQ(buffer[7], 0x0A);
  EXPECT_EQ(buffer[16], 1);     // seat 0 present
  EXPECT_EQ(buffer[20], 1);     // seat 4 present
  EXPECT_EQ(buffer[21], 0);
  EXPECT_EQ(buffer[24], 1);     // multitap on port 1
  EXPECT_EQ(buffer[25], 0);
  EXPECT_EQ(buffer[52], 0x34);  // auto-read word 2
  EXPECT_EQ(buffer[53], 0x12);
  EXPECT_EQ(buffer[58], 0xEE);

  g_joypad = JoypadState{};
  StateStream load = state_stream_memory(buffer.data(), buffer.size(), kStateLoad);
  joypad_serialize(&load);
  EXPECT_EQ(g_joypad.pad_words[3], 0x0ABC);
  EXPECT_EQ(g_joypad.autoread_words[2], 0x1234);
  EXPECT_EQ(joypad_seat_count(), 5);
}

TEST(JoypadBlock, SetPadMasksToTwelveBitsAndIgnoresOtherSeats) {
  Pads pads;
  joypad_set_pad(7, 0xFFFF);
  joypad_set_pad(8, 0x0123);
  joypad_set_pad(-1, 0x0123);
  EXPECT_EQ(g_joypad.pad_words[7], 0x0FFF);
  for (int seat = 0; seat < 7; ++seat) EXPECT_EQ(g_joypad.pad_words[seat], 0);
}

TEST(JoypadBlock, MultitapValues) {
  struct Case {
    const char* value;
    bool understood;
    int port1, port2, seats;
  };
  const Case cases[] = {
      {"port1", true, 1, 0, 5}, {"1", true, 1, 0, 5},   {"port2", true, 0, 1, 5}, {"2", true, 0, 1, 5},
      {"both", true, 1, 1, 8},  {"8", true, 1, 1, 8},   {"off", true, 0, 0, 2},   {"none", true, 0, 0, 2},
      {"0", true, 0, 0, 2},     {"", true, 1, 0, 5},    {"three", false, 1, 0, 5}, {"BOTH", false, 1, 0, 5},
  };
  for (const Case& c : cases) {
    Pads pads(true, false);  // the starting point an unchanged value keeps
    SCOPED_TRACE(c.value);
    testing::internal::CaptureStdout();
    EXPECT_EQ(joypad_configure_multitap(c.value), c.understood);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(joypad_multitap_on(0), c.port1);
    EXPECT_EQ(joypad_multitap_on(1), c.port2);
    EXPECT_EQ(joypad_seat_count(), c.seats);
    if (!c.understood)
      EXPECT_EQ(out, std::string("SNES_MULTITAP=") + c.value +
                         " not understood (expected port1, port2, both, or off) — ignoring\n");
    else if (*c.value)
      EXPECT_EQ(out, "brindle: multitap port1=" + std::to_string(c.port1) + " port2=" + std::to_string(c.port2) + " (" +
                         std::to_string(c.seats) + " seats)\n");
    else
      EXPECT_EQ(out, "");
  }
  EXPECT_EQ(joypad_multitap_on(2), 0);
}

TEST(JoypadBlock, ResetKeepsMultitapsAndStartsBothIobitsHigh) {
  Pads pads(false, true);
  joypad_set_pad(2, 0x0FFF);
  joypad_write_wrio(0x00);
  g_joypad.autoread_valid = 1;
  g_joypad.seat_present[7] = 1;
  joypad_reset();
  EXPECT_EQ(joypad_multitap_on(1), 1);
  EXPECT_EQ(g_joypad.pad_words[2], 0);
  EXPECT_EQ(g_joypad.autoread_valid, 0);
  EXPECT_EQ(g_joypad.seat_present[7], 0);
  for (int seat = 0; seat < 5; ++seat) EXPECT_EQ(g_joypad.seat_present[seat], 1) << seat;
  // WRIO is $FF after a console reset.
  EXPECT_EQ(joypad_read_rdio(), 0xC0);
  EXPECT_EQ(g_joypad.iobit[0], 1);
  EXPECT_EQ(g_joypad.iobit[1], 1);
}

TEST(JoypadBlock, WrioBitsAreTheIobits) {
  Pads pads;
  joypad_write_wrio(0x40);
  EXPECT_EQ(g_joypad.iobit[0], 1);
  EXPECT_EQ(g_joypad.iobit[1], 0);
  EXPECT_EQ(joypad_read_rdio(), 0x40);
  joypad_write_wrio(0xBF);
  EXPECT_EQ(joypad_read_rdio(), 0x80);
}

TEST(JoypadBlock, PadBehindEachLine) {
  struct Case {
    bool tap1, tap2;
    uint8_t wrio;
    int port1_d0, port1_d1, port2_d0, port2_d1;
  };
  const Case cases[] = {
      {false, false, 0xC0, 0, -1, 1, -1}, {false, false, 0x00, 0, -1, 1, -1},
      {true, false, 0xC0, 0, 1, 4, -1},   {true, false, 0x80, 2, 3, 4, -1},
      {false, true, 0xC0, 0, -1, 1, 2},   {false, true, 0x40, 0, -1, 3, 4},
      {true, true, 0xC0, 0, 1, 4, 5},     {true, true, 0x00, 2, 3, 6, 7},
  };
  for (const Case& c : cases) {
    Pads pads(c.tap1, c.tap2);
    joypad_write_wrio(c.wrio);
    SCOPED_TRACE(testing::Message() << "taps " << c.tap1 << c.tap2 << " WRIO " << int(c.wrio));
    EXPECT_EQ(joypad_pad_index(0, 0), c.port1_d0);
    EXPECT_EQ(joypad_pad_index(0, 1), c.port1_d1);
    EXPECT_EQ(joypad_pad_index(1, 0), c.port2_d0);
    EXPECT_EQ(joypad_pad_index(1, 1), c.port2_d1);
  }
}

//-----------------------------------------------------------------------------
// Serial reads through $4016/$4017
//-----------------------------------------------------------------------------

TEST(JoypadSerial, PlainPadsShiftOutTheirWordsThenOnes) {
  Pads pads;
  pads.machine.pad1_word = kB | kStart | kRight | kR;
  pads.machine.pad2_word = kY | kA;
  pads.latch();
  EXPECT_EQ(pads.serial(0x4016, 0, 20), shifted(kB | kStart | kRight | kR) + "1111");
  EXPECT_EQ(pads.serial(0x4017, 0, 20), shifted(kY | kA) + "1111");
  EXPECT_EQ(pads.machine.serial_count[0], 16);
  EXPECT_EQ(pads.machine.serial_count[1], 16);
  EXPECT_EQ(pads.machine.latched_word[0], kB | kStart | kRight | kR);
  // Nothing drives D1 without a multitap.
  pads.latch();
  EXPECT_EQ(pads.serial(0x4016, 1, 17), std::string(17, '0'));
}

// $4017's bits 2-4 are tied on the console and read 1; $4016 has only its data
// bits.
TEST(JoypadSerial, PortTwoReadsItsFixedBits) {
  Pads pads;
  pads.machine.pad1_word = kB;
  pads.machine.pad2_word = kB;
  pads.latch();
  EXPECT_EQ(pads.read(0x4016), 0x01);
  EXPECT_EQ(pads.read(0x4017), 0x1D);
  EXPECT_EQ(pads.read(0x4016), 0x00);
  EXPECT_EQ(pads.read(0x4017), 0x1C);
}

TEST(JoypadSerial, StrobeHighReadsTheLiveBButtonWithoutShifting) {
  Pads pads;
  pads.strobe(1);
  pads.machine.pad1_word = kB;
  EXPECT_EQ(pads.serial(0x4016, 0, 3), "111");
  pads.machine.pad1_word = kY;
  EXPECT_EQ(pads.serial(0x4016, 0, 3), "000");
  EXPECT_EQ(g_joypad.serial_position[0], 0);
  EXPECT_EQ(pads.machine.serial_count[0], 0);
}

TEST(JoypadSerial, FallingStrobeLatchesOnceMore) {
  Pads pads;
  pads.machine.pad1_word = kB;
  pads.strobe(1);
  pads.machine.pad1_word = kY;
  pads.strobe(0);  // the falling edge latches the newer word
  EXPECT_EQ(pads.serial(0x4016, 0, 2), "01");
  pads.machine.pad1_word = kB;
  pads.strobe(0);  // low to low: no latch, the position goes on
  EXPECT_EQ(pads.serial(0x4016, 0, 1), "0");
}

TEST(JoypadSerial, MultitapSignatureWhileStrobeIsHigh) {
  Pads pads(true, false);
  joypad_set_pad(4, kB);
  pads.strobe(1);
  EXPECT_EQ(pads.read(0x4016), 0x02);  // D1 1, D0 0
  EXPECT_EQ(pads.read(0x4017), 0x1D);  // pad 4's B bit
}

TEST(JoypadSerial, MultitapOnPortOneReadsFourSeatsByIobit) {
  Pads pads(true, false);
  const uint16_t words[5] = {kB, kY, kSelect, kStart, kUp};
  for (int seat = 0; seat < 5; ++seat) joypad_set_pad(seat, words[seat]);
  pads.latch();
  // IOBit 1 (after reset): seats 0 and 1, then the present flag, then 1s.
  EXPECT_EQ(pads.serial(0x4016, 0, 18), shifted(kB) + "11");
  pads.latch();
  EXPECT_EQ(pads.serial(0x4016, 1, 18), shifted(kY) + "11");
  // IOBit 0: seats 2 and 3, each pair with its own position.
  pads.latch();
  joypad_write_wrio(0x00);
  EXPECT_EQ(pads.serial(0x4016, 0, 16), shifted(kSelect));
  joypad_write_wrio(0x40);
  EXPECT_EQ(g_joypad.serial_position[0], 0);
  EXPECT_EQ(g_joypad.serial_position[1], 16);
  // Port 2 keeps a plain pad: seat 4.
  EXPECT_EQ(pads.serial(0x4017, 0, 16), shifted(kUp));
  EXPECT_EQ(pads.machine.serial_count[0], 0) << "a multitap port does not count";
  EXPECT_EQ(pads.machine.serial_count[1], 16);
}

TEST(JoypadSerial, AbsentSeatsReadZeroAtThePresenceBit) {
  Pads pads(true, true);
  g_joypad.seat_present[6] = 0;
  joypad_write_wrio(0x00);
  pads.latch();
  EXPECT_EQ(pads.serial(0x4017, 0, 18), std::string(16, '0') + "01");
  pads.latch();
  EXPECT_EQ(pads.serial(0x4017, 1, 18), std::string(16, '0') + "11");
}

TEST(JoypadSerial, PortTwoMultitapPutsPlayerTwoOnItsFirstSeat) {
  Pads pads(false, false);
  testing::internal::CaptureStdout();
  joypad_configure_multitap("2");
  testing::internal::GetCapturedStdout();
  joypad_reset();
  EXPECT_EQ(joypad_seat_count(), 5);
  joypad_set_pad(1, kA);
  joypad_set_pad(3, kB);
  pads.latch();
  // No WRIO write yet: the console's IOBit is 1, so port 2 D0 is pad 1.
  EXPECT_EQ(pads.serial(0x4017, 0, 16), shifted(kA));
}

TEST(JoypadSerial, NoMachineOrBadPortReadsOne) {
  Pads pads;
  EXPECT_EQ(joypad_serial_read(nullptr, 0), 1);
  EXPECT_EQ(joypad_serial_read(&pads.machine, 2), 1);
}

//-----------------------------------------------------------------------------
// Auto-read at vblank: $4218-$421F
//-----------------------------------------------------------------------------

TEST(JoypadAutoRead, NoMultitapBReadsInTheHighByte) {
  Pads pads;
  pads.machine.pad1_word = kB;
  joypad_auto_read(&pads.machine);
  EXPECT_EQ(pads.read(0x4219), 0x80);
  EXPECT_EQ(pads.read(0x4218), 0x00);
  // The read clocked all 16 bits out: serial reads now see 1s.
  EXPECT_EQ(pads.read(0x4016) & 1, 1);
  EXPECT_EQ(pads.machine.serial_count[0], 16);
  EXPECT_EQ(pads.read(0x421C), 0x00);
  EXPECT_EQ(pads.read(0x421D), 0x00);
}

// Without a multitap the registers follow the host's live words.
TEST(JoypadAutoRead, NoMultitapRegistersFollowTheLiveWords) {
  Pads pads;
  joypad_auto_read(&pads.machine);
  pads.machine.pad1_word = kA | kR;
  pads.machine.pad2_word = kRight | kSelect;
  EXPECT_EQ(pads.read(0x4218), 0x90);  // A bit 7, R bit 4
  EXPECT_EQ(pads.read(0x4219), 0x00);
  EXPECT_EQ(pads.read(0x421A), 0x00);
  EXPECT_EQ(pads.read(0x421B), 0x21);  // Select bit 5, Right bit 0
  EXPECT_EQ(pads.read(0x421E), 0x00);
}

TEST(JoypadAutoRead, RegistersForOneToFourPads) {
  struct Case {
    bool tap1, tap2;
    uint8_t wrio;
    uint16_t joy[4];  // $4218, $421A, $421C, $421E
  };
  // Seat n holds the word with only bit n set (B, Y, Select, ...), so each
  // register names the seat behind it: 1 << (15 - n).
  auto seat = [](int n) { return static_cast<uint16_t>(0x8000 >> n); };
  const Case cases[] = {
      {true, false, 0xC0, {seat(0), seat(4), seat(1), 0}},
      {true, false, 0x00, {seat(2), seat(4), seat(3), 0}},
      {false, true, 0xC0, {seat(0), seat(1), 0, seat(2)}},
      {false, true, 0x00, {seat(0), seat(3), 0, seat(4)}},
      {true, true, 0xC0, {seat(0), seat(4), seat(1), seat(5)}},
      {true, true, 0x00, {seat(2), seat(6), seat(3), seat(7)}},
  };
  for (const Case& c : cases) {
    Pads pads(c.tap1, c.tap2);
    SCOPED_TRACE(testing::Message() << "taps " << c.tap1 << c.tap2 << " WRIO " << int(c.wrio));
    for (int n = 0; n < 8; ++n) joypad_set_pad(n, static_cast<uint16_t>(1 << n));
    joypad_write_wrio(c.wrio);
    EXPECT_EQ(pads.read(0x4218), 0) << "nothing before the first read";
    joypad_auto_read(&pads.machine);
    for (int r = 0; r < 4; ++r) {
      const uint16_t address = static_cast<uint16_t>(0x4218 + 2 * r);
      EXPECT_EQ(pads.read(address) | pads.read(address + 1) << 8, c.joy[r]) << "register " << std::hex << address;
    }
  }
}

TEST(JoypadAutoRead, MultitapWordsAreLatchedAndLeaveSerialPositionsAtSixteen) {
  Pads pads(true, true);
  joypad_set_pad(0, kB | kA);
  joypad_auto_read(&pads.machine);
  joypad_set_pad(0, 0);
  EXPECT_EQ(pads.read(0x4219), 0x80);
  EXPECT_EQ(pads.read(0x4218), 0x80);
  EXPECT_EQ(g_joypad.serial_position[0], 16);
  EXPECT_EQ(g_joypad.serial_position[1], 0);
  EXPECT_EQ(g_joypad.serial_position[2], 16);
  // Position 16 of a multitap port is the seat's present flag.
  EXPECT_EQ(pads.read(0x4016) & 3, 3);
  EXPECT_EQ(pads.read(0x4016) & 3, 3);
}

TEST(JoypadAutoRead, ReverseBitsSplitsTheWordByRegister) {
  EXPECT_EQ(joypad_reverse_bits(kB, true), 0x80);
  EXPECT_EQ(joypad_reverse_bits(kB, false), 0x00);
  EXPECT_EQ(joypad_reverse_bits(kRight, true), 0x01);
  EXPECT_EQ(joypad_reverse_bits(kA, false), 0x80);
  EXPECT_EQ(joypad_reverse_bits(kR, false), 0x10);
  EXPECT_EQ(joypad_reverse_bits(0x0FFF, false), 0xF0);
}

}  // namespace

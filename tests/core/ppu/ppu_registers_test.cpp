// The PPU's register interface: the VRAM, CGRAM and OAM ports with their
// address rules and latches, the write-only latches of the scroll and mode 7
// registers, the read-only registers, reset and the save-state block.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/machine/machine.h"
#include "core/ppu/ppu.h"
#include "core/ppu/ppu_write_log.h"
#include "host/base/state_stream.h"
#include "tests/core/ppu/ppu_fixture.h"

namespace {

// Low byte first, then high. The tests write 0x15 before calling this, because the address write
// already fills the read latch through the remap that 0x15 selects (see PrefetchFollowsRemap).
void set_vram_address(PpuFixture& f, uint16_t address) {
  f.write(0x16, static_cast<uint8_t>(address));
  f.write(0x17, static_cast<uint8_t>(address >> 8));
}

//-----------------------------------------------------------------------------
// VRAM port
//-----------------------------------------------------------------------------

struct VramStepCase {
  uint8_t vmain;
  // With pair_in_one_word set this is 0x1000 + step. With it clear it is 0x1000 + 2 * step, the
  // word that receives the last high byte, 0x44.
  uint16_t second_word;  // where the second byte pair starts
  bool pair_in_one_word;  // low and high byte of a pair land in one word
};

// Bit 7 of 0x15 picks the byte port that steps the address, and bits 0-1 pick the step. With 0x00,
// 0x11 goes to the low half of word 0x1000 and steps, 0x22 and 0x33 meet in word 0x1001, and 0x44
// ends in the high half of word 0x1002.
TEST(PpuVramPort, StepAndIncrementSelect) {
  const VramStepCase cases[] = {
      {0x00, 0x1002, false}, {0x01, 0x1040, false}, {0x02, 0x1100, false}, {0x03, 0x1100, false},
      {0x80, 0x1001, true},  {0x81, 0x1020, true},  {0x82, 0x1080, true},  {0x83, 0x1080, true},
  };
  for (const VramStepCase& c : cases) {
    SCOPED_TRACE(c.vmain);
    PpuFixture f;
    f.write(0x15, c.vmain);
    set_vram_address(f, 0x1000);
    f.write(0x18, 0x11);
    f.write(0x19, 0x22);
    f.write(0x18, 0x33);
    f.write(0x19, 0x44);
    // Selects 2 and 3 both mean 128, so this formula has to agree with the second_word column of
    // the table.
    const int step = (c.vmain & 3) == 0 ? 1 : (c.vmain & 3) == 1 ? 32 : 128;
    if (c.pair_in_one_word) {
      EXPECT_EQ(f->vram[0x1000], 0x2211);
      EXPECT_EQ(f->vram[c.second_word], 0x4433);
      EXPECT_EQ(f->vram_address, 0x1000 + 2 * step);
    } else {
      // Stepping after the low byte: each high byte goes to the next word.
      EXPECT_EQ(f->vram[0x1000], 0x0011);
      // The high byte of the first pair and the low byte of the second share this word, which
      // shows that a byte write leaves the other half alone.
      EXPECT_EQ(f->vram[0x1000 + step], 0x2200 | 0x33);
      EXPECT_EQ(f->vram[c.second_word], 0x4400);
      EXPECT_EQ(f->vram_address, 0x1000 + 2 * step);
    }
    // The counter moves once per byte written, not once per word.
    EXPECT_EQ(f->vram_changes, 4u);
  }
}

struct RemapCase {
  uint8_t remap;
  uint16_t address;
  uint16_t word;
};

// Worked case for mode 1: 0x0021 has low bits 001 00001, which rotate to 00001 001 = 0x09. For
// mode 2, 0x3E3F keeps 0x3E00 and its low nine bits 000 111111 become 111111 000 = 0x1F8, giving
// 0x3FF8.
TEST(PpuVramPort, AddressRemap) {
  // Mode 1 rotates the low 8 bits by 3 (aaabbbbb -> bbbbbaaa), mode 2 the low
  // 9 bits, mode 3 the low 10 bits; the bits above stay.
  const RemapCase cases[] = {
      {0, 0x1234, 0x1234}, {1, 0x0021, 0x0009}, {1, 0x74E1, 0x740F}, {1, 0x00FF, 0x00FF},
      {2, 0x01C1, 0x000F}, {2, 0x0040, 0x0001}, {2, 0x3E3F, 0x3FF8}, {3, 0x0380, 0x0007},
      {3, 0x0001, 0x0008}, {3, 0x7C7F, 0x7FF8},
  };
  for (const RemapCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "remap " << int(c.remap) << " address " << c.address);
    PpuFixture f;
    // The remap mode sits in bits 2-3. Bit 7 is set so that both data bytes land in one word and
    // the address steps once, by 1.
    f.write(0x15, static_cast<uint8_t>(0x80 | (c.remap << 2)));
    set_vram_address(f, c.address);
    EXPECT_EQ(ppu_vram_address(f.get()), c.word);
    f.write(0x18, 0xCD);
    f.write(0x19, 0xAB);
    EXPECT_EQ(f->vram[c.word & 0x7FFF], 0xABCD);
    // The step applies to the address as written, not to the remapped word. The remap is worked
    // out per access and never stored back.
    EXPECT_EQ(f->vram_address, static_cast<uint16_t>(c.address + 1));
  }
}

// The address register keeps all 16 bits and only the access is masked: 0xFFFF & 0x7FFF selects
// word 0x7FFF, then the step carries the register round to 0.
TEST(PpuVramPort, AddressesAboveTheVramWrapInto32KWords) {
  PpuFixture f;
  f.write(0x15, 0x80);
  set_vram_address(f, 0xFFFF);
  f.write(0x18, 0x01);
  f.write(0x19, 0x02);
  EXPECT_EQ(f->vram[0x7FFF], 0x0201);
  EXPECT_EQ(f->vram_address, 0x0000);
}

// Collects the observer's calls in order. Both this list and the hook are global, so a test must
// clear the list before recording and set the hook back to nullptr afterwards, or later writes
// would still be recorded here.
std::vector<std::pair<uint32_t, uint8_t>> g_observed;
void observe(uint32_t byte_address, uint8_t value) { g_observed.emplace_back(byte_address, value); }

// Compares the one-call word path with the two byte ports over low and high stepping, different
// steps and remaps, and starts that cross the 0x7FFF and 0xFFFF ends. In the low-stepping modes a
// single word is split: with VMAIN 0x00 and start 0, 0xA010 puts 0x10 in word 0 and 0xA0 in word
// 1.
TEST(PpuVramPort, WordWriteEqualsTwoByteWrites) {
  const uint8_t vmains[] = {0x00, 0x01, 0x02, 0x80, 0x81, 0x83, 0x84, 0x88, 0x8C, 0x04, 0x0D};
  const uint16_t starts[] = {0x0000, 0x0FFF, 0x7FFF, 0x8123, 0xFFFF};
  for (uint8_t vmain : vmains) {
    for (uint16_t start : starts) {
      SCOPED_TRACE(testing::Message() << "VMAIN " << int(vmain) << " start " << start);
      PpuFixture bytes;
      PpuFixture words;
      for (PpuFixture* f : {&bytes, &words}) {
        // The multiplier is odd, so the 32768 words all differ. Both records start from the same
        // known contents, and the halves that a split write leaves alone take part in the
        // comparison.
        for (int i = 0; i < 32768; i++) (*f)->vram[i] = static_cast<uint16_t>(i * 0x9E37);
        f->write(0x15, vmain);
        set_vram_address(*f, start);
      }
      ppu_vram_write_observer = observe;
      g_observed.clear();
      for (int i = 0; i < 5; i++) {
        bytes.write(0x18, static_cast<uint8_t>(0x10 + i));
        bytes.write(0x19, static_cast<uint8_t>(0xA0 + i));
      }
      const auto byte_calls = g_observed;
      g_observed.clear();
      for (int i = 0; i < 5; i++) ppu_write_vram_word(words.get(), static_cast<uint16_t>(((0xA0 + i) << 8) | (0x10 + i)));
      ppu_vram_write_observer = nullptr;
      // The order of the calls counts as well as their contents: the word path must report low
      // byte before high byte, as the ports do.
      EXPECT_EQ(g_observed, byte_calls);
      EXPECT_EQ(memcmp(bytes->vram, words->vram, sizeof(bytes->vram)), 0);
      EXPECT_EQ(words->vram_address, bytes->vram_address);
      EXPECT_EQ(words->vram_changes, bytes->vram_changes);
    }
  }
}

TEST(PpuVramPort, ObserverGetsByteAddresses) {
  PpuFixture f;
  ppu_vram_write_observer = observe;
  g_observed.clear();
  f.write(0x15, 0x80);
  set_vram_address(f, 0x0123);
  f.write(0x18, 0x55);
  f.write(0x19, 0x66);
  ppu_vram_write_observer = nullptr;
  // The observer sees byte addresses, twice the word address: 0x0123 * 2 = 0x246 for the low byte
  // and one more for the high byte.
  const std::vector<std::pair<uint32_t, uint8_t>> expected = {{0x246, 0x55}, {0x247, 0x66}};
  EXPECT_EQ(g_observed, expected);
}

struct PrefetchCase {
  uint8_t vmain;
  uint8_t reads[6];   // registers read in order
  uint8_t values[6];  // bytes expected
  // Only reads of the stepping port move the address. Each case has three of them, so it ends at
  // 0x2000 + 3 * step, which is 0x2060 for step 32.
  uint16_t final_address;
};

// Trace for 0x80: the address write latches word 0x2000. The first 0x3A returns 0xB0, refills the
// latch from 0x2000 again and only then steps to 0x2001. The second 0x3A refills from 0x2001, so
// the next reads give k = 1. Stepping before refilling would lose the repeated word.
TEST(PpuVramPort, ReadPrefetch) {
  // VRAM word n holds 0xB0 + k in its high byte and 0x40 + k in its low byte,
  // k = n, or n / 32 for multiples of 32 (so step 32 reads k = 0, 1, 2).
  // The read that steps the address first refills the latch from the address
  // as it stands, so the word set by the address write is read twice.
  const PrefetchCase cases[] = {
      {0x80, {0x39, 0x3A, 0x39, 0x3A, 0x3A, 0x39}, {0x40, 0xB0, 0x40, 0xB0, 0xB1, 0x42}, 0x2003},
      {0x00, {0x39, 0x39, 0x3A, 0x39, 0x3A, 0x3A}, {0x40, 0x40, 0xB1, 0x41, 0xB2, 0xB2}, 0x2003},
      {0x81, {0x3A, 0x3A, 0x39, 0x39, 0x3A, 0x39}, {0xB0, 0xB0, 0x41, 0x41, 0xB1, 0x42}, 0x2060},
  };
  for (const PrefetchCase& c : cases) {
    SCOPED_TRACE(int(c.vmain));
    PpuFixture f;
    for (int n = 0; n < 0x100; n++) {
      const int k = n % 32 == 0 ? n / 32 : n;  // words 32 apart read as consecutive for step 32
      f->vram[0x2000 + n] = static_cast<uint16_t>(((0xB0 + k) << 8) | (0x40 + k));
    }
    f.write(0x15, c.vmain);
    set_vram_address(f, 0x2000);
    for (int i = 0; i < 6; i++) EXPECT_EQ(f.read(c.reads[i]), c.values[i]) << "read " << i;
    EXPECT_EQ(f->vram_address, c.final_address);
  }
}

TEST(PpuVramPort, PrefetchFollowsRemap) {
  PpuFixture f;
  f->vram[0x0009] = 0x7766;
  f.write(0x15, 0x84);
  set_vram_address(f, 0x0021);
  // 0x84 selects remap 1, which sends 0x0021 to word 0x0009. The latch is checked before any read
  // to show that the address write itself did the fetch.
  EXPECT_EQ(f->vram_read_latch, 0x7766);
  EXPECT_EQ(f.read(0x39), 0x66);
  EXPECT_EQ(f.read(0x3A), 0x77);
}

//-----------------------------------------------------------------------------
// CGRAM port
//-----------------------------------------------------------------------------

TEST(PpuCgramPort, WritesPairsAndReadsThemBack) {
  // The first byte of a pair is only latched, and the second commits the word and steps the
  // address. Reads use the same low-then-high order, and writing 0x21 starts again at a low byte.
  PpuFixture f;
  f.write(0x21, 0x10);
  f.write(0x22, 0x34);
  EXPECT_EQ(f->cgram[0x10], 0);  // nothing until the high byte
  f.write(0x22, 0x92);
  f.write(0x22, 0xFF);
  f.write(0x22, 0xFF);
  EXPECT_EQ(f->cgram[0x10], 0x9234);
  EXPECT_EQ(f->cgram[0x11], 0xFFFF);  // bit 15 is kept as written
  f.write(0x21, 0x10);
  EXPECT_EQ(f.read(0x3B), 0x34);
  EXPECT_EQ(f.read(0x3B), 0x12);  // the high byte reads without bit 7
  EXPECT_EQ(f.read(0x3B), 0xFF);
  EXPECT_EQ(f.read(0x3B), 0x7F);
  EXPECT_EQ(f->cgram_address, 0x12);
}

// The word address wraps from 0xFF to 0, so the second pair lands in entry 0.
TEST(PpuCgramPort, AddressWrapsAt256) {
  PpuFixture f;
  f.write(0x21, 0xFF);
  f.write(0x22, 0x01);
  f.write(0x22, 0x02);
  f.write(0x22, 0x03);
  f.write(0x22, 0x04);
  EXPECT_EQ(f->cgram[0xFF], 0x0201);
  EXPECT_EQ(f->cgram[0x00], 0x0403);
}

TEST(PpuCgramPort, WriteAndReadShareOneFlipFlop) {
  PpuFixture f;
  f->cgram[0x20] = 0xABCD;
  f.write(0x21, 0x20);
  // This single write moves the shared flip-flop to the high half, so the next read returns 0xAB &
  // 0x7F = 0x2B and steps the address. The latched 0x55 never reaches CGRAM.
  f.write(0x22, 0x55);
  EXPECT_EQ(f.read(0x3B), 0x2B);  // high byte of CGRAM[0x20] and 0x7F
  EXPECT_EQ(f->cgram_address, 0x21);
  EXPECT_EQ(f->cgram_flip, 0);
  EXPECT_EQ(f->cgram[0x20], 0xABCD);
}

//-----------------------------------------------------------------------------
// OAM port
//-----------------------------------------------------------------------------

TEST(PpuOamPort, LowTableThenHighTable) {
  PpuFixture f;
  f.write(0x02, 0x00);
  f.write(0x03, 0x00);
  // Bytes pair up into words, low byte first: 0x00 and 0x01 give 0x0100 in word 0. After word 255
  // the address wraps and the port moves on to the high table.
  for (int i = 0; i < 512; i++) f.write(0x04, static_cast<uint8_t>(i));
  EXPECT_EQ(f->oam[0], 0x0100);
  EXPECT_EQ(f->oam[255], 0xFFFE);
  EXPECT_EQ(f->oam_high_select, 1);
  f.write(0x04, 0xA5);  // the 513th byte
  // High table bytes are stored at once, without waiting for a second byte as low table words do.
  EXPECT_EQ(f->oam_high[0], 0xA5);
  f.write(0x04, 0x5A);
  EXPECT_EQ(f->oam_high[1], 0x5A);
  // The low table counts one change per committed word and the high table one per byte: 256 for
  // the 512 low bytes, then 2.
  EXPECT_EQ(f->oam_changes, 256u + 2u);
}

TEST(PpuOamPort, HighTableSelectedAtOnceAndWrapsBack) {
  PpuFixture f;
  f.write(0x03, 0x01);
  f.write(0x02, 0x0F);  // OAMADDH bit 0 already set: high table, word 15
  EXPECT_EQ(f->oam_high_select, 1);
  f.write(0x04, 0x11);
  f.write(0x04, 0x22);
  // Word 15 of the high table covers bytes 15 * 2 = 30 and 31.
  EXPECT_EQ(f->oam_high[30], 0x11);
  EXPECT_EQ(f->oam_high[31], 0x22);
  // Word 16 of the high table is byte 0 again (address and 15).
  f.write(0x04, 0x33);
  EXPECT_EQ(f->oam_high[0], 0x33);
  // Running the address past 255 leaves the high table.
  f.write(0x02, 0xFF);
  // The address write before this dropped the half pair left by 0x33, so 0x44 is a first byte
  // again. The high table is still selected, and 255 & 15 = 15 gives bytes 30 and 31.
  f.write(0x04, 0x44);
  f.write(0x04, 0x55);
  EXPECT_EQ(f->oam_high[30], 0x44);
  EXPECT_EQ(f->oam_high[31], 0x55);
  EXPECT_EQ(f->oam_high_select, 0);
  EXPECT_EQ(f->oam_address, 0);
  f.write(0x04, 0x66);
  f.write(0x04, 0x77);
  EXPECT_EQ(f->oam[0], 0x7766);
}

// A half-finished pair is dropped by an address write: 0x12 was only latched, so word 5 is built
// from 0x34 and 0x56 alone.
TEST(PpuOamPort, AddressRegistersResetTheFlipFlop) {
  PpuFixture f;
  f.write(0x02, 0x05);
  f.write(0x04, 0x12);  // latched only
  f.write(0x03, 0x00);  // back to word 5, flip-flop 0
  f.write(0x04, 0x34);
  f.write(0x04, 0x56);
  EXPECT_EQ(f->oam[5], 0x5634);
}

TEST(PpuOamPort, ReadsFollowTheSameAddressing) {
  PpuFixture f;
  for (int i = 0; i < 256; i++) f->oam[i] = static_cast<uint16_t>(0x8000 + i);
  for (int i = 0; i < 32; i++) f->oam_high[i] = static_cast<uint8_t>(0xC0 + i);
  f.write(0x02, 0xFE);
  f.write(0x03, 0x00);
  // Words 254 and 255 hold 0x80FE and 0x80FF and read low byte first. The reads then run on into
  // the high table, whose bytes start at 0xC0.
  const uint8_t expected[] = {0xFE, 0x80, 0xFF, 0x80, 0xC0, 0xC1, 0xC2};
  for (uint8_t e : expected) EXPECT_EQ(f.read(0x38), e);
  EXPECT_EQ(f->oam_high_select, 1);
}

//-----------------------------------------------------------------------------
// Write latches of the scroll and mode 7 registers
//-----------------------------------------------------------------------------

TEST(PpuScrollLatches, TwoWritesGiveTenBits) {
  PpuFixture f;
  f.write(0x0D, 0x34);
  f.write(0x0D, 0x12);
  // The second write supplies the high byte and the latch the low one. Only ten bits are kept:
  // 0x1234 becomes 0x234.
  EXPECT_EQ(f->regs.bg_hofs[0], 0x1234 & 0x3FF);
  f.write(0x10, 0xFF);
  f.write(0x10, 0x01);
  EXPECT_EQ(f->regs.bg_vofs[1], 0x1FF);
}

// Two latches are at work. The vertical write to 0x0E replaces the shared one but not the
// horizontal one, so the result is 0x200 | 0xA8 | 5 = 0x2AD. Taking the fine bits from the shared
// latch would give 0x2A8.
TEST(PpuScrollLatches, HorizontalScrollTakesFineBitsFromItsOwnLatch) {
  PpuFixture f;
  f.write(0x0F, 0x05);  // last horizontal byte: fine bits 5
  f.write(0x0E, 0xA8);  // last scroll byte: 0xA8
  f.write(0x11, 0x02);  // BG3HOFS = (2 << 8) | (0xA8 & 0xF8) | (5 & 7)
  EXPECT_EQ(f->regs.bg_hofs[2], ((0x02 << 8) | 0xA8 | 0x05) & 0x3FF);
}

// Each register takes its low byte from the latch and its high byte from the current write, so the
// two writes of a register must not be separated by a write to another mode 7 register.
TEST(PpuScrollLatches, Mode7RegistersShareOneLatch) {
  PpuFixture f;
  f.write(0x1B, 0x00);
  f.write(0x1B, 0x01);  // M7A = 0x0100
  f.write(0x1C, 0xFE);
  f.write(0x1C, 0xFF);  // M7B = -2
  f.write(0x0D, 0xFF);
  f.write(0x0D, 0x1F);  // M7HOFS = 0x1FFF, 13 bits
  f.write(0x1F, 0x00);
  f.write(0x1F, 0xF0);  // M7X = 0xF000 & 0x1FFF
  EXPECT_EQ(f->regs.m7a, 0x0100);
  EXPECT_EQ(f->regs.m7b, -2);
  EXPECT_EQ(f->regs.m7hofs, 0x1FFF);
  EXPECT_EQ(f->regs.m7x, 0x1000);
  // The mode 7 scroll writes also feed BG1's scroll latches.
  EXPECT_EQ(f->regs.bg_hofs[0], 0x3FF);
}

// The product is m7a times the signed high byte of m7b, read back as 24 bits with the lowest byte
// first. -2 * 3 = -6 gives FA FF FF. In the last case the low byte 0xFF is ignored and 0x7FFF *
// -128 gives 0xC00080.
TEST(PpuScrollLatches, MultiplyResult) {
  struct Case {
    int16_t m7a;
    int16_t m7b;
    uint8_t bytes[3];
  };
  const Case cases[] = {
      {-2, 0x0300, {0xFA, 0xFF, 0xFF}},
      {0x1234, 0x0500, {0x04, 0x5B, 0x00}},
      {0x7FFF, static_cast<int16_t>(0x80FF), {0x80, 0x00, 0xC0}},
  };
  for (const Case& c : cases) {
    PpuFixture f;
    f.write(0x1B, static_cast<uint8_t>(c.m7a));
    f.write(0x1B, static_cast<uint8_t>(c.m7a >> 8));
    f.write(0x1C, static_cast<uint8_t>(c.m7b));
    f.write(0x1C, static_cast<uint8_t>(c.m7b >> 8));
    EXPECT_EQ(f.read(0x34), c.bytes[0]);
    EXPECT_EQ(f.read(0x35), c.bytes[1]);
    EXPECT_EQ(f.read(0x36), c.bytes[2]);
  }
}

// Bits 5, 6 and 7 choose red, green and blue, and the low five bits are the level stored in each
// chosen component. 0xE0 | 0x11 gives 0x11 + (0x11 << 5) + (0x11 << 10) = 0x4631; with no bit
// chosen nothing changes.
TEST(PpuRegisters, FixedColourComponents) {
  struct Case {
    uint8_t value;
    uint16_t color;
  };
  const Case cases[] = {{0xE0 | 0x11, 0x4631}, {0x80 | 0x11, 0x4400}, {0x40 | 0x1F, 0x03E0}, {0x20 | 0x07, 0x0007},
                        {0x11, 0x0000}};
  for (const Case& c : cases) {
    PpuFixture f;
    f.write(0x32, c.value);
    EXPECT_EQ(f->regs.fixed_color, c.color) << int(c.value);
  }
  PpuFixture f;
  f.write(0x32, 0xFF);
  f.write(0x32, 0x40);  // green to 0, the others stay
  EXPECT_EQ(f->regs.fixed_color, 0x7C1F);
}

TEST(PpuRegisters, ImageFieldsLandWhereTheSaveBlockPutsThem) {
  PpuFixture f;
  // The skipped data ports 0x04, 0x18, 0x19 and 0x22 store into OAM, VRAM and CGRAM instead of the
  // register block, and 0x32 packs its value into colour components.
  for (int reg = 0; reg < 0x34; reg++)
    if (reg != 0x04 && reg != 0x18 && reg != 0x19 && reg != 0x22 && reg != 0x32) f.write(static_cast<uint8_t>(reg), 0x5A);
  // Reads the struct as raw bytes because its field offsets are also the offsets in the save
  // block: BlockLayout finds cgwsel at 8 + 63. Moving a field would change the saved format.
  const uint8_t* image = reinterpret_cast<const uint8_t*>(&f->regs);
  // INIDISP, OBSEL, OAMADDL, OAMADDH, BGMODE, MOSAIC, BG1SC..BG4SC, the bases.
  for (int i = 0; i < 12; i++) EXPECT_EQ(image[i], 0x5A) << i;
  EXPECT_EQ(f->regs.window_selects, 0x5A5A5Au);
  EXPECT_EQ(image[51], 0);  // byte 3 of the window selects
  EXPECT_EQ(image[62], 0x5A);  // CGADSUB
  EXPECT_EQ(image[63], 0x5A);  // CGWSEL
}

//-----------------------------------------------------------------------------
// Read-only registers
//-----------------------------------------------------------------------------

TEST(PpuCounters, LatchReadsTheMachineBeam) {
  PpuFixture f;
  SnesState machine{};
  machine.h_pos = 1300;
  machine.scanline = 261;
  SnesState* saved = g_snes;
  g_snes = &machine;
  EXPECT_EQ(f.read(0x37), 0);
  // The global machine pointer is put back before the counters are read, so the reads below can
  // only come from the latched values.
  g_snes = saved;
  // The horizontal counter is h_pos / 4: 1300 / 4 = 325 = 0x145, read as 0x45 and then 1. The
  // vertical counter has its own flip-flop and latches the scanline as it is.
  EXPECT_EQ(f.read(0x3C), 325 & 0xFF);
  EXPECT_EQ(f.read(0x3C), 1);
  EXPECT_EQ(f.read(0x3D), 261 & 0xFF);
  EXPECT_EQ(f.read(0x3D), 1);
  EXPECT_EQ(f.read(0x3C), 325 & 0xFF);  // the flip-flop toggles back
  // Bit 6 reports that the counters were latched, and reading the register clears it, so the
  // second read gives 0.
  EXPECT_EQ(f.read(0x3F) & 0x40, 0x40);
  EXPECT_EQ(f.read(0x3F) & 0x40, 0);
  EXPECT_EQ(f.read(0x3C), 325 & 0xFF);  // STAT78 cleared the flip-flops
}

TEST(PpuCounters, LatchWithoutAMachineReadsZero) {
  PpuFixture f;
  SnesState* saved = g_snes;
  g_snes = nullptr;
  // A stale value that the latch must overwrite with 0. The latched flag is still set even though
  // there is no beam to read.
  f->h_latch = 77;
  EXPECT_EQ(f.read(0x37), 0);
  g_snes = saved;
  EXPECT_EQ(f.read(0x3C), 0);
  EXPECT_EQ(f->counter_latched, 1);
}

TEST(PpuCounters, StatusRegisters) {
  PpuFixture f;
  EXPECT_EQ(f.read(0x3E), 0x01);
  EXPECT_EQ(f.read(0x3F), 0x03);
  f->time_over = 1;
  f->range_over = 1;
  f->interlace_field = 1;
  // time_over is bit 7 and range_over bit 6 on top of the constant 0x01. In 0x3F the interlace
  // field is bit 7 over the constant 0x03.
  EXPECT_EQ(f.read(0x3E), 0xC1);
  EXPECT_EQ(f.read(0x3F), 0x83);
}

TEST(PpuRegisters, OnlyReadPortsAnswer) {
  PpuFixture f;
  // Gives register 0 a non-zero value, so that its read below shows write-only registers are not
  // echoed back.
  f.write(0x00, 0x0F);
  for (int reg = 0; reg < 0x34; reg++) EXPECT_EQ(f.read(static_cast<uint8_t>(reg)), 0) << reg;
  for (int reg = 0x40; reg < 0x100; reg++) EXPECT_EQ(f.read(static_cast<uint8_t>(reg)), 0) << reg;
}

TEST(PpuRegisters, WritesAbove33ChangeNothingAndLogNothing) {
  PpuFixture f;
  f.write(0x15, 0x80);
  // Comparing the whole record byte by byte also covers the latches, flip-flops and change
  // counters, not just the registers.
  std::vector<uint8_t> before(sizeof(PpuState));
  memcpy(before.data(), f.get(), sizeof(PpuState));
  const uint32_t logged = ppu_write_log_count();
  for (int reg = 0x34; reg < 0x100; reg++) f.write(static_cast<uint8_t>(reg), 0xFF);
  EXPECT_EQ(memcmp(before.data(), f.get(), sizeof(PpuState)), 0);
  EXPECT_EQ(ppu_write_log_count(), logged);
}

// Each entry point has to return without touching a null record, and the read must give 0. The
// latch functions get both pointers null.
TEST(PpuRegisters, NullRecordIsIgnored) {
  ppu_write(nullptr, 0x00, 0);
  ppu_write_vram_word(nullptr, 0x1234);
  EXPECT_EQ(ppu_read(nullptr, 0x3E), 0);
  ppu_reset(nullptr);
  ppu_reset_sprite_tracker(nullptr);
  ppu_capture_latches(nullptr, nullptr);
  ppu_restore_latches(nullptr, nullptr);
}

//-----------------------------------------------------------------------------
// Reset
//-----------------------------------------------------------------------------

TEST(PpuReset, KeepsTheOutputConfigurationOnly) {
  PpuFixture f(64, kPpuRenderNoSpriteLimits);
  std::vector<uint32_t> capture(256 * 224);
  f->capture_line_size[2] = 1024;
  f->capture_buffer[2] = capture.data();
  f->capture_rects[2] = {0, 10, 0, 10, 1, 0, 0};
  f->scaled_scale = 3;
  f->regs.bgmode = 7;
  f->vram[100] = 5;
  f->widescreen.widescreen = 0x80;
  f->tracker_line = 40;
  ppu_reset(f.get());
  EXPECT_EQ(f->render_flags, kPpuRenderNoSpriteLimits);
  EXPECT_EQ(f->pixels, f.frame.data());
  EXPECT_EQ(f->pitch, static_cast<uint32_t>(f.width * 4));
  EXPECT_EQ(f->capture_line_size[2], 1024u);
  EXPECT_EQ(f->capture_buffer[2], capture.data());
  // The capture buffer and its line size survive, but the rectangle is cleared and has to be set
  // again after a reset.
  EXPECT_EQ(f->capture_rects[2].x1, 0);
  EXPECT_EQ(f->scaled_scale, 3u);
  // The margin drops to 0 while the pitch above still spans the full fixture width, since the
  // buffer itself has not changed.
  EXPECT_EQ(f->margin, 0);
  EXPECT_EQ(f->left_extent, 0);
  EXPECT_EQ(f->regs.bgmode, 0);
  EXPECT_EQ(f->vram[100], 0);
  EXPECT_EQ(f->widescreen.widescreen, 0);
  // A step of 0 would leave the port stuck on one word, so reset sets 1, matching 0x15 = 0. The
  // tracker starts enabled, with -1 as its line.
  EXPECT_EQ(f->vram_step, 1);
  EXPECT_EQ(f->tracker_enable, 1);
  EXPECT_EQ(f->tracker_line, -1);
}

//-----------------------------------------------------------------------------
// Save state and run-ahead latches
//-----------------------------------------------------------------------------

std::vector<uint8_t> save(PpuState* ppu) {
  StateStream sizing = state_stream_memory(nullptr, 0, kStateSave);
  ppu_serialize(ppu, &sizing);
  std::vector<uint8_t> bytes(sizing.position);
  StateStream stream = state_stream_memory(bytes.data(), bytes.size(), kStateSave);
  ppu_serialize(ppu, &stream);
  EXPECT_EQ(stream.error, 0);
  return bytes;
}

// The same ppu_serialize call handles both directions, with the stream mode choosing, so saving
// and loading share one layout.
void load(PpuState* ppu, std::vector<uint8_t>& bytes) {
  StateStream stream = state_stream_memory(bytes.data(), bytes.size(), kStateLoad);
  ppu_serialize(ppu, &stream);
  EXPECT_EQ(stream.error, 0);
}

// An 8-byte header, then registers at 8, CGRAM at 72, OAM at 584, the high table at 1096 and VRAM
// at 1128. The payload is 64 + 512 + 512 + 32 + 65536 = 66656 bytes, the size stored after the
// tag, which leaves out the header.
TEST(PpuSaveState, BlockLayout) {
  PpuFixture f;
  f->regs.inidisp = 0x8F;
  f->regs.cgwsel = 0x42;
  f->cgram[0] = 0x1234;
  f->oam[0] = 0x5678;
  f->oam_high[31] = 0x9A;
  f->vram[32767] = 0xBCDE;
  const std::vector<uint8_t> bytes = save(f.get());
  ASSERT_EQ(bytes.size(), 66664u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "PPU0");
  EXPECT_EQ(bytes[4] | bytes[5] << 8 | bytes[6] << 16 | bytes[7] << 24, 66656);
  EXPECT_EQ(bytes[8], 0x8F);
  EXPECT_EQ(bytes[8 + 63], 0x42);
  EXPECT_EQ(bytes[72], 0x34);
  EXPECT_EQ(bytes[73], 0x12);
  EXPECT_EQ(bytes[584], 0x78);
  EXPECT_EQ(bytes[1096 + 31], 0x9A);
  EXPECT_EQ(bytes[66662], 0xDE);
  EXPECT_EQ(bytes[66663], 0xBC);
}

TEST(PpuSaveState, RoundTripAndChangeCounters) {
  PpuFixture source;
  for (int i = 0; i < 32768; i++) source->vram[i] = static_cast<uint16_t>(i * 3);
  for (int i = 0; i < 256; i++) source->cgram[i] = static_cast<uint16_t>(i | 0x8000);
  source->oam[7] = 0x1111;
  source->oam_high[3] = 0x22;
  source->regs.bg_hofs[3] = 0x3FF;
  std::vector<uint8_t> bytes = save(source.get());

  PpuFixture target;
  // Non-zero starts show that loading bumps the target's own counters. Each moves by one for the
  // whole load when its memory differs, however many bytes changed.
  target->vram_changes = 10;
  target->oam_changes = 20;
  load(target.get(), bytes);
  EXPECT_EQ(memcmp(&target->regs, &source->regs, sizeof(PpuRegisters)), 0);
  EXPECT_EQ(memcmp(target->vram, source->vram, sizeof(target->vram)), 0);
  EXPECT_EQ(memcmp(target->cgram, source->cgram, sizeof(target->cgram)), 0);
  EXPECT_EQ(memcmp(target->oam, source->oam, sizeof(target->oam)), 0);
  EXPECT_EQ(target->oam_high[3], 0x22);
  EXPECT_EQ(target->vram_changes, 11u);
  EXPECT_EQ(target->oam_changes, 21u);

  // The same state again: nothing differs, neither counter moves.
  load(target.get(), bytes);
  EXPECT_EQ(target->vram_changes, 11u);
  EXPECT_EQ(target->oam_changes, 21u);

  // Only CGRAM differs: CGRAM bumps no counter.
  target->cgram[9] = 0;
  load(target.get(), bytes);
  EXPECT_EQ(target->vram_changes, 11u);
  EXPECT_EQ(target->oam_changes, 21u);

  // Saving changes no counter either.
  save(target.get());
  EXPECT_EQ(target->vram_changes, 11u);
}

// Loading must leave the target's port state alone: the source's 0x81 would mean step 32 after the
// high byte, but the target keeps step 1 after the low byte, and its addresses.
TEST(PpuSaveState, PortStateIsNotPartOfTheBlock) {
  PpuFixture source;
  source.write(0x15, 0x81);
  std::vector<uint8_t> bytes = save(source.get());
  PpuFixture target;
  target.write(0x15, 0x00);
  target.write(0x16, 0x34);
  target.write(0x21, 0x40);
  load(target.get(), bytes);
  EXPECT_EQ(target->vram_step, 1);
  EXPECT_EQ(target->vram_increment_high, 0);
  EXPECT_EQ(target->vram_address, 0x34);
  EXPECT_EQ(target->cgram_address, 0x40);
}

TEST(PpuLatchSnapshot, RoundTripAndFlagBytes) {
  PpuFixture f;
  f->oam_address = 0x33;
  // Flags are reduced to 0 or 1 in both directions: this 7 is captured as 1, and the 9 put into
  // the snapshot further down is restored as 1.
  f->oam_high_select = 7;
  f->oam_flip = 1;
  f->oam_latch = 0xEE;
  f->tracker_line = 120;
  f->tracker_x[127] = -200;
  f->tracker_identity[5] = 0x01020304;
  f->tracker_motion.seen[15] = 0x80;
  f->tracker_motion.counter[127] = 4;
  PpuLatchSnapshot snapshot;
  // The fill pattern makes any byte that the capture does not write visible.
  memset(&snapshot, 0xAB, sizeof(snapshot));
  ppu_capture_latches(f.get(), &snapshot);
  EXPECT_EQ(snapshot.oam_high_select, 1);
  EXPECT_EQ(snapshot.unused[0], 0xAB);  // the two alignment bytes are not written
  const uint8_t* raw = reinterpret_cast<const uint8_t*>(&snapshot);
  EXPECT_EQ(raw[0], 0x33);
  // The snapshot layout is fixed by byte offset: the line is at 4 with its low byte first, and the
  // last motion counter is at 919.
  EXPECT_EQ(raw[4] | raw[5] << 8, 120);
  EXPECT_EQ(raw[919], 4);

  PpuFixture g;
  snapshot.oam_flip = 9;
  ppu_restore_latches(g.get(), &snapshot);
  EXPECT_EQ(g->oam_address, 0x33);
  EXPECT_EQ(g->oam_high_select, 1);
  EXPECT_EQ(g->oam_flip, 1);
  EXPECT_EQ(g->oam_latch, 0xEE);
  EXPECT_EQ(g->tracker_line, 120);
  EXPECT_EQ(g->tracker_x[127], -200);
  EXPECT_EQ(g->tracker_identity[5], 0x01020304u);
  EXPECT_EQ(g->tracker_motion.seen[15], 0x80);
  EXPECT_EQ(g->tracker_motion.counter[127], 4);

  // Clears only the sprite tracker, returning it to the line and enable values that a full reset
  // gives.
  ppu_reset_sprite_tracker(g.get());
  EXPECT_EQ(g->tracker_line, -1);
  EXPECT_EQ(g->tracker_enable, 1);
  EXPECT_EQ(g->tracker_x[127], 0);
  EXPECT_EQ(g->tracker_identity[5], 0u);
  EXPECT_EQ(g->tracker_motion.counter[127], 0);
  EXPECT_EQ(g->oam_latch, 0xEE);  // the port latches stay
}

}  // namespace

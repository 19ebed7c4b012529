// The SA-1 as the main CPU meets it, and its engine: the Super MMC, the
// BW-RAM protection and the I-RAM write mask, the registers, the pointer
// service, the timer against a clock-by-clock model, DMA, the character
// conversion against a planar encoder of our own, and the save block. The
// record is the one the stand-in construction makes (game/sa1_setup.h).
#include "coprocessors/sa1.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/cpu/interp.h"
#include "game/sa1_setup.h"
#include "host/base/state_stream.h"

namespace {

constexpr uint32_t kKiB = 1024;
constexpr uint32_t kMiB = 1024 * 1024;

// One SA-1 with its cartridge memory. The record points into the two vectors, so they must not be
// resized while it lives.
struct Sa1Chip {
  std::vector<uint8_t> rom;
  std::vector<uint8_t> bwram;
  Sa1State* sa1;

  explicit Sa1Chip(uint32_t rom_size = 8 * kMiB, uint32_t bwram_size = 256 * kKiB) : rom(rom_size), bwram(bwram_size) {
    // The second term sets the 64 KiB banks apart: offset 0x10000 holds 1, where i * 7 alone would
    // give 0 as at offset 0. A read from the wrong bank therefore shows.
    for (uint32_t i = 0; i < rom_size; i++) rom[i] = static_cast<uint8_t>(i * 7 + (i >> 16));
    sa1 = sa1_setup_create(rom.data(), rom_size, bwram_size ? bwram.data() : nullptr, bwram_size);
    sa1_reset(sa1);
  }
  ~Sa1Chip() { sa1_setup_destroy(sa1); }
  // A copy would hold the same record and destroy it a second time.
  Sa1Chip(const Sa1Chip&) = delete;
  Sa1Chip& operator=(const Sa1Chip&) = delete;

  void write(uint16_t address, uint8_t value) { sa1_cpu_write(sa1, 0x00, address, value); }
  // 0x5A is the open-bus value handed in: a read that nothing answers returns it.
  uint8_t read(uint8_t bank, uint16_t address) { return sa1_cpu_read(sa1, bank, address, 0x5A); }
  // Turns the pointer into an offset in the image, or -1 where the address has no ROM to point at.
  int64_t rom_offset(uint8_t bank, uint16_t address) {
    const uint8_t* p = sa1_mmc_rom_pointer(sa1, bank, address);
    return p ? p - rom.data() : -1;
  }
};

//-----------------------------------------------------------------------------
// Super MMC
//-----------------------------------------------------------------------------

TEST(Sa1Mmc, WindowsMapTheirBlocksWhereTheirBitsSayAndTheHighBanksAlways) {
  struct Case {
    uint16_t reg;  // 0: none written
    uint8_t value;
    uint8_t bank;
    uint16_t address;
    int64_t offset;  // -1: open bus
  };
  // Banks below $C0 show 32 KiB from $8000: $1F:FFFF is 0x1F * 0x8000 + 0x7FFF = 0x0FFFFF. Banks
  // from $C0 show 64 KiB: $D0:1234 is 0x10 * 0x10000 + 0x1234 = 0x101234. A register's low bits
  // pick a 1 MiB block and bit 7 applies it to the low window, so 0x85 gives 0x500000. The high
  // window follows the block even without bit 7.
  const Case cases[] = {
      {0, 0, 0x00, 0x8000, 0x000000},      {0, 0, 0x1F, 0xFFFF, 0x0FFFFF},
      {0, 0, 0x20, 0x8000, 0x100000},      {0, 0, 0x80, 0x8000, 0x200000},
      {0, 0, 0xA0, 0x8123, 0x300123},      {0, 0, 0xC0, 0x0000, 0x000000},
      {0, 0, 0xD0, 0x1234, 0x101234},      {0, 0, 0xF5, 0x8000, 0x358000},
      // The block alone does not map: the enable bit does.
      {0x2221, 0x05, 0x20, 0x8000, 0x100000}, {0x2221, 0x85, 0x20, 0x8000, 0x500000},
      {0x2222, 0x87, 0x80, 0x8000, 0x700000}, {0x2222, 0x07, 0xE0, 0x0000, 0x700000},
      {0x2220, 0x86, 0x1F, 0xFFFF, 0x6FFFFF},
      {0, 0, 0x00, 0x7FFF, -1},            {0, 0, 0x50, 0x8000, -1},
      {0, 0, 0x40, 0x8000, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "$" << c.reg << "=" << int{c.value} << " $" << int{c.bank} << ":"
                                    << c.address);
    // A fresh chip for each case, so no block register carries over.
    Sa1Chip chip;
    if (c.reg) chip.write(c.reg, c.value);
    EXPECT_EQ(chip.rom_offset(c.bank, c.address), c.offset);
    const uint8_t expected = c.offset < 0 ? 0x5A : chip.rom[static_cast<size_t>(c.offset)];
    // $40 is a BW-RAM bank. Only its missing ROM pointer is checked, not what a ROM read there
    // returns.
    if (c.bank != 0x40) {
      EXPECT_EQ(sa1_mmc_rom_read(chip.sa1, c.bank, c.address, 0x5A), expected);
    }
  }
}

TEST(Sa1Mmc, OffsetsWrapAtAnImageThatIsNoPowerOfTwo) {
  Sa1Chip chip(3 * kMiB, 0);
  // Masking with size - 1 would not do here: 0x300000 & 0x2FFFFF is 0x200000, not 0. The second
  // offset lies inside the image and stays as it is.
  EXPECT_EQ(chip.rom_offset(0xA0, 0x8000), 0);  // $300000 of a 3 MiB image
  EXPECT_EQ(chip.rom_offset(0x80, 0x8001), 0x200001);
}

TEST(Sa1Mmc, TheSa1SideReplacesTheMainCpusNmiAndIrqVectors) {
  Sa1Chip chip;
  uint8_t* r = chip.sa1->regs;
  // The vectors are stored low byte first and set directly in the register array: 0x1234 for NMI,
  // 0x5678 for IRQ.
  r[kSa1RegCpuNmiVector] = 0x34;
  r[kSa1RegCpuNmiVector + 1] = 0x12;
  r[kSa1RegCpuIrqVector] = 0x78;
  r[kSa1RegCpuIrqVector + 1] = 0x56;
  EXPECT_EQ(chip.read(0x00, 0xFFEA), chip.rom[0x7FEA]) << "switch off: ROM";
  r[kSa1RegNmiVectorSwitch] = 1;
  EXPECT_EQ(chip.read(0x00, 0xFFEA), 0x34);
  EXPECT_EQ(chip.read(0x80, 0xFFEB), 0x12);
  // The byte now comes from a register. A pointer into ROM would give a caller the old vector, so
  // there must be none.
  EXPECT_EQ(sa1_mmc_rom_pointer(chip.sa1, 0x00, 0xFFEA), nullptr);
  // Each vector has its own switch: the IRQ vector still comes from ROM here.
  EXPECT_EQ(chip.read(0x00, 0xFFEE), chip.rom[0x7FEE]);
  r[kSa1RegIrqVectorSwitch] = 1;
  EXPECT_EQ(chip.read(0x00, 0xFFEF), 0x56);
  // $FFEC lies between the two vectors and stays ROM with both switches on.
  EXPECT_EQ(chip.read(0x00, 0xFFEC), chip.rom[0x7FEC]);
}

//-----------------------------------------------------------------------------
// BW-RAM and I-RAM from the main CPU
//-----------------------------------------------------------------------------

TEST(Sa1Memory, BwramProtectionDropsWritesBelowTheProtectedSizeUnlessAWriteEnableIsSet) {
  struct Case {
    uint8_t code;
    bool cpu_enable, sa1_enable;
    uint8_t window;  // $2224
    uint8_t bank;
    uint16_t address;
    uint32_t offset;
    bool lands;
  };
  // The protected size is 256 << code bytes. Code 0 covers offsets up to 0xFF, code 5 ends at
  // 0x2000 and code 6 at 0x4000, so 0x3FFF is dropped and 0x4001 lands. Code 15 gives 8 MiB, more
  // than the whole BW-RAM.
  const Case cases[] = {
      {15, false, false, 0, 0x40, 0x0000, 0x00000, false},
      {15, false, false, 0, 0x43, 0xFFFF, 0x3FFFF, false},
      {0, false, false, 0, 0x40, 0x00FF, 0x000FF, false},
      {0, false, false, 0, 0x40, 0x0100, 0x00100, true},
      // Compared after masking to 18 bits: $40000 counts as 0.
      {0, false, false, 0, 0x44, 0x0000, 0x00000, false},
      {15, true, false, 0, 0x41, 0x2345, 0x12345, true},
      {15, false, true, 0, 0x41, 0x2345, 0x12345, true},
      {5, false, false, 1, 0x00, 0x6000, 0x02000, true},
      {6, false, false, 1, 0x80, 0x7FFF, 0x03FFF, false},
      {6, false, false, 2, 0x3F, 0x6001, 0x04001, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "code " << int{c.code} << " at $" << std::hex << int{c.bank} << ":" << c.address);
    Sa1Chip chip;
    chip.write(0x2228, c.code);
    chip.write(0x2226, c.cpu_enable ? 0x80 : 0x00);
    // The SA-1's own enable is set in the register array, as the main CPU's writes do not cover
    // it. Either enable alone lifts the protection.
    chip.sa1->regs[kSa1RegBwramWriteSa1] = c.sa1_enable;
    // Picks the 8 KiB page seen at $6000-$7FFF: page 2 puts $6001 at 2 * 0x2000 + 1 = 0x4001.
    chip.write(0x2224, c.window);
    sa1_cpu_write(chip.sa1, c.bank, c.address, 0xC3);
    // BW-RAM starts out zeroed, so a dropped write leaves 0.
    EXPECT_EQ(chip.bwram[c.offset], c.lands ? 0xC3 : 0x00);
    if (c.lands) {
      EXPECT_EQ(chip.read(c.bank, c.address), 0xC3);
    }
  }
}

TEST(Sa1Memory, TheIramWriteMaskHasABitPer256Bytes) {
  struct Case {
    uint8_t mask;
    uint16_t address;
    bool lands;
  };
  // Bit n opens $3000 + n * 0x100 and the 255 bytes after it: $3300 needs bit 3 (0x08), $37FF bit
  // 7 (0x80).
  const Case cases[] = {
      {0x00, 0x3000, false}, {0x01, 0x3000, true},  {0x01, 0x30FF, true},  {0x01, 0x3100, false},
      {0x08, 0x3300, true},  {0x08, 0x3200, false}, {0x08, 0x3400, false}, {0x80, 0x37FF, true},
      {0x7F, 0x37FF, false}, {0xFF, 0x3456, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mask $" << std::hex << int{c.mask} << " at $" << c.address);
    Sa1Chip chip;
    chip.write(0x2229, c.mask);
    // Written through bank $80 and read back through $00: both reach the same I-RAM.
    sa1_cpu_write(chip.sa1, 0x80, c.address, 0x99);
    EXPECT_EQ(chip.sa1->iram[c.address & 0x7FF], c.lands ? 0x99 : 0x00);
    EXPECT_EQ(chip.read(0x00, c.address), c.lands ? 0x99 : 0x00);
  }
}

TEST(Sa1Memory, PointersReachIramAndBwramButNothingPastBwramsEnd) {
  // BW-RAM of just one 8 KiB page, so its banks and its window have addresses past the end.
  Sa1Chip chip(1 * kMiB, 8 * kKiB);
  Sa1State* sa1 = chip.sa1;
  EXPECT_EQ(sa1_rom_pointer(sa1, 0x00, 0x37FF), sa1->iram + 0x7FF);
  EXPECT_EQ(sa1_rom_pointer(sa1, 0x40, 0x1FFF), chip.bwram.data() + 0x1FFF);
  EXPECT_EQ(sa1_rom_pointer(sa1, 0x40, 0x2000), nullptr) << "the reads would wrap to offset 0";
  EXPECT_EQ(sa1_rom_pointer(sa1, 0x41, 0x1FFF), nullptr);
  EXPECT_EQ(sa1_rom_pointer(sa1, 0x00, 0x7FFF), chip.bwram.data() + 0x1FFF);
  // Page 1 starts at 0x2000, exactly where this BW-RAM ends, so not even its first byte has a
  // pointer.
  chip.write(0x2224, 1);
  EXPECT_EQ(sa1_rom_pointer(sa1, 0x00, 0x6000), nullptr);
  EXPECT_EQ(sa1_rom_pointer(sa1, 0x00, 0x8000), chip.rom.data());
}

//-----------------------------------------------------------------------------
// Registers
//-----------------------------------------------------------------------------

TEST(Sa1Registers, StatusByteAndOpenBus) {
  Sa1Chip chip;
  uint8_t* r = chip.sa1->regs;
  r[kSa1RegSa1IrqFlag] = 1;
  r[kSa1RegNmiVectorSwitch] = 1;
  r[kSa1RegMessageToCpu] = 0x0A;
  // 0x80 for the IRQ flag, 0x10 for the NMI vector switch and the message 0x0A make 0x9A.
  EXPECT_EQ(chip.read(0x00, 0x2300), 0x9A);
  EXPECT_EQ(chip.sa1->open_bus, 0x9A);
  EXPECT_EQ(chip.read(0x00, 0x2301), 0x5A) << "the open-bus value given";
  // Bit 7 written to $2202 acknowledges the interrupt and clears its flag.
  chip.write(0x2202, 0x80);
  EXPECT_EQ(r[kSa1RegSa1IrqFlag], 0);
}

TEST(Sa1Registers, OnlyLeavingResetRestartsTheCpuAtItsResetVector) {
  Sa1Chip chip;
  InterpCpu* cpu = chip.sa1->cpu;
  chip.write(0x2203, 0x34);
  chip.write(0x2204, 0x92);
  cpu->A = 0x1234;
  // Bit 5 holds the chip in reset, where it already is, so neither write is a change and the CPU
  // must keep its registers.
  chip.write(0x2200, 0x20);
  chip.write(0x2200, 0x20);
  EXPECT_EQ(cpu->A, 0x1234);
  chip.write(0x2200, 0x93);  // out of reset; an IRQ and an NMI to the SA-1, message 3
  // A cleared A and a loaded PC show that the CPU was restarted. The vector was written low byte
  // first: 0x34, 0x92.
  EXPECT_EQ(cpu->A, 0);
  EXPECT_EQ(cpu->PC, 0x9234);
  EXPECT_EQ(cpu->PB, 0);
  const uint8_t* r = chip.sa1->regs;
  EXPECT_EQ(r[kSa1RegReset], 0);
  EXPECT_EQ(r[kSa1RegMessageToSa1], 3);
  EXPECT_EQ(r[kSa1RegCpuIrqFlag], 1);
  EXPECT_EQ(r[kSa1RegNmiFlag], 1);
  // A marker: the next write also has bit 5 clear, but the chip is already running, so a restart
  // that wiped A would show.
  cpu->A = 0x5678;
  chip.write(0x2200, 0x00);
  EXPECT_EQ(cpu->A, 0x5678);
}

TEST(Sa1Registers, ARecordWhoseCpuHasNoBusIsAnAbsentChipAndSaysSo) {
  std::vector<uint8_t> rom(1 * kMiB, 0xEA);
  // Built by hand because sa1_setup_create would give the CPU a bus; here it is left zeroed.
  Sa1State sa1{};
  InterpCpu cpu{};
  sa1.rom = rom.data();
  sa1.rom_size = static_cast<uint32_t>(rom.size());
  sa1.cpu = &cpu;
  testing::internal::CaptureStderr();
  sa1_reset(&sa1);
  sa1_run(&sa1, 1000);
  EXPECT_EQ(sa1_cpu_read(&sa1, 0x00, 0x8000, 0x77), 0x77);
  sa1_cpu_write(&sa1, 0x00, 0x2200, 0x00);
  // The whole text is compared, so the four calls together must print the line exactly once.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[sa1] the cartridge set-up gave the SA-1 CPU no bus: the chip is treated as absent\n");
  EXPECT_EQ(sa1.clock, 0u);
  EXPECT_FALSE(sa1_irq_to_cpu(&sa1));
  // No pointer is given even though the record has a ROM: an absent chip maps nothing.
  EXPECT_EQ(sa1_rom_pointer(&sa1, 0x00, 0x8000), nullptr);
}

//-----------------------------------------------------------------------------
// Timer
//-----------------------------------------------------------------------------

// The timer clock by clock, as the chip's documentation steps it.
struct TimerModel {
  uint32_t h = 0;
  uint16_t v = 0;
  // Stays set once raised. tick never clears it, so the test has to.
  bool flag = false;

  void tick(const Sa1State* sa1) {
    const uint8_t* r = sa1->regs;
    const bool linear = r[kSa1RegTimerLinear];
    // The step comes before the comparison: a match at the position where a stretch starts is not
    // seen, one at the position where it ends is.
    h++;
    // Linear mode counts 2048 clocks a line and 512 lines, the other mode 1364 clocks and 262
    // lines.
    if (linear && h > 2047) {
      h = 0;
      v = (v + 1) & 0x1FF;
    } else if (!linear && h > 1363) {
      h = 0;
      v++;
      if (v >= 262) v = 0;
    }
    // The H value counts in units of four clocks: 10 matches at h = 40. From 341 on (1364 clocks),
    // or 512 in linear mode, it lies past the end of the line and can't match.
    const uint32_t hm = uint32_t{sa1_reg16(sa1, kSa1RegTimerHValue)} * 4;
    const uint16_t vm = sa1_reg16(sa1, kSa1RegTimerVValue);
    // With H on, V only narrows the match to one line. With V alone the match falls on the line's
    // first clock, so it comes once a frame.
    if (r[kSa1RegTimerHMatch])
      flag |= h == hm && (!r[kSa1RegTimerVMatch] || v == vm);
    else if (r[kSa1RegTimerVMatch])
      flag |= h == 0 && v == vm;
  }
};

TEST(Sa1Timer, AnAdvanceInOnePieceMatchesTheClockByClockModel) {
  // A fixed seed, so a failing trial comes back the same on the next run.
  std::mt19937 random(1234);
  for (int trial = 0; trial < 200; trial++) {
    SCOPED_TRACE(trial);
    Sa1Chip chip(32 * kKiB, 0);
    Sa1State* sa1 = chip.sa1;
    TimerModel model;
    for (int piece = 0; piece < 6; piece++) {
      uint8_t* r = sa1->regs;
      // Settings change at pieces 0 and 3 while the counters run on. An h of 1500 left from linear
      // mode is past 1363, so the next clock wraps it to 0 and steps the line.
      if (piece % 3 == 0) {
        // Mode changes now and then, match values near the counter's range.
        r[kSa1RegTimerLinear] = random() % 2;
        r[kSa1RegTimerHMatch] = random() % 2;
        r[kSa1RegTimerVMatch] = random() % 2;
        sa1_set_reg16(sa1, kSa1RegTimerHValue, static_cast<uint16_t>(random() % 530));
        sa1_set_reg16(sa1, kSa1RegTimerVValue, static_cast<uint16_t>(random() % 530));
      }
      // Both flags are cleared for each piece, so that a match in this piece can be told from an
      // earlier one.
      r[kSa1RegTimerIrqFlag] = 0;
      model.flag = false;
      // About a third of the pieces stay under 4000 clocks, less than three lines of 1364. The
      // rest can pass two full frames of 262 * 1364 = 357368 clocks, so repeated wraps are covered
      // too.
      const uint32_t clocks = random() % 3 == 0 ? random() % 4000 : random() % 800000;
      for (uint32_t i = 0; i < clocks; i++) model.tick(sa1);
      sa1_timer_advance(sa1, clocks);
      // Assertions, because once the counters part every later piece would fail as well.
      ASSERT_EQ(sa1->timer_h, model.h);
      ASSERT_EQ(sa1->timer_v, model.v);
      ASSERT_EQ(r[kSa1RegTimerIrqFlag], model.flag ? 1 : 0) << clocks << " clocks";
    }
  }
}

TEST(Sa1Timer, OnlyAVMatchRaisesTheFlagOnceAFrameAsLine10Begins) {
  Sa1Chip chip(32 * kKiB, 0);
  Sa1State* sa1 = chip.sa1;
  sa1->regs[kSa1RegTimerVMatch] = 1;
  sa1_set_reg16(sa1, kSa1RegTimerVValue, 10);
  sa1_timer_advance(sa1, 10 * 1364 - 1);
  EXPECT_EQ(sa1->regs[kSa1RegTimerIrqFlag], 0);
  sa1_timer_advance(sa1, 1);
  EXPECT_EQ(sa1->regs[kSa1RegTimerIrqFlag], 1);
  sa1->regs[kSa1RegTimerIrqFlag] = 0;
  // A frame is 357368 clocks. One less must not raise the flag again, which shows that the match
  // is an event and not a state that lasts through the line.
  sa1_timer_advance(sa1, 262 * 1364 - 1);
  EXPECT_EQ(sa1->regs[kSa1RegTimerIrqFlag], 0);
  sa1_timer_advance(sa1, 1);
  EXPECT_EQ(sa1->regs[kSa1RegTimerIrqFlag], 1);
}

TEST(Sa1Timer, AChipHeldInResetPassesAnHourInOneCatchUp) {
  // 2 master clocks a pass: some 39 thousand million passes.
  constexpr uint64_t kHour = 3600ull * 21477272;
  Sa1Chip chip(32 * kKiB, 0);
  Sa1State* sa1 = chip.sa1;
  sa1->regs[kSa1RegTimerHMatch] = 1;
  // The target is odd and a pass takes 2 clocks, so the run ends one past it, at kHour + 2. The
  // count is far beyond 32 bits, and stepping pass by pass would take far too long, so the time
  // has to be skipped by arithmetic.
  sa1_run(sa1, kHour + 1);
  EXPECT_EQ(sa1->clock, kHour + 2);
  // A CPU held in reset executes nothing, while the clock and the timer go on.
  EXPECT_EQ(sa1->step_count, 0u);
  EXPECT_EQ(sa1->timer_h, (kHour + 2) % 1364);
  EXPECT_EQ(sa1->timer_v, (kHour + 2) / 1364 % 262);
  EXPECT_EQ(sa1->regs[kSa1RegTimerIrqFlag], 1);
}

//-----------------------------------------------------------------------------
// DMA
//-----------------------------------------------------------------------------

void start_dma(Sa1Chip& chip, uint8_t source, uint8_t destination, uint16_t count, uint32_t from, uint16_t to) {
  // Source 0 is ROM, 1 BW-RAM, 2 I-RAM; destination 0 is I-RAM, 1 BW-RAM. Mode, count and source
  // must be in place first, because completing the destination address starts the copy.
  uint8_t* r = chip.sa1->regs;
  r[kSa1RegDmaEnable] = 1;
  r[kSa1RegDmaSource] = source;
  r[kSa1RegDmaDestination] = destination;
  sa1_set_reg16(chip.sa1, kSa1RegDmaCount, count);
  chip.write(0x2232, static_cast<uint8_t>(from));
  chip.write(0x2233, static_cast<uint8_t>(from >> 8));
  chip.write(0x2234, static_cast<uint8_t>(from >> 16));
  chip.write(0x2235, static_cast<uint8_t>(to));
  chip.write(0x2236, static_cast<uint8_t>(to >> 8));
  // A BW-RAM destination needs the bank byte too: $40 makes `to` an offset into its first 64 KiB.
  // An I-RAM copy has already started with the write to $2236.
  if (destination == 1) chip.write(0x2237, 0x40);
}

TEST(Sa1Dma, CyclesPerByteByTheRoute) {
  struct Case {
    uint8_t source, destination;
    uint32_t cycles_per_byte;
  };
  // Only ROM to I-RAM moves a byte a cycle; the other routes take two.
  for (const Case& c : {Case{0, 0, 1}, Case{1, 0, 2}, Case{2, 0, 2}, Case{0, 1, 2}, Case{2, 1, 2}}) {
    SCOPED_TRACE(testing::Message() << int{c.source} << " to " << int{c.destination});
    Sa1Chip chip;
    chip.write(0x2226, 0x80);
    // Different values in the two RAMs, so that a copy from the wrong source shows.
    for (int i = 0; i < 32; i++) {
      chip.bwram[0x100 + i] = static_cast<uint8_t>(0xB0 + i);
      chip.sa1->iram[0x100 + i] = static_cast<uint8_t>(0x10 + i);
    }
    // $00:8010 is ROM offset 0x10, $40:0100 is BW-RAM offset 0x100, and for I-RAM the address is
    // the offset itself. The target at 0x400 overlaps none of the 32 source bytes.
    const uint32_t from = c.source == 0 ? 0x008010 : c.source == 1 ? 0x400100 : 0x000100;
    start_dma(chip, c.source, c.destination, 32, from, 0x0400);
    EXPECT_EQ(chip.sa1->dma_cycles, 32 * c.cycles_per_byte);
    EXPECT_EQ(chip.sa1->regs[kSa1RegDmaIrqFlag], 1);
    const uint8_t* to = c.destination == 0 ? chip.sa1->iram + 0x400 : chip.bwram.data() + 0x400;
    for (int i = 0; i < 32; i++) {
      const uint8_t expected = c.source == 0 ? chip.rom[0x10 + i] : c.source == 1 ? 0xB0 + i : 0x10 + i;
      EXPECT_EQ(to[i], expected) << i;
    }
  }
}

TEST(Sa1Dma, ACountOf0Copies65536Bytes) {
  Sa1Chip chip;
  chip.write(0x2226, 0x80);
  // Bank $C0 shows a full 64 KiB of ROM, so the source runs on without a break from offset 0.
  start_dma(chip, 0, 1, 0, 0xC00000, 0x0000);
  EXPECT_EQ(chip.sa1->dma_cycles, 2u * 65536);
  // The last byte is 0xF9 in ROM and would still be 0 in BW-RAM if the copy fell short. The byte
  // after it must stay 0.
  EXPECT_EQ(chip.bwram[0xFFFF], chip.rom[0xFFFF]);
  EXPECT_EQ(chip.bwram[0x10000], 0);
  EXPECT_EQ(chip.sa1->regs[kSa1RegDmaIrqFlag], 1);
  EXPECT_EQ(sa1_reg16(chip.sa1, kSa1RegDmaCount), 0);
}

//-----------------------------------------------------------------------------
// Character conversion
//-----------------------------------------------------------------------------

// The SNES planar tile of character (cx, cy) of a packed bitmap `bits` bits a
// pixel, `columns` characters wide, starting at `base`: row r's planes 0 and
// 1 at 2r and 2r + 1, planes 2 and 3 sixteen bytes on, 4 and 5 thirty-two,
// 6 and 7 forty-eight.
std::vector<uint8_t> planar_tile(const std::vector<uint8_t>& bitmap, uint32_t base, uint32_t bits, uint32_t columns,
                                 uint32_t cx, uint32_t cy) {
  // Eight bytes a plane: 16 bytes at 2 bits a pixel, 64 at 8.
  std::vector<uint8_t> tile(8 * bits, 0);
  const uint32_t line_bytes = columns * 8 * bits / 8;
  for (uint32_t y = 0; y < 8; y++) {
    for (uint32_t x = 0; x < 8; x++) {
      const uint32_t px = cx * 8 + x;
      // Pixels are packed from the low bits up. At 4 bits a pixel, pixel 11 starts at bit 44,
      // which is byte 5 shifted down by 4: its high half.
      const uint32_t bit = px * bits;
      const uint32_t at = base + (cy * 8 + y) * line_bytes + bit / 8;
      // Two bytes are joined so the shift works for a pixel at any bit position; the remainder
      // keeps the second one inside the bitmap.
      const uint32_t word = bitmap[at % bitmap.size()] | bitmap[(at + 1) % bitmap.size()] << 8;
      const uint32_t pixel = (word >> (bit % 8)) & ((1u << bits) - 1);
      // Plane 3 of row y goes to byte 16 + 2y + 1, and the leftmost pixel to the top bit.
      for (uint32_t plane = 0; plane < bits; plane++)
        if (pixel >> plane & 1) tile[(plane / 2) * 16 + 2 * y + plane % 2] |= static_cast<uint8_t>(0x80 >> x);
    }
  }
  return tile;
}

TEST(Sa1CharConversion, EachTilesFirstByteConvertsTheTileAsAPlanarEncoderWould) {
  struct Case {
    uint8_t depth_code;  // 0 8 bpp, 1 4 bpp, 2 2 bpp
    uint8_t width_code;  // 1 << code characters a line
  };
  for (const Case& c : {Case{0, 0}, Case{1, 2}, Case{2, 5}, Case{1, 5}, Case{0, 3}, Case{2, 1}}) {
    SCOPED_TRACE(testing::Message() << "depth " << int{c.depth_code} << " width " << int{c.width_code});
    Sa1Chip chip(32 * kKiB, 64 * kKiB);
    // The seed depends on the case, so each case gets its own bitmap and still repeats from run to
    // run.
    std::mt19937 random(c.depth_code * 10 + c.width_code);
    for (uint8_t& byte : chip.bwram) byte = static_cast<uint8_t>(random());
    constexpr uint32_t kSource = 0x1000;
    uint8_t* r = chip.sa1->regs;
    r[kSa1RegDmaEnable] = 1;
    r[kSa1RegCharDma] = 1;
    r[kSa1RegCharType] = 1;
    // Lets the conversion's interrupt through to the main CPU, which sa1_irq_to_cpu reports below.
    chip.write(0x2201, 0x20);
    // Depth in the low two bits, width above it: depth 1 and width 2 give 9, which is 4 bits a
    // pixel and 4 characters a line.
    chip.write(0x2231, static_cast<uint8_t>(c.width_code << 2 | c.depth_code));
    chip.write(0x2232, static_cast<uint8_t>(kSource));
    chip.write(0x2233, static_cast<uint8_t>(kSource >> 8));
    chip.write(0x2234, 0x40);
    chip.write(0x2235, 0x00);
    chip.write(0x2236, 0x03);  // I-RAM $300; starts the conversion
    ASSERT_EQ(chip.sa1->conversion_active, 1);
    EXPECT_TRUE(sa1_irq_to_cpu(chip.sa1));
    const uint32_t bits = 8u >> c.depth_code;
    const uint32_t tile_bytes = 8 * bits;
    const uint32_t columns = 1u << c.width_code;
    // The line's first, second and last tiles, the first of the next row, one two rows down, and
    // tile 13. The order can go backwards, so a conversion must follow the address read and not a
    // running count.
    for (uint32_t n : {0u, 1u, columns - 1, columns, 2 * columns + 1, 13u}) {
      SCOPED_TRACE(n);
      // With 4 columns, tile 13 is the character in column 1 of row 3.
      const std::vector<uint8_t> expected = planar_tile(chip.bwram, kSource, bits, columns, n % columns, n / columns);
      for (uint32_t k = 0; k < tile_bytes; k++) {
        // Read in rising order, because a tile's first byte triggers its conversion. At 4 bits a
        // pixel tile 13 starts at 0x1000 + 13 * 32 = 0x11A0.
        const uint8_t got = sa1_cpu_read(chip.sa1, 0x40, static_cast<uint16_t>(kSource + n * tile_bytes + k), 0);
        ASSERT_EQ(got, expected[k]) << "byte " << k;
      }
    }
    // Bit 7 ends the conversion; the same address then gives the plain BW-RAM byte again.
    chip.write(0x2231, 0x80);
    EXPECT_EQ(chip.sa1->conversion_active, 0);
    EXPECT_EQ(chip.read(0x40, kSource), chip.bwram[kSource]);
  }
}

//-----------------------------------------------------------------------------
// Save state
//-----------------------------------------------------------------------------

TEST(Sa1State, TheSaveBlockIsExactly2238BytesAndLoadsBack) {
  Sa1Chip chip;
  Sa1State* sa1 = chip.sa1;
  sa1->iram[5] = 0x55;
  sa1->regs[kSa1RegMessageToCpu] = 9;
  sa1->clock = 123456789;
  sa1->timer_h = 1000;
  sa1->cpu->A = 0xBEEF;
  // A pass without a buffer just moves the position, which gives the block's size.
  StateStream sizing = state_stream_memory(nullptr, 0, kStateSave);
  sa1_serialize(sa1, &sizing);
  // An assertion, because the buffer below is sized from this constant.
  ASSERT_EQ(sizing.position, kSa1SaveBlockSize);
  std::vector<uint8_t> image(kSa1SaveBlockSize);
  StateStream save = state_stream_memory(image.data(), image.size(), kStateSave);
  sa1_serialize(sa1, &save);
  sa1_reset(sa1);
  // The reset and this value overwrite the state, so the clock checked below can only come from
  // the image.
  sa1->clock = 1;
  StateStream load = state_stream_memory(image.data(), image.size(), kStateLoad);
  sa1_serialize(sa1, &load);
  EXPECT_FALSE(load.error);
  EXPECT_EQ(sa1->iram[5], 0x55);
  EXPECT_EQ(sa1->regs[kSa1RegMessageToCpu], 9);
  EXPECT_EQ(sa1->clock, 123456789u);
  EXPECT_EQ(sa1->timer_h, 1000u);
  EXPECT_EQ(sa1->cpu->A, 0xBEEF);
}

}  // namespace

// The Cx4 as the main CPU and the cartridge see it: the register window, the
// program cache across its two pages, DMA, the clock and the save block.
#include "coprocessors/cx4.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "cx4_fixture.h"
#include "host/base/state_stream.h"

namespace {

// Checks a Cx4 from the outside: bytes go in through the $6000-$7FFF window or the chip-side bus,
// time is granted, and the window, the bus or the chip's fields are then inspected. Program tests
// place words with put_page, start the chip and let run_to_halt or elapse drive it, since a write
// only sets work up and the work itself waits for time. Work is charged in whole lumps, so
// owed_steps may go negative and later time first pays that back. The last tests call cx4_run,
// cx4_rebase_clock, cx4_reset and cx4_serialize directly and look at what survives them.
constexpr uint16_t kHalt = 0xFC00;

//-----------------------------------------------------------------------------
// Register window
//-----------------------------------------------------------------------------

TEST(Cx4Window, DataRamAndRegistersAtTheirMirrors) {
  Cx4Board board;
  // $6123 and $7123 share their low 12 bits, $123, so both reach the same byte of data RAM. $7BFF
  // below is index $BFF, the last of the 3 KiB.
  board.write(0x6123, 0x5A);
  EXPECT_EQ(board.read(0x7123), 0x5A);
  EXPECT_EQ(board.chip->data_ram[0x123], 0x5A);
  board.write(0x7BFF, 0x77);
  EXPECT_EQ(board.chip->data_ram[0xBFF], 0x77);
  // $6C00-$6FFF is the register window too.
  board.write(0x6F49, 0x21);
  EXPECT_EQ(board.read(0x7F49), 0x21);
  // The addresses just below and just above the window read as 0.
  EXPECT_EQ(board.read(0x5FFF), 0);
  EXPECT_EQ(board.read(0x8000), 0);
  // A direct pointer exists for data RAM addresses; a register address gives nullptr, so a caller
  // has to go through the read and write functions there.
  EXPECT_EQ(cx4_data_ram_pointer(board.chip, 0x7123), board.chip->data_ram + 0x123);
  EXPECT_EQ(cx4_data_ram_pointer(board.chip, 0x7F40), nullptr);
  // No chip: nothing answers.
  EXPECT_EQ(cx4_cpu_read(nullptr, 0x6000), 0);
  // $7F4F is the register that starts a program, so even this write has to be harmless without a
  // chip.
  cx4_cpu_write(nullptr, 0x7F4F, 0);
  EXPECT_FALSE(cx4_busy(nullptr));
  EXPECT_FALSE(cx4_irq_pending(nullptr));
}

// One byte written to a register and the byte that comes back; the two differ where the chip keeps
// fewer than eight bits or nothing at all.
struct RegisterCase {
  uint16_t address;
  uint8_t written;
  uint8_t read;
};

TEST(Cx4Window, RegistersReadBackWhatTheyKeep) {
  // $7F47, $7F48 and $7F4F are left out because writing them sets off work instead of just keeping
  // a value. In the cut cases the dropped bits are written as 1: $FF to $7F50 comes back as $77,
  // three bits for each wait.
  const RegisterCase cases[] = {
      {0x7F40, 0x12, 0x12}, {0x7F42, 0xFF, 0xFF},  // DMA source
      {0x7F43, 0x34, 0x34}, {0x7F44, 0x56, 0x56},  // DMA length
      {0x7F45, 0x78, 0x78}, {0x7F46, 0x9A, 0x9A},  // DMA target
      {0x7F49, 0x11, 0x11}, {0x7F4B, 0xC0, 0xC0},  // program base
      {0x7F4C, 0xFE, 0x02},                        // page locks: bits 0 and 1
      {0x7F4D, 0x34, 0x34}, {0x7F4E, 0xFF, 0x7F},  // start PB: 15 bits
      {0x7F50, 0xFF, 0x77},                        // ROM wait << 4 | RAM wait
      {0x7F51, 0x03, 0x01}, {0x7F52, 0xFE, 0x00},  // IRQ mask, ROM bit
      {0x7F60, 0xAB, 0xAB}, {0x7F7F, 0xCD, 0xCD},  // vectors
      {0x7F80, 0x42, 0x42}, {0x7FEF, 0x24, 0x24},  // GPR bytes
      {0x7FB0, 0x99, 0x00}, {0x7FF0, 0x99, 0x00},  // between and past the GPRs
      {0x7F58, 0x00, 0x00}, {0x7F5A, 0x00, 0x00},  // status holes
      {0x7F3F, 0x99, 0x00},
  };
  for (const RegisterCase& c : cases) {
    SCOPED_TRACE(c.address);
    // A fresh board for each case keeps one register's write from showing up in another's result.
    Cx4Board board;
    board.write(c.address, c.written);
    EXPECT_EQ(board.read(c.address), c.read);
  }
}

TEST(Cx4Window, GprBytesAndTheirMirror) {
  Cx4Board board;
  // Three bytes make a register, low byte first: $7F83 is 3 past $7F80, so it starts GPR 1 with
  // $11. The mirror begins at $7FC0, which puts the same bytes at $7FC3-$7FC5.
  board.write24(0x7F83, 0x332211);
  EXPECT_EQ(board.chip->gpr[1], 0x332211u);
  EXPECT_EQ(board.read(0x7FC3), 0x11);
  EXPECT_EQ(board.read(0x7FC5), 0x33);
  // $7FED - $7FC0 is 45, and 45 / 3 gives register 15, the last one.
  board.write24(0x7FED, 0xFFFFFF);  // GPR 15 through the mirror
  EXPECT_EQ(board.chip->gpr[15], 0xFFFFFFu);
}

// Builds the status byte up bit by bit: $02 is the IRQ flag, a DMA adds $C0, suspension adds $01,
// and a running program alone shows $40. The same byte is read at $7F53 and at $7F5E.
TEST(Cx4Window, StatusByte) {
  Cx4Board board;
  EXPECT_EQ(board.read(0x7F5E), 0x00);  // halted and idle
  board.chip->irq_flag = 1;
  EXPECT_EQ(board.read(0x7F5E), 0x02);
  // The three bytes land in $7F45, $7F46 and $7F47, and the last one is the trigger. No time is
  // granted afterwards, so the transfer is still pending when the status is read.
  board.write24(0x7F45, 0x006000);  // $7F47 while halted starts a DMA
  EXPECT_EQ(board.chip->dma_active, 1);
  EXPECT_EQ(board.read(0x7F5E), 0xC2);
  board.write(0x7F55, 0);  // suspend
  EXPECT_EQ(board.read(0x7F53), 0xC3);

  Cx4Board running;
  running.put_page(0, {0x0800});  // JMP 0
  running.start();
  // Long enough to get past loading the page; while a load is pending the status would show $C0
  // instead of $40.
  running.elapse(2000);
  EXPECT_EQ(running.read(0x7F5E), 0x40);
}

// The triggers $7F4F, $7F47 and $7F48 act on a halted chip. While a program runs, the start
// address is stored but no start, DMA or preload follows.
TEST(Cx4Window, WritesWhileRunningTouchOnlyTheirRegister) {
  Cx4Board board;
  board.put_page(0, {0x0800});  // JMP 0
  board.start();
  board.elapse(2000);
  // No time passes between taking this copy and the comparison, so a changed pc could come only
  // from the write.
  const uint8_t pc = board.chip->pc;
  board.write(0x7F4F, 0x40);
  EXPECT_EQ(board.chip->start_pc, 0x40);
  EXPECT_EQ(board.chip->pc, pc);
  EXPECT_EQ(board.chip->start_count, 1u);
  board.write24(0x7F45, 0x006000);
  EXPECT_EQ(board.chip->dma_active, 0);
  board.write(0x7F48, 1);
  EXPECT_EQ(board.chip->cache_load_pending, 0);
}

TEST(Cx4Window, StartsAreLogged) {
  Cx4Board board;
  board.put_page(2, {kHalt});
  board.start(2, 0);
  ASSERT_TRUE(board.run_to_halt());
  board.start(2, 0);
  EXPECT_EQ(board.chip->start_count, 2u);
  // Entries count from 0, so the second start sits at index 1 and carries sequence 1, although
  // start_count is already 2.
  const Cx4StartLogEntry& second = board.chip->start_log[1];
  EXPECT_EQ(second.sequence, 1u);
  EXPECT_EQ(second.pb, 2);
  EXPECT_EQ(second.pc, 0);
  EXPECT_EQ(second.program_base, kCx4TestProgramBase);
}

// The IRQ has two parts: a flag in the status byte and the line the main CPU sees. Writing $7F5E
// drops the flag alone, and setting the mask at $7F51 drops the line. A halt under the mask raises
// neither.
TEST(Cx4Window, IrqOnHaltAndItsAcknowledge) {
  Cx4Board board;
  board.put_page(0, {kHalt});
  board.start();
  ASSERT_TRUE(board.run_to_halt());
  EXPECT_TRUE(cx4_irq_pending(board.chip));
  EXPECT_EQ(board.read(0x7F5E), 0x02);
  board.write(0x7F5E, 0);  // clears the flag, the line stays
  EXPECT_EQ(board.chip->irq_flag, 0);
  EXPECT_TRUE(cx4_irq_pending(board.chip));
  board.write(0x7F51, 1);  // the mask clears the line
  EXPECT_FALSE(cx4_irq_pending(board.chip));

  board.start();  // masked: no IRQ on this halt
  ASSERT_TRUE(board.run_to_halt());
  EXPECT_FALSE(cx4_irq_pending(board.chip));
  EXPECT_EQ(board.chip->irq_flag, 0);
}

TEST(Cx4Window, VectorsComeFromTheRegistersAtTheirOffset) {
  Cx4Board board;
  board.write(0x7F6A, 0x34);  // $FFEA, the native NMI vector
  board.write(0x7F6B, 0x12);
  // $FFEA is $2A past $FFC0, and $7F40 + $2A is $7F6A, where the byte was written.
  EXPECT_EQ(cx4_read_vector(board.chip, 0xFFEA), 0x34);
  EXPECT_EQ(cx4_read_vector(board.chip, 0xFFEB), 0x12);
  // The rule also holds below the vector registers: $FFC0 lands on $7F40, the low byte of the DMA
  // source.
  board.write(0x7F40, 0x99);
  EXPECT_EQ(cx4_read_vector(board.chip, 0xFFC0), 0x99);
}

TEST(Cx4Window, SuspendHoldsTheProgramForItsDuration) {
  Cx4Board board;
  // The address picks the duration in steps of 32 cycles from $7F55: $7F5C is 7 steps, 7 x 32 =
  // 224, and $7F56 is one step, 32. $7F55 itself sets no duration.
  board.write(0x7F5C, 0);
  EXPECT_EQ(board.chip->suspend_enable, 1);
  EXPECT_EQ(board.chip->suspend_duration, 224);
  board.write(0x7F5D, 0);
  EXPECT_EQ(board.chip->suspend_enable, 0);

  // Suspended for 32 cycles, the chip then runs on by itself.
  board.put_page(0, {0x8401, 0x0800});  // ADD #1, JMP 0
  board.start();
  board.elapse(1100);  // past the page load
  board.write(0x7F56, 0);
  const uint32_t a = board.chip->a;
  // Twenty cycles are fewer than the 32 of the suspension, but the first pass charges all 32 at
  // once. The enable bit is therefore already clear while the chip is still ahead of its time and
  // A stands still.
  board.elapse(20);
  EXPECT_EQ(board.chip->a, a);
  EXPECT_EQ(board.chip->suspend_enable, 0) << "the duration is taken in one pass";
  board.elapse(100);
  EXPECT_GT(board.chip->a, a);

  // Without a duration it stays suspended until $7F5D.
  board.write(0x7F55, 0);
  const uint32_t held = board.chip->a;
  board.elapse(500);
  EXPECT_EQ(board.chip->a, held);
  board.write(0x7F5D, 0);
  board.elapse(100);
  EXPECT_GT(board.chip->a, held);
}

//-----------------------------------------------------------------------------
// Chip-side bus
//-----------------------------------------------------------------------------

struct BusCase {
  uint32_t address;
  int rom_offset;   // the ROM byte it reads, or -1
  int sram_offset;  // the battery RAM byte it reads, or -1
  // The wait plus one cycle, so 4 here; an address where neither memory answers costs 1.
  uint32_t cost;    // with both waits at 3
};

// A LoROM board of 128 KiB ROM and 8 KiB battery RAM; offsets worked out
// from the board's layout, mirrors taken modulo the sizes.
const BusCase kLoRomBusCases[] = {
    {0x008000, 0x0000, -1, 4}, {0x00FFFF, 0x7FFF, -1, 4}, {0x018000, 0x8000, -1, 4},
    {0x808000, 0x0000, -1, 4},  // the upper system banks mirror the lower
    {0xC18000, 0x8000, -1, 4}, {0xC00123, 0x0123, -1, 4},  // banks $C0-$FF: all ROM
    {0x700010, -1, 0x0010, 4}, {0x710000, -1, 0x0000, 4},  // battery RAM, 32 KiB a bank
    {0x718000, -1, -1, 1},     // neither: the upper half of bank $71
    {0x400000, -1, -1, 1},     {0x7E0000, -1, -1, 1},
};

TEST(Cx4Bus, TheChipDecodesTheBoardsLoRomLayout) {
  for (const BusCase& c : kLoRomBusCases) {
    SCOPED_TRACE(c.address);
    Cx4Board board;
    // The pattern gives the tested bytes non-zero values, $A0 at offset 0 and $B0 at $10, so a hit
    // on battery RAM can't pass for the 0 of an unmapped address.
    for (size_t i = 0; i < board.sram.size(); i++) board.sram[i] = static_cast<uint8_t>(0xA0 ^ i);
    uint8_t expected = 0;
    // With 32 KiB of ROM to a bank, bank $C1 without its top bit is $41, and $41 x $8000 =
    // $208000. Modulo the 128 KiB of ROM that leaves $8000, the offset the table gives for
    // $C18000.
    if (c.rom_offset >= 0) expected = board.rom[static_cast<size_t>(c.rom_offset)];
    if (c.sram_offset >= 0) expected = board.sram[static_cast<size_t>(c.sram_offset)];
    EXPECT_EQ(cx4_bus_read(board.chip, c.address), expected);
    EXPECT_EQ(cx4_access_cost(board.chip, c.address), c.cost);
    // Only battery RAM takes a write.
    const std::vector<uint8_t> rom_before = board.rom;
    // The whole ROM is compared with its copy, so a write that strayed to another offset would
    // show too.
    cx4_bus_write(board.chip, c.address, 0x5C);
    EXPECT_EQ(board.rom, rom_before);
    if (c.sram_offset >= 0) {
      EXPECT_EQ(board.sram[static_cast<size_t>(c.sram_offset)], 0x5C);
    }
  }
}

TEST(Cx4Bus, TheChipsOwnWindowAndTheHiRomLayout) {
  // Data RAM and registers also answer the chip itself, in banks $00 and $80 but not in $40, at
  // one cycle and without the ROM or RAM wait. The second half switches the decoding to HiROM.
  Cx4Board board;
  board.chip->data_ram[0x123] = 0x77;
  EXPECT_EQ(cx4_bus_read(board.chip, 0x006123), 0x77);
  EXPECT_EQ(cx4_bus_read(board.chip, 0x807123), 0x77);
  EXPECT_EQ(cx4_access_cost(board.chip, 0x006123), 1u);
  cx4_bus_write(board.chip, 0x007F83, 0x44);  // the register window too
  EXPECT_EQ(board.chip->gpr[1], 0x44u);
  EXPECT_EQ(cx4_bus_read(board.chip, 0x406123), 0) << "outside the system banks";

  board.chip->hirom = 1;
  // The high nibble is the ROM wait and the low nibble the RAM wait, so the costs below are 2 + 1
  // = 3 and 1 + 1 = 2.
  board.write(0x7F50, 0x21);  // ROM wait 2, RAM wait 1
  EXPECT_EQ(cx4_bus_read(board.chip, 0xC12345), board.rom[0x12345]);
  EXPECT_EQ(cx4_access_cost(board.chip, 0xC12345), 3u);
  board.sram[0x0005] = 0x99;
  EXPECT_EQ(cx4_bus_read(board.chip, 0x306005), 0x99);
  EXPECT_EQ(cx4_access_cost(board.chip, 0x306005), 2u);
  // $317005 is $1005 into the second 8 KiB, offset $3005, and modulo the 8 KiB of battery RAM that
  // is $1005 again.
  board.sram[0x1005] = 0x98;
  EXPECT_EQ(cx4_bus_read(board.chip, 0x317005), 0x98);  // bank $31 is the next 8 KiB, mirrored
}

//-----------------------------------------------------------------------------
// Program cache
//-----------------------------------------------------------------------------

TEST(Cx4Cache, APreloadWhileHaltedKeepsTheChipBusyUntilDone) {
  Cx4Board board;
  // The base has to be in place first: the write to $7F48 requests the load, and the page is
  // fetched from this address.
  board.write24(0x7F49, kCx4TestProgramBase);
  board.write(0x7F48, 0);
  EXPECT_TRUE(cx4_busy(board.chip));
  EXPECT_EQ(board.read(0x7F5E), 0xC0);
  // One cycle is enough because the page is loaded in a single pass and its cost is booked as
  // debt.
  board.elapse(1);
  EXPECT_FALSE(cx4_busy(board.chip));
  // Either cache page may have taken the load, so both tags are accepted.
  EXPECT_TRUE(board.chip->page_tag[0] == kCx4TestProgramBase || board.chip->page_tag[1] == kCx4TestProgramBase);
}

TEST(Cx4Cache, RunningOffPageZeroGoesOnInPageOneFromP) {
  Cx4Board board;
  board.put_page(0, {0x6702});  // LD P #2, then 255 words of nothing
  board.put_page(2, {0x6433, kHalt});
  board.start();
  ASSERT_TRUE(board.run_to_halt());
  EXPECT_EQ(board.chip->a, 0x33u);
  EXPECT_EQ(board.chip->pb, 2);
  EXPECT_EQ(board.read(0x7F48), 1);
  // A tag is the page's address in ROM: 256 words of two bytes make 512 bytes a page, so page 2
  // lies 1024 bytes past the base.
  EXPECT_EQ(board.chip->page_tag[1], kCx4TestProgramBase + 2 * 512);
  // The 256 words of page 0 count as executed, the empty ones included, and the load of A and HALT
  // on page 2 add two.
  EXPECT_EQ(board.chip->instruction_count, 256u + 2);
}

// Neither page holds a HALT. After 2 x 256 words the end of cache page 1 stops the chip, and that
// stop raises the IRQ just as a HALT does.
TEST(Cx4Cache, RunningOffPageOneHaltsWithIrq) {
  Cx4Board board;
  board.put_page(0, {0x6701});  // LD P #1
  board.put_page(1, {});
  board.start();
  ASSERT_TRUE(board.run_to_halt());
  EXPECT_EQ(board.chip->instruction_count, 512u);
  EXPECT_EQ(board.chip->cache_page, 1);
  EXPECT_TRUE(cx4_irq_pending(board.chip));
}

TEST(Cx4Cache, WithBothPagesLockedANewPageHaltsTheFetch) {
  Cx4Board board;
  board.put_page(5, {0x6401, kHalt});
  // Bits 0 and 1 lock both cache pages, so page 5 has nowhere to go. The start ends in a halt
  // before its first word, which is why A stays 0.
  board.write(0x7F4C, 3);
  board.start(5, 0);
  ASSERT_TRUE(board.run_to_halt());
  EXPECT_EQ(board.chip->instruction_count, 0u);
  EXPECT_EQ(board.chip->a, 0u);
  EXPECT_TRUE(cx4_irq_pending(board.chip));
}

TEST(Cx4Cache, ALockedPageIsKeptAndTheOtherReloaded) {
  Cx4Board board;
  board.put_page(0, {0x6701, 0x0A00});  // LD P #1, JMP far 0
  board.put_page(1, {0x6702, 0x0A00});  // LD P #2, JMP far 0
  board.put_page(2, {0x6433, kHalt});
  board.start();
  ASSERT_TRUE(board.run_to_halt());
  EXPECT_EQ(board.chip->a, 0x33u);
  // Three pages through two: each miss filled the page not in use.
  const uint32_t page2 = kCx4TestProgramBase + 2 * 512;
  EXPECT_TRUE(board.chip->page_tag[0] == page2 || board.chip->page_tag[1] == page2);

  Cx4Board locked;
  locked.put_page(0, {0x6701, 0x0A00});
  locked.put_page(1, {0x6433, kHalt});
  locked.write24(0x7F49, kCx4TestProgramBase);
  locked.write(0x7F48, 0);
  // The load has to finish here, or the tags read on the next line would not yet show which cache
  // page was filled.
  locked.elapse(1);
  const uint8_t kept = locked.chip->page_tag[0] == kCx4TestProgramBase ? 0 : 1;
  locked.write(0x7F4C, static_cast<uint8_t>(1 << kept));
  // Page 0 is found in the locked cache page, so this start needs no load. The far jump to page 1
  // then misses and has to use the other cache page.
  locked.start();
  ASSERT_TRUE(locked.run_to_halt());
  EXPECT_EQ(locked.chip->a, 0x33u);
  EXPECT_EQ(locked.chip->page_tag[kept], kCx4TestProgramBase);
  EXPECT_EQ(locked.chip->page_tag[kept ^ 1], kCx4TestProgramBase + 512);
}

//-----------------------------------------------------------------------------
// DMA
//-----------------------------------------------------------------------------

void start_dma(Cx4Board& board, uint32_t source, uint16_t length, uint32_t target) {
  board.write24(0x7F40, source);
  board.write(0x7F43, static_cast<uint8_t>(length));
  board.write(0x7F44, static_cast<uint8_t>(length >> 8));
  board.write24(0x7F45, target);
}

TEST(Cx4Dma, CopiesBetweenTheBuses) {
  Cx4Board board;
  start_dma(board, 0x018000, 16, 0x006010);  // ROM offset $8000 into data RAM
  board.elapse(1);
  EXPECT_FALSE(cx4_busy(board.chip));
  for (uint32_t i = 0; i < 16; i++) ASSERT_EQ(board.chip->data_ram[0x10 + i], board.rom[0x8000 + i]) << i;
  // 16 bytes at ROM wait + 1 and 1 cycle each: the debt of one cycle became
  // an overshoot.
  EXPECT_EQ(board.chip->owed_steps, 1 - 16 * 5);

  start_dma(board, 0x006010, 4, 0x700020);  // data RAM into battery RAM
  // The first copy left the chip 79 cycles ahead, 1 - 80. The 200 cycles pay that back and still
  // cover this copy: 4 bytes at 1 + 4 cycles, 20 in all.
  board.elapse(200);
  for (uint32_t i = 0; i < 4; i++) EXPECT_EQ(board.sram[0x20 + i], board.rom[0x8000 + i]);
}

struct RefusedCase {
  const char* name;
  uint32_t source, target;
};

// Source and target on the same kind of memory are refused. The chip then stays locked and busy
// however much time passes, until a write to $7F53 releases it and drops the transfer.
TEST(Cx4Dma, ARefusedTransferLocksUntilHaltEndsIt) {
  const RefusedCase cases[] = {
      {"ROM to ROM", 0x008000, 0xC00000},
      {"SRAM to SRAM", 0x700000, 0x700100},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.name);
    Cx4Board board;
    // Offset 0 is the source of the SRAM case, so a copy made in spite of the refusal would put
    // $11 at $100, where 0 is expected.
    board.sram[0] = 0x11;
    start_dma(board, c.source, 8, c.target);
    board.elapse(50);
    EXPECT_EQ(board.chip->lock, 1);
    EXPECT_TRUE(cx4_busy(board.chip)) << "the main CPU's vectors come from the chip meanwhile";
    EXPECT_EQ(board.sram[0x100], 0);
    board.elapse(50);  // it idles, one cycle a pass
    EXPECT_EQ(board.chip->lock, 1);

    // Reading $7F53 gives the status, but writing it is the halt command; the value written is 0
    // here.
    board.write(0x7F53, 0);
    EXPECT_EQ(board.chip->lock, 0);
    EXPECT_EQ(board.chip->dma_active, 0);
    EXPECT_FALSE(cx4_busy(board.chip));
    EXPECT_EQ(board.read(0x7F5E), 0x00);
    board.elapse(50);
    EXPECT_EQ(board.chip->lock, 0) << "the refused transfer is not tried again";
    EXPECT_FALSE(cx4_busy(board.chip));
  }
}

//-----------------------------------------------------------------------------
// Clock
//-----------------------------------------------------------------------------

// floor(clocks x 20,000,000 / 21,477,272) and the rest, worked out wide.
uint64_t chip_cycles_of(uint64_t clocks) {
  // 64 bits are too few for the product: 2^40 x 20,000,000 is about 2.2 x 10^19, past the 1.8 x
  // 10^19 that a uint64_t holds.
  return static_cast<uint64_t>(static_cast<unsigned __int128>(clocks) * 20000000u / 21477272u);
}
// The part of a chip cycle left over, counted in 1/21,477,272 of a cycle, so it is always below
// that divisor.
uint32_t remainder_of(uint64_t clocks) {
  return static_cast<uint32_t>(static_cast<unsigned __int128>(clocks) * 20000000u % 21477272u);
}

TEST(Cx4Clock, TheConversionIsExactAtTwoToTheForty) {
  constexpr uint64_t kClocks = uint64_t{1} << 40;  // about 14 hours of master clocks
  uint32_t remainder = 0;
  EXPECT_EQ(cx4_cycles_for(kClocks, &remainder), chip_cycles_of(kClocks));
  EXPECT_EQ(remainder, remainder_of(kClocks));
  // The largest remainder carried in adds its share.
  remainder = 21477271;
  // One master clock alone is less than a chip cycle and would give 0. With the carry, 21,477,271
  // + 20,000,000 = 41,477,271 holds the divisor once and leaves 19,999,999.
  EXPECT_EQ(cx4_cycles_for(1, &remainder), 1u);
  EXPECT_EQ(remainder, 21477271u + 20000000u - 21477272u);
}

TEST(Cx4Clock, RandomSplitsOfOneIntervalSumToTheWhole) {
  // A fixed seed makes every run use the same intervals, so a failure can be repeated.
  std::mt19937_64 random(20261219);
  for (int round = 0; round < 20; round++) {
    const uint64_t total = random() % (uint64_t{1} << 42);
    // Both ends are among the cuts, so the sorted pieces cover the interval without gaps. Equal
    // cuts give pieces of length 0, which must add no cycles and leave the remainder alone.
    std::vector<uint64_t> cuts = {0, total};
    for (int i = 0; i < 50; i++) cuts.push_back(random() % (total + 1));
    std::sort(cuts.begin(), cuts.end());
    uint32_t remainder = 0;
    uint64_t cycles = 0;
    // The one remainder runs through all the pieces. Without it each piece would round down by
    // itself and the sum could fall short of the whole.
    for (size_t i = 1; i < cuts.size(); i++) cycles += cx4_cycles_for(cuts[i] - cuts[i - 1], &remainder);
    EXPECT_EQ(cycles, chip_cycles_of(total)) << total;
    EXPECT_EQ(remainder, remainder_of(total));
  }
}

TEST(Cx4Clock, ACatchUpAcrossTwoToTheFortyDoesNotWrap) {
  Cx4Board board;
  constexpr uint64_t kClock = uint64_t{1} << 40;
  // The chip has no program and no transfer, so its roughly 10^12 cycles are dropped instead of
  // being kept as time to run. The clock and the remainder still move on.
  cx4_run(board.chip, kClock);
  EXPECT_EQ(board.chip->last_master_clock, kClock);
  EXPECT_EQ(board.chip->clock_remainder, remainder_of(kClock));
  EXPECT_EQ(board.chip->owed_steps, 0) << "a halted, idle chip forgives the time";
}

TEST(Cx4Clock, ACatchUpToTheSameOrAnEarlierClockRunsNothing) {
  Cx4Board board;
  board.put_page(0, {0x8401, 0x0800});  // ADD #1, JMP 0
  board.start();
  cx4_run(board.chip, 20000);
  const uint64_t count = board.chip->instruction_count;
  // If nothing had run, the comparison of the counts below would pass without proving anything.
  ASSERT_GT(count, 0u);
  cx4_run(board.chip, 20000);
  // An earlier clock runs nothing but is still taken over as the new reference. The next call
  // therefore counts from 15000; counted from 20000, the clock 16074 would lie in the past and
  // nothing would run.
  cx4_run(board.chip, 15000);
  EXPECT_EQ(board.chip->instruction_count, count);
  EXPECT_EQ(board.chip->last_master_clock, 15000u);
  cx4_run(board.chip, 16074);  // 1074 master clocks: 1000 chip cycles
  EXPECT_GT(board.chip->instruction_count, count);
}

// The jump to 2^40 isn't turned into cycles. The chip keeps the 3 cycles it is ahead and its
// fraction of a cycle, so its timing goes on unbroken from the new clock.
TEST(Cx4Clock, ARebaseMovesOnlyTheClock) {
  Cx4Board board;
  board.chip->owed_steps = -3;
  board.chip->clock_remainder = 1234;
  board.chip->last_master_clock = 99;
  cx4_rebase_clock(board.chip, uint64_t{1} << 40);
  EXPECT_EQ(board.chip->last_master_clock, uint64_t{1} << 40);
  EXPECT_EQ(board.chip->owed_steps, -3);
  EXPECT_EQ(board.chip->clock_remainder, 1234u);
  cx4_rebase_clock(nullptr, 1);
}

//-----------------------------------------------------------------------------
// Reset and save state
//-----------------------------------------------------------------------------

TEST(Cx4Reset, ClearsTheChipAndKeepsItsBindings) {
  Cx4Board board;
  std::vector<uint8_t> file(kCx4DataRomFileSize, 0x5A);
  ASSERT_TRUE(cx4_load_firmware(board.chip, file.data(), file.size()));
  board.put_page(0, {kHalt});
  board.start();
  board.run_to_halt();
  board.chip->gpr[3] = 7;
  board.chip->data_ram[9] = 1;
  // Sets both waits to 0, so that the $33 read after the reset shows the default waits of 3 coming
  // back.
  board.write(0x7F50, 0);
  cx4_reset(board.chip);
  EXPECT_EQ(board.chip->gpr[3], 0u);
  EXPECT_EQ(board.chip->data_ram[9], 0);
  // The OR of the two tags is 0 only if both are.
  EXPECT_EQ(board.chip->page_tag[0] | board.chip->page_tag[1], 0u);
  EXPECT_EQ(board.chip->irq_line, 0);
  EXPECT_EQ(board.chip->last_master_clock, 0u);
  EXPECT_EQ(board.read(0x7F50), 0x33);
  EXPECT_EQ(board.read(0x7F52), 1);
  EXPECT_EQ(board.chip->halted, 1);
  EXPECT_EQ(board.chip->rom, board.rom.data());
  // A data ROM word is built from three bytes of the file, so a file filled with $5A gives
  // $5A5A5A. It is still there after the reset, as is the count of starts.
  EXPECT_EQ(board.chip->data_rom[7], 0x5A5A5Au);
  EXPECT_EQ(board.chip->data_rom_loaded, 1u);
  EXPECT_EQ(board.chip->start_count, 1u);
}

// Serializes twice: the first pass has no buffer and serves to count the bytes in position, the
// second writes into an image of exactly that size.
std::vector<uint8_t> save_block(Cx4State* chip) {
  StateStream sizing = state_stream_memory(nullptr, 0, kStateSave);
  cx4_serialize(chip, &sizing);
  std::vector<uint8_t> image(sizing.position);
  StateStream stream = state_stream_memory(image.data(), image.size(), kStateSave);
  cx4_serialize(chip, &stream);
  EXPECT_FALSE(stream.error);
  return image;
}

// Loads through the same cx4_serialize that saves; the stream's mode sets the direction. Ending
// exactly at the image's size shows that both directions walk the same number of bytes.
void load_block(Cx4State* chip, std::vector<uint8_t>& image) {
  StateStream stream = state_stream_memory(image.data(), image.size(), kStateLoad);
  cx4_serialize(chip, &stream);
  EXPECT_FALSE(stream.error);
  EXPECT_EQ(stream.position, image.size());
}

TEST(Cx4State, TheBlockIsItsSizeAndCarriesTheRunningChip) {
  Cx4Board board;
  board.put_page(0, {0x8401, 0x0800});
  board.start();
  board.elapse(3000);
  // The last element of each array is marked, so an array saved too short would show up.
  board.chip->gpr[15] = 0xABCDEF;
  board.chip->call_stack[7] = 0x123;
  board.chip->data_ram[0xBFF] = 0x42;
  std::vector<uint8_t> image = save_block(board.chip);
  // The size is pinned to the byte, so adding, dropping or resizing a saved field fails here.
  ASSERT_EQ(image.size(), 4337u);

  Cx4Board other;
  load_block(other.chip, image);
  EXPECT_EQ(other.chip->a, board.chip->a);
  EXPECT_EQ(other.chip->pc, board.chip->pc);
  EXPECT_EQ(other.chip->halted, 0);
  EXPECT_EQ(other.chip->gpr[15], 0xABCDEFu);
  EXPECT_EQ(other.chip->call_stack[7], 0x123u);
  EXPECT_EQ(other.chip->data_ram[0xBFF], 0x42);
  EXPECT_EQ(other.chip->page_tag[1], board.chip->page_tag[1]);
  EXPECT_EQ(other.chip->owed_steps, board.chip->owed_steps);
  EXPECT_EQ(other.chip->clock_remainder, board.chip->clock_remainder);
  EXPECT_EQ(other.chip->rom, other.rom.data()) << "bindings are not in the block";
  // Saving the loaded chip again has to give the same bytes, which also covers the saved fields
  // that aren't compared one by one above.
  EXPECT_EQ(save_block(other.chip), image);
}

// Puts values into the fields that the chip could never reach, saves them and checks what a load
// makes of them: the page registers and A are cut to their width, and a flag of 9 becomes 1.
TEST(Cx4State, ALoadedBlockHoldsOnlyWhatTheChipCouldHold) {
  Cx4Board board;
  Cx4State* chip = board.chip;
  chip->cache_page = 7;
  chip->pb = 0xFFFF;
  chip->a = 0xFFFFFFFF;
  chip->halted = 9;
  // A pending access with the bus disabled contradicts itself; after the load the chip must not
  // count as busy because of it.
  chip->bus_pending = 5;
  chip->bus_enable = 0;
  // Time owed on this scale would have the chip work through 2^50 cycles, and the remainder below
  // is past its divisor of 21,477,272. Both come back as 0, not as the nearest allowed value.
  chip->owed_steps = int64_t{1} << 50;
  chip->clock_remainder = 0xFFFFFFFF;
  std::vector<uint8_t> image = save_block(chip);

  Cx4Board other;
  load_block(other.chip, image);
  EXPECT_EQ(other.chip->cache_page, 1);
  EXPECT_EQ(other.chip->pb, 0x7FFF);
  EXPECT_EQ(other.chip->a, 0xFFFFFFu);
  EXPECT_EQ(other.chip->halted, 1);
  EXPECT_FALSE(cx4_busy(other.chip));
  EXPECT_EQ(other.chip->owed_steps, 0);
  EXPECT_EQ(other.chip->clock_remainder, 0u);
}

}  // namespace

// The DSP-1 record: its ports in the firmware engine, the catch-up to the
// master clock and its re-base, the save-state block, and the firmware
// interpreter one instruction at a time.
#include "coprocessors/dsp1.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dsp1_fixture.h"
#include "host/base/state_stream.h"

namespace {

// A firmware-engine chip whose program is what the test puts at PC 0 on.
struct FirmwareHost : Dsp1Host {
  // With command mode off and this flag set, a catch-up runs the interpreter. With neither, as in
  // the missing-firmware test below, it runs nothing.
  FirmwareHost() : Dsp1Host(false) { chip->firmware_present = 1; }
  // Only the words given are replaced, starting at word 0. A test that loads a second program must
  // also set PC back to 0 to run it.
  void program(const std::vector<uint32_t>& words) {
    for (size_t i = 0; i < words.size(); i++) chip->program_rom[i] = words[i];
  }
};

// Instruction words: OP (class 0), RT (1), JP (2), LD (3).
constexpr uint32_t op_word(uint32_t destination, uint32_t source, uint32_t alu = 0, uint32_t operand = 1) {
  // Destination is bits 0-3, source 4-7, the ALU operation 16-19 and the operand choice 20-21.
  // Bits 8-15 stay 0 for a test to OR in the pointer actions. An add from TR is 0x30 | 0x50000 |
  // 0x100000 = 0x150030.
  return destination | source << 4 | alu << 16 | operand << 20;
}
constexpr uint32_t kReturn = 0x400000;
// The condition starts at bit 13 and the target at bit 2, and neither is masked, so a target above
// 0x7FF would spill into the condition. The call used below, jump_word(0x140, 0x300), is 0xA80C00.
constexpr uint32_t jump_word(uint32_t condition, uint32_t target) { return 0x800000 | condition << 13 | target << 2; }
constexpr uint32_t load_word(uint32_t destination, uint16_t value) {
  // The value fills bits 6-21: 0x8000 to destination 10 gives 0xC00000 | 0x200000 | 0xA =
  // 0xE0000A.
  return 0xC00000 | static_cast<uint32_t>(value) << 6 | destination;
}
constexpr uint32_t kSourceTr = 3, kSourceDr = 8;
constexpr uint32_t kDestinationDp = 4, kDestinationRp = 5, kDestinationK = 10, kDestinationL = 13;
constexpr uint32_t kAluSub = 4, kAluAdd = 5;

//-----------------------------------------------------------------------------
// Catch-up
//-----------------------------------------------------------------------------

// floor(master x 7.6 M / 21,477,272) in 128 bits, the reference the chip's
// 64-bit conversion must meet at any distance.
uint64_t reference_cycles(uint64_t master) {
  return static_cast<uint64_t>(static_cast<unsigned __int128>(master) * kDspHz / kMasterHz);
}

TEST(Dsp1Clock, SplitsOfOneIntervalSumToTheWholeConversion) {
  // The fixed seed repeats the same intervals on each run, so a failure can be reproduced.
  std::mt19937_64 random(20261219);
  for (int trial = 0; trial < 500; trial++) {
    // Odd trials stay below 2^20 clocks and even ones below 2^44, where the product with 7.6 M can
    // pass 64 bits.
    const uint64_t total = random() % (uint64_t{1} << (trial % 2 ? 20 : 44));
    std::vector<uint64_t> cuts(random() % 60);
    // A total of 0 is possible, and random() % 0 would be undefined. Equal cuts are allowed and
    // give steps of length 0.
    for (uint64_t& cut : cuts) cut = total ? random() % total : 0;
    cuts.push_back(total);
    std::sort(cuts.begin(), cuts.end());
    uint32_t remainder = 0;
    uint64_t cycles = 0, done = 0;
    for (uint64_t cut : cuts) {
      // The remainder carries the fraction from piece to piece. Three steps of one clock add 7.6 M
      // each, and only the third passes 21,477,272: one cycle, with 1,322,728 left. Without the
      // carry all three would give 0.
      cycles += dsp1_cycles_for(cut - done, &remainder);
      done = cut;
    }
    ASSERT_EQ(cycles, reference_cycles(total)) << total;
    // A remainder of kMasterHz or more would be a whole cycle not yet handed out.
    ASSERT_LT(remainder, kMasterHz);
  }
  uint32_t remainder = 0;
  EXPECT_EQ(dsp1_cycles_for(kMasterHz, &remainder), kDspHz);
  EXPECT_EQ(remainder, 0u);
}

TEST(Dsp1Clock, DistancesPastThirtyOneHoursDoNotWrap) {
  // 2^62 master clocks are 6,800 years; (target - last) x 7.6 M wraps 64 bits
  // past 2.4 x 10^12 of them.
  for (uint64_t distance : {uint64_t{2427000000000}, uint64_t{1} << 50, uint64_t{1} << 62, ~uint64_t{0}}) {
    // The first distance lies just below the point where the 64-bit product wraps, the others
    // beyond it. The result itself fits at any distance, since there are fewer DSP cycles than
    // master clocks.
    uint32_t remainder = 0;
    EXPECT_EQ(dsp1_cycles_for(distance, &remainder), reference_cycles(distance)) << distance;
    EXPECT_EQ(remainder, static_cast<uint64_t>(static_cast<unsigned __int128>(distance) * kDspHz % kMasterHz));
  }
}

TEST(Dsp1Clock, OneSecondOfMasterClocksRunsSevenPointSixMillionInstructions) {
  FirmwareHost host;  // an all-zero program: every word a no-op
  dsp1_run(host.chip, kMasterHz);
  EXPECT_EQ(host.chip->dsp_cycles, kDspHz);
  EXPECT_EQ(host.chip->owed_steps, 0);
  // The clocks are unsigned, so taking this target as a distance would give nearly 2^64 clocks to
  // run instead of -5.
  dsp1_run(host.chip, kMasterHz - 5);
  EXPECT_EQ(host.chip->last_master_clock, kMasterHz - 5) << "an earlier target only moves the clock back";
  EXPECT_EQ(host.chip->dsp_cycles, kDspHz);
}

TEST(Dsp1Clock, ARebasedChipRunsOnlyWhatFollowsTheMasterClock) {
  constexpr uint64_t kUptime = uint64_t{1} << 40;  // 14 hours
  for (uint64_t n : {uint64_t{1}, uint64_t{3}, uint64_t{1000}, uint64_t{21477272}, uint64_t{12345678}}) {
    FirmwareHost host;
    // Without the re-base the run below would cover all 2^40 clocks. With it only n count: 1 clock
    // gives 0 cycles, 3 give 1 and 1000 give 353.
    dsp1_rebase(host.chip, kUptime);
    dsp1_run(host.chip, kUptime + n);
    EXPECT_EQ(host.chip->dsp_cycles, n * kDspHz / kMasterHz) << n;
  }

  // Owed work and the remainder stay: the command engine's countdown goes on
  // from where it was.
  Dsp1Host host;
  host.write(0x00);
  host.write_word(0x4000);
  host.write_word(0x4000);
  ASSERT_EQ(host.chip->engine.busy, 4u);
  dsp1_rebase(host.chip, kUptime);
  // The helper's base and cycle count must move with the chip, or clock() would still return
  // targets near 0, earlier than the re-based clock.
  host.base = kUptime;
  host.cycles_since = 0;
  host.elapse(3);
  EXPECT_EQ(host.status() & 0x80, 0) << "one cycle of the multiply left";
  host.elapse(1);
  EXPECT_EQ(host.status() & 0x80, 0x80);
}

TEST(Dsp1Clock, WithoutFirmwareOrCommandModeTheFirstCatchUpSaysSoOnce) {
  Dsp1Host host(false);
  testing::internal::CaptureStderr();
  host.elapse(100);
  // The second catch-up checks that the message is not repeated.
  host.elapse(100);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[dsp1] firmware missing; DSP-1 will not execute. Set BRINDLE_DSP1_ROM or place dsp1b.rom/dsp1.rom nearby.\n");
  EXPECT_EQ(host.chip->dsp_cycles, 0u);
  EXPECT_EQ(host.chip->owed_steps, 0);
  EXPECT_EQ(host.status(), 0x00) << "the ports keep their reset values";
}

//-----------------------------------------------------------------------------
// Ports of the firmware engine
//-----------------------------------------------------------------------------

TEST(Dsp1Ports, SixteenBitReadsAndWritesOfTheDataRegister) {
  FirmwareHost host;
  Dsp1State* chip = host.chip;
  chip->dr = 0xBEEF;
  // No program runs here, so the test sets RQM by hand, as the firmware would to offer or ask for
  // a word.
  chip->status[kDsp1Rqm] = 1;
  EXPECT_EQ(host.status(), 0x80);
  EXPECT_EQ(host.read(), 0xEF);
  EXPECT_EQ(host.status(), 0x90) << "DRS: the second byte is next";
  EXPECT_EQ(host.read(), 0xBE);
  EXPECT_EQ(host.status(), 0x00) << "the second byte hands the port to the chip";

  chip->status[kDsp1Rqm] = 1;
  host.write(0x34);
  host.write(0x12);
  EXPECT_EQ(chip->dr, 0x1234);
  EXPECT_EQ(chip->status[kDsp1Rqm], 0);

  // In 8-bit mode a byte while RQM is set is a command byte.
  chip->status[kDsp1Drc] = 1;
  chip->status[kDsp1Rqm] = 1;
  host.write(0x06);
  // One byte replaces only the low half of the register; the 0x12 of the word before stays on top.
  // That single byte also completes the transfer, so RQM drops at once.
  EXPECT_EQ(chip->dr, 0x1206);
  EXPECT_EQ(chip->command_byte_counts[0x06], 1u);
  EXPECT_EQ(host.status(), 0x04);
  dsp1_write(chip, 1, 0xFF);
  EXPECT_EQ(host.status(), 0x04) << "the status register takes no writes";
  EXPECT_EQ(dsp1_read(nullptr, 1), 0);
}

//-----------------------------------------------------------------------------
// Save-state block
//-----------------------------------------------------------------------------

std::vector<uint8_t> save_block(Dsp1State* chip) {
  // The first pass has no buffer and only moves the position, which gives the size for the real
  // pass.
  StateStream sizing = state_stream_memory(nullptr, 0, kStateSave);
  dsp1_serialize(chip, &sizing);
  std::vector<uint8_t> bytes(sizing.position);
  StateStream save = state_stream_memory(bytes.data(), bytes.size(), kStateSave);
  dsp1_serialize(chip, &save);
  EXPECT_FALSE(save.error);
  return bytes;
}

bool load_block(Dsp1State* chip, std::vector<uint8_t> bytes) {
  // The block is taken by value, so the stream gets a writable pointer and the caller's bytes stay
  // as they are.
  StateStream load = state_stream_memory(bytes.data(), bytes.size(), kStateLoad);
  dsp1_serialize(chip, &load);
  // Bytes left over count as a failure too, so a block of the wrong layout is not accepted for
  // loading without an error.
  return !load.error && load.position == bytes.size();
}

TEST(Dsp1State, TheSaveBlockIsItsSevenHundredSixteenBytesAndComesBackWhole) {
  static_assert(kDsp1SaveBlockSize == 716);
  Dsp1Host host;
  Dsp1State* chip = host.chip;
  // Each word depends on its index (word 0 is 7, word 1 is 0x0108), so a word dropped or moved by
  // the block would show.
  for (uint32_t i = 0; i < kDsp1DataRamWords; i++) chip->data_ram[i] = static_cast<uint16_t>(i * 0x0101 + 7);
  for (uint32_t i = 0; i < 16; i++) chip->stack[i] = static_cast<uint16_t>(0x700 + i);
  chip->pc = 0x123, chip->rp = 0x3FE, chip->dp = 0x45, chip->sp = 9;
  chip->k = -2, chip->l = 300, chip->a = -32768, chip->b = 32767, chip->dr = 0xCAFE, chip->so = 0x55;
  chip->status[kDsp1Usf1] = 1;
  chip->flags_a[kDsp1Ov1] = 1;
  chip->flags_b[kDsp1S0] = 1;
  chip->owed_steps = 12345;
  // The largest remainder the conversion can leave, one below kMasterHz.
  chip->clock_remainder = 21477271;
  host.write(0x02);  // a $02 half-way through its parameters
  host.write_word(0x0EE0);
  host.write(0x11);

  const std::vector<uint8_t> saved = save_block(chip);
  ASSERT_EQ(saved.size(), kDsp1SaveBlockSize);
  Dsp1Host other;
  ASSERT_TRUE(load_block(other.chip, saved));
  // Saving again catches fields that are written but not restored. A field missing from the block
  // altogether would pass this, which is why some are also compared directly below.
  EXPECT_EQ(save_block(other.chip), saved);
  EXPECT_EQ(memcmp(other.chip->data_ram, chip->data_ram, sizeof chip->data_ram), 0);
  EXPECT_EQ(other.chip->pc, 0x123);
  EXPECT_EQ(other.chip->a, -32768);
  EXPECT_EQ(other.chip->owed_steps, 12345);
  EXPECT_EQ(other.chip->clock_remainder, 21477271u);
  // One whole word and the low byte of the second have gone in, so the position is 3.
  EXPECT_EQ(other.chip->engine.input_byte, 3);
  EXPECT_EQ(other.chip->engine.inputs[0], 0x0EE0);

  std::vector<uint8_t> short_block(saved.begin(), saved.end() - 1);
  Dsp1Host refused;
  EXPECT_FALSE(load_block(refused.chip, short_block));
}

TEST(Dsp1State, ASaveMidCommandRestoresTheRunningCountdown) {
  Dsp1Host host;
  host.write(0x00);
  host.write_word(0x4000);
  host.write_word(0x4000);
  host.elapse(1);
  const std::vector<uint8_t> saved = save_block(host.chip);

  Dsp1Host loaded;
  loaded.base = 5000000000;
  ASSERT_TRUE(load_block(loaded.chip, saved));
  // The re-base follows the load and comes before any catch-up. Otherwise the jump to a base of 5
  // x 10^9 would count as some 1.77 x 10^9 cycles and finish the multiply at once.
  dsp1_rebase(loaded.chip, loaded.base);
  EXPECT_EQ(loaded.chip->engine.busy, 3u);
  loaded.elapse(2);
  EXPECT_EQ(loaded.status(), 0x00);
  loaded.elapse(1);
  EXPECT_EQ(loaded.status(), 0x80);
  EXPECT_EQ(loaded.read(), 0x00);
  EXPECT_EQ(loaded.read(), 0x20);
}

//-----------------------------------------------------------------------------
// Firmware interpreter
//-----------------------------------------------------------------------------

TEST(Dsp1Firmware, AReturnAtTheFirstStepPopsTheLastStackEntry) {
  FirmwareHost host;
  // The stack index is 0 after the reset, and popping steps it down first, so it wraps to 15 and
  // that entry is the return address.
  host.chip->stack[15] = 0x0123;
  host.program({kReturn});
  dsp1_firmware_step(host.chip);
  EXPECT_EQ(host.chip->pc, 0x123);
  EXPECT_EQ(host.chip->sp, 15);
}

TEST(Dsp1Firmware, AddAndSubtractOverflowFlags) {
  FirmwareHost host;
  Dsp1State* chip = host.chip;
  host.program({op_word(0, kSourceTr, kAluAdd), op_word(0, kSourceTr, kAluSub)});
  chip->a = 0x7FFF;
  chip->tr = 1;
  dsp1_firmware_step(chip);
  // This points into the chip, so the checks after the second step read the new flags.
  const uint8_t* f = chip->flags_a;
  EXPECT_EQ(static_cast<uint16_t>(chip->a), 0x8000);
  EXPECT_EQ(f[kDsp1Ov0], 1);
  // The carry is unsigned: 0x7FFF + 1 = 0x8000 overflows as a signed sum but does not leave 16
  // bits. The subtraction back needs no borrow either.
  EXPECT_EQ(f[kDsp1C], 0);
  EXPECT_EQ(f[kDsp1S0], 1);
  EXPECT_EQ(f[kDsp1Z], 0);
  EXPECT_EQ(f[kDsp1Ov1], 1);
  EXPECT_EQ(f[kDsp1S1], 1);
  // Back across the edge: a second overflow with OV1 set leaves OV1 = (S0 = S1).
  dsp1_firmware_step(chip);
  EXPECT_EQ(chip->a, 0x7FFF);
  EXPECT_EQ(f[kDsp1Ov0], 1);
  EXPECT_EQ(f[kDsp1S0], 0);
  EXPECT_EQ(f[kDsp1S1], 1) << "S1 kept while OV1 was set";
  EXPECT_EQ(f[kDsp1Ov1], 0);
  EXPECT_EQ(f[kDsp1C], 0);
}

TEST(Dsp1Firmware, BusMovesPointersAndJumps) {
  FirmwareHost host;
  Dsp1State* chip = host.chip;
  // Source 8 (DR) hands the port back even with no destination.
  host.program({op_word(0, kSourceDr)});
  dsp1_firmware_step(chip);
  EXPECT_EQ(chip->status[kDsp1Rqm], 1);

  // Destination DP: no DP action, RP still decremented.
  chip->pc = 0, chip->tr = 0x1234, chip->rp = 5, chip->dp = 0;
  // Bit 8 asks for the RP decrement and bit 13 for an increment of DP's low nibble. DP takes the
  // low byte 0x34, and 0x35 would mean the increment had been applied as well.
  host.program({op_word(kDestinationDp, kSourceTr) | 0x100 | 1u << 13});
  dsp1_firmware_step(chip);
  EXPECT_EQ(chip->dp, 0x34);
  EXPECT_EQ(chip->rp, 4);
  // Destination RP: no RP decrement, the DP actions apply (the low nibble
  // wraps, then the high nibble is XORed).
  chip->pc = 0, chip->tr = 0x0111, chip->dp = 0x0F;
  // Bit 9 adds an XOR of 1 on the high nibble: 0x0F becomes 0x00 with no carry, then 0x10. An RP
  // of 0x110 would mean the decrement had still run.
  host.program({op_word(kDestinationRp, kSourceTr) | 0x100 | 1u << 9 | 1u << 13});
  dsp1_firmware_step(chip);
  EXPECT_EQ(chip->rp, 0x111);
  EXPECT_EQ(chip->dp, 0x10);

  // Condition $000 jumps to the serial-out register, not the target.
  chip->pc = 0, chip->so = 0x0456;
  host.program({jump_word(0x000, 0x10)});
  dsp1_firmware_step(chip);
  EXPECT_EQ(chip->pc, 0x456);

  struct JumpCase {
    uint32_t condition;
    bool taken;
  };
  chip->flags_a[kDsp1C] = 0;
  chip->flags_b[kDsp1Z] = 1;
  chip->flags_b[kDsp1S1] = 1;
  chip->dp = 0x13;
  chip->status[kDsp1Rqm] = 1;
  // 0x080 and 0x082 test the same clear C of A in opposite senses, and 0x08E and 0x08C do so for Z
  // of B. 0x0B1 and 0x0B0 look at DP's low nibble, here 3. The state set above serves all rows, so
  // the loop resets only PC.
  const JumpCase jumps[] = {{0x080, true}, {0x082, false}, {0x08E, true}, {0x08C, false}, {0x0AE, true},
                            {0x0A9, false}, {0x0B1, true}, {0x0B0, false}, {0x0BE, true}, {0x100, true}, {0x1FF, false}};
  for (const JumpCase& j : jumps) {
    chip->pc = 0;
    host.program({jump_word(j.condition, 0x200)});
    dsp1_firmware_step(chip);
    // A jump not taken goes on to word 1, the one after the jump.
    EXPECT_EQ(chip->pc, j.taken ? 0x200 : 1) << std::hex << j.condition;
  }
  // $140 calls: the return address goes on the stack.
  chip->pc = 0, chip->sp = 3;
  host.program({jump_word(0x140, 0x300)});
  dsp1_firmware_step(chip);
  EXPECT_EQ(chip->pc, 0x300);
  // The call sits at word 0, so it returns to 1. The entry is stored at the old index 3 before the
  // index moves to 4.
  EXPECT_EQ(chip->stack[3], 1);
  EXPECT_EQ(chip->sp, 4);
}

TEST(Dsp1Firmware, TheMultiplierKeepsTheLowBitsOfTheDoubledProduct) {
  // K = L = -32768: K x L x 2 = 2^31, past a signed 32-bit product.
  FirmwareHost host;
  host.program({load_word(kDestinationK, 0x8000), load_word(kDestinationL, 0x8000)});
  host.elapse(2);
  EXPECT_EQ(host.chip->k, -32768);
  EXPECT_EQ(static_cast<uint16_t>(host.chip->m), 0x8000);
  EXPECT_EQ(host.chip->n, 0);

  FirmwareHost small;
  small.chip->k = 3;
  small.chip->l = -5;
  // No load is needed: one no-op is enough to bring the product up to date. 3 x -5 x 2 = -30 =
  // 0xFFFFFFE2, split into 0xFFFF (-1) and 0xFFE2.
  small.elapse(1);
  EXPECT_EQ(small.chip->m, -1);
  EXPECT_EQ(static_cast<uint16_t>(small.chip->n), 0xFFE2);
}

}  // namespace

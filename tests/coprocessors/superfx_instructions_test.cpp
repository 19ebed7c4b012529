// The GSU's instructions, a table of cases per group, each a few bytes in
// ROM run to their STOP; then the costs of the cache, the ROM and RAM
// buffers and the multiplier, the PC hooks and the trace.
//
// Index of this file
// [SECTION] Cases
// [SECTION] Arithmetic, logic and shifts
// [SECTION] Prefixes
// [SECTION] Control
// [SECTION] Memory
// [SECTION] Timing
// [SECTION] Hooks and trace

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "superfx_fixture.h"

namespace {

//-----------------------------------------------------------------------------
// [SECTION] Cases
//-----------------------------------------------------------------------------

constexpr uint16_t Z = kGsuSfrZ, CY = kGsuSfrCy, S = kGsuSfrS, OV = kGsuSfrOv;
// The default set of flags a case compares; the GO and prefix bits that share the SFR are left
// out.
constexpr uint16_t kFlags = Z | CY | S | OV;

using Registers = std::vector<std::pair<int, uint16_t>>;

// Register lists hold pairs of number and value, and a register not listed in `in` keeps what the
// reset gave it. The flags in flags_in are added to the SFR before the start. A narrower
// flags_checked limits the comparison to the flags a case is about, and 0 compares none.
struct GsuCase {
  const char* what;
  std::vector<uint8_t> code;  // STOP follows
  Registers in;
  uint16_t flags_in;
  Registers out;
  uint16_t flags_out;
  uint16_t flags_checked = kFlags;
};

void run_cases(std::initializer_list<GsuCase> cases) {
  for (const GsuCase& c : cases) {
    SCOPED_TRACE(c.what);
    GsuBoard board;
    // A NOP follows the STOP that put_program adds, because the byte after an instruction is
    // fetched before that instruction runs.
    board.put_program(c.code);
    for (const auto& [n, value] : c.in) board.gsu->r[n].value = value;
    // Registers and flags are set before GO, which starts the program by writing R15 and must
    // leave them as they are.
    board.gsu->sfr |= c.flags_in;
    board.go();
    // A program that never stops leaves the whole function here, so the cases after it in the same
    // list do not run.
    ASSERT_TRUE(board.run_to_stop());
    for (const auto& [n, value] : c.out) EXPECT_EQ(board.gsu->r[n].value, value) << "R" << n;
    EXPECT_EQ(board.gsu->sfr & c.flags_checked, c.flags_out & c.flags_checked) << "SFR $" << std::hex << board.gsu->sfr;
  }
}

//-----------------------------------------------------------------------------
// [SECTION] Arithmetic, logic and shifts
//-----------------------------------------------------------------------------

TEST(GsuInstructions, AddAndSubtractInTheirFourForms) {
  // The prefixes $3D, $3E and $3F are ALT1, ALT2 and ALT3. For ADD they select the carry, an
  // immediate, or both; for SUB, ALT3 is a compare instead. Carry after a subtraction means no
  // borrow: 5 - 7 leaves it clear and 3 - 3 sets it. SBC with carry clear takes one more, so 5 - 2
  // gives 2.
  run_cases({
      {"ADD R1 overflows into the sign", {0x51}, {{0, 0x7FFF}, {1, 1}}, 0, {{0, 0x8000}}, S | OV},
      {"ADD R1 carries out", {0x51}, {{0, 0xFFFF}, {1, 1}}, 0, {{0, 0}}, Z | CY},
      {"ADC R1 adds the carry", {0x3D, 0x51}, {{0, 1}, {1, 1}}, CY, {{0, 3}}, 0},
      {"ADD #5", {0x3E, 0x55}, {{0, 10}}, CY, {{0, 15}}, 0},
      {"ADC #5 (ALT3)", {0x3F, 0x55}, {{0, 10}}, CY, {{0, 16}}, 0},
      {"SUB R1 borrows", {0x61}, {{0, 5}, {1, 7}}, 0, {{0, 0xFFFE}}, S},
      {"SUB R1 overflows", {0x61}, {{0, 0x8000}, {1, 1}}, 0, {{0, 0x7FFF}}, CY | OV},
      {"SBC R1 takes one more without carry", {0x3D, 0x61}, {{0, 5}, {1, 2}}, 0, {{0, 2}}, CY},
      {"SBC R1 with carry", {0x3D, 0x61}, {{0, 5}, {1, 2}}, CY, {{0, 3}}, CY},
      {"SUB #3", {0x3E, 0x63}, {{0, 3}}, 0, {{0, 0}}, Z | CY},
      {"CMP R1 (ALT3) writes nothing", {0x3F, 0x61}, {{0, 3}, {1, 3}}, 0, {{0, 3}}, Z | CY},
      {"CMP R1 below", {0x3F, 0x61}, {{0, 2}, {1, 3}}, 0, {{0, 2}}, S},
      {"INC R3 wraps", {0xD3}, {{3, 0xFFFF}}, 0, {{3, 0}, {0, 0}}, Z, Z | S},
      {"DEC R3 wraps", {0xE3}, {{3, 0}}, 0, {{3, 0xFFFF}}, S, Z | S},
  });
}

// ALT1 turns AND into BIC, which clears the bits of its operand ($F0F0 without $FF00 is $00F0),
// and OR into XOR. ALT2 and ALT3 are the same pairs with an immediate. Only Z and S are compared.
TEST(GsuInstructions, LogicInItsFourForms) {
  run_cases({
      {"AND R1", {0x71}, {{0, 0xF0F0}, {1, 0xFF00}}, 0, {{0, 0xF000}}, S, Z | S},
      {"BIC R1", {0x3D, 0x71}, {{0, 0xF0F0}, {1, 0xFF00}}, 0, {{0, 0x00F0}}, 0, Z | S},
      {"AND #3", {0x3E, 0x73}, {{0, 0x000F}}, 0, {{0, 3}}, 0, Z | S},
      {"BIC #1", {0x3F, 0x71}, {{0, 0x000F}}, 0, {{0, 0x000E}}, 0, Z | S},
      {"OR R1", {0xC1}, {{0, 0x0F00}, {1, 0x00F0}}, 0, {{0, 0x0FF0}}, 0, Z | S},
      {"XOR R1", {0x3D, 0xC1}, {{0, 0xFFFF}, {1, 0xFFFF}}, 0, {{0, 0}}, Z, Z | S},
      {"OR #2", {0x3E, 0xC2}, {{0, 0x8000}}, 0, {{0, 0x8002}}, S, Z | S},
      {"XOR #3", {0x3F, 0xC3}, {{0, 0x0001}}, 0, {{0, 0x0002}}, 0, Z | S},
      {"NOT", {0x4F}, {{0, 0x00FF}}, 0, {{0, 0xFF00}}, S, Z | S},
  });
}

// DIV2 differs from ASR at one value: -1 shifted right stays $FFFF, while DIV2 gives 0. MERGE puts
// the high byte of R7 above that of R8, and its flags test bits in both halves: $1234 has bits
// under $E0E0 and $F0F0, so CY and Z are set, but none under $C0C0 or $8080, so OV and S are
// clear.
TEST(GsuInstructions, ShiftsRotatesAndByteMoves) {
  run_cases({
      {"LSR", {0x03}, {{0, 0x8001}}, S, {{0, 0x4000}}, CY, Z | S | CY},
      {"ROL takes the carry in", {0x04}, {{0, 0x8000}}, CY, {{0, 0x0001}}, CY, Z | S | CY},
      {"ROR takes the carry in", {0x97}, {{0, 0x0001}}, CY, {{0, 0x8000}}, S | CY, Z | S | CY},
      {"ASR keeps the sign", {0x96}, {{0, 0x8002}}, 0, {{0, 0xC001}}, S, Z | S | CY},
      {"DIV2 of -1 is 0", {0x3D, 0x96}, {{0, 0xFFFF}}, 0, {{0, 0}}, Z | CY, Z | S | CY},
      {"DIV2 of -2", {0x3D, 0x96}, {{0, 0xFFFE}}, 0, {{0, 0xFFFF}}, S, Z | S | CY},
      {"SWAP", {0x4D}, {{0, 0x1234}}, 0, {{0, 0x3412}}, 0, Z | S},
      {"SEX", {0x95}, {{0, 0x0080}}, 0, {{0, 0xFF80}}, S, Z | S},
      {"LOB takes S from bit 7", {0x9E}, {{0, 0x12F0}}, 0, {{0, 0x00F0}}, S, Z | S},
      {"HIB takes S from bit 7", {0xC0}, {{0, 0x8012}}, 0, {{0, 0x0080}}, S, Z | S},
      {"HIB of a small value", {0xC0}, {{0, 0x00FF}}, S, {{0, 0}}, Z, Z | S},
      // Z is set when a top nibble is non-zero, the flags tell sprite edges.
      {"MERGE", {0x70}, {{7, 0x12AB}, {8, 0x34CD}}, 0, {{0, 0x1234}}, CY | Z},
      {"MERGE of high bytes", {0x70}, {{7, 0xC000}, {8, 0x8000}}, 0, {{0, 0xC080}}, OV | S | CY | Z},
  });
}

// The short forms use only low bytes: $FE times 3 is -6 ($FFFA) signed and 762 ($02FA) unsigned.
// FMULT and LMULT keep the upper word of a signed 32-bit product in R0, with bit 15 of the product
// in the carry. $8000 times 3 is $FFFE8000, so R0 gets $FFFE, LMULT stores $8000 in R4, and CY is
// set.
TEST(GsuInstructions, MultipliesSignedAndUnsigned) {
  run_cases({
      {"MULT R1", {0x81}, {{0, 0x00FE}, {1, 0x0003}}, 0, {{0, 0xFFFA}}, S, Z | S},
      {"UMULT R1", {0x3D, 0x81}, {{0, 0x00FE}, {1, 0x0003}}, 0, {{0, 0x02FA}}, 0, Z | S},
      {"MULT #3", {0x3E, 0x83}, {{0, 0x00FE}}, 0, {{0, 0xFFFA}}, S, Z | S},
      {"UMULT #3 uses the low bytes", {0x3F, 0x83}, {{0, 0x12FE}}, 0, {{0, 0x02FA}}, 0, Z | S},
      {"FMULT", {0x9F}, {{0, 0x4000}, {6, 0x4000}}, 0, {{0, 0x1000}}, 0, Z | S | CY},
      {"LMULT", {0x3D, 0x9F}, {{0, 0x8000}, {6, 0x0003}}, 0, {{0, 0xFFFE}, {4, 0x8000}}, S | CY, Z | S | CY},
      {"FMULT of zero", {0x9F}, {{0, 0x0001}, {6, 0x0001}}, 0, {{0, 0}}, Z, Z | S | CY},
  });
}

//-----------------------------------------------------------------------------
// [SECTION] Prefixes
//-----------------------------------------------------------------------------

TEST(GsuInstructions, FromToAndWithPickTheRegistersOfOneInstruction) {
  // WITH names one register as both source and destination and sets B; while B is set, TO acts as
  // MOVE and FROM as MOVES. An ordinary instruction uses up the selection, even a NOP, so the ADD
  // after TO R2 and NOP writes R0. ALT1 clears B but keeps the registers: WITH R1, ALT1, TO R2,
  // ADC R1 gives 5 + 5 in R2. In the branch case the target is $8003 + 2 = $8005, the STOP, so INC
  // R5 is skipped.
  run_cases({
      {"FROM R5 TO R6 ADD R7", {0xB5, 0x16, 0x57}, {{0, 100}, {5, 1}, {7, 2}}, 0, {{6, 3}, {0, 100}}, 0, 0},
      {"WITH R3 ADD R4", {0x23, 0x54}, {{3, 10}, {4, 5}}, 0, {{3, 15}, {0, 0}}, 0, 0},
      {"the prefix ends with the instruction", {0x12, 0x01, 0x51}, {{0, 1}, {1, 1}}, 0, {{0, 2}, {2, 0}}, 0, 0},
      {"MOVE: WITH R1 TO R2 keeps the flags", {0x21, 0x12}, {{1, 0x1234}}, Z | S, {{2, 0x1234}, {1, 0x1234}}, Z | S},
      {"MOVES: WITH R1 FROM R2 sets OV from bit 7", {0x21, 0xB2}, {{2, 0x0080}}, Z, {{1, 0x0080}}, OV, Z | S | OV},
      {"MOVES of zero", {0x21, 0xB2}, {{1, 5}, {2, 0}}, OV | S, {{1, 0}}, Z, Z | S | OV},
      // ALT1 then ALT2 make ALT3: CMP.
      {"ALT1 ALT2 SUB is CMP", {0x3D, 0x3E, 0x61}, {{0, 3}, {1, 3}}, 0, {{0, 3}}, Z | CY},
      {"ALT1 ends B: the TO after it is no MOVE", {0x21, 0x3D, 0x12, 0x51}, {{1, 5}}, 0, {{2, 10}, {1, 5}}, 0, 0},
      // WITH R1; BRA over INC R5, TO R2 in the delay slot is still a MOVE.
      {"B is kept across a taken branch", {0x21, 0x05, 0x02, 0x12, 0xD5}, {{1, 7}}, 0, {{2, 7}, {5, 0}}, 0, 0},
  });
}

//-----------------------------------------------------------------------------
// [SECTION] Control
//-----------------------------------------------------------------------------

TEST(GsuInstructions, JumpsRunTheByteAfterThemBeforeTheTarget) {
  // R15 already points one byte past the opcode when an instruction runs, so LINK #4 at $8000
  // stores $8001 + 4. Jump targets are counted from $8000: after JMP R8 and three more bytes the
  // STOP lies at $8004, and the two INC R2 before it must not run. IWT R15 is three bytes long, so
  // its delay slot is $8003 and its target $8006.
  run_cases({
      // INC R1 three times: R13 points at it, LOOP with a NOP after.
      {"LOOP", {0xD1, 0x3C, 0x01}, {{12, 3}, {13, 0x8000}}, 0, {{1, 3}, {12, 0}}, Z, Z | S},
      {"LOOP of one turn", {0xD1, 0x3C, 0x01}, {{12, 1}, {13, 0x8000}}, 0, {{1, 1}, {12, 0}}, Z, Z | S},
      {"LINK #4 notes R15 + 4", {0x94}, {}, 0, {{11, 0x8005}}, 0, 0},
      {"JMP R8 with INC R1 in its delay slot", {0x98, 0xD1, 0xD2, 0xD2}, {{8, 0x8004}}, 0, {{1, 1}, {2, 0}}, 0, 0},
      {"IWT R15 jumps", {0xFF, 0x06, 0x80, 0xD1, 0xD2, 0xD2}, {}, 0, {{1, 1}, {2, 0}}, 0, 0},
      {"IBT sign-extends", {0xA3, 0x80}, {}, 0, {{3, 0xFF80}}, 0, 0},
      {"IWT", {0xF3, 0x34, 0x12}, {}, 0, {{3, 0x1234}}, 0, 0},
      {"immediates leave the flags", {0xF3, 0x00, 0x00}, {}, S | CY, {{3, 0}}, S | CY},
  });
}

// Bxx +2 over two INC R2, with INC R1 in the delay slot: taken leaves R2 at
// 1, not taken at 2.
TEST(GsuInstructions, EachBranchTestsItsFlags) {
  // Each row gives flags that make the branch go and flags that make it fall through. Opcodes $06
  // and $07 compare S with OV: $06 goes when they are equal, so S and OV together take it and S
  // alone does not.
  const struct {
    uint8_t opcode;
    uint16_t taken_with, not_taken_with;
  } branches[] = {
      {0x05, 0, 0},   // BRA: always
      {0x06, S | OV, S}, {0x07, S, 0},  {0x08, 0, Z},   {0x09, Z, 0},   {0x0A, 0, S},
      {0x0B, S, 0},      {0x0C, 0, CY}, {0x0D, CY, 0},  {0x0E, 0, OV},  {0x0F, OV, 0},
  };
  for (const auto& b : branches) {
    for (bool taken : {true, false}) {
      // An unconditional branch has no fall-through case to run.
      if (b.opcode == 0x05 && !taken) continue;
      SCOPED_TRACE(testing::Message() << "opcode $" << std::hex << int{b.opcode} << (taken ? " taken" : " not taken"));
      GsuBoard board;
      // The displacement counts from the delay slot: $8002 + 2 is $8004, the second INC R2. A
      // taken branch therefore skips only the first of the two.
      board.put_program({b.opcode, 0x02, 0xD1, 0xD2, 0xD2});
      board.gsu->sfr |= taken ? b.taken_with : b.not_taken_with;
      board.go();
      ASSERT_TRUE(board.run_to_stop());
      EXPECT_EQ(board.gsu->r[1].value, 1) << "the delay slot runs either way";
      EXPECT_EQ(board.gsu->r[2].value, taken ? 1 : 2);
    }
  }
}

TEST(GsuInstructions, LjmpMovesTheBankAndStartsTheCacheThere) {
  GsuBoard board;
  // LJMP R8 (bank from R8, address from R0) with a NOP in its delay slot;
  // STOP at $40:0100.
  board.put_program({0x3D, 0x98, 0x01});
  // Banks from $40 up show the ROM in a straight line, so $40:0100 is offset $100, clear of the
  // program at offset 0.
  board.rom[0x0100] = 0x00;
  board.rom[0x0101] = 0x01;
  // The top bit of the bank value is dropped, so $C0 arrives in PBR as $40.
  board.gsu->r[8].value = 0x00C0;
  board.gsu->r[0].value = 0x0100;
  board.go();
  ASSERT_TRUE(board.run_to_stop());
  EXPECT_EQ(board.gsu->pbr, 0x40);
  // The cache base moves to the line of the target, which makes that line number 0 of the cache.
  EXPECT_EQ(board.gsu->cbr, 0x0100);
  EXPECT_EQ(board.gsu->r[15].value, 0x0102) << "stopped at the target";
  EXPECT_EQ(board.gsu->cache_valid[0], 1) << "the target's line was loaded";
}

TEST(GsuInstructions, CacheMovesTheBaseToItsLineOnlyWhenItChanges) {
  GsuBoard board;
  board.put_program({0x02});
  // Marking all lines as loaded makes a flush visible, since cleared marks can then only come from
  // the CACHE instruction.
  for (uint8_t& valid : board.gsu->cache_valid) valid = 1;
  board.go();
  ASSERT_TRUE(board.run_to_stop());
  EXPECT_EQ(board.gsu->cbr, 0x8000);
  // Only the line of the STOP after it was loaded again.
  for (int line = 1; line < 32; line++) ASSERT_EQ(board.gsu->cache_valid[line], 0) << line;

  // Already there: the lines stay.
  board.put_program({0x02});
  for (uint8_t& valid : board.gsu->cache_valid) valid = 1;
  board.go();
  ASSERT_TRUE(board.run_to_stop());
  EXPECT_EQ(board.gsu->cache_valid[31], 1);
}

TEST(GsuInstructions, StopRaisesTheIrqUnlessMaskedAndEndsTheJob) {
  for (bool masked : {false, true}) {
    SCOPED_TRACE(masked ? "masked" : "unmasked");
    GsuBoard board;
    // Bit 7 of this register masks the interrupt raised by STOP.
    board.write(0x3037, masked ? 0x80 : 0x00);
    board.put_program({0x3D, 0x21});  // ALT1 and WITH stand when STOP comes
    board.go();
    ASSERT_TRUE(board.run_to_stop());
    EXPECT_EQ((board.gsu->sfr & kGsuSfrIrq) != 0, !masked);
    EXPECT_EQ(gsu_irq_read_flag(board.gsu), !masked);
    EXPECT_EQ(board.gsu->sfr & (kGsuSfrG | kGsuSfrAlt1 | kGsuSfrAlt2 | kGsuSfrB), 0);
    // WITH R1 had selected R1 as source, so 0 here shows that STOP puts the selection back to R0.
    EXPECT_EQ(board.gsu->sreg, 0);
    // STOP leaves a NOP in the pipeline, so the next GO runs that NOP while it fetches the first
    // real opcode. The timing tests step over it before they measure.
    EXPECT_EQ(board.gsu->pipeline, 1);
    EXPECT_EQ(board.gsu->current_pc, kGsuStoppedPc);
  }
}

//-----------------------------------------------------------------------------
// [SECTION] Memory
//-----------------------------------------------------------------------------

TEST(GsuInstructions, StoresAndLoadsReachRamInBankRambr) {
  // Entries of ram_in and ram_out pair an offset into the 128 KiB RAM with a byte, so bank $71
  // begins at $10000.
  struct MemoryCase {
    const char* what;
    std::vector<uint8_t> code;
    Registers in;
    std::vector<std::pair<uint32_t, uint8_t>> ram_in, ram_out;
    Registers out;
  };
  // The second byte of a word goes to the address with bit 0 flipped: a store at $11 puts $34
  // there and $12 at $10, and LM from $0021 takes its low byte from $21 and its high byte from
  // $20. LMS and SMS double their one-byte operand, so $10 means $20. The $77 beside the STB
  // target shows that only one byte is written.
  const MemoryCase cases[] = {
      {"STW (R1)", {0x31}, {{0, 0x1234}, {1, 0x0010}}, {}, {{0x10, 0x34}, {0x11, 0x12}}, {}},
      {"STW to an odd address puts the high byte below", {0x31}, {{0, 0x1234}, {1, 0x0011}}, {},
       {{0x11, 0x34}, {0x10, 0x12}}, {}},
      {"STB (R1)", {0x3D, 0x31}, {{0, 0x1234}, {1, 0x0010}}, {{0x11, 0x77}}, {{0x10, 0x34}, {0x11, 0x77}}, {}},
      {"LDW (R1)", {0x41}, {{1, 0x0020}}, {{0x20, 0xCD}, {0x21, 0xAB}}, {}, {{0, 0xABCD}}},
      {"LDB (R1)", {0x3D, 0x41}, {{0, 0xFFFF}, {1, 0x0020}}, {{0x20, 0xCD}, {0x21, 0xAB}}, {}, {{0, 0x00CD}}},
      {"SBK writes back where the load was", {0x41, 0xD0, 0x90}, {{1, 0x0030}}, {{0x30, 5}}, {{0x30, 6}, {0x31, 0}}, {}},
      {"LMS R3,($10) reads word $20", {0x3D, 0xA3, 0x10}, {}, {{0x20, 0x11}, {0x21, 0x22}}, {}, {{3, 0x2211}}},
      {"SMS ($10),R3", {0x3E, 0xA3, 0x10}, {{3, 0xBEEF}}, {}, {{0x20, 0xEF}, {0x21, 0xBE}}, {}},
      {"LM R3,($0021)", {0x3D, 0xF3, 0x21, 0x00}, {}, {{0x20, 0x22}, {0x21, 0x11}}, {}, {{3, 0x2211}}},
      {"SM ($1234),R3", {0x3E, 0xF3, 0x34, 0x12}, {{3, 0xBEEF}}, {}, {{0x1234, 0xEF}, {0x1235, 0xBE}}, {}},
      {"RAMB then STW goes to bank $71", {0x3E, 0xDF, 0x32}, {{0, 1}, {2, 0x0040}}, {}, {{0x10040, 1}, {0x40, 0}}, {}},
  };
  for (const MemoryCase& c : cases) {
    SCOPED_TRACE(c.what);
    GsuBoard board;
    board.put_program(c.code);
    for (const auto& [n, value] : c.in) board.gsu->r[n].value = value;
    for (const auto& [offset, value] : c.ram_in) board.ram[offset] = value;
    board.go();
    // The last store may still sit in the RAM buffer at STOP; the idle step that run_to_stop adds
    // lets it land before the bytes are compared.
    ASSERT_TRUE(board.run_to_stop());
    for (const auto& [offset, value] : c.ram_out) EXPECT_EQ(board.ram[offset], value) << "RAM $" << std::hex << offset;
    for (const auto& [n, value] : c.out) EXPECT_EQ(board.gsu->r[n].value, value) << "R" << n;
  }
}

TEST(GsuInstructions, TheRomBufferReadsRombrR14) {
  // IWT R14,#$9010 then the GETB forms; the byte at $00:9010 is $A5.
  const struct {
    const char* what;
    uint8_t alt;  // 0: none
    uint16_t r0_out;
  } cases[] = {
      {"GETB", 0, 0x00A5}, {"GETBH", 0x3D, 0xA534}, {"GETBL", 0x3E, 0x12A5}, {"GETBS", 0x3F, 0xFFA5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    GsuBoard board;
    board.rom[GsuBoard::rom_offset(0x9010)] = 0xA5;
    // Writing R14 starts the buffered ROM read, so no separate load is needed. Starting from R0 =
    // $1234, GETBH replaces the high byte ($A534), GETBL the low byte ($12A5), and GETBS extends
    // the sign of $A5.
    std::vector<uint8_t> code = {0xFE, 0x10, 0x90};
    if (c.alt) code.push_back(c.alt);
    code.push_back(0xEF);
    board.put_program(code);
    board.gsu->r[0].value = 0x1234;
    board.go();
    ASSERT_TRUE(board.run_to_stop());
    EXPECT_EQ(board.gsu->r[0].value, c.r0_out);
    EXPECT_EQ(board.gsu->sfr & kGsuSfrR, 0) << "the read landed";
  }

  // ROMB picks the bank: $41:0010 is ROM offset $10010.
  GsuBoard board;
  board.rom[0x10010] = 0x5A;
  // ROMB has to come before the write to R14, because that write starts the read from the bank
  // selected at the time. The value $C1 loses its top bit and selects bank $41.
  board.put_program({0x3F, 0xDF, 0xFE, 0x10, 0x00, 0xEF});
  board.gsu->r[0].value = 0x00C1;
  board.go();
  ASSERT_TRUE(board.run_to_stop());
  EXPECT_EQ(board.gsu->rombr, 0x41);
  EXPECT_EQ(board.gsu->r[0].value, 0x005A);
}

TEST(GsuInstructions, ColorAndGetcFollowThePlotOptions) {
  const struct {
    const char* what;
    std::vector<uint8_t> code;
    uint8_t por, colr_in, colr_out;
  } cases[] = {
      {"COLOR", {0x4E}, 0x00, 0x50, 0xAB},
      {"COLOR into the low nibble from the high", {0x4E}, 0x04, 0x50, 0x5A},
      {"COLOR with the high nibble frozen", {0x4E}, 0x08, 0x50, 0x5B},
      // IWT R14,#$9010 (where $C3 lies), then GETC.
      {"GETC", {0xFE, 0x10, 0x90, 0xDF}, 0x00, 0x50, 0xC3},
      {"GETC with the high nibble frozen", {0xFE, 0x10, 0x90, 0xDF}, 0x08, 0x50, 0x53},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    GsuBoard board;
    board.rom[GsuBoard::rom_offset(0x9010)] = 0xC3;
    board.put_program(c.code);
    board.gsu->por = c.por;
    board.gsu->colr = c.colr_in;
    board.gsu->r[0].value = 0x12AB;
    board.go();
    ASSERT_TRUE(board.run_to_stop());
    EXPECT_EQ(board.gsu->colr, c.colr_out);
  }

  GsuBoard board;
  board.put_program({0x3D, 0x4E});  // CMODE
  // CMODE keeps five bits of R0, so $FF becomes $1F.
  board.gsu->r[0].value = 0x00FF;
  board.go();
  ASSERT_TRUE(board.run_to_stop());
  EXPECT_EQ(board.gsu->por, 0x1F);
}

//-----------------------------------------------------------------------------
// [SECTION] Timing
//-----------------------------------------------------------------------------

TEST(GsuTiming, ACacheMissLoadsTheLineAndAHitCostsOneOrTwo) {
  for (uint8_t clsr : {0, 1}) {
    SCOPED_TRACE(clsr ? "fast clock" : "slow clock");
    // These are cycles per byte: 5 or 6 for a memory access and 1 or 2 for a cache hit, with the
    // fast clock first.
    const int64_t memory = clsr ? 5 : 6, hit = clsr ? 1 : 2;
    GsuBoard board;
    // The values change from byte to byte and from page to page, so a line loaded from the wrong
    // place would show: offset $23 holds $F5 and offset $123 holds $F6.
    for (size_t i = 0; i < board.rom.size(); i++) board.rom[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    board.gsu->clsr = clsr;
    board.gsu->cbr = 0x8000;
    // Cost is measured as the drop in owed, so the counter is filled again before each fetch.
    board.gsu->owed = kGsuPlentyOwed;
    // $8023 is offset $23 of the cache: line 2, from $8020 (ROM offset $20).
    EXPECT_EQ(gsu_fetch(board.gsu, 0x8023), board.rom[0x23]);
    // One missing byte loads its whole line of 16, which costs 80 cycles on the fast clock and 96
    // on the slow one.
    EXPECT_EQ(kGsuPlentyOwed - board.gsu->owed, 16 * memory) << "a miss";
    EXPECT_EQ(board.gsu->cache_valid[2], 1);
    for (int i = 0; i < 16; i++) ASSERT_EQ(board.gsu->code_cache[0x20 + i], board.rom[0x20 + i]) << i;

    board.gsu->owed = kGsuPlentyOwed;
    // $802F is the last byte of the line just loaded, so it must come from the cache.
    EXPECT_EQ(gsu_fetch(board.gsu, 0x802F), board.rom[0x2F]);
    EXPECT_EQ(kGsuPlentyOwed - board.gsu->owed, hit) << "a hit";

    // Outside the 512 bytes from CBR: one memory access.
    board.gsu->owed = kGsuPlentyOwed;
    // $8200 is exactly 512 bytes above CBR, the first address outside the cached window, so one
    // byte is read and no line is filled.
    EXPECT_EQ(gsu_fetch(board.gsu, 0x8200), board.rom[0x200]);
    EXPECT_EQ(kGsuPlentyOwed - board.gsu->owed, memory) << "no cache";
  }
}

TEST(GsuTiming, AGetbRightAfterWritingR14PaysTheRestOfTheRead) {
  for (uint8_t clsr : {0, 1}) {
    for (int gap : {0, 5}) {
      SCOPED_TRACE(testing::Message() << (clsr ? "fast" : "slow") << " clock, " << gap << " NOPs between");
      const int64_t memory = clsr ? 5 : 6, hit = clsr ? 1 : 2;
      GsuBoard board;
      board.rom[GsuBoard::rom_offset(0x9010)] = 0x99;
      board.write(0x3039, clsr);
      // From the cache, whose hits do not wait for the buffer.
      std::vector<uint8_t> code = {0xFE, 0x10, 0x90};
      code.insert(code.end(), gap, 0x01);
      code.push_back(0xEF);
      code.push_back(0x00);
      board.put_cache(code);
      // PC 0 lies in the uploaded lines because CBR is 0 after the reset, so every fetch in the
      // program is a hit.
      board.go(0x0000);
      board.step();                  // the NOP the pipeline held
      board.step();                  // IWT R14
      for (int i = 0; i < gap; i++) board.step();
      const int64_t getb = board.step();
      // The read takes 5 or 6 cycles from the IWT's end; the GETB's own fetch
      // and the NOPs' have already spent some.
      EXPECT_EQ(getb, hit + std::max<int64_t>(0, memory - (gap + 1) * hit));
      EXPECT_EQ(board.gsu->r[0].value, 0x99);
    }
  }
}

TEST(GsuTiming, ASecondStoreWaitsForTheFirstToLand) {
  for (uint8_t clsr : {0, 1}) {
    SCOPED_TRACE(clsr ? "fast clock" : "slow clock");
    const int64_t memory = clsr ? 5 : 6, hit = clsr ? 1 : 2;
    GsuBoard board;
    board.write(0x3039, clsr);
    // STB (R1), then STW (R2): two bytes, the first waiting for the STB.
    board.put_cache({0x3D, 0x31, 0x32, 0x00});
    board.gsu->r[0].value = 0xBEEF;
    board.gsu->r[1].value = 0x0010;
    board.gsu->r[2].value = 0x0020;
    board.go(0x0000);
    board.step();  // the NOP the pipeline held
    board.step();  // ALT1
    EXPECT_EQ(board.step(), hit) << "STB: the write is buffered";
    EXPECT_EQ(board.ram[0x10], 0) << "not yet landed";
    // The STW's fetch spends a hit of the STB's delay; its low byte waits for
    // the rest, its high byte for the low byte's whole write.
    EXPECT_EQ(board.step(), hit + (memory - hit) + memory);
    EXPECT_EQ(board.ram[0x10], 0xEF);
    // Only the low byte of the word is in RAM at this point. The high byte is still buffered and
    // is checked after the program has stopped.
    EXPECT_EQ(board.ram[0x20], 0xEF);
    ASSERT_TRUE(board.run_to_stop());
    EXPECT_EQ(board.ram[0x21], 0xBE);
  }
}

TEST(GsuTiming, MultipliesCostMoreOnTheSlowMultiplier) {
  for (uint8_t clsr : {0, 1}) {
    // Bit 5 of the configuration register selects the fast multiplier.
    for (uint8_t cfgr : {0x00, 0x20}) {
      SCOPED_TRACE(testing::Message() << (clsr ? "fast" : "slow") << " clock, " << (cfgr ? "fast" : "slow")
                                      << " multiplier");
      const int64_t hit = clsr ? 1 : 2;
      GsuBoard board;
      board.write(0x3039, clsr);
      board.write(0x3037, cfgr);
      board.put_cache({0x81, 0x9F, 0x00});  // MULT R1, FMULT
      board.go(0x0000);
      board.step();  // the NOP the pipeline held
      // The slow multiplier adds as much as one more hit: 4 cycles instead of 2 on the slow clock,
      // 2 instead of 1 on the fast one.
      EXPECT_EQ(board.step(), hit + (cfgr ? 0 : hit)) << "MULT";
      // With the slow multiplier this comes to 2 + 14 = 16 cycles on the slow clock and 1 + 7 = 8
      // on the fast one; the fast multiplier brings these down to 8 and 4.
      EXPECT_EQ(board.step(), hit + (cfgr ? 3 : 7) * (clsr ? 1 : 2)) << "FMULT";
    }
  }
}

TEST(GsuTiming, CodeFromRomWaitsForTheRomBufferAndCodeFromRamForTheRamBuffer) {
  GsuBoard board;
  board.write(0x3039, 1);
  // Both buffers are busy, but a fetch from ROM must wait only for the ROM side: 3 cycles left
  // plus a 5-cycle read. CBR is 0, so $8000 is outside the cache and no line is loaded.
  board.gsu->rom_buffer_delay = 3;
  board.gsu->ram_buffer_delay = 4;
  board.gsu->owed = kGsuPlentyOwed;
  gsu_fetch(board.gsu, 0x8000);
  EXPECT_EQ(kGsuPlentyOwed - board.gsu->owed, 3 + 5);

  // Bank $70 is RAM, so the same address now waits for the RAM buffer. Its delay is set again
  // because the cycles of the first fetch have run it down.
  board.gsu->pbr = 0x70;
  board.gsu->ram_buffer_delay = 4;
  board.gsu->owed = kGsuPlentyOwed;
  gsu_fetch(board.gsu, 0x8000);
  EXPECT_EQ(kGsuPlentyOwed - board.gsu->owed, 4 + 5);
}

//-----------------------------------------------------------------------------
// [SECTION] Hooks and trace
//-----------------------------------------------------------------------------

struct HookLog {
  int calls = 0;
  bool redirect = false;
};

// A hook moves execution by setting the flag and the target in the GSU state; if it leaves them
// alone, the instruction at its address runs as usual.
void hook(GsuState* gsu, uint32_t, void* context) {
  HookLog* log = static_cast<HookLog*>(context);
  log->calls++;
  if (log->redirect) {
    gsu->hook_redirected = 1;
    gsu->hook_target = 0x8010;
  }
}

TEST(GsuHooks, AHookBeforeAnInstructionMayMoveExecution) {
  for (bool redirect : {false, true}) {
    SCOPED_TRACE(redirect ? "redirecting" : "looking only");
    GsuBoard board;
    // INC R1, INC R2, INC R3, STOP; at $8010 INC R4, STOP.
    board.put_program({0xD1, 0xD2, 0xD3});
    board.put(0x8010, {0xD4, 0x00, 0x01});
    HookLog first{0, redirect}, second{};
    // Both entries name the 24-bit address of INC R2, bank $00 and PC $8001. The GSU is given a
    // pointer to this local array, so the array has to outlive the run.
    GsuPcHook hooks[] = {{0x008001, hook, &first}, {0x008001, hook, &second}};
    board.gsu->pc_hooks = hooks;
    board.gsu->pc_hook_count = 2;
    board.go();
    ASSERT_TRUE(board.run_to_stop());
    EXPECT_EQ(first.calls, 1);
    EXPECT_EQ(second.calls, 0) << "only the first match is tried";
    // INC R1 comes before the hooked address and runs in both cases.
    EXPECT_EQ(board.gsu->r[1].value, 1);
    // The hook is called before its instruction, so a redirect skips INC R2 itself as well as the
    // INC R3 after it.
    EXPECT_EQ(board.gsu->r[2].value, redirect ? 0 : 1);
    EXPECT_EQ(board.gsu->r[3].value, redirect ? 0 : 1);
    EXPECT_EQ(board.gsu->r[4].value, redirect ? 1 : 0);
    // The step that follows the redirect clears the flag, so one request moves execution only
    // once.
    EXPECT_EQ(board.gsu->hook_redirected, 0);
  }
}

TEST(GsuHooks, TheTraceHoldsEachStepAtItsCount) {
  GsuBoard board;
  board.put_program({0xD1, 0xD2});
  board.go();
  ASSERT_TRUE(board.run_to_stop());
  // NOP (the pipeline's), INC R1, INC R2, STOP.
  ASSERT_EQ(board.gsu->step_count, 4u);
  // Entries are indexed by step count and the first step is number 1, so the NOP is at 1, INC R1
  // at 2 and STOP at 4.
  const auto& last = board.gsu->trace[4];
  EXPECT_EQ(last.step_count, 4u);
  EXPECT_EQ(last.opcode, 0x00);
  // STOP lies at $8002 and R15 is already one byte further on.
  EXPECT_EQ(last.r15, 0x8003);
  EXPECT_EQ(board.gsu->trace[2].opcode, 0xD1);
  // G is still set in the recorded SFR because the program was running when INC R1 was traced.
  EXPECT_EQ(board.gsu->trace[2].sfr & kGsuSfrG, kGsuSfrG);
}

}  // namespace

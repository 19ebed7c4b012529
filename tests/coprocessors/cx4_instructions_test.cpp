// The Cx4's instructions, one group per table: each case runs one
// instruction followed by HALT from the cartridge ROM; the expected values
// are worked out by hand from the instruction set's rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "coprocessors/cx4.h"
#include "cx4_fixture.h"

namespace {

constexpr uint16_t kHalt = 0xFC00;

// Flags as one nibble: N 8, Z 4, C 2, V 1.
constexpr uint8_t N = 8, Z = 4, C = 2, V = 1;

uint8_t flags_of(const Cx4State* chip) {
  return static_cast<uint8_t>((chip->n ? N : 0) | (chip->z ? Z : 0) | (chip->c ? C : 0) | (chip->v ? V : 0));
}
void set_flags(Cx4State* chip, uint8_t flags) {
  chip->n = (flags & N) != 0;
  chip->z = (flags & Z) != 0;
  chip->c = (flags & C) != 0;
  chip->v = (flags & V) != 0;
}

// Runs `program` from word 0 of page 0 after `setup`, until it halts.
template <typename Setup>
void run_program(Cx4Board& board, const std::vector<uint16_t>& program, Setup setup) {
  board.put_page(0, program);
  board.start();
  setup(board.chip);
  ASSERT_TRUE(board.run_to_halt());
}

//-----------------------------------------------------------------------------
// Arithmetic and logic on A
//-----------------------------------------------------------------------------

struct AluCase {
  const char* name;
  uint16_t op;
  uint32_t a;
  uint32_t gpr0;  // the register operand (code $60)
  uint8_t flags_in;
  uint32_t a_out;
  uint8_t flags_out;
};

const AluCase kAluCases[] = {
    {"ADD r: $FFFFFF + 1 wraps to 0 with C and Z", 0x8060, 0xFFFFFF, 1, 0, 0, Z | C},
    {"ADD i adds to A shifted by 8", 0x8605, 0x000012, 0, N | Z | C | V, 0x001205, 0},
    {"ADD r: two positives overflow into the sign", 0x8060, 0x400000, 0x400000, 0, 0x800000, N | V},
    {"SUB r: operand - A borrows", 0x8860, 5, 3, 0, 0xFFFFFE, N | V},
    {"SUBR i: A - immediate", 0x9403, 5, 0, 0, 2, C},
    {"CMP i: equal sets Z and C, A kept", 0x4C07, 7, 0, 0, 7, Z | C},
    {"CMPR i with A shifted by 16", 0x5701, 1, 0, N | Z, 1, C},
    {"XNOR r", 0xA060, 0x0F0F0F, 0x00FF00, Z | C | V, 0xF00FF0, N | C | V},
    {"XOR i to zero", 0xAC0F, 0x00000F, 0, N, 0, Z},
    {"AND r keeps the sign", 0xB060, 0x8000F0, 0xFF00FF, 0, 0x8000F0, N},
    {"AND i of A shifted by 16 is zero", 0xB7FF, 0x0000FF, 0, N, 0, Z},
    {"OR r with A shifted by 1", 0xB960, 0x400001, 0x000001, 0, 0x800003, N},
    {"SHR i by 4", 0xC404, 0x123456, 0, 0, 0x012345, 0},
    {"SHR i by 24 empties A", 0xC418, 0xFFFFFF, 0, N, 0, Z},
    {"SHR i by 25 leaves A", 0xC419, 0x123456, 0, Z, 0x123456, 0},
    {"SHR r takes n from the register's low 5 bits", 0xC060, 0x123456, 0x000028, 0, 0x001234, 0},
    {"ASR i by 4 copies the sign", 0xCC04, 0x800000, 0, 0, 0xF80000, N},
    {"ASR i by 24 of $800000 gives all sign bits", 0xCC18, 0x800000, 0, 0, 0xFFFFFF, N},
    {"ASR i by 25 leaves A", 0xCC19, 0x800000, 0, 0, 0x800000, N},
    {"ROR i by 4", 0xD404, 0x123456, 0, 0, 0x612345, 0},
    {"ROR i by 24 leaves A", 0xD418, 0x123456, 0, 0, 0x123456, 0},
    {"SHL r by 4", 0xD860, 0x123456, 4, 0, 0x234560, 0},
    {"SHL i by 24 empties A", 0xDC18, 0x123456, 0, 0, 0, Z},
    {"SHL i by 25 leaves A", 0xDC19, 0x923456, 0, 0, 0x923456, N},
    {"SXB", 0x5900, 0x000080, 0, 0, 0xFFFF80, N},
    {"SXW", 0x5A00, 0x127FFF, 0, N, 0x007FFF, 0},
    {"MUL leaves A and the flags", 0x9860, 0xFFFFFE, 3, Z | V, 0xFFFFFE, Z | V},
};

TEST(Cx4Instructions, ArithmeticAndLogic) {
  for (const AluCase& c : kAluCases) {
    SCOPED_TRACE(c.name);
    Cx4Board board;
    run_program(board, {c.op, kHalt}, [&](Cx4State* chip) {
      chip->a = c.a;
      chip->gpr[0] = c.gpr0;
      set_flags(chip, c.flags_in);
    });
    EXPECT_EQ(board.chip->a, c.a_out);
    EXPECT_EQ(flags_of(board.chip), c.flags_out);
  }
}

struct MulCase {
  uint16_t op;
  uint32_t a, gpr0;
  uint64_t product;
};

TEST(Cx4Instructions, MultiplySignExtendsBothAndKeeps48Bits) {
  const MulCase cases[] = {
      {0x9860, 0xFFFFFE, 3, 0xFFFFFFFFFFFAull},         // -2 x 3
      {0x9C10, 0x000100, 0, 0x001000},                  // immediate, no shift of A
      {0x9860, 0x800000, 0x800000, 0x400000000000ull},  // -2^23 squared
      {0x9B60, 0x000002, 0x000003, 6},                  // the shift bits do not shift A
  };
  for (const MulCase& c : cases) {
    SCOPED_TRACE(c.op);
    Cx4Board board;
    run_program(board, {c.op, kHalt}, [&](Cx4State* chip) {
      chip->a = c.a;
      chip->gpr[0] = c.gpr0;
    });
    EXPECT_EQ(board.chip->mul, c.product);
  }
}

//-----------------------------------------------------------------------------
// Loads, stores and register codes
//-----------------------------------------------------------------------------

struct ReadCodeCase {
  uint8_t code;
  uint32_t expected;
};

TEST(Cx4Instructions, LoadReadsEveryRegisterCode) {
  const ReadCodeCase cases[] = {
      {0x01, 0x123456}, {0x02, 0x789ABC}, {0x03, 0x000011}, {0x08, 0x000022}, {0x0C, 0x000033},
      {0x13, 0x000044}, {0x1C, 0x000055}, {0x20, 0x000001},  // the PC has moved past the load
      {0x28, 0x000066}, {0x50, 0},        {0x51, 0xFFFFFF}, {0x56, 0x800000}, {0x58, 0x008000},
      {0x5F, 0x00FEFF}, {0x65, 0x000077}, {0x75, 0x000077}, {0x04, 0},
  };
  for (const ReadCodeCase& c : cases) {
    SCOPED_TRACE(c.code);
    Cx4Board board;
    run_program(board, {static_cast<uint16_t>(0x6000 | c.code), kHalt}, [&](Cx4State* chip) {
      chip->a = 0xABCDEF;
      chip->mul = 0x123456789ABCull;
      chip->mdr = 0x11;
      chip->rom_data = 0x22;
      chip->ram_data = 0x33;
      chip->mar = 0x44;
      chip->dpr = 0x55;
      chip->p = 0x66;
      chip->gpr[5] = 0x77;
    });
    EXPECT_EQ(board.chip->a, c.expected);
  }
}

TEST(Cx4Instructions, StoreWritesThroughRegisterCodes) {
  Cx4Board board;
  // ST A to MUL high, ST A to P (15 bits), ST MDR to GPR 3 and to MAR,
  // ST A to a constant (ignored).
  run_program(board, {0xE001, 0xE028, 0xE163, 0xE113, 0xE051, kHalt}, [](Cx4State* chip) {
    chip->a = 0xFFFFFF;
    chip->mul = 0x000000ABCDEFull;
    chip->mdr = 0x00C0DE;
  });
  EXPECT_EQ(board.chip->mul, 0xFFFFFFABCDEFull);
  EXPECT_EQ(board.chip->p, 0x7FFF);
  EXPECT_EQ(board.chip->gpr[3], 0x00C0DEu);
  EXPECT_EQ(board.chip->mar, 0x00C0DEu);
}

TEST(Cx4Instructions, ImmediateLoadsAndThePageRegister) {
  Cx4Board board;
  // LD MDR #$12, LD MAR #$34, LD P low #$56, LD P high #$FF (7 bits), SWAP A
  // with GPR 2, LD A #$9A.
  run_program(board, {0x6512, 0x6634, 0x7C56, 0x7DFF, 0xF002, 0x649A, kHalt}, [](Cx4State* chip) {
    chip->a = 0x111111;
    chip->gpr[2] = 0x222222;
  });
  EXPECT_EQ(board.chip->mdr, 0x12u);
  EXPECT_EQ(board.chip->mar, 0x34u);
  EXPECT_EQ(board.chip->p, 0x7F56);
  EXPECT_EQ(board.chip->gpr[2], 0x111111u);
  EXPECT_EQ(board.chip->a, 0x9Au);

  Cx4Board other;
  // LD P, GPR 4 keeps 15 bits; INC MAR wraps at 24 bits; CLEAR.
  run_program(other, {0x6304, 0x4000, kHalt}, [](Cx4State* chip) {
    chip->gpr[4] = 0xFFFFFF;
    chip->mar = 0xFFFFFF;
  });
  EXPECT_EQ(other.chip->p, 0x7FFF);
  EXPECT_EQ(other.chip->mar, 0u);

  Cx4Board cleared;
  run_program(cleared, {0xF800, kHalt}, [](Cx4State* chip) {
    chip->a = chip->ram_data = chip->dpr = 0x123;
    chip->p = 0x45;
    chip->mdr = 0x99;
  });
  EXPECT_EQ(cleared.chip->a, 0u);
  EXPECT_EQ(cleared.chip->p, 0);
  EXPECT_EQ(cleared.chip->ram_data, 0u);
  EXPECT_EQ(cleared.chip->dpr, 0u);
  EXPECT_EQ(cleared.chip->mdr, 0x99u);
}

//-----------------------------------------------------------------------------
// Data RAM
//-----------------------------------------------------------------------------

struct RamCase {
  const char* name;
  uint16_t op;
  uint32_t a, dpr;
  uint32_t index;  // the data-RAM byte the instruction reaches
};

// Addresses fold onto the 3 KiB of RAM: $C00-$FFF reach $800-$BFF.
const RamCase kRamCases[] = {
    {"[A], byte 0", 0xE800, 0x000010, 0, 0x010},
    {"[A] folded", 0xE900, 0x000C05, 0, 0x805},
    {"[A] uses only A's low 12 bits", 0xEA00, 0x123BFF, 0, 0xBFF},
    {"[DPR + i]", 0xEC05, 0, 0x100, 0x105},
    {"[DPR + i] folded at the top of the range", 0xEE0F, 0, 0xFF0, 0xBFF},
    {"[DPR + i] folded just past the RAM", 0xED00, 0, 0xC00, 0x800},
};

TEST(Cx4Instructions, WriteRamFoldsEveryIndexIntoTheRam) {
  for (const RamCase& c : kRamCases) {
    SCOPED_TRACE(c.name);
    Cx4Board board;
    run_program(board, {c.op, kHalt}, [&](Cx4State* chip) {
      chip->a = c.a;
      chip->dpr = c.dpr;
      chip->ram_data = 0x123456;
    });
    const unsigned byte = (c.op >> 8) & 3;
    EXPECT_EQ(board.chip->data_ram[c.index], static_cast<uint8_t>(0x123456 >> (8 * byte)));
    // Nothing past the RAM moved.
    EXPECT_EQ(board.chip->pb, 0);
    EXPECT_EQ(board.chip->pc, 2);
  }
}

TEST(Cx4Instructions, ReadRamFoldsEveryIndexIntoTheRam) {
  for (const RamCase& c : kRamCases) {
    SCOPED_TRACE(c.name);
    Cx4Board board;
    const uint16_t read_op = static_cast<uint16_t>(c.op - 0x8000);  // RDRAM is WRRAM - $80
    run_program(board, {read_op, kHalt}, [&](Cx4State* chip) {
      chip->a = c.a;
      chip->dpr = c.dpr;
      chip->ram_data = 0x123456;
      chip->data_ram[c.index] = 0xAB;
    });
    const unsigned byte = (c.op >> 8) & 3;
    const uint32_t expected = (0x123456 & ~(0xFFu << (8 * byte))) | 0xABu << (8 * byte);
    EXPECT_EQ(board.chip->ram_data, expected);
  }
}

//-----------------------------------------------------------------------------
// Jumps, skips and calls
//-----------------------------------------------------------------------------

struct FlowCase {
  const char* name;
  std::vector<uint16_t> program;
  uint32_t a_out;
};

// Each program ends with another A on each of its two paths.
std::vector<FlowCase> flow_cases() {
  return {
      {"JMP", {0x0803, 0x6401, kHalt, 0x6402, kHalt}, 2},
      {"JZ taken", {0x4C00, 0x0C04, 0x6401, kHalt, 0x6402, kHalt}, 2},
      {"JZ not taken", {0x4C01, 0x0C04, 0x6401, kHalt, 0x6402, kHalt}, 1},
      {"JC taken", {0x4C01, 0x1004, 0x6401, kHalt, 0x6402, kHalt}, 2},
      {"JN taken", {0x6405, 0x4C01, 0x1405, 0x6401, kHalt, 0x6402, kHalt}, 2},
      {"JV not taken", {0x4C01, 0x1804, 0x6401, kHalt, 0x6402, kHalt}, 1},
      {"SKIP on Z = 1 skips", {0x4C00, 0x2601, kHalt, 0x6402, kHalt}, 2},
      {"SKIP on Z = 0 does not skip", {0x4C00, 0x2600, 0x6401, kHalt, 0x6402, kHalt}, 1},
      {"SKIP on C = 0 skips", {0x4C01, 0x6405, 0x4C01, 0x2500, kHalt, 0x6402, kHalt}, 2},
      {"CALL and RET", {0x2803, 0x8401, kHalt, 0x6402, 0x3C00}, 3},
      {"CALL on Z not taken", {0x4C01, 0x2C05, kHalt, 0, 0, 0x6402, 0x3C00}, 0},
      {"CALL on C taken", {0x4C01, 0x3005, kHalt, 0, 0, 0x6402, 0x3C00}, 2},
  };
}

TEST(Cx4Instructions, JumpsSkipsAndCalls) {
  for (const FlowCase& c : flow_cases()) {
    SCOPED_TRACE(c.name);
    Cx4Board board;
    run_program(board, c.program, [](Cx4State*) {});
    EXPECT_EQ(board.chip->a, c.a_out);
  }
}

TEST(Cx4Instructions, AFarJumpTakesItsPageFromP) {
  Cx4Board board;
  board.put_page(1, {0x6407, kHalt});
  // LD P #1, JMP far 0.
  run_program(board, {0x6701, 0x0A00}, [](Cx4State*) {});
  EXPECT_EQ(board.chip->a, 7u);
  EXPECT_EQ(board.chip->pb, 1);
}

TEST(Cx4Instructions, ANinthNestedCallLosesTheOldestReturn) {
  Cx4Board board;
  std::vector<uint16_t> program;
  for (uint16_t word = 0; word < 9; word++) program.push_back(static_cast<uint16_t>(0x2800 | (word + 1)));
  program.push_back(kHalt);
  run_program(board, program, [](Cx4State*) {});
  // The call at word k pushed k + 1; the one at word 0 (return to 1) is gone.
  for (uint32_t entry = 0; entry < kCx4CallDepth; entry++) EXPECT_EQ(board.chip->call_stack[entry], 9 - entry);
}

TEST(Cx4Instructions, RetPopsAndClearsTheLastEntry) {
  Cx4Board board;
  board.put_page(3, {0x6409, kHalt});
  run_program(board, {0x3C00}, [](Cx4State* chip) {
    chip->call_stack[0] = 3 << 8 | 0;  // page 3, word 0
    chip->call_stack[7] = 0x1234;
  });
  EXPECT_EQ(board.chip->a, 9u);
  EXPECT_EQ(board.chip->pb, 3);
  EXPECT_EQ(board.chip->call_stack[6], 0x1234u);
  EXPECT_EQ(board.chip->call_stack[7], 0u);
}

//-----------------------------------------------------------------------------
// The chip bus from a program
//-----------------------------------------------------------------------------

TEST(Cx4Instructions, BusAccessesCompleteAfterTheirWait) {
  Cx4Board board;
  // LD A, $2E starts a ROM read at MAR; WAIT; ST MDR to GPR 1.
  run_program(board, {0x602E, 0x1C00, 0xE161, kHalt}, [](Cx4State* chip) { chip->mar = 0x018010; });
  EXPECT_EQ(board.chip->gpr[1], board.rom[Cx4Board::rom_offset(0x018010)]);
  EXPECT_EQ(board.chip->a, 0u);

  // ST MDR, $2F writes MDR's low byte to battery RAM at MAR once it is due.
  Cx4Board writer;
  run_program(writer, {0xE12F, 0x1C00, kHalt}, [](Cx4State* chip) {
    chip->mar = 0x700005;
    chip->mdr = 0x12AB;
  });
  EXPECT_EQ(writer.sram[5], 0xAB);
  EXPECT_FALSE(cx4_busy(writer.chip));
}

TEST(Cx4Instructions, ReadDataRomCountsAndWarnsOnceWithoutTheRom) {
  Cx4Board board;
  testing::internal::CaptureStderr();
  // RDROM #$005, RDROM #$3FF, RDROM [A].
  run_program(board, {0x7405, 0x77FF, 0x7000, kHalt}, [](Cx4State* chip) {
    chip->a = 0x000402;
    chip->rom_data = 0x777;
  });
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(said,
            "[cx4] RDROM executed before the HG51B S169 data ROM was initialized —\n"
            "[cx4] every result derived from it will be wrong (reading zeros).\n"
            "[cx4] Call cx4_load_firmware() during cartridge initialization.\n");
  const Cx4RdromStats& stats = board.chip->rdrom;
  EXPECT_EQ(board.chip->rom_data, 0u);
  EXPECT_EQ(stats.count, 3u);
  EXPECT_EQ(stats.lowest, 2u);
  EXPECT_EQ(stats.highest, 0x3FFu);
  EXPECT_EQ(stats.page_counts[0], 2u);
  EXPECT_EQ(stats.page_counts[3], 1u);
  EXPECT_EQ(stats.address_bitmap[0], 0x24);  // words 2 and 5

  // With the ROM loaded the words come back cut to 24 bits, and no warning.
  std::vector<uint8_t> file(kCx4DataRomFileSize);
  for (size_t i = 0; i < file.size(); i++) file[i] = static_cast<uint8_t>(i);
  Cx4Board loaded;
  ASSERT_TRUE(cx4_load_firmware(loaded.chip, file.data(), file.size()));
  EXPECT_FALSE(cx4_load_firmware(loaded.chip, file.data(), file.size() - 1));
  testing::internal::CaptureStderr();
  run_program(loaded, {0x7405, kHalt}, [](Cx4State*) {});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(loaded.chip->rom_data, 0x11100Fu);  // bytes 15, 16, 17
}

}  // namespace

// Branches, jumps, calls and returns, BRK and COP, and the block moves.

#include "tests/core/cpu/interp_fixture.h"

namespace interp_test {
namespace {

// A branch displacement is signed and counts from the address after the instruction. BPL with $10
// at $8000 gives $8002 + $10 = $8012, and BMI with $FC, which is -4, gives $7FFE. Rows with an
// empty result patch still check something: PC must be the start plus the code length, $8002, and
// flags and registers must be unchanged.
TEST(InterpControl, Branches) {
  // The sums wrap at 16 bits and PB stays put. From $12:0000, $0002 - 6 gives $FFFC still in bank
  // $12, and BRL from $FFF0 gives $FFF3 + $0020 = $0013. The emulation mode row goes from $80F2 to
  // $8112, into another page, and must still cost 3 cycles.
  run_cases({
      {"BPL taken", Start::N16, {}, {0x10, 0x10}, {}, {.PC = 0x8012}, {}, 3},
      {"BPL not taken", Start::N16, {.n = 1}, {0x10, 0x10}, {}, {}, {}, 2},
      {"BMI taken backwards", Start::N16, {.n = 1}, {0x30, 0xFC}, {}, {.PC = 0x7FFE}, {}, 3},
      {"BMI not taken", Start::N16, {}, {0x30, 0x10}, {}, {}, {}, 2},
      {"BVC taken", Start::N16, {}, {0x50, 0x02}, {}, {.PC = 0x8004}, {}, 3},
      {"BVC not taken", Start::N16, {.v = 1}, {0x50, 0x02}, {}, {}, {}, 2},
      {"BVS taken", Start::N16, {.v = 1}, {0x70, 0x02}, {}, {.PC = 0x8004}, {}, 3},
      {"BVS not taken", Start::N16, {}, {0x70, 0x02}, {}, {}, {}, 2},
      {"BCC taken", Start::N16, {}, {0x90, 0x02}, {}, {.PC = 0x8004}, {}, 3},
      {"BCC not taken", Start::N16, {.c = 1}, {0x90, 0x02}, {}, {}, {}, 2},
      {"BCS taken", Start::N16, {.c = 1}, {0xB0, 0x02}, {}, {.PC = 0x8004}, {}, 3},
      {"BCS not taken", Start::N16, {}, {0xB0, 0x02}, {}, {}, {}, 2},
      {"BNE taken", Start::N16, {}, {0xD0, 0x02}, {}, {.PC = 0x8004}, {}, 3},
      {"BNE not taken", Start::N16, {.z = 1}, {0xD0, 0x02}, {}, {}, {}, 2},
      {"BEQ taken", Start::N16, {.z = 1}, {0xF0, 0x02}, {}, {.PC = 0x8004}, {}, 3},
      {"BEQ not taken", Start::N16, {}, {0xF0, 0x02}, {}, {}, {}, 2},
      {"a taken branch wraps in the program bank", Start::N16, {.PC = 0x0000, .PB = 0x12}, {0x80, 0xFA}, {}, {.PC = 0xFFFC}, {}, 3},
      {"no page-crossing cycle in emulation mode", Start::Emu, {.PC = 0x80F0}, {0xD0, 0x20}, {}, {.PC = 0x8112}, {}, 3},
      {"BRA", Start::N16, {}, {0x80, 0x7F}, {}, {.PC = 0x8081}, {}, 3},
      {"BRL", Start::N16, {}, {0x82, 0x00, 0x80}, {}, {.PC = 0x0003}, {}, 4},
      {"BRL wraps in the bank", Start::N16, {.PC = 0xFFF0, .PB = 0x12}, {0x82, 0x20, 0x00}, {}, {.PC = 0x0013}, {}, 4},
  });
}

// PB is compared in each row, so a jump that leaves the result's PB out must stay in its starting
// bank. Calls push the address of their last byte, $8002 for a JSR at $8000, and RTS and RTL add
// one to what they pull: $9002 on the stack resumes at $9003. RTI resumes at the pulled address
// itself, $1234.
TEST(InterpControl, JumpsCallsAndReturns) {
  // The memory contents are chosen to expose a wrong access. For JMP (abs), banks $12 and $34 hold
  // decoy pointers, so reading through PB or DB would land on $1111 or $2222. For JSR (abs,X), the
  // pointer at $01FE lies where the return address goes; pushing first would overwrite it with
  // $8002 and miss $9000.
  run_cases({
      {"JMP abs", Start::N16, {.PB = 0x12}, {0x4C, 0x34, 0x12}, {}, {.PC = 0x1234}, {}, 3},
      {"JML long", Start::N16, {}, {0x5C, 0x56, 0x34, 0x12}, {}, {.PC = 0x3456, .PB = 0x12}, {}, 4},
      {"JMP (abs) reads bank 0", Start::N16, {.PB = 0x12, .DB = 0x34}, {0x6C, 0x00, 0x20}, {{0x002000, {0x78, 0x56}}, {0x122000, {0x11, 0x11}}, {0x342000, {0x22, 0x22}}}, {.PC = 0x5678}, {}, 5},
      {"JMP (abs) pointer wraps in bank 0", Start::N16, {}, {0x6C, 0xFF, 0xFF}, {{0x00FFFF, {0x78}}, {0x000000, {0x56}}}, {.PC = 0x5678}, {}, 5},
      {"JMP (abs,X) reads the program bank", Start::N16, {.X = 2, .PB = 0x12}, {0x7C, 0x00, 0x20}, {{0x122002, {0x78, 0x56}}}, {.PC = 0x5678}, {}, 6},
      {"JMP (abs,X) wraps in the program bank", Start::N16, {.X = 0x0010, .PB = 0x12}, {0x7C, 0xEF, 0xFF}, {{0x12FFFF, {0x78}}, {0x120000, {0x56}}}, {.PC = 0x5678}, {}, 6},
      {"JML [abs]", Start::N16, {.PB = 0x12}, {0xDC, 0x00, 0x20}, {{0x002000, {0x56, 0x34, 0x7E}}}, {.PC = 0x3456, .PB = 0x7E}, {}, 6},
      {"JML [abs] bank byte wraps in bank 0", Start::N16, {}, {0xDC, 0xFE, 0xFF}, {{0x00FFFE, {0x56, 0x34}}, {0x000000, {0x7E}}}, {.PC = 0x3456, .PB = 0x7E}, {}, 6},
      {"JSR abs pushes the address of its last byte", Start::N16, {.PB = 0x12}, {0x20, 0x00, 0x90}, {}, {.S = 0x01FD, .PC = 0x9000}, {{0x0001FF, 0x80}, {0x0001FE, 0x02}}, 6},
      {"JSL pushes PB then the address of its last byte", Start::N16, {.PB = 0x12}, {0x22, 0x56, 0x34, 0x7E}, {}, {.S = 0x01FC, .PC = 0x3456, .PB = 0x7E}, {{0x0001FF, 0x12}, {0x0001FE, 0x80}, {0x0001FD, 0x03}}, 8},
      {"JSL in emulation mode wraps in page 1", Start::Emu, {.S = 0x0101}, {0x22, 0x56, 0x34, 0x7E}, {}, {.S = 0x01FE, .PC = 0x3456, .PB = 0x7E}, {{0x000101, 0x00}, {0x000100, 0x80}, {0x0001FF, 0x03}}, 8},
      {"JSR (abs,X) reads its pointer before pushing", Start::N16, {.X = 0}, {0xFC, 0xFE, 0x01}, {{0x0001FE, {0x00, 0x90}}}, {.S = 0x01FD, .PC = 0x9000}, {{0x0001FF, 0x80}, {0x0001FE, 0x02}}, 8},
      {"RTS", Start::N16, {.S = 0x01FD, .PB = 0x12}, {0x60}, {{0x0001FE, {0x02, 0x90}}}, {.S = 0x01FF, .PC = 0x9003}, {}, 6},
      {"RTS in emulation mode wraps in page 1", Start::Emu, {.S = 0x01FF}, {0x60}, {{0x000100, {0x02, 0x90}}}, {.S = 0x0101, .PC = 0x9003}, {}, 6},
      {"RTL", Start::N16, {.S = 0x01FC}, {0x6B}, {{0x0001FD, {0x02, 0x90, 0x7E}}}, {.S = 0x01FF, .PC = 0x9003, .PB = 0x7E}, {}, 6},
      {"RTI in native mode", Start::N16, {.S = 0x01FB}, {0x40}, {{0x0001FC, {0x30, 0x34, 0x12, 0x7E}}}, {.S = 0x01FF, .PC = 0x1234, .PB = 0x7E, .x = 1, .m = 1}, {}, 7},
      {"RTI in emulation mode also pulls PB", Start::Emu, {.S = 0x01FB}, {0x40}, {{0x0001FC, {0xC3, 0x34, 0x12, 0x7E}}}, {.S = 0x01FF, .PC = 0x1234, .PB = 0x7E, .c = 1, .z = 1, .v = 1, .n = 1}, {}, 7},
  });
}

TEST(InterpControl, BrkAndCop) {
  // Each vector leads to a different address, so the expected PC alone tells which one was read:
  // $C000 for $FFE4, $B000 for $FFE6 and $A000 for $FFFE.
  const std::vector<Poke> vectors = {{0x00FFE4, {0x00, 0xC0}}, {0x00FFE6, {0x00, 0xB0}}, {0x00FFFE, {0x00, 0xA0}}};
  run_cases({
      {"BRK in native mode", Start::N8, {.PB = 0x12, .d = 1}, {0x00, 0xEE}, vectors, {.S = 0x01FB, .PC = 0xB000, .PB = 0x00, .i = 1, .d = 0}, {{0x0001FF, 0x12}, {0x0001FE, 0x80}, {0x0001FD, 0x02}, {0x0001FC, 0x38}}, 7},
      {"BRK in emulation mode", Start::Emu, {.c = 1}, {0x00, 0xEE}, vectors, {.S = 0x01FC, .PC = 0xA000, .i = 1}, {{0x0001FF, 0x80}, {0x0001FE, 0x02}, {0x0001FD, 0x31}}, 7},
      {"COP in native mode", Start::N16, {.PB = 0x12}, {0x02, 0xEE}, vectors, {.S = 0x01FB, .PC = 0xC000, .PB = 0x00, .i = 1}, {{0x0001FF, 0x12}, {0x0001FE, 0x80}, {0x0001FD, 0x02}, {0x0001FC, 0x00}}, 8},
      {"COP in emulation mode pushes PB and uses the native vector", Start::Emu, {.d = 1}, {0x02, 0xEE}, vectors, {.S = 0x01FB, .PC = 0xC000, .i = 1, .d = 0}, {{0x0001FF, 0x00}, {0x0001FE, 0x80}, {0x0001FD, 0x02}, {0x0001FC, 0x38}}, 8},
  });
}

// Drives a Machine by hand because run_cases builds its own machines and has no way to set this
// switch on them. It therefore covers only the default path, byte callbacks through cpu_step.
TEST(InterpControl, BrkIgnoredIsANoOp) {
  Machine machine;
  cpu_set_brk_ignored(&machine.cpu, 1);
  // If the byte after BRK were skipped as an operand, the next step would start at $34 instead of
  // the LDA at $8001.
  machine.bus.poke(0x008000, {0x00, 0xA9, 0x34, 0x12});
  // A real target in the native BRK vector makes a BRK that is taken after all show up as PC =
  // $B000.
  machine.bus.poke(0x00FFE6, {0x00, 0xB0});
  // The ignored BRK still costs the 7 cycles of a BRK that is taken.
  EXPECT_EQ(machine.step(), 7);
  EXPECT_EQ(machine.cpu.PC, 0x8001);
  EXPECT_EQ(machine.cpu.S, 0x01FF);
  EXPECT_EQ(machine.cpu.flag_i, 0);
  EXPECT_TRUE(machine.bus.writes.empty());
  // The byte after BRK is the next instruction.
  machine.step();
  // The machine starts with 16-bit registers, so LDA takes both $34 and $12 as its immediate.
  EXPECT_EQ(machine.cpu.A, 0x1234);
}

// Block moves: the first operand is the destination bank. X = $1000 in bank
// $7E is the source, Y = $2000 in bank $7F the destination.
TEST(InterpControl, BlockMoves) {
  // $A1 sits at $1000, with other values on both sides, so a move that adjusts X before reading
  // copies a visibly wrong byte.
  const std::vector<Poke> source = {{0x7E0FFF, {0xA0, 0xA1, 0xA2, 0xA3, 0xA4}}};
  // One step copies one byte for 7 cycles and takes one from A; PC stays on the instruction until
  // A goes from 0 to $FFFF. With A = 2 that is three steps and 21 cycles. Rows that stop earlier
  // must give PC = $8000, since the default would be $8003. The M8 row starts at A = $0100: a
  // count of only the low byte would end after one copy, but the move must go on with $00FF. DB
  // ends as the destination bank.
  run_cases({
      {"MVN copies A + 1 bytes upwards across banks", Start::N16, {.A = 2, .X = 0x1000, .Y = 0x2000}, {0x54, 0x7F, 0x7E}, source, {.A = 0xFFFF, .X = 0x1003, .Y = 0x2003, .DB = 0x7F}, {{0x7F2000, 0xA1}, {0x7F2001, 0xA2}, {0x7F2002, 0xA3}}, 21, 3},
      {"MVN repeats itself while A was not 0", Start::N16, {.A = 2, .X = 0x1000, .Y = 0x2000}, {0x54, 0x7F, 0x7E}, source, {.A = 0x0001, .X = 0x1001, .Y = 0x2001, .PC = 0x8000, .DB = 0x7F}, {{0x7F2000, 0xA1}}, 7},
      {"MVN with A = 0 copies one byte", Start::N16, {.A = 0, .X = 0x1000, .Y = 0x2000}, {0x54, 0x7F, 0x7E}, source, {.A = 0xFFFF, .X = 0x1001, .Y = 0x2001, .DB = 0x7F}, {{0x7F2000, 0xA1}}, 7},
      {"MVP copies downwards", Start::N16, {.A = 2, .X = 0x1002, .Y = 0x2002}, {0x44, 0x7F, 0x7E}, source, {.A = 0xFFFF, .X = 0x0FFF, .Y = 0x1FFF, .DB = 0x7F}, {{0x7F2002, 0xA3}, {0x7F2001, 0xA2}, {0x7F2000, 0xA1}}, 21, 3},
      {"MVN with 8-bit index registers wraps them in the low byte", Start::N8, {.A = 0x0001, .X = 0x00FF, .Y = 0x0010}, {0x54, 0x7F, 0x7E}, {{0x7E00FF, {0x5A}}, {0x7E0000, {0x5B}}}, {.A = 0xFFFF, .X = 0x0001, .Y = 0x0012, .DB = 0x7F}, {{0x7F0010, 0x5A}, {0x7F0011, 0x5B}}, 14, 2},
      {"MVN counts A down as 16 bits with an 8-bit accumulator", Start::M8, {.A = 0x0100, .X = 0x1000, .Y = 0x2000}, {0x54, 0x7F, 0x7E}, source, {.A = 0x00FF, .X = 0x1001, .Y = 0x2001, .PC = 0x8000, .DB = 0x7F}, {{0x7F2000, 0xA1}}, 7},
      {"MVP with a 16-bit X wraps it in the source bank", Start::N16, {.A = 1, .X = 0x0000, .Y = 0x2001}, {0x44, 0x7F, 0x7E}, {{0x7E0000, {0x11}}, {0x7EFFFF, {0x22}}}, {.A = 0xFFFF, .X = 0xFFFE, .Y = 0x1FFF, .DB = 0x7F}, {{0x7F2001, 0x11}, {0x7F2000, 0x22}}, 14, 2},
      {"MVN within one bank", Start::N16, {.A = 0, .X = 0x1000, .Y = 0x1800, .DB = 0x00}, {0x54, 0x7E, 0x7E}, source, {.A = 0xFFFF, .X = 0x1001, .Y = 0x1801, .DB = 0x7E}, {{0x7E1800, 0xA1}}, 7},
  });
}

}  // namespace
}  // namespace interp_test

// Register transfers, pushes and pulls (with the emulation-mode page-1 wrap),
// PEA/PEI/PER, and the status instructions REP, SEP, XCE and the flag
// set/clear opcodes.

#include "tests/core/cpu/interp_fixture.h"

namespace interp_test {
namespace {

// The destination register sets the width: TAX and TAY follow the X flag, TXA and TYA follow M.
// The mixed-width starts M8 and X8 tell the two apart, which N8 and N16 cannot. Transfers to or
// from S and D by way of A move 16 bits whatever M says, and those into S leave the flags alone,
// so TXS of 0x1234 keeps the Z = 1 it started with.
TEST(InterpStack, Transfers) {
  // TXA from an 8-bit X into a 16-bit A replaces the whole register: 0x1200 becomes 0x0080, with N
  // clear because bit 15 is clear. In emulation mode TXS and TCS are expected to store S
  // unchanged, even outside page 1; a later push or SEP brings it back, as the tests below check.
  // XBA swaps both halves at any width and judges only the new low byte, so 0x00FF becomes 0xFF00
  // with Z = 1.
  run_cases({
      {"TAX 8-bit takes the low byte", Start::N8, {.A = 0x1234}, {0xAA}, {}, {.X = 0x0034}, {}, 2},
      {"TAX 16-bit", Start::N16, {.A = 0x8234}, {0xAA}, {}, {.X = 0x8234, .n = 1}, {}, 2},
      {"TAX width follows X, not M", Start::M8, {.A = 0x1234}, {0xAA}, {}, {.X = 0x1234}, {}, 2},
      {"TAY 8-bit", Start::N8, {.A = 0x1280}, {0xA8}, {}, {.Y = 0x0080, .n = 1}, {}, 2},
      {"TAY 16-bit", Start::N16, {.A = 0x0000}, {0xA8}, {}, {.z = 1}, {}, 2},
      {"TSX 8-bit", Start::N8, {.S = 0x01FF}, {0xBA}, {}, {.X = 0x00FF, .n = 1}, {}, 2},
      {"TSX 16-bit", Start::N16, {.S = 0x01FF}, {0xBA}, {}, {.X = 0x01FF}, {}, 2},
      {"TXS copies 16 bits, no flags", Start::N16, {.X = 0x1234, .z = 1}, {0x9A}, {}, {.S = 0x1234}, {}, 2},
      {"TXS in emulation mode copies 16 bits", Start::Emu, {.X = 0x0034}, {0x9A}, {}, {.S = 0x0034}, {}, 2},
      {"TCS copies 16 bits", Start::N8, {.A = 0x1234}, {0x1B}, {}, {.S = 0x1234}, {}, 2},
      {"TCS in emulation mode copies 16 bits", Start::Emu, {.A = 0xAB34}, {0x1B}, {}, {.S = 0xAB34}, {}, 2},
      {"TXA 8-bit keeps the high byte of A", Start::N8, {.A = 0x1200, .X = 0x0080}, {0x8A}, {}, {.A = 0x1280, .n = 1}, {}, 2},
      {"TXA 16-bit A from 8-bit X", Start::X8, {.A = 0x1200, .X = 0x0080}, {0x8A}, {}, {.A = 0x0080}, {}, 2},
      {"TXA 16-bit", Start::N16, {.X = 0x8000}, {0x8A}, {}, {.A = 0x8000, .n = 1}, {}, 2},
      {"TYA 8-bit", Start::M8, {.A = 0x1255, .Y = 0x1200}, {0x98}, {}, {.A = 0x1200, .z = 1}, {}, 2},
      {"TYA 16-bit", Start::N16, {.Y = 0x1234}, {0x98}, {}, {.A = 0x1234}, {}, 2},
      {"TXY 8-bit", Start::N8, {.X = 0x0080}, {0x9B}, {}, {.Y = 0x0080, .n = 1}, {}, 2},
      {"TXY 16-bit", Start::N16, {.X = 0x1234}, {0x9B}, {}, {.Y = 0x1234}, {}, 2},
      {"TYX 8-bit", Start::N8, {.X = 0x0012}, {0xBB}, {}, {.X = 0x0000, .z = 1}, {}, 2},
      {"TYX 16-bit", Start::N16, {.Y = 0xFFFF}, {0xBB}, {}, {.X = 0xFFFF, .n = 1}, {}, 2},
      {"TCD copies 16 bits whatever M", Start::N8, {.A = 0x8000}, {0x5B}, {}, {.D = 0x8000, .n = 1}, {}, 2},
      {"TDC copies 16 bits whatever M", Start::N8, {.A = 0x1234, .D = 0x0000}, {0x7B}, {}, {.A = 0x0000, .z = 1}, {}, 2},
      {"TSC copies 16 bits whatever M", Start::Emu, {.A = 0x1234, .S = 0x01FF}, {0x3B}, {}, {.A = 0x01FF}, {}, 2},
      {"XBA flags from the new low byte", Start::N16, {.A = 0x8000}, {0xEB}, {}, {.A = 0x0080, .n = 1}, {}, 3},
      {"XBA zero low byte", Start::N16, {.A = 0x00FF}, {0xEB}, {}, {.A = 0xFF00, .z = 1}, {}, 3},
      {"XBA with 8-bit A swaps all 16 bits", Start::N8, {.A = 0x12F0}, {0xEB}, {}, {.A = 0xF012}, {}, 3},
  });
}

// A push writes at S and then lowers it, while a pull raises S before it reads. That is why the
// pull rows start S one below their first byte: from 0x01FD, PLA reads the low byte at 0x01FE and
// the high byte at 0x01FF. PHB and PHK move one byte even with 16-bit registers, and PHD moves two
// even with 8-bit ones. PHY is run from X8 and M8 to show that its width follows X.
TEST(InterpStack, PushesAndPulls) {
  // PHP gives 0xB5 from N (0x80), M and X (0x30), I (0x04) and C (0x01). PLP can change widths:
  // 0xD3 sets X but not M, so 0x1234 in X is cut to 0x0034. The two PEA rows differ by one in the
  // operand, and only $C2AE is expected to zero Y. PER adds its offset to the address of the next
  // instruction, modulo 64K: 0xFFF0 + 3 + 0x20 = 0x10013, which is pushed as 0x0013.
  run_cases({
      {"PHA 8-bit", Start::N8, {.A = 0x1234}, {0x48}, {}, {.S = 0x01FE}, {{0x0001FF, 0x34}}, 3},
      {"PHA 16-bit pushes high then low", Start::N16, {.A = 0x1234}, {0x48}, {}, {.S = 0x01FD}, {{0x0001FF, 0x12}, {0x0001FE, 0x34}}, 4},
      {"PHX 8-bit", Start::N8, {.X = 0x56}, {0xDA}, {}, {.S = 0x01FE}, {{0x0001FF, 0x56}}, 3},
      {"PHX 16-bit", Start::N16, {.X = 0x5678}, {0xDA}, {}, {.S = 0x01FD}, {{0x0001FF, 0x56}, {0x0001FE, 0x78}}, 4},
      {"PHY 8-bit", Start::X8, {.Y = 0x9A}, {0x5A}, {}, {.S = 0x01FE}, {{0x0001FF, 0x9A}}, 3},
      {"PHY 16-bit", Start::M8, {.Y = 0x9ABC}, {0x5A}, {}, {.S = 0x01FD}, {{0x0001FF, 0x9A}, {0x0001FE, 0xBC}}, 4},
      {"PHB", Start::N16, {.DB = 0x7E}, {0x8B}, {}, {.S = 0x01FE}, {{0x0001FF, 0x7E}}, 3},
      {"PHK", Start::N16, {.PB = 0x12}, {0x4B}, {}, {.S = 0x01FE}, {{0x0001FF, 0x12}}, 3},
      {"PHP packs N V M X D I Z C", Start::N8, {.c = 1, .n = 1, .i = 1}, {0x08}, {}, {.S = 0x01FE}, {{0x0001FF, 0xB5}}, 3},
      {"PHD", Start::N8, {.D = 0x1234}, {0x0B}, {}, {.S = 0x01FD}, {{0x0001FF, 0x12}, {0x0001FE, 0x34}}, 4},
      {"PLA 8-bit keeps the high byte", Start::N8, {.A = 0x1200, .S = 0x01FD}, {0x68}, {{0x0001FE, {0x80}}}, {.A = 0x1280, .S = 0x01FE, .n = 1}, {}, 4},
      {"PLA 16-bit", Start::N16, {.S = 0x01FD}, {0x68}, {{0x0001FE, {0x34, 0x12}}}, {.A = 0x1234, .S = 0x01FF}, {}, 5},
      {"PLX 8-bit", Start::N8, {.S = 0x01FE}, {0xFA}, {{0x0001FF, {0x00}}}, {.S = 0x01FF, .z = 1}, {}, 4},
      {"PLX 16-bit", Start::N16, {.S = 0x01FD}, {0xFA}, {{0x0001FE, {0x00, 0x80}}}, {.X = 0x8000, .S = 0x01FF, .n = 1}, {}, 5},
      {"PLY 8-bit", Start::N8, {.S = 0x01FE}, {0x7A}, {{0x0001FF, {0x42}}}, {.Y = 0x42, .S = 0x01FF}, {}, 4},
      {"PLY 16-bit", Start::N16, {.S = 0x01FD}, {0x7A}, {{0x0001FE, {0x42, 0x01}}}, {.Y = 0x0142, .S = 0x01FF}, {}, 5},
      {"PLB sets N and Z", Start::N16, {.S = 0x01FE}, {0xAB}, {{0x0001FF, {0x80}}}, {.S = 0x01FF, .DB = 0x80, .n = 1}, {}, 4},
      {"PLD sets N and Z on 16 bits", Start::N8, {.S = 0x01FD}, {0x2B}, {{0x0001FE, {0x00, 0x00}}}, {.S = 0x01FF, .D = 0x0000, .z = 1}, {}, 5},
      {"PLP $00 with 8-bit index registers gives 16-bit ones", Start::N8, {.X = 0x12, .Y = 0x34, .S = 0x01FE}, {0x28}, {{0x0001FF, {0x00}}}, {.S = 0x01FF, .x = 0, .m = 0}, {}, 4},
      {"PLP setting X clears the index high bytes", Start::N16, {.X = 0x1234, .Y = 0x5678, .S = 0x01FE}, {0x28}, {{0x0001FF, {0xD3}}}, {.X = 0x0034, .Y = 0x0078, .S = 0x01FF, .c = 1, .z = 1, .v = 1, .n = 1, .x = 1}, {}, 4},
      {"PLP in emulation mode keeps M and X at 1", Start::Emu, {.S = 0x01FE}, {0x28}, {{0x0001FF, {0x00}}}, {.S = 0x01FF}, {}, 4},
      {"PEA", Start::N16, {.Y = 0x1234}, {0xF4, 0xAF, 0xC2}, {}, {.S = 0x01FD}, {{0x0001FF, 0xC2}, {0x0001FE, 0xAF}}, 5},
      {"PEA $C2AE clears Y", Start::N16, {.Y = 0x1234}, {0xF4, 0xAE, 0xC2}, {}, {.Y = 0x0000, .S = 0x01FD}, {{0x0001FF, 0xC2}, {0x0001FE, 0xAE}}, 5},
      {"PEI", Start::N8, {.D = 0x0100}, {0xD4, 0x10}, {{0x000110, {0x34, 0x12}}}, {.S = 0x01FD}, {{0x0001FF, 0x12}, {0x0001FE, 0x34}}, 6},
      {"PER pushes PC after the operand plus the offset", Start::N16, {}, {0x62, 0x10, 0x00}, {}, {.S = 0x01FD}, {{0x0001FF, 0x80}, {0x0001FE, 0x13}}, 6},
      {"PER offset wraps in the bank", Start::N16, {.PC = 0xFFF0}, {0x62, 0x20, 0x00}, {}, {.S = 0x01FD}, {{0x0001FF, 0x00}, {0x0001FE, 0x13}}, 6},
  });
}

// With E = 1 every push and pull keeps S in page 1, the 65816-only ones too.
TEST(InterpStack, EmulationStackWrapsInPageOne) {
  // The wrap applies between the two bytes of a word: PEA from 0x0100 writes 0x12 there, then 0x34
  // at 0x01FF, and ends at 0x01FE. PLA from 0x01FF must read 0x99 at 0x0100; the 0x11 at 0x0200 is
  // there to catch a pull that leaves the page. After TCS the push still writes at the full S,
  // 0xAB34, and only the lowered pointer is put in page 1, as 0x0133.
  run_cases({
      {"PHA at $0100", Start::Emu, {.A = 0x42, .S = 0x0100}, {0x48}, {}, {.S = 0x01FF}, {{0x000100, 0x42}}, 3},
      {"PEA at $0100", Start::Emu, {.S = 0x0100}, {0xF4, 0x34, 0x12}, {}, {.S = 0x01FE}, {{0x000100, 0x12}, {0x0001FF, 0x34}}, 5},
      {"PHD at $0100", Start::Emu, {.S = 0x0100, .D = 0xBEEF}, {0x0B}, {}, {.S = 0x01FE}, {{0x000100, 0xBE}, {0x0001FF, 0xEF}}, 4},
      {"PEI at $0100", Start::Emu, {.S = 0x0100}, {0xD4, 0x10}, {{0x000010, {0x34, 0x12}}}, {.S = 0x01FE}, {{0x000100, 0x12}, {0x0001FF, 0x34}}, 6},
      {"PER at $0100", Start::Emu, {.S = 0x0100}, {0x62, 0x00, 0x00}, {}, {.S = 0x01FE}, {{0x000100, 0x80}, {0x0001FF, 0x03}}, 6},
      {"PLA at $01FF", Start::Emu, {.S = 0x01FF}, {0x68}, {{0x000100, {0x99}}, {0x000200, {0x11}}}, {.A = 0x0099, .S = 0x0100, .n = 1}, {}, 4},
      {"PLD at $01FF", Start::Emu, {.S = 0x01FF}, {0x2B}, {{0x000100, {0x34, 0x12}}}, {.S = 0x0101, .D = 0x1234}, {}, 5},
      {"PLB at $01FF", Start::Emu, {.S = 0x01FF}, {0xAB}, {{0x000100, {0x01}}}, {.S = 0x0100, .DB = 0x01}, {}, 4},
      {"a push from a 16-bit S set by TCS returns to page 1", Start::Emu, {.A = 0x42, .S = 0xAB34}, {0x48}, {}, {.S = 0x0133}, {{0x00AB34, 0x42}}, 3},
      {"PHP in emulation mode shows M and X set", Start::Emu, {}, {0x08}, {}, {.S = 0x01FE}, {{0x0001FF, 0x30}}, 3},
  });
}

// Setting the X flag discards the high bytes of X and Y, but setting M only hides the high byte of
// A, so SEP #$30 turns X from 0x1234 into 0x0034 and leaves A at 0xABCD. Widening A again with REP
// therefore shows its old value.
TEST(InterpStack, StatusInstructions) {
  // The first operand is 0x31, so C must clear while emulation mode holds M and X at 1. SEP with
  // 0x00 sets no flag, yet it must still move S from 0x0034 to 0x0134. XCE exchanges C and E:
  // entering emulation with C = 1 leaves C = 0, sets M and X, cuts the index registers and turns S
  // from 0x0FF0 into 0x01F0. Leaving it clears E alone of the mode bits, so M and X stay at 1
  // until a REP.
  run_cases({
      {"REP #$30 in emulation mode leaves M and X at 1", Start::Emu, {.c = 1}, {0xC2, 0x31}, {}, {.c = 0}, {}, 3},
      {"REP #$20 widens A and keeps its value", Start::N8, {.A = 0x1234}, {0xC2, 0x20}, {}, {.m = 0}, {}, 3},
      {"REP #$FF clears every flag", Start::N8, {.c = 1, .z = 1, .v = 1, .n = 1, .i = 1, .d = 1}, {0xC2, 0xFF}, {}, {.c = 0, .z = 0, .v = 0, .n = 0, .i = 0, .d = 0, .x = 0, .m = 0}, {}, 3},
      {"SEP #$30 cuts the index registers, not A", Start::N16, {.A = 0xABCD, .X = 0x1234, .Y = 0x5678}, {0xE2, 0x30}, {}, {.X = 0x0034, .Y = 0x0078, .x = 1, .m = 1}, {}, 3},
      {"SEP #$CF sets N V D I Z C", Start::N16, {}, {0xE2, 0xCF}, {}, {.c = 1, .z = 1, .v = 1, .n = 1, .i = 1, .d = 1}, {}, 3},
      {"SEP in emulation mode puts S back in page 1", Start::Emu, {.S = 0x0034}, {0xE2, 0x00}, {}, {.S = 0x0134}, {}, 3},
      {"CLC", Start::N16, {.c = 1}, {0x18}, {}, {.c = 0}, {}, 2},
      {"SEC", Start::N16, {}, {0x38}, {}, {.c = 1}, {}, 2},
      {"CLI", Start::N16, {.i = 1}, {0x58}, {}, {.i = 0}, {}, 2},
      {"SEI", Start::N16, {}, {0x78}, {}, {.i = 1}, {}, 2},
      {"CLD", Start::N16, {.d = 1}, {0xD8}, {}, {.d = 0}, {}, 2},
      {"SED", Start::N16, {}, {0xF8}, {}, {.d = 1}, {}, 2},
      {"CLV", Start::N16, {.v = 1}, {0xB8}, {}, {.v = 0}, {}, 2},
      {"XCE into emulation forces 8-bit registers and page 1", Start::N16, {.X = 0x1234, .Y = 0x5678, .S = 0x0FF0, .c = 1}, {0xFB}, {}, {.X = 0x0034, .Y = 0x0078, .S = 0x01F0, .c = 0, .x = 1, .m = 1, .e = 1}, {}, 2},
      {"XCE out of emulation keeps 8-bit registers", Start::Emu, {.c = 0}, {0xFB}, {}, {.c = 1, .e = 0}, {}, 2},
      {"XCE with C = E changes nothing", Start::N16, {.c = 0}, {0xFB}, {}, {}, {}, 2},
      {"NOP", Start::N16, {}, {0xEA}, {}, {}, {}, 2},
      {"WDM skips its operand byte", Start::N16, {}, {0x42, 0xFF}, {}, {}, {}, 2},
  });
}

}  // namespace
}  // namespace interp_test

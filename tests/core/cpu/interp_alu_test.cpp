// Arithmetic and logic: ADC and SBC in binary and decimal mode at both
// widths, compares, BIT, and the index-register loads, stores and compares in
// each of their addressing modes.

#include "tests/core/cpu/interp_fixture.h"

namespace interp_test {
namespace {

// C reports unsigned carry and V a signed result that does not fit. In 0x80 + 0xFF = 0x17F, A
// keeps 0x7F, the ninth bit sets C, and V is set because two negatives gave a positive. SBC treats
// C as the inverse of a borrow: with C clear, 0x05 - 0x05 takes one more and gives 0xFF, so the
// rows that want the plain difference start with C set.
TEST(InterpAlu, BinaryAddAndSubtract) {
  // A row gives the name, starting widths, starting registers, instruction bytes, memory contents,
  // expected registers, expected writes and cycles. A register or flag that the instruction
  // changes must be named as expected: the carry-in row says `.c = 0` because it began with 1,
  // while the row for equal operands can leave out a carry that stays 1. Immediate operands are
  // low byte first, and the second byte costs a third cycle.
  run_cases({
      {"ADC 8-bit signed overflow", Start::N8, {.A = 0x7F}, {0x69, 0x01}, {}, {.A = 0x80, .v = 1, .n = 1}, {}, 2},
      {"ADC 8-bit carry out to zero", Start::N8, {.A = 0xFF}, {0x69, 0x01}, {}, {.A = 0x00, .c = 1, .z = 1}, {}, 2},
      {"ADC 8-bit two negatives overflow", Start::N8, {.A = 0x80}, {0x69, 0xFF}, {}, {.A = 0x7F, .c = 1, .v = 1}, {}, 2},
      {"ADC 8-bit carry in", Start::N8, {.A = 0x00, .c = 1}, {0x69, 0x00}, {}, {.A = 0x01, .c = 0}, {}, 2},
      {"ADC 8-bit keeps the high byte of A", Start::M8, {.A = 0xAB10}, {0x69, 0x05}, {}, {.A = 0xAB15}, {}, 2},
      {"ADC 16-bit signed overflow", Start::N16, {.A = 0x7FFF}, {0x69, 0x01, 0x00}, {}, {.A = 0x8000, .v = 1, .n = 1}, {}, 3},
      {"ADC 16-bit carry out to zero", Start::N16, {.A = 0xFFFF}, {0x69, 0x01, 0x00}, {}, {.A = 0x0000, .c = 1, .z = 1}, {}, 3},
      {"SBC 8-bit signed overflow", Start::N8, {.A = 0x80, .c = 1}, {0xE9, 0x01}, {}, {.A = 0x7F, .v = 1}, {}, 2},
      {"SBC 8-bit borrow", Start::N8, {.A = 0x00, .c = 1}, {0xE9, 0x01}, {}, {.A = 0xFF, .c = 0, .n = 1}, {}, 2},
      {"SBC 8-bit borrow in", Start::N8, {.A = 0x05, .c = 0}, {0xE9, 0x05}, {}, {.A = 0xFF, .n = 1}, {}, 2},
      {"SBC 8-bit equal gives zero and carry", Start::N8, {.A = 0x05, .c = 1}, {0xE9, 0x05}, {}, {.A = 0x00, .z = 1}, {}, 2},
      {"SBC 16-bit signed overflow", Start::N16, {.A = 0x8000, .c = 1}, {0xE9, 0x01, 0x00}, {}, {.A = 0x7FFF, .v = 1}, {}, 3},
      {"SBC 16-bit borrow", Start::N16, {.A = 0x0000, .c = 1}, {0xE9, 0x01, 0x00}, {}, {.A = 0xFFFF, .c = 0, .n = 1}, {}, 3},
  });
}

// Each hex digit counts as a decimal one, and a digit above 9 carries into the next. For $58 + $46
// + 1 the low digits make 15, leaving 5 and a carry; the high digits then make 10, leaving 0 and C
// set, so A is $05. V comes from the sum before the high digit is corrected: 0xA5 looks negative
// although both operands are positive, so V is set while N, taken from $05, is clear.
TEST(InterpAlu, DecimalAddAndSubtract) {
  // Subtraction borrows by tens: $40 - $13 takes 10 for the low digit and gives $27, and $00 - $01
  // wraps to $99 with C cleared. At 16 bits the carry or borrow has to pass through all four
  // digits, as in $9999 + $0001 and $1000 - $0001. A result such as $99 still sets N, because N is
  // simply the top bit.
  run_cases({
      {"ADC BCD 8-bit $58 + $46 + 1", Start::N8, {.A = 0x58, .c = 1, .d = 1}, {0x69, 0x46}, {}, {.A = 0x05, .c = 1, .v = 1}, {}, 2},
      {"ADC BCD 8-bit $99 + $01", Start::N8, {.A = 0x99, .d = 1}, {0x69, 0x01}, {}, {.A = 0x00, .c = 1, .z = 1}, {}, 2},
      {"ADC BCD 8-bit $12 + $34", Start::N8, {.A = 0x12, .d = 1}, {0x69, 0x34}, {}, {.A = 0x46}, {}, 2},
      {"ADC BCD 8-bit digit carry $09 + $01", Start::N8, {.A = 0x09, .d = 1}, {0x69, 0x01}, {}, {.A = 0x10}, {}, 2},
      {"ADC BCD 8-bit keeps the high byte of A", Start::M8, {.A = 0x7709, .d = 1}, {0x69, 0x01}, {}, {.A = 0x7710}, {}, 2},
      {"SBC BCD 8-bit $00 - $01", Start::N8, {.A = 0x00, .c = 1, .d = 1}, {0xE9, 0x01}, {}, {.A = 0x99, .c = 0, .n = 1}, {}, 2},
      {"SBC BCD 8-bit $46 - $12", Start::N8, {.A = 0x46, .c = 1, .d = 1}, {0xE9, 0x12}, {}, {.A = 0x34}, {}, 2},
      {"SBC BCD 8-bit digit borrow $40 - $13", Start::N8, {.A = 0x40, .c = 1, .d = 1}, {0xE9, 0x13}, {}, {.A = 0x27}, {}, 2},
      {"SBC BCD 8-bit borrow in $10 - $10", Start::N8, {.A = 0x10, .c = 0, .d = 1}, {0xE9, 0x10}, {}, {.A = 0x99, .n = 1}, {}, 2},
      {"ADC BCD 16-bit $1234 + $5678", Start::N16, {.A = 0x1234, .d = 1}, {0x69, 0x78, 0x56}, {}, {.A = 0x6912}, {}, 3},
      {"ADC BCD 16-bit $9999 + $0001", Start::N16, {.A = 0x9999, .d = 1}, {0x69, 0x01, 0x00}, {}, {.A = 0x0000, .c = 1, .z = 1}, {}, 3},
      {"ADC BCD 16-bit $4999 + $4001 overflows", Start::N16, {.A = 0x4999, .d = 1}, {0x69, 0x01, 0x40}, {}, {.A = 0x9000, .v = 1, .n = 1}, {}, 3},
      {"SBC BCD 16-bit $1000 - $0001", Start::N16, {.A = 0x1000, .c = 1, .d = 1}, {0xE9, 0x01, 0x00}, {}, {.A = 0x0999}, {}, 3},
      {"SBC BCD 16-bit $0000 - $0001", Start::N16, {.A = 0x0000, .c = 1, .d = 1}, {0xE9, 0x01, 0x00}, {}, {.A = 0x9999, .c = 0, .n = 1}, {}, 3},
      {"CMP ignores decimal mode", Start::N8, {.A = 0x10, .d = 1}, {0xC9, 0x01}, {}, {.c = 1}, {}, 2},
  });
}

// A compare subtracts without storing: C means the register is at least the operand, unsigned, and
// N is the top bit of the difference. So 0x9000 against 0x1000 sets both, since the difference is
// 0x8000. Unlike SBC, it ignores the incoming carry, which is clear in these rows, and it leaves V
// alone.
TEST(InterpAlu, CompareAndBit) {
  // BIT sets Z from A AND operand, but the memory forms copy N and V from the operand's top two
  // bits, whatever A holds. With A = 0x01 and memory 0xC0 the AND is 0, so Z, N and V are all set.
  // The immediate form changes Z only: 0xF0 has both top bits set, yet N and V stay clear.
  run_cases({
      {"CMP 8-bit equal", Start::N8, {.A = 0x50}, {0xC9, 0x50}, {}, {.c = 1, .z = 1}, {}, 2},
      {"CMP 8-bit below", Start::N8, {.A = 0x50}, {0xC9, 0x60}, {}, {.n = 1}, {}, 2},
      {"CMP 8-bit above", Start::N8, {.A = 0x50}, {0xC9, 0x40}, {}, {.c = 1}, {}, 2},
      {"CMP 8-bit uses only the low byte", Start::M8, {.A = 0xFF50}, {0xC9, 0x50}, {}, {.c = 1, .z = 1}, {}, 2},
      {"CMP 16-bit", Start::N16, {.A = 0x8000}, {0xC9, 0x01, 0x00}, {}, {.c = 1}, {}, 3},
      {"CPX # 8-bit", Start::N8, {.X = 0x10}, {0xE0, 0x20}, {}, {.n = 1}, {}, 2},
      {"CPX # 16-bit", Start::N16, {.X = 0x1234}, {0xE0, 0x34, 0x12}, {}, {.c = 1, .z = 1}, {}, 3},
      {"CPX dp 16-bit", Start::N16, {.X = 0x0001}, {0xE4, 0x10}, {{0x000010, {0x02, 0x00}}}, {.n = 1}, {}, 4},
      {"CPX abs 8-bit", Start::N8, {.X = 0x80, .DB = 0x7E}, {0xEC, 0x00, 0x20}, {{0x7E2000, {0x7F}}}, {.c = 1}, {}, 4},
      {"CPY # 8-bit", Start::X8, {.Y = 0x05}, {0xC0, 0x05}, {}, {.c = 1, .z = 1}, {}, 2},
      {"CPY dp 8-bit", Start::N8, {.Y = 0x05}, {0xC4, 0x10}, {{0x000010, {0x06}}}, {.n = 1}, {}, 3},
      {"CPY abs 16-bit", Start::N16, {.Y = 0x9000}, {0xCC, 0x00, 0x20}, {{0x002000, {0x00, 0x10}}}, {.c = 1, .n = 1}, {}, 5},
      {"BIT # sets only Z", Start::N8, {.A = 0x0F}, {0x89, 0xF0}, {}, {.z = 1}, {}, 2},
      {"BIT # 16-bit", Start::N16, {.A = 0x0100, .z = 1}, {0x89, 0x00, 0xC1}, {}, {.z = 0}, {}, 3},
      {"BIT dp takes N and V from memory", Start::N8, {.A = 0x01}, {0x24, 0x10}, {{0x000010, {0xC0}}}, {.z = 1, .v = 1, .n = 1}, {}, 3},
      {"BIT abs 16-bit", Start::N16, {.A = 0x4000}, {0x2C, 0x00, 0x20}, {{0x002000, {0x00, 0x40}}}, {.v = 1}, {}, 5},
      {"BIT dp,X", Start::N8, {.A = 0xFF, .X = 2}, {0x34, 0x10}, {{0x000012, {0x80}}}, {.n = 1}, {}, 4},
      {"BIT abs,X clears N and V", Start::N8, {.A = 0xFF, .X = 2, .v = 1, .n = 1}, {0x3C, 0x00, 0x20}, {{0x002002, {0x01}}}, {.v = 0, .n = 0}, {}, 4},
      {"AND to zero sets Z", Start::N16, {.A = 0xF0F0}, {0x29, 0x0F, 0x0F}, {}, {.A = 0x0000, .z = 1}, {}, 3},
      {"ORA 16-bit sets N from bit 15", Start::N16, {.A = 0x0001}, {0x09, 0x00, 0x80}, {}, {.A = 0x8001, .n = 1}, {}, 3},
      {"EOR 8-bit to zero", Start::N8, {.A = 0x5A}, {0x49, 0x5A}, {}, {.A = 0x00, .z = 1}, {}, 2},
  });
}

// LDX, LDY, STX, STY and STZ in each of their modes; X = 2 and Y = 4 index
// where the mode asks, and DB = $7E.
TEST(InterpAlu, IndexLoadsAndStores) {
  // Direct-page operands add D and stay in bank 0, so D = 0x0100 with offset 0x10 reads 0x000110;
  // absolute ones take their bank from DB. Words are low byte first: 0x66, 0x77 loads 0x7766.
  // Stores list each written byte, so a wrong width shows as a missing or extra write. The `X8`
  // and `M8` rows give the two width flags different values, which proves that STX follows X and
  // STA follows M. STZ starts with A = 0xFFFF to show that it writes zero, not A.
  run_cases({
      {"LDY # 8-bit", Start::N8, {}, {0xA0, 0x80}, {}, {.Y = 0x80, .n = 1}, {}, 2},
      {"LDY # 16-bit", Start::N16, {}, {0xA0, 0x34, 0x12}, {}, {.Y = 0x1234}, {}, 3},
      {"LDY dp", Start::N16, {.D = 0x0100}, {0xA4, 0x10}, {{0x000110, {0x00, 0x00}}}, {.z = 1}, {}, 4},
      {"LDY abs", Start::N8, {.DB = 0x7E}, {0xAC, 0x00, 0x20}, {{0x7E2000, {0x22}}}, {.Y = 0x22}, {}, 4},
      {"LDY dp,X", Start::N8, {.X = 2}, {0xB4, 0x10}, {{0x000012, {0x33}}}, {.Y = 0x33}, {}, 4},
      {"LDY abs,X", Start::N8, {.X = 2, .DB = 0x7E}, {0xBC, 0x00, 0x20}, {{0x7E2002, {0x44}}}, {.Y = 0x44}, {}, 4},
      {"LDX # 8-bit", Start::N8, {}, {0xA2, 0x00}, {}, {.z = 1}, {}, 2},
      {"LDX # 16-bit", Start::N16, {}, {0xA2, 0x00, 0x80}, {}, {.X = 0x8000, .n = 1}, {}, 3},
      {"LDX dp", Start::N8, {}, {0xA6, 0x10}, {{0x000010, {0x55}}}, {.X = 0x55}, {}, 3},
      {"LDX abs 16-bit", Start::N16, {.DB = 0x7E}, {0xAE, 0x00, 0x20}, {{0x7E2000, {0x66, 0x77}}}, {.X = 0x7766}, {}, 5},
      {"LDX dp,Y", Start::N8, {.Y = 4}, {0xB6, 0x10}, {{0x000014, {0x88}}}, {.X = 0x88, .n = 1}, {}, 4},
      {"LDX abs,Y", Start::N8, {.Y = 4, .DB = 0x7E}, {0xBE, 0x00, 0x20}, {{0x7E2004, {0x11}}}, {.X = 0x11}, {}, 4},
      {"LDX 8-bit with M 16-bit keeps A", Start::X8, {.A = 0x1234}, {0xA2, 0xFF}, {}, {.X = 0xFF, .n = 1}, {}, 2},
      {"STY dp 8-bit", Start::N8, {.Y = 0x12}, {0x84, 0x10}, {}, {}, {{0x000010, 0x12}}, 3},
      {"STY abs 16-bit", Start::N16, {.Y = 0x1234, .DB = 0x7E}, {0x8C, 0x00, 0x20}, {}, {}, {{0x7E2000, 0x34}, {0x7E2001, 0x12}}, 5},
      {"STY dp,X", Start::N8, {.X = 2, .Y = 0x12}, {0x94, 0x10}, {}, {}, {{0x000012, 0x12}}, 4},
      {"STX dp 16-bit", Start::N16, {.X = 0xBEEF}, {0x86, 0x10}, {}, {}, {{0x000010, 0xEF}, {0x000011, 0xBE}}, 4},
      {"STX abs 8-bit", Start::N8, {.X = 0x12, .DB = 0x7E}, {0x8E, 0x00, 0x20}, {}, {}, {{0x7E2000, 0x12}}, 4},
      {"STX dp,Y", Start::N8, {.X = 0x12, .Y = 4}, {0x96, 0x10}, {}, {}, {{0x000014, 0x12}}, 4},
      {"STX width follows X, not M", Start::X8, {.X = 0x12}, {0x86, 0x10}, {}, {}, {{0x000010, 0x12}}, 3},
      {"STZ dp 16-bit", Start::N16, {.A = 0xFFFF}, {0x64, 0x10}, {}, {}, {{0x000010, 0x00}, {0x000011, 0x00}}, 4},
      {"STZ dp,X 8-bit", Start::N8, {.X = 2}, {0x74, 0x10}, {}, {}, {{0x000012, 0x00}}, 4},
      {"STZ abs", Start::N8, {.DB = 0x7E}, {0x9C, 0x00, 0x20}, {}, {}, {{0x7E2000, 0x00}}, 4},
      {"STZ abs,X 16-bit", Start::N16, {.X = 2, .DB = 0x7E}, {0x9E, 0x00, 0x20}, {}, {}, {{0x7E2002, 0x00}, {0x7E2003, 0x00}}, 6},
      {"STA width follows M, not X", Start::M8, {.A = 0x1234}, {0x85, 0x10}, {}, {}, {{0x000010, 0x34}}, 3},
  });
}

}  // namespace
}  // namespace interp_test

// Read-modify-write: shifts, rotates, INC, DEC, TSB and TRB on memory (a
// word goes back high byte first and costs two cycles more) and on A, and
// the index-register steps.

#include "tests/core/cpu/interp_fixture.h"

namespace interp_test {
namespace {

// The registers in a row's result list only what changes from the starting state. ROL of 0x80 with
// C = 1 gives 0x01 and shifts a 1 back out into C, so C does not appear although it was computed.
// Where a flag must fall, the row starts it at 1 and expects 0, as LSR does with N. A new row
// needs the same care, because a flag that already holds its result at the start proves little.
TEST(InterpRmw, OperationsOnDirectPage) {
  // TSB and TRB take Z from A AND the old memory value, not from the value they store. With A =
  // 0x0F, TSB on 0x30 stores 0x3F yet expects Z = 1, since the two share no bit; TRB on 0x3C
  // shares 0x0C, so Z falls to 0 while 0x30 is stored. N stays 0 even when 0x80 is stored. In the
  // last row D = 0x0001 moves the operand address to 0x11, and its nonzero low byte adds a cycle,
  // 6 instead of 5.
  run_cases({
      {"ASL dp 8-bit", Start::N8, {}, {0x06, 0x10}, {{0x000010, {0x81}}}, {.c = 1}, {{0x000010, 0x02}}, 5},
      {"ASL dp 16-bit", Start::N16, {}, {0x06, 0x10}, {{0x000010, {0x01, 0x80}}}, {.c = 1}, {{0x000011, 0x00}, {0x000010, 0x02}}, 7},
      {"LSR dp 8-bit", Start::N8, {.n = 1}, {0x46, 0x10}, {{0x000010, {0x01}}}, {.c = 1, .z = 1, .n = 0}, {{0x000010, 0x00}}, 5},
      {"LSR dp 16-bit", Start::N16, {}, {0x46, 0x10}, {{0x000010, {0x01, 0x80}}}, {.c = 1}, {{0x000011, 0x40}, {0x000010, 0x00}}, 7},
      {"ROL dp 8-bit", Start::N8, {.c = 1}, {0x26, 0x10}, {{0x000010, {0x80}}}, {}, {{0x000010, 0x01}}, 5},
      {"ROL dp 16-bit", Start::N16, {.c = 1}, {0x26, 0x10}, {{0x000010, {0x00, 0x40}}}, {.c = 0, .n = 1}, {{0x000011, 0x80}, {0x000010, 0x01}}, 7},
      {"ROR dp 8-bit", Start::N8, {.c = 1}, {0x66, 0x10}, {{0x000010, {0x01}}}, {.n = 1}, {{0x000010, 0x80}}, 5},
      {"ROR dp 16-bit", Start::N16, {}, {0x66, 0x10}, {{0x000010, {0x00, 0x80}}}, {}, {{0x000011, 0x40}, {0x000010, 0x00}}, 7},
      {"INC dp 8-bit wraps to zero", Start::N8, {}, {0xE6, 0x10}, {{0x000010, {0xFF}}}, {.z = 1}, {{0x000010, 0x00}}, 5},
      {"INC dp 16-bit", Start::N16, {}, {0xE6, 0x10}, {{0x000010, {0xFF, 0x7F}}}, {.n = 1}, {{0x000011, 0x80}, {0x000010, 0x00}}, 7},
      {"DEC dp 8-bit wraps to $FF", Start::N8, {}, {0xC6, 0x10}, {{0x000010, {0x00}}}, {.n = 1}, {{0x000010, 0xFF}}, 5},
      {"DEC dp 16-bit", Start::N16, {}, {0xC6, 0x10}, {{0x000010, {0x01, 0x00}}}, {.z = 1}, {{0x000011, 0x00}, {0x000010, 0x00}}, 7},
      {"TSB dp 8-bit", Start::N8, {.A = 0x0F}, {0x04, 0x10}, {{0x000010, {0x30}}}, {.z = 1}, {{0x000010, 0x3F}}, 5},
      {"TSB dp 16-bit", Start::N16, {.A = 0x0101}, {0x04, 0x10}, {{0x000010, {0x00, 0x01}}}, {}, {{0x000011, 0x01}, {0x000010, 0x01}}, 7},
      {"TRB dp 8-bit", Start::N8, {.A = 0x0F, .z = 1}, {0x14, 0x10}, {{0x000010, {0x3C}}}, {.z = 0}, {{0x000010, 0x30}}, 5},
      {"TRB dp 16-bit", Start::N16, {.A = 0xFF00}, {0x14, 0x10}, {{0x000010, {0xFF, 0x00}}}, {.z = 1}, {{0x000011, 0x00}, {0x000010, 0xFF}}, 7},
      {"TSB leaves N alone", Start::N8, {.A = 0x80, .n = 0}, {0x04, 0x10}, {{0x000010, {0x00}}}, {.z = 1}, {{0x000010, 0x80}}, 5},
      {"ASL dp with D low byte nonzero", Start::N8, {.D = 0x0001}, {0x06, 0x10}, {{0x000011, {0x01}}}, {}, {{0x000011, 0x02}}, 6},
  });
}

// The other modes of each operation, with X = 2 and DB = $7E.
TEST(InterpRmw, OtherModes) {
  // Direct-page forms stay in bank 0, so 0x10 + 2 reads 0x000012, while absolute forms put DB
  // above the operand. Indexing there carries into the bank: 0x7EFFFD + 2 leaves the low byte at
  // 0x7EFFFF and the high byte at 0x7F0000, not back at 0x7E0000. TSB abs finds its bit already
  // set and still expects the unchanged 0x01 to be written. ROR of 0x0001 with C = 1 gives 0x8000
  // and keeps C at 1, because the old carry enters at the top as bit 0 leaves.
  run_cases({
      {"ASL abs", Start::N8, {.DB = 0x7E}, {0x0E, 0x00, 0x20}, {{0x7E2000, {0x40}}}, {.n = 1}, {{0x7E2000, 0x80}}, 6},
      {"ASL dp,X 16-bit", Start::N16, {.X = 2}, {0x16, 0x10}, {{0x000012, {0x00, 0x40}}}, {.n = 1}, {{0x000013, 0x80}, {0x000012, 0x00}}, 8},
      {"ASL abs,X", Start::N8, {.X = 2, .DB = 0x7E}, {0x1E, 0x00, 0x20}, {{0x7E2002, {0x01}}}, {}, {{0x7E2002, 0x02}}, 7},
      {"ROL abs 16-bit", Start::N16, {.DB = 0x7E}, {0x2E, 0x00, 0x20}, {{0x7E2000, {0x00, 0x80}}}, {.c = 1, .z = 1}, {{0x7E2001, 0x00}, {0x7E2000, 0x00}}, 8},
      {"ROL dp,X", Start::N8, {.X = 2}, {0x36, 0x10}, {{0x000012, {0x01}}}, {}, {{0x000012, 0x02}}, 6},
      {"ROL abs,X 16-bit at a bank end", Start::N16, {.X = 2, .DB = 0x7E}, {0x3E, 0xFD, 0xFF}, {{0x7EFFFF, {0x01}}, {0x7F0000, {0x00}}}, {}, {{0x7F0000, 0x00}, {0x7EFFFF, 0x02}}, 9},
      {"LSR abs", Start::N8, {.DB = 0x7E}, {0x4E, 0x00, 0x20}, {{0x7E2000, {0x02}}}, {}, {{0x7E2000, 0x01}}, 6},
      {"LSR dp,X", Start::N8, {.X = 2}, {0x56, 0x10}, {{0x000012, {0x03}}}, {.c = 1}, {{0x000012, 0x01}}, 6},
      {"LSR abs,X", Start::N8, {.X = 2, .DB = 0x7E}, {0x5E, 0x00, 0x20}, {{0x7E2002, {0x80}}}, {}, {{0x7E2002, 0x40}}, 7},
      {"ROR abs", Start::N8, {.DB = 0x7E}, {0x6E, 0x00, 0x20}, {{0x7E2000, {0x02}}}, {}, {{0x7E2000, 0x01}}, 6},
      {"ROR dp,X", Start::N8, {.X = 2, .c = 1}, {0x76, 0x10}, {{0x000012, {0x00}}}, {.c = 0, .n = 1}, {{0x000012, 0x80}}, 6},
      {"ROR abs,X 16-bit", Start::N16, {.X = 2, .DB = 0x7E, .c = 1}, {0x7E, 0x00, 0x20}, {{0x7E2002, {0x01, 0x00}}}, {.n = 1}, {{0x7E2003, 0x80}, {0x7E2002, 0x00}}, 9},
      {"DEC abs", Start::N8, {.DB = 0x7E}, {0xCE, 0x00, 0x20}, {{0x7E2000, {0x02}}}, {}, {{0x7E2000, 0x01}}, 6},
      {"DEC dp,X", Start::N8, {.X = 2}, {0xD6, 0x10}, {{0x000012, {0x01}}}, {.z = 1}, {{0x000012, 0x00}}, 6},
      {"DEC abs,X", Start::N8, {.X = 2, .DB = 0x7E}, {0xDE, 0x00, 0x20}, {{0x7E2002, {0x81}}}, {.n = 1}, {{0x7E2002, 0x80}}, 7},
      {"INC abs 16-bit", Start::N16, {.DB = 0x7E}, {0xEE, 0x00, 0x20}, {{0x7E2000, {0xFF, 0x00}}}, {}, {{0x7E2001, 0x01}, {0x7E2000, 0x00}}, 8},
      {"INC dp,X", Start::N8, {.X = 2}, {0xF6, 0x10}, {{0x000012, {0x7F}}}, {.n = 1}, {{0x000012, 0x80}}, 6},
      {"INC abs,X", Start::N8, {.X = 2, .DB = 0x7E}, {0xFE, 0x00, 0x20}, {{0x7E2002, {0x00}}}, {}, {{0x7E2002, 0x01}}, 7},
      {"TSB abs", Start::N8, {.A = 0x01, .DB = 0x7E}, {0x0C, 0x00, 0x20}, {{0x7E2000, {0x01}}}, {}, {{0x7E2000, 0x01}}, 6},
      {"TRB abs 16-bit", Start::N16, {.A = 0x0001, .DB = 0x7E}, {0x1C, 0x00, 0x20}, {{0x7E2000, {0x03, 0x80}}}, {}, {{0x7E2001, 0x80}, {0x7E2000, 0x02}}, 8},
  });
}

// These forms touch no memory and cost 2 cycles at either width, unlike the memory forms, where a
// word costs more. The 8-bit A rows start with a nonzero high byte, so an operation that works on
// all 16 bits shows up as a changed high byte. The index rows need no such check, as an 8-bit
// index register has a zero high byte.
TEST(InterpRmw, AccumulatorAndIndexSteps) {
  // With 8-bit A both the carry and the flags stop at bit 7. INC of 0x12FF gives 0x1200 with Z =
  // 1, while the 16-bit row takes 0x00FF to 0x0100 with Z clear. LSR of 0xFF01 sets Z although A
  // still reads 0xFF00, and ROR brings the old carry in at bit 7, so 0x3400 becomes 0x3480. INC,
  // DEC and the index steps report a wrap through Z and N and list no change in C.
  run_cases({
      {"ASL A 8-bit keeps the high byte", Start::M8, {.A = 0x1281}, {0x0A}, {}, {.A = 0x1202, .c = 1}, {}, 2},
      {"ASL A 16-bit", Start::N16, {.A = 0x4000}, {0x0A}, {}, {.A = 0x8000, .n = 1}, {}, 2},
      {"LSR A 8-bit", Start::M8, {.A = 0xFF01}, {0x4A}, {}, {.A = 0xFF00, .c = 1, .z = 1}, {}, 2},
      {"LSR A 16-bit", Start::N16, {.A = 0x8000}, {0x4A}, {}, {.A = 0x4000}, {}, 2},
      {"ROL A 8-bit", Start::M8, {.A = 0x3480, .c = 1}, {0x2A}, {}, {.A = 0x3401}, {}, 2},
      {"ROL A 16-bit", Start::N16, {.A = 0x8000}, {0x2A}, {}, {.A = 0x0000, .c = 1, .z = 1}, {}, 2},
      {"ROR A 8-bit", Start::M8, {.A = 0x3400, .c = 1}, {0x6A}, {}, {.A = 0x3480, .c = 0, .n = 1}, {}, 2},
      {"ROR A 16-bit", Start::N16, {.A = 0x0001, .c = 1}, {0x6A}, {}, {.A = 0x8000, .n = 1}, {}, 2},
      {"INC A 8-bit keeps the high byte", Start::M8, {.A = 0x12FF}, {0x1A}, {}, {.A = 0x1200, .z = 1}, {}, 2},
      {"INC A 16-bit", Start::N16, {.A = 0x00FF}, {0x1A}, {}, {.A = 0x0100}, {}, 2},
      {"DEC A 8-bit keeps the high byte", Start::M8, {.A = 0x1200}, {0x3A}, {}, {.A = 0x12FF, .n = 1}, {}, 2},
      {"DEC A 16-bit", Start::N16, {.A = 0x0000}, {0x3A}, {}, {.A = 0xFFFF, .n = 1}, {}, 2},
      {"INX 8-bit wraps in the low byte", Start::N8, {.X = 0xFF}, {0xE8}, {}, {.X = 0x00, .z = 1}, {}, 2},
      {"INX 16-bit", Start::N16, {.X = 0x00FF}, {0xE8}, {}, {.X = 0x0100}, {}, 2},
      {"INY 16-bit", Start::N16, {.Y = 0x7FFF}, {0xC8}, {}, {.Y = 0x8000, .n = 1}, {}, 2},
      {"INY 8-bit", Start::N8, {.Y = 0x7F}, {0xC8}, {}, {.Y = 0x80, .n = 1}, {}, 2},
      {"DEX 8-bit wraps to $FF", Start::N8, {.X = 0x00}, {0xCA}, {}, {.X = 0xFF, .n = 1}, {}, 2},
      {"DEX 16-bit", Start::N16, {.X = 0x0001}, {0xCA}, {}, {.X = 0x0000, .z = 1}, {}, 2},
      {"DEY 16-bit wraps", Start::N16, {.Y = 0x0000}, {0x88}, {}, {.Y = 0xFFFF, .n = 1}, {}, 2},
      {"DEY 8-bit", Start::N8, {.Y = 0x01}, {0x88}, {}, {.Y = 0x00, .z = 1}, {}, 2},
  });
}

}  // namespace
}  // namespace interp_test

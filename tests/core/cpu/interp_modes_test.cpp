// Addressing modes: every accumulator-group opcode (15 modes x ORA AND EOR
// ADC SBC CMP LDA STA) in 8 and 16 bits, then the wrap rules at page, bank
// and direct-page boundaries and the extra cycles for direct page and page
// crossings.

#include <deque>

#include "tests/core/cpu/interp_fixture.h"

namespace interp_test {
namespace {

// Where each mode finds its operand, with D = $0300, X = 4, Y = 6, S = $01F0
// and DB = $7E. No layout crosses a page, so 8-bit indexed reads pay nothing.
struct ModeLayout {
  const char* name;
  // Opcodes in a column differ only by this offset, so one layout serves every operation: abs,X is
  // $1D, which gives $BD for LDA (base $A0) and $9D for STA (base $80).
  uint8_t column_offset;  // opcode = column base + offset
  // Bytes that follow the opcode, low byte first. Empty for "#", whose bytes depend on the width
  // and are appended later in column_cases.
  std::vector<uint8_t> operand;
  // Memory that indirect modes read on the way to the operand; empty for modes that form the
  // address directly. The pointer has two bytes when DB gives the bank and three in the long
  // forms.
  std::vector<Poke> pointers;
  // Full 24-bit address of the low operand byte. For (dp),Y: D + $40 = $0340 holds $6010, Y adds
  // 6, and DB supplies the bank, giving $7E6016.
  uint32_t lo;
  uint32_t hi;
  int read_cycles;   // 8-bit
  // Higher than read_cycles for (dp),Y, abs,Y and abs,X, because a store pays the indexing cycle
  // even when no page is crossed: LDA abs,X takes 4 and STA abs,X takes 5.
  int store_cycles;  // 8-bit; 0 where no store exists
  bool index_16_penalty;  // a 16-bit index register costs one more read cycle
};

// The addresses here follow from the register values that add_case sets, so the two must change
// together. For (dp,X): $0300 + $20 + 4 = $0324, which holds $4000 and leads to $7E4000.
const std::vector<ModeLayout>& layouts() {
  static const std::vector<ModeLayout> table = {
      {"(dp,X)", 0x01, {0x20}, {{0x000324, {0x00, 0x40}}}, 0x7E4000, 0x7E4001, 6, 6, false},
      {"sr,S", 0x03, {0x05}, {}, 0x0001F5, 0x0001F6, 4, 4, false},
      {"dp", 0x05, {0x10}, {}, 0x000310, 0x000311, 3, 3, false},
      {"[dp]", 0x07, {0x30}, {{0x000330, {0x00, 0x50, 0x7F}}}, 0x7F5000, 0x7F5001, 6, 6, false},
      {"#", 0x09, {}, {}, 0x008001, 0x008002, 2, 0, false},
      {"abs", 0x0D, {0x34, 0x12}, {}, 0x7E1234, 0x7E1235, 4, 4, false},
      {"long", 0x0F, {0x56, 0x34, 0x12}, {}, 0x123456, 0x123457, 5, 5, false},
      {"(dp),Y", 0x11, {0x40}, {{0x000340, {0x10, 0x60}}}, 0x7E6016, 0x7E6017, 5, 6, true},
      {"(dp)", 0x12, {0x50}, {{0x000350, {0x00, 0x61}}}, 0x7E6100, 0x7E6101, 5, 5, false},
      {"(sr,S),Y", 0x13, {0x08}, {{0x0001F8, {0x00, 0x62}}}, 0x7E6206, 0x7E6207, 7, 7, false},
      {"dp,X", 0x15, {0x60}, {}, 0x000364, 0x000365, 4, 4, false},
      {"[dp],Y", 0x17, {0x70}, {{0x000370, {0x00, 0x63, 0x7F}}}, 0x7F6306, 0x7F6307, 6, 6, false},
      {"abs,Y", 0x19, {0x00, 0x64}, {}, 0x7E6406, 0x7E6407, 4, 5, true},
      {"abs,X", 0x1D, {0x00, 0x65}, {}, 0x7E6504, 0x7E6505, 4, 5, true},
      {"long,X", 0x1F, {0x00, 0x66, 0x10}, {}, 0x106604, 0x106605, 5, 5, false},
  };
  return table;
}

// An operation of the column, applied to A = $5A3C and the operand $0FF0
// (16-bit) or $F0 (8-bit).
struct ColumnOp {
  const char* name;
  uint8_t base;
  // SBC starts with carry set, meaning no borrow, so that $5A3C - $0FF0 gives exactly $4A4C. With
  // carry clear the result would be one lower.
  uint8_t carry_in;
  // Lists what the operation changes. The high byte of A stays $5A in each 8-bit result: ADC gives
  // $3C + $F0 = $12C, so A becomes $5A2C and carry is set.
  RegPatch after8;
  RegPatch after16;
};

// Each mode delivers the same operand, so one expected result per width is enough for the whole
// column. STA is handled apart in column_cases, since it is judged by its writes and not by
// registers.
const std::vector<ColumnOp>& column_ops() {
  static const std::vector<ColumnOp> table = {
      {"ORA", 0x00, 0, {.A = 0x5AFC, .n = 1}, {.A = 0x5FFC}},
      {"AND", 0x20, 0, {.A = 0x5A30}, {.A = 0x0A30}},
      {"EOR", 0x40, 0, {.A = 0x5ACC, .n = 1}, {.A = 0x55CC}},
      {"ADC", 0x60, 0, {.A = 0x5A2C, .c = 1}, {.A = 0x6A2C}},
      {"SBC", 0xE0, 1, {.A = 0x5A4C, .c = 0}, {.A = 0x4A4C}},
      {"CMP", 0xC0, 0, {.c = 0}, {.c = 1}},
      {"LDA", 0xA0, 0, {.A = 0x5AF0, .n = 1}, {.A = 0x0FF0}},
  };
  return table;
}

// `start` is N8, N16 or Emu; emulation mode behaves as 8-bit native mode.
std::vector<InstrCase> column_cases(Start start) {
  // N16 widens both the accumulator and the index registers, which is why this one flag also
  // decides the index penalty below. A start with mixed widths would need two flags.
  const bool wide = start == Start::N16;
  const char* width_name = start == Start::N16 ? " 16-bit" : start == Start::N8 ? " 8-bit" : " emulation";
  // InstrCase keeps a bare pointer to the name. A deque does not move its elements on push_back,
  // so earlier c_str() pointers stay valid; a vector could relocate short strings and leave them
  // dangling. Being static, it also outlives the returned cases.
  static std::deque<std::string> names;  // keeps the case names alive
  std::vector<InstrCase> cases;
  // Takes the case by value, with the caller's carry, operand data, expected result and cycles
  // already filled in, and adds the parts shared by all cases. It replaces `code` but only appends
  // to `memory`, so the operand bytes poked by the caller survive.
  auto add_case = [&](const ModeLayout& mode, const char* op_name, uint8_t opcode, InstrCase t) {
    names.push_back(std::string(op_name) + " " + mode.name + width_name);
    t.name = names.back().c_str();
    t.start = start;
    t.code = {opcode};
    t.code.insert(t.code.end(), mode.operand.begin(), mode.operand.end());
    t.memory.insert(t.memory.end(), mode.pointers.begin(), mode.pointers.end());
    // Fields are assigned one at a time so that the carry set by the caller is kept.
    t.before.A = 0x5A3C;
    t.before.X = 4;
    t.before.Y = 6;
    // S lies in page 1 and X and Y fit in a byte, so the same layout holds in emulation mode and
    // with 8-bit index registers.
    t.before.S = 0x01F0;
    t.before.D = 0x0300;
    t.before.DB = 0x7E;
    cases.push_back(t);
  };
  for (const ModeLayout& mode : layouts()) {
    const bool immediate = mode.column_offset == 0x09;
    // Applies to reads only. 16-bit LDA abs,X takes 4 + 1 for the second data byte + 1 for the
    // wide index = 6 cycles.
    const int index_extra = wide && mode.index_16_penalty ? 1 : 0;
    for (const ColumnOp& op : column_ops()) {
      InstrCase t{};
      t.before.c = op.carry_in;
      if (!immediate) {
        t.memory.push_back({mode.lo, {0xF0}});
        // The high byte is placed only for 16-bit cases; together with $F0 it forms the operand
        // $0FF0.
        if (wide) t.memory.push_back({mode.hi, {0x0F}});
      }
      t.after = wide ? op.after16 : op.after8;
      t.cycles = mode.read_cycles + (wide ? 1 : 0) + index_extra;
      // The sum is computed as int, hence the cast. The largest one, SBC long,X, is $E0 + $1F =
      // $FF and still fits in a byte.
      add_case(mode, op.name, static_cast<uint8_t>(op.base + mode.column_offset), t);
      if (immediate) {  // the operand bytes are the instruction's own
        // This has to come after add_case, which overwrites `code` with the opcode and the mode's
        // operand. The patch therefore goes to the case just stored, not to the local `t`, which
        // was copied.
        cases.back().code.push_back(0xF0);
        if (wide) cases.back().code.push_back(0x0F);
      }
    }
    // Zero skips the immediate mode: $80 + $09 = $89 is BIT # on this CPU, not a store.
    if (mode.store_cycles) {
      InstrCase t{};
      t.cycles = mode.store_cycles + (wide ? 1 : 0);
      // The stored value is A = $5A3C, low byte first. In 8 bits only $3C may be written. `after`
      // stays empty because a store changes no register or flag.
      t.writes = {{mode.lo, 0x3C}};
      if (wide) t.writes.push_back({mode.hi, 0x5A});
      add_case(mode, "STA", static_cast<uint8_t>(0x80 + mode.column_offset), t);
    }
  }
  // One call yields 119 cases: 15 modes times 7 operations, plus 14 stores.
  return cases;
}

TEST(InterpModes, AccumulatorColumnIn8Bits) { run_cases(column_cases(Start::N8)); }

TEST(InterpModes, AccumulatorColumnIn16Bits) { run_cases(column_cases(Start::N16)); }

// Expects the same results and cycle counts as the 8-bit native run, including the untouched high
// byte of A.
TEST(InterpModes, AccumulatorColumnInEmulationMode) { run_cases(column_cases(Start::Emu)); }

// Wrap rules: dp and stack-relative addresses wrap in bank 0, immediates in
// the program bank, everything else carries into the next bank (and from
// $FF:FFFF to $00:0000).
TEST(InterpModes, WrapRules) {
  // Each row gives name, start mode, registers before, code, memory, registers after, writes and
  // cycles. Several rows plant $99 at the address a wrong wrap would reach: with D = $FF00, LDA dp
  // $FF reads $00FFFF and then $000000, and a carry into bank 1 would load $99 from $010000
  // instead.
  run_cases({
      {"LDA # 16-bit operand wraps in the program bank",
       Start::N16,
       {.PC = 0xFFFE, .PB = 0x12},
       {0xA9, 0x34, 0x12},
       {},
       {.A = 0x1234},
       {},
       3},
      {"LDA dp 16-bit: second byte wraps from $FFFF to $0000 of bank 0",
       Start::N16,
       {.D = 0xFF00, .DB = 0x7E},
       {0xA5, 0xFF},
       {{0x00FFFF, {0x34}}, {0x000000, {0x12}}, {0x010000, {0x99}}},
       {.A = 0x1234},
       {},
       4},
      {"LDA dp: D + offset wraps in bank 0 (and D low byte costs a cycle)",
       Start::N8,
       {.D = 0xFFF0},
       {0xA5, 0x20},
       {{0x000010, {0x77}}},
       {.A = 0x0077},
       {},
       4},
      {"LDA dp,X in emulation mode adds as 16 bits even with D low byte 0",
       Start::Emu,
       {.X = 0x20, .D = 0x0000},
       {0xB5, 0xF0},
       {{0x000110, {0x42}}, {0x000010, {0x99}}},
       {.A = 0x0042},
       {},
       4},
      {"LDA dp,X with a 16-bit index wraps in bank 0",
       Start::N16,
       {.X = 0x8000, .D = 0x8000},
       {0xB5, 0x10},
       {{0x000010, {0x01, 0x80}}},
       {.A = 0x8001, .n = 1},
       {},
       5},
      {"LDX dp,Y wraps in bank 0",
       Start::N16,
       {.Y = 0xFFFF, .D = 0x0000},
       {0xB6, 0x02},
       {{0x000001, {0x00, 0x00}}},
       {.X = 0x0000, .z = 1},
       {},
       5},
      {"LDA (dp): pointer bytes at $00FFFF and $000000",
       Start::N8,
       {.D = 0xFF00, .DB = 0x12},
       {0xB2, 0xFF},
       {{0x00FFFF, {0x00}}, {0x000000, {0x40}}, {0x124000, {0x55}}},
       {.A = 0x0055},
       {},
       5},
      {"LDA [dp]: bank byte wraps in bank 0",
       Start::N8,
       {.D = 0xFF00},
       {0xA7, 0xFE},
       {{0x00FFFE, {0x00, 0x40}}, {0x000000, {0x33}}, {0x334000, {0x66}}},
       {.A = 0x0066},
       {},
       6},
      {"LDA abs 16-bit: second byte in the next bank",
       Start::N16,
       {.DB = 0x7E},
       {0xAD, 0xFF, 0xFF},
       {{0x7EFFFF, {0x34}}, {0x7F0000, {0x12}}, {0x7E0000, {0x99}}},
       {.A = 0x1234},
       {},
       5},
      {"LDA abs,X carries into the next bank (8-bit index, page crossed)",
       Start::N8,
       {.X = 0x20, .DB = 0x7E},
       {0xBD, 0xF0, 0xFF},
       {{0x7F0010, {0x44}}, {0x7E0010, {0x99}}},
       {.A = 0x0044},
       {},
       5},
      {"LDA abs,Y carries into the next bank (16-bit)",
       Start::N16,
       {.Y = 0x0100, .DB = 0x7E},
       {0xB9, 0xFF, 0xFF},
       {{0x7F00FF, {0x34, 0x12}}},
       {.A = 0x1234},
       {},
       6},
      {"LDA long,X wraps from $FF:FFFF to $00:0000",
       Start::N16,
       {.X = 0x0001},
       {0xBF, 0xFF, 0xFF, 0xFF},
       {{0x000000, {0x34, 0x12}}},
       {.A = 0x1234},
       {},
       6},
      {"LDA long 16-bit at $FF:FFFF takes the high byte from $00:0000",
       Start::N16,
       {},
       {0xAF, 0xFF, 0xFF, 0xFF},
       {{0xFFFFFF, {0x34}}, {0x000000, {0x12}}},
       {.A = 0x1234},
       {},
       6},
      {"STA long 16-bit at $FF:FFFF writes $FF:FFFF then $00:0000",
       Start::N16,
       {.A = 0xBEEF},
       {0x8F, 0xFF, 0xFF, 0xFF},
       {},
       {},
       {{0xFFFFFF, 0xEF}, {0x000000, 0xBE}},
       6},
      {"LDA (dp),Y carries into the next bank",
       Start::N8,
       {.Y = 0x20, .D = 0x0000, .DB = 0x7E},
       {0xB1, 0x10},
       {{0x000010, {0xF0, 0xFF}}, {0x7F0010, {0x5A}}},
       {.A = 0x005A},
       {},
       6},
      {"LDA [dp],Y carries into the next bank",
       Start::N8,
       {.Y = 0x01, .D = 0x0000},
       {0xB7, 0x10},
       {{0x000010, {0xFF, 0xFF, 0x7E}}, {0x7F0000, {0x5B}}},
       {.A = 0x005B},
       {},
       6},
      {"LDA sr,S wraps in bank 0",
       Start::N16,
       {.S = 0xFFF0},
       {0xA3, 0x0F},
       {{0x00FFFF, {0x34}}, {0x000000, {0x12}}},
       {.A = 0x1234},
       {},
       5},
      {"LDA (sr,S),Y carries into the next bank",
       Start::N8,
       {.Y = 0x02, .S = 0x01F0, .DB = 0x7E},
       {0xB3, 0x01},
       {{0x0001F1, {0xFF, 0xFF}}, {0x7F0001, {0x5C}}},
       {.A = 0x005C},
       {},
       7},
      {"LDA (dp,X): D + offset + X wraps in bank 0",
       Start::N8,
       {.X = 0x10, .D = 0xFFF0, .DB = 0x7E},
       {0xA1, 0x00},
       {{0x000000, {0x00, 0x20}}, {0x7E2000, {0x5D}}},
       {.A = 0x005D},
       {},
       7},
  });
}

// Extra cycles: +1 for a direct page with a nonzero low byte; +1 for indexed
// reads crossing a page (or with 16-bit index registers); never for stores.
TEST(InterpModes, ExtraCycles) {
  // Rows with empty memory read zero, so loads expect only Z. The page limit is tested from both
  // sides: $10F0 + $0F = $10FF stays in the page and costs 4, while $10F0 + $10 = $1100 crosses
  // and costs 5. The M8 row pairs an 8-bit accumulator with a 16-bit index, so its extra cycle
  // comes from the index width alone. LDY abs,X in 16 bits pays for both data and index: 4 + 1 + 1
  // = 6.
  run_cases({
      {"LDA dp with D low byte 0", Start::N8, {.D = 0x0100}, {0xA5, 0x10}, {}, {.z = 1}, {}, 3},
      {"LDA dp with D low byte nonzero", Start::N8, {.D = 0x0101}, {0xA5, 0x10}, {}, {.z = 1}, {}, 4},
      {"LDA [dp],Y with D low byte nonzero", Start::N8, {.D = 0x0001}, {0xB7, 0x10}, {}, {.z = 1}, {}, 7},
      {"STA (dp,X) with D low byte nonzero", Start::N8, {.D = 0x0001}, {0x81, 0x10}, {}, {}, {{0x000000, 0x00}}, 7},
      {"LDA sr,S never pays for D", Start::N8, {.D = 0x0001}, {0xA3, 0x01}, {}, {.z = 1}, {}, 4},
      {"PEI with D low byte nonzero",
       Start::N8,
       {.D = 0x0001},
       {0xD4, 0x10},
       {{0x000011, {0x34, 0x12}}},
       {.S = 0x01FD},
       {{0x0001FF, 0x12}, {0x0001FE, 0x34}},
       7},
      {"LDA abs,X 8-bit index, same page", Start::N8, {.X = 0x0F}, {0xBD, 0xF0, 0x10}, {}, {.z = 1}, {}, 4},
      {"LDA abs,X 8-bit index, next page", Start::N8, {.X = 0x10}, {0xBD, 0xF0, 0x10}, {}, {.z = 1}, {}, 5},
      {"LDA abs,X 16-bit index, same page", Start::M8, {.X = 0x01}, {0xBD, 0x00, 0x10}, {}, {.z = 1}, {}, 5},
      {"LDA abs,Y 8-bit index, next page", Start::N8, {.Y = 0xFF}, {0xB9, 0x01, 0x10}, {}, {.z = 1}, {}, 5},
      {"LDX abs,Y 8-bit index, next page", Start::N8, {.Y = 0x80}, {0xBE, 0x80, 0x10}, {}, {.z = 1}, {}, 5},
      {"LDY abs,X 16-bit", Start::N16, {.X = 0x01}, {0xBC, 0x00, 0x10}, {}, {.z = 1}, {}, 6},
      {"CMP (dp),Y 8-bit index, next page",
       Start::N8,
       {.Y = 0x20},
       {0xD1, 0x10},
       {{0x000010, {0xF0, 0x20}}},
       {.c = 1, .z = 1},
       {},
       6},
      {"LDA (dp),Y 8-bit index, same page",
       Start::N8,
       {.Y = 0x0F},
       {0xB1, 0x10},
       {{0x000010, {0xF0, 0x20}}},
       {.z = 1},
       {},
       5},
      {"STA abs,X never pays for a page crossing",
       Start::N8,
       {.A = 0x11, .X = 0x10},
       {0x9D, 0xF0, 0x10},
       {},
       {},
       {{0x0010F0 + 0x10, 0x11}},
       5},
      {"STA (dp),Y never pays for a page crossing",
       Start::N8,
       {.A = 0x11, .Y = 0x20},
       {0x91, 0x10},
       {{0x000010, {0xF0, 0x20}}},
       {},
       {{0x002110, 0x11}},
       6},
      {"ASL abs,X never pays for a page crossing",
       Start::N8,
       {.X = 0x10},
       {0x1E, 0xF0, 0x10},
       {{0x001100, {0x01}}},
       {},
       {{0x001100, 0x02}},
       7},
  });
}

}  // namespace
}  // namespace interp_test

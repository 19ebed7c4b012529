// The SPC700 core on a flat 64 KiB memory: one table of cases per group of
// instructions (registers, flags, memory and cycles after one instruction),
// then the bus order of stores, SLEEP/STOP and the halt trace.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/sound/spc700.h"
#include "core/sound/spc700_internal.h"
#include "host/base/state_stream.h"

namespace {

// Memory and bus in one, passed to the core by SpcOnFlatBus::step. The array covers the full
// uint16_t range, so neither access needs a bounds check, and every address is plain RAM with no
// side effects on read. Tests fill ram directly, which bypasses the log.
struct FlatBus {
  uint8_t ram[65536] = {};
  // Off by default so that table cases don't collect accesses. StoresReadTheirTargetFirst turns it
  // on just before its single step.
  bool logging = false;
  std::vector<std::pair<char, uint16_t>> log;  // 'r' or 'w', address

  // Logs opcode and operand fetches along with data reads, so a test that wants the data accesses
  // alone has to filter by address.
  uint8_t read(uint16_t address) {
    if (logging) log.push_back({'r', address});
    return ram[address];
  }
  void write(uint16_t address, uint8_t value) {
    if (logging) log.push_back({'w', address});
    ram[address] = value;
  }
};

// PSW bits.
constexpr uint8_t N = 0x80, V = 0x40, P = 0x20, B = 0x10, H = 0x08, I = 0x04, Z = 0x02, C = 0x01;

// Serves both as the starting state and as the full expected state of a case. With the default SP
// of $EF the first push lands at $01EF and leaves SP at $EE.
struct Regs {
  uint8_t a = 0, x = 0, y = 0, sp = 0xEF, psw = 0;
};
struct Byte {
  uint16_t address;
  uint8_t value;
};
// One instruction with its state before and after. Registers and PSW are compared in full, but
// memory is compared only at the addresses listed in expect, so a case that must prove a byte
// stays unchanged has to list it, as "CMP dp,#imm writes nothing" does.
struct SpcCase {
  const char* name;
  std::vector<uint8_t> code;  // placed at $0200
  Regs in;
  std::vector<Byte> memory;
  Regs out;
  std::vector<Byte> expect;
  int cycles;
  // The sentinel is negative because every value from 0 to $FFFF is a possible program counter.
  // Taken branches, jumps, calls and returns give the target explicitly.
  int pc = -1;  // -1: the byte after the instruction
};

// Lies above both direct pages ($0000 and $0100) and the stack in page 1, so direct-page data and
// pushes in the cases can't overwrite the instruction under test. Data that a case puts in page 2
// must stay clear of the code bytes; the bit cases use $0234.
constexpr uint16_t kOrigin = 0x0200;

// Holds the whole 64 KiB array by value, so the tests create it with make_unique instead of
// putting it on the stack. The registers and flags start at zero, including SP, which is why
// run_cases sets SP itself.
struct SpcOnFlatBus {
  FlatBus bus;
  SpcState spc{};

  // Runs one instruction and returns the cycles it took; once the core is halted, each call
  // returns 1 instead.
  uint8_t step() { return spc_step_on(&spc, bus); }
};

// Builds a new machine for each case, so no RAM, flags or halt state leaks from one to the next.
// The checks are EXPECTs rather than ASSERTs: one wrong flag still lets the remaining registers,
// memory and later cases report, and the scoped trace names the case that failed.
void run_cases(const std::vector<SpcCase>& cases) {
  for (const SpcCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = std::make_unique<SpcOnFlatBus>();
    for (size_t i = 0; i < c.code.size(); i++) t->bus.ram[kOrigin + i] = c.code[i];
    // Applied after the code, so a preload at a code address would replace the instruction byte.
    // Bytes that aren't listed stay zero, and some cases depend on that: "DEC abs wraps to $FF"
    // starts from an unlisted 0.
    for (const Byte& b : c.memory) t->bus.ram[b.address] = b.value;
    t->spc.a = c.in.a;
    t->spc.x = c.in.x;
    t->spc.y = c.in.y;
    t->spc.sp = c.in.sp;
    t->spc.pc = kOrigin;
    // The core keeps its flags as separate fields, so the packed PSW byte goes in and comes out
    // through the accessor functions instead of being assigned.
    spc_set_psw(&t->spc, c.in.psw);

    EXPECT_EQ(t->step(), c.cycles);
    EXPECT_EQ(t->spc.a, c.out.a);
    EXPECT_EQ(t->spc.x, c.out.x);
    EXPECT_EQ(t->spc.y, c.out.y);
    EXPECT_EQ(t->spc.sp, c.out.sp);
    // The cast to int makes a failure print a hex number; streaming the uint8_t itself would print
    // a character.
    EXPECT_EQ(spc_get_psw(&t->spc), c.out.psw) << std::hex << "psw " << int(spc_get_psw(&t->spc));
    // The code vector must therefore hold exactly one complete instruction, operands included. A
    // two-byte instruction that falls through is expected to end at $0202.
    const int pc = c.pc >= 0 ? c.pc : kOrigin + static_cast<int>(c.code.size());
    EXPECT_EQ(t->spc.pc, pc);
    for (const Byte& b : c.expect) EXPECT_EQ(t->bus.ram[b.address], b.value) << "at $" << std::hex << b.address;
  }
}

// Takes psw before sp, the reverse of the field order in Regs, because most cases set flags while
// few move the stack pointer. Swapping the two in a call compiles silently, as both are uint8_t.
Regs a_x_y(uint8_t a, uint8_t x, uint8_t y, uint8_t psw = 0, uint8_t sp = 0xEF) { return Regs{a, x, y, sp, psw}; }

// For subtraction, C set means no borrow and H set means no half borrow: $50 - $30 gives $20 with
// C and H, while $00 - $01 gives $FF with both clear. Two-operand memory forms encode the source
// first, so {0x49, 0x10, 0x20} stores $FF ^ $0F = $F0 at $20. Indexing a direct-page address wraps
// within its page ($F0 + $20 reads $10), whereas an absolute one wraps at 64 KiB ($FFFF + 2 reads
// $0001).
TEST(Spc700, TwoOperandGroup) {
  run_cases({
      {"ADC #imm with carry in sets H", {0x88, 0x0F}, a_x_y(0x01, 0, 0, C), {}, a_x_y(0x11, 0, 0, H), {}, 2},
      {"ADC overflows into the sign", {0x88, 0x01}, a_x_y(0x7F, 0, 0), {}, a_x_y(0x80, 0, 0, N | V | H), {}, 2},
      {"ADC carries out to zero", {0x88, 0x01}, a_x_y(0xFF, 0, 0), {}, a_x_y(0x00, 0, 0, Z | C | H), {}, 2},
      {"SBC dp borrows", {0xA4, 0x10}, a_x_y(0x00, 0, 0, C), {{0x10, 0x01}}, a_x_y(0xFF, 0, 0, N), {}, 3},
      {"SBC #imm half borrow clears H", {0xA8, 0x01}, a_x_y(0x10, 0, 0, C), {}, a_x_y(0x0F, 0, 0, C), {}, 2},
      {"SBC abs+Y without half borrow", {0xB6, 0x00, 0x30}, a_x_y(0x50, 0, 1, C), {{0x3001, 0x30}},
       a_x_y(0x20, 0, 1, C | H), {}, 5},
      {"CMP abs equal", {0x65, 0x34, 0x12}, a_x_y(0x40, 0, 0), {{0x1234, 0x40}}, a_x_y(0x40, 0, 0, Z | C), {}, 4},
      {"CMP (X) below", {0x66}, a_x_y(0x40, 0x20, 0), {{0x0020, 0x50}}, a_x_y(0x40, 0x20, 0, N), {}, 3},
      {"AND [dp+X]", {0x27, 0x10}, a_x_y(0xF3, 2, 0), {{0x12, 0x00}, {0x13, 0x30}, {0x3000, 0x0F}},
       a_x_y(0x03, 2, 0), {}, 6},
      {"OR [dp]+Y", {0x17, 0x40}, a_x_y(0x01, 0, 5), {{0x40, 0xFE}, {0x41, 0x2F}, {0x3003, 0x80}},
       a_x_y(0x81, 0, 5, N), {}, 6},
      {"EOR dp,dp", {0x49, 0x10, 0x20}, a_x_y(0, 0, 0), {{0x10, 0xFF}, {0x20, 0x0F}}, a_x_y(0, 0, 0, N),
       {{0x20, 0xF0}}, 6},
      {"OR dp,#imm", {0x18, 0x80, 0x30}, a_x_y(0, 0, 0), {{0x30, 0x01}}, a_x_y(0, 0, 0, N), {{0x30, 0x81}}, 5},
      {"ADC (X),(Y)", {0x99}, a_x_y(0, 0x10, 0x11), {{0x10, 0x20}, {0x11, 0x05}}, a_x_y(0, 0x10, 0x11),
       {{0x10, 0x25}}, 5},
      {"CMP dp,#imm writes nothing", {0x78, 0x10, 0x30}, a_x_y(0, 0, 0), {{0x30, 0x10}}, a_x_y(0, 0, 0, Z | C),
       {{0x30, 0x10}}, 5},
      {"ADC abs+X wraps at 64 KiB", {0x95, 0xFF, 0xFF}, a_x_y(0x01, 2, 0), {{0x0001, 0x05}}, a_x_y(0x06, 2, 0), {},
       5},
      {"EOR dp+X wraps within the page", {0x54, 0xF0}, a_x_y(0xFF, 0x20, 0), {{0x0010, 0xFF}, {0x0110, 0x00}},
       a_x_y(0x00, 0x20, 0, Z), {}, 4},
      {"P selects page 1", {0x64, 0x10}, a_x_y(0x05, 0, 0, P), {{0x0110, 0x05}, {0x0010, 0x99}},
       a_x_y(0x05, 0, 0, P | Z | C), {}, 3},
  });
}

// Rotates pass the old carry in at one end and take the new one from the other: ROR of $02 with C
// set gives $81 and clears C. INC and DEC change N and Z but not carry, hence the DEC abs case
// that enters and leaves with C set.
TEST(Spc700, ShiftsIncrementsAndDecrements) {
  run_cases({
      {"ASL dp", {0x0B, 0x10}, a_x_y(0, 0, 0), {{0x10, 0x81}}, a_x_y(0, 0, 0, C), {{0x10, 0x02}}, 4},
      {"ROL A through carry", {0x3C}, a_x_y(0x80, 0, 0, C), {}, a_x_y(0x01, 0, 0, C), {}, 2},
      {"LSR abs", {0x4C, 0x00, 0x30}, a_x_y(0, 0, 0), {{0x3000, 0x01}}, a_x_y(0, 0, 0, Z | C), {{0x3000, 0x00}}, 5},
      {"ROR dp+X", {0x7B, 0x10}, a_x_y(0, 1, 0, C), {{0x11, 0x02}}, a_x_y(0, 1, 0, N), {{0x11, 0x81}}, 5},
      {"INC A wraps to zero", {0xBC}, a_x_y(0xFF, 0, 0), {}, a_x_y(0x00, 0, 0, Z), {}, 2},
      {"DEC abs wraps to $FF", {0x8C, 0x00, 0x30}, a_x_y(0, 0, 0, C), {}, a_x_y(0, 0, 0, N | C), {{0x3000, 0xFF}}, 5},
      {"DEC X", {0x1D}, a_x_y(0, 1, 0), {}, a_x_y(0, 0, 0, Z), {}, 2},
      {"INC Y", {0xFC}, a_x_y(0, 0, 0x7F), {}, a_x_y(0, 0, 0x80, N), {}, 2},
      {"INC dp+X", {0xBB, 0xFF}, a_x_y(0, 1, 0), {{0x00, 0x41}}, a_x_y(0, 1, 0), {{0x00, 0x42}}, 5},
      {"XCN", {0x9F}, a_x_y(0x12, 0, 0), {}, a_x_y(0x21, 0, 0), {}, 5},
  });
}

// Moves into A, X or Y set N and Z; stores, memory-to-memory moves and MOV SP,X don't touch the
// flags, so those cases start with a flag that a wrong update would clear. In [dp]+Y the index is
// added to the full 16-bit pointer: $30FF + 1 writes $3100, carrying into the high byte.
TEST(Spc700, Moves) {
  run_cases({
      {"MOV A,(X)+", {0xBF}, a_x_y(0x55, 0x10, 0), {{0x10, 0x00}}, a_x_y(0x00, 0x11, 0, Z), {}, 4},
      {"MOV (X)+,A leaves flags", {0xAF}, a_x_y(0x55, 0x10, 0, N), {}, a_x_y(0x55, 0x11, 0, N), {{0x10, 0x55}}, 4},
      {"MOV dp,#imm", {0x8F, 0x42, 0x30}, a_x_y(0, 0, 0), {}, a_x_y(0, 0, 0), {{0x30, 0x42}}, 5},
      {"MOV dp,dp leaves flags", {0xFA, 0x10, 0x20}, a_x_y(0, 0, 0, Z), {{0x10, 0x99}}, a_x_y(0, 0, 0, Z),
       {{0x20, 0x99}}, 5},
      {"MOV X,SP sets N", {0x9D}, a_x_y(0, 0, 0, 0, 0xEF), {}, a_x_y(0, 0xEF, 0, N, 0xEF), {}, 2},
      {"MOV SP,X leaves flags", {0xBD}, a_x_y(0, 0x00, 0, N, 0xEF), {}, a_x_y(0, 0x00, 0, N, 0x00), {}, 2},
      {"MOV A,[dp+X]", {0xE7, 0x00}, a_x_y(0, 4, 0), {{0x04, 0x00}, {0x05, 0x31}, {0x3100, 0x80}},
       a_x_y(0x80, 4, 0, N), {}, 6},
      {"MOV [dp]+Y,A", {0xD7, 0x00}, a_x_y(0x12, 0, 1), {{0x00, 0xFF}, {0x01, 0x30}}, a_x_y(0x12, 0, 1),
       {{0x3100, 0x12}}, 7},
      {"MOV dp+Y,X", {0xD9, 0x10}, a_x_y(0, 0x44, 3), {}, a_x_y(0, 0x44, 3), {{0x13, 0x44}}, 5},
      {"MOV abs,Y", {0xCC, 0x34, 0x12}, a_x_y(0, 0, 9), {}, a_x_y(0, 0, 9), {{0x1234, 0x09}}, 5},
      {"MOV Y,#0 sets Z", {0x8D, 0x00}, a_x_y(0, 0, 7), {}, a_x_y(0, 0, 0, Z), {}, 2},
      {"MOV X,dp+Y", {0xF9, 0xFE}, a_x_y(0, 0, 3), {{0x01, 0x90}}, a_x_y(0, 0x90, 3, N), {}, 4},
      {"MOV A,abs+Y", {0xF6, 0x00, 0x30}, a_x_y(0, 0, 2), {{0x3002, 0x7F}}, a_x_y(0x7F, 0, 2), {}, 5},
      {"MOV A,Y", {0xDD}, a_x_y(0x01, 0, 0x00), {}, a_x_y(0x00, 0, 0, Z), {}, 2},
  });
}

// The low byte is at dp and the high byte at dp+1 within the same page, so with P set the word at
// $FF is $01FF followed by $0100. ADDW takes no carry in: $0FFF + 0 stays $0FFF even with C set. H
// reflects bit 11 of the word, so $0FFF + 1 sets it and $1000 - 1 clears it. CMPW leaves V and H
// as they were.
TEST(Spc700, WordOperations) {
  run_cases({
      {"MOVW YA,dp wraps within page 1", {0xBA, 0xFF}, a_x_y(0, 0, 0, P), {{0x01FF, 0x34}, {0x0100, 0x12}},
       a_x_y(0x34, 0, 0x12, P), {}, 5},
      {"MOVW dp,YA", {0xDA, 0x10}, a_x_y(0x34, 0, 0x12), {}, a_x_y(0x34, 0, 0x12), {{0x10, 0x34}, {0x11, 0x12}}, 5},
      {"INCW carries into the high byte", {0x3A, 0x10}, a_x_y(0, 0, 0), {{0x10, 0xFF}, {0x11, 0x7F}},
       a_x_y(0, 0, 0, N), {{0x10, 0x00}, {0x11, 0x80}}, 6},
      {"DECW to zero", {0x1A, 0x10}, a_x_y(0, 0, 0), {{0x10, 0x01}}, a_x_y(0, 0, 0, Z), {{0x10, 0x00}}, 6},
      {"ADDW $0FFF+0 leaves H clear and ignores C", {0x7A, 0x10}, a_x_y(0xFF, 0, 0x0F, C), {},
       a_x_y(0xFF, 0, 0x0F), {}, 5},
      {"ADDW $0FFF+1 sets H", {0x7A, 0x10}, a_x_y(0xFF, 0, 0x0F), {{0x10, 0x01}}, a_x_y(0x00, 0, 0x10, H), {}, 5},
      {"ADDW overflow and carry", {0x7A, 0x10}, a_x_y(0x00, 0, 0x80), {{0x11, 0x80}}, a_x_y(0, 0, 0, V | Z | C), {},
       5},
      {"SUBW borrow out of bit 11 clears H", {0x9A, 0x10}, a_x_y(0x00, 0, 0x10), {{0x10, 0x01}},
       a_x_y(0xFF, 0, 0x0F, C), {}, 5},
      {"SUBW below zero", {0x9A, 0x10}, a_x_y(0x00, 0, 0x00), {{0x10, 0x01}}, a_x_y(0xFF, 0, 0xFF, N), {}, 5},
      {"CMPW sets only C, N and Z", {0x5A, 0x10}, a_x_y(0x34, 0, 0x12, V | H), {{0x10, 0x34}, {0x11, 0x12}},
       a_x_y(0x34, 0, 0x12, V | H | Z | C), {}, 4},
  });
}

// Offsets are signed and count from the end of the instruction: $FE at $0200 gives $0202 - 2 =
// $0200, and the three-byte BBS with offset 5 gives $0203 + 5 = $0208. A taken branch costs two
// cycles more than the same one falling through. The DBNZ Y case reaches zero with Z still clear,
// showing that the loop test doesn't go through the flag.
TEST(Spc700, Branches) {
  run_cases({
      {"BNE not taken costs the table count", {0xD0, 0x10}, a_x_y(0, 0, 0, Z), {}, a_x_y(0, 0, 0, Z), {}, 2},
      {"BNE taken backwards costs 2 more", {0xD0, 0xFE}, a_x_y(0, 0, 0), {}, a_x_y(0, 0, 0), {}, 4, 0x0200},
      {"BCS taken", {0xB0, 0x10}, a_x_y(0, 0, 0, C), {}, a_x_y(0, 0, 0, C), {}, 4, 0x0212},
      {"BMI not taken", {0x30, 0x10}, a_x_y(0, 0, 0), {}, a_x_y(0, 0, 0), {}, 2},
      {"BRA", {0x2F, 0x10}, a_x_y(0, 0, 0), {}, a_x_y(0, 0, 0), {}, 4, 0x0212},
      {"BBS dp.1 taken", {0x23, 0x10, 0x05}, a_x_y(0, 0, 0), {{0x10, 0x02}}, a_x_y(0, 0, 0), {}, 7, 0x0208},
      {"BBC dp.1 not taken", {0x33, 0x10, 0x05}, a_x_y(0, 0, 0), {{0x10, 0x02}}, a_x_y(0, 0, 0), {}, 5},
      {"BBC dp.7 taken", {0xF3, 0x10, 0x05}, a_x_y(0, 0, 0), {{0x10, 0x7F}}, a_x_y(0, 0, 0), {}, 7, 0x0208},
      {"CBNE taken", {0x2E, 0x10, 0x04}, a_x_y(1, 0, 0), {{0x10, 0x02}}, a_x_y(1, 0, 0), {}, 7, 0x0207},
      {"CBNE dp+X equal falls through", {0xDE, 0x10, 0x04}, a_x_y(5, 1, 0), {{0x11, 0x05}}, a_x_y(5, 1, 0), {}, 6},
      {"DBNZ dp taken", {0x6E, 0x10, 0xFD}, a_x_y(0, 0, 0), {{0x10, 0x02}}, a_x_y(0, 0, 0), {{0x10, 0x01}}, 7,
       0x0200},
      {"DBNZ Y to zero leaves Z alone", {0xFE, 0x10}, a_x_y(0, 0, 1), {}, a_x_y(0, 0, 0), {}, 4},
  });
}

// A push writes at $0100 + SP and then decrements. CALL at $0200 therefore leaves $02 at $01EF,
// $03 at $01EE and SP at $ED. TCALL n reads its vector at $FFDE - 2n, so 15 uses $FFC0, and BRK
// shares the vector of TCALL 0. BRK saves the PSW before altering it: the stacked byte is I | C
// while the live one becomes B | C.
TEST(Spc700, StackCallsAndReturns) {
  run_cases({
      {"CALL pushes the return address high byte first", {0x3F, 0x00, 0x30}, a_x_y(0, 0, 0), {},
       a_x_y(0, 0, 0, 0, 0xED), {{0x01EF, 0x02}, {0x01EE, 0x03}}, 8, 0x3000},
      {"RET", {0x6F}, a_x_y(0, 0, 0, 0, 0xED), {{0x01EE, 0x34}, {0x01EF, 0x12}}, a_x_y(0, 0, 0), {}, 5, 0x1234},
      {"PCALL", {0x4F, 0x20}, a_x_y(0, 0, 0), {}, a_x_y(0, 0, 0, 0, 0xED), {{0x01EF, 0x02}, {0x01EE, 0x02}}, 6,
       0xFF20},
      {"TCALL 0 through $FFDE", {0x01}, a_x_y(0, 0, 0), {{0xFFDE, 0x00}, {0xFFDF, 0x40}}, a_x_y(0, 0, 0, 0, 0xED),
       {{0x01EF, 0x02}, {0x01EE, 0x01}}, 8, 0x4000},
      {"TCALL 15 through $FFC0", {0xF1}, a_x_y(0, 0, 0), {{0xFFC0, 0x34}, {0xFFC1, 0x12}}, a_x_y(0, 0, 0, 0, 0xED),
       {}, 8, 0x1234},
      {"BRK pushes PC and PSW, sets B, clears I", {0x0F}, a_x_y(0, 0, 0, I | C), {{0xFFDE, 0x00}, {0xFFDF, 0x50}},
       a_x_y(0, 0, 0, B | C, 0xEC), {{0x01EF, 0x02}, {0x01EE, 0x01}, {0x01ED, I | C}}, 8, 0x5000},
      {"RETI pops PSW, then PC", {0x7F}, a_x_y(0, 0, 0, 0, 0xEC), {{0x01ED, 0xC3}, {0x01EE, 0x00}, {0x01EF, 0x60}},
       a_x_y(0, 0, 0, 0xC3, 0xEF), {}, 6, 0x6000},
      {"PUSH A", {0x2D}, a_x_y(0x5A, 0, 0), {}, a_x_y(0x5A, 0, 0, 0, 0xEE), {{0x01EF, 0x5A}}, 4},
      {"POP X leaves flags", {0xCE}, a_x_y(0, 0, 0, 0, 0xEE), {{0x01EF, 0x80}}, a_x_y(0, 0x80, 0), {}, 4},
      {"PUSH PSW", {0x0D}, a_x_y(0, 0, 0, N | P | C), {}, a_x_y(0, 0, 0, N | P | C, 0xEE), {{0x01EF, N | P | C}}, 4},
      {"POP PSW", {0x8E}, a_x_y(0, 0, 0, 0, 0xEE), {{0x01EF, P | Z}}, a_x_y(0, 0, 0, P | Z), {}, 4},
      {"JMP [abs+X]", {0x1F, 0x00, 0x30}, a_x_y(0, 2, 0), {{0x3002, 0x78}, {0x3003, 0x56}}, a_x_y(0, 2, 0), {}, 6,
       0x5678},
      {"JMP abs", {0x5F, 0x34, 0x12}, a_x_y(0, 0, 0), {}, a_x_y(0, 0, 0), {}, 3, 0x1234},
  });
}

// Bit operand words: address in bits 0-12, bit number in 13-15.
constexpr uint8_t bit_lo(uint16_t address) { return static_cast<uint8_t>(address); }
// The address must fit in 13 bits and the bit number in 0 to 7, or the two fields overlap. For
// $0234 and bit 5 this gives $02 | $A0 = $A2, with $34 as the low byte.
constexpr uint8_t bit_hi(uint16_t address, int bit) { return static_cast<uint8_t>((address >> 8) | (bit << 5)); }

// TSET1 and TCLR1 take N and Z from A minus the memory value before it is modified: $80 against
// $80 sets Z although the stored byte is $80. The forms with a slash use the inverted bit, so AND1
// C,/m.b on a set bit clears C. The last case puts different bits at $0010 and $0110 to show that
// P doesn't shift a bit address.
TEST(Spc700, BitInstructions) {
  run_cases({
      {"SET1 dp.7", {0xE2, 0x10}, a_x_y(0, 0, 0), {}, a_x_y(0, 0, 0), {{0x10, 0x80}}, 4},
      {"CLR1 dp.0", {0x12, 0x10}, a_x_y(0, 0, 0), {{0x10, 0xFF}}, a_x_y(0, 0, 0), {{0x10, 0xFE}}, 4},
      {"TSET1 sets N and Z from A - memory", {0x0E, 0x00, 0x30}, a_x_y(0x80, 0, 0), {{0x3000, 0x80}},
       a_x_y(0x80, 0, 0, Z), {{0x3000, 0x80}}, 6},
      {"TSET1 ors A in", {0x0E, 0x00, 0x30}, a_x_y(0x0F, 0, 0), {{0x3000, 0xF0}}, a_x_y(0x0F, 0, 0),
       {{0x3000, 0xFF}}, 6},
      {"TCLR1 clears A's bits", {0x4E, 0x00, 0x30}, a_x_y(0x0F, 0, 0), {{0x3000, 0xFF}}, a_x_y(0x0F, 0, 0),
       {{0x3000, 0xF0}}, 6},
      {"OR1 C,m.b", {0x0A, bit_lo(0x0234), bit_hi(0x0234, 5)}, a_x_y(0, 0, 0), {{0x0234, 0x20}}, a_x_y(0, 0, 0, C),
       {}, 5},
      {"OR1 C,/m.b", {0x2A, bit_lo(0x0234), bit_hi(0x0234, 5)}, a_x_y(0, 0, 0), {{0x0234, 0x20}}, a_x_y(0, 0, 0), {},
       5},
      {"AND1 C,/m.b", {0x6A, bit_lo(0x1FFF), bit_hi(0x1FFF, 7)}, a_x_y(0, 0, 0, C), {{0x1FFF, 0x80}},
       a_x_y(0, 0, 0), {}, 4},
      {"AND1 C,m.b", {0x4A, bit_lo(0x1FFF), bit_hi(0x1FFF, 7)}, a_x_y(0, 0, 0, C), {{0x1FFF, 0x80}},
       a_x_y(0, 0, 0, C), {}, 4},
      {"EOR1 C,m.b", {0x8A, bit_lo(0x0040), bit_hi(0x0040, 1)}, a_x_y(0, 0, 0, C), {{0x0040, 0x02}}, a_x_y(0, 0, 0),
       {}, 5},
      {"MOV1 C,m.b", {0xAA, bit_lo(0x0040), bit_hi(0x0040, 0)}, a_x_y(0, 0, 0, C), {{0x0040, 0xFE}}, a_x_y(0, 0, 0),
       {}, 4},
      {"MOV1 m.b,C", {0xCA, bit_lo(0x0040), bit_hi(0x0040, 3)}, a_x_y(0, 0, 0, C), {}, a_x_y(0, 0, 0, C),
       {{0x0040, 0x08}}, 6},
      {"NOT1 m.b", {0xEA, bit_lo(0x0040), bit_hi(0x0040, 3)}, a_x_y(0, 0, 0), {{0x0040, 0x09}}, a_x_y(0, 0, 0),
       {{0x0040, 0x01}}, 5},
      {"the bit address ignores the direct page", {0xAA, bit_lo(0x0010), bit_hi(0x0010, 0)}, a_x_y(0, 0, 0, P),
       {{0x0010, 0x01}, {0x0110, 0x00}}, a_x_y(0, 0, 0, P | C), {}, 4},
  });
}

// MUL leaves the high byte in Y and takes N and Z from it alone: $10 x $0F = $00F0 sets Z although
// A is $F0. DIV puts the quotient in A and the remainder in Y, with V as the quotient's ninth bit:
// $1234 / $10 = $123 remainder 4 gives A $23 and V. DAA can apply both corrections at once, $9A +
// $60 + $06 wrapping to $00 with carry. DAS corrects where C or H is clear, since those mean a
// borrow.
TEST(Spc700, MultiplyDivideAndDecimalAdjust) {
  run_cases({
      {"MUL YA", {0xCF}, a_x_y(0x34, 0, 0x12), {}, a_x_y(0xA8, 0, 0x03), {}, 9},
      {"MUL sets Z from Y only", {0xCF}, a_x_y(0x0F, 0, 0x10), {}, a_x_y(0xF0, 0, 0x00, Z), {}, 9},
      {"MUL sets N from Y's bit 7", {0xCF}, a_x_y(0xFF, 0, 0xFF), {}, a_x_y(0x01, 0, 0xFE, N), {}, 9},
      {"DIV with a quotient above 255", {0x9E}, a_x_y(0x34, 0x10, 0x12), {}, a_x_y(0x23, 0x10, 0x04, V | H), {}, 12},
      {"DIV small", {0x9E}, a_x_y(100, 7, 0), {}, a_x_y(14, 7, 2), {}, 12},
      {"DIV by zero", {0x9E}, a_x_y(0x34, 0, 0x12), {}, a_x_y(0xFF, 0, 0x34, N | V | H), {}, 12},
      {"DAA low digit", {0xDF}, a_x_y(0x1A, 0, 0), {}, a_x_y(0x20, 0, 0), {}, 3},
      {"DAA with carry", {0xDF}, a_x_y(0x05, 0, 0, C), {}, a_x_y(0x65, 0, 0, C), {}, 3},
      {"DAA above $99 wraps", {0xDF}, a_x_y(0x9A, 0, 0), {}, a_x_y(0x00, 0, 0, Z | C), {}, 3},
      {"DAS after a half borrow", {0xBE}, a_x_y(0x1F, 0, 0, C), {}, a_x_y(0x19, 0, 0, C), {}, 3},
      {"DAS after a borrow", {0xBE}, a_x_y(0xF5, 0, 0, H), {}, a_x_y(0x95, 0, 0, N | H), {}, 3},
  });
}

// The starting PSW is chosen so that a wrong update shows: CLRV begins with N and C set and must
// keep them, and NOP begins with Z set.
TEST(Spc700, FlagOperations) {
  run_cases({
      {"CLRV clears V and H", {0xE0}, a_x_y(0, 0, 0, N | V | H | C), {}, a_x_y(0, 0, 0, N | C), {}, 2},
      {"EI takes two cycles", {0xA0}, a_x_y(0, 0, 0), {}, a_x_y(0, 0, 0, I), {}, 2},
      {"DI takes two cycles", {0xC0}, a_x_y(0, 0, 0, I), {}, a_x_y(0, 0, 0), {}, 2},
      {"NOTC", {0xED}, a_x_y(0, 0, 0, C), {}, a_x_y(0, 0, 0), {}, 3},
      {"SETC", {0x80}, a_x_y(0, 0, 0), {}, a_x_y(0, 0, 0, C), {}, 2},
      {"SETP", {0x40}, a_x_y(0, 0, 0), {}, a_x_y(0, 0, 0, P), {}, 2},
      {"CLRP", {0x20}, a_x_y(0, 0, 0, P), {}, a_x_y(0, 0, 0), {}, 2},
      {"NOP", {0x00}, a_x_y(1, 2, 3, Z), {}, a_x_y(1, 2, 3, Z), {}, 2},
  });
}

// Stores read their target first; MOV (X)+,A and MOV dp,dp do not, and MOVW
// dp,YA reads only its low byte.
TEST(Spc700, StoresReadTheirTargetFirst) {
  // A missing or extra read leaves RAM exactly as it would be otherwise, so the register and
  // memory tables can't detect it. These cases compare the sequence of bus accesses instead.
  struct StoreCase {
    const char* name;
    std::vector<uint8_t> code;
    std::vector<std::pair<char, uint16_t>> data_accesses;  // after the operand fetches
  };
  const std::vector<StoreCase> cases = {
      {"MOV dp,A", {0xC4, 0x10}, {{'r', 0x10}, {'w', 0x10}}},
      {"MOV abs+X,A", {0xD5, 0x00, 0x30}, {{'r', 0x3000}, {'w', 0x3000}}},
      {"MOV dp,#imm", {0x8F, 0x07, 0x10}, {{'r', 0x10}, {'w', 0x10}}},
      {"MOV dp,X", {0xD8, 0x10}, {{'r', 0x10}, {'w', 0x10}}},
      {"MOVW dp,YA", {0xDA, 0x10}, {{'r', 0x10}, {'w', 0x10}, {'w', 0x11}}},
      {"MOV (X)+,A", {0xAF}, {{'w', 0x00}}},
      {"MOV dp,dp", {0xFA, 0x20, 0x10}, {{'r', 0x20}, {'w', 0x10}}},
  };
  for (const StoreCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = std::make_unique<SpcOnFlatBus>();
    for (size_t i = 0; i < c.code.size(); i++) t->bus.ram[kOrigin + i] = c.code[i];
    // The remaining registers stay zero. That makes abs+X resolve to $3000 and (X)+ write to
    // $0000, and the value stored is irrelevant because the log keeps addresses alone.
    t->spc.pc = kOrigin;
    t->bus.logging = true;
    t->step();
    std::vector<std::pair<char, uint16_t>> data;
    // Drops the fetches of the instruction's own bytes and keeps everything else. This works
    // because the data addresses lie outside $0200 up to the end of the code; a fetch beyond the
    // last code byte would be kept and fail the comparison.
    for (auto& access : t->bus.log)
      if (access.second < kOrigin || access.second >= kOrigin + c.code.size()) data.push_back(access);
    // Vector equality checks the order, the direction and the number of accesses, so a duplicated
    // read fails as well.
    EXPECT_EQ(data, c.data_accesses);
  }
}

TEST(Spc700, SleepAndStopHaltUntilReset) {
  // Both elements are spelled as uint8_t because the braced list needs a single deduced type, and
  // that type is what goes into RAM.
  for (uint8_t opcode : {uint8_t{0xEF}, uint8_t{0xFF}}) {
    auto t = std::make_unique<SpcOnFlatBus>();
    t->bus.ram[kOrigin] = opcode;
    t->spc.pc = kOrigin;
    EXPECT_EQ(t->step(), 3);
    EXPECT_EQ(t->spc.halted, 1);
    const uint16_t pc = t->spc.pc;
    // A halted core still reports one cycle per step, so a caller that runs it for a cycle budget
    // keeps making progress, while the program counter stays put.
    for (int i = 0; i < 5; i++) EXPECT_EQ(t->step(), 1);
    EXPECT_EQ(t->spc.pc, pc);
  }
}

TEST(Spc700, HaltWithTracingPrintsTheTraceOnce) {
  // The switch is global to the process, so its value is saved here and put back for the tests
  // that run afterwards.
  const int8_t saved = g_spc_trace_switch;
  g_spc_trace_switch = 1;
  auto t = std::make_unique<SpcOnFlatBus>();
  // INC A; INC A; SLEEP
  t->bus.ram[kOrigin] = 0xBC;
  t->bus.ram[kOrigin + 1] = 0xBC;
  t->bus.ram[kOrigin + 2] = 0xEF;
  t->spc.pc = kOrigin;
  // Capture has to begin before the step that halts, as the trace is printed during it.
  testing::internal::CaptureStderr();
  t->step();
  t->step();
  // This step executes SLEEP and prints the trace. The two after it run on a halted core and must
  // print nothing more.
  t->step();
  t->step();
  t->step();
  const std::string out = testing::internal::GetCapturedStderr();
  // Restored before the first assertion: a failing ASSERT returns from the test at once and would
  // otherwise leave tracing on for the rest of the process.
  g_spc_trace_switch = saved;
  // Earlier traced instructions of this process may precede ours in the ring.
  const size_t halt = out.find("[spc] HALT at pc=0202 opcode=ef (SLEEP) after ");
  // Must be an ASSERT, since the next search starts at halt + 1, and npos + 1 would wrap to 0 and
  // search the text from the beginning.
  ASSERT_NE(halt, std::string::npos) << out;
  EXPECT_EQ(out.find("[spc] HALT", halt + 1), std::string::npos);
  const std::string tail = "[spc] 0200: bc\n[spc] 0201: bc\n[spc] 0202: ef\n";
  // Guards the subtraction below, which would wrap around on shorter output and make substr throw.
  ASSERT_GE(out.size(), tail.size());
  // Matching the end alone tolerates entries from earlier tests ahead of these three, while still
  // requiring that the halting opcode itself is traced and comes last.
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
}

// Feeds flag bytes other than 0 and 1 through a load, with 7 for V, $FF for P and 2 for halted,
// and expects each to come out as 1. Packing code that shifts a flag into its PSW bit would spill
// into neighbouring bits if a raw 7 got through.
TEST(Spc700, SerializedBlockIsFifteenBytesAndNormalisesFlags) {
  // Byte layout: A X Y SP PCL PCH C Z V N I H P B halted.
  uint8_t block[15] = {0x11, 0x22, 0x33, 0x44, 0x78, 0x56, 1, 0, 7, 1, 0, 0, 0xFF, 0, 2};
  SpcState spc{};
  StateStream load = state_stream_memory(block, sizeof block, kStateLoad);
  spc_serialize(&spc, &load);
  EXPECT_EQ(load.error, 0);
  // Exactly the whole block must be consumed; adding, removing or resizing a field in the
  // serializer changes this count and the layout of saved states.
  EXPECT_EQ(load.position, 15u);
  EXPECT_EQ(spc.a, 0x11);
  EXPECT_EQ(spc.sp, 0x44);
  // The low byte comes first: $78 then $56 load as $5678.
  EXPECT_EQ(spc.pc, 0x5678);
  EXPECT_EQ(spc.flag_v, 1);
  EXPECT_EQ(spc.flag_p, 1);
  EXPECT_EQ(spc.halted, 1);
  // $80 + $40 + $20 + $01 = $E1, so the flags loaded as zero must contribute nothing.
  EXPECT_EQ(spc_get_psw(&spc), N | V | P | C);
}

}  // namespace

// The 65816 interpreter: record operations, bus helpers, addressing modes,
// operations and the instruction table.
//
// Index of this file
// [SECTION] Cycle table and globals
// [SECTION] Bus, fetch and stack helpers
// [SECTION] Status byte
// [SECTION] Addressing modes
// [SECTION] Operations
// [SECTION] Instruction table
// [SECTION] Step, interrupts, reset and save block

#include "core/cpu/interp.h"

#include <array>
#include <bit>
#include <cstring>
#include <utility>

#include "core/machine/address.h"
#include "host/base/state_stream.h"

#define INTERP_INLINE [[gnu::always_inline]] inline

// [SECTION] Cycle table and globals

// clang-format off
const int32_t kCpuCycleTable[256] = {
//  0  1  2  3  4  5  6  7  8  9  A  B  C  D  E  F
    7, 6, 7, 4, 5, 3, 5, 6, 3, 2, 2, 4, 6, 4, 6, 5,  // 0
    2, 5, 5, 7, 5, 4, 6, 6, 2, 4, 2, 2, 6, 4, 7, 5,  // 1
    6, 6, 8, 4, 3, 3, 5, 6, 4, 2, 2, 5, 4, 4, 6, 5,  // 2
    2, 5, 5, 7, 4, 4, 6, 6, 2, 4, 2, 2, 4, 4, 7, 5,  // 3
    6, 6, 2, 4, 7, 3, 5, 6, 3, 2, 2, 3, 3, 4, 6, 5,  // 4
    2, 5, 5, 7, 7, 4, 6, 6, 2, 4, 3, 2, 4, 4, 7, 5,  // 5
    6, 6, 6, 4, 3, 3, 5, 6, 4, 2, 2, 6, 5, 4, 6, 5,  // 6
    2, 5, 5, 7, 4, 4, 6, 6, 2, 4, 4, 2, 6, 4, 7, 5,  // 7
    3, 6, 4, 4, 3, 3, 3, 6, 2, 2, 2, 3, 4, 4, 4, 5,  // 8
    2, 6, 5, 7, 4, 4, 4, 6, 2, 5, 2, 2, 4, 5, 5, 5,  // 9
    2, 6, 2, 4, 3, 3, 3, 6, 2, 2, 2, 4, 4, 4, 4, 5,  // A
    2, 5, 5, 7, 4, 4, 4, 6, 2, 4, 2, 2, 4, 4, 4, 5,  // B
    2, 6, 3, 4, 3, 3, 5, 6, 2, 2, 2, 3, 4, 4, 6, 5,  // C
    2, 5, 5, 7, 6, 4, 6, 6, 2, 4, 3, 3, 6, 4, 7, 5,  // D
    2, 6, 3, 4, 3, 3, 5, 6, 2, 2, 2, 3, 4, 4, 6, 5,  // E
    2, 5, 5, 7, 5, 4, 6, 6, 2, 4, 4, 2, 8, 4, 7, 5,  // F
};
// clang-format on

uint32_t g_interp_current_pc = 0;

// The save block and the InterpRegs copy move the record's bytes as they lie.
static_assert(std::endian::native == std::endian::little);

namespace {

// [SECTION] Bus, fetch and stack helpers

// Effective address of an operand and of its second byte: the second byte
// either wraps inside the bank (direct page, stack, immediate) or carries
// into the next bank (absolute, long and indirect modes).
struct Ea {
  uint32_t lo;
  uint32_t hi;
};

INTERP_INLINE Ea in_bank(uint32_t bank_base, uint16_t address) {
  return {bank_base | address, bank_base | static_cast<uint16_t>(address + 1)};
}

INTERP_INLINE Ea linear(uint32_t address) {
  address &= 0xFFFFFF;
  return {address, (address + 1) & 0xFFFFFF};
}

INTERP_INLINE uint8_t rd8(InterpCpu* c, uint32_t address) { return c->read8(c->context, address); }

INTERP_INLINE void wr8(InterpCpu* c, uint32_t address, uint8_t value) { c->write8(c->context, address, value); }

INTERP_INLINE uint16_t rd16(InterpCpu* c, uint32_t lo, uint32_t hi) {
  if (c->read16) {
    uint16_t value;
    if (c->read16(c->context, lo, hi, &value)) return value;
  }
  uint16_t low = rd8(c, lo);
  return static_cast<uint16_t>(low | rd8(c, hi) << 8);
}

INTERP_INLINE void wr16(InterpCpu* c, uint32_t lo, uint32_t hi, uint16_t value, bool high_first) {
  if (c->write16 && c->write16(c->context, lo, hi, value, high_first)) return;
  if (high_first) {
    wr8(c, hi, static_cast<uint8_t>(value >> 8));
    wr8(c, lo, static_cast<uint8_t>(value));
  } else {
    wr8(c, lo, static_cast<uint8_t>(value));
    wr8(c, hi, static_cast<uint8_t>(value >> 8));
  }
}

INTERP_INLINE uint32_t pc_address(const InterpCpu* c) { return snes_address24(c->PB, c->PC); }

INTERP_INLINE uint8_t fetch8(InterpCpu* c) {
  uint8_t value = rd8(c, pc_address(c));
  c->PC++;
  return value;
}

INTERP_INLINE uint16_t fetch16(InterpCpu* c) {
  uint16_t low = fetch8(c);
  return static_cast<uint16_t>(low | fetch8(c) << 8);
}

INTERP_INLINE uint32_t fetch24(InterpCpu* c) {
  uint32_t low = fetch16(c);
  return low | static_cast<uint32_t>(fetch8(c)) << 16;
}

// In emulation mode every stack move keeps S in page 1, the 65816-only
// pushes and pulls included.
INTERP_INLINE void push8(InterpCpu* c, uint8_t value) {
  wr8(c, c->S, value);
  c->S--;
  if (c->flag_e) c->S = 0x100 | (c->S & 0xFF);
}

INTERP_INLINE uint8_t pull8(InterpCpu* c) {
  c->S++;
  if (c->flag_e) c->S = 0x100 | (c->S & 0xFF);
  return rd8(c, c->S);
}

INTERP_INLINE void push16(InterpCpu* c, uint16_t value) {
  push8(c, static_cast<uint8_t>(value >> 8));
  push8(c, static_cast<uint8_t>(value));
}

INTERP_INLINE uint16_t pull16(InterpCpu* c) {
  uint16_t low = pull8(c);
  return static_cast<uint16_t>(low | pull8(c) << 8);
}

// [SECTION] Status byte

INTERP_INLINE uint8_t get_p(const InterpCpu* c) {
  return static_cast<uint8_t>(c->flag_n << 7 | c->flag_v << 6 | c->flag_m << 5 | c->flag_x << 4 | c->flag_d << 3 |
                              c->flag_i << 2 | c->flag_z << 1 | c->flag_c);
}

// Emulation mode pins M and X to 1 and S to page 1; 8-bit index registers
// lose their high bytes.
INTERP_INLINE void set_p(InterpCpu* c, uint8_t p) {
  c->flag_n = (p >> 7) & 1;
  c->flag_v = (p >> 6) & 1;
  c->flag_m = (p >> 5) & 1;
  c->flag_x = (p >> 4) & 1;
  c->flag_d = (p >> 3) & 1;
  c->flag_i = (p >> 2) & 1;
  c->flag_z = (p >> 1) & 1;
  c->flag_c = p & 1;
  if (c->flag_e) {
    c->flag_m = 1;
    c->flag_x = 1;
    c->S = 0x100 | (c->S & 0xFF);
  }
  if (c->flag_x) {
    c->X &= 0xFF;
    c->Y &= 0xFF;
  }
}

template <bool W>
INTERP_INLINE void set_zn(InterpCpu* c, uint32_t value) {
  if constexpr (W) {
    c->flag_z = (value & 0xFFFF) == 0;
    c->flag_n = (value >> 15) & 1;
  } else {
    c->flag_z = (value & 0xFF) == 0;
    c->flag_n = (value >> 7) & 1;
  }
}

// [SECTION] Addressing modes

enum class Mode : uint8_t {
  Imm,
  Dp,
  DpX,
  DpY,
  DpInd,       // (dp)
  DpIndLong,   // [dp]
  DpXInd,      // (dp,X)
  DpIndY,      // (dp),Y
  DpIndLongY,  // [dp],Y
  Abs,
  AbsX,
  AbsY,
  Long,
  LongX,
  Sr,      // sr,S
  SrIndY,  // (sr,S),Y
};

INTERP_INLINE uint16_t dp_offset(InterpCpu* c) {
  uint16_t address = static_cast<uint16_t>(c->D + fetch8(c));
  if (c->D & 0xFF) c->cycles++;
  return address;
}

INTERP_INLINE uint32_t dp_pointer16(InterpCpu* c, uint16_t address) {
  return rd16(c, address, static_cast<uint16_t>(address + 1));
}

INTERP_INLINE uint32_t dp_pointer24(InterpCpu* c, uint16_t address) {
  uint32_t low = dp_pointer16(c, address);
  return low | static_cast<uint32_t>(rd8(c, static_cast<uint16_t>(address + 2))) << 16;
}

// Indexed reads cost one cycle more with 16-bit index registers or when the
// index carries the base into another page.
INTERP_INLINE void index_penalty(InterpCpu* c, uint32_t base, uint16_t index) {
  if (!c->flag_x || (base & 0xFF) + index > 0xFF) c->cycles++;
}

// `wide` only matters for immediates, whose length follows the operand width.
template <Mode mode, bool kRead>
INTERP_INLINE Ea effective(InterpCpu* c, bool wide) {
  const uint32_t data_bank = static_cast<uint32_t>(c->DB) << 16;
  if constexpr (mode == Mode::Imm) {
    Ea ea = in_bank(static_cast<uint32_t>(c->PB) << 16, c->PC);
    c->PC += wide ? 2 : 1;
    return ea;
  } else if constexpr (mode == Mode::Dp) {
    return in_bank(0, dp_offset(c));
  } else if constexpr (mode == Mode::DpX) {
    return in_bank(0, static_cast<uint16_t>(dp_offset(c) + c->X));
  } else if constexpr (mode == Mode::DpY) {
    return in_bank(0, static_cast<uint16_t>(dp_offset(c) + c->Y));
  } else if constexpr (mode == Mode::DpInd) {
    return linear(data_bank | dp_pointer16(c, dp_offset(c)));
  } else if constexpr (mode == Mode::DpIndLong) {
    return linear(dp_pointer24(c, dp_offset(c)));
  } else if constexpr (mode == Mode::DpXInd) {
    return linear(data_bank | dp_pointer16(c, static_cast<uint16_t>(dp_offset(c) + c->X)));
  } else if constexpr (mode == Mode::DpIndY) {
    uint32_t pointer = dp_pointer16(c, dp_offset(c));
    if constexpr (kRead) index_penalty(c, pointer, c->Y);
    return linear((data_bank | pointer) + c->Y);
  } else if constexpr (mode == Mode::DpIndLongY) {
    return linear(dp_pointer24(c, dp_offset(c)) + c->Y);
  } else if constexpr (mode == Mode::Abs) {
    return linear(data_bank | fetch16(c));
  } else if constexpr (mode == Mode::AbsX || mode == Mode::AbsY) {
    uint32_t operand = fetch16(c);
    uint16_t index = mode == Mode::AbsX ? c->X : c->Y;
    if constexpr (kRead) index_penalty(c, operand, index);
    return linear((data_bank | operand) + index);
  } else if constexpr (mode == Mode::Long) {
    return linear(fetch24(c));
  } else if constexpr (mode == Mode::LongX) {
    return linear(fetch24(c) + c->X);
  } else if constexpr (mode == Mode::Sr) {
    return in_bank(0, static_cast<uint16_t>(c->S + fetch8(c)));
  } else {
    static_assert(mode == Mode::SrIndY);
    uint16_t slot = static_cast<uint16_t>(c->S + fetch8(c));
    return linear((data_bank | dp_pointer16(c, slot)) + c->Y);
  }
}

// [SECTION] Operations

enum class Alu : uint8_t { Ora, And, Eor, Adc, Sbc, Cmp, Bit, BitImm, Lda, Ldx, Ldy, Cpx, Cpy };
enum class Rmw : uint8_t { Asl, Lsr, Rol, Ror, Inc, Dec, Tsb, Trb };
enum class Reg : uint8_t { A, X, Y, Zero };

constexpr bool uses_index_width(Alu op) { return op == Alu::Ldx || op == Alu::Ldy || op == Alu::Cpx || op == Alu::Cpy; }

template <bool W>
INTERP_INLINE void set_a(InterpCpu* c, uint32_t value) {
  if constexpr (W)
    c->A = static_cast<uint16_t>(value);
  else
    c->A = static_cast<uint16_t>((c->A & 0xFF00) | (value & 0xFF));
}

// ADC, and SBC as ADC of the one's complement. Decimal mode corrects digit by
// digit; V is taken from the sum before the last correction.
template <bool W, bool kSub>
INTERP_INLINE void add(InterpCpu* c, uint32_t operand) {
  constexpr uint32_t mask = W ? 0xFFFF : 0xFF;
  constexpr uint32_t top = W ? 0x8000 : 0x80;
  const int32_t a = static_cast<int32_t>(c->A & mask);
  const int32_t o = static_cast<int32_t>((kSub ? ~operand : operand) & mask);
  int32_t sum;
  if (!c->flag_d) {
    sum = a + o + c->flag_c;
  } else if constexpr (!kSub) {
    sum = (a & 0xF) + (o & 0xF) + c->flag_c;
    if (sum > 0x9) sum = ((sum + 0x6) & 0xF) | 0x10;
    sum = (a & 0xF0) + (o & 0xF0) + sum;
    if constexpr (W) {
      if (sum > 0x9F) sum = ((sum + 0x60) & 0xFF) | 0x100;
      sum = (a & 0xF00) + (o & 0xF00) + sum;
      if (sum > 0x9FF) sum = ((sum + 0x600) & 0xFFF) | 0x1000;
      sum = (a & 0xF000) + (o & 0xF000) + sum;
    }
  } else {
    sum = (a & 0xF) + (o & 0xF) + c->flag_c;
    if (sum <= 0xF) sum = (sum - 0x6) & 0xF;
    sum = (a & 0xF0) + (o & 0xF0) + sum;
    if constexpr (W) {
      if (sum <= 0xFF) sum = (sum - 0x60) & 0xFF;
      sum = (a & 0xF00) + (o & 0xF00) + sum;
      if (sum <= 0xFFF) sum = (sum - 0x600) & 0xFFF;
      sum = (a & 0xF000) + (o & 0xF000) + sum;
    }
  }
  c->flag_v = (~(a ^ o) & (sum ^ o) & top) != 0;
  if (c->flag_d) {
    if constexpr (!kSub) {
      if (sum > static_cast<int32_t>(W ? 0x9FFF : 0x9F)) sum += W ? 0x6000 : 0x60;
    } else {
      if (sum < static_cast<int32_t>(W ? 0x10000 : 0x100)) sum -= W ? 0x6000 : 0x60;
    }
  }
  c->flag_c = sum > static_cast<int32_t>(mask);
  set_a<W>(c, static_cast<uint32_t>(sum) & mask);
  set_zn<W>(c, static_cast<uint32_t>(sum));
}

template <bool W>
INTERP_INLINE void compare(InterpCpu* c, uint32_t reg, uint32_t value) {
  constexpr uint32_t mask = W ? 0xFFFF : 0xFF;
  uint32_t result = (reg & mask) + (~value & mask) + 1;
  c->flag_c = result > mask;
  set_zn<W>(c, result);
}

template <Alu op, bool W>
INTERP_INLINE void alu(InterpCpu* c, uint32_t value) {
  constexpr uint32_t top = W ? 0x8000 : 0x80;
  if constexpr (op == Alu::Ora) {
    set_a<W>(c, c->A | value);
    set_zn<W>(c, c->A);
  } else if constexpr (op == Alu::And) {
    set_a<W>(c, c->A & value);
    set_zn<W>(c, c->A);
  } else if constexpr (op == Alu::Eor) {
    set_a<W>(c, c->A ^ value);
    set_zn<W>(c, c->A);
  } else if constexpr (op == Alu::Adc) {
    add<W, false>(c, value);
  } else if constexpr (op == Alu::Sbc) {
    add<W, true>(c, value);
  } else if constexpr (op == Alu::Cmp) {
    compare<W>(c, c->A, value);
  } else if constexpr (op == Alu::Bit) {
    c->flag_z = ((c->A & value) & (W ? 0xFFFF : 0xFF)) == 0;
    c->flag_n = (value & top) != 0;
    c->flag_v = (value & (top >> 1)) != 0;
  } else if constexpr (op == Alu::BitImm) {
    c->flag_z = ((c->A & value) & (W ? 0xFFFF : 0xFF)) == 0;
  } else if constexpr (op == Alu::Lda) {
    set_a<W>(c, value);
    set_zn<W>(c, value);
  } else if constexpr (op == Alu::Ldx) {
    c->X = static_cast<uint16_t>(value);
    set_zn<W>(c, value);
  } else if constexpr (op == Alu::Ldy) {
    c->Y = static_cast<uint16_t>(value);
    set_zn<W>(c, value);
  } else if constexpr (op == Alu::Cpx) {
    compare<W>(c, c->X, value);
  } else {
    static_assert(op == Alu::Cpy);
    compare<W>(c, c->Y, value);
  }
}

// A read operation: one byte, or a word and one more cycle.
template <Alu op, Mode mode>
INTERP_INLINE void exec_read(InterpCpu* c) {
  const bool narrow = uses_index_width(op) ? c->flag_x : c->flag_m;
  if (narrow) {
    Ea ea = effective<mode, true>(c, false);
    alu<op, false>(c, rd8(c, ea.lo));
  } else {
    Ea ea = effective<mode, true>(c, true);
    c->cycles++;
    alu<op, true>(c, rd16(c, ea.lo, ea.hi));
  }
}

template <Reg reg, Mode mode>
INTERP_INLINE void exec_store(InterpCpu* c) {
  uint16_t value = reg == Reg::A ? c->A : reg == Reg::X ? c->X : reg == Reg::Y ? c->Y : 0;
  const bool narrow = (reg == Reg::X || reg == Reg::Y) ? c->flag_x : c->flag_m;
  Ea ea = effective<mode, false>(c, false);
  if (narrow) {
    wr8(c, ea.lo, static_cast<uint8_t>(value));
  } else {
    c->cycles++;
    wr16(c, ea.lo, ea.hi, value, false);
  }
}

template <Rmw op, bool W>
INTERP_INLINE uint16_t modify(InterpCpu* c, uint32_t value) {
  constexpr uint32_t mask = W ? 0xFFFF : 0xFF;
  constexpr uint32_t top = W ? 0x8000 : 0x80;
  uint32_t result;
  if constexpr (op == Rmw::Asl) {
    c->flag_c = (value & top) != 0;
    result = (value << 1) & mask;
  } else if constexpr (op == Rmw::Lsr) {
    c->flag_c = value & 1;
    result = (value & mask) >> 1;
  } else if constexpr (op == Rmw::Rol) {
    result = ((value << 1) | c->flag_c) & mask;
    c->flag_c = (value & top) != 0;
  } else if constexpr (op == Rmw::Ror) {
    result = ((value & mask) >> 1) | (c->flag_c ? top : 0);
    c->flag_c = value & 1;
  } else if constexpr (op == Rmw::Inc) {
    result = (value + 1) & mask;
  } else if constexpr (op == Rmw::Dec) {
    result = (value - 1) & mask;
  } else if constexpr (op == Rmw::Tsb) {
    c->flag_z = (c->A & value & mask) == 0;
    return static_cast<uint16_t>((value | c->A) & mask);
  } else {
    static_assert(op == Rmw::Trb);
    c->flag_z = (c->A & value & mask) == 0;
    return static_cast<uint16_t>(value & ~static_cast<uint32_t>(c->A) & mask);
  }
  set_zn<W>(c, result);
  return static_cast<uint16_t>(result);
}

// Read-modify-write on memory: a word goes back high byte first.
template <Rmw op, Mode mode>
INTERP_INLINE void exec_rmw(InterpCpu* c) {
  Ea ea = effective<mode, false>(c, false);
  if (c->flag_m) {
    wr8(c, ea.lo, static_cast<uint8_t>(modify<op, false>(c, rd8(c, ea.lo))));
  } else {
    c->cycles += 2;
    wr16(c, ea.lo, ea.hi, modify<op, true>(c, rd16(c, ea.lo, ea.hi)), true);
  }
}

template <Rmw op>
INTERP_INLINE void exec_rmw_a(InterpCpu* c) {
  if (c->flag_m)
    set_a<false>(c, modify<op, false>(c, c->A & 0xFF));
  else
    c->A = modify<op, true>(c, c->A);
}

// INX, INY, DEX, DEY.
INTERP_INLINE void step_index(InterpCpu* c, uint16_t* reg, int delta) {
  if (c->flag_x) {
    *reg = static_cast<uint16_t>((*reg + delta) & 0xFF);
    set_zn<false>(c, *reg);
  } else {
    *reg = static_cast<uint16_t>(*reg + delta);
    set_zn<true>(c, *reg);
  }
}

// TAX, TAY, TSX, TYX, TXY: the index width decides.
INTERP_INLINE void transfer_to_index(InterpCpu* c, uint16_t* reg, uint16_t value) {
  if (c->flag_x) {
    *reg = value & 0xFF;
    set_zn<false>(c, *reg);
  } else {
    *reg = value;
    set_zn<true>(c, *reg);
  }
}

// TXA, TYA: the accumulator width decides.
INTERP_INLINE void transfer_to_a(InterpCpu* c, uint16_t value) {
  if (c->flag_m) {
    set_a<false>(c, value);
    set_zn<false>(c, value);
  } else {
    c->A = value;
    set_zn<true>(c, value);
  }
}

INTERP_INLINE void push_reg(InterpCpu* c, uint16_t value, bool narrow) {
  if (narrow) {
    push8(c, static_cast<uint8_t>(value));
  } else {
    c->cycles++;
    push16(c, value);
  }
}

INTERP_INLINE void pull_index(InterpCpu* c, uint16_t* reg) {
  if (c->flag_x) {
    *reg = pull8(c);
    set_zn<false>(c, *reg);
  } else {
    c->cycles++;
    *reg = pull16(c);
    set_zn<true>(c, *reg);
  }
}

INTERP_INLINE void branch(InterpCpu* c, bool taken) {
  int8_t offset = static_cast<int8_t>(fetch8(c));
  if (taken) {
    c->cycles++;
    c->PC = static_cast<uint16_t>(c->PC + offset);
  }
}

// MVN (step +1) and MVP (step -1): one byte per execution; the instruction
// repeats itself by stepping PC back until A has counted down past zero.
INTERP_INLINE void block_move(InterpCpu* c, int step) {
  uint8_t destination = fetch8(c);
  uint8_t source = fetch8(c);
  c->DB = destination;
  uint8_t value = rd8(c, snes_address24(source, c->X));
  wr8(c, snes_address24(destination, c->Y), value);
  c->X = static_cast<uint16_t>(c->X + step);
  c->Y = static_cast<uint16_t>(c->Y + step);
  if (c->flag_x) {
    c->X &= 0xFF;
    c->Y &= 0xFF;
  }
  uint16_t count = c->A;
  c->A = static_cast<uint16_t>(count - 1);
  if (count != 0) c->PC = static_cast<uint16_t>(c->PC - 3);
}

// BRK and COP enter through bank 0 with I set and D clear.
INTERP_INLINE void enter_vector(InterpCpu* c, uint16_t vector) {
  c->flag_i = 1;
  c->flag_d = 0;
  c->PB = 0;
  c->PC = rd16(c, vector, static_cast<uint16_t>(vector + 1));
}

INTERP_INLINE void op_brk(InterpCpu* c) {
  if (c->brk_ignored) return;
  fetch8(c);
  if (!c->flag_e) push8(c, c->PB);
  push16(c, c->PC);
  push8(c, static_cast<uint8_t>(get_p(c) | (c->flag_e ? 0x10 : 0)));
  enter_vector(c, c->flag_e ? 0xFFFE : 0xFFE6);
}

INTERP_INLINE void op_cop(InterpCpu* c) {
  fetch8(c);
  push8(c, c->PB);
  push16(c, c->PC);
  push8(c, get_p(c));
  c->cycles++;
  enter_vector(c, 0xFFE4);
}

// [SECTION] Instruction table
//
// Where this core departs from the 65C816, on purpose:
// 1. NMI, IRQ and COP always enter in the native form: PB is pushed and the
//    native vectors ($FFEA, $FFEE, $FFE4) are used even with E = 1. RTI
//    always pulls PB. Only BRK follows E (vector $FFFE and no PB in
//    emulation mode, P pushed with bit 4 set).
// 2. TCS and TXS copy all 16 bits into S, also with E = 1; page 1 is
//    restored by the next push or pull.
// 3. Direct-page and stack-relative addresses never wrap within a page, not
//    for the index and not for the second byte of an operand or pointer:
//    dp,X with E = 1 and a direct-page low byte of 0 still adds as 16 bits.
// 4. With E = 1 every push and pull keeps S in page 1, also for PEA, PEI,
//    PER, PHD, PLD, JSL, RTL and the other 16-bit pushes.
// 5. Branches never pay for a page crossing; a taken branch costs exactly
//    one extra cycle. BRK never costs the native-mode extra cycle; COP and
//    RTI always cost one.
// 6. PEA with the operand $C2AE clears Y before pushing the word.
// 7. JSR (abs,X) reads its pointer before pushing the return address.
// 8. An IRQ that ends WAI while I = 1 stays pending (the instruction after
//    WAI runs).
// 9. BRK with the BRK-ignored byte set does nothing: no signature byte is
//    skipped and it costs its base 7 cycles.
// 10. Interrupt entry costs 8 cycles and RTI 7 in both modes.

// One column of the accumulator group: 15 addressing modes at `base`.
#define INTERP_ALU_COLUMN(base, OP)                                     \
  case (base) + 0x01: exec_read<Alu::OP, Mode::DpXInd>(c); break;     \
  case (base) + 0x03: exec_read<Alu::OP, Mode::Sr>(c); break;         \
  case (base) + 0x05: exec_read<Alu::OP, Mode::Dp>(c); break;         \
  case (base) + 0x07: exec_read<Alu::OP, Mode::DpIndLong>(c); break;  \
  case (base) + 0x09: exec_read<Alu::OP, Mode::Imm>(c); break;        \
  case (base) + 0x0D: exec_read<Alu::OP, Mode::Abs>(c); break;        \
  case (base) + 0x0F: exec_read<Alu::OP, Mode::Long>(c); break;       \
  case (base) + 0x11: exec_read<Alu::OP, Mode::DpIndY>(c); break;     \
  case (base) + 0x12: exec_read<Alu::OP, Mode::DpInd>(c); break;      \
  case (base) + 0x13: exec_read<Alu::OP, Mode::SrIndY>(c); break;     \
  case (base) + 0x15: exec_read<Alu::OP, Mode::DpX>(c); break;        \
  case (base) + 0x17: exec_read<Alu::OP, Mode::DpIndLongY>(c); break; \
  case (base) + 0x19: exec_read<Alu::OP, Mode::AbsY>(c); break;       \
  case (base) + 0x1D: exec_read<Alu::OP, Mode::AbsX>(c); break;       \
  case (base) + 0x1F: exec_read<Alu::OP, Mode::LongX>(c); break;

// The shift and step group: dp, abs, dp,X and abs,X at `base`.
#define INTERP_RMW_COLUMN(base, OP)                                \
  case (base) + 0x06: exec_rmw<Rmw::OP, Mode::Dp>(c); break;     \
  case (base) + 0x0E: exec_rmw<Rmw::OP, Mode::Abs>(c); break;    \
  case (base) + 0x16: exec_rmw<Rmw::OP, Mode::DpX>(c); break;    \
  case (base) + 0x1E: exec_rmw<Rmw::OP, Mode::AbsX>(c); break;

// Instantiated once per opcode: the switch folds to its one case before the
// body is inlined into the opcode's handler.
template <int kOpcode>
INTERP_INLINE void execute(InterpCpu* c) {
  switch (kOpcode) {
    INTERP_ALU_COLUMN(0x00, Ora)
    INTERP_ALU_COLUMN(0x20, And)
    INTERP_ALU_COLUMN(0x40, Eor)
    INTERP_ALU_COLUMN(0x60, Adc)
    INTERP_ALU_COLUMN(0xA0, Lda)
    INTERP_ALU_COLUMN(0xC0, Cmp)
    INTERP_ALU_COLUMN(0xE0, Sbc)

    // STA: the accumulator column at $80, with BIT # in the immediate slot.
    case 0x81: exec_store<Reg::A, Mode::DpXInd>(c); break;
    case 0x83: exec_store<Reg::A, Mode::Sr>(c); break;
    case 0x85: exec_store<Reg::A, Mode::Dp>(c); break;
    case 0x87: exec_store<Reg::A, Mode::DpIndLong>(c); break;
    case 0x89: exec_read<Alu::BitImm, Mode::Imm>(c); break;
    case 0x8D: exec_store<Reg::A, Mode::Abs>(c); break;
    case 0x8F: exec_store<Reg::A, Mode::Long>(c); break;
    case 0x91: exec_store<Reg::A, Mode::DpIndY>(c); break;
    case 0x92: exec_store<Reg::A, Mode::DpInd>(c); break;
    case 0x93: exec_store<Reg::A, Mode::SrIndY>(c); break;
    case 0x95: exec_store<Reg::A, Mode::DpX>(c); break;
    case 0x97: exec_store<Reg::A, Mode::DpIndLongY>(c); break;
    case 0x99: exec_store<Reg::A, Mode::AbsY>(c); break;
    case 0x9D: exec_store<Reg::A, Mode::AbsX>(c); break;
    case 0x9F: exec_store<Reg::A, Mode::LongX>(c); break;

    // Other stores.
    case 0x84: exec_store<Reg::Y, Mode::Dp>(c); break;
    case 0x8C: exec_store<Reg::Y, Mode::Abs>(c); break;
    case 0x94: exec_store<Reg::Y, Mode::DpX>(c); break;
    case 0x86: exec_store<Reg::X, Mode::Dp>(c); break;
    case 0x8E: exec_store<Reg::X, Mode::Abs>(c); break;
    case 0x96: exec_store<Reg::X, Mode::DpY>(c); break;
    case 0x64: exec_store<Reg::Zero, Mode::Dp>(c); break;
    case 0x74: exec_store<Reg::Zero, Mode::DpX>(c); break;
    case 0x9C: exec_store<Reg::Zero, Mode::Abs>(c); break;
    case 0x9E: exec_store<Reg::Zero, Mode::AbsX>(c); break;

    // Index loads and compares.
    case 0xA0: exec_read<Alu::Ldy, Mode::Imm>(c); break;
    case 0xA4: exec_read<Alu::Ldy, Mode::Dp>(c); break;
    case 0xAC: exec_read<Alu::Ldy, Mode::Abs>(c); break;
    case 0xB4: exec_read<Alu::Ldy, Mode::DpX>(c); break;
    case 0xBC: exec_read<Alu::Ldy, Mode::AbsX>(c); break;
    case 0xA2: exec_read<Alu::Ldx, Mode::Imm>(c); break;
    case 0xA6: exec_read<Alu::Ldx, Mode::Dp>(c); break;
    case 0xAE: exec_read<Alu::Ldx, Mode::Abs>(c); break;
    case 0xB6: exec_read<Alu::Ldx, Mode::DpY>(c); break;
    case 0xBE: exec_read<Alu::Ldx, Mode::AbsY>(c); break;
    case 0xC0: exec_read<Alu::Cpy, Mode::Imm>(c); break;
    case 0xC4: exec_read<Alu::Cpy, Mode::Dp>(c); break;
    case 0xCC: exec_read<Alu::Cpy, Mode::Abs>(c); break;
    case 0xE0: exec_read<Alu::Cpx, Mode::Imm>(c); break;
    case 0xE4: exec_read<Alu::Cpx, Mode::Dp>(c); break;
    case 0xEC: exec_read<Alu::Cpx, Mode::Abs>(c); break;

    // BIT on memory.
    case 0x24: exec_read<Alu::Bit, Mode::Dp>(c); break;
    case 0x2C: exec_read<Alu::Bit, Mode::Abs>(c); break;
    case 0x34: exec_read<Alu::Bit, Mode::DpX>(c); break;
    case 0x3C: exec_read<Alu::Bit, Mode::AbsX>(c); break;

    // Read-modify-write.
    INTERP_RMW_COLUMN(0x00, Asl)
    INTERP_RMW_COLUMN(0x20, Rol)
    INTERP_RMW_COLUMN(0x40, Lsr)
    INTERP_RMW_COLUMN(0x60, Ror)
    INTERP_RMW_COLUMN(0xC0, Dec)
    INTERP_RMW_COLUMN(0xE0, Inc)
    case 0x04: exec_rmw<Rmw::Tsb, Mode::Dp>(c); break;
    case 0x0C: exec_rmw<Rmw::Tsb, Mode::Abs>(c); break;
    case 0x14: exec_rmw<Rmw::Trb, Mode::Dp>(c); break;
    case 0x1C: exec_rmw<Rmw::Trb, Mode::Abs>(c); break;
    case 0x0A: exec_rmw_a<Rmw::Asl>(c); break;
    case 0x2A: exec_rmw_a<Rmw::Rol>(c); break;
    case 0x4A: exec_rmw_a<Rmw::Lsr>(c); break;
    case 0x6A: exec_rmw_a<Rmw::Ror>(c); break;
    case 0x1A: exec_rmw_a<Rmw::Inc>(c); break;
    case 0x3A: exec_rmw_a<Rmw::Dec>(c); break;

    // Index steps.
    case 0xE8: step_index(c, &c->X, 1); break;
    case 0xC8: step_index(c, &c->Y, 1); break;
    case 0xCA: step_index(c, &c->X, -1); break;
    case 0x88: step_index(c, &c->Y, -1); break;

    // Transfers.
    case 0xAA: transfer_to_index(c, &c->X, c->A); break;
    case 0xA8: transfer_to_index(c, &c->Y, c->A); break;
    case 0xBA: transfer_to_index(c, &c->X, c->S); break;
    case 0xBB: transfer_to_index(c, &c->X, c->Y); break;
    case 0x9B: transfer_to_index(c, &c->Y, c->X); break;
    case 0x8A: transfer_to_a(c, c->X); break;
    case 0x98: transfer_to_a(c, c->Y); break;
    case 0x5B: c->D = c->A; set_zn<true>(c, c->D); break;
    case 0x7B: c->A = c->D; set_zn<true>(c, c->A); break;
    case 0x3B: c->A = c->S; set_zn<true>(c, c->A); break;
    case 0x1B: c->S = c->A; break;
    case 0x9A: c->S = c->X; break;
    case 0xEB:
      c->A = static_cast<uint16_t>(c->A >> 8 | c->A << 8);
      set_zn<false>(c, c->A);
      break;

    // Stack.
    case 0x48: push_reg(c, c->A, c->flag_m); break;
    case 0xDA: push_reg(c, c->X, c->flag_x); break;
    case 0x5A: push_reg(c, c->Y, c->flag_x); break;
    case 0x8B: push8(c, c->DB); break;
    case 0x4B: push8(c, c->PB); break;
    case 0x08: push8(c, get_p(c)); break;
    case 0x0B: push16(c, c->D); break;
    case 0x68:
      if (c->flag_m) {
        set_a<false>(c, pull8(c));
        set_zn<false>(c, c->A);
      } else {
        c->cycles++;
        c->A = pull16(c);
        set_zn<true>(c, c->A);
      }
      break;
    case 0xFA: pull_index(c, &c->X); break;
    case 0x7A: pull_index(c, &c->Y); break;
    case 0xAB: c->DB = pull8(c); set_zn<false>(c, c->DB); break;
    case 0x2B: c->D = pull16(c); set_zn<true>(c, c->D); break;
    case 0x28: set_p(c, pull8(c)); break;
    case 0xF4: {
      uint16_t value = fetch16(c);
      if (value == 0xC2AE) c->Y = 0;
      push16(c, value);
      break;
    }
    case 0xD4: {
      uint16_t address = dp_offset(c);
      push16(c, static_cast<uint16_t>(dp_pointer16(c, address)));
      break;
    }
    case 0x62: {
      uint16_t offset = fetch16(c);
      push16(c, static_cast<uint16_t>(c->PC + offset));
      break;
    }

    // Status.
    case 0xC2: set_p(c, static_cast<uint8_t>(get_p(c) & ~fetch8(c))); break;
    case 0xE2: set_p(c, static_cast<uint8_t>(get_p(c) | fetch8(c))); break;
    case 0x18: c->flag_c = 0; break;
    case 0x38: c->flag_c = 1; break;
    case 0x58: c->flag_i = 0; break;
    case 0x78: c->flag_i = 1; break;
    case 0xD8: c->flag_d = 0; break;
    case 0xF8: c->flag_d = 1; break;
    case 0xB8: c->flag_v = 0; break;
    case 0xFB: {
      uint8_t carry = c->flag_c;
      c->flag_c = c->flag_e;
      c->flag_e = carry;
      set_p(c, get_p(c));
      break;
    }

    // Branches.
    case 0x10: branch(c, !c->flag_n); break;
    case 0x30: branch(c, c->flag_n); break;
    case 0x50: branch(c, !c->flag_v); break;
    case 0x70: branch(c, c->flag_v); break;
    case 0x90: branch(c, !c->flag_c); break;
    case 0xB0: branch(c, c->flag_c); break;
    case 0xD0: branch(c, !c->flag_z); break;
    case 0xF0: branch(c, c->flag_z); break;
    case 0x80: {
      int8_t offset = static_cast<int8_t>(fetch8(c));
      c->PC = static_cast<uint16_t>(c->PC + offset);
      break;
    }
    case 0x82: {
      uint16_t offset = fetch16(c);
      c->PC = static_cast<uint16_t>(c->PC + offset);
      break;
    }

    // Jumps, calls and returns.
    case 0x4C: c->PC = fetch16(c); break;
    case 0x5C: {
      uint32_t target = fetch24(c);
      c->PC = static_cast<uint16_t>(target);
      c->PB = static_cast<uint8_t>(target >> 16);
      break;
    }
    case 0x6C: {
      uint16_t pointer = fetch16(c);
      c->PC = rd16(c, pointer, static_cast<uint16_t>(pointer + 1));
      break;
    }
    case 0x7C: {
      uint16_t pointer = static_cast<uint16_t>(fetch16(c) + c->X);
      uint32_t bank = static_cast<uint32_t>(c->PB) << 16;
      c->PC = rd16(c, bank | pointer, bank | static_cast<uint16_t>(pointer + 1));
      break;
    }
    case 0xFC: {
      uint16_t pointer = static_cast<uint16_t>(fetch16(c) + c->X);
      uint32_t bank = static_cast<uint32_t>(c->PB) << 16;
      uint16_t target = rd16(c, bank | pointer, bank | static_cast<uint16_t>(pointer + 1));
      push16(c, static_cast<uint16_t>(c->PC - 1));
      c->PC = target;
      break;
    }
    case 0xDC: {
      uint16_t pointer = fetch16(c);
      uint16_t target = rd16(c, pointer, static_cast<uint16_t>(pointer + 1));
      c->PB = rd8(c, static_cast<uint16_t>(pointer + 2));
      c->PC = target;
      break;
    }
    case 0x20: {
      uint16_t target = fetch16(c);
      push16(c, static_cast<uint16_t>(c->PC - 1));
      c->PC = target;
      break;
    }
    case 0x22: {
      uint32_t target = fetch24(c);
      push8(c, c->PB);
      push16(c, static_cast<uint16_t>(c->PC - 1));
      c->PC = static_cast<uint16_t>(target);
      c->PB = static_cast<uint8_t>(target >> 16);
      break;
    }
    case 0x60: c->PC = static_cast<uint16_t>(pull16(c) + 1); break;
    case 0x6B:
      c->PC = static_cast<uint16_t>(pull16(c) + 1);
      c->PB = pull8(c);
      break;
    case 0x40:
      set_p(c, pull8(c));
      c->cycles++;
      c->PC = pull16(c);
      c->PB = pull8(c);
      break;

    // Block moves.
    case 0x54: block_move(c, 1); break;
    case 0x44: block_move(c, -1); break;

    // Interrupts and the rest.
    case 0x00: op_brk(c); break;
    case 0x02: op_cop(c); break;
    case 0xCB: c->waiting = 1; break;
    case 0xDB: c->stopped = 1; break;
    case 0x42: fetch8(c); break;
    case 0xEA: break;
  }
}

#undef INTERP_ALU_COLUMN
#undef INTERP_RMW_COLUMN

// One function per opcode, so that each carries only the registers its own
// instruction needs and the step ends in a single indexed tail call.
using OpcodeHandler = int32_t (*)(InterpCpu*);

template <int kOpcode>
int32_t run_opcode(InterpCpu* c) {
  c->cycles = static_cast<uint8_t>(kCpuCycleTable[kOpcode]);
  execute<kOpcode>(c);
  return c->cycles;
}

template <size_t... kOpcodes>
constexpr std::array<OpcodeHandler, 256> make_handlers(std::index_sequence<kOpcodes...>) {
  return {&run_opcode<static_cast<int>(kOpcodes)>...};
}

constexpr std::array<OpcodeHandler, 256> kHandlers = make_handlers(std::make_index_sequence<256>{});

// Stopped, waiting or an interrupt to take: returns the cycles of the step,
// or 0 when the next instruction is to run (a masked IRQ).
[[gnu::noinline]] int32_t step_attention(InterpCpu* c) {
  c->cycles = 0;
  if (c->stopped) return 1;
  if (c->waiting) {
    if (!c->nmi_pending && !c->irq_pending) return 1;
    c->waiting = 0;
  }
  if (c->nmi_pending) {
    c->nmi_pending = 0;
    c->cycles = 7;
    cpu_interrupt(c, false);
    return c->cycles;
  }
  if (c->irq_pending && !c->flag_i) {
    c->irq_pending = 0;
    c->cycles = 7;
    cpu_interrupt(c, true);
    return c->cycles;
  }
  return 0;
}

}  // namespace

// [SECTION] Step, interrupts, reset and save block

int32_t cpu_step(InterpCpu* c) {
  // The four bytes from IRQ pending to stopped are all zero on the common path.
  static_assert(offsetof(InterpCpu, stopped) - offsetof(InterpCpu, irq_pending) == 3);
  uint32_t attention;
  memcpy(&attention, &c->irq_pending, sizeof attention);
  if (attention != 0) [[unlikely]] {
    int32_t cycles = step_attention(c);
    if (cycles) return cycles;
  }
  const uint32_t at = pc_address(c);
  g_interp_current_pc = at;
  const uint8_t opcode = rd8(c, at);
  c->PC++;
  return kHandlers[opcode](c);
}

void cpu_interrupt(InterpCpu* c, bool irq) {
  push8(c, c->PB);
  push16(c, c->PC);
  push8(c, get_p(c));
  c->cycles++;
  enter_vector(c, irq ? 0xFFEE : 0xFFEA);
}

void cpu_reset(InterpCpu* c) {
  c->A = c->X = c->Y = 0;
  c->S = 0x0100;
  c->D = 0;
  c->PB = c->DB = 0;
  c->flag_c = c->flag_z = c->flag_v = c->flag_n = 0;
  c->flag_i = 1;
  c->flag_d = 0;
  c->flag_x = c->flag_m = c->flag_e = 1;
  c->irq_pending = c->nmi_pending = c->waiting = c->stopped = 0;
  c->cycles = 0;
  uint16_t low = rd8(c, 0xFFFC);
  c->PC = static_cast<uint16_t>(low | rd8(c, 0xFFFD) << 8);
}

void cpu_serialize(InterpCpu* c, StateStream* stream) { stream->transfer(stream, &c->A, kInterpSaveBlockSize); }

void cpu_set_brk_ignored(InterpCpu* c, uint8_t value) {
  if (c) c->brk_ignored = value;
}

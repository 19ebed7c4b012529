// The 65816 interpreter over a bus known at compile time.
//
// `cpu_step` (core/cpu/interp.h) reaches memory through the record's
// callbacks. An owner that knows its bus when it is compiled can run the same
// interpreter with the accesses inlined: `cpu_step_with(cpu, bus)` executes
// one instruction or takes one pending interrupt exactly as `cpu_step` does
// (same cycles, flags, accesses and their order, same `cycles` field), but
// calls the bus policy `bus` instead of the callbacks. `cpu_step` itself is
// `cpu_step_with` over `InterpCallbackBus`, the policy that calls the record's
// callbacks, so the two paths are one code.
//
// The instruction handlers are also specialised by the accumulator and index
// widths: each step dispatches through the table of the current M and X, and
// the opcodes whose work follows a width are compiled once per width. E, and
// M and X inside the instructions that change them, are read from the record.
//
// A bus policy is a small trivially copyable handle (empty, or a pointer or
// two), passed by value: whatever state it changes lives behind its pointers.
// It provides these four functions, static or members, each given the record
// being stepped (whose context it may use; the core never reads the record's
// callbacks on this path):
//
//   uint8_t read8(InterpCpu* cpu, uint32_t address);
//   void write8(InterpCpu* cpu, uint32_t address, uint8_t value);
//   bool read16(InterpCpu* cpu, uint32_t low, uint32_t high, uint16_t* value);
//   bool write16(InterpCpu* cpu, uint32_t low, uint32_t high, uint16_t value,
//                bool high_first);
//
// with the meaning of the callbacks of the same names: addresses are 24-bit;
// every 16-bit data access (operands, pointers, vectors; never fetches, stack
// accesses or the [dp] bank byte) is offered to read16 or write16 first, and
// when they return false the core makes the two byte accesses itself: read8
// of the low address, then of the high one; write8 low then high for a store,
// high then low when `high_first` is set (read-modify-write). A policy that
// always serves words returns true and the fallback folds away.
//
// Two more are optional: `fetch8(cpu, address)`, the opcode fetch, and
// `fetch16(cpu, low, high, &word)`, two bytes of the instruction stream
// (never offered to read16), which reads both as two read8 calls would, low
// first, or returns false and leaves them to read8. Without them the core
// uses read8.
//
// A policy that declares `static constexpr bool kSpecialiseWidths = false`
// gets one handler per opcode, reading M and X from the record as it runs: a
// quarter of the code, and the reference the tests hold the specialised
// handlers to.
//
// Each instantiation compiles every handler for its policy: instantiate
// `cpu_step_with` for a policy in one translation unit (the callback
// policy's is core/cpu/interp.cpp) and call it from there.
//
// Index of this file
// [SECTION] Width of an operation
// [SECTION] Bus, fetch and stack helpers
// [SECTION] Status byte
// [SECTION] Addressing modes
// [SECTION] Operations
// [SECTION] Instruction table
// [SECTION] Handler tables and interrupt entry
// [SECTION] The step
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "core/cpu/interp.h"
#include "core/machine/address.h"

#define INTERP_INLINE [[gnu::always_inline]] inline

// The record's own callbacks as a bus policy; `cpu_step` is `cpu_step_with`
// over it.
struct InterpCallbackBus {
  static uint8_t read8(InterpCpu* c, uint32_t address) { return c->read8(c->context, address); }
  static void write8(InterpCpu* c, uint32_t address, uint8_t value) { c->write8(c->context, address, value); }
  static bool read16(InterpCpu* c, uint32_t low, uint32_t high, uint16_t* value) {
    return c->read16 && c->read16(c->context, low, high, value);
  }
  static bool write16(InterpCpu* c, uint32_t low, uint32_t high, uint16_t value, bool high_first) {
    return c->write16 && c->write16(c->context, low, high, value, high_first);
  }
};

namespace interp_detail {

// [SECTION] Width of an operation

// The accumulator or index width a handler was compiled for: 1 = 8-bit,
// 0 = 16-bit, or kWidthOfRecord to read the flag byte when the instruction
// runs.
inline constexpr int kWidthOfRecord = -1;

template <int kWidth>
INTERP_INLINE bool narrow(uint8_t flag) {
  if constexpr (kWidth == kWidthOfRecord)
    return flag != 0;
  else
    return kWidth != 0;
}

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

template <class Bus>
INTERP_INLINE uint8_t rd8(InterpCpu* c, Bus bus, uint32_t address) {
  return bus.read8(c, address);
}

template <class Bus>
INTERP_INLINE void wr8(InterpCpu* c, Bus bus, uint32_t address, uint8_t value) {
  bus.write8(c, address, value);
}

// A word the policy declines is read byte by byte, low byte first.
template <class Bus>
INTERP_INLINE uint16_t rd16(InterpCpu* c, Bus bus, uint32_t lo, uint32_t hi) {
  uint16_t value;
  if (bus.read16(c, lo, hi, &value)) return value;
  uint16_t low = rd8(c, bus, lo);
  return static_cast<uint16_t>(low | rd8(c, bus, hi) << 8);
}

template <class Bus>
INTERP_INLINE void wr16(InterpCpu* c, Bus bus, uint32_t lo, uint32_t hi, uint16_t value, bool high_first) {
  if (bus.write16(c, lo, hi, value, high_first)) return;
  if (high_first) {
    wr8(c, bus, hi, static_cast<uint8_t>(value >> 8));
    wr8(c, bus, lo, static_cast<uint8_t>(value));
  } else {
    wr8(c, bus, lo, static_cast<uint8_t>(value));
    wr8(c, bus, hi, static_cast<uint8_t>(value >> 8));
  }
}

INTERP_INLINE uint32_t pc_address(const InterpCpu* c) { return snes_address24(c->PB, c->PC); }

template <class Bus>
INTERP_INLINE uint8_t fetch8(InterpCpu* c, Bus bus) {
  uint8_t value = rd8(c, bus, pc_address(c));
  c->PC++;
  return value;
}

// The instruction's next two bytes, low then high. A bus may read them with
// a read of its own (`fetch16`, the same two reads at once, or false to
// leave them to `read8`).
template <class Bus>
INTERP_INLINE uint16_t fetch16(InterpCpu* c, Bus bus) {
  if constexpr (requires(uint16_t* word) { bus.fetch16(c, uint32_t{}, uint32_t{}, word); }) {
    const uint32_t low = pc_address(c);
    const uint32_t high = snes_address24(c->PB, static_cast<uint16_t>(c->PC + 1));
    uint16_t word;
    if (bus.fetch16(c, low, high, &word)) {
      c->PC = static_cast<uint16_t>(c->PC + 2);
      return word;
    }
  }
  uint16_t low = fetch8(c, bus);
  return static_cast<uint16_t>(low | fetch8(c, bus) << 8);
}

template <class Bus>
INTERP_INLINE uint32_t fetch24(InterpCpu* c, Bus bus) {
  uint32_t low = fetch16(c, bus);
  return low | static_cast<uint32_t>(fetch8(c, bus)) << 16;
}

// In emulation mode every stack move keeps S in page 1, the 65816-only
// pushes and pulls included.
template <class Bus>
INTERP_INLINE void push8(InterpCpu* c, Bus bus, uint8_t value) {
  wr8(c, bus, c->S, value);
  c->S--;
  if (c->flag_e) c->S = 0x100 | (c->S & 0xFF);
}

template <class Bus>
INTERP_INLINE uint8_t pull8(InterpCpu* c, Bus bus) {
  c->S++;
  if (c->flag_e) c->S = 0x100 | (c->S & 0xFF);
  return rd8(c, bus, c->S);
}

template <class Bus>
INTERP_INLINE void push16(InterpCpu* c, Bus bus, uint16_t value) {
  push8(c, bus, static_cast<uint8_t>(value >> 8));
  push8(c, bus, static_cast<uint8_t>(value));
}

template <class Bus>
INTERP_INLINE uint16_t pull16(InterpCpu* c, Bus bus) {
  uint16_t low = pull8(c, bus);
  return static_cast<uint16_t>(low | pull8(c, bus) << 8);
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

template <class Bus>
INTERP_INLINE uint16_t dp_offset(InterpCpu* c, Bus bus) {
  uint16_t address = static_cast<uint16_t>(c->D + fetch8(c, bus));
  if (c->D & 0xFF) c->cycles++;
  return address;
}

template <class Bus>
INTERP_INLINE uint32_t dp_pointer16(InterpCpu* c, Bus bus, uint16_t address) {
  return rd16(c, bus, address, static_cast<uint16_t>(address + 1));
}

template <class Bus>
INTERP_INLINE uint32_t dp_pointer24(InterpCpu* c, Bus bus, uint16_t address) {
  uint32_t low = dp_pointer16(c, bus, address);
  return low | static_cast<uint32_t>(rd8(c, bus, static_cast<uint16_t>(address + 2))) << 16;
}

// Indexed reads cost one cycle more with 16-bit index registers or when the
// index carries the base into another page.
template <int kX>
INTERP_INLINE void index_penalty(InterpCpu* c, uint32_t base, uint16_t index) {
  if (!narrow<kX>(c->flag_x) || (base & 0xFF) + index > 0xFF) c->cycles++;
}

// `wide` only matters for immediates, whose length follows the operand width.
template <Mode mode, bool kRead, int kX, class Bus>
INTERP_INLINE Ea effective(InterpCpu* c, Bus bus, bool wide) {
  const uint32_t data_bank = static_cast<uint32_t>(c->DB) << 16;
  if constexpr (mode == Mode::Imm) {
    Ea ea = in_bank(static_cast<uint32_t>(c->PB) << 16, c->PC);
    c->PC += wide ? 2 : 1;
    return ea;
  } else if constexpr (mode == Mode::Dp) {
    return in_bank(0, dp_offset(c, bus));
  } else if constexpr (mode == Mode::DpX) {
    return in_bank(0, static_cast<uint16_t>(dp_offset(c, bus) + c->X));
  } else if constexpr (mode == Mode::DpY) {
    return in_bank(0, static_cast<uint16_t>(dp_offset(c, bus) + c->Y));
  } else if constexpr (mode == Mode::DpInd) {
    return linear(data_bank | dp_pointer16(c, bus, dp_offset(c, bus)));
  } else if constexpr (mode == Mode::DpIndLong) {
    return linear(dp_pointer24(c, bus, dp_offset(c, bus)));
  } else if constexpr (mode == Mode::DpXInd) {
    return linear(data_bank | dp_pointer16(c, bus, static_cast<uint16_t>(dp_offset(c, bus) + c->X)));
  } else if constexpr (mode == Mode::DpIndY) {
    uint32_t pointer = dp_pointer16(c, bus, dp_offset(c, bus));
    if constexpr (kRead) index_penalty<kX>(c, pointer, c->Y);
    return linear((data_bank | pointer) + c->Y);
  } else if constexpr (mode == Mode::DpIndLongY) {
    return linear(dp_pointer24(c, bus, dp_offset(c, bus)) + c->Y);
  } else if constexpr (mode == Mode::Abs) {
    return linear(data_bank | fetch16(c, bus));
  } else if constexpr (mode == Mode::AbsX || mode == Mode::AbsY) {
    uint32_t operand = fetch16(c, bus);
    uint16_t index = mode == Mode::AbsX ? c->X : c->Y;
    if constexpr (kRead) index_penalty<kX>(c, operand, index);
    return linear((data_bank | operand) + index);
  } else if constexpr (mode == Mode::Long) {
    return linear(fetch24(c, bus));
  } else if constexpr (mode == Mode::LongX) {
    return linear(fetch24(c, bus) + c->X);
  } else if constexpr (mode == Mode::Sr) {
    return in_bank(0, static_cast<uint16_t>(c->S + fetch8(c, bus)));
  } else {
    static_assert(mode == Mode::SrIndY);
    uint16_t slot = static_cast<uint16_t>(c->S + fetch8(c, bus));
    return linear((data_bank | dp_pointer16(c, bus, slot)) + c->Y);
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
template <Alu op, Mode mode, int kM, int kX, class Bus>
INTERP_INLINE void exec_read(InterpCpu* c, Bus bus) {
  if (uses_index_width(op) ? narrow<kX>(c->flag_x) : narrow<kM>(c->flag_m)) {
    Ea ea = effective<mode, true, kX>(c, bus, false);
    alu<op, false>(c, rd8(c, bus, ea.lo));
  } else {
    Ea ea = effective<mode, true, kX>(c, bus, true);
    c->cycles++;
    alu<op, true>(c, rd16(c, bus, ea.lo, ea.hi));
  }
}

template <Reg reg, Mode mode, int kM, int kX, class Bus>
INTERP_INLINE void exec_store(InterpCpu* c, Bus bus) {
  uint16_t value = reg == Reg::A ? c->A : reg == Reg::X ? c->X : reg == Reg::Y ? c->Y : 0;
  Ea ea = effective<mode, false, kX>(c, bus, false);
  if ((reg == Reg::X || reg == Reg::Y) ? narrow<kX>(c->flag_x) : narrow<kM>(c->flag_m)) {
    wr8(c, bus, ea.lo, static_cast<uint8_t>(value));
  } else {
    c->cycles++;
    wr16(c, bus, ea.lo, ea.hi, value, false);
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
template <Rmw op, Mode mode, int kM, class Bus>
INTERP_INLINE void exec_rmw(InterpCpu* c, Bus bus) {
  Ea ea = effective<mode, false, kWidthOfRecord>(c, bus, false);
  if (narrow<kM>(c->flag_m)) {
    wr8(c, bus, ea.lo, static_cast<uint8_t>(modify<op, false>(c, rd8(c, bus, ea.lo))));
  } else {
    c->cycles += 2;
    wr16(c, bus, ea.lo, ea.hi, modify<op, true>(c, rd16(c, bus, ea.lo, ea.hi)), true);
  }
}

template <Rmw op, int kM>
INTERP_INLINE void exec_rmw_a(InterpCpu* c) {
  if (narrow<kM>(c->flag_m))
    set_a<false>(c, modify<op, false>(c, c->A & 0xFF));
  else
    c->A = modify<op, true>(c, c->A);
}

// INX, INY, DEX, DEY.
template <int kX>
INTERP_INLINE void step_index(InterpCpu* c, uint16_t* reg, int delta) {
  if (narrow<kX>(c->flag_x)) {
    *reg = static_cast<uint16_t>((*reg + delta) & 0xFF);
    set_zn<false>(c, *reg);
  } else {
    *reg = static_cast<uint16_t>(*reg + delta);
    set_zn<true>(c, *reg);
  }
}

// TAX, TAY, TSX, TYX, TXY: the index width decides.
template <int kX>
INTERP_INLINE void transfer_to_index(InterpCpu* c, uint16_t* reg, uint16_t value) {
  if (narrow<kX>(c->flag_x)) {
    *reg = value & 0xFF;
    set_zn<false>(c, *reg);
  } else {
    *reg = value;
    set_zn<true>(c, *reg);
  }
}

// TXA, TYA: the accumulator width decides.
template <int kM>
INTERP_INLINE void transfer_to_a(InterpCpu* c, uint16_t value) {
  if (narrow<kM>(c->flag_m)) {
    set_a<false>(c, value);
    set_zn<false>(c, value);
  } else {
    c->A = value;
    set_zn<true>(c, value);
  }
}

template <class Bus>
INTERP_INLINE void push_reg(InterpCpu* c, Bus bus, uint16_t value, bool narrow) {
  if (narrow) {
    push8(c, bus, static_cast<uint8_t>(value));
  } else {
    c->cycles++;
    push16(c, bus, value);
  }
}

template <int kX, class Bus>
INTERP_INLINE void pull_index(InterpCpu* c, Bus bus, uint16_t* reg) {
  if (narrow<kX>(c->flag_x)) {
    *reg = pull8(c, bus);
    set_zn<false>(c, *reg);
  } else {
    c->cycles++;
    *reg = pull16(c, bus);
    set_zn<true>(c, *reg);
  }
}

template <class Bus>
INTERP_INLINE void branch(InterpCpu* c, Bus bus, bool taken) {
  int8_t offset = static_cast<int8_t>(fetch8(c, bus));
  if (taken) {
    c->cycles++;
    c->PC = static_cast<uint16_t>(c->PC + offset);
  }
}

// MVN (step +1) and MVP (step -1): one byte per execution; the instruction
// repeats itself by stepping PC back until A has counted down past zero.
template <int kX, class Bus>
INTERP_INLINE void block_move(InterpCpu* c, Bus bus, int step) {
  uint8_t destination = fetch8(c, bus);
  uint8_t source = fetch8(c, bus);
  c->DB = destination;
  uint8_t value = rd8(c, bus, snes_address24(source, c->X));
  wr8(c, bus, snes_address24(destination, c->Y), value);
  c->X = static_cast<uint16_t>(c->X + step);
  c->Y = static_cast<uint16_t>(c->Y + step);
  if (narrow<kX>(c->flag_x)) {
    c->X &= 0xFF;
    c->Y &= 0xFF;
  }
  uint16_t count = c->A;
  c->A = static_cast<uint16_t>(count - 1);
  if (count != 0) c->PC = static_cast<uint16_t>(c->PC - 3);
}

// BRK and COP enter through bank 0 with I set and D clear.
template <class Bus>
INTERP_INLINE void enter_vector(InterpCpu* c, Bus bus, uint16_t vector) {
  c->flag_i = 1;
  c->flag_d = 0;
  c->PB = 0;
  c->PC = rd16(c, bus, vector, static_cast<uint16_t>(vector + 1));
}

template <class Bus>
INTERP_INLINE void op_brk(InterpCpu* c, Bus bus) {
  if (c->brk_ignored) return;
  fetch8(c, bus);
  if (!c->flag_e) push8(c, bus, c->PB);
  push16(c, bus, c->PC);
  push8(c, bus, static_cast<uint8_t>(get_p(c) | (c->flag_e ? 0x10 : 0)));
  enter_vector(c, bus, c->flag_e ? 0xFFFE : 0xFFE6);
}

template <class Bus>
INTERP_INLINE void op_cop(InterpCpu* c, Bus bus) {
  fetch8(c, bus);
  push8(c, bus, c->PB);
  push16(c, bus, c->PC);
  push8(c, bus, get_p(c));
  c->cycles++;
  enter_vector(c, bus, 0xFFE4);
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
#define INTERP_ALU_COLUMN(base, OP)                                                \
  case (base) + 0x01: exec_read<Alu::OP, Mode::DpXInd, kM, kX>(c, bus); break;     \
  case (base) + 0x03: exec_read<Alu::OP, Mode::Sr, kM, kX>(c, bus); break;         \
  case (base) + 0x05: exec_read<Alu::OP, Mode::Dp, kM, kX>(c, bus); break;         \
  case (base) + 0x07: exec_read<Alu::OP, Mode::DpIndLong, kM, kX>(c, bus); break;  \
  case (base) + 0x09: exec_read<Alu::OP, Mode::Imm, kM, kX>(c, bus); break;        \
  case (base) + 0x0D: exec_read<Alu::OP, Mode::Abs, kM, kX>(c, bus); break;        \
  case (base) + 0x0F: exec_read<Alu::OP, Mode::Long, kM, kX>(c, bus); break;       \
  case (base) + 0x11: exec_read<Alu::OP, Mode::DpIndY, kM, kX>(c, bus); break;     \
  case (base) + 0x12: exec_read<Alu::OP, Mode::DpInd, kM, kX>(c, bus); break;      \
  case (base) + 0x13: exec_read<Alu::OP, Mode::SrIndY, kM, kX>(c, bus); break;     \
  case (base) + 0x15: exec_read<Alu::OP, Mode::DpX, kM, kX>(c, bus); break;        \
  case (base) + 0x17: exec_read<Alu::OP, Mode::DpIndLongY, kM, kX>(c, bus); break; \
  case (base) + 0x19: exec_read<Alu::OP, Mode::AbsY, kM, kX>(c, bus); break;       \
  case (base) + 0x1D: exec_read<Alu::OP, Mode::AbsX, kM, kX>(c, bus); break;       \
  case (base) + 0x1F: exec_read<Alu::OP, Mode::LongX, kM, kX>(c, bus); break;

// The shift and step group: dp, abs, dp,X and abs,X at `base`.
#define INTERP_RMW_COLUMN(base, OP)                                    \
  case (base) + 0x06: exec_rmw<Rmw::OP, Mode::Dp, kM>(c, bus); break;  \
  case (base) + 0x0E: exec_rmw<Rmw::OP, Mode::Abs, kM>(c, bus); break; \
  case (base) + 0x16: exec_rmw<Rmw::OP, Mode::DpX, kM>(c, bus); break; \
  case (base) + 0x1E: exec_rmw<Rmw::OP, Mode::AbsX, kM>(c, bus); break;

// Instantiated once per opcode and width: the switch folds to its one case
// before the body is inlined into the handler.
template <int kOpcode, int kM, int kX, class Bus>
INTERP_INLINE void execute(InterpCpu* c, Bus bus) {
  switch (kOpcode) {
    INTERP_ALU_COLUMN(0x00, Ora)
    INTERP_ALU_COLUMN(0x20, And)
    INTERP_ALU_COLUMN(0x40, Eor)
    INTERP_ALU_COLUMN(0x60, Adc)
    INTERP_ALU_COLUMN(0xA0, Lda)
    INTERP_ALU_COLUMN(0xC0, Cmp)
    INTERP_ALU_COLUMN(0xE0, Sbc)

    // STA: the accumulator column at $80, with BIT # in the immediate slot.
    case 0x81: exec_store<Reg::A, Mode::DpXInd, kM, kX>(c, bus); break;
    case 0x83: exec_store<Reg::A, Mode::Sr, kM, kX>(c, bus); break;
    case 0x85: exec_store<Reg::A, Mode::Dp, kM, kX>(c, bus); break;
    case 0x87: exec_store<Reg::A, Mode::DpIndLong, kM, kX>(c, bus); break;
    case 0x89: exec_read<Alu::BitImm, Mode::Imm, kM, kX>(c, bus); break;
    case 0x8D: exec_store<Reg::A, Mode::Abs, kM, kX>(c, bus); break;
    case 0x8F: exec_store<Reg::A, Mode::Long, kM, kX>(c, bus); break;
    case 0x91: exec_store<Reg::A, Mode::DpIndY, kM, kX>(c, bus); break;
    case 0x92: exec_store<Reg::A, Mode::DpInd, kM, kX>(c, bus); break;
    case 0x93: exec_store<Reg::A, Mode::SrIndY, kM, kX>(c, bus); break;
    case 0x95: exec_store<Reg::A, Mode::DpX, kM, kX>(c, bus); break;
    case 0x97: exec_store<Reg::A, Mode::DpIndLongY, kM, kX>(c, bus); break;
    case 0x99: exec_store<Reg::A, Mode::AbsY, kM, kX>(c, bus); break;
    case 0x9D: exec_store<Reg::A, Mode::AbsX, kM, kX>(c, bus); break;
    case 0x9F: exec_store<Reg::A, Mode::LongX, kM, kX>(c, bus); break;

    // Other stores.
    case 0x84: exec_store<Reg::Y, Mode::Dp, kM, kX>(c, bus); break;
    case 0x8C: exec_store<Reg::Y, Mode::Abs, kM, kX>(c, bus); break;
    case 0x94: exec_store<Reg::Y, Mode::DpX, kM, kX>(c, bus); break;
    case 0x86: exec_store<Reg::X, Mode::Dp, kM, kX>(c, bus); break;
    case 0x8E: exec_store<Reg::X, Mode::Abs, kM, kX>(c, bus); break;
    case 0x96: exec_store<Reg::X, Mode::DpY, kM, kX>(c, bus); break;
    case 0x64: exec_store<Reg::Zero, Mode::Dp, kM, kX>(c, bus); break;
    case 0x74: exec_store<Reg::Zero, Mode::DpX, kM, kX>(c, bus); break;
    case 0x9C: exec_store<Reg::Zero, Mode::Abs, kM, kX>(c, bus); break;
    case 0x9E: exec_store<Reg::Zero, Mode::AbsX, kM, kX>(c, bus); break;

    // Index loads and compares.
    case 0xA0: exec_read<Alu::Ldy, Mode::Imm, kM, kX>(c, bus); break;
    case 0xA4: exec_read<Alu::Ldy, Mode::Dp, kM, kX>(c, bus); break;
    case 0xAC: exec_read<Alu::Ldy, Mode::Abs, kM, kX>(c, bus); break;
    case 0xB4: exec_read<Alu::Ldy, Mode::DpX, kM, kX>(c, bus); break;
    case 0xBC: exec_read<Alu::Ldy, Mode::AbsX, kM, kX>(c, bus); break;
    case 0xA2: exec_read<Alu::Ldx, Mode::Imm, kM, kX>(c, bus); break;
    case 0xA6: exec_read<Alu::Ldx, Mode::Dp, kM, kX>(c, bus); break;
    case 0xAE: exec_read<Alu::Ldx, Mode::Abs, kM, kX>(c, bus); break;
    case 0xB6: exec_read<Alu::Ldx, Mode::DpY, kM, kX>(c, bus); break;
    case 0xBE: exec_read<Alu::Ldx, Mode::AbsY, kM, kX>(c, bus); break;
    case 0xC0: exec_read<Alu::Cpy, Mode::Imm, kM, kX>(c, bus); break;
    case 0xC4: exec_read<Alu::Cpy, Mode::Dp, kM, kX>(c, bus); break;
    case 0xCC: exec_read<Alu::Cpy, Mode::Abs, kM, kX>(c, bus); break;
    case 0xE0: exec_read<Alu::Cpx, Mode::Imm, kM, kX>(c, bus); break;
    case 0xE4: exec_read<Alu::Cpx, Mode::Dp, kM, kX>(c, bus); break;
    case 0xEC: exec_read<Alu::Cpx, Mode::Abs, kM, kX>(c, bus); break;

    // BIT on memory.
    case 0x24: exec_read<Alu::Bit, Mode::Dp, kM, kX>(c, bus); break;
    case 0x2C: exec_read<Alu::Bit, Mode::Abs, kM, kX>(c, bus); break;
    case 0x34: exec_read<Alu::Bit, Mode::DpX, kM, kX>(c, bus); break;
    case 0x3C: exec_read<Alu::Bit, Mode::AbsX, kM, kX>(c, bus); break;

    // Read-modify-write.
    INTERP_RMW_COLUMN(0x00, Asl)
    INTERP_RMW_COLUMN(0x20, Rol)
    INTERP_RMW_COLUMN(0x40, Lsr)
    INTERP_RMW_COLUMN(0x60, Ror)
    INTERP_RMW_COLUMN(0xC0, Dec)
    INTERP_RMW_COLUMN(0xE0, Inc)
    case 0x04: exec_rmw<Rmw::Tsb, Mode::Dp, kM>(c, bus); break;
    case 0x0C: exec_rmw<Rmw::Tsb, Mode::Abs, kM>(c, bus); break;
    case 0x14: exec_rmw<Rmw::Trb, Mode::Dp, kM>(c, bus); break;
    case 0x1C: exec_rmw<Rmw::Trb, Mode::Abs, kM>(c, bus); break;
    case 0x0A: exec_rmw_a<Rmw::Asl, kM>(c); break;
    case 0x2A: exec_rmw_a<Rmw::Rol, kM>(c); break;
    case 0x4A: exec_rmw_a<Rmw::Lsr, kM>(c); break;
    case 0x6A: exec_rmw_a<Rmw::Ror, kM>(c); break;
    case 0x1A: exec_rmw_a<Rmw::Inc, kM>(c); break;
    case 0x3A: exec_rmw_a<Rmw::Dec, kM>(c); break;

    // Index steps.
    case 0xE8: step_index<kX>(c, &c->X, 1); break;
    case 0xC8: step_index<kX>(c, &c->Y, 1); break;
    case 0xCA: step_index<kX>(c, &c->X, -1); break;
    case 0x88: step_index<kX>(c, &c->Y, -1); break;

    // Transfers.
    case 0xAA: transfer_to_index<kX>(c, &c->X, c->A); break;
    case 0xA8: transfer_to_index<kX>(c, &c->Y, c->A); break;
    case 0xBA: transfer_to_index<kX>(c, &c->X, c->S); break;
    case 0xBB: transfer_to_index<kX>(c, &c->X, c->Y); break;
    case 0x9B: transfer_to_index<kX>(c, &c->Y, c->X); break;
    case 0x8A: transfer_to_a<kM>(c, c->X); break;
    case 0x98: transfer_to_a<kM>(c, c->Y); break;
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
    case 0x48: push_reg(c, bus, c->A, narrow<kM>(c->flag_m)); break;
    case 0xDA: push_reg(c, bus, c->X, narrow<kX>(c->flag_x)); break;
    case 0x5A: push_reg(c, bus, c->Y, narrow<kX>(c->flag_x)); break;
    case 0x8B: push8(c, bus, c->DB); break;
    case 0x4B: push8(c, bus, c->PB); break;
    case 0x08: push8(c, bus, get_p(c)); break;
    case 0x0B: push16(c, bus, c->D); break;
    case 0x68:
      if (narrow<kM>(c->flag_m)) {
        set_a<false>(c, pull8(c, bus));
        set_zn<false>(c, c->A);
      } else {
        c->cycles++;
        c->A = pull16(c, bus);
        set_zn<true>(c, c->A);
      }
      break;
    case 0xFA: pull_index<kX>(c, bus, &c->X); break;
    case 0x7A: pull_index<kX>(c, bus, &c->Y); break;
    case 0xAB: c->DB = pull8(c, bus); set_zn<false>(c, c->DB); break;
    case 0x2B: c->D = pull16(c, bus); set_zn<true>(c, c->D); break;
    case 0x28: set_p(c, pull8(c, bus)); break;
    case 0xF4: {
      uint16_t value = fetch16(c, bus);
      if (value == 0xC2AE) c->Y = 0;
      push16(c, bus, value);
      break;
    }
    case 0xD4: {
      uint16_t address = dp_offset(c, bus);
      push16(c, bus, static_cast<uint16_t>(dp_pointer16(c, bus, address)));
      break;
    }
    case 0x62: {
      uint16_t offset = fetch16(c, bus);
      push16(c, bus, static_cast<uint16_t>(c->PC + offset));
      break;
    }

    // Status.
    case 0xC2: set_p(c, static_cast<uint8_t>(get_p(c) & ~fetch8(c, bus))); break;
    case 0xE2: set_p(c, static_cast<uint8_t>(get_p(c) | fetch8(c, bus))); break;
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
    case 0x10: branch(c, bus, !c->flag_n); break;
    case 0x30: branch(c, bus, c->flag_n); break;
    case 0x50: branch(c, bus, !c->flag_v); break;
    case 0x70: branch(c, bus, c->flag_v); break;
    case 0x90: branch(c, bus, !c->flag_c); break;
    case 0xB0: branch(c, bus, c->flag_c); break;
    case 0xD0: branch(c, bus, !c->flag_z); break;
    case 0xF0: branch(c, bus, c->flag_z); break;
    case 0x80: {
      int8_t offset = static_cast<int8_t>(fetch8(c, bus));
      c->PC = static_cast<uint16_t>(c->PC + offset);
      break;
    }
    case 0x82: {
      uint16_t offset = fetch16(c, bus);
      c->PC = static_cast<uint16_t>(c->PC + offset);
      break;
    }

    // Jumps, calls and returns.
    case 0x4C: c->PC = fetch16(c, bus); break;
    case 0x5C: {
      uint32_t target = fetch24(c, bus);
      c->PC = static_cast<uint16_t>(target);
      c->PB = static_cast<uint8_t>(target >> 16);
      break;
    }
    case 0x6C: {
      uint16_t pointer = fetch16(c, bus);
      c->PC = rd16(c, bus, pointer, static_cast<uint16_t>(pointer + 1));
      break;
    }
    case 0x7C: {
      uint16_t pointer = static_cast<uint16_t>(fetch16(c, bus) + c->X);
      uint32_t bank = static_cast<uint32_t>(c->PB) << 16;
      c->PC = rd16(c, bus, bank | pointer, bank | static_cast<uint16_t>(pointer + 1));
      break;
    }
    case 0xFC: {
      uint16_t pointer = static_cast<uint16_t>(fetch16(c, bus) + c->X);
      uint32_t bank = static_cast<uint32_t>(c->PB) << 16;
      uint16_t target = rd16(c, bus, bank | pointer, bank | static_cast<uint16_t>(pointer + 1));
      push16(c, bus, static_cast<uint16_t>(c->PC - 1));
      c->PC = target;
      break;
    }
    case 0xDC: {
      uint16_t pointer = fetch16(c, bus);
      uint16_t target = rd16(c, bus, pointer, static_cast<uint16_t>(pointer + 1));
      c->PB = rd8(c, bus, static_cast<uint16_t>(pointer + 2));
      c->PC = target;
      break;
    }
    case 0x20: {
      uint16_t target = fetch16(c, bus);
      push16(c, bus, static_cast<uint16_t>(c->PC - 1));
      c->PC = target;
      break;
    }
    case 0x22: {
      uint32_t target = fetch24(c, bus);
      push8(c, bus, c->PB);
      push16(c, bus, static_cast<uint16_t>(c->PC - 1));
      c->PC = static_cast<uint16_t>(target);
      c->PB = static_cast<uint8_t>(target >> 16);
      break;
    }
    case 0x60: c->PC = static_cast<uint16_t>(pull16(c, bus) + 1); break;
    case 0x6B:
      c->PC = static_cast<uint16_t>(pull16(c, bus) + 1);
      c->PB = pull8(c, bus);
      break;
    case 0x40:
      set_p(c, pull8(c, bus));
      c->cycles++;
      c->PC = pull16(c, bus);
      c->PB = pull8(c, bus);
      break;

    // Block moves.
    case 0x54: block_move<kX>(c, bus, 1); break;
    case 0x44: block_move<kX>(c, bus, -1); break;

    // Interrupts and the rest.
    case 0x00: op_brk(c, bus); break;
    case 0x02: op_cop(c, bus); break;
    case 0xCB: c->waiting = 1; break;
    case 0xDB: c->stopped = 1; break;
    case 0x42: fetch8(c, bus); break;
    case 0xEA: break;
  }
}

#undef INTERP_ALU_COLUMN
#undef INTERP_RMW_COLUMN

// [SECTION] Handler tables and interrupt entry

// The opcodes whose work follows the accumulator width (M), resp. the index
// width (X), and so get a handler per width. Every other handler reads the
// flag bytes when it needs them, so an opcode missing here costs speed, never
// behaviour; REP, SEP, PLP, RTI and XCE, which change the widths, must stay
// out.
constexpr bool follows_m(int opcode) {
  const int low = opcode & 0x0F;
  // The accumulator columns: low nibble 1, 3, 5, 7, 9, D or F, and (dp).
  if ((low & 1) && low != 0xB) return true;
  if ((opcode & 0x1F) == 0x12) return true;
  // Shifts and steps on memory.
  if ((low == 0x6 || low == 0xE) && (opcode < 0x80 || opcode >= 0xC0)) return true;
  switch (opcode) {
    case 0x24: case 0x2C: case 0x34: case 0x3C:                         // BIT
    case 0x64: case 0x74: case 0x9C: case 0x9E:                         // STZ
    case 0x04: case 0x0C: case 0x14: case 0x1C:                         // TSB, TRB
    case 0x0A: case 0x2A: case 0x4A: case 0x6A: case 0x1A: case 0x3A:  // on A
    case 0x8A: case 0x98: case 0x48: case 0x68:                         // TXA, TYA, PHA, PLA
      return true;
    default:
      return false;
  }
}

constexpr bool follows_x(int opcode) {
  switch (opcode) {
    case 0xA0: case 0xA4: case 0xAC: case 0xB4: case 0xBC:             // LDY
    case 0xA2: case 0xA6: case 0xAE: case 0xB6: case 0xBE:             // LDX
    case 0xC0: case 0xC4: case 0xCC: case 0xE0: case 0xE4: case 0xEC:  // CPY, CPX
    case 0x84: case 0x8C: case 0x94: case 0x86: case 0x8E: case 0x96:  // STY, STX
    case 0xE8: case 0xC8: case 0xCA: case 0x88:                         // INX INY DEX DEY
    case 0xAA: case 0xA8: case 0xBA: case 0xBB: case 0x9B:             // to an index register
    case 0xDA: case 0x5A: case 0xFA: case 0x7A:                         // PHX PHY PLX PLY
    case 0x54: case 0x44:                                               // MVN, MVP
    case 0x3C:                                                          // BIT abs,X
      return true;
    default:
      break;
  }
  // Indexed reads of the accumulator columns pay one cycle for a 16-bit index.
  const int mode = opcode & 0x1F;
  return (mode == 0x11 || mode == 0x19 || mode == 0x1D) && (opcode & 0xE0) != 0x80;
}

// One function per opcode and width, so that each carries only the registers
// its own instruction needs and the step ends in a single indexed tail call.
template <class Bus>
using OpcodeHandler = int32_t (*)(InterpCpu*, Bus);

template <int kOpcode, int kM, int kX, class Bus>
int32_t run_opcode(InterpCpu* c, Bus bus) {
  c->cycles = static_cast<uint8_t>(kCpuCycleTable[kOpcode]);
  execute<kOpcode, kM, kX>(c, bus);
  return c->cycles;
}

template <class Bus>
constexpr bool specialises_widths() {
  if constexpr (requires { Bus::kSpecialiseWidths; })
    return Bus::kSpecialiseWidths;
  else
    return true;
}

// Entry opcode * 4 + M * 2 + X, M and X as 1 for 8-bit: the four handlers of
// an opcode side by side.
template <class Bus, int kEntry>
constexpr int kEntryM = specialises_widths<Bus>() && follows_m(kEntry >> 2) ? (kEntry >> 1) & 1 : kWidthOfRecord;
template <class Bus, int kEntry>
constexpr int kEntryX = specialises_widths<Bus>() && follows_x(kEntry >> 2) ? kEntry & 1 : kWidthOfRecord;

template <class Bus, size_t... kEntries>
constexpr std::array<OpcodeHandler<Bus>, sizeof...(kEntries)> make_handlers(std::index_sequence<kEntries...>) {
  return {&run_opcode<(kEntries >> 2), kEntryM<Bus, kEntries>, kEntryX<Bus, kEntries>, Bus>...};
}

template <class Bus>
inline constexpr std::array<OpcodeHandler<Bus>, 4 * 256> kHandlers =
    make_handlers<Bus>(std::make_index_sequence<4 * 256>{});

// NMI or IRQ entry, always in the native form.
template <class Bus>
INTERP_INLINE void interrupt(InterpCpu* c, Bus bus, bool irq) {
  push8(c, bus, c->PB);
  push16(c, bus, c->PC);
  push8(c, bus, get_p(c));
  c->cycles++;
  enter_vector(c, bus, irq ? 0xFFEE : 0xFFEA);
}

// The opcode at PB:PC, fetched as the step begins; its address is the
// current-instruction address. A bus may read it with a read of its own
// (`fetch8`, the same read, tuned for the fetch).
template <class Bus>
INTERP_INLINE uint8_t fetch_opcode(InterpCpu* c, Bus bus) {
  const uint32_t at = pc_address(c);
  g_interp_current_pc = at;
  uint8_t opcode;
  if constexpr (requires { bus.fetch8(c, at); })
    opcode = bus.fetch8(c, at);
  else
    opcode = rd8(c, bus, at);
  c->PC++;
  return opcode;
}

// The step when something is pending, the CPU is stopped or waiting, or a
// width flag byte holds more than 1.
template <class Bus>
[[gnu::noinline]] int32_t step_slow(InterpCpu* c, Bus bus) {
  if (c->irq_pending || c->nmi_pending || c->waiting || c->stopped) {
    c->cycles = 0;
    if (c->stopped) return 1;
    if (c->waiting) {
      if (!c->nmi_pending && !c->irq_pending) return 1;
      c->waiting = 0;
    }
    if (c->nmi_pending) {
      c->nmi_pending = 0;
      c->cycles = 7;
      interrupt(c, bus, false);
      return c->cycles;
    }
    if (c->irq_pending && !c->flag_i) {
      c->irq_pending = 0;
      c->cycles = 7;
      interrupt(c, bus, true);
      return c->cycles;
    }
    // A masked IRQ: the next instruction runs.
  }
  const uint8_t opcode = fetch_opcode(c, bus);
  const size_t widths = (c->flag_m != 0) << 1 | (c->flag_x != 0);
  return kHandlers<Bus>[size_t{opcode} << 2 | widths](c, bus);
}

}  // namespace interp_detail

// [SECTION] The step

// True when the next step executes one instruction whose first access is
// its opcode fetch: nothing is pending, the CPU neither waits nor is
// stopped, and M and X hold 0 or 1, so that they make the handler table's
// index as they are. Otherwise the step takes the slow path.
INTERP_INLINE bool interp_step_is_plain(const InterpCpu* cpu) {
  // X, M, E, IRQ pending, NMI pending, waiting, stopped and BRK ignored as
  // one word.
  static_assert(offsetof(InterpCpu, flag_m) == offsetof(InterpCpu, flag_x) + 1 &&
                offsetof(InterpCpu, irq_pending) == offsetof(InterpCpu, flag_x) + 3 &&
                offsetof(InterpCpu, stopped) == offsetof(InterpCpu, flag_x) + 6 &&
                offsetof(InterpCpu, brk_ignored) == offsetof(InterpCpu, flag_x) + 7);
  constexpr uint64_t kAttention = 0x00FFFFFFFF000000;  // IRQ pending to stopped
  constexpr uint64_t kWideFlags = 0xFEFE;              // X or M above 1
  uint64_t state;
  memcpy(&state, reinterpret_cast<const unsigned char*>(cpu) + offsetof(InterpCpu, flag_x), sizeof state);
  return !(state & (kAttention | kWideFlags));
}

// Executes one instruction or takes one pending interrupt, as `cpu_step`
// does, with every access going to `bus`; returns its cycles.
template <class Bus>
INTERP_INLINE int32_t cpu_step_with(InterpCpu* cpu, Bus bus) {
  static_assert(std::is_trivially_copyable_v<Bus> && sizeof(Bus) <= 2 * sizeof(void*),
                "a bus policy is a small handle passed by value");
  if (!interp_step_is_plain(cpu)) [[unlikely]]
    return interp_detail::step_slow(cpu, bus);
  const uint8_t opcode = interp_detail::fetch_opcode(cpu, bus);
  // Read after the fetch, as the handlers read them.
  const size_t widths = (size_t{cpu->flag_m} * 2 + cpu->flag_x) & 3;
  return interp_detail::kHandlers<Bus>[size_t{opcode} * 4 + widths](cpu, bus);
}

#undef INTERP_INLINE

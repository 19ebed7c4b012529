// Private to the SPC700 core and its tests: the instruction bodies as a
// template over the bus.
//
// A bus is any type with `uint8_t read(uint16_t)` and `void write(uint16_t,
// uint8_t)`. core/spc700.cpp instantiates the core on the sound unit's bus;
// tests instantiate it on a flat 64 KiB memory.
//
// Index of this file
// [SECTION] Trace hooks
// [SECTION] Bus helpers and addressing modes
// [SECTION] ALU
// [SECTION] Instruction bodies
// [SECTION] Step
#pragma once

#include <cstdint>
#include <type_traits>

#include "core/sound/spc700.h"

//-----------------------------------------------------------------------------
// [SECTION] Trace hooks
//-----------------------------------------------------------------------------

// -1 until `BRINDLE_SPC_TRACE` has been looked up, then 0 or 1.
extern int8_t g_spc_trace_switch;
bool spc_trace_read_switch();
void spc_trace_record(uint16_t pc, uint8_t opcode);
void spc_trace_report_halt(uint16_t pc, uint8_t opcode);

inline bool spc_trace_enabled() {
  if (g_spc_trace_switch < 0) return spc_trace_read_switch();
  return g_spc_trace_switch != 0;
}

namespace spc_detail {

// The bus helpers are a few instructions each; inlining them into the one big
// switch is what keeps an instruction near its memory accesses in cost.
#define SPC_INLINE [[gnu::always_inline]] inline

//-----------------------------------------------------------------------------
// [SECTION] Bus helpers and addressing modes
//-----------------------------------------------------------------------------

// `Copy`: the registers are held by value, so that over a run of
// instructions they can live in host registers, and the record is brought up
// to date at the end; for a single instruction they stay in the record, which
// the next one would otherwise read back whole straight after the fields were
// written one by one. The program counter is always kept apart.
template <typename Bus, bool Copy>
struct Core {
  std::conditional_t<Copy, SpcState, SpcState&> regs;
  // A small bus (a handle of a pointer or two) is held by value: through a
  // reference its pointer would be reloaded after every byte the core stores.
  std::conditional_t<sizeof(Bus) <= 16 && std::is_trivially_copyable_v<Bus>, Bus, Bus&> bus;
  uint16_t pc;
  // A run of instructions goes on while its clock is below this; halting
  // ends it, so that the run checks one bound.
  uint64_t run_end = 0;

  SPC_INLINE uint8_t rd(uint16_t address) { return bus.read(address); }
  SPC_INLINE void wr(uint16_t address, uint8_t value) { bus.write(address, value); }

  // A bus may offer a `fetch` of its own, for the reads of the instruction
  // stream, which almost never touch its special pages.
  SPC_INLINE uint8_t fetch() {
    const uint16_t address = pc++;
    if constexpr (requires { bus.fetch(address); })
      return bus.fetch(address);
    else
      return rd(address);
  }
  SPC_INLINE uint16_t fetch16() {
    uint8_t lo = fetch();
    uint8_t hi = fetch();
    return static_cast<uint16_t>(lo | (hi << 8));
  }

  // Direct-page addresses wrap within the page P selects.
  SPC_INLINE uint16_t dp(uint8_t offset) const { return static_cast<uint16_t>((regs.flag_p << 8) | offset); }
  SPC_INLINE uint16_t rd16_dp(uint8_t offset) {
    uint8_t lo = rd(dp(offset));
    uint8_t hi = rd(dp(static_cast<uint8_t>(offset + 1)));
    return static_cast<uint16_t>(lo | (hi << 8));
  }
  SPC_INLINE uint16_t rd16(uint16_t address) {
    uint8_t lo = rd(address);
    uint8_t hi = rd(static_cast<uint16_t>(address + 1));
    return static_cast<uint16_t>(lo | (hi << 8));
  }

  SPC_INLINE uint16_t addr_dp() { return dp(fetch()); }
  SPC_INLINE uint16_t addr_dpx() { return dp(static_cast<uint8_t>(fetch() + regs.x)); }
  SPC_INLINE uint16_t addr_dpy() { return dp(static_cast<uint8_t>(fetch() + regs.y)); }
  SPC_INLINE uint16_t addr_abs() { return fetch16(); }
  SPC_INLINE uint16_t addr_absx() { return static_cast<uint16_t>(fetch16() + regs.x); }
  SPC_INLINE uint16_t addr_absy() { return static_cast<uint16_t>(fetch16() + regs.y); }
  SPC_INLINE uint16_t addr_ix() const { return dp(regs.x); }
  SPC_INLINE uint16_t addr_iy() const { return dp(regs.y); }
  SPC_INLINE uint16_t addr_idx() { return rd16_dp(static_cast<uint8_t>(fetch() + regs.x)); }  // [dp+X]
  SPC_INLINE uint16_t addr_idy() { return static_cast<uint16_t>(rd16_dp(fetch()) + regs.y); }  // [dp]+Y

  SPC_INLINE void push(uint8_t value) {
    wr(static_cast<uint16_t>(0x100 | regs.sp), value);
    regs.sp--;
  }
  SPC_INLINE uint8_t pop() {
    regs.sp++;
    return rd(static_cast<uint16_t>(0x100 | regs.sp));
  }
  SPC_INLINE void push16(uint16_t value) {
    push(static_cast<uint8_t>(value >> 8));
    push(static_cast<uint8_t>(value));
  }
  SPC_INLINE uint16_t pop16() {
    uint8_t lo = pop();
    uint8_t hi = pop();
    return static_cast<uint16_t>(lo | (hi << 8));
  }

  SPC_INLINE void branch(bool taken) {
    int8_t offset = static_cast<int8_t>(fetch());
    if (taken) {
      pc = static_cast<uint16_t>(pc + offset);
      regs.cycles += 2;
    }
  }

  // The bit operand of OR1/AND1/EOR1/MOV1/NOT1: a 13-bit absolute address
  // with the bit number in the top three bits.
  SPC_INLINE void fetch_bit(uint16_t* address, uint8_t* bit) {
    uint16_t operand = fetch16();
    *address = operand & 0x1FFF;
    *bit = static_cast<uint8_t>(operand >> 13);
  }
  SPC_INLINE uint8_t read_bit() {
    uint16_t address;
    uint8_t bit;
    fetch_bit(&address, &bit);
    return (rd(address) >> bit) & 1;
  }

  //-----------------------------------------------------------------------------
  // [SECTION] ALU
  //-----------------------------------------------------------------------------

  SPC_INLINE void nz(uint8_t value) {
    regs.flag_n = value >> 7;
    regs.flag_z = value == 0;
  }
  SPC_INLINE void nz16(uint16_t value) {
    regs.flag_n = value >> 15;
    regs.flag_z = value == 0;
  }

  SPC_INLINE uint8_t adc(uint8_t a, uint8_t b) {
    unsigned r = a + b + regs.flag_c;
    regs.flag_c = r > 0xFF;
    regs.flag_h = ((a ^ b ^ r) & 0x10) != 0;
    regs.flag_v = (~(a ^ b) & (a ^ r) & 0x80) != 0;
    nz(static_cast<uint8_t>(r));
    return static_cast<uint8_t>(r);
  }
  // SBC is ADC of the complement: C and H mean "no borrow".
  SPC_INLINE uint8_t sbc(uint8_t a, uint8_t b) { return adc(a, static_cast<uint8_t>(~b)); }
  SPC_INLINE void cmp(uint8_t a, uint8_t b) {
    regs.flag_c = a >= b;
    nz(static_cast<uint8_t>(a - b));
  }

  // Kinds of the two-operand group: 0 OR, 1 AND, 2 EOR, 3 CMP, 4 ADC, 5 SBC.
  template <int Kind>
  SPC_INLINE uint8_t alu(uint8_t a, uint8_t b) {
    if constexpr (Kind == 0) {
      a |= b;
      nz(a);
      return a;
    } else if constexpr (Kind == 1) {
      a &= b;
      nz(a);
      return a;
    } else if constexpr (Kind == 2) {
      a ^= b;
      nz(a);
      return a;
    } else if constexpr (Kind == 3) {
      cmp(a, b);
      return a;
    } else if constexpr (Kind == 4) {
      return adc(a, b);
    } else {
      return sbc(a, b);
    }
  }

  // CMP writes nothing back.
  template <int Kind>
  SPC_INLINE void alu_a(uint8_t operand) {
    uint8_t r = alu<Kind>(regs.a, operand);
    if constexpr (Kind != 3) regs.a = r;
  }
  template <int Kind>
  SPC_INLINE void alu_mem(uint16_t address, uint8_t operand) {
    uint8_t r = alu<Kind>(rd(address), operand);
    if constexpr (Kind != 3) wr(address, r);
  }
  template <int Kind>
  SPC_INLINE void alu_dp_dp() {
    uint8_t src = rd(addr_dp());
    alu_mem<Kind>(addr_dp(), src);
  }
  template <int Kind>
  SPC_INLINE void alu_dp_imm() {
    uint8_t imm = fetch();
    alu_mem<Kind>(addr_dp(), imm);
  }
  template <int Kind>
  SPC_INLINE void alu_ix_iy() {
    uint8_t src = rd(addr_iy());
    alu_mem<Kind>(addr_ix(), src);
  }

  SPC_INLINE uint8_t asl(uint8_t v) {
    regs.flag_c = v >> 7;
    v = static_cast<uint8_t>(v << 1);
    nz(v);
    return v;
  }
  SPC_INLINE uint8_t lsr(uint8_t v) {
    regs.flag_c = v & 1;
    v >>= 1;
    nz(v);
    return v;
  }
  SPC_INLINE uint8_t rol(uint8_t v) {
    uint8_t carry = regs.flag_c;
    regs.flag_c = v >> 7;
    v = static_cast<uint8_t>((v << 1) | carry);
    nz(v);
    return v;
  }
  SPC_INLINE uint8_t ror(uint8_t v) {
    uint8_t carry = regs.flag_c;
    regs.flag_c = v & 1;
    v = static_cast<uint8_t>((v >> 1) | (carry << 7));
    nz(v);
    return v;
  }
  SPC_INLINE uint8_t inc(uint8_t v) {
    v++;
    nz(v);
    return v;
  }
  SPC_INLINE uint8_t dec(uint8_t v) {
    v--;
    nz(v);
    return v;
  }
  template <uint8_t (Core::*Op)(uint8_t)>
  SPC_INLINE void rmw(uint16_t address) {
    wr(address, (this->*Op)(rd(address)));
  }

  SPC_INLINE uint16_t ya() const { return static_cast<uint16_t>(regs.a | (regs.y << 8)); }
  SPC_INLINE void set_ya(uint16_t value) {
    regs.a = static_cast<uint8_t>(value);
    regs.y = static_cast<uint8_t>(value >> 8);
  }

  // Stores read their target first, with the read's side effects (a store
  // to $FD-$FF clears that timer's output).
  SPC_INLINE void store(uint16_t address, uint8_t value) {
    rd(address);
    wr(address, value);
  }

  //-----------------------------------------------------------------------------
  // [SECTION] Instruction bodies
  //-----------------------------------------------------------------------------

  // Inlined into the step, so that one instruction is one jump through the
  // switch and no call.
  SPC_INLINE void execute(uint8_t op) {
    switch (op) {
      // Two-operand group: rows 0/1 OR, 2/3 AND, 4/5 EOR, 6/7 CMP, 8/9 ADC, A/B SBC.
#define SPC_ALU_ROWS(base, kind)                                 \
  case base + 0x04: alu_a<kind>(rd(addr_dp())); break;           \
  case base + 0x05: alu_a<kind>(rd(addr_abs())); break;          \
  case base + 0x06: alu_a<kind>(rd(addr_ix())); break;           \
  case base + 0x07: alu_a<kind>(rd(addr_idx())); break;          \
  case base + 0x08: alu_a<kind>(fetch()); break;                 \
  case base + 0x09: alu_dp_dp<kind>(); break;                    \
  case base + 0x14: alu_a<kind>(rd(addr_dpx())); break;          \
  case base + 0x15: alu_a<kind>(rd(addr_absx())); break;         \
  case base + 0x16: alu_a<kind>(rd(addr_absy())); break;         \
  case base + 0x17: alu_a<kind>(rd(addr_idy())); break;          \
  case base + 0x18: alu_dp_imm<kind>(); break;                   \
  case base + 0x19: alu_ix_iy<kind>(); break;
      SPC_ALU_ROWS(0x00, 0)
      SPC_ALU_ROWS(0x20, 1)
      SPC_ALU_ROWS(0x40, 2)
      SPC_ALU_ROWS(0x60, 3)
      SPC_ALU_ROWS(0x80, 4)
      SPC_ALU_ROWS(0xA0, 5)
#undef SPC_ALU_ROWS

      // TCALL n, SET1 dp.b, CLR1 dp.b, BBS dp.b, BBC dp.b (columns 1, 2, 3).
#define SPC_BIT_COLUMN(row)                                                               \
  case (row << 4) | 0x01: tcall(row); break;                                              \
  case (row << 4) | 0x02: set1(row >> 1, (row & 1) == 0); break;                          \
  case (row << 4) | 0x03: bbx(row >> 1, (row & 1) == 0); break;
      SPC_BIT_COLUMN(0x0) SPC_BIT_COLUMN(0x1) SPC_BIT_COLUMN(0x2) SPC_BIT_COLUMN(0x3)
      SPC_BIT_COLUMN(0x4) SPC_BIT_COLUMN(0x5) SPC_BIT_COLUMN(0x6) SPC_BIT_COLUMN(0x7)
      SPC_BIT_COLUMN(0x8) SPC_BIT_COLUMN(0x9) SPC_BIT_COLUMN(0xA) SPC_BIT_COLUMN(0xB)
      SPC_BIT_COLUMN(0xC) SPC_BIT_COLUMN(0xD) SPC_BIT_COLUMN(0xE) SPC_BIT_COLUMN(0xF)
#undef SPC_BIT_COLUMN

      // Column 0: branches and flag operations.
      case 0x00: break;  // NOP
      case 0x10: branch(!regs.flag_n); break;  // BPL
      case 0x20: regs.flag_p = 0; break;       // CLRP
      case 0x30: branch(regs.flag_n); break;   // BMI
      case 0x40: regs.flag_p = 1; break;       // SETP
      case 0x50: branch(!regs.flag_v); break;  // BVC
      case 0x60: regs.flag_c = 0; break;       // CLRC
      case 0x70: branch(regs.flag_v); break;   // BVS
      case 0x80: regs.flag_c = 1; break;       // SETC
      case 0x90: branch(!regs.flag_c); break;  // BCC
      case 0xA0: regs.flag_i = 1; break;       // EI
      case 0xB0: branch(regs.flag_c); break;   // BCS
      case 0xC0: regs.flag_i = 0; break;       // DI
      case 0xD0: branch(!regs.flag_z); break;  // BNE
      case 0xE0: regs.flag_v = 0; regs.flag_h = 0; break;  // CLRV
      case 0xF0: branch(regs.flag_z); break;   // BEQ

      // Bit operations on a 13-bit absolute address.
      case 0x0A: regs.flag_c |= read_bit(); break;            // OR1 C,m.b
      case 0x2A: regs.flag_c |= read_bit() ^ 1; break;        // OR1 C,/m.b
      case 0x4A: regs.flag_c &= read_bit(); break;            // AND1 C,m.b
      case 0x6A: regs.flag_c &= read_bit() ^ 1; break;        // AND1 C,/m.b
      case 0x8A: regs.flag_c ^= read_bit(); break;            // EOR1 C,m.b
      case 0xAA: regs.flag_c = read_bit(); break;             // MOV1 C,m.b
      case 0xCA: {                                          // MOV1 m.b,C
        uint16_t address;
        uint8_t bit;
        fetch_bit(&address, &bit);
        uint8_t m = rd(address);
        m = regs.flag_c ? static_cast<uint8_t>(m | (1 << bit)) : static_cast<uint8_t>(m & ~(1 << bit));
        wr(address, m);
        break;
      }
      case 0xEA: {  // NOT1 m.b
        uint16_t address;
        uint8_t bit;
        fetch_bit(&address, &bit);
        wr(address, static_cast<uint8_t>(rd(address) ^ (1 << bit)));
        break;
      }

      // Shifts, rotates, increments and decrements.
      case 0x0B: rmw<&Core::asl>(addr_dp()); break;
      case 0x0C: rmw<&Core::asl>(addr_abs()); break;
      case 0x1B: rmw<&Core::asl>(addr_dpx()); break;
      case 0x1C: regs.a = asl(regs.a); break;
      case 0x2B: rmw<&Core::rol>(addr_dp()); break;
      case 0x2C: rmw<&Core::rol>(addr_abs()); break;
      case 0x3B: rmw<&Core::rol>(addr_dpx()); break;
      case 0x3C: regs.a = rol(regs.a); break;
      case 0x4B: rmw<&Core::lsr>(addr_dp()); break;
      case 0x4C: rmw<&Core::lsr>(addr_abs()); break;
      case 0x5B: rmw<&Core::lsr>(addr_dpx()); break;
      case 0x5C: regs.a = lsr(regs.a); break;
      case 0x6B: rmw<&Core::ror>(addr_dp()); break;
      case 0x6C: rmw<&Core::ror>(addr_abs()); break;
      case 0x7B: rmw<&Core::ror>(addr_dpx()); break;
      case 0x7C: regs.a = ror(regs.a); break;
      case 0x8B: rmw<&Core::dec>(addr_dp()); break;
      case 0x8C: rmw<&Core::dec>(addr_abs()); break;
      case 0x9B: rmw<&Core::dec>(addr_dpx()); break;
      case 0x9C: regs.a = dec(regs.a); break;
      case 0xAB: rmw<&Core::inc>(addr_dp()); break;
      case 0xAC: rmw<&Core::inc>(addr_abs()); break;
      case 0xBB: rmw<&Core::inc>(addr_dpx()); break;
      case 0xBC: regs.a = inc(regs.a); break;
      case 0x1D: regs.x = dec(regs.x); break;
      case 0x3D: regs.x = inc(regs.x); break;
      case 0xDC: regs.y = dec(regs.y); break;
      case 0xFC: regs.y = inc(regs.y); break;

      // Stack.
      case 0x0D: push(spc_get_psw(&regs)); break;
      case 0x2D: push(regs.a); break;
      case 0x4D: push(regs.x); break;
      case 0x6D: push(regs.y); break;
      case 0x8E: spc_set_psw(&regs, pop()); break;
      case 0xAE: regs.a = pop(); break;
      case 0xCE: regs.x = pop(); break;
      case 0xEE: regs.y = pop(); break;

      // Test-and-set / test-and-clear: N and Z from A - memory.
      case 0x0E: {
        uint16_t address = addr_abs();
        uint8_t m = rd(address);
        nz(static_cast<uint8_t>(regs.a - m));
        wr(address, static_cast<uint8_t>(m | regs.a));
        break;
      }
      case 0x4E: {
        uint16_t address = addr_abs();
        uint8_t m = rd(address);
        nz(static_cast<uint8_t>(regs.a - m));
        wr(address, static_cast<uint8_t>(m & ~regs.a));
        break;
      }

      // Jumps, calls and returns.
      case 0x0F: {  // BRK
        push16(pc);
        push(spc_get_psw(&regs));
        regs.flag_b = 1;
        regs.flag_i = 0;
        pc = rd16(0xFFDE);
        break;
      }
      case 0x1F: pc = rd16(addr_absx()); break;  // JMP [abs+X]
      case 0x2F: {  // BRA: the table's count covers the jump
        const int8_t offset = static_cast<int8_t>(fetch());
        pc = static_cast<uint16_t>(pc + offset);
        break;
      }
      case 0x3F: {  // CALL abs
        uint16_t target = fetch16();
        push16(pc);
        pc = target;
        break;
      }
      case 0x4F: {  // PCALL u
        uint8_t u = fetch();
        push16(pc);
        pc = static_cast<uint16_t>(0xFF00 | u);
        break;
      }
      case 0x5F: pc = fetch16(); break;  // JMP abs
      case 0x6F: pc = pop16(); break;    // RET
      case 0x7F: {                          // RETI
        spc_set_psw(&regs, pop());
        pc = pop16();
        break;
      }

      // Compare and branch, decrement and branch.
      case 0x2E: {  // CBNE dp,rel
        uint8_t m = rd(addr_dp());
        branch(regs.a != m);
        break;
      }
      case 0xDE: {  // CBNE dp+X,rel
        uint8_t m = rd(addr_dpx());
        branch(regs.a != m);
        break;
      }
      case 0x6E: {  // DBNZ dp,rel
        uint16_t address = addr_dp();
        uint8_t m = static_cast<uint8_t>(rd(address) - 1);
        wr(address, m);
        branch(m != 0);
        break;
      }
      case 0xFE: {  // DBNZ Y,rel
        regs.y--;
        branch(regs.y != 0);
        break;
      }

      // Index-register compares.
      case 0x1E: cmp(regs.x, rd(addr_abs())); break;
      case 0x3E: cmp(regs.x, rd(addr_dp())); break;
      case 0xC8: cmp(regs.x, fetch()); break;
      case 0x5E: cmp(regs.y, rd(addr_abs())); break;
      case 0x7E: cmp(regs.y, rd(addr_dp())); break;
      case 0xAD: cmp(regs.y, fetch()); break;

      // 16-bit operations; the high byte is the next direct-page byte.
      case 0x1A: {  // DECW dp
        uint8_t d = fetch();
        uint16_t w = static_cast<uint16_t>(rd16_dp(d) - 1);
        wr(dp(d), static_cast<uint8_t>(w));
        wr(dp(static_cast<uint8_t>(d + 1)), static_cast<uint8_t>(w >> 8));
        nz16(w);
        break;
      }
      case 0x3A: {  // INCW dp
        uint8_t d = fetch();
        uint16_t w = static_cast<uint16_t>(rd16_dp(d) + 1);
        wr(dp(d), static_cast<uint8_t>(w));
        wr(dp(static_cast<uint8_t>(d + 1)), static_cast<uint8_t>(w >> 8));
        nz16(w);
        break;
      }
      case 0x5A: {  // CMPW YA,dp: only C, N and Z
        uint16_t w = rd16_dp(fetch());
        uint16_t v = ya();
        regs.flag_c = v >= w;
        nz16(static_cast<uint16_t>(v - w));
        break;
      }
      case 0x7A: {  // ADDW YA,dp: ignores the incoming carry
        uint16_t w = rd16_dp(fetch());
        uint16_t v = ya();
        uint32_t r = static_cast<uint32_t>(v) + w;
        regs.flag_c = r > 0xFFFF;
        regs.flag_h = ((v ^ w ^ r) & 0x1000) != 0;
        regs.flag_v = (~(v ^ w) & (v ^ r) & 0x8000) != 0;
        set_ya(static_cast<uint16_t>(r));
        nz16(static_cast<uint16_t>(r));
        break;
      }
      case 0x9A: {  // SUBW YA,dp: C and H mean "no borrow"
        uint16_t w = rd16_dp(fetch());
        uint16_t v = ya();
        uint32_t r = static_cast<uint32_t>(v) - w;
        regs.flag_c = v >= w;
        regs.flag_h = ((v ^ w ^ r) & 0x1000) == 0;
        regs.flag_v = ((v ^ w) & (v ^ r) & 0x8000) != 0;
        set_ya(static_cast<uint16_t>(r));
        nz16(static_cast<uint16_t>(r));
        break;
      }
      case 0xBA: {  // MOVW YA,dp
        uint16_t w = rd16_dp(fetch());
        set_ya(w);
        nz16(w);
        break;
      }
      case 0xDA: {  // MOVW dp,YA: reads only the low byte first
        uint8_t d = fetch();
        store(dp(d), regs.a);
        wr(dp(static_cast<uint8_t>(d + 1)), regs.y);
        break;
      }

      // Stores.
      case 0xC4: store(addr_dp(), regs.a); break;
      case 0xC5: store(addr_abs(), regs.a); break;
      case 0xC6: store(addr_ix(), regs.a); break;
      case 0xC7: store(addr_idx(), regs.a); break;
      case 0xD4: store(addr_dpx(), regs.a); break;
      case 0xD5: store(addr_absx(), regs.a); break;
      case 0xD6: store(addr_absy(), regs.a); break;
      case 0xD7: store(addr_idy(), regs.a); break;
      case 0xC9: store(addr_abs(), regs.x); break;
      case 0xD8: store(addr_dp(), regs.x); break;
      case 0xD9: store(addr_dpy(), regs.x); break;
      case 0xCB: store(addr_dp(), regs.y); break;
      case 0xCC: store(addr_abs(), regs.y); break;
      case 0xDB: store(addr_dpx(), regs.y); break;
      case 0x8F: {  // MOV dp,#imm
        uint8_t imm = fetch();
        store(addr_dp(), imm);
        break;
      }
      case 0xFA: {  // MOV dp,dp: no read of the target
        uint8_t value = rd(addr_dp());
        wr(addr_dp(), value);
        break;
      }
      case 0xAF: wr(addr_ix(), regs.a); regs.x++; break;  // MOV (X)+,A: no read of the target

      // Loads.
      case 0xE4: regs.a = rd(addr_dp()); nz(regs.a); break;
      case 0xE5: regs.a = rd(addr_abs()); nz(regs.a); break;
      case 0xE6: regs.a = rd(addr_ix()); nz(regs.a); break;
      case 0xE7: regs.a = rd(addr_idx()); nz(regs.a); break;
      case 0xE8: regs.a = fetch(); nz(regs.a); break;
      case 0xF4: regs.a = rd(addr_dpx()); nz(regs.a); break;
      case 0xF5: regs.a = rd(addr_absx()); nz(regs.a); break;
      case 0xF6: regs.a = rd(addr_absy()); nz(regs.a); break;
      case 0xF7: regs.a = rd(addr_idy()); nz(regs.a); break;
      case 0xBF: regs.a = rd(addr_ix()); regs.x++; nz(regs.a); break;  // MOV A,(X)+
      case 0xCD: regs.x = fetch(); nz(regs.x); break;
      case 0xE9: regs.x = rd(addr_abs()); nz(regs.x); break;
      case 0xF8: regs.x = rd(addr_dp()); nz(regs.x); break;
      case 0xF9: regs.x = rd(addr_dpy()); nz(regs.x); break;
      case 0x8D: regs.y = fetch(); nz(regs.y); break;
      case 0xEB: regs.y = rd(addr_dp()); nz(regs.y); break;
      case 0xEC: regs.y = rd(addr_abs()); nz(regs.y); break;
      case 0xFB: regs.y = rd(addr_dpx()); nz(regs.y); break;

      // Register moves; only MOV SP,X leaves the flags alone.
      case 0x5D: regs.x = regs.a; nz(regs.x); break;
      case 0x7D: regs.a = regs.x; nz(regs.a); break;
      case 0x9D: regs.x = regs.sp; nz(regs.x); break;
      case 0xBD: regs.sp = regs.x; break;
      case 0xDD: regs.a = regs.y; nz(regs.a); break;
      case 0xFD: regs.y = regs.a; nz(regs.y); break;

      // Multiply, divide, decimal adjust, nibble swap.
      case 0xCF: {  // MUL YA
        set_ya(static_cast<uint16_t>(regs.y * regs.a));
        nz(regs.y);
        break;
      }
      case 0x9E: {  // DIV YA,X
        uint16_t dividend = ya();
        uint8_t old_a = regs.a;
        uint8_t old_y = regs.y;
        regs.flag_h = (regs.x & 15) <= (old_y & 15);
        if (regs.x != 0) {
          unsigned quotient = dividend / regs.x;
          regs.flag_v = quotient > 0xFF;
          regs.a = static_cast<uint8_t>(quotient);
          regs.y = static_cast<uint8_t>(dividend % regs.x);
        } else {
          regs.flag_v = 1;
          regs.a = 0xFF;
          regs.y = old_a;
        }
        nz(regs.a);
        break;
      }
      case 0xDF: {  // DAA
        if (regs.a > 0x99 || regs.flag_c) {
          regs.a = static_cast<uint8_t>(regs.a + 0x60);
          regs.flag_c = 1;
        }
        if ((regs.a & 15) > 9 || regs.flag_h) regs.a = static_cast<uint8_t>(regs.a + 6);
        nz(regs.a);
        break;
      }
      case 0xBE: {  // DAS
        if (regs.a > 0x99 || !regs.flag_c) {
          regs.a = static_cast<uint8_t>(regs.a - 0x60);
          regs.flag_c = 0;
        }
        if ((regs.a & 15) > 9 || !regs.flag_h) regs.a = static_cast<uint8_t>(regs.a - 6);
        nz(regs.a);
        break;
      }
      case 0x9F: regs.a = static_cast<uint8_t>((regs.a >> 4) | (regs.a << 4)); nz(regs.a); break;  // XCN

      case 0xED: regs.flag_c ^= 1; break;  // NOTC
      case 0xEF:                         // SLEEP
      case 0xFF:                         // STOP
        regs.halted = 1;
        run_end = 0;
        break;
    }
  }

  void tcall(int n) {
    push16(pc);
    pc = rd16(static_cast<uint16_t>(0xFFDE - 2 * n));
  }
  void set1(int bit, bool set) {
    uint16_t address = addr_dp();
    uint8_t m = rd(address);
    m = set ? static_cast<uint8_t>(m | (1 << bit)) : static_cast<uint8_t>(m & ~(1 << bit));
    wr(address, m);
  }
  // BBS (branch when set) and BBC (branch when clear).
  void bbx(int bit, bool when_set) {
    uint8_t m = rd(addr_dp());
    bool is_set = (m >> bit) & 1;
    branch(is_set == when_set);
  }
};

#undef SPC_INLINE

}  // namespace spc_detail

//-----------------------------------------------------------------------------
// [SECTION] Step
//-----------------------------------------------------------------------------

template <typename Bus>
[[gnu::always_inline]] inline void spc_execute_on(SpcState* spc, Bus& bus, uint8_t opcode) {
  spc_detail::Core<Bus, false> core{*spc, bus, spc->pc};
  core.execute(opcode);
  spc->pc = core.pc;
}

template <typename Bus>
uint8_t spc_step_on(SpcState* spc, Bus& bus) {
  spc->cycles = 0;
  if (spc->halted) return 1;
  const uint16_t pc = spc->pc;
  const uint8_t opcode = bus.read(pc);
  spc->pc = static_cast<uint16_t>(pc + 1);
  const bool tracing = spc_trace_enabled();
  if (tracing) spc_trace_record(pc, opcode);
  spc->cycles = kSpcCycleTable[opcode];
  spc_execute_on(spc, bus, opcode);
  if (spc->halted && tracing) spc_trace_report_halt(pc, opcode);
  return spc->cycles;
}

// Runs instructions back to back: the first starts at `clock`, each next one
// once the previous one's cycles have elapsed, for as long as it starts before
// `end`, and stops after an instruction that halts. Returns the clock at which
// the next instruction would start. A bus with `at_cycle` learns each
// instruction's start before its first access. The registers stay in the
// core's copy for the run, which nothing on the bus can see.
template <typename Bus>
uint64_t spc_run_on(SpcState* spc, Bus& bus, uint64_t clock, uint64_t end) {
  if (spc->halted || clock >= end) return clock;
  if (spc_trace_enabled()) {
    do {
      if constexpr (requires { bus.at_cycle(clock); }) bus.at_cycle(clock);
      clock += spc_step_on(spc, bus);
    } while (clock < end && !spc->halted);
    return clock;
  }
  spc_detail::Core<Bus, true> core{*spc, bus, spc->pc, end};
  do {
    if constexpr (requires { bus.at_cycle(clock); }) bus.at_cycle(clock);
    const uint8_t opcode = core.fetch();
    core.regs.cycles = kSpcCycleTable[opcode];
    core.execute(opcode);
    clock += core.regs.cycles;
  } while (clock < core.run_end);
  core.regs.pc = core.pc;
  *spc = core.regs;
  return clock;
}

// The GSU's instruction set: one handler per opcode group, chosen through a
// 256-entry table by the opcode; a handler picks its ALT1/ALT2/ALT3 form
// from SFR.
//
// Index of this file
// [SECTION] Operands and results
// [SECTION] Control: STOP, NOP, CACHE, branches, LOOP, LINK, jumps
// [SECTION] Prefixes: ALT, TO/MOVE, WITH, FROM/MOVES
// [SECTION] Memory: loads, stores, SBK, ROM buffer, bank registers
// [SECTION] Arithmetic and logic
// [SECTION] Shifts, byte moves and multiplies
// [SECTION] Plot colour
// [SECTION] Opcode table

#include <array>

#include "coprocessors/superfx_internal.h"

namespace {

//-----------------------------------------------------------------------------
// [SECTION] Operands and results
//-----------------------------------------------------------------------------

constexpr uint8_t kCfgrFastMultiplier = 0x20;
constexpr uint8_t kCfgrIrqMasked = 0x80;
constexpr uint8_t kPorHighNibble = 0x04;
constexpr uint8_t kPorFreezeHigh = 0x08;

// 0 plain, 1 ALT1, 2 ALT2, 3 ALT3.
inline unsigned alt(const GsuState* gsu) { return (gsu->sfr >> 8) & 3; }
inline bool alt1(const GsuState* gsu) { return alt(gsu) == 1; }
inline bool alt2(const GsuState* gsu) { return alt(gsu) == 2; }
inline bool alt3(const GsuState* gsu) { return alt(gsu) == 3; }

inline uint16_t rs(const GsuState* gsu) { return gsu->r[gsu->sreg].value; }
inline uint16_t rn(const GsuState* gsu, unsigned n) { return gsu->r[n].value; }

// Writes Rd with S and Z from it, and ends the prefixes.
inline void result(GsuState* gsu, uint16_t value) {
  gsu_write_reg(gsu, gsu->dreg, value);
  gsu_set_sz(gsu, value);
  gsu_prefix_clear(gsu);
}

// The second operand of the ALU groups: R[n], or n itself with ALT2 set.
inline uint16_t operand(const GsuState* gsu, unsigned n) { return alt(gsu) & 2 ? static_cast<uint16_t>(n) : rn(gsu, n); }

inline void invalidate_cache(GsuState* gsu) {
  for (uint8_t& valid : gsu->cache_valid) valid = 0;
}

using Handler = void (*)(GsuState* gsu, unsigned n);

//-----------------------------------------------------------------------------
// [SECTION] Control: STOP, NOP, CACHE, branches, LOOP, LINK, jumps
//-----------------------------------------------------------------------------

void op_stop(GsuState* gsu, unsigned) {
  gsu_replay_at_stop(gsu);
  if (!(gsu->cfgr & kCfgrIrqMasked)) {
    gsu->sfr |= kGsuSfrIrq;
    gsu->irq_read = 1;
  }
  gsu_note_stop(gsu);
  gsu->pipeline = 1;
  gsu->sfr &= static_cast<uint16_t>(~(kGsuSfrG | kGsuSfrAlt1 | kGsuSfrAlt2 | kGsuSfrB));
  gsu->current_pc = kGsuStoppedPc;
  gsu->sreg = 0;
  gsu->dreg = 0;
}

void op_nop(GsuState* gsu, unsigned) { gsu_prefix_clear(gsu); }

void op_cache(GsuState* gsu, unsigned) {
  const uint16_t base = gsu->r[15].value & 0xFFF0;
  if (gsu->cbr != base) {
    gsu->cbr = base;
    invalidate_cache(gsu);
  }
  gsu_prefix_clear(gsu);
}

// Opcodes $05-$0F in order: BRA BGE BLT BNE BEQ BPL BMI BCC BCS BVC BVS.
bool branch_taken(const GsuState* gsu, unsigned opcode) {
  const bool s = gsu->sfr & kGsuSfrS, z = gsu->sfr & kGsuSfrZ, cy = gsu->sfr & kGsuSfrCy, ov = gsu->sfr & kGsuSfrOv;
  switch (opcode) {
    case 0x05: return true;
    case 0x06: return s == ov;
    case 0x07: return s != ov;
    case 0x08: return !z;
    case 0x09: return z;
    case 0x0A: return !s;
    case 0x0B: return s;
    case 0x0C: return !cy;
    case 0x0D: return cy;
    case 0x0E: return !ov;
    default: return ov;
  }
}

// A branch leaves the prefixes alone: a WITH before it still makes the next
// TO a MOVE.
void op_branch(GsuState* gsu, unsigned opcode) {
  const int8_t displacement = static_cast<int8_t>(gsu_fetch_immediate(gsu));
  if (branch_taken(gsu, opcode)) gsu_write_reg(gsu, 15, static_cast<uint16_t>(gsu->r[15].value + displacement));
}

void op_loop(GsuState* gsu, unsigned) {
  const uint16_t count = static_cast<uint16_t>(gsu->r[12].value - 1);
  gsu_write_reg(gsu, 12, count);
  gsu_set_sz(gsu, count);
  if (count) gsu_write_reg(gsu, 15, gsu->r[13].value);
  gsu_prefix_clear(gsu);
}

void op_link(GsuState* gsu, unsigned n) {
  gsu_write_reg(gsu, 11, static_cast<uint16_t>(gsu->r[15].value + n));
  gsu_prefix_clear(gsu);
}

// JMP, or with ALT1 LJMP: the bank from R[n], the address from Rs, and the
// cache starts afresh there.
void op_jump(GsuState* gsu, unsigned n) {
  if (alt1(gsu)) {
    const uint16_t target = rs(gsu);
    gsu->pbr = rn(gsu, n) & 0x7F;
    gsu_write_reg(gsu, 15, target);
    gsu->cbr = target & 0xFFF0;
    invalidate_cache(gsu);
  } else {
    gsu_write_reg(gsu, 15, rn(gsu, n));
  }
  gsu_prefix_clear(gsu);
}

//-----------------------------------------------------------------------------
// [SECTION] Prefixes: ALT, TO/MOVE, WITH, FROM/MOVES
//-----------------------------------------------------------------------------

void op_alt1(GsuState* gsu, unsigned) {
  gsu->sfr = static_cast<uint16_t>((gsu->sfr & ~kGsuSfrB) | kGsuSfrAlt1);
}

void op_alt2(GsuState* gsu, unsigned) {
  gsu->sfr = static_cast<uint16_t>((gsu->sfr & ~kGsuSfrB) | kGsuSfrAlt2);
}

void op_alt3(GsuState* gsu, unsigned) {
  gsu->sfr = static_cast<uint16_t>((gsu->sfr & ~kGsuSfrB) | kGsuSfrAlt1 | kGsuSfrAlt2);
}

void op_to(GsuState* gsu, unsigned n) {
  if (gsu->sfr & kGsuSfrB) {
    gsu_write_reg(gsu, n, rs(gsu));
    gsu_prefix_clear(gsu);
  } else {
    gsu->dreg = static_cast<uint8_t>(n);
  }
}

void op_with(GsuState* gsu, unsigned n) {
  gsu->sreg = gsu->dreg = static_cast<uint8_t>(n);
  gsu->sfr |= kGsuSfrB;
}

void op_from(GsuState* gsu, unsigned n) {
  if (gsu->sfr & kGsuSfrB) {
    const uint16_t value = rn(gsu, n);
    gsu_write_reg(gsu, gsu->dreg, value);
    gsu_set_flag(gsu, kGsuSfrOv, value & 0x80);
    gsu_set_sz(gsu, value);
    gsu_prefix_clear(gsu);
  } else {
    gsu->sreg = static_cast<uint8_t>(n);
  }
}

//-----------------------------------------------------------------------------
// [SECTION] Memory: loads, stores, SBK, ROM buffer, bank registers
//-----------------------------------------------------------------------------

// STW (Rn), or with ALT1 STB.
void op_store(GsuState* gsu, unsigned n) {
  if (alt1(gsu))
    gsu_ram_write_byte(gsu, rn(gsu, n), static_cast<uint8_t>(rs(gsu)));
  else
    gsu_ram_write_word(gsu, rn(gsu, n), rs(gsu));
  gsu_prefix_clear(gsu);
}

// LDW (Rn), or with ALT1 LDB.
void op_load(GsuState* gsu, unsigned n) {
  const uint16_t value = alt1(gsu) ? gsu_ram_read_byte(gsu, rn(gsu, n)) : gsu_ram_read_word(gsu, rn(gsu, n));
  gsu_write_reg(gsu, gsu->dreg, value);
  gsu_prefix_clear(gsu);
}

void op_sbk(GsuState* gsu, unsigned) {
  gsu_ram_write_word(gsu, gsu->ram_address, rs(gsu));
  gsu_prefix_clear(gsu);
}

// IBT Rn,#pp; with ALT1 LMS Rn,(yy) and with ALT2 SMS (yy),Rn, yy a word
// index.
void op_ibt(GsuState* gsu, unsigned n) {
  const unsigned form = alt(gsu);
  if (form == 1 || form == 2) {
    const uint16_t address = static_cast<uint16_t>(gsu_fetch_immediate(gsu) << 1);
    if (form == 1)
      gsu_write_reg(gsu, n, gsu_ram_read_word(gsu, address));
    else
      gsu_ram_write_word(gsu, address, rn(gsu, n));
  } else {
    gsu_write_reg(gsu, n, static_cast<uint16_t>(static_cast<int8_t>(gsu_fetch_immediate(gsu))));
  }
  gsu_prefix_clear(gsu);
}

// IWT Rn,#xx; with ALT1 LM Rn,(xx) and with ALT2 SM (xx),Rn.
void op_iwt(GsuState* gsu, unsigned n) {
  const unsigned form = alt(gsu);
  const uint8_t low = gsu_fetch_immediate(gsu);
  const uint8_t high = gsu_fetch_immediate(gsu);
  const uint16_t word = static_cast<uint16_t>(low | high << 8);
  if (form == 1)
    gsu_write_reg(gsu, n, gsu_ram_read_word(gsu, word));
  else if (form == 2)
    gsu_ram_write_word(gsu, word, rn(gsu, n));
  else
    gsu_write_reg(gsu, n, word);
  gsu_prefix_clear(gsu);
}

// COLOR's rule for a new colour byte under POR's nibble bits.
inline uint8_t colour_from(const GsuState* gsu, uint8_t value) {
  if (gsu->por & kPorHighNibble) return static_cast<uint8_t>((gsu->colr & 0xF0) | (value >> 4));
  if (gsu->por & kPorFreezeHigh) return static_cast<uint8_t>((gsu->colr & 0xF0) | (value & 0x0F));
  return value;
}

// GETC (plain and ALT1), RAMB (ALT2), ROMB (ALT3).
void op_getc(GsuState* gsu, unsigned) {
  if (alt2(gsu)) {
    gsu_wait_ram_buffer(gsu);
    gsu->rambr = rs(gsu) & 1;
  } else if (alt3(gsu)) {
    gsu_wait_rom_buffer(gsu);
    gsu->rombr = rs(gsu) & 0x7F;
  } else {
    gsu_wait_rom_buffer(gsu);
    gsu->colr = colour_from(gsu, gsu->rom_buffer);
  }
  gsu_prefix_clear(gsu);
}

// GETB, GETBH (ALT1), GETBL (ALT2), GETBS (ALT3): the ROM buffer into Rd.
void op_getb(GsuState* gsu, unsigned) {
  gsu_wait_rom_buffer(gsu);
  const uint8_t byte = gsu->rom_buffer;
  uint16_t value = byte;
  switch (alt(gsu)) {
    case 1: value = static_cast<uint16_t>(byte << 8 | (rs(gsu) & 0xFF)); break;
    case 2: value = static_cast<uint16_t>((rs(gsu) & 0xFF00) | byte); break;
    case 3: value = static_cast<uint16_t>(static_cast<int8_t>(byte)); break;
    default: break;
  }
  gsu_write_reg(gsu, gsu->dreg, value);
  gsu_prefix_clear(gsu);
}

//-----------------------------------------------------------------------------
// [SECTION] Arithmetic and logic
//-----------------------------------------------------------------------------

// ADD, ADC (ALT1), ADD #n (ALT2), ADC #n (ALT3).
void op_add(GsuState* gsu, unsigned n) {
  const uint32_t a = rs(gsu), b = operand(gsu, n);
  const uint32_t carry = (alt(gsu) & 1) && (gsu->sfr & kGsuSfrCy) ? 1 : 0;
  const uint32_t sum = a + b + carry;
  gsu_set_flag(gsu, kGsuSfrOv, ~(a ^ b) & (b ^ sum) & 0x8000);
  gsu_set_flag(gsu, kGsuSfrCy, sum >= 0x10000);
  result(gsu, static_cast<uint16_t>(sum));
}

// SUB, SBC (ALT1), SUB #n (ALT2), CMP (ALT3, which keeps Rd).
void op_sub(GsuState* gsu, unsigned n) {
  const unsigned form = alt(gsu);
  const int32_t a = rs(gsu);
  const int32_t b = form == 2 ? static_cast<int32_t>(n) : rn(gsu, n);
  const int32_t borrow = form == 1 && !(gsu->sfr & kGsuSfrCy) ? 1 : 0;
  const int32_t difference = a - b - borrow;
  gsu_set_flag(gsu, kGsuSfrOv, (a ^ b) & (a ^ difference) & 0x8000);
  gsu_set_flag(gsu, kGsuSfrCy, difference >= 0);
  const uint16_t value = static_cast<uint16_t>(difference);
  gsu_set_sz(gsu, value);
  if (form != 3) gsu_write_reg(gsu, gsu->dreg, value);
  gsu_prefix_clear(gsu);
}

void op_merge(GsuState* gsu, unsigned) {
  const uint16_t value = static_cast<uint16_t>((gsu->r[7].value & 0xFF00) | (gsu->r[8].value >> 8));
  gsu_write_reg(gsu, gsu->dreg, value);
  gsu_set_flag(gsu, kGsuSfrOv, value & 0xC0C0);
  gsu_set_flag(gsu, kGsuSfrS, value & 0x8080);
  gsu_set_flag(gsu, kGsuSfrCy, value & 0xE0E0);
  gsu_set_flag(gsu, kGsuSfrZ, value & 0xF0F0);
  gsu_prefix_clear(gsu);
}

// AND, BIC (ALT1), AND #n (ALT2), BIC #n (ALT3).
void op_and(GsuState* gsu, unsigned n) {
  const uint16_t b = operand(gsu, n);
  result(gsu, static_cast<uint16_t>(rs(gsu) & (alt(gsu) & 1 ? ~b : b)));
}

// OR, XOR (ALT1), OR #n (ALT2), XOR #n (ALT3).
void op_or(GsuState* gsu, unsigned n) {
  const uint16_t b = operand(gsu, n);
  result(gsu, static_cast<uint16_t>(alt(gsu) & 1 ? rs(gsu) ^ b : rs(gsu) | b));
}

void op_not(GsuState* gsu, unsigned) { result(gsu, static_cast<uint16_t>(~rs(gsu))); }

void op_inc(GsuState* gsu, unsigned n) {
  const uint16_t value = static_cast<uint16_t>(rn(gsu, n) + 1);
  gsu_write_reg(gsu, n, value);
  gsu_set_sz(gsu, value);
  gsu_prefix_clear(gsu);
}

void op_dec(GsuState* gsu, unsigned n) {
  const uint16_t value = static_cast<uint16_t>(rn(gsu, n) - 1);
  gsu_write_reg(gsu, n, value);
  gsu_set_sz(gsu, value);
  gsu_prefix_clear(gsu);
}

//-----------------------------------------------------------------------------
// [SECTION] Shifts, byte moves and multiplies
//-----------------------------------------------------------------------------

void op_lsr(GsuState* gsu, unsigned) {
  const uint16_t source = rs(gsu);
  const uint16_t value = source >> 1;
  gsu_set_flag(gsu, kGsuSfrCy, source & 1);
  result(gsu, value);
}

void op_rol(GsuState* gsu, unsigned) {
  const uint16_t source = rs(gsu);
  const uint16_t value = static_cast<uint16_t>(source << 1 | (gsu->sfr & kGsuSfrCy ? 1 : 0));
  gsu_set_flag(gsu, kGsuSfrCy, source & 0x8000);
  result(gsu, value);
}

void op_ror(GsuState* gsu, unsigned) {
  const uint16_t source = rs(gsu);
  const uint16_t value = static_cast<uint16_t>((gsu->sfr & kGsuSfrCy ? 0x8000 : 0) | source >> 1);
  gsu_set_flag(gsu, kGsuSfrCy, source & 1);
  result(gsu, value);
}

// ASR, or with ALT1 DIV2, which rounds -1 to 0 as a division would.
void op_asr(GsuState* gsu, unsigned) {
  const uint16_t source = rs(gsu);
  gsu_set_flag(gsu, kGsuSfrCy, source & 1);
  uint16_t value = static_cast<uint16_t>(static_cast<int16_t>(source) >> 1);
  if (alt1(gsu) && source == 0xFFFF) value = 0;
  result(gsu, value);
}

void op_swap(GsuState* gsu, unsigned) {
  const uint16_t source = rs(gsu);
  result(gsu, static_cast<uint16_t>(source << 8 | source >> 8));
}

void op_sex(GsuState* gsu, unsigned) { result(gsu, static_cast<uint16_t>(static_cast<int8_t>(rs(gsu)))); }

// LOB and HIB take S from the byte's own top bit.
void op_lob(GsuState* gsu, unsigned) {
  const uint16_t value = rs(gsu) & 0xFF;
  gsu_write_reg(gsu, gsu->dreg, value);
  gsu_set_flag(gsu, kGsuSfrS, value & 0x80);
  gsu_set_flag(gsu, kGsuSfrZ, value == 0);
  gsu_prefix_clear(gsu);
}

void op_hib(GsuState* gsu, unsigned) {
  const uint16_t value = rs(gsu) >> 8;
  gsu_write_reg(gsu, gsu->dreg, value);
  gsu_set_flag(gsu, kGsuSfrS, value & 0x80);
  gsu_set_flag(gsu, kGsuSfrZ, value == 0);
  gsu_prefix_clear(gsu);
}

// MULT, UMULT (ALT1), MULT #n (ALT2), UMULT #n (ALT3): 8 x 8 bits. The
// slow multiplier takes one cycle more.
void op_mult(GsuState* gsu, unsigned n) {
  const uint16_t a = rs(gsu), b = operand(gsu, n);
  const uint16_t product = alt(gsu) & 1 ? static_cast<uint16_t>((a & 0xFF) * (b & 0xFF))
                                        : static_cast<uint16_t>(static_cast<int8_t>(a) * static_cast<int8_t>(b));
  result(gsu, product);
  if (!(gsu->cfgr & kCfgrFastMultiplier)) gsu_tick(gsu, gsu_cache_cycles(gsu));
}

// FMULT, or with ALT1 LMULT: Rs x R6, signed 16 x 16 bits.
void op_fmult(GsuState* gsu, unsigned) {
  const bool long_form = alt1(gsu);
  const int32_t product = static_cast<int16_t>(rs(gsu)) * static_cast<int16_t>(gsu->r[6].value);
  const uint16_t high = static_cast<uint16_t>(static_cast<uint32_t>(product) >> 16);
  gsu_write_reg(gsu, gsu->dreg, high);
  if (long_form) gsu_write_reg(gsu, 4, static_cast<uint16_t>(product));
  gsu_set_flag(gsu, kGsuSfrS, product < 0);
  gsu_set_flag(gsu, kGsuSfrZ, high == 0);
  gsu_set_flag(gsu, kGsuSfrCy, product & 0x8000);
  gsu_prefix_clear(gsu);
  gsu_tick(gsu, (gsu->cfgr & kCfgrFastMultiplier ? 3 : 7) * (gsu->clsr ? 1 : 2));
}

//-----------------------------------------------------------------------------
// [SECTION] Plot colour
//-----------------------------------------------------------------------------

void op_plot(GsuState* gsu, unsigned) {
  if (alt1(gsu))
    gsu_rpix(gsu);
  else
    gsu_plot(gsu);
}

// COLOR, or with ALT1 CMODE.
void op_color(GsuState* gsu, unsigned) {
  const uint8_t value = static_cast<uint8_t>(rs(gsu));
  if (alt1(gsu))
    gsu->por = value & 0x1F;
  else
    gsu->colr = colour_from(gsu, value);
  gsu_prefix_clear(gsu);
}

//-----------------------------------------------------------------------------
// [SECTION] Opcode table
//-----------------------------------------------------------------------------

struct OpcodeRange {
  uint8_t first, last;
  Handler handler;
};

// Handlers get the opcode's low nibble, the branches the whole opcode.
constexpr OpcodeRange kOpcodeRanges[] = {
    {0x00, 0x00, op_stop},  {0x01, 0x01, op_nop},   {0x02, 0x02, op_cache}, {0x03, 0x03, op_lsr},
    {0x04, 0x04, op_rol},   {0x05, 0x0F, op_branch}, {0x10, 0x1F, op_to},    {0x20, 0x2F, op_with},
    {0x30, 0x3B, op_store}, {0x3C, 0x3C, op_loop},  {0x3D, 0x3D, op_alt1},  {0x3E, 0x3E, op_alt2},
    {0x3F, 0x3F, op_alt3},  {0x40, 0x4B, op_load},  {0x4C, 0x4C, op_plot},  {0x4D, 0x4D, op_swap},
    {0x4E, 0x4E, op_color}, {0x4F, 0x4F, op_not},   {0x50, 0x5F, op_add},   {0x60, 0x6F, op_sub},
    {0x70, 0x70, op_merge}, {0x71, 0x7F, op_and},   {0x80, 0x8F, op_mult},  {0x90, 0x90, op_sbk},
    {0x91, 0x94, op_link},  {0x95, 0x95, op_sex},   {0x96, 0x96, op_asr},   {0x97, 0x97, op_ror},
    {0x98, 0x9D, op_jump},  {0x9E, 0x9E, op_lob},   {0x9F, 0x9F, op_fmult}, {0xA0, 0xAF, op_ibt},
    {0xB0, 0xBF, op_from},  {0xC0, 0xC0, op_hib},   {0xC1, 0xCF, op_or},    {0xD0, 0xDE, op_inc},
    {0xDF, 0xDF, op_getc},  {0xE0, 0xEE, op_dec},   {0xEF, 0xEF, op_getb},  {0xF0, 0xFF, op_iwt},
};

constexpr std::array<Handler, 256> build_table() {
  std::array<Handler, 256> table{};
  for (const OpcodeRange& range : kOpcodeRanges)
    for (unsigned opcode = range.first; opcode <= range.last; opcode++) table[opcode] = range.handler;
  return table;
}

constexpr std::array<Handler, 256> kOpcodeTable = build_table();

constexpr bool every_opcode_has_a_handler() {
  for (Handler handler : kOpcodeTable)
    if (!handler) return false;
  return true;
}
static_assert(every_opcode_has_a_handler());

}  // namespace

void gsu_execute(GsuState* gsu, uint8_t opcode) {
  const bool branch = opcode >= 0x05 && opcode <= 0x0F;
  kOpcodeTable[opcode](gsu, branch ? opcode : opcode & 15u);
}

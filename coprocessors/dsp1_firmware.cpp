// The DSP-1's own program, one 24-bit instruction per DSP cycle.
//
// Index of this file
// [SECTION] Bus sources and destinations
// [SECTION] ALU
// [SECTION] Instruction classes

#include "coprocessors/dsp1.h"

namespace {

// Instruction classes by bits 22-23.
constexpr uint32_t kClassOp = 0, kClassReturn = 1, kClassJump = 2;

uint8_t* flags_of(Dsp1State* dsp1, bool b) { return b ? dsp1->flags_b : dsp1->flags_a; }

//-----------------------------------------------------------------------------
// [SECTION] Bus sources and destinations
//-----------------------------------------------------------------------------

uint16_t source_value(Dsp1State* dsp1, uint32_t source) {
  switch (source) {
    case 0: return dsp1->trb;
    case 1: return static_cast<uint16_t>(dsp1->a);
    case 2: return static_cast<uint16_t>(dsp1->b);
    case 3: return dsp1->tr;
    case 4: return dsp1->dp;
    case 5: return dsp1->rp;
    case 6: return dsp1->data_rom[dsp1->rp & 0x3FF];
    // A saturation value chosen by A's S1. After $7000 + $2000 = $9000 the sign is set by
    // overflow, S1 is 1 and this gives $7FFF, the positive limit.
    case 7: return dsp1->flags_a[kDsp1S1] ? 0x7FFF : 0x8000;
    case 8:
      // Reading DR this way hands the port back to the host.
      dsp1->status[kDsp1Rqm] = 1;
      return dsp1->dr;
    case 9: return dsp1->dr;
    case 10: return dsp1_status_word(dsp1);
    case 11:
    case 12: return dsp1->si;
    case 13: return static_cast<uint16_t>(dsp1->k);
    case 14: return static_cast<uint16_t>(dsp1->l);
    default: return dsp1->data_ram[dsp1->dp & 0xFF];
  }
}

// The status word's writable bits: everything but RQM.
void write_status(Dsp1State* dsp1, uint16_t value) {
  // The mask $6F83 also leaves out bit 12, so DRS keeps its value along with RQM. Writing $FFFF
  // over a status word of 0 gives $6F83.
  const uint16_t word = static_cast<uint16_t>((value & 0x6F83) | (dsp1_status_word(dsp1) & ~0x6F83));
  uint8_t* s = dsp1->status;
  s[kDsp1P0] = word & 1;
  s[kDsp1P1] = (word >> 1) & 1;
  s[kDsp1Ei] = (word >> 7) & 1;
  s[kDsp1SiControl] = (word >> 8) & 1;
  s[kDsp1SoControl] = (word >> 9) & 1;
  s[kDsp1Drc] = (word >> 10) & 1;
  s[kDsp1Dma] = (word >> 11) & 1;
  s[kDsp1Drs] = (word >> 12) & 1;
  s[kDsp1Usf0] = (word >> 13) & 1;
  s[kDsp1Usf1] = (word >> 14) & 1;
  s[kDsp1Rqm] = (word >> 15) & 1;
}

void store(Dsp1State* dsp1, uint32_t destination, uint16_t value) {
  switch (destination) {
    case 0: break;
    case 1: dsp1->a = static_cast<int16_t>(value); break;
    case 2: dsp1->b = static_cast<int16_t>(value); break;
    case 3: dsp1->tr = value; break;
    case 4: dsp1->dp = value & 0xFF; break;
    case 5: dsp1->rp = value & 0x3FF; break;
    // Giving the host a word through DR also raises RQM, as reading it through source 8 does.
    case 6:
      dsp1->dr = value;
      dsp1->status[kDsp1Rqm] = 1;
      break;
    case 7: write_status(dsp1, value); break;
    case 8:
    case 9: dsp1->so = value; break;
    case 10: dsp1->k = static_cast<int16_t>(value); break;
    // Loads both multiplier inputs in one instruction. RP is used as it stands, because op steps
    // the pointers only after the store.
    case 11:
      dsp1->k = static_cast<int16_t>(value);
      dsp1->l = static_cast<int16_t>(dsp1->data_rom[dsp1->rp & 0x3FF]);
      break;
    // The mirror case takes K from data RAM with address bit 6 forced on: DP = $12 reads word $52.
    case 12:
      dsp1->l = static_cast<int16_t>(value);
      dsp1->k = static_cast<int16_t>(dsp1->data_ram[(dsp1->dp | 0x40) & 0xFF]);
      break;
    case 13: dsp1->l = static_cast<int16_t>(value); break;
    case 14: dsp1->trb = value; break;
    default: dsp1->data_ram[dsp1->dp & 0xFF] = value; break;
  }
}

//-----------------------------------------------------------------------------
// [SECTION] ALU
//-----------------------------------------------------------------------------

uint16_t alu_operand(const Dsp1State* dsp1, uint32_t select, uint16_t idb) {
  switch (select) {
    case 0: return dsp1->data_ram[dsp1->dp & 0xFF];
    case 1: return idb;
    case 2: return static_cast<uint16_t>(dsp1->m);
    default: return static_cast<uint16_t>(dsp1->n);
  }
}

// Updates one accumulator and its own flag set. The old OV1 and S1 are saved first, because the
// new S1 and OV1 both depend on them.
void alu(Dsp1State* dsp1, uint32_t function, uint32_t select, bool use_b, uint16_t idb) {
  int16_t* accumulator = use_b ? &dsp1->b : &dsp1->a;
  uint8_t* flags = flags_of(dsp1, use_b);
  const uint16_t acc = static_cast<uint16_t>(*accumulator);
  uint16_t p = alu_operand(dsp1, select, idb);
  // The carry comes from the other accumulator's flags, which allows 32-bit sums: add the low
  // words in one accumulator, then the high words with carry in the other.
  const uint16_t carry = flags_of(dsp1, !use_b)[kDsp1C];
  uint16_t r = 0;
  switch (function) {
    case 1: r = acc | p; break;
    case 2: r = acc & p; break;
    case 3: r = acc ^ p; break;
    case 4: r = static_cast<uint16_t>(acc - p); break;
    case 5: r = static_cast<uint16_t>(acc + p); break;
    case 6: r = static_cast<uint16_t>(acc - p - carry); break;
    case 7: r = static_cast<uint16_t>(acc + p + carry); break;
    case 8: p = 0; r = static_cast<uint16_t>(acc - 1); break;
    case 9: p = 0; r = static_cast<uint16_t>(acc + 1); break;
    case 10: r = static_cast<uint16_t>(~acc); break;
    // Keeps the sign: $8002 becomes $C001. The left shifts below fill from the right instead,
    // function 12 with the other side's carry and 13 and 14 with ones, so $0001 becomes $0007
    // under 13.
    case 11: r = static_cast<uint16_t>(static_cast<int16_t>(acc) >> 1); break;
    case 12: r = static_cast<uint16_t>(acc << 1 | carry); break;
    case 13: r = static_cast<uint16_t>(acc << 2 | 3); break;
    case 14: r = static_cast<uint16_t>(acc << 4 | 15); break;
    default: r = static_cast<uint16_t>(acc << 8 | acc >> 8); break;
  }
  const uint8_t old_ov1 = flags[kDsp1Ov1];
  const uint8_t old_s1 = flags[kDsp1S1];
  flags[kDsp1Z] = r == 0;
  flags[kDsp1S0] = r >> 15;
  // While OV1 is set, S1 holds on to the sign from the first overflow, which is what source 7
  // needs to pick the right limit.
  flags[kDsp1S1] = old_ov1 ? old_s1 : flags[kDsp1S0];
  if (function >= 4 && function <= 9) {
    // DEC and INC test overflow with an operand of 0.
    const bool adding = function == 5 || function == 7 || function == 9;
    // Bit 15 tells signed overflow: an addition overflows when the result's sign differs from both
    // operands', a subtraction when the operands' signs differ and the result's differs from the
    // accumulator's. $7FFF + 1 = $8000 gives OV0 = 1 and C = 0.
    const uint16_t ov = adding ? (p ^ r) & (acc ^ r) : (acc ^ p) & (acc ^ r);
    flags[kDsp1Ov0] = ov >> 15;
    flags[kDsp1C] = ((acc ^ p ^ r) >> 15) ^ flags[kDsp1Ov0];
    // A second overflow in the opposite direction cancels the first. $7000 + $2000 = $9000 sets
    // OV1 and S1; adding $8000 then gives $1000 with OV0 = 1, S0 = 0 and S1 = 1, so OV1 clears and
    // $1000 is the true sum.
    if (flags[kDsp1Ov0] && old_ov1)
      flags[kDsp1Ov1] = flags[kDsp1S0] == flags[kDsp1S1];
    else
      flags[kDsp1Ov1] = old_ov1 | flags[kDsp1Ov0];
  } else {
    // Logic and shift functions clear both overflow flags, which ends a running chain of sums.
    // Only functions 11 and 12 can leave a carry, the bit they shift out.
    flags[kDsp1C] = function == 11 ? acc & 1 : function == 12 ? acc >> 15 : 0;
    flags[kDsp1Ov0] = 0;
    flags[kDsp1Ov1] = 0;
  }
  *accumulator = static_cast<int16_t>(r);
}

//-----------------------------------------------------------------------------
// [SECTION] Instruction classes
//-----------------------------------------------------------------------------

void op(Dsp1State* dsp1, uint32_t word) {
  const uint32_t destination = word & 0xF;
  const uint32_t source = (word >> 4) & 0xF;
  const uint32_t function = (word >> 16) & 0xF;
  // The bus move and the ALU work in parallel: the destination takes the
  // source value, not the ALU's result.
  const uint16_t idb = source_value(dsp1, source);
  // `idb` was fetched before the ALU runs, so an instruction that moves A while working on A
  // passes on the old value. If the destination is the same accumulator, store overwrites the
  // result but the flags remain. Function 0 leaves the flags alone.
  if (function) alu(dsp1, function, (word >> 20) & 3, (word >> 15) & 1, idb);
  store(dsp1, destination, idb);
  // A value just stored in DP must not be stepped. Otherwise the low digit steps without carrying
  // into the high one, which is then XORed with bits 9-12: $1F stepped up gives $10, and an XOR
  // field of 3 makes it $20.
  if (destination != 4) {
    uint16_t low = dsp1->dp & 0xF;
    switch ((word >> 13) & 3) {
      case 1: low = (low + 1) & 0xF; break;
      case 2: low = (low - 1) & 0xF; break;
      case 3: low = 0; break;
      default: break;
    }
    dsp1->dp = static_cast<uint16_t>(((dsp1->dp & 0xF0) | low) ^ (((word >> 9) & 0xF) << 4)) & 0xFF;
  }
  // RP follows the same rule: no step after a direct load. Counting down from 0 wraps to $3FF.
  if (destination != 5 && (word & 0x100)) dsp1->rp = (dsp1->rp - 1) & 0x3FF;
}

bool jump_taken(Dsp1State* dsp1, uint32_t condition) {
  const uint8_t* fa = dsp1->flags_a;
  const uint8_t* fb = dsp1->flags_b;
  // $080-$0AE test one flag of A or B, clear on the even step and set on the
  // odd one: bits 1 (set), 2 (B) and 3-5 (which flag: C Z OV0 OV1 S0 S1).
  if (condition >= 0x080 && condition <= 0x0AE && (condition & 1) == 0) {
    // The offset from $080 shifted down by 3 runs from 0 to 5. For $08E it is 1, Z, with bits 1
    // and 2 both on, so the jump is taken when B's Z is set.
    static constexpr uint8_t kFlagOrder[6] = {kDsp1C, kDsp1Z, kDsp1Ov0, kDsp1Ov1, kDsp1S0, kDsp1S1};
    const uint8_t* flags = (condition & 4) ? fb : fa;
    const uint8_t flag = flags[kFlagOrder[(condition - 0x080) >> 3]];
    return (condition & 2) ? flag : !flag;
  }
  switch (condition) {
    case 0x0B0: return (dsp1->dp & 0xF) == 0;
    case 0x0B1: return (dsp1->dp & 0xF) != 0;
    case 0x0B2: return (dsp1->dp & 0xF) == 0xF;
    case 0x0B3: return (dsp1->dp & 0xF) != 0xF;
    case 0x0B4: return !dsp1->siack;
    case 0x0B6: return dsp1->siack;
    case 0x0B8: return !dsp1->soack;
    case 0x0BA: return dsp1->soack;
    case 0x0BC: return !dsp1->status[kDsp1Rqm];
    case 0x0BE: return dsp1->status[kDsp1Rqm];
    case 0x100:
    case 0x101: return true;
    // A call. PC already points past this instruction, so that is the return address pushed. The
    // stack wraps after 16 entries and then overwrites the oldest.
    case 0x140:
    case 0x141:
      dsp1->stack[dsp1->sp & 0xF] = dsp1->pc;
      dsp1->sp = (dsp1->sp + 1) & 0xF;
      return true;
    // A condition without a case is simply not taken, and the program goes on with the next
    // instruction.
    default: return false;
  }
}

void jump(Dsp1State* dsp1, uint32_t word) {
  // Nine condition bits lie above the 11-bit target in bits 2-12. Condition 0 jumps to the address
  // held in SO instead.
  const uint32_t condition = (word >> 13) & 0x1FF;
  if (condition == 0) {
    dsp1->pc = dsp1->so & 0x7FF;
    return;
  }
  if (jump_taken(dsp1, condition)) dsp1->pc = (word >> 2) & 0x7FF;
}

}  // namespace

void dsp1_firmware_step(Dsp1State* dsp1) {
  const uint32_t word = dsp1->program_rom[dsp1->pc & 0x7FF];
  // Advanced before the instruction acts, so that a jump can replace it and a call can push it.
  dsp1->pc = (dsp1->pc + 1) & 0x7FF;
  switch ((word >> 22) & 3) {
    case kClassOp:
      op(dsp1, word);
      break;
    case kClassReturn:
      op(dsp1, word);
      // The operation runs first, then the pop undoes the push in reverse order: a call at $010
      // stores $011 in slot 0 and leaves SP at 1, and the return steps SP back to 0 and reads
      // $011.
      dsp1->sp = (dsp1->sp - 1) & 0xF;
      dsp1->pc = dsp1->stack[dsp1->sp] & 0x7FF;
      break;
    case kClassJump:
      jump(dsp1, word);
      break;
    default:
      // Loads the 16-bit constant in bits 6-21. It bypasses op, so neither the ALU nor the pointer
      // steps take part.
      store(dsp1, word & 0xF, static_cast<uint16_t>(word >> 6));
      break;
  }
}

// The Cx4's execution: cycle accounting, the program cache, DMA, the data ROM
// and the HG51B instruction set on its 24-bit accumulator.
//
// Index of this file
// [SECTION] Cycles and the chip bus
// [SECTION] Program cache and program counter
// [SECTION] DMA
// [SECTION] Data ROM
// [SECTION] Register codes
// [SECTION] Instructions

#include <cstdio>

#include "coprocessors/cx4.h"
#include "coprocessors/cx4_internal.h"

namespace {

// Runs the Cx4 one instruction at a time on a shared Cx4State. cx4_execute makes the page for PB
// current, takes the word at PC, moves PC on, charges a cycle and hands the word to execute_op,
// which decodes it by its high byte. Costs go through cx4_tick, which also counts down the one
// pending bus access, so an access started by an instruction takes effect some cycles later.
// Jumps, calls and returns load no page: they set PC and PB, and the next fetch finds it.
// Registers of 24 bits sit in wider integers, so results are masked with k24.
constexpr uint32_t k24 = 0xFFFFFF;

// Bit 23 moves up to the sign bit and the arithmetic shift copies it back down: 0x800000 becomes
// -8388608.
inline int32_t sign24(uint32_t value) { return static_cast<int32_t>(value << 8) >> 8; }

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] Cycles and the chip bus
//-----------------------------------------------------------------------------

void cx4_tick(Cx4State* cx4, uint32_t cycles) {
  cx4->owed_steps -= cycles;
  if (!cx4->bus_pending) return;
  // A wait of 3 gives a countdown of 4: three ticks of 1 leave 1 pending and the fourth completes
  // the access.
  if (cycles < cx4->bus_pending) {
    cx4->bus_pending = static_cast<uint8_t>(cx4->bus_pending - cycles);
    return;
  }
  cx4->bus_enable = 0;
  cx4->bus_pending = 0;
  // Starting a second access before the first is due replaces address and countdown but keeps the
  // first one's flag. With both flags set the read goes first, so the write sends the byte just
  // read.
  if (cx4->bus_reading) {
    cx4->mdr = cx4_bus_read(cx4, cx4->bus_address);
    cx4->bus_reading = 0;
  }
  if (cx4->bus_writing) {
    // The byte is taken from MDR now, not when the write was started, so a change of MDR in
    // between goes out.
    cx4_bus_write(cx4, cx4->bus_address, static_cast<uint8_t>(cx4->mdr));
    cx4->bus_writing = 0;
  }
}

namespace {

void start_bus_read(Cx4State* cx4, uint8_t wait) {
  cx4->bus_enable = 1;
  cx4->bus_reading = 1;
  // The added 1 keeps the countdown above zero for a wait of 0, since zero means that no access is
  // pending.
  cx4->bus_pending = static_cast<uint8_t>(wait + 1);
  // MAR is copied here, so the program may step or reload it while the access is still pending.
  cx4->bus_address = cx4->mar & k24;
}

void start_bus_write(Cx4State* cx4, uint8_t wait) {
  cx4->bus_writing = 1;
  cx4->bus_pending = static_cast<uint8_t>(wait + 1);
  cx4->bus_address = cx4->mar & k24;
  cx4->bus_enable = 1;
}

}  // namespace

// Only sets state: the instruction in progress still runs to its end, so callers that must stop
// return by themselves. With the IRQ masked, flag and line keep their values.
void cx4_halt(Cx4State* cx4) {
  cx4->halted = 1;
  if (!cx4->irq_mask) cx4->irq_flag = cx4->irq_line = 1;
}

//-----------------------------------------------------------------------------
// [SECTION] Program cache and program counter
//-----------------------------------------------------------------------------

namespace {

// A page is 256 words of 2 bytes: PB 3 with a program base of 0x8000 gives 0x8600.
inline uint32_t page_address(const Cx4State* cx4) { return (cx4->pb * 512u + cx4->program_base) & k24; }

// One page's 256 words from the bus, each word at the cost of its address.
void fill_page(Cx4State* cx4, uint8_t page, uint32_t address) {
  // The tag needs the page's start, so it is stored before the loop moves address on.
  cx4->page_tag[page] = address;
  for (uint32_t i = 0; i < kCx4CachePageWords; i++) {
    // The tick comes before the two reads, so a pending access that falls due completes before
    // this word is fetched.
    cx4_tick(cx4, cx4_access_cost(cx4, address));
    const uint8_t low = cx4_bus_read(cx4, address);
    const uint8_t high = cx4_bus_read(cx4, (address + 1) & k24);
    cx4->cache[page][i] = static_cast<uint16_t>(low | high << 8);
    address = (address + 2) & k24;
  }
}

}  // namespace

bool cx4_cache_load(Cx4State* cx4) {
  const uint32_t address = page_address(cx4);
  const uint8_t before = cx4->cache_page;
  const uint8_t other = before ^ 1;
  // Cleared on every path, also when the load is refused below.
  cx4->cache_load_pending = 0;
  // Both hit tests come before the locks: a lock protects a page from being refilled, not from
  // being executed.
  if (cx4->page_tag[before] == address) return true;
  if (cx4->page_tag[other] == address) {
    cx4->cache_page = other;
    return true;
  }
  // A miss fills the page in use, or the other one when a lock keeps it: so
  // a program started in page 0 runs on into page 1 past its end.
  if (cx4->page_lock[before]) {
    if (cx4->page_lock[other]) return false;
    cx4->cache_page = other;
  }
  fill_page(cx4, cx4->cache_page, address);
  return true;
}

namespace {

// PC += 1; past word 255 the program goes on in page 1 with PB = P, and past
// page 1 the chip halts.
void advance_pc(Cx4State* cx4) {
  // The 8-bit wrap from 255 to 0 is what marks the end of a page.
  cx4->pc = static_cast<uint8_t>(cx4->pc + 1);
  if (cx4->pc != 0) return;
  if (cx4->cache_page == 1 || cx4->page_lock[1]) {
    cx4->cache_page = 1;
    cx4_halt(cx4);
    return;
  }
  cx4->cache_page = 1;
  // A program that runs off page 0 must have put its next page number in P beforehand.
  cx4->pb = cx4->p;
  // If page 0 already holds the page P names, this load hits there and switches cache_page back to
  // 0.
  if (!cx4_cache_load(cx4)) cx4_halt(cx4);
}

// Entries move down one place, so a call beyond kCx4CallDepth drops the oldest return address
// without any signal.
void push_call(Cx4State* cx4) {
  for (uint32_t i = kCx4CallDepth - 1; i > 0; i--) cx4->call_stack[i] = cx4->call_stack[i - 1];
  // PB's 15 bits sit above PC's 8: PB 0x12 and PC 0x34 give 0x1234. PC was advanced at the fetch,
  // so this is already the word after the call.
  cx4->call_stack[0] = (static_cast<uint32_t>(cx4->pb) << 8 | cx4->pc) & 0x7FFFFF;
}

void pop_call(Cx4State* cx4) {
  const uint32_t entry = cx4->call_stack[0];
  for (uint32_t i = 0; i + 1 < kCx4CallDepth; i++) cx4->call_stack[i] = cx4->call_stack[i + 1];
  // Zeros fill in from the bottom, so a return with no call outstanding goes to PC 0 of PB 0.
  cx4->call_stack[kCx4CallDepth - 1] = 0;
  cx4->pc = static_cast<uint8_t>(entry);
  cx4->pb = static_cast<uint16_t>((entry >> 8) & 0x7FFF);
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] DMA
//-----------------------------------------------------------------------------

void cx4_dma(Cx4State* cx4) {
  // The address test is repeated for each byte because a long transfer can run into another region
  // or wrap at 24 bits. A length of 0 moves nothing and just clears dma_active.
  for (uint32_t i = 0; i < cx4->dma_length; i++) {
    const uint32_t source = (cx4->dma_source + i) & k24;
    const uint32_t target = (cx4->dma_target + i) & k24;
    // The board has one ROM bus and one RAM bus: a pair on the same one is
    // refused and the chip locks until the main CPU writes $7F53.
    if ((cx4_is_rom_address(source) && cx4_is_rom_address(target)) ||
        (cx4_is_sram_address(cx4, source) && cx4_is_sram_address(cx4, target))) {
      // Bytes already copied stay copied, and dma_active stays set because the return skips the
      // line that clears it.
      cx4->lock = 1;
      return;
    }
    cx4_tick(cx4, cx4_access_cost(cx4, source));
    const uint8_t value = cx4_bus_read(cx4, source);
    cx4_tick(cx4, cx4_access_cost(cx4, target));
    cx4_bus_write(cx4, target, value);
  }
  cx4->dma_active = 0;
}

//-----------------------------------------------------------------------------
// [SECTION] Data ROM
//-----------------------------------------------------------------------------

namespace {

void read_data_rom(Cx4State* cx4, uint32_t address) {
  Cx4RdromStats& stats = cx4->rdrom;
  // The mask folds any address into the table, which works only while kCx4DataRomWords is a power
  // of two.
  const uint32_t index = address & (kCx4DataRomWords - 1);
  stats.count++;
  // One bit per word: index 42 sets bit 2 of byte 5.
  stats.address_bitmap[index >> 3] = static_cast<uint8_t>(stats.address_bitmap[index >> 3] | 1u << (index & 7));
  stats.page_counts[index >> 8]++;
  // The first index has to seed both bounds; a lowest that began at 0 could never rise to the real
  // value.
  if (!stats.seen) {
    stats.lowest = stats.highest = index;
    stats.seen = 1;
  } else {
    if (index < stats.lowest) stats.lowest = index;
    if (index > stats.highest) stats.highest = index;
  }
  if (!cx4->data_rom_loaded && stats.warning_count == 0) {
    stats.warning_count = 1;
    fputs("[cx4] RDROM executed before the HG51B S169 data ROM was initialized —\n"
          "[cx4] every result derived from it will be wrong (reading zeros).\n"
          "[cx4] Call cx4_load_firmware() during cartridge initialization.\n",
          stderr);
  }
  cx4->rom_data = cx4->data_rom[index] & k24;
}

//-----------------------------------------------------------------------------
// [SECTION] Register codes
//-----------------------------------------------------------------------------

// Codes $51-$5F read these constants.
constexpr uint32_t kConstants[15] = {0xFFFFFF, 0x00FF00, 0xFF0000, 0x00FFFF, 0xFFFF00, 0x800000, 0x7FFFFF, 0x008000,
                                     0x007FFF, 0xFF7FFF, 0xFFFF7F, 0x010000, 0xFEFFFF, 0x000100, 0x00FEFF};

// Reading can have a side effect: codes 0x2E and 0x2F start a bus read and return 0, and the data
// arrives in MDR later. Callers must therefore read a code exactly once per instruction.
uint32_t read_code(Cx4State* cx4, uint8_t code) {
  code &= 0x7F;
  // Sixteen registers answer to 32 codes: 0x65 and 0x75 both reach gpr[5].
  if (code >= 0x60) return cx4->gpr[code & 15];
  // Code 0x58 picks entry 7, 0x008000. Code 0x50 lies outside the table and reads 0.
  if (code >= 0x51 && code <= 0x5F) return kConstants[code - 0x51];
  switch (code) {
    // The 48-bit product is seen as two halves, the upper 24 bits here and the lower 24 at code
    // 0x02.
    case 0x01: return static_cast<uint32_t>(cx4->mul >> 24) & k24;
    case 0x02: return static_cast<uint32_t>(cx4->mul) & k24;
    case 0x03: return cx4->mdr;
    case 0x08: return cx4->rom_data;
    case 0x0C: return cx4->ram_data;
    case 0x13: return cx4->mar;
    case 0x1C: return cx4->dpr;
    case 0x20: return cx4->pc;
    case 0x28: return cx4->p;
    case 0x2E: start_bus_read(cx4, cx4->rom_wait); return 0;
    case 0x2F: start_bus_read(cx4, cx4->ram_wait); return 0;
    default: return 0;
  }
}

// Codes without a case, the constants among them, ignore the write.
void write_code(Cx4State* cx4, uint8_t code, uint32_t value) {
  code &= 0x7F;
  value &= k24;
  if (code >= 0x60) {
    cx4->gpr[code & 15] = value;
    return;
  }
  switch (code) {
    case 0x01: cx4->mul = (cx4->mul & k24) | static_cast<uint64_t>(value) << 24; break;
    case 0x02: cx4->mul = (cx4->mul & (static_cast<uint64_t>(k24) << 24)) | value; break;
    case 0x03: cx4->mdr = value; break;
    case 0x08: cx4->rom_data = value; break;
    case 0x0C: cx4->ram_data = value; break;
    case 0x13: cx4->mar = value; break;
    case 0x1C: cx4->dpr = value; break;
    // Sets PC only: the program goes on in the same page, without the two extra cycles that jump
    // charges.
    case 0x20: cx4->pc = static_cast<uint8_t>(value); break;
    case 0x28: cx4->p = static_cast<uint16_t>(value & 0x7FFF); break;
    // The value passed in is not used; the byte comes from MDR when the countdown ends.
    case 0x2E: start_bus_write(cx4, cx4->rom_wait); break;
    case 0x2F: start_bus_write(cx4, cx4->ram_wait); break;
    default: break;
  }
}

//-----------------------------------------------------------------------------
// [SECTION] Instructions
//-----------------------------------------------------------------------------

inline void set_nz(Cx4State* cx4, uint32_t result) {
  // The sign is bit 23, and the zero test looks at the whole integer, so callers must mask the
  // result to 24 bits first.
  cx4->n = (result >> 23) & 1;
  cx4->z = result == 0;
}

// The data-RAM byte of the [A] and [DPR + i] forms: 4 KiB of addresses fold
// onto the 3 KiB of RAM.
inline uint32_t data_ram_index(uint32_t address) {
  const uint32_t m = address & 0xFFF;
  // Addresses 0xC00 to 0xFFF repeat the last KiB: 0xC05 becomes 0x805.
  return m >= kCx4DataRamSize ? m - 1024 : m;
}

// x - y with the flags: operand - A' (CMP, SUB) or, reversed, A' - operand
// (CMPR, SUBR); the overflow bit compares the difference with the minuend.
uint32_t subtract(Cx4State* cx4, uint32_t x, uint32_t y, uint32_t shifted_a, uint32_t operand, bool reversed) {
  // Both inputs are below 2^24, so the signed difference cannot overflow and its sign shows the
  // borrow.
  const int32_t difference = static_cast<int32_t>(x) - static_cast<int32_t>(y);
  const uint32_t result = static_cast<uint32_t>(difference) & k24;
  set_nz(cx4, result);
  // C set means no borrow: 5 - 7 gives 0xFFFFFE with C clear and N set.
  cx4->c = difference >= 0;
  const uint32_t against = reversed ? shifted_a : operand;
  cx4->v = ((~(shifted_a ^ operand) & (static_cast<uint32_t>(difference) ^ against)) >> 23) & 1;
  return result;
}

void jump(Cx4State* cx4, uint16_t op) {
  cx4->pc = static_cast<uint8_t>(op);
  // Bit 9 of the opcode makes the jump a far one, into the page P names.
  if (op & 0x200) cx4->pb = cx4->p;
  // Comes on top of the fetch cycle, so a taken jump costs 3 and an untaken conditional one costs
  // 1.
  cx4_tick(cx4, 2);
}

void call(Cx4State* cx4, uint16_t op) {
  // Must come before the jump, which overwrites PC and possibly PB.
  push_call(cx4);
  jump(cx4, op);
}

// The flag a conditional jump or call of group `group` (0 Z, 1 C, 2 N, 3 V)
// tests.
uint8_t condition(const Cx4State* cx4, unsigned group) {
  switch (group) {
    case 0: return cx4->z;
    case 1: return cx4->c;
    case 2: return cx4->n;
    default: return cx4->v;
  }
}

void shift(Cx4State* cx4, uint8_t kind, uint32_t n) {
  // Counts run from 0 to 31. A shift of 24 still moves every bit out, while 25 to 31 leave A as it
  // was; the flags are set from A in either case.
  n &= 31;
  uint32_t a = cx4->a & k24;
  switch (kind) {
    case 0:  // SHR
      if (n <= 24) a >>= n;
      break;
    case 1:  // ASR
      if (n <= 24) a = static_cast<uint32_t>(sign24(a) >> n) & k24;
      break;
    case 2:  // ROR
      // Rotating 0x123456 by 4 gives 0x612345. A count of 24 is a full turn, so it needs no work.
      if (n < 24) a = ((a >> n) | (a << (24 - n))) & k24;
      break;
    default:  // SHL
      if (n <= 24) a = (a << n) & k24;
      break;
  }
  cx4->a = a;
  set_nz(cx4, a);
}

void execute_op(Cx4State* cx4, uint16_t op) {
  const uint8_t high = static_cast<uint8_t>(op >> 8);
  const uint8_t immediate = static_cast<uint8_t>(op);
  constexpr unsigned kShifts[4] = {0, 1, 8, 16};
  // The low two bits of the high byte shift A left by 0, 1, 8 or 16 before the ALU uses it; A
  // itself is not changed here.
  const uint32_t shifted_a = (cx4->a << kShifts[high & 3]) & k24;
  // The ALU pairs: bit 10 picks the immediate form over the register code.
  auto operand = [&]() { return high & 4 ? immediate : read_code(cx4, static_cast<uint8_t>(op & 0x7F)) & k24; };

  if (high < 0x08) return;
  if (high < 0x0C) return jump(cx4, op);
  if (high < 0x1C) {
    // Four opcode bytes share each flag: 0x14 gives group 2, which tests N.
    if (condition(cx4, (high - 0x0C) >> 2)) jump(cx4, op);
    return;
  }
  if (high < 0x20) {
    // Ticking by exactly what is left completes the access at once.
    if (cx4->bus_pending) cx4_tick(cx4, cx4->bus_pending);
    return;
  }
  if (high >= 0x24 && high < 0x28) {
    // The order here is V, C, Z, N, not the Z, C, N, V of condition.
    static constexpr uint8_t Cx4State::*kSkipFlags[4] = {&Cx4State::v, &Cx4State::c, &Cx4State::z, &Cx4State::n};
    // Bit 0 of the opcode is the flag value that skips: 0x2501 skips the next word when C is 1.
    if (cx4->*kSkipFlags[high & 3] == (op & 1)) {
      // PC has already passed this instruction, so a second advance steps over the next one; it
      // may cross into page 1 or halt like any other.
      advance_pc(cx4);
      cx4_tick(cx4, 1);
    }
    return;
  }
  if (high >= 0x28 && high < 0x2C) return call(cx4, op);
  if (high >= 0x2C && high < 0x3C) {
    if (condition(cx4, (high - 0x2C) >> 2)) call(cx4, op);
    return;
  }
  if (high >= 0x3C && high < 0x40) {
    pop_call(cx4);
    cx4_tick(cx4, 2);
    return;
  }
  if (high >= 0x40 && high < 0x44) {
    cx4->mar = (cx4->mar + 1) & k24;
    return;
  }
  // Dropping the two shift bits lets one label stand for all four shifts of A; each operation then
  // has a register and an immediate label.
  switch (high >> 2) {
    case 0x48 >> 2:  // CMP
    case 0x4C >> 2: {
      const uint32_t value = operand();
      subtract(cx4, value, shifted_a, shifted_a, value, false);
      return;
    }
    case 0x50 >> 2:  // CMPR
    case 0x54 >> 2: {
      const uint32_t value = operand();
      subtract(cx4, shifted_a, value, shifted_a, value, true);
      return;
    }
    case 0x80 >> 2:  // ADD
    case 0x84 >> 2: {
      const uint32_t value = operand();
      const uint32_t sum = shifted_a + value;
      cx4->c = sum > k24;
      // Overflow needs inputs of equal sign and a sum of the other: 0x7FFFFF + 1 gives 0x800000
      // with V and N set and C clear.
      cx4->v = ((~(shifted_a ^ value) & (sum ^ shifted_a)) >> 23) & 1;
      cx4->a = sum & k24;
      set_nz(cx4, cx4->a);
      return;
    }
    case 0x88 >> 2:  // SUB
    case 0x8C >> 2: {
      const uint32_t value = operand();
      cx4->a = subtract(cx4, value, shifted_a, shifted_a, value, false);
      return;
    }
    case 0x90 >> 2:  // SUBR
    case 0x94 >> 2: {
      const uint32_t value = operand();
      cx4->a = subtract(cx4, shifted_a, value, shifted_a, value, true);
      return;
    }
    case 0x98 >> 2:  // MUL
    case 0x9C >> 2: {
      // Uses A unshifted and leaves the flags alone. -2 x 3 is kept as 0xFFFFFFFFFFFA, read back
      // as 0xFFFFFF and 0xFFFFFA.
      const int64_t product = static_cast<int64_t>(sign24(cx4->a)) * sign24(operand());
      cx4->mul = static_cast<uint64_t>(product) & 0xFFFFFFFFFFFFull;
      return;
    }
    case 0xA0 >> 2:  // XNOR
    case 0xA4 >> 2:
      // Inverting one input inverts the XOR; the mask removes the upper 8 bits that the inversion
      // sets.
      cx4->a = (operand() ^ ~shifted_a) & k24;
      set_nz(cx4, cx4->a);
      return;
    case 0xA8 >> 2:  // XOR
    case 0xAC >> 2:
      cx4->a = (operand() ^ shifted_a) & k24;
      set_nz(cx4, cx4->a);
      return;
    case 0xB0 >> 2:  // AND r
      cx4->a = operand() & shifted_a;
      set_nz(cx4, cx4->a);
      return;
    case 0xB4 >> 2:  // AND i
      cx4->a = shifted_a & immediate;
      // The immediate has only 8 bits, so bit 23 of the result is always clear.
      cx4->n = 0;
      cx4->z = cx4->a == 0;
      return;
    case 0xB8 >> 2:  // OR
    case 0xBC >> 2:
      cx4->a = (operand() | shifted_a) & k24;
      set_nz(cx4, cx4->a);
      return;
    case 0xC0 >> 2:  // SHR, ASR, ROR, SHL: register and immediate forms
    case 0xC4 >> 2:
    case 0xC8 >> 2:
    case 0xCC >> 2:
    case 0xD0 >> 2:
    case 0xD4 >> 2:
    case 0xD8 >> 2:
    case 0xDC >> 2: {
      const uint32_t n = high & 4 ? op & 31u : operand();
      // Two opcode groups share each kind: 0xD0 and 0xD4 both give 2, ROR.
      shift(cx4, static_cast<uint8_t>((high - 0xC0) >> 3), n);
      return;
    }
    case 0xF0 >> 2: {  // SWAP
      const uint32_t a = cx4->a;
      cx4->a = cx4->gpr[op & 15];
      cx4->gpr[op & 15] = a;
      return;
    }
    case 0xF8 >> 2:  // CLEAR
      cx4->a = 0;
      cx4->p = 0;
      cx4->ram_data = 0;
      cx4->dpr = 0;
      return;
    case 0xFC >> 2:  // HALT
      cx4_halt(cx4);
      return;
    default:
      break;
  }
  switch (high) {
    case 0x59:  // SXB
      // The low byte's sign fills the upper bits: 0x80 becomes 0xFFFF80.
      cx4->a = static_cast<uint32_t>(static_cast<int8_t>(cx4->a)) & k24;
      set_nz(cx4, cx4->a);
      return;
    case 0x5A:  // SXW
      cx4->a = static_cast<uint32_t>(static_cast<int16_t>(cx4->a)) & k24;
      set_nz(cx4, cx4->a);
      return;
    // The loads of this group leave the flags as they were, so a test made before them still
    // holds.
    case 0x60: cx4->a = read_code(cx4, static_cast<uint8_t>(op)) & k24; return;
    case 0x61: cx4->mdr = read_code(cx4, static_cast<uint8_t>(op)) & k24; return;
    case 0x62: cx4->mar = read_code(cx4, static_cast<uint8_t>(op)) & k24; return;
    case 0x63: cx4->p = static_cast<uint16_t>(cx4->gpr[op & 15] & 0x7FFF); return;
    case 0x64: cx4->a = immediate; return;
    case 0x65: cx4->mdr = immediate; return;
    case 0x66: cx4->mar = immediate; return;
    case 0x67: cx4->p = immediate; return;
    case 0x68:  // RDRAM byte k, [A]
    case 0x69:
    case 0x6A:
    case 0x6C:  // RDRAM byte k, [DPR + i]
    case 0x6D:
    case 0x6E: {
      const uint32_t index = data_ram_index(high & 4 ? cx4->dpr + immediate : cx4->a);
      const uint32_t shift_bits = 8 * (high & 3u);
      // Only byte k changes: opcode 0x69 with RAM byte 0xAA turns 0x123456 into 0x12AA56.
      const uint32_t kept = cx4->ram_data & ~(0xFFu << shift_bits);
      cx4->ram_data = (kept | static_cast<uint32_t>(cx4->data_ram[index]) << shift_bits) & k24;
      return;
    }
    case 0x70:
    case 0x71:
    case 0x72:
    case 0x73: read_data_rom(cx4, cx4->a); return;
    case 0x74:
    case 0x75:
    case 0x76:
    // The index takes two bits from the high byte: 0x7512 reads word 0x112.
    case 0x77: read_data_rom(cx4, op & 0x3FFu); return;
    // This and the next opcode replace one half of P each: from 0x1234, 0x7C56 gives 0x1256 and
    // then 0x7D01 gives 0x0156.
    case 0x7C: cx4->p = static_cast<uint16_t>((cx4->p & 0x7F00) | immediate); return;
    case 0x7D: cx4->p = static_cast<uint16_t>((cx4->p & 0x00FF) | (op & 0x7F) << 8); return;
    case 0xE0: write_code(cx4, static_cast<uint8_t>(op), cx4->a); return;
    case 0xE1: write_code(cx4, static_cast<uint8_t>(op), cx4->mdr); return;
    case 0xE8:  // WRRAM byte k, [A]
    case 0xE9:
    case 0xEA:
    case 0xEC:  // WRRAM byte k, [DPR + i]
    case 0xED:
    case 0xEE: {
      const uint32_t index = data_ram_index(high & 4 ? cx4->dpr + immediate : cx4->a);
      cx4->data_ram[index] = static_cast<uint8_t>(cx4->ram_data >> (8 * (high & 3)));
      return;
    }
    default:
      return;
  }
}

}  // namespace

void cx4_execute(Cx4State* cx4) {
  if (!cx4_cache_load(cx4)) {
    cx4_halt(cx4);
    return;
  }
  // Copied out before PC moves, because advance_pc may refill or switch the page. Should that
  // advance halt the chip, this word is still executed.
  const uint16_t op = cx4->cache[cx4->cache_page][cx4->pc];
  advance_pc(cx4);
  cx4_tick(cx4, 1);
  cx4->instruction_count++;
  execute_op(cx4, op);
}

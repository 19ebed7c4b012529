// Index of this file
// [SECTION] Memory
// [SECTION] Arithmetic unit
// [SECTION] Registers
// [SECTION] Bus and record

#include "game/sa1_setup.h"

#include <new>

#include "coprocessors/sa1.h"
#include "core/cpu/interp.h"
#include "core/machine/address.h"

//-----------------------------------------------------------------------------
// [SECTION] Memory
//-----------------------------------------------------------------------------

namespace {

inline uint8_t bit_of(uint8_t value, int n) { return static_cast<uint8_t>(value >> n & 1); }

// Both the pointer and the size must be set. The size test also keeps the modulo in `bwram_read`
// and `bwram_write` from dividing by zero.
bool has_bwram(const Sa1State* sa1) { return sa1->bwram && sa1->bwram_size; }

// A BW-RAM byte the SA-1 reads or writes, at an offset taken modulo the size.
uint8_t bwram_read(const Sa1State* sa1, uint32_t offset) {
  // Offsets past the end wrap, so a 32 KiB RAM shows offset 0x8010 as 0x0010. Without BW-RAM the
  // read gives the last bus value.
  return has_bwram(sa1) ? sa1->bwram[offset % sa1->bwram_size] : sa1->regs[kSa1SetupOpenBus];
}
// A write without BW-RAM, or one that `sa1_bwram_writable` rejects, is dropped without a sign to
// the caller. The protection check gets the offset before it is wrapped.
void bwram_write(Sa1State* sa1, uint32_t offset, uint8_t value) {
  if (has_bwram(sa1) && sa1_bwram_writable(sa1, offset)) sa1->bwram[offset % sa1->bwram_size] = value;
}

// The bitmap view: pixel `index` of 4 bits (two a byte) or 2 bits (four).
uint8_t bitmap_read(const Sa1State* sa1, uint32_t index) {
  // The lowest-numbered pixel sits in the lowest bits: at 2 bits, pixel 5 is bits 2-3 of byte 1;
  // at 4 bits, it is the high nibble of byte 2.
  if (sa1->regs[kSa1SetupBitmapDepth]) return (bwram_read(sa1, index >> 2) >> ((index & 3) * 2)) & 3;
  return (bwram_read(sa1, index >> 1) >> ((index & 1) * 4)) & 15;
}
void bitmap_write(Sa1State* sa1, uint32_t index, uint8_t value) {
  const bool two_bits = sa1->regs[kSa1SetupBitmapDepth] != 0;
  const uint32_t offset = two_bits ? index >> 2 : index >> 1;
  const uint32_t shift = two_bits ? (index & 3) * 2 : (index & 1) * 4;
  const uint8_t mask = static_cast<uint8_t>((two_bits ? 3 : 15) << shift);
  const uint8_t old = bwram_read(sa1, offset);
  // The neighbouring pixels in the byte must survive, hence the read, merge and write. At 4 bits,
  // writing $A to pixel 5 over a byte of $3C gives mask $F0 and stores $AC. Excess high bits of
  // `value` are masked off.
  bwram_write(sa1, offset, static_cast<uint8_t>((old & ~mask) | ((value << shift) & mask)));
}

// The SA-1's own vectors, in bank 0 where its interrupt entry reads them.
int32_t vector_byte(const Sa1State* sa1, uint32_t address) {
  switch (address) {
    // The vectors start at even addresses, so the lowest address bit picks the low or the high
    // byte.
    case 0xFFEA: case 0xFFEB: return sa1->regs[kSa1RegNmiVector + (address & 1)];
    case 0xFFEE: case 0xFFEF: return sa1->regs[kSa1RegIrqVector + (address & 1)];
    case 0xFFFC: case 0xFFFD: return sa1->regs[kSa1RegResetVector + (address & 1)];
    // -1 lies outside the byte range, so the caller can tell "no vector here" from a vector byte
    // of 0.
    default: return -1;
  }
}

//-----------------------------------------------------------------------------
// [SECTION] Arithmetic unit
//-----------------------------------------------------------------------------

int64_t math_result(const Sa1State* sa1) {
  uint64_t value = 0;
  for (int i = 4; i >= 0; i--) value = value << 8 | sa1->regs[kSa1SetupMathResult + i];
  // 40 bits, signed.
  return static_cast<int64_t>(value << 24) >> 24;
}

// Stores the low 40 bits, lowest byte first, and drops the rest, so callers may pass a
// sign-extended negative value.
void set_math_result(Sa1State* sa1, uint64_t value) {
  for (int i = 0; i < 5; i++) sa1->regs[kSa1SetupMathResult + i] = static_cast<uint8_t>(value >> (8 * i));
}

// $2254 written: multiply (signed 16 x 16), divide (signed 16 by unsigned 16,
// the quotient rounded down so that the remainder is never negative; by
// zero both are 0) or add the product to the 40-bit sum.
void math_compute(Sa1State* sa1) {
  const int16_t a = static_cast<int16_t>(sa1_reg16(sa1, kSa1SetupMathA));
  const uint16_t b = sa1_reg16(sa1, kSa1SetupMathB);
  const uint8_t mode = sa1->regs[kSa1SetupMathMode];
  // Bit 1 is tested first, so mode 3 sums just as mode 2 does.
  if (mode & 2) {
    constexpr int64_t kLimit = int64_t{1} << 39;
    const int64_t sum = math_result(sa1) + int64_t{a} * static_cast<int16_t>(b);
    // The flag is only ever set here, so it stays up through later sums that fit, until a $2250
    // write with bit 1 clears it. The stored sum itself wraps to 40 bits.
    if (sum >= kLimit || sum < -kLimit) sa1->regs[kSa1SetupMathOverflow] = 0x80;
    set_math_result(sa1, static_cast<uint64_t>(sum));
  } else if (mode & 1) {
    int32_t quotient = 0, remainder = 0;
    if (b) {
      quotient = a / b;
      remainder = a % b;
      // C++ division truncates toward zero, so a negative remainder needs one step down: -7 / 2
      // gives -3 remainder -1, which becomes -4 remainder 1.
      if (remainder < 0) {
        quotient--;
        remainder += b;
      }
    }
    // Quotient in bytes 0-1, remainder in bytes 2-3, byte 4 zero: -7 / 2 is stored as FC FF 01 00
    // 00. The casts to 16 bits stop a negative quotient from spilling into the remainder.
    set_math_result(sa1, static_cast<uint64_t>(static_cast<uint16_t>(quotient) | uint64_t{static_cast<uint16_t>(remainder)} << 16));
  } else {
    // A negative product fills all five bytes with its sign: -2 x 3 is stored as FA FF FF FF FF.
    set_math_result(sa1, static_cast<uint64_t>(int64_t{a} * static_cast<int16_t>(b)));
  }
}

//-----------------------------------------------------------------------------
// [SECTION] Registers
//-----------------------------------------------------------------------------

uint8_t register_read(Sa1State* sa1, uint16_t address) {
  const uint8_t* r = sa1->regs;
  switch (address) {
    case 0x2301:
      // The shifts rely on each flag byte being 0 or 1; a larger value would spill into its
      // neighbours' bits.
      return static_cast<uint8_t>(r[kSa1RegCpuIrqFlag] << 7 | r[kSa1RegTimerIrqFlag] << 6 | r[kSa1RegDmaIrqFlag] << 5 |
                                  r[kSa1RegNmiFlag] << 4 | (r[kSa1RegMessageToSa1] & 0x0F));
    // The horizontal position is reported in units of four `timer_h` counts: 1364 reads as 341,
    // that is $55 here and $01 at $2303.
    case 0x2302: return static_cast<uint8_t>(sa1->timer_h >> 2);
    case 0x2303: return static_cast<uint8_t>(sa1->timer_h >> 10);
    case 0x2304: return static_cast<uint8_t>(sa1->timer_v);
    case 0x2305: return static_cast<uint8_t>(sa1->timer_v >> 8);
    case 0x2306: case 0x2307: case 0x2308: case 0x2309: case 0x230A: return r[kSa1SetupMathResult + (address - 0x2306)];
    case 0x230B: return r[kSa1SetupMathOverflow];
    // Addresses without a read case, the write-only registers among them, give the last bus value.
    default: return r[kSa1SetupOpenBus];
  }
}

void register_write(Sa1State* sa1, uint16_t address, uint8_t value) {
  uint8_t* r = sa1->regs;
  switch (address) {
    case 0x2209:
      // Bit 7 can only raise the request; writing it as 0 leaves a pending one alone. The other
      // fields are replaced on each write.
      if (bit_of(value, 7)) r[kSa1RegSa1IrqFlag] = 1;
      r[kSa1RegIrqVectorSwitch] = bit_of(value, 6);
      r[kSa1RegNmiVectorSwitch] = bit_of(value, 4);
      r[kSa1RegMessageToCpu] = value & 0x0F;
      break;
    case 0x220A:
      r[kSa1RegCpuIrqEnable] = bit_of(value, 7);
      r[kSa1RegTimerIrqEnable] = bit_of(value, 6);
      r[kSa1RegDmaIrqEnable] = bit_of(value, 5);
      r[kSa1RegNmiEnable] = bit_of(value, 4);
      break;
    case 0x220B:
      // Each 1 bit acknowledges its own flag and a 0 bit leaves it: $40 clears the timer flag
      // alone.
      if (bit_of(value, 7)) r[kSa1RegCpuIrqFlag] = 0;
      if (bit_of(value, 6)) r[kSa1RegTimerIrqFlag] = 0;
      if (bit_of(value, 5)) r[kSa1RegDmaIrqFlag] = 0;
      if (bit_of(value, 4)) r[kSa1RegNmiFlag] = 0;
      break;
    case 0x220C: case 0x220D: r[kSa1RegCpuNmiVector + (address & 1)] = value; break;
    case 0x220E: case 0x220F: r[kSa1RegCpuIrqVector + (address & 1)] = value; break;
    case 0x2210:
      r[kSa1RegTimerLinear] = bit_of(value, 7);
      r[kSa1RegTimerVMatch] = bit_of(value, 1);
      r[kSa1RegTimerHMatch] = bit_of(value, 0);
      break;
    case 0x2211:
      // The written value does not matter; any write restarts both counters.
      sa1->timer_h = 0;
      sa1->timer_v = 0;
      break;
    case 0x2212: r[kSa1RegTimerHValue] = value; break;
    // Match values are 9 bits wide, so just bit 0 of the high byte is kept.
    case 0x2213: r[kSa1RegTimerHValue + 1] = value & 1; break;
    case 0x2214: r[kSa1RegTimerVValue] = value; break;
    case 0x2215: r[kSa1RegTimerVValue + 1] = value & 1; break;
    case 0x2225: r[kSa1SetupBwramWindow] = value; break;
    case 0x2227: r[kSa1RegBwramWriteSa1] = bit_of(value, 7); break;
    case 0x222A: r[kSa1SetupIramWriteMask] = value; break;
    case 0x2230:
      r[kSa1RegDmaEnable] = bit_of(value, 7);
      r[kSa1RegCharDma] = bit_of(value, 5);
      r[kSa1RegCharType] = bit_of(value, 4);
      r[kSa1RegDmaDestination] = bit_of(value, 2);
      r[kSa1RegDmaSource] = value & 3;
      break;
    case 0x2231: case 0x2232: case 0x2233: case 0x2234: case 0x2235: case 0x2236: case 0x2237:
      sa1_write_dma_register(sa1, address, value);
      break;
    case 0x2238: r[kSa1RegDmaCount] = value; break;
    case 0x2239: r[kSa1RegDmaCount + 1] = value; break;
    case 0x223F: r[kSa1SetupBitmapDepth] = bit_of(value, 7); break;
    case 0x2250:
      r[kSa1SetupMathMode] = value & 3;
      // Choosing the sum mode starts a new sum, even when that mode was already selected. The
      // other modes leave the old result readable until the next computation.
      if (value & 2) {
        set_math_result(sa1, 0);
        r[kSa1SetupMathOverflow] = 0;
      }
      break;
    case 0x2251: case 0x2252: r[kSa1SetupMathA + (address - 0x2251)] = value; break;
    case 0x2253: r[kSa1SetupMathB] = value; break;
    case 0x2254:
      // The high byte must be stored before the call, because `math_compute` reads both operands
      // from the register block. A is left in place, so a program can write B alone to reuse it.
      r[kSa1SetupMathB + 1] = value;
      math_compute(sa1);
      break;
    default:
      break;
  }
}

//-----------------------------------------------------------------------------
// [SECTION] Bus and record
//-----------------------------------------------------------------------------

uint8_t sa1_bus_read(Sa1State* sa1, uint32_t address24) {
  const uint8_t bank = snes_bank_of(address24);
  const uint16_t address = snes_offset_of(address24);
  if (snes_is_system_bank(bank)) {
    if (address < 0x0800) return sa1->iram[address];
    if (snes_in_range(address, 0x2200, 0x23FF)) return register_read(sa1, address);
    if (snes_in_range(address, 0x3000, 0x37FF)) return sa1->iram[address & 0x7FF];
    if (snes_in_range(address, 0x6000, 0x7FFF)) {
      const uint8_t window = sa1->regs[kSa1SetupBwramWindow];
      // In the bitmap view the block number counts pixels, not bytes: window $81 starts at pixel
      // 0x2000, which is byte 0x1000 at 4 bits a pixel.
      if (window & 0x80) return bitmap_read(sa1, uint32_t{window & 0x7Fu} * 0x2000 + (address & 0x1FFF));
      // Window $02 and address $6010 give BW-RAM offset 0x4010.
      return bwram_read(sa1, uint32_t{window & 0x1Fu} * 0x2000 + (address & 0x1FFF));
    }
    if (address >= 0x8000) {
      // This must come before the ROM read, which would otherwise supply the cartridge's bytes for
      // the vectors.
      if (bank == 0x00) {
        if (const int32_t vector = vector_byte(sa1, address); vector >= 0) return static_cast<uint8_t>(vector);
      }
      // Bank 0's replaced vectors are the SA-1's own above; $80:FFEA-FFEF
      // shows what the main CPU would read there.
      return sa1_mmc_rom_read(sa1, bank, address, sa1->regs[kSa1SetupOpenBus]);
    }
    return sa1->regs[kSa1SetupOpenBus];
  }
  // The low bank nibble becomes offset bits 16-19, so $41:0010 is offset 0x10010, wrapped to the
  // RAM size in `bwram_read`.
  if (bank >= 0x40 && bank <= 0x4F) return bwram_read(sa1, (uint32_t{bank} & 0x0F) << 16 | address);
  // The address is a pixel number here: $61:0000 is pixel 0x10000, found in byte 0x8000 at 4 bits
  // a pixel.
  if (bank >= 0x60 && bank <= 0x6F) return bitmap_read(sa1, (uint32_t{bank} & 0x0F) << 16 | address);
  if (bank >= 0xC0) return sa1_mmc_rom_read(sa1, bank, address, sa1->regs[kSa1SetupOpenBus]);
  return sa1->regs[kSa1SetupOpenBus];
}

uint8_t sa1_bus_read8(void* context, uint32_t address) {
  Sa1State* sa1 = static_cast<Sa1State*>(context);
  const uint8_t value = sa1_bus_read(sa1, address);
  // Stored after the read, since an unmapped address must still see the value of the access before
  // this one.
  sa1->regs[kSa1SetupOpenBus] = value;
  return value;
}

void sa1_bus_write8(void* context, uint32_t address24, uint8_t value) {
  Sa1State* sa1 = static_cast<Sa1State*>(context);
  const uint8_t bank = snes_bank_of(address24);
  const uint16_t address = snes_offset_of(address24);
  // Recorded before the address is decoded, so a write that is ignored or masked still changes
  // what a later unmapped read returns.
  sa1->regs[kSa1SetupOpenBus] = value;
  if (snes_is_system_bank(bank)) {
    const bool iram_low = address < 0x0800, iram_high = snes_in_range(address, 0x3000, 0x37FF);
    if (iram_low || iram_high) {
      // Each mask bit guards one 256-byte page, and both I-RAM ranges share the bits: $3412 is
      // page 4, so bit 4 must be set for iram[0x412] to change.
      if (sa1->regs[kSa1SetupIramWriteMask] >> ((address >> 8) & 7) & 1) sa1->iram[address & 0x7FF] = value;
    } else if (snes_in_range(address, 0x2200, 0x23FF)) {
      register_write(sa1, address, value);
    } else if (snes_in_range(address, 0x6000, 0x7FFF)) {
      const uint8_t window = sa1->regs[kSa1SetupBwramWindow];
      if (window & 0x80)
        bitmap_write(sa1, uint32_t{window & 0x7Fu} * 0x2000 + (address & 0x1FFF), value);
      else
        bwram_write(sa1, uint32_t{window & 0x1Fu} * 0x2000 + (address & 0x1FFF), value);
    }
  } else if (bank >= 0x40 && bank <= 0x4F) {
    bwram_write(sa1, (uint32_t{bank} & 0x0F) << 16 | address, value);
  } else if (bank >= 0x60 && bank <= 0x6F) {
    bitmap_write(sa1, (uint32_t{bank} & 0x0F) << 16 | address, value);
  }
}

}  // namespace

void sa1_setup_bind_bus(InterpCpu* cpu, Sa1State* sa1) {
  // The byte callbacks cast this pointer back to `Sa1State`, so the record must live as long as
  // the CPU uses this bus.
  cpu->context = sa1;
  cpu->read8 = sa1_bus_read8;
  cpu->write8 = sa1_bus_write8;
  // Clears any 16-bit handlers the CPU had from another bus, leaving just the byte callbacks
  // above.
  cpu->read16 = nullptr;
  cpu->write16 = nullptr;
}

Sa1State* sa1_setup_create(uint8_t* rom, uint32_t rom_size, uint8_t* bwram, uint32_t bwram_size) {
  Sa1State* sa1 = new (std::nothrow) Sa1State();
  InterpCpu* cpu = new (std::nothrow) InterpCpu();
  // Either allocation may have failed alone; deleting the null one does nothing, so the other is
  // not leaked.
  if (!sa1 || !cpu) {
    delete sa1;
    delete cpu;
    return nullptr;
  }
  // Only the pointers are kept: the caller still owns ROM and BW-RAM and must keep them alive
  // while the record is in use.
  sa1->rom = rom;
  sa1->rom_size = rom ? rom_size : 0;
  sa1->bwram = bwram;
  // A null pointer forces the size to 0, so the pair never claims memory that is not there.
  sa1->bwram_size = bwram ? bwram_size : 0;
  sa1->cpu = cpu;
  sa1_setup_bind_bus(cpu, sa1);
  return sa1;
}

void sa1_setup_destroy(Sa1State* sa1) {
  if (!sa1) return;
  // The CPU goes first because its pointer is held in the record. ROM and BW-RAM are left to their
  // owner.
  delete sa1->cpu;
  delete sa1;
}

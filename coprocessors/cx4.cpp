// Index of this file
// [SECTION] Register window
// [SECTION] Main-CPU side
// [SECTION] Chip-side bus
// [SECTION] Catch-up
// [SECTION] Reset, re-base, save state and data ROM
// [SECTION] Operations table

#include "coprocessors/cx4.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "coprocessors/cx4_internal.h"
#include "core/cart/cart_chips.h"
#include "core/machine/address.h"
#include "host/base/state_stream.h"

//-----------------------------------------------------------------------------
// [SECTION] Register window
//-----------------------------------------------------------------------------

namespace {

// Offsets of the registers within the 1 KiB window (address & $3FF).
constexpr uint16_t kRegDmaSource = 0x340;
// Multi-byte registers are named by their low byte and packed without gaps: the source fills
// $340-$342, this length $343-$344, the target $345-$347.
constexpr uint16_t kRegDmaLength = 0x343;
constexpr uint16_t kRegDmaTarget = 0x345;
constexpr uint16_t kRegCachePage = 0x348;
constexpr uint16_t kRegProgramBase = 0x349;
constexpr uint16_t kRegPageLock = 0x34C;
constexpr uint16_t kRegStartPb = 0x34D;
constexpr uint16_t kRegStartPc = 0x34F;
constexpr uint16_t kRegWaits = 0x350;
constexpr uint16_t kRegIrqMask = 0x351;
constexpr uint16_t kRegRomBit = 0x352;
constexpr uint16_t kRegHalt = 0x353;
constexpr uint16_t kRegSuspendFirst = 0x355;
constexpr uint16_t kRegSuspendLast = 0x35C;
constexpr uint16_t kRegResume = 0x35D;
constexpr uint16_t kRegIrqAck = 0x35E;
constexpr uint16_t kRegVectors = 0x360;
constexpr uint16_t kRegGprLow = 0x380;   // GPR bytes: $7F80-$7FAF
constexpr uint16_t kRegGprHigh = 0x3C0;  // and their mirror at $7FC0-$7FEF

inline uint8_t byte_of(uint32_t value, unsigned index) { return static_cast<uint8_t>(value >> (8 * index)); }
// Clears one byte lane and ORs the new byte in, leaving the other lanes alone: value $123456,
// index 1, byte $AB gives $12AB56. The index must stay below 4, or the shift runs past 32 bits.
inline uint32_t with_byte(uint32_t value, unsigned index, uint8_t byte) {
  const unsigned shift = 8 * index;
  return (value & ~(0xFFu << shift)) | static_cast<uint32_t>(byte) << shift;
}

// Bit 0 is a suspension, bit 1 the IRQ flag, bit 6 "running or busy" and bit 7 "busy". A chip
// executing a program therefore shows $40, one with a cache load, DMA or bus access pending $C0
// even when halted, and a halted one with nothing pending neither bit.
uint8_t status_byte(const Cx4State* cx4) {
  uint8_t status = static_cast<uint8_t>((cx4->suspend_enable ? 1 : 0) | (cx4->irq_flag ? 2 : 0));
  if (cx4_busy(cx4))
    status |= 0xC0;
  else if (!cx4->halted)
    status |= 0x40;
  return status;
}

// The GPR byte a window offset names, or null outside the two GPR ranges.
uint32_t* gpr_of(Cx4State* cx4, uint16_t offset, unsigned* byte) {
  if (!((offset >= kRegGprLow && offset < kRegGprLow + 48) || (offset >= kRegGprHigh && offset < kRegGprHigh + 48)))
    return nullptr;
  // Both ranges start on a multiple of $40, so the low six bits give the same index for a register
  // and its mirror. Offsets $384 and $3C4 both give 4, which is byte 1 of gpr[1]; the range test
  // above keeps the index below 48, so gpr[15] is the last one reached.
  const unsigned index = offset & 0x3F;
  *byte = index % 3;
  return &cx4->gpr[index / 3];
}

// The multi-byte ranges are tried first, then the GPRs, then the single registers, and whatever is
// left from $353 to $35F reads as the status byte. Offsets nothing claims read 0.
uint8_t register_read(Cx4State* cx4, uint16_t offset) {
  offset &= 0x3FF;
  if (offset >= kRegDmaSource && offset < kRegDmaSource + 3) return byte_of(cx4->dma_source, offset - kRegDmaSource);
  if (offset >= kRegDmaLength && offset < kRegDmaLength + 2) return byte_of(cx4->dma_length, offset - kRegDmaLength);
  if (offset >= kRegDmaTarget && offset < kRegDmaTarget + 3) return byte_of(cx4->dma_target, offset - kRegDmaTarget);
  if (offset >= kRegProgramBase && offset < kRegProgramBase + 3)
    return byte_of(cx4->program_base, offset - kRegProgramBase);
  if (offset >= kRegStartPb && offset < kRegStartPb + 2) return byte_of(cx4->start_pb, offset - kRegStartPb);
  if (offset >= kRegVectors && offset < kRegVectors + 32) return cx4->vectors[offset - kRegVectors];
  unsigned byte = 0;
  if (const uint32_t* gpr = gpr_of(cx4, offset, &byte)) return byte_of(*gpr, byte);
  switch (offset) {
    case kRegCachePage: return cx4->cache_page;
    case kRegPageLock: return static_cast<uint8_t>(cx4->page_lock[1] << 1 | cx4->page_lock[0]);
    case kRegStartPc: return cx4->start_pc;
    case kRegWaits: return static_cast<uint8_t>(cx4->rom_wait << 4 | cx4->ram_wait);
    case kRegIrqMask: return cx4->irq_mask;
    case kRegRomBit: return cx4->rom_bit;
    // These two lie inside the status range tested below, so they have to be caught here to read
    // 0.
    case 0x358:
    case 0x35A: return 0;
    default: break;
  }
  if (offset >= kRegHalt && offset <= 0x35F) return status_byte(cx4);
  return 0;
}

// A start through $7F4F while halted, logged for finding a game's programs.
void start_program(Cx4State* cx4) {
  cx4->pb = cx4->start_pb;
  cx4->pc = cx4->start_pc;
  cx4->halted = 0;
  // The log is a ring: start_count keeps growing and the modulo picks the slot, so the 4,097th
  // start overwrites entry 0. The sequence number stored in the entry tells which start it was.
  Cx4StartLogEntry& entry = cx4->start_log[cx4->start_count % kCx4StartLogSize];
  entry = Cx4StartLogEntry{cx4->start_count, cx4->pb, cx4->pc, 0, cx4->program_base};
  cx4->start_count++;
}

// Writes mostly just store a value, but a few offsets trigger work, and some of those do so only
// while the chip is halted. The work itself is merely flagged here; run_pass does it during a
// later cx4_run.
void register_write(Cx4State* cx4, uint16_t offset, uint8_t value) {
  offset &= 0x3FF;
  if (offset >= kRegDmaSource && offset < kRegDmaSource + 3) {
    cx4->dma_source = with_byte(cx4->dma_source, offset - kRegDmaSource, value) & 0xFFFFFF;
    return;
  }
  if (offset >= kRegDmaLength && offset < kRegDmaLength + 2) {
    cx4->dma_length = static_cast<uint16_t>(with_byte(cx4->dma_length, offset - kRegDmaLength, value));
    return;
  }
  if (offset >= kRegDmaTarget && offset < kRegDmaTarget + 3) {
    cx4->dma_target = with_byte(cx4->dma_target, offset - kRegDmaTarget, value) & 0xFFFFFF;
    // The top byte of the target is the DMA trigger, so source, length and the two lower target
    // bytes have to be in place before it. While a program runs the address is stored but no
    // transfer starts.
    if (offset == kRegDmaTarget + 2 && cx4->halted) cx4->dma_active = 1;
    return;
  }
  if (offset >= kRegProgramBase && offset < kRegProgramBase + 3) {
    cx4->program_base = with_byte(cx4->program_base, offset - kRegProgramBase, value) & 0xFFFFFF;
    return;
  }
  if (offset >= kRegStartPb && offset < kRegStartPb + 2) {
    cx4->start_pb = static_cast<uint16_t>(with_byte(cx4->start_pb, offset - kRegStartPb, value) & 0x7FFF);
    return;
  }
  if (offset >= kRegVectors && offset < kRegVectors + 32) {
    cx4->vectors[offset - kRegVectors] = value;
    return;
  }
  unsigned byte = 0;
  if (uint32_t* gpr = gpr_of(cx4, offset, &byte)) {
    *gpr = with_byte(*gpr, byte, value) & 0xFFFFFF;
    return;
  }
  if (offset >= kRegSuspendFirst && offset <= kRegSuspendLast) {
    cx4->suspend_enable = 1;
    // The offset itself carries the duration and the value written is ignored: $355 gives 0, which
    // run_pass takes as "until resumed", $356 gives 32 cycles and $35C gives 7 x 32 = 224, which
    // still fits the byte.
    cx4->suspend_duration = static_cast<uint8_t>((offset - kRegSuspendFirst) * 32);
    return;
  }
  switch (offset) {
    case kRegCachePage:
      cx4->cache_page = value & 1;
      // The page number changes at any time, but a load is requested only while halted.
      if (cx4->halted) cx4->cache_load_pending = 1;
      break;
    case kRegPageLock:
      cx4->page_lock[0] = value & 1;
      cx4->page_lock[1] = (value >> 1) & 1;
      break;
    case kRegStartPc:
      cx4->start_pc = value;
      // Writing the start PC is what launches the program, so the start PB must be written first.
      // While the chip is running the value is only stored, and no start follows when it halts
      // later.
      if (cx4->halted) start_program(cx4);
      break;
    case kRegWaits:
      cx4->ram_wait = value & 7;
      cx4->rom_wait = (value >> 4) & 7;
      break;
    case kRegIrqMask:
      cx4->irq_mask = value & 1;
      // Masking also withdraws an IRQ that is already raised, both the status flag and the line to
      // the main CPU. Clearing the mask later does not bring it back.
      if (value & 1) cx4->irq_flag = cx4->irq_line = 0;
      break;
    case kRegRomBit:
      cx4->rom_bit = value & 1;
      break;
    case kRegHalt:
      // Ending a refused DMA ends the DMA too: left active, it would keep the
      // chip busy, and the main CPU's vectors on the chip's, for good.
      if (cx4->lock) cx4->dma_active = 0;
      cx4->lock = 0;
      cx4->halted = 1;
      break;
    case kRegResume:
      cx4->suspend_enable = 0;
      break;
    case kRegIrqAck:
      cx4->irq_flag = 0;
      break;
    default:
      break;
  }
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] Main-CPU side
//-----------------------------------------------------------------------------

namespace {

// $6000-$7FFF: bits 10-11 of the address both set is the register window,
// anything else data RAM at address & $FFF (below 3 KiB).
inline bool in_window(uint16_t address) { return address >= 0x6000 && address <= 0x7FFF; }
inline bool is_register_window(uint16_t address) { return (address & 0x0C00) == 0x0C00; }

}  // namespace

uint8_t cx4_cpu_read(Cx4State* cx4, uint16_t address) {
  if (!cx4 || !in_window(address)) return 0;
  if (is_register_window(address)) return register_read(cx4, address & 0x3FF);
  // Bits 10 and 11 are not both set here, so the masked address is at most $BFF, the last of the
  // 3,072 bytes. The register-window test has to come first for this index to stay in bounds.
  return cx4->data_ram[address & 0xFFF];
}

void cx4_cpu_write(Cx4State* cx4, uint16_t address, uint8_t value) {
  if (!cx4 || !in_window(address)) return;
  if (is_register_window(address))
    register_write(cx4, address & 0x3FF, value);
  else
    cx4->data_ram[address & 0xFFF] = value;
}

uint8_t cx4_read_vector(Cx4State* cx4, uint16_t address) {
  // Maps the main CPU's vector page onto the registers by its low six bits: $FFEE gives $340 + $2E
  // = $36E, which is vectors[14]. Addresses $FFE0-$FFFF land on the 32 vector bytes, those below
  // on the DMA and control registers.
  return cx4 ? register_read(cx4, static_cast<uint16_t>(kRegDmaSource + (address & 0x3F))) : 0;
}

bool cx4_busy(const Cx4State* cx4) {
  // Executing a program does not count as busy by itself; only these three pending operations do.
  // cx4_chip_vector depends on this to decide whose vectors the main CPU sees.
  return cx4 && (cx4->cache_load_pending || cx4->dma_active || cx4->bus_pending);
}

bool cx4_irq_pending(const Cx4State* cx4) { return cx4 && cx4->irq_line; }

uint8_t* cx4_data_ram_pointer(Cx4State* cx4, uint16_t address) {
  // The register window yields null because its accesses have side effects and assembled values,
  // which a plain pointer would bypass.
  if (!cx4 || !in_window(address) || is_register_window(address)) return nullptr;
  return cx4->data_ram + (address & 0xFFF);
}

//-----------------------------------------------------------------------------
// [SECTION] Chip-side bus
//-----------------------------------------------------------------------------

bool cx4_is_rom_address(uint32_t address) { return (address & 0x408000) == 0x8000 || address >= 0xC00000; }

// HiROM boards decode $6000-$7FFF of banks $30-$3F and $B0-$BF, since bit 23 is not compared; the
// others decode $0000-$7FFF of banks $70-$77.
bool cx4_is_sram_address(const Cx4State* cx4, uint32_t address) {
  return cx4->hirom ? (address & 0x70E000) == 0x306000 : (address & 0xF88000) == 0x700000;
}

namespace {

inline uint32_t rom_offset(const Cx4State* cx4, uint32_t address) {
  // LoROM drops address bit 15 and closes the gap, so $01:8000 becomes offset $8000, right after
  // the 32 KiB of bank $00. HiROM uses the low 22 bits as they are.
  const uint32_t linear = cx4->hirom ? address & 0x3FFFFF : ((address >> 1) & 0x1F8000) | (address & 0x7FFF);
  // The modulo mirrors a small image over the whole range. It divides by rom_size, so callers must
  // rule out zero first.
  return linear % cx4->rom_size;
}

inline uint32_t sram_offset(const Cx4State* cx4, uint32_t address) {
  // Joins the small windows of successive banks into one linear space: 8 KiB per bank on HiROM,
  // where $31:6000 gives $2000, and 32 KiB per bank otherwise, where $71:0000 gives $8000.
  const uint32_t linear = cx4->hirom ? ((address >> 3) & 0x1E000) | (address & 0x1FFF)
                                     : ((address >> 1) & 0x38000) | (address & 0x7FFF);
  return linear % cx4->sram_size;
}

inline bool in_chip_window(uint32_t address) {
  return snes_is_system_bank(snes_bank_of(address)) && in_window(snes_offset_of(address));
}

}  // namespace

uint8_t cx4_bus_read(Cx4State* cx4, uint32_t address) {
  address &= 0xFFFFFF;
  if (cx4_is_rom_address(address)) return cx4->rom && cx4->rom_size ? cx4->rom[rom_offset(cx4, address)] : 0;
  // Battery RAM must be tested before the chip's window: on HiROM boards $30:6000 matches both,
  // and the battery RAM has to win.
  if (cx4_is_sram_address(cx4, address))
    return cx4->sram && cx4->sram_size ? cx4->sram[sram_offset(cx4, address)] : 0;
  if (in_chip_window(address)) return cx4_cpu_read(cx4, snes_offset_of(address));
  return 0;
}

void cx4_bus_write(Cx4State* cx4, uint32_t address, uint8_t value) {
  address &= 0xFFFFFF;
  if (cx4_is_rom_address(address)) return;
  if (cx4_is_sram_address(cx4, address)) {
    if (cx4->sram && cx4->sram_size) cx4->sram[sram_offset(cx4, address)] = value;
    return;
  }
  if (in_chip_window(address)) cx4_cpu_write(cx4, snes_offset_of(address), value);
}

uint32_t cx4_access_cost(const Cx4State* cx4, uint32_t address) {
  address &= 0xFFFFFF;
  if (cx4_is_rom_address(address)) return cx4->rom_wait + 1u;
  if (cx4_is_sram_address(cx4, address)) return cx4->ram_wait + 1u;
  return 1;
}

//-----------------------------------------------------------------------------
// [SECTION] Catch-up
//-----------------------------------------------------------------------------

uint64_t cx4_cycles_for(uint64_t master_clocks, uint32_t* remainder) {
  // Whole seconds of master clocks convert exactly; only the part below one
  // second meets the rate, so no product can pass 2^64 at any uptime.
  const uint64_t seconds = master_clocks / kCx4MasterClockHz;
  // The remainder is a numerator over the master rate, not a count of clocks. For 21,477 clocks
  // and no remainder this is 429,540,000,000, which gives 19,999 cycles and carries 16,037,272
  // into the next call, so frequent small catch-ups lose nothing.
  const uint64_t rest = (master_clocks % kCx4MasterClockHz) * kCx4ClockHz + *remainder;
  *remainder = static_cast<uint32_t>(rest % kCx4MasterClockHz);
  return seconds * kCx4ClockHz + rest / kCx4MasterClockHz;
}

namespace {

// Nothing is pending and nothing can change until the main CPU writes a register, so cx4_run may
// skip the elapsed time instead of ticking through it.
bool idle(const Cx4State* cx4) { return !cx4_busy(cx4) && cx4->halted && !cx4->lock && !cx4->suspend_enable; }

// One pass: the first thing that applies.
void run_pass(Cx4State* cx4) {
  // The order is a priority: a locked chip does nothing but pass time, a suspended one holds back
  // loads, DMA and execution, and a pending cache load or DMA finishes before the program
  // continues.
  if (cx4->lock) {
    cx4_tick(cx4, 1);
  } else if (cx4->suspend_enable) {
    if (cx4->suspend_duration) {
      // A timed suspension is spent in one tick and then ends, so it can run past the cycles owed.
      // The excess is carried as negative owed_steps.
      cx4_tick(cx4, cx4->suspend_duration);
      cx4->suspend_enable = 0;
      cx4->suspend_duration = 0;
    } else {
      cx4_tick(cx4, 1);
    }
  } else if (cx4->cache_load_pending) {
    cx4_cache_load(cx4);
  } else if (cx4->dma_active) {
    cx4_dma(cx4);
  } else if (cx4->halted) {
    // cx4_run returns early for a chip that is idle from the start, so this is reached when it
    // comes to rest partway through a catch-up; the rest of the time is then used up cycle by
    // cycle.
    cx4_tick(cx4, 1);
  } else {
    cx4_execute(cx4);
  }
}

}  // namespace

void cx4_run(Cx4State* cx4, uint64_t master_clock) {
  static bool guard_reported = false;
  // A nested call made while a pass is running returns before it touches last_master_clock, so the
  // outer run's accounting stays intact.
  if (!cx4 || cx4->reentry_guard) return;
  const uint64_t previous = cx4->last_master_clock;
  cx4->last_master_clock = master_clock;
  if (master_clock <= previous) return;
  // Adds to what the last run left, which is zero or negative after an overshoot: with -30 owed,
  // 20 new cycles give -10 and nothing runs yet.
  cx4->owed_steps += static_cast<int64_t>(cx4_cycles_for(master_clock - previous, &cx4->clock_remainder));
  if (cx4->owed_steps <= 0) return;
  if (idle(cx4)) {
    // Time spent idle is dropped rather than saved up; otherwise a program started later would at
    // once run through the whole backlog.
    cx4->owed_steps = 0;
    return;
  }
  cx4->reentry_guard = 1;
  // With at least one cycle used per pass, owed_steps passes are enough; the extra 4,096 leave
  // room for passes that use none. Running out means the chip makes no progress, and the loop ends
  // instead of hanging the emulator.
  int64_t passes = cx4->owed_steps + 4096;
  for (; passes > 0; passes--) {
    run_pass(cx4);
    if (cx4->owed_steps <= 0) break;
  }
  // Only a loop that ran out gets here with zero, since the break leaves at least 1. The message
  // is printed once per process, and the remaining debt is dropped so that the next call starts
  // afresh.
  if (passes <= 0) {
    if (!guard_reported) fputs("[cx4] sync guard tripped — DSP is not converging\n", stderr);
    guard_reported = true;
    cx4->owed_steps = 0;
  }
  cx4->reentry_guard = 0;
}

//-----------------------------------------------------------------------------
// [SECTION] Reset, re-base, save state and data ROM
//-----------------------------------------------------------------------------

void cx4_reset(Cx4State* cx4) {
  if (!cx4) return;
  memset(cx4->cache, 0, sizeof cx4->cache);
  memset(cx4->data_ram, 0, sizeof cx4->data_ram);
  // Clears the register block, the control block and the call stack in one sweep, relying on their
  // being contiguous in the struct. The ROM and SRAM bindings follow the call stack and survive.
  // The non-zero defaults below lie inside this span, so they must be set after it.
  memset(&cx4->pb, 0, offsetof(Cx4State, call_stack) + sizeof cx4->call_stack - offsetof(Cx4State, pb));
  cx4->halted = 1;
  cx4->rom_bit = 1;
  cx4->rom_wait = 3;
  cx4->ram_wait = 3;
  // These fields sit behind the bindings, outside the span cleared above, and need clearing one by
  // one.
  cx4->irq_line = 0;
  cx4->owed_steps = 0;
  cx4->clock_remainder = 0;
  cx4->last_master_clock = 0;
}

void cx4_rebase_clock(Cx4State* cx4, uint64_t master_clock) {
  if (cx4) cx4->last_master_clock = master_clock;
}

namespace {

// A loaded value is only ever one the chip could hold, so that no index or
// loop bound taken from a file leaves the record or runs away.
void sanitize(Cx4State* cx4) {
  constexpr uint32_t k24 = 0xFFFFFF;
  cx4->pb &= 0x7FFF;
  cx4->p &= 0x7FFF;
  cx4->start_pb &= 0x7FFF;
  for (uint8_t* flag : {&cx4->n, &cx4->z, &cx4->c, &cx4->v, &cx4->irq_flag, &cx4->lock, &cx4->halted,
                        &cx4->irq_mask, &cx4->rom_bit, &cx4->suspend_enable, &cx4->cache_load_pending,
                        &cx4->page_lock[0], &cx4->page_lock[1], &cx4->dma_active, &cx4->bus_enable,
                        &cx4->bus_reading, &cx4->bus_writing, &cx4->irq_line})
    *flag = *flag ? 1 : 0;
  // Used as an index into the two cache pages, so a larger value from a file would reach outside
  // the array.
  cx4->cache_page &= 1;
  cx4->rom_wait &= 7;
  cx4->ram_wait &= 7;
  cx4->a &= k24;
  cx4->mul &= 0xFFFFFFFFFFFFull;
  cx4->mdr &= k24;
  cx4->rom_data &= k24;
  cx4->ram_data &= k24;
  cx4->mar &= k24;
  cx4->dpr &= k24;
  for (uint32_t& gpr : cx4->gpr) gpr &= k24;
  for (uint32_t& tag : cx4->page_tag) tag &= k24;
  cx4->program_base &= k24;
  cx4->dma_source &= k24;
  cx4->dma_target &= k24;
  cx4->bus_address &= k24;
  // Together these two lines leave a bus access either whole or absent: a countdown without the
  // enable flag is dropped, and without a countdown the enable and direction flags go too.
  if (!cx4->bus_enable) cx4->bus_pending = 0;
  if (!cx4->bus_pending) cx4->bus_enable = cx4->bus_reading = cx4->bus_writing = 0;
  // An entry is a 15-bit PB above an 8-bit PC, 23 bits in all.
  for (uint32_t& entry : cx4->call_stack) entry &= 0x7FFFFF;
  // cx4_cycles_for needs a remainder below the master rate.
  if (cx4->clock_remainder >= kCx4MasterClockHz) cx4->clock_remainder = 0;
  // Between catch-ups the chip owes nothing; a pass overshoots by at most one
  // whole DMA.
  constexpr int64_t kLongestPass = 65536 * 16;
  // A value out of range is replaced by 0, not clamped to the nearest limit.
  if (cx4->owed_steps > 0 || cx4->owed_steps < -kLongestPass) cx4->owed_steps = 0;
}

}  // namespace

// The sequence and sizes of these transfers are the save format in both directions, so a reordered
// or resized field makes existing states unreadable. The two blocks are copied as raw struct
// bytes, spare fields included, while the last three values go singly because pointers that must
// not be saved lie before them.
void cx4_serialize(Cx4State* cx4, StateStream* stream) {
  if (!cx4 || !stream) return;
  stream->transfer(stream, cx4->cache, sizeof cx4->cache);
  stream->transfer(stream, cx4->data_ram, sizeof cx4->data_ram);
  stream->transfer(stream, &cx4->pb, kCx4RegisterBlockSize);
  stream->transfer(stream, &cx4->lock, kCx4ControlBlockSize);
  stream->transfer(stream, cx4->call_stack, sizeof cx4->call_stack);
  state_transfer(stream, &cx4->irq_line);
  state_transfer(stream, &cx4->owed_steps);
  state_transfer(stream, &cx4->clock_remainder);
  if (stream->direction == kStateLoad && !stream->error) sanitize(cx4);
}

bool cx4_load_firmware(Cx4State* cx4, const uint8_t* bytes, size_t size) {
  if (!cx4 || !bytes || size != kCx4DataRomFileSize) return false;
  // Bytes $56, $34, $12 become the word $123456. The exact size check above keeps index 3 x 1023 +
  // 2 = 3071 within the file.
  for (uint32_t i = 0; i < kCx4DataRomWords; i++)
    cx4->data_rom[i] = bytes[3 * i] | bytes[3 * i + 1] << 8 | static_cast<uint32_t>(bytes[3 * i + 2]) << 16;
  cx4->data_rom_loaded = 1;
  return true;
}

//-----------------------------------------------------------------------------
// [SECTION] Operations table
//-----------------------------------------------------------------------------

// The cartridge map reaches the chip only through this table.
namespace {

void cx4_chip_run(void* chip, uint64_t clock) { cx4_run(static_cast<Cx4State*>(chip), clock); }
void cx4_chip_reset(void* chip) { cx4_reset(static_cast<Cx4State*>(chip)); }
void cx4_chip_serialize(void* chip, StateStream* stream) { cx4_serialize(static_cast<Cx4State*>(chip), stream); }
void cx4_chip_rebase(void* chip, uint64_t clock) { cx4_rebase_clock(static_cast<Cx4State*>(chip), clock); }
bool cx4_chip_irq(const void* chip) { return cx4_irq_pending(static_cast<const Cx4State*>(chip)); }
uint8_t cx4_chip_read(void* chip, uint32_t address, uint8_t) {
  // Only the 16-bit offset is passed on, so the bank is not checked here. The unnamed last
  // argument is ignored: outside the chip's window the read gives 0.
  return cx4_cpu_read(static_cast<Cx4State*>(chip), snes_offset_of(address));
}
void cx4_chip_write(void* chip, uint32_t address, uint8_t value) {
  cx4_cpu_write(static_cast<Cx4State*>(chip), snes_offset_of(address), value);
}
// The vectors at $FFC0-$FFFF come from the chip only while it works.
bool cx4_chip_vector(void* chip, uint32_t address, uint8_t* value) {
  Cx4State* cx4 = static_cast<Cx4State*>(chip);
  // Returning false leaves *value untouched.
  if (!cx4_busy(cx4)) return false;
  *value = cx4_read_vector(cx4, snes_offset_of(address));
  return true;
}
uint8_t* cx4_chip_pointer(void* chip, uint32_t address) {
  // The bank has to be checked here because cx4_data_ram_pointer sees only the offset; without
  // this, $7E:6000 in work RAM would yield the chip's data RAM.
  if (!snes_is_system_bank(snes_bank_of(address))) return nullptr;
  return cx4_data_ram_pointer(static_cast<Cx4State*>(chip), snes_offset_of(address));
}

}  // namespace

// The functions in this table cast their void pointer straight to Cx4State, so it may only be
// paired with a record of that type.
const CartChipOps kCx4ChipOps = {
    .name = "Cx4",
    .run = cx4_chip_run,
    .reset = cx4_chip_reset,
    .serialize = cx4_chip_serialize,
    .irq_line = cx4_chip_irq,
    .read = cx4_chip_read,
    .write = cx4_chip_write,
    .read_memory = nullptr,
    .write_memory = nullptr,
    .read_rom = nullptr,
    .override_read = cx4_chip_vector,
    .map_rom = nullptr,
    .pointer = cx4_chip_pointer,
    .set_bus_address = nullptr,
    .rebase = cx4_chip_rebase,
    .clocks_to_irq = nullptr,
};

/*
 * Finds translated function bodies by 24-bit program counter and runs them in place of interpreted
 * code. A call through aot_call_body tries the address itself, then its twin in the bank with bit
 * 7 flipped if both show the same ROM byte. Code in WRAM can change, so its live bytes must hash
 * to the value in the guard table before a body runs; a refusal is counted and reported now and
 * then. Both tables are searched by halving and must be sorted by ascending address.
 */
#include "core/cart/aot_table.h"

#include <cstdio>

#include "core/cart/cart.h"
#include "core/machine/address.h"
#include "core/machine/machine.h"

const AotBodyEntry* aot_body_table = nullptr;
uint32_t aot_body_count = 0;
const RamGuardEntry* aot_guard_table = nullptr;
uint32_t aot_guard_count = 0;

uint64_t aot_hit_count = 0;
uint64_t aot_miss_count = 0;

AotGuardWarning aot_guard_warnings[kAotGuardWarnSlots] = {};
int aot_guard_warning_fill = 0;

namespace {

// Searched when no guard table is registered; no 24-bit PC matches it.
const RamGuardEntry kGuardSentinel = {0xFFFFFFFFu, 0, 0};

constexpr uint32_t kFnvOffsetBasis = 0x811C9DC5u;
constexpr uint32_t kFnvPrime = 16777619u;

inline uint32_t pc24(uint32_t pc) { return pc & 0xFFFFFF; }
inline uint32_t mirror_pc(uint32_t pc) { return pc ^ 0x800000; }
// m gives bit 1 and x gives bit 0: m=1 with x=0 selects body 2.
inline int body_index(const CpuState* cpu) { return ((cpu->m << 1) & 2) | (cpu->x & 1); }

// Narrows down to the first entry not below pc, then tests for equality; an empty table gives
// null.
template <typename Entry>
const Entry* find_by_pc(const Entry* table, uint32_t count, uint32_t pc) {
  uint32_t low = 0;
  uint32_t high = count;
  while (low < high) {
    const uint32_t mid = low + (high - low) / 2;
    if (table[mid].pc < pc)
      low = mid + 1;
    else
      high = mid;
  }
  return low < count && table[low].pc == pc ? &table[low] : nullptr;
}

// Both banks show the same ROM bytes at this address.
bool rom_banks_alias(uint8_t bank, uint16_t address) {
  // Without a cartridge to compare, the two banks count as mirrors.
  if (!g_snes || !g_snes->cart) return true;
  const uint8_t* here = cart_rom_pointer(g_snes->cart, bank, address);
  return here && here == cart_rom_pointer(g_snes->cart, bank ^ 0x80, address);
}

bool is_power_of_two(uint64_t n) { return n && (n & (n - 1)) == 0; }

}  // namespace

const AotBodyEntry* aot_find_entry(uint32_t pc) {
  if (!aot_body_table) return nullptr;
  return find_by_pc(aot_body_table, aot_body_count, pc24(pc));
}

AotBodyFn aot_body_for(CpuState* cpu, uint32_t pc) {
  pc = pc24(pc);
  const AotBodyEntry* entry = aot_find_entry(pc);
  if (!entry || !cpu) return nullptr;
  AotBodyFn body = entry->bodies[body_index(cpu)];
  // The guard comes last because it hashes memory and may count a warning, which is pointless
  // without a body.
  if (!body || aot_guard_rejects(cpu, pc)) return nullptr;
  return body;
}

bool aot_bank_mirror_ok(uint32_t pc) {
  pc = pc24(pc);
  const uint8_t bank = snes_bank_of(pc);
  const uint16_t address = snes_offset_of(pc);
  if (!snes_is_system_bank(bank) || address < 0x8000) return false;
  return rom_banks_alias(bank, address);
}

namespace {

// The body a call to pc bounces into: its own, else the mirror bank's.
AotBodyFn bounce_target(CpuState* cpu, uint32_t pc) {
  if (AotBodyFn body = aot_body_for(cpu, pc)) return body;
  if (aot_bank_mirror_ok(pc)) return aot_body_for(cpu, mirror_pc(pc));
  return nullptr;
}

}  // namespace

// Runs the same checks as a real call, so merely asking can raise a guard's warning count.
int aot_has_body(CpuState* cpu, uint32_t pc) { return bounce_target(cpu, pc24(pc)) ? 1 : 0; }

// On a miss it returns 0 and leaves the CPU state to the caller; on a hit it returns the body's
// own result.
int aot_call_body(CpuState* cpu, uint32_t pc, uint8_t entry_kind) {
  AotBodyFn body = bounce_target(cpu, pc24(pc));
  if (!body) {
    ++aot_miss_count;
    return 0;
  }
  ++aot_hit_count;
  cpu->entry_kind = entry_kind;
  return body(cpu);
}

// Looks only at the table entry: neither the register widths nor the guard matter here.
int aot_inline_bytes(uint32_t pc) {
  pc = pc24(pc);
  if (const AotBodyEntry* entry = aot_find_entry(pc)) return entry->inline_bytes;
  const uint8_t bank = snes_bank_of(pc);
  const uint16_t address = snes_offset_of(pc);
  if (!snes_is_system_bank(bank)) return 0;
  if (address < 0x8000 || !rom_banks_alias(bank, address)) return 0;
  const AotBodyEntry* twin = aot_find_entry(mirror_pc(pc));
  return twin ? twin->inline_bytes : 0;
}

const RamGuardEntry* aot_find_guard(uint32_t pc) {
  if (!aot_guard_table) return find_by_pc(&kGuardSentinel, 1, pc24(pc));
  return find_by_pc(aot_guard_table, aot_guard_count, pc24(pc));
}

uint32_t aot_wram_fnv1a(const uint8_t* wram, uint8_t bank, uint16_t address, uint32_t count) {
  const uint32_t half = static_cast<uint32_t>(bank & 1) << 16;
  uint32_t hash = kFnvOffsetBasis;
  for (uint32_t i = 0; i < count; ++i) {
    // The offset wraps at 64 KiB, so a range that starts at 7E:FFFF continues at 7E:0000 and not
    // in bank 7F.
    const uint16_t offset = static_cast<uint16_t>(address + i);
    hash = (hash ^ wram[half | offset]) * kFnvPrime;
  }
  return hash;
}

int aot_guard_rejects(CpuState* cpu, uint32_t pc) {
  pc = pc24(pc);
  const uint8_t bank = snes_bank_of(pc);
  // Only WRAM code needs a guard. A WRAM body without a guard record is refused, since nothing
  // vouches for its bytes.
  if (!snes_is_wram_bank(bank)) return 0;
  const RamGuardEntry* guard = aot_find_guard(pc);
  uint32_t live = 0;
  if (guard) {
    // Straight from WRAM: hashing must not move the open-bus byte or anything
    // else a bus read would.
    const uint8_t* wram = cpu && cpu->wram ? cpu->wram : g_wram;
    live = aot_wram_fnv1a(wram, bank, snes_offset_of(pc), guard->byte_count);
    if (live == guard->fnv1a) return 0;
  }
  const uint64_t repeats = aot_guard_warn_count(pc);
  // Reports refusals 1, 2, 4, 8 and so on, so a routine called in a loop does not flood stderr.
  if (is_power_of_two(repeats)) {
    if (guard)
      fprintf(stderr,
              "[ram-guard] $%06X live WRAM bytes no longer match the translated snapshot "
              "(expected FNV %08X, computed %08X); refusing to bounce, running interpreter floor [x%llu]\n",
              pc, guard->fnv1a, live, static_cast<unsigned long long>(repeats));
    else
      fprintf(stderr, "[ram-guard] $%06X has an AOT body but no guard record; refusing to bounce, running interpreter floor [x%llu]\n",
              pc, static_cast<unsigned long long>(repeats));
    fflush(stderr);
  }
  return 1;
}

uint64_t aot_guard_warn_count(uint32_t pc) {
  for (int i = 0; i < aot_guard_warning_fill; ++i)
    if (aot_guard_warnings[i].pc == pc) return ++aot_guard_warnings[i].repeats;
  if (aot_guard_warning_fill < kAotGuardWarnSlots) {
    aot_guard_warnings[aot_guard_warning_fill++] = {pc, 1};
    return 1;
  }
  // With all slots taken, further addresses share the counter of the first slot.
  return ++aot_guard_warnings[0].repeats;
}

void aot_reset_stats() {
  aot_hit_count = 0;
  aot_miss_count = 0;
  for (AotGuardWarning& warning : aot_guard_warnings) warning = {};
  aot_guard_warning_fill = 0;
}

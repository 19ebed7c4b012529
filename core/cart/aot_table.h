// The AOT body table and the RAM guard.
//
// The generated game code supplies one translated function, an AOT body, per
// 65816 routine entry and accumulator/index width combination, and registers
// two tables before the first frame: the body table and the RAM-guard table,
// both sorted by PC ascending with unique PCs. The interpreter bridge asks here
// whether a call can bounce into a body:
// - a PC without an entry of its own may use the entry of the other half of a
//   mirrored ROM bank (bank bit 7 flipped) when both banks show the same ROM
//   bytes;
// - a body for code in WRAM (banks $7E/$7F) runs only while the live bytes
//   still hash (FNV-1a-32) to the value recorded when it was translated;
//   refusals are reported on standard error on the 1st, 2nd, 4th, 8th ...
//   repeat for each PC.
// Nothing is registered in a build without generated code, so every lookup
// then finds nothing. All PCs are reduced to 24 bits first.
#pragma once

#include <cstddef>
#include <cstdint>

struct CpuState;

// A translated body; 0 means it returned normally (the bridge owns the rest).
using AotBodyFn = int (*)(CpuState* cpu);

struct AotBodyEntry {
  uint32_t pc;  // bank << 16 | address of the routine entry
  // By width: index (m << 1) | x, i.e. m0x0, m0x1, m1x0, m1x1; null where
  // the routine has no body for that combination.
  AotBodyFn bodies[4];
  // Data bytes that follow a call to this PC in the caller's code; the bridge
  // skips them on return.
  uint8_t inline_bytes;
};
static_assert(sizeof(void*) != 8 || (sizeof(AotBodyEntry) == 48 && offsetof(AotBodyEntry, inline_bytes) == 40));

struct RamGuardEntry {
  uint32_t pc;          // 24-bit
  uint32_t byte_count;  // bytes hashed from pc on, wrapping within the bank
  uint32_t fnv1a;       // FNV-1a-32 of those bytes as translated
};
static_assert(sizeof(RamGuardEntry) == 12);

// Registered by the generated code; null tables count as empty.
extern const AotBodyEntry* aot_body_table;
extern uint32_t aot_body_count;
extern const RamGuardEntry* aot_guard_table;
extern uint32_t aot_guard_count;

// Bodies called, and calls that found no body.
extern uint64_t aot_hit_count;
extern uint64_t aot_miss_count;

inline constexpr int kAotGuardWarnSlots = 32;
struct AotGuardWarning {
  uint32_t pc;
  uint64_t repeats;
};
extern AotGuardWarning aot_guard_warnings[kAotGuardWarnSlots];
extern int aot_guard_warning_fill;

// The entry of pc, or null (binary search over the body table).
const AotBodyEntry* aot_find_entry(uint32_t pc);
// The body of pc for the cpu's current m and x, or null when there is none or
// the RAM guard refuses it.
AotBodyFn aot_body_for(CpuState* cpu, uint32_t pc);
// 1 when a call to pc can bounce into a body (its own or its mirror bank's).
int aot_has_body(CpuState* cpu, uint32_t pc);
// Calls the body a call to pc bounces into, with the cpu's entry kind set to
// `entry_kind`, and returns its result; 0 (and a miss) when there is none.
int aot_call_body(CpuState* cpu, uint32_t pc, uint8_t entry_kind);
// Inline data bytes after a call to pc (or to its mirror-bank twin); 0 when
// neither has an entry.
int aot_inline_bytes(uint32_t pc);
// True when pc lies in the upper half of a system bank whose bit-7 twin shows
// the same ROM bytes (always true without a machine or cartridge).
bool aot_bank_mirror_ok(uint32_t pc);

// The guard record of pc, or null.
const RamGuardEntry* aot_find_guard(uint32_t pc);
// 1 when the body of a WRAM pc must not run: no guard record, or the live
// bytes no longer hash to it. The hash reads WRAM without touching the bus.
int aot_guard_rejects(CpuState* cpu, uint32_t pc);
// Raises and returns the refusal count of pc. Past 32 distinct PCs the first
// slot's count is shared.
uint64_t aot_guard_warn_count(uint32_t pc);

// FNV-1a-32 of `count` WRAM bytes from bank:address, the address wrapping
// within the bank; the bank's bit 0 picks the WRAM half.
uint32_t aot_wram_fnv1a(const uint8_t* wram, uint8_t bank, uint16_t address, uint32_t count);

// Test seam: clears the hit and miss counters and the warning table.
void aot_reset_stats();

// Index of this file:
// [SECTION] Fallback sites
// [SECTION] WRAM routines
// [SECTION] Cost samples
// [SECTION] Text of the records
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/base/coverage.h"
#include "host/base/coverage_internal.h"

namespace {

// Twice kCoverageSitesMax, so at most half the slots are filled and a probe soon meets an empty
// one.
constexpr uint32_t kSiteIndexSlots = 131072;
constexpr size_t kFirstSiteRoom = 256;
// Caps the work done per interpreted instruction when the cost table is crowded.
constexpr int kCostProbes = 32;
constexpr char kReason[] = "exact_entry_unavailable";

struct Records {
  // The offset of one lets a zeroed table mean "all empty"; record 0 is stored as 1.
  std::vector<int32_t> site_index;  // record number + 1, 0 empty
  // Records are only appended, so a record number stays valid until the reset, while a pointer
  // into the vector may not survive the next addition.
  std::vector<CoverageSite> sites;
  uint64_t overflowed_tuples;
  CoverageRamRoutine routines[kCoverageRamRoutinesMax];
  int routine_count;
  uint64_t routines_overflow;
  std::vector<CoverageCost> costs;
  uint64_t dropped_cost_samples;
  uint64_t journal_row_failures;
  const uint8_t* wram;
  const uint32_t* frame_counter;
  const char* (*game_name)();
};

Records g_records{};

const char* kind_name(uint8_t kind) {
  static const char* const kNames[] = {"indirect_dispatch", "indirect_goto", "bank_miss", "call_gap", "goto_gap"};
  // An unknown kind is shown under the first name instead of reading past the table.
  return kind < 5 ? kNames[kind] : kNames[0];
}

const char* entry_mx(uint8_t entry) {
  static const char* const kModes[] = {"M0X0", "M0X1", "M1X0", "M1X1"};
  // Bit 1 is M and bit 0 is X; the emulation bit is masked off. Entry 6 gives index 2, "M1X0".
  return kModes[entry & 3];
}

// Unsigned products: the slot rules multiply by a negative constant.
uint32_t site_slot(uint32_t site, uint32_t target, uint8_t entry, uint8_t kind) {
  // Unsigned arithmetic wraps modulo 2^32, where signed overflow would be undefined. Site 0x8000,
  // target 0, entry 1 and kind 2 mix to 0x8102, which is the slot.
  const uint32_t mixed = (target * static_cast<uint32_t>(-34383)) ^ (uint32_t{entry} << 8) ^ kind ^ site;
  return mixed & (kSiteIndexSlots - 1);
}

uint32_t cost_slot(uint8_t processor, uint32_t pc, uint8_t mode, uint8_t emulation) {
  const uint32_t mixed = uint32_t{processor} * 97u + uint32_t{mode} * 17u + emulation - pc * 34383u;
  // The slot count is a power of two, so the mask is a modulo that also holds after the
  // subtraction has wrapped. Processor 1, mode 3 and emulation 0 give 97 + 51 = 148 at pc 0, and
  // slot 96837 at pc 1.
  return mixed & (kCoverageCostSlots - 1);
}

}  // namespace

// Read through the pointer at each call, so the counter must outlive its attachment.
int32_t coverage_frame() {
  return g_records.frame_counter != nullptr ? static_cast<int32_t>(*g_records.frame_counter) : 0;
}

const char* coverage_game_name() {
  const char* name = g_records.game_name != nullptr ? g_records.game_name() : nullptr;
  return name != nullptr && name[0] != '\0' ? name : "unknown";
}

void coverage_attach_machine(const uint8_t* wram, const uint32_t* frame_counter, const char* (*game_name)()) {
  g_records.wram = wram;
  g_records.frame_counter = frame_counter;
  g_records.game_name = game_name;
}

uint32_t coverage_fnv1a(const uint8_t* bytes, size_t length) {
  uint32_t hash = 0x811C9DC5u;
  for (size_t i = 0; i < length; i++) {
    hash ^= bytes[i];
    hash *= 16777619u;
  }
  return hash;
}

// ---------------------------------------------------------------------------
// [SECTION] Fallback sites
// ---------------------------------------------------------------------------

int coverage_note_fallback(uint32_t site, uint32_t target, uint8_t entry, uint8_t kind, int outcome) {
  if (!coverage_enabled()) return -1;
  // The index is allocated at the first note made with capture on, so a run without capture never
  // pays for it.
  if (g_records.site_index.empty()) g_records.site_index.assign(kSiteIndexSlots, 0);
  uint32_t slot = site_slot(site, target, entry, kind);
  int record = -1;
  for (uint32_t probes = 0; probes < kSiteIndexSlots; probes++, slot = (slot + 1) & (kSiteIndexSlots - 1)) {
    const int32_t held = g_records.site_index[slot];
    // Sites are never removed singly, so an empty slot proves the key is absent. `slot` stays on
    // it and is where the new record goes below.
    if (held == 0) break;
    const CoverageSite& known = g_records.sites[static_cast<size_t>(held - 1)];
    if (known.site == site && known.target == target && known.entry == entry && known.kind == kind) {
      record = held - 1;
      break;
    }
  }
  if (record < 0) {
    // Refuses a new site once 65,536 are held, or if the probe went round without meeting an empty
    // slot. Sites already recorded are still found and counted.
    if (g_records.sites.size() >= static_cast<size_t>(kCoverageSitesMax) || g_records.site_index[slot] != 0) {
      g_records.overflowed_tuples++;
      return -1;
    }
    if (g_records.sites.capacity() == 0) g_records.sites.reserve(kFirstSiteRoom);
    CoverageSite added{};
    added.site = site;
    added.target = target;
    added.entry = entry;
    added.kind = kind;
    added.reason = kReason;
    added.first_frame = added.last_frame = coverage_frame();
    g_records.sites.push_back(added);
    record = static_cast<int>(g_records.sites.size()) - 1;
    // Stored after the push, so the index refers only to records that exist.
    g_records.site_index[slot] = record + 1;
  }
  // Other outcomes only find or add the record here: neither the pending count nor the journal is
  // touched.
  if (outcome >= 0) return record;
  CoverageSite& noted = g_records.sites[static_cast<size_t>(record)];
  noted.pending_hits++;
  // Taken before the row is written, because the journal header prints the current number and
  // should agree with the record.
  noted.sequence = coverage_next_sequence();
  if (!(noted.journaled & 1)) {
    // Marked before the attempt, so a row that fails is counted once and not tried again at each
    // hit.
    noted.journaled |= 1;
    coverage_journal_row(&noted);
  }
  return record;
}

// The pointer refers into a vector that may move when a site is added, so do not hold it across
// coverage_note_fallback.
CoverageSite* coverage_site(int record) {
  if (record < 0 || static_cast<size_t>(record) >= g_records.sites.size()) return nullptr;
  return &g_records.sites[static_cast<size_t>(record)];
}

// ---------------------------------------------------------------------------
// [SECTION] WRAM routines
// ---------------------------------------------------------------------------

namespace {

// 512 bytes from the target on, wrapping within its bank: WRAM, so nothing
// on the bus moves.
void read_snapshot(uint32_t target, uint8_t* bytes) {
  // Bank $7E maps to offset 0 and bank $7F to 0x10000, so WRAM must cover 128 KiB. From $7EFFFF
  // the first byte is at 0xFFFF and the second at 0, still within the first bank.
  const uint32_t bank_base = ((target >> 16) & 1) << 16;
  for (int i = 0; i < kCoverageSnapshotBytes; i++) {
    const uint32_t offset = bank_base | ((target + static_cast<uint32_t>(i)) & 0xFFFF);
    bytes[i] = g_records.wram != nullptr ? g_records.wram[offset] : 0;
  }
}

}  // namespace

void coverage_note_ram_routine(uint32_t target, uint32_t site, uint8_t entry) {
  const uint32_t bank = (target >> 16) & 0xFF;
  // Targets outside the two WRAM banks are ignored without being counted.
  if (bank != 0x7E && bank != 0x7F) return;
  CoverageRamRoutine* routine = nullptr;
  for (int i = 0; i < g_records.routine_count; i++) {
    if (g_records.routines[i].target == target && g_records.routines[i].entry == entry)
      routine = &g_records.routines[i];
  }
  if (routine == nullptr) {
    // Only routines not seen before are refused; known ones keep counting when the table is full.
    if (g_records.routine_count >= kCoverageRamRoutinesMax) {
      g_records.routines_overflow++;
      return;
    }
    routine = &g_records.routines[g_records.routine_count++];
    *routine = CoverageRamRoutine{};
    routine->target = target;
    routine->first_caller = site;
    routine->entry = entry;
    routine->first_frame = coverage_frame();
    // The stored bytes and hash are those of the first visit and are not refreshed later, even
    // when the code is found to change.
    read_snapshot(target, routine->bytes);
    routine->hash = coverage_fnv1a(routine->bytes, kCoverageSnapshotBytes);
  } else if (!routine->nondeterministic && (routine->hits <= 63 || routine->hits % 256 == 0)) {
    uint8_t bytes[kCoverageSnapshotBytes];
    read_snapshot(target, bytes);
    if (coverage_fnv1a(bytes, kCoverageSnapshotBytes) != routine->hash) routine->nondeterministic = 1;
  }
  routine->hits++;
}

const CoverageRamRoutine* coverage_ram_routine(int index) {
  return index >= 0 && index < g_records.routine_count ? &g_records.routines[index] : nullptr;
}

// ---------------------------------------------------------------------------
// [SECTION] Cost samples
// ---------------------------------------------------------------------------

void coverage_note_cost(uint8_t processor, uint32_t pc, uint8_t mode, uint8_t emulation, uint32_t cycles) {
  if (!coverage_enabled()) return;
  // The whole table is set up at the first sample; after that a sample only fills or updates a
  // slot.
  if (g_records.costs.empty()) g_records.costs.assign(kCoverageCostSlots, CoverageCost{});
  uint32_t slot = cost_slot(processor, pc, mode, emulation);
  for (int probe = 0; probe < kCostProbes; probe++, slot = (slot + 1) & (kCoverageCostSlots - 1)) {
    CoverageCost& cost = g_records.costs[slot];
    // Entries are not removed singly, so a free slot means this key has no entry further along.
    if (!cost.used) {
      cost = CoverageCost{pc, mode, emulation, 1, processor, 1, cycles};
      return;
    }
    if (cost.pc == pc && cost.mode == mode && cost.emulation == emulation && cost.processor == processor) {
      cost.count++;
      cost.cycles += cycles;
      return;
    }
  }
  // Reached when 32 neighbouring slots all belong to other keys. The sample is lost even if the
  // table has room elsewhere; only this count shows it.
  g_records.dropped_cost_samples++;
}

void coverage_note_cpu_cost(uint32_t pc, uint8_t mode, uint8_t emulation, uint32_t cycles) {
  coverage_note_cost(0, pc, mode, emulation, cycles);
}

const CoverageCost* coverage_cost(uint32_t slot) {
  // Null before the first sample as well as for a slot out of range. An existing slot may still be
  // free, so check `used`.
  if (g_records.costs.empty() || slot >= kCoverageCostSlots) return nullptr;
  return &g_records.costs[slot];
}

CoverageCounts coverage_counts() {
  return {static_cast<int>(g_records.sites.size()),
          g_records.overflowed_tuples,
          g_records.routine_count,
          g_records.routines_overflow,
          g_records.dropped_cost_samples,
          g_records.journal_row_failures};
}

void coverage_count_row_failure() { g_records.journal_row_failures++; }

// The machine pointers are carried over, so a reset does not need a new coverage_attach_machine.
// The tables become empty and are allocated again on first use.
void coverage_records_reset() {
  const Records attached = g_records;
  g_records = Records{};
  coverage_attach_machine(attached.wram, attached.frame_counter, attached.game_name);
}

// ---------------------------------------------------------------------------
// [SECTION] Text of the records
// ---------------------------------------------------------------------------

namespace {

void appendf(std::string* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void appendf(std::string* out, const char* format, ...) {
  // Holds one piece of at most 511 characters; a longer one is cut, so long data must be added in
  // parts.
  char text[512];
  va_list arguments;
  va_start(arguments, format);
  const int length = vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  if (length > 0)
    out->append(text, static_cast<size_t>(length) < sizeof text ? static_cast<size_t>(length) : sizeof text - 1);
}

}  // namespace

// Addresses are masked to 24 bits so that each prints as six digits. Entry 5 is shown as "M0X1"
// with emulation 1.
void coverage_append_site(std::string* out, const CoverageSite& r) {
  appendf(
      out,
      "{\"site_pc24\":\"0x%06X\",\"target_pc24\":\"0x%06X\",\"entry_mx\":\"%s\",\"emulation\":%u,\"site_kind\":\"%s\","
      "\"fallback_reason\":\"%s\",\"observed_hits\":%llu,\"completed_hits\":%llu,\"yielded_hits\":%llu,"
      "\"pending_hits\":%llu,\"bail_hits\":%llu,\"sequence\":%llu,\"first_frame\":%d,\"last_frame\":%d}",
      r.site & 0xFFFFFF, r.target & 0xFFFFFF, entry_mx(r.entry), (r.entry >> 2) & 1u, kind_name(r.kind),
      r.reason != nullptr ? r.reason : kReason, static_cast<unsigned long long>(r.observed_hits),
      static_cast<unsigned long long>(r.completed_hits), static_cast<unsigned long long>(r.yielded_hits),
      static_cast<unsigned long long>(r.pending_hits), static_cast<unsigned long long>(r.bail_hits),
      static_cast<unsigned long long>(r.sequence), r.first_frame, r.last_frame);
}

void coverage_append_sites(std::string* out) {
  for (size_t i = 0; i < g_records.sites.size(); i++) {
    // The separator goes before each object, so the list has no trailing comma and an empty one
    // adds nothing.
    out->append(i == 0 ? "\n  " : ",\n  ");
    coverage_append_site(out, g_records.sites[i]);
  }
}

void coverage_append_routines(std::string* out) {
  for (int i = 0; i < g_records.routine_count; i++) {
    const CoverageRamRoutine& r = g_records.routines[i];
    // A likely_len of 0 stands for the whole snapshot and is printed as 512. The text stops inside
    // the open "bytes" string, which the loop below fills.
    appendf(
        out,
        "%s%s{\"entry_pc24\":\"0x%06X\",\"likely_len\":%u,\"terminated\":%s,\"hash\":\"0x%08X\",\"hits\":%llu,"
        "\"first_frame\":%d,\"first_caller\":\"0x%06X\",\"entry_mx\":\"%s\",\"emulation\":%u,\"nondeterministic\":%s,"
        "\"bytes\":\"",
        i == 0 ? "\n" : ",\n", "  ", r.target & 0xFFFFFF, r.likely_len ? r.likely_len : 512u, "false", r.hash,
        static_cast<unsigned long long>(r.hits), r.first_frame, r.first_caller & 0xFFFFFF, entry_mx(r.entry),
        (r.entry >> 2) & 1u, r.nondeterministic ? "true" : "false");
    // The snapshot makes 1024 hex digits, more than appendf can take at once, so they are pushed
    // one by one: 0xA9 becomes 'A' then '9'.
    static const char kHex[] = "0123456789ABCDEF";
    for (uint8_t byte : r.bytes) {
      out->push_back(kHex[byte >> 4]);
      out->push_back(kHex[byte & 15]);
    }
    out->append("\"}");
  }
}

void coverage_append_costs(std::string* out) {
  appendf(out, "\"dropped_cost_samples\":%llu,\"costs\":[",
          static_cast<unsigned long long>(g_records.dropped_cost_samples));
  // Free slots are skipped, so the slot number cannot tell which object comes first; this flag
  // does. Objects appear in slot order, not by address or count.
  bool first = true;
  for (const CoverageCost& c : g_records.costs) {
    if (!c.used) continue;
    if (!first) out->push_back(',');
    first = false;
    appendf(out,
            "{\"record_kind\":\"instruction\",\"site_pc24\":0,\"processor\":\"%s\",\"target_pc24\":\"0x%06X\","
            "\"entry_mx\":\"M%uX%u\",\"emulation\":%u,\"interpreted_instructions\":%llu,\"guest_cycles\":%llu}",
            c.processor ? "sa1" : "snes_cpu", c.pc & 0xFFFFFF, (c.mode >> 1) & 1u, c.mode & 1u, c.emulation,
            static_cast<unsigned long long>(c.count), static_cast<unsigned long long>(c.cycles));
  }
  // The comma leaves the manifest object open: coverage_write_manifest always adds its last member
  // after this.
  out->append("],");
}

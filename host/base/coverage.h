// Coverage capture: which guest code ran on the interpreter instead of a
// translated body, and what it cost.
//
// Not built yet: capture is always off. `coverage_enabled` returns 0, the
// note functions record nothing and `coverage_note_fallback` gives no site
// (-1), so callers that account a site themselves never reach one. The
// interfaces are the ones the interpreter bridge calls.
#pragma once

#include <cstdint>

// Fallback-site kinds the bridge records.
inline constexpr uint8_t kCoverageCallGap = 3;  // "call_gap"
inline constexpr uint8_t kCoverageGotoGap = 4;  // "goto_gap"

// The part of a fallback-site record the bridge accounts itself.
struct CoverageSite {
  uint64_t observed_hits;
  uint64_t sequence;
  int32_t last_frame;
  uint32_t journaled;  // bit 3: the observation row has been journaled
};

// 1 while capture is on.
int coverage_enabled();
// One interpreted instruction of the main CPU: its PC, mode (bit 0 x, bit 1
// m), emulation flag and cycles (at least 1).
void coverage_note_cpu_cost(uint32_t pc, uint8_t mode, uint8_t emulation, uint32_t cycles);
// Finds or adds the site record of (site, target, entry, kind) and returns
// its number, or -1 (always while capture is off).
int coverage_note_fallback(uint32_t site, uint32_t target, uint8_t entry, uint8_t kind, int outcome);
// The record of a site number, or null.
CoverageSite* coverage_site(int record);
// The next row sequence number; the first is 1.
uint64_t coverage_next_sequence();
// A visit of a WRAM routine at target, called from site.
void coverage_note_ram_routine(uint32_t target, uint32_t site, uint8_t entry);
// Appends a site record to the journal.
void coverage_journal_row(const CoverageSite* record);
void coverage_flush_journal();
// Writes the run's manifest under the game's short name.
void coverage_checkpoint(const char* name);

// Coverage capture: where the game left its translated code for the
// interpreter, which routines it ran from WRAM, and how many instructions it
// interpreted where, so that a later code-generation run can translate what
// was missed.
//
// Off by default. The title's default, the engine-owned coverage mod, the
// CoverageCapture setting, the environment (BRINDLE_TIER2_CAPTURE or
// BRINDLE_TIER2, BRINDLE_TIER2_JOURNAL) and "--coverage-capture=" switch it,
// each later one overriding the earlier (`coverage_resolve`). While it is on:
// - every newly seen fallback site is appended at once as a JSON line to the
//   run's journal ("<manifest>.jsonl");
// - a manifest of everything recorded is replaced atomically every few
//   seconds (temporary file, fsync, rename), so a reader sees either the
//   previous complete manifest or the new one; only while the capture
//   identity has a ROM digest, which this program never sets.
// The files live in BRINDLE_COVERAGE_DIR, else the XDG data folder
// ("$XDG_DATA_HOME/brindle-coverage", "~/.local/share/brindle-coverage"),
// under the title's name.
//
// Three kinds of record (kept for the whole process, never reset):
// fallback sites (keyed by site, target, entry mode and kind; at most
// 65,536), WRAM routines (code entered in banks $7E/$7F, a 512-byte snapshot
// and whether it changes between visits; at most 64) and cost samples
// (instructions and cycles per processor, PC and mode, in a bounded
// open-addressed table of 131,072 slots that never allocates after its first
// use). What does not fit is counted, not stored.
//
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Fallback-site kinds.
inline constexpr uint8_t kCoverageIndirectDispatch = 0;  // "indirect_dispatch"
inline constexpr uint8_t kCoverageIndirectGoto = 1;      // "indirect_goto"
inline constexpr uint8_t kCoverageBankMiss = 2;          // "bank_miss"
inline constexpr uint8_t kCoverageCallGap = 3;           // "call_gap"
inline constexpr uint8_t kCoverageGotoGap = 4;           // "goto_gap"

inline constexpr int kCoverageSitesMax = 65536;
inline constexpr int kCoverageRamRoutinesMax = 64;
inline constexpr int kCoverageSnapshotBytes = 512;
inline constexpr uint32_t kCoverageCostSlots = 131072;

struct CoverageSite {
  uint32_t site;    // 24-bit address of the instruction that left translated code
  uint32_t target;  // 24-bit target
  uint8_t entry;    // bit 0 x, bit 1 m, bit 2 emulation at entry
  uint8_t kind;
  uint64_t completed_hits;
  uint64_t observed_hits;
  uint64_t yielded_hits;
  uint64_t pending_hits;
  uint64_t sequence;   // row sequence number of the last observation
  uint32_t journaled;  // bit 0: journaled as pending; bit 3: journaled as observed
  const char* reason;
  uint64_t bail_hits;
  int32_t first_frame;
  int32_t last_frame;
};

struct CoverageRamRoutine {
  uint32_t target;
  uint32_t first_caller;
  uint8_t entry;
  uint8_t nondeterministic;
  uint16_t likely_len;  // 0: the whole snapshot
  uint32_t hash;        // FNV-1a-32 of the snapshot
  uint64_t hits;
  int32_t first_frame;
  uint8_t bytes[kCoverageSnapshotBytes];
};

struct CoverageCost {
  uint32_t pc;
  uint8_t mode;  // bit 0 x, bit 1 m
  uint8_t emulation;
  uint8_t used;
  uint8_t processor;  // 0 main CPU, 1 SA-1
  uint64_t count;
  uint64_t cycles;
};

// What was refused or failed, for the manifest.
struct CoverageCounts {
  int distinct_sites;
  uint64_t overflowed_tuples;
  int ram_routines;
  uint64_t ram_routines_overflow;
  uint64_t dropped_cost_samples;
  uint64_t journal_row_failures;
};

// ---- The setting ------------------------------------------------------------

// 1 while capture is on; resolves the setting on first use.
int coverage_enabled();
// Whether the coverage mod is to be shown (the expose flag as last configured).
int coverage_mod_exposed();
// "default", "mod", "config", "environment", "journal environment" or
// "launch", as of the last resolution.
const char* coverage_source_label();
// The title's default (from its game info) and the coverage mod's request;
// each resolves again.
void coverage_set_title_enabled(int on);
void coverage_set_mod_enabled(int on);
// The expose flag, the configuration value and the launch value (-1 unset,
// 0 off, 1 on); resolves again.
void coverage_configure(int expose, int config_value, int launch_value);
void coverage_resolve();

// The machine the records read: WRAM (the snapshots of WRAM routines), the
// frame counter (first and last frames) and the game's short name (the
// journal's and the tick's files). Unattached, snapshots are zeros, frames 0
// and the name "unknown".
void coverage_attach_machine(const uint8_t* wram, const uint32_t* frame_counter, const char* (*game_name)());

// ---- Identity and files ----------------------------------------------------

// Builds the capture identity and its paths (once, and again after capture
// was switched on when they were built while it was off).
void coverage_init_identity(const char* name);
// The manifest path, after building the identity; empty when none fits.
const char* coverage_manifest_path(const char* name);
const char* coverage_journal_path(const char* name);
const char* coverage_capture_id();
// The open journal, opened for appending on first use; null while capture is
// off or after the journal failed.
FILE* coverage_open_journal(const char* name);
int coverage_journal_failed();
void coverage_flush_journal();
void coverage_close_journal();
// Once per frame: flushes the journal at most once a wall-clock second and
// writes a checkpoint every 4 seconds.
void coverage_tick();
// Writes the manifest when capture is on and the identity has a ROM digest.
void coverage_checkpoint(const char* name);
// The manifest written whole and moved over `path`; false, with the previous
// manifest kept, when that failed.
bool coverage_write_manifest(const char* path, const char* name);
// The next row sequence number; the first is 1.
uint64_t coverage_next_sequence();

// ---- Records ----------------------------------------------------------------

// Finds or adds the site record of (site, target, entry, kind) and returns
// its number, or -1 while capture is off or when it cannot be added. A
// negative outcome counts a pending hit and journals the site once.
int coverage_note_fallback(uint32_t site, uint32_t target, uint8_t entry, uint8_t kind, int outcome);
// The record of a site number, or null.
CoverageSite* coverage_site(int record);
// A visit of a WRAM routine at target, called from site.
void coverage_note_ram_routine(uint32_t target, uint32_t site, uint8_t entry);
const CoverageRamRoutine* coverage_ram_routine(int index);
// One interpreted instruction: its PC, mode (bit 0 x, bit 1 m), emulation
// flag and cycles (at least 1); the main CPU's is processor 0.
void coverage_note_cost(uint8_t processor, uint32_t pc, uint8_t mode, uint8_t emulation, uint32_t cycles);
void coverage_note_cpu_cost(uint32_t pc, uint8_t mode, uint8_t emulation, uint32_t cycles);
const CoverageCost* coverage_cost(uint32_t slot);
// Appends a site record to the journal.
void coverage_journal_row(const CoverageSite* record);
CoverageCounts coverage_counts();

// FNV-1a-32 of `length` bytes.
uint32_t coverage_fnv1a(const uint8_t* bytes, size_t length);

// ---- For tests --------------------------------------------------------------

// The identity's ROM digest, which nothing in this program sets: without it
// no manifest is written.
void coverage_set_rom_digest_for_tests(const char* hex);
// Forgets the setting, the identity, the records and closes the journal.
void coverage_reset_for_tests();

// The interpreter bridge's share of run-ahead's snapshot, and its record of
// recent steps.
//
// `BridgeSnapshot` ("BRBI", 584 bytes, little-endian) holds what a rolled-back
// machine needs to resume with the bridge as it was: the owed sound clocks,
// the progress and observation counters, the instruction accounting, the stop
// PC, the WAI report, the deadline and the observation cache.
//
// Every interpreted step also lands in a process-wide ring of the last 8192
// steps (PC, frame, S, opcode), which the crash and post-mortem reports print
// with `bridge_dump_recent`.
//
// The bridge's diagnostics (BRINDLE_IBRWATCH, BRINDLE_INTERP_TRACE and the
// other switches) are read once and write to standard error; with all of them
// off a step pays one test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct BridgeSnapshotObservation {
  uint32_t address;
  uint8_t value;
  uint8_t valid;
  uint8_t zero[2];
};
static_assert(sizeof(BridgeSnapshotObservation) == 8);

struct BridgeSnapshot {
  uint8_t magic[4];  // "BRBI"
  uint32_t zero;
  uint64_t owed_apu_clocks;
  uint64_t progress_counter;
  uint64_t io_read_counter;
  uint64_t observation_changes;
  uint64_t access_clocks;
  uint32_t access_count;
  uint32_t inside_instruction;
  uint32_t stop_pc;
  uint32_t wai_report;
  uint64_t deadline;
  BridgeSnapshotObservation cache[64];  // in slot order
};
static_assert(sizeof(BridgeSnapshot) == 584);
static_assert(offsetof(BridgeSnapshot, owed_apu_clocks) == 8);
static_assert(offsetof(BridgeSnapshot, access_clocks) == 40);
static_assert(offsetof(BridgeSnapshot, access_count) == 48);
static_assert(offsetof(BridgeSnapshot, stop_pc) == 56);
static_assert(offsetof(BridgeSnapshot, wai_report) == 60);
static_assert(offsetof(BridgeSnapshot, deadline) == 64);
static_assert(offsetof(BridgeSnapshot, cache) == 72);

// Fills the block from the live bridge state (zero bytes included); nothing
// for a null pointer.
void bridge_capture_snapshot(BridgeSnapshot* snapshot);
// Puts the block's fields back; nothing for a null pointer or a block that
// does not start with "BRBI".
void bridge_restore_snapshot(const BridgeSnapshot* snapshot);

inline constexpr uint32_t kBridgeRecentSteps = 8192;

struct BridgeRecentStep {
  uint32_t pc;  // 24-bit
  uint32_t frame;
  uint16_t S;
  uint8_t opcode;
  uint8_t zero;
};
static_assert(sizeof(BridgeRecentStep) == 12);

// Steps recorded since the process started (or the last test reset).
uint64_t bridge_recent_total();
// The i-th oldest of the last `count` steps.
BridgeRecentStep bridge_recent_step(uint64_t count, uint64_t i);
// Prints the last n steps (all that are kept when n is not in 1..total),
// oldest first, to `file` (standard error when null).
void bridge_dump_recent(int32_t n, FILE* file);

// Trace of a call that bailed: its entry path and the last steps of its
// trace ring (modulo 256), on standard error.
struct BridgeStepTrace;
void bridge_trace_bail(uint32_t entry_pc, const BridgeStepTrace* entry_path, int32_t path_length,
                       const BridgeStepTrace* trace, int64_t steps);

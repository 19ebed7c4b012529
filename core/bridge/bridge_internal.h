// Private to the interpreter bridge's files (bridge.cpp, bridge_bus.cpp,
// bridge_idle.cpp, bridge_snapshot.cpp): the process-wide bridge state, the
// per-call run context the step loop hands to the idle mechanisms and the
// diagnostics, and the cached environment switches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/bridge/bridge.h"
#include "core/bridge/bridge_snapshot.h"
#include "core/bus/beam.h"
#include "core/cpu/interp.h"
#include "core/machine/machine.h"

struct CpuState;

// ---- Bus accounting and observation (bridge_bus.cpp) ------------------------

inline constexpr int kBridgeObservationSlots = 64;

struct BridgeObservation {
  uint32_t address;  // 24-bit
  uint8_t value;
  uint8_t valid;
};

struct BridgeBusState {
  uint64_t owed_apu_clocks;      // master clocks not yet given to the sound unit
  uint64_t progress_counter;     // +1 per write callback
  uint64_t io_read_counter;      // +1 per read callback touching an observed address
  uint64_t observation_changes;  // +1 per cache entry filled or changed
  uint64_t access_clocks;        // of the instruction being executed
  uint32_t access_count;
  uint32_t inside_instruction;   // accounting happens only while 1
  // The next read is the instruction's opcode fetch (in a step that is not
  // plain, `bridge_cpu_step`); the bridge classifies the step by the byte it
  // gave.
  uint32_t opcode_pending;
  uint8_t opcode;  // of the step `bridge_cpu_step` executed last
  uint8_t sa1_cartridge;  // the machine's cartridge is an SA-1's (noted at each run)
  // The page flags a direct path of a step may take an access by: the table's
  // direct flags while it is current for the run's CPU state (for writes,
  // also while no switch sends them the long way), else 0. Noted by
  // `bridge_bus_note_direct` where that can change: at a run's start, after
  // other code ran (a body, a hook) and at the end of every long way.
  uint8_t direct_reads;
  uint8_t direct_writes;
  BridgeObservation cache[kBridgeObservationSlots];
};
extern BridgeBusState g_bridge_bus;

inline uint32_t bridge_observation_slot(uint32_t address) {
  return (address ^ (address >> 8) ^ (address >> 16)) & (kBridgeObservationSlots - 1);
}

// ---- Put-off step work (bridge.cpp) ---------------------------------------

// After each instruction the refresh accounting looks at the clock and the
// beam is caught up. While the accounting would only note the clock and the
// catch-up only move H (`snes_beam_quiet_clocks`), a step owes both instead:
// until something looks, the owed ones change nothing the next would not. The
// first access past WRAM and ROM, the idle fast-forwards, a bounce and every
// exit make them first. A step's start likewise looks for a raised IRQ and the
// deadline only where a step's end, an access or other code may have brought
// one.
struct BridgeOwed {
  uint64_t clock;       // the master clock of the owed note and catch-up; 0: none
  // A step ending below this clock may owe them; 0: none may. Only a run
  // whose steps may owe (`BridgeRun::owes`) sets it, and it is 0 again
  // whenever the run notes its surroundings anew.
  uint64_t owe_below;
  uint64_t beam_until;  // the latest clock the beam's catch-up may be owed up to; 0: none
  uint32_t check_start; // the next step's start looks for the IRQ and the deadline
};
extern BridgeOwed g_bridge_owed;

inline void bridge_settle_owed() {
  const uint64_t clock = g_bridge_owed.clock;
  if (!clock) return;
  g_bridge_owed.clock = 0;
  snes_refresh_note(clock);
  snes_catch_up(g_snes, clock);
}

// Before an access that may look at the beam or change what its next advance
// does (I/O, the cartridge): the owed work is made, and the steps from here
// do their own until the next step's end has looked again.
inline void bridge_owed_before_access() {
  bridge_settle_owed();
  g_bridge_owed.owe_below = 0;
  g_bridge_owed.beam_until = 0;
  g_bridge_owed.check_start = 1;
}

// ---- Process-wide bridge state (bridge.cpp) ----------------------------------

struct BridgeState {
  uint32_t stop_pc;  // 24-bit PB:PC where an interrupted run resumes
  uint32_t wai_report;
  uint32_t spin_report;
  uint64_t deadline;  // 0 = none
  int32_t nesting_depth;
  int32_t yield_bridge_count;  // active calls whose mode is not 0
  // Yield owner of the innermost yield-owner call.
  int32_t yield_owner_pc;
  uint16_t yield_flag_address;
  uint8_t yield_wanted;
  // Of the innermost bridge call.
  uint16_t entry_s;
  uint32_t in_bridge;
  uint32_t non_call;
  uint64_t bounce_count;
  // Every interpreted step is counted here as the recent-steps ring records
  // it, so this is also the ring's total.
  uint64_t interp_steps;
};
extern BridgeState g_bridge;

// ---- Environment switches ------------------------------------------------------

// Behaviour switches of the bridge, each read once per process on first use.
struct BridgeSwitches {
  bool read;
  bool bounce_allowed;  // BRINDLE_LLE_BOUNCE not beginning with "0"
  bool no_apu;          // BRINDLE_INTERP_NOAPU present
  bool apu_port_diag;   // BRINDLE_APU_PORT_DIAG present
  bool regwrite_diag;   // BRINDLE_REGWRITE_DIAG present
  bool wait_loop_ff;    // not switched off by BRINDLE_NO_D9FF
  bool vblank_ff;       // not switched off by BRINDLE_NO_VBLANK_FF
  bool poll_gates;      // not switched off by BRINDLE_NO_POLLGATE
  bool vff_log;         // BRINDLE_VFF_LOG
  bool offrails_stderr;  // BRINDLE_OFFRAILS_STDERR: the CPU bus prints registers when it goes off rails
  int32_t step_cap;     // BRINDLE_INTERP_STEP_CAP, at least 1000
  uint64_t apu_flush_threshold;  // BRINDLE_LLE_APU_FLUSH_THRESH
};
const BridgeSwitches& bridge_switches();

// ---- One bridge call --------------------------------------------------------------

inline constexpr int kBridgeSpinSlots = 64;
inline constexpr int kBridgeEntryPathSteps = 8;
inline constexpr int kBridgeTraceSteps = 256;

// A step's record in the spin detector's ring: the registers as the
// interpreter holds them, A through E (PB:PC among them), in three words; the
// generation of the write and observed-read counters it was seen with (one
// serial per change of the counters, which only grow); its step index; and
// the index of the generation's previous record on the same PC chain.
struct BridgeSpinRecord {
  uint64_t key[3];
  uint32_t generation;
  int32_t j;  // 0 = empty
  int32_t previous;  // -1: none
  uint32_t count;
};
static_assert(offsetof(BridgeSpinRecord, j) == offsetof(BridgeSpinRecord, generation) + 4 &&
              offsetof(BridgeSpinRecord, count) == offsetof(BridgeSpinRecord, previous) + 4);

// The latest record of the generation on each PC chain.
struct BridgeSpinChainHead {
  uint32_t generation;  // 0: none
  int32_t j;
};
static_assert(sizeof(BridgeSpinChainHead) == 8 && offsetof(BridgeSpinChainHead, j) == 4);
inline constexpr int kBridgeSpinChains = 64;  // one bit each in a word

struct BridgeStepTrace {
  uint32_t pc;
  uint8_t opcode;
};

// Where a mechanism leaves the step loop.
enum class BridgeFlow : uint8_t {
  kGoOn,     // the step continues
  kEndStep,  // the step ends here and counts
  kEndRun,   // the run ends with `result`
};

struct BridgeRun {
  InterpCpu ic;
  CpuState* cpu;
  uint32_t entry_pc;
  int32_t mode;  // -2 scheduler, 0 call, else the yield owner's PC
  int32_t handler;
  int32_t j;     // steps since the start, or since the last progress in scheduler mode
  int64_t steps;  // steps of this call
  uint32_t at;   // PB:PC before the step
  int32_t result;
  bool watched;  // BRINDLE_IBRWATCH covers this call
  // The write and observation-change counters' sum at the last progress: the
  // counters only grow while a run lasts, so the sum tells a change of either.
  uint64_t noted_progress;
  // Noted at the start of the run and again whenever code other than the
  // interpreter (a body, a hook) has run:
  bool clocked_chips;  // the cartridge has a chip to catch up after each step
  bool cart_irq;       // the cartridge can drive the IRQ input
  // Zero when the step needs nothing beyond the common work: no hook, poll
  // gate, yield check, exit PC, handler or progress-PC report, per-step
  // diagnostic, write-log state or coverage, and nobody who reads the CPU
  // state's registers during an instruction. Otherwise the step does all of it, as it always did.
  uint32_t live;
  // Steps may owe their refresh note and beam catch-up (`BridgeOwed`).
  bool owes;
  // Noted at each step end that did not owe: all ones while the owed sound
  // clocks grow, else 0; a mask, so that the step adds without a branch.
  uint64_t owed_clocks_mask;
  bool poll_gates;
  bool yield_checks;
  bool wlog_state;
  bool reports_progress_pc;
  int32_t exit_count;
  // Diagnostics of this call.
  BridgeStepTrace entry_path[kBridgeEntryPathSteps];
  int32_t entry_path_length;
  BridgeStepTrace* trace;  // kBridgeTraceSteps entries while BRINDLE_INTERP_TRACE is set, else null
  uint32_t previous_pc;
  uint8_t previous_opcode;
  // The spin detector's ring. A record can only match while the write and
  // observed-read counters keep the values they had when it was stored, and
  // they only grow; so a step looks at the slots written since they last
  // changed (from step `spin_generation_j` on), not at the whole ring. Their
  // sum tells a change of either.
  uint64_t spin_generation_sum;
  uint32_t spin_generation;  // serial of the counters' values, from 1
  int32_t spin_generation_j;
  uint64_t spin_chains_seen;  // bit n: chain n has a record of the generation (all: gapped)
  // A scheduler step ended before its record was stored, so a slot may hold
  // an older record than its step's: the ring is searched slot by slot.
  bool spin_ring_gapped;
  BridgeSpinRecord spins[kBridgeSpinSlots];
  BridgeSpinChainHead spin_chains[kBridgeSpinChains];
};

inline bool bridge_is_yield_owner_mode(int32_t mode) { return mode != kBridgeCallMode && mode != kBridgeSchedulerMode; }

// Copies the interpreter's registers into the CPU state, flushes the owed
// sound clocks and ends the run with `result`.
BridgeFlow bridge_end_run(BridgeRun* run, int32_t result);

// ---- Spin detector (bridge_idle.cpp; its step inline, for the step loop) ----

// The registers from A to E lie together in the interpreter's record: three
// words, stored as they lie; the last one's top three bytes (the pending and
// halt bytes) are no part of the state and are left out when keys are
// compared, not when they are stored.
static_assert(offsetof(InterpCpu, flag_e) - offsetof(InterpCpu, A) == 22);
inline constexpr uint64_t kBridgeSpinKeyLastWord = 0xFFFFFFFFFFull;  // I, D, X, M, E
inline void bridge_spin_key(const InterpCpu& ic, uint64_t key[3]) {
  const auto* registers = reinterpret_cast<const uint8_t*>(&ic.A);
  memcpy(&key[0], registers, 8);
  memcpy(&key[1], registers + 8, 8);
  memcpy(&key[2], registers + 16, 8);
}

inline bool bridge_spin_same_key(const uint64_t a[3], const uint64_t b[3]) {
  return a[0] == b[0] && a[1] == b[1] && ((a[2] ^ b[2]) & kBridgeSpinKeyLastWord) == 0;
}

inline uint32_t bridge_spin_chain_of(uint32_t pc) { return (pc * 0x9E3779B1u) >> 26; }
static_assert(kBridgeSpinChains == 64 && sizeof(BridgeRun::spin_chains_seen) * 8 == kBridgeSpinChains);

// The latest earlier sighting of `key` among the last `candidates` slots,
// searched slot by slot; null when none.
const BridgeSpinRecord* bridge_spin_search_slots(const BridgeRun* run, const uint64_t key[3], uint32_t generation,
                                                 int64_t candidates);
// The third sighting: the spin report, and the run ends.
BridgeFlow bridge_spin_caught(BridgeRun* run);

// From here on the ring is searched slot by slot; the chain word then has
// every bit set, so no step takes the shortcut of `bridge_spin_check`.
inline void bridge_spin_gap(BridgeRun* run) {
  run->spin_ring_gapped = true;
  run->spin_chains_seen = ~uint64_t{0};
}

// The spin detector's search, for a step whose PC's chain has a record of the
// generation (or whose ring is searched slot by slot).
BridgeFlow bridge_spin_search(BridgeRun* run, uint32_t chain_index);

// The spin detector at a scheduler step: kEndRun (with the spin report) at
// the third sighting of the same state.
[[gnu::always_inline]] inline BridgeFlow bridge_spin_check(BridgeRun* run) {
  const int32_t j = run->j;
  const uint64_t counters = g_bridge_bus.progress_counter + g_bridge_bus.io_read_counter;
  if (counters != run->spin_generation_sum) {
    run->spin_generation_sum = counters;
    run->spin_generation++;
    run->spin_generation_j = j;
    run->spin_chains_seen = uint64_t{0} - run->spin_ring_gapped;
  }
  const uint32_t chain_index = bridge_spin_chain_of(run->at);
  const uint64_t chain_bit = uint64_t{1} << chain_index;
  if (run->spin_chains_seen & chain_bit) [[unlikely]]
    return bridge_spin_search(run, chain_index);
  // The first record of the generation on this PC's chain: no slot holds a
  // sighting of this state, and the chain starts here. Stored a word at a
  // time: the key, generation and j, then previous -1 and count 0.
  run->spin_chains_seen |= chain_bit;
  BridgeSpinRecord& slot = run->spins[static_cast<uint32_t>(j) % kBridgeSpinSlots];
  bridge_spin_key(run->ic, slot.key);
  const uint64_t generation_and_j = run->spin_generation | uint64_t{static_cast<uint32_t>(j)} << 32;
  const uint64_t no_previous = 0xFFFFFFFFull;
  auto* record = reinterpret_cast<uint8_t*>(&slot);
  memcpy(record + offsetof(BridgeSpinRecord, generation), &generation_and_j, 8);
  memcpy(record + offsetof(BridgeSpinRecord, previous), &no_previous, 8);
  memcpy(&run->spin_chains[chain_index], &generation_and_j, 8);
  return BridgeFlow::kGoOn;
}

// Code and operand bytes without any side effect (bridge_bus.cpp).
uint8_t bridge_peek8(const CpuState* cpu, uint32_t address);
// Clears the bus state, the ROM memo and the message counts.
void bridge_bus_reset_for_tests();

// ---- Diagnostics (bridge_snapshot.cpp) ------------------------------------------

struct BridgeDiagSwitches {
  bool per_step;  // some per-step diagnostic below is on
  bool trace;     // BRINDLE_INTERP_TRACE
  bool dtrace;    // BRINDLE_INTERP_DTRACE
  int32_t pctrace;  // BRINDLE_INTERP_PCTRACE: every N-th step; 0 = off
  bool xce;         // BRINDLE_XCE_TRACE
  bool c2watch;     // BRINDLE_C2WATCH
  bool trap_badpb;  // BRINDLE_TRAP_BADPB
  bool yield_diag;  // BRINDLE_YIELD_DIAG
  bool cyc_watch;   // BRINDLE_CYC_WATCH
  uint32_t cyc_low, cyc_high;
  bool watch;  // BRINDLE_IBRWATCH
  uint32_t watch_low, watch_high;
  bool watch_every_frame;  // BRINDLE_IBRWATCH_FRAME absent or empty
  int64_t watch_frame;
};
const BridgeDiagSwitches& bridge_diag_switches();

extern BridgeRecentStep g_bridge_recent[kBridgeRecentSteps];

static_assert(offsetof(BridgeRecentStep, pc) == 0 && offsetof(BridgeRecentStep, frame) == 4 &&
              offsetof(BridgeRecentStep, S) == 8 && offsetof(BridgeRecentStep, opcode) == 10 &&
              offsetof(BridgeRecentStep, zero) == 11);

// The step's entry in the recent ring and the call's entry path; the step
// is counted. The ring's zero bytes are never written but by the clear.
inline void bridge_record_step(BridgeRun* run, uint32_t at, uint8_t opcode, uint16_t s_before) {
  BridgeRecentStep& entry = g_bridge_recent[g_bridge.interp_steps++ % kBridgeRecentSteps];
  entry.pc = at;
  entry.frame = g_frame_counter;
  entry.S = s_before;
  entry.opcode = opcode;
  if (run->steps < kBridgeEntryPathSteps) run->entry_path[run->entry_path_length++] = {at, opcode};
}

// True when BRINDLE_IBRWATCH covers a call from entry_pc in this frame.
bool bridge_watch_call(uint32_t entry_pc);
// Per-step diagnostics around `cpu_step`.
void bridge_diag_before_step(BridgeRun* run, uint8_t opcode);
void bridge_diag_after_step(BridgeRun* run, uint8_t opcode, int32_t cycles, uint16_t d_before, uint16_t s_before,
                            uint64_t delta);
// At the yield owner's PC when the flag is not yet the wanted value.
void bridge_diag_yield_flag(const BridgeRun* run, uint8_t flag, uint8_t wanted);
// The step cap's messages, before and after the registers are stored.
void bridge_diag_step_cap(const BridgeRun* run, uint8_t flag_byte);
void bridge_diag_step_cap_registers(const BridgeRun* run);

void bridge_diag_reset_for_tests();

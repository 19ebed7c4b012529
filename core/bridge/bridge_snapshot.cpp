// Index of this file
// [SECTION] Snapshot block
// [SECTION] Recent steps
// [SECTION] Diagnostic switches
// [SECTION] Step diagnostics
// [SECTION] Step-cap and yield diagnostics

#include "core/bridge/bridge_snapshot.h"

#include <cstdlib>
#include <cstring>

#include "core/bridge/bridge_game_addresses.h"
#include "core/bridge/bridge_internal.h"
#include "core/cart/cart_chips.h"
#include "core/machine/address.h"
#include "core/machine/machine.h"
#include "host/base/env_switch.h"

//-----------------------------------------------------------------------------
// [SECTION] Snapshot block
//-----------------------------------------------------------------------------

namespace {
constexpr uint8_t kSnapshotMagic[4] = {'B', 'R', 'B', 'I'};
}  // namespace

void bridge_capture_snapshot(BridgeSnapshot* snapshot) {
  if (!snapshot) return;
  // Clearing the whole block first also zeroes the fields that nothing below sets, so equal bridge
  // states give byte-identical blocks.
  memset(snapshot, 0, sizeof *snapshot);
  memcpy(snapshot->magic, kSnapshotMagic, sizeof kSnapshotMagic);
  snapshot->owed_apu_clocks = g_bridge_bus.owed_apu_clocks;
  snapshot->progress_counter = g_bridge_bus.progress_counter;
  snapshot->io_read_counter = g_bridge_bus.io_read_counter;
  snapshot->observation_changes = g_bridge_bus.observation_changes;
  snapshot->access_clocks = g_bridge_bus.access_clocks;
  snapshot->access_count = g_bridge_bus.access_count;
  snapshot->inside_instruction = g_bridge_bus.inside_instruction;
  snapshot->stop_pc = g_bridge.stop_pc;
  snapshot->wai_report = g_bridge.wai_report;
  snapshot->deadline = g_bridge.deadline;
  // The block's cache has 64 entries, so kBridgeObservationSlots must not grow past that without a
  // change to the block's layout.
  for (int i = 0; i < kBridgeObservationSlots; i++) {
    snapshot->cache[i].address = g_bridge_bus.cache[i].address;
    snapshot->cache[i].value = g_bridge_bus.cache[i].value;
    snapshot->cache[i].valid = g_bridge_bus.cache[i].valid;
  }
}

void bridge_restore_snapshot(const BridgeSnapshot* snapshot) {
  // A block that was never captured, such as one still all zero, fails the tag check and leaves
  // the live state as it was.
  if (!snapshot || memcmp(snapshot->magic, kSnapshotMagic, sizeof kSnapshotMagic) != 0) return;
  g_bridge_bus.owed_apu_clocks = snapshot->owed_apu_clocks;
  g_bridge_bus.progress_counter = snapshot->progress_counter;
  g_bridge_bus.io_read_counter = snapshot->io_read_counter;
  g_bridge_bus.observation_changes = snapshot->observation_changes;
  g_bridge_bus.access_clocks = snapshot->access_clocks;
  g_bridge_bus.access_count = snapshot->access_count;
  g_bridge_bus.inside_instruction = snapshot->inside_instruction;
  g_bridge.stop_pc = snapshot->stop_pc;
  g_bridge.wai_report = snapshot->wai_report;
  g_bridge.deadline = snapshot->deadline;
  for (int i = 0; i < kBridgeObservationSlots; i++)
    g_bridge_bus.cache[i] = {snapshot->cache[i].address, snapshot->cache[i].value, snapshot->cache[i].valid};
}

//-----------------------------------------------------------------------------
// [SECTION] Recent steps
//-----------------------------------------------------------------------------

BridgeRecentStep g_bridge_recent[kBridgeRecentSteps] = {};

// The interpreter's step count also serves as the ring's position: the reader below looks for step
// k in slot k % kBridgeRecentSteps, so ring and count must advance together.
uint64_t bridge_recent_total() { return g_bridge.interp_steps; }

// With 10000 steps in total, count 3 and i 0 give step 9997, which sits in slot 9997 - 8192 =
// 1805. The caller keeps count within both the total and the ring's size, and i below count;
// otherwise the slot holds some other step.
BridgeRecentStep bridge_recent_step(uint64_t count, uint64_t i) {
  return g_bridge_recent[(bridge_recent_total() - count + i) % kBridgeRecentSteps];
}

void bridge_dump_recent(int32_t n, FILE* file) {
  if (!file) file = stderr;
  const uint64_t total = bridge_recent_total();
  // Zero, a negative n or an n above the total selects every step, and the ring's size then caps
  // the result. With a total of 10000, n = 512 prints 512 steps and n = 0 prints 8192.
  uint64_t count = n >= 1 && static_cast<uint64_t>(n) <= total ? static_cast<uint64_t>(n) : total;
  // Only the ring's steps are known; older ones were overwritten.
  if (count > kBridgeRecentSteps) count = kBridgeRecentSteps;
  fprintf(file, "[interp_recent] last %d interp steps (of %llu total):\n", static_cast<int>(count),
          static_cast<unsigned long long>(total));
  for (uint64_t i = 0; i < count; i++) {
    const BridgeRecentStep step = bridge_recent_step(count, i);
    fprintf(file, "  f%-6d $%06X op=%02X sp=%04X\n", static_cast<int>(step.frame), step.pc, step.opcode, step.S);
  }
}

void bridge_trace_bail(uint32_t entry_pc, const BridgeStepTrace* entry_path, int32_t path_length,
                       const BridgeStepTrace* trace, int64_t steps) {
  fprintf(stderr, "[interp_trace] BAIL entry=$%06X total_steps=%ld\n", entry_pc, static_cast<long>(steps));
  fprintf(stderr, "[interp_trace] entry path:\n");
  for (int32_t i = 0; i < path_length; i++)
    fprintf(stderr, "    [%d] $%06X op=$%02X\n", i, entry_path[i].pc, entry_path[i].opcode);
  // A null trace shows no steps, which also keeps the loop below from indexing it. With steps =
  // 300 the loop covers 252 to 299, and the modulo takes slots 252 to 255 and then 0 to 43 of the
  // 256.
  const int64_t shown = !trace ? 0 : steps < 48 ? steps : 48;
  fprintf(stderr, "[interp_trace] last %ld steps (the spin):\n", static_cast<long>(shown));
  for (int64_t i = steps - shown; i < steps; i++) {
    const BridgeStepTrace& step = trace[static_cast<uint64_t>(i) % kBridgeTraceSteps];
    fprintf(stderr, "    $%06X op=$%02X\n", step.pc, step.opcode);
  }
}

//-----------------------------------------------------------------------------
// [SECTION] Diagnostic switches
//-----------------------------------------------------------------------------

namespace {

// False until bridge_diag_switches() has filled g_diag. The step hooks read g_diag directly, so
// before that first call they see every switch off.
bool g_diag_read = false;
BridgeDiagSwitches g_diag = {};

int g_low_exec_messages = 0;
int g_cop_messages = 0;
int g_c2_messages = 0;
int g_yield_messages = 0;
int g_cap_messages = 0;
bool g_have_last_diag_pc = false;
uint32_t g_last_diag_pc = 0;

constexpr int kLowExecLimit = 8;
constexpr int kLowExecPrior = 64;
constexpr int kCopLimit = 8;
constexpr int kCopPrior = 16;
constexpr int kC2Limit = 3000;
constexpr int kYieldLimit = 64;
constexpr int kCapLimit = 32;

// Reads two hexadecimal numbers joined by a dash, so 8000-80FF gives 0x8000 and 0x80FF. The
// outputs are written only after both have parsed; otherwise they keep their old values and the
// watch stays off.
bool parse_range(const char* value, uint32_t* low, uint32_t* high) {
  unsigned long a = 0, b = 0;
  if (!value || sscanf(value, "%lx-%lx", &a, &b) != 2) return false;
  *low = static_cast<uint32_t>(a);
  *high = static_cast<uint32_t>(b);
  return true;
}

}  // namespace

const BridgeDiagSwitches& bridge_diag_switches() {
  if (g_diag_read) return g_diag;
  BridgeDiagSwitches& d = g_diag;
  d.trace = env_presence("BRINDLE_INTERP_TRACE");
  d.dtrace = env_presence("BRINDLE_INTERP_DTRACE");
  if (const char* n = env_text("BRINDLE_INTERP_PCTRACE"); n && *n) {
    const long every = strtol(n, nullptr, 10);
    d.pctrace = every > 0 ? static_cast<int32_t>(every) : 0;
  }
  d.xce = env_presence("BRINDLE_XCE_TRACE");
  d.c2watch = env_presence("BRINDLE_C2WATCH");
  d.trap_badpb = env_presence("BRINDLE_TRAP_BADPB");
  d.yield_diag = env_presence("BRINDLE_YIELD_DIAG");
  d.cyc_watch = parse_range(env_text("BRINDLE_CYC_WATCH"), &d.cyc_low, &d.cyc_high);
  d.watch = parse_range(env_text("BRINDLE_IBRWATCH"), &d.watch_low, &d.watch_high);
  const char* frame = env_text("BRINDLE_IBRWATCH_FRAME");
  d.watch_every_frame = !frame || !*frame;
  d.watch_frame = d.watch_every_frame ? -1 : strtoll(frame, nullptr, 0);
  // Gathers the switches that the before-step and after-step hooks test, so a new one tested there
  // belongs here too. watch and yield_diag are left out because they are checked per call and per
  // yield.
  d.per_step = d.trace || d.dtrace || d.pctrace > 0 || d.xce || d.c2watch || d.trap_badpb || d.cyc_watch;
  g_diag_read = true;
  return d;
}

bool bridge_watch_call(uint32_t entry_pc) {
  const BridgeDiagSwitches& d = bridge_diag_switches();
  if (!d.watch || entry_pc < d.watch_low || entry_pc > d.watch_high) return false;
  return d.watch_every_frame || d.watch_frame == static_cast<int64_t>(g_frame_counter);
}

void bridge_diag_reset_for_tests() {
  g_diag_read = false;
  g_diag = {};
  g_low_exec_messages = 0;
  g_cop_messages = 0;
  g_c2_messages = 0;
  g_yield_messages = 0;
  g_cap_messages = 0;
  g_have_last_diag_pc = false;
  g_last_diag_pc = 0;
  memset(g_bridge_recent, 0, sizeof g_bridge_recent);  // its total, the step count, goes with the bridge's state
}

//-----------------------------------------------------------------------------
// [SECTION] Step diagnostics
//-----------------------------------------------------------------------------

namespace {

// " $PC/OP" for up to `limit` of the call's steps before the current one.
void print_prior_steps(const BridgeRun* run, int64_t limit) {
  // The trace ring keeps only the last kBridgeTraceSteps steps, which bounds the list as well as
  // the limit does. With 20 steps taken and a limit of 64, steps 0 to 19 are printed.
  const int64_t known = run->steps < kBridgeTraceSteps ? run->steps : kBridgeTraceSteps;
  const int64_t shown = known < limit ? known : limit;
  for (int64_t i = run->steps - shown; i < run->steps; i++) {
    const BridgeStepTrace& step = run->trace[static_cast<uint64_t>(i) % kBridgeTraceSteps];
    fprintf(stderr, " $%06X/%02X", step.pc, step.opcode);
  }
  fputc('\n', stderr);
}

uint8_t sdd1_register(uint16_t address) {
  return cart_chip_read(g_snes ? g_snes->cart : nullptr, kCartChipSdd1, address, 0xFF);
}

}  // namespace

void bridge_diag_before_step(BridgeRun* run, uint8_t opcode) {
  const BridgeDiagSwitches& d = g_diag;
  const InterpCpu& ic = run->ic;
  const uint32_t at = run->at;
  if (d.trace) {
    // Reports a move from the upper half of a bank to the lower half, comparing only the 16-bit
    // offsets: $008123 to $001F00 counts, while further steps below $8000 do not. The call's first
    // step is skipped because it has no previous PC.
    if (run->steps > 0 && (run->previous_pc & 0xFFFF) >= 0x8000 && (at & 0xFFFF) < 0x8000 &&
        g_low_exec_messages < kLowExecLimit) {
      g_low_exec_messages++;
      fprintf(stderr, "[interp_low_exec] from=$%06X/%02X to=$%06X m=%u x=%u db=$%02X sp=$%04X a=$%04X prior:",
              run->previous_pc, run->previous_opcode, at, ic.flag_m, ic.flag_x, ic.DB, ic.S, ic.A);
      print_prior_steps(run, kLowExecPrior);
    }
    if (opcode == 0x02 && g_cop_messages < kCopLimit) {
      g_cop_messages++;
      fprintf(stderr, "[interp_cop] pc=$%06X m=%u x=%u db=$%02X sp=$%04X a=$%04X prior:", at, ic.flag_m, ic.flag_x,
              ic.DB, ic.S, ic.A);
      print_prior_steps(run, kCopPrior);
    }
    // Stored after the messages above, so their prior lists end at the step before this one.
    run->trace[static_cast<uint64_t>(run->steps) % kBridgeTraceSteps] = {at, opcode};
  }
  // Updated whether or not tracing is on, and only after the low-execution test, which needs the
  // previous step's values.
  run->previous_pc = at;
  run->previous_opcode = opcode;
  // 0xFB is XCE, which swaps the carry and emulation flags. As it has not run yet, the carry is
  // the value e is about to take.
  if (d.xce && opcode == 0xFB)
    fprintf(stderr, "[xce] f=%d pc=$%06X e=%d->%d sp=$%04X\n", static_cast<int>(g_frame_counter), at, ic.flag_e,
            ic.flag_c, ic.S);
  // The subtraction is unsigned, so a PC below kC2WatchFirst wraps to a huge number and this one
  // comparison checks both ends.
  if (d.c2watch && at - kC2WatchFirst <= kC2WatchSpan && g_c2_messages < kC2Limit) {
    g_c2_messages++;
    const uint32_t bank = static_cast<uint32_t>(ic.PB) << 16;
    auto code = [&](uint32_t i) { return bridge_peek8(run->cpu, bank | ((at + i) & 0xFFFF)); };
    fprintf(stderr,
            "[c2w] f=%d pc=$%06X m=%u x=%u e=%u db=$%02X sp=$%04X a=$%04X b=%02X %02X %02X %02X r4804=%02X "
            "r4805=%02X r4806=%02X r4807=%02X\n",
            static_cast<int>(g_frame_counter), at, ic.flag_m, ic.flag_x, ic.flag_e, ic.DB, ic.S, ic.A, opcode, code(1),
            code(2), code(3), sdd1_register(0x4804), sdd1_register(0x4805), sdd1_register(0x4806),
            sdd1_register(0x4807));
  }
  // Ends the process with status 43 when the program bank is $40 to $7D or $C0 to $FF. Banks $7E
  // and $7F, the console's work RAM, are left out, so code running from RAM passes.
  if (d.trap_badpb && ((ic.PB >= 0x40 && ic.PB <= 0x7D) || ic.PB >= 0xC0)) {
    fprintf(stderr, "[trap-badpb] interp entered PB=$%02X at pc=$%06X op=$%02X frame=%d sp=$%04X \xE2\x80\x94 corrupted control transfer\n",
            ic.PB, at, opcode, static_cast<int>(g_frame_counter), ic.S);
    bridge_trace_bail(run->entry_pc, run->entry_path, run->entry_path_length, run->trace, run->trace ? run->steps : 0);
    bridge_dump_recent(512, stderr);
    fflush(stderr);
    exit(43);
  }
  if (d.pctrace > 0) {
    if (run->j % d.pctrace == 0) fprintf(stderr, "[pctrace] step=%ld pc=%06X op=%02X\n", static_cast<long>(run->j), at, opcode);
    // The first four steps get a line here and another in bridge_diag_after_step, so a missing
    // second line points at a step that did not come back.
    if (run->j < 4) fprintf(stderr, "[pctrace] step=%ld pre-runOpcode pc=%06X\n", static_cast<long>(run->j), at);
  }
}

// run->at is still the address of the instruction just run, while ic.PC has moved on. The caller
// passes the old D and S because ic holds only the new ones.
void bridge_diag_after_step(BridgeRun* run, uint8_t opcode, int32_t cycles, uint16_t d_before, uint16_t s_before,
                            uint64_t delta) {
  const BridgeDiagSwitches& d = g_diag;
  const InterpCpu& ic = run->ic;
  const uint32_t at = run->at;
  if (d.dtrace && ic.D != d_before)
    fprintf(stderr, "[interp_d] f=%d pc=$%06X op=$%02X D=$%04X->$%04X S=$%04X->$%04X\n",
            static_cast<int>(g_frame_counter), at, opcode, d_before, ic.D, s_before, ic.S);
  if (d.pctrace > 0 && run->j < 4)
    fprintf(stderr, "[pctrace] step=%ld post-runOpcode cyc=%d pc=%02X:%04X\n", static_cast<long>(run->j), cycles, ic.PB,
            ic.PC);
  if (d.cyc_watch && at >= d.cyc_low && at <= d.cyc_high) {
    // A cycle count below 1 is taken as 1. Cycles beyond the number of bus accesses are internal:
    // 5 cycles with 3 accesses give 2, and more accesses than cycles give 0 rather than an
    // unsigned wrap.
    const uint32_t w = cycles > 1 ? static_cast<uint32_t>(cycles) : 1;
    const uint32_t internal = w > g_bridge_bus.access_count ? w - g_bridge_bus.access_count : 0;
    fprintf(stderr, "[cyc] f=%d pc=$%06X op=$%02X cyc=%d bus_xfers=%u bus_master=%llu internal=%u master_delta=%llu\n",
            static_cast<int>(g_frame_counter), at, opcode, static_cast<int>(w), g_bridge_bus.access_count,
            static_cast<unsigned long long>(g_bridge_bus.access_clocks), internal,
            static_cast<unsigned long long>(delta));
  }
}

//-----------------------------------------------------------------------------
// [SECTION] Step-cap and yield diagnostics
//-----------------------------------------------------------------------------

void bridge_diag_yield_flag(const BridgeRun* run, uint8_t flag, uint8_t wanted) {
  if (!bridge_diag_switches().yield_diag || run->j <= 16 || g_yield_messages >= kYieldLimit) return;
  g_yield_messages++;
  const InterpCpu& ic = run->ic;
  fprintf(stderr, "[yield_diag] pc=$%06X flag=$%02X want=$%02X m=%u x=%u db=$%02X sp=$%04X a=$%04X z=%u\n", run->at,
          flag, wanted, ic.flag_m, ic.flag_x, ic.DB, ic.S, ic.A, ic.flag_z);
}

// Prints without any switch being set, up to its own limit. The address comes from PB and PC, so
// it is the instruction that would run next.
void bridge_diag_step_cap(const BridgeRun* run, uint8_t flag_byte) {
  if (g_cap_messages >= kCapLimit) return;
  g_cap_messages++;
  const InterpCpu& ic = run->ic;
  const uint32_t pc = snes_address24(ic.PB, ic.PC);
  fprintf(stderr, "[interp_cap] entry=$%06X last=$%06X op=$%02X m=%u x=%u db=$%02X sp=$%04X a=$%04X flag=$%02X\n",
          run->entry_pc, pc, bridge_peek8(run->cpu, pc), ic.flag_m, ic.flag_x, ic.DB, ic.S, ic.A, flag_byte);
  fprintf(stderr, "[interp_cap] head:");
  for (int32_t i = 0; i < run->entry_path_length; i++)
    fprintf(stderr, " $%06X/%02X", run->entry_path[i].pc, run->entry_path[i].opcode);
  fputc('\n', stderr);
  if (bridge_diag_switches().trace)
    bridge_trace_bail(run->entry_pc, run->entry_path, run->entry_path_length, run->trace, run->steps);
}

void bridge_diag_step_cap_registers(const BridgeRun* run) {
  const InterpCpu& ic = run->ic;
  const uint32_t pc = snes_address24(ic.PB, ic.PC);
  // Drops a report whose PC equals that of the report before it, so a loop stuck at one place
  // prints once; a report from another PC in between lets it print again.
  if (g_have_last_diag_pc && pc == g_last_diag_pc) return;
  g_have_last_diag_pc = true;
  g_last_diag_pc = pc;
  const uint8_t opcode = bridge_peek8(run->cpu, pc);
  fprintf(stderr, "[diag] PC=$%06X op=$%02X m=%u x=%u db=$%02X a=$%04X x16=$%04X y16=$%04X sp=$%04X\n", pc, opcode,
          ic.flag_m, ic.flag_x, ic.DB, ic.A, ic.X, ic.Y, ic.S);
  // 0xCD is CMP with an absolute address: the two bytes after it, low byte first, are an offset in
  // the data bank. For CD 34 12 with DB = $7E it prints the byte at $7E1234. One byte is shown,
  // even when the accumulator is 16 bits wide.
  if (opcode == 0xCD) {
    const uint16_t operand = static_cast<uint16_t>(bridge_peek8(run->cpu, snes_step_in_bank(pc, 1)) |
                                                   bridge_peek8(run->cpu, snes_step_in_bank(pc, 2)) << 8);
    fprintf(stderr, "  -> CMP $%04X mem=$%02X\n", operand, bridge_peek8(run->cpu, snes_address24(ic.DB, operand)));
  }
}

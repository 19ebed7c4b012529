// Index of this file
// [SECTION] State
// [SECTION] Environment switches
// [SECTION] The IRQ input
// [SECTION] Span labels
// [SECTION] Interpreter targets
// [SECTION] Coverage sites
// [SECTION] Run exits
// [SECTION] Bounces
// [SECTION] Yield owner, hooks and exit PCs
// [SECTION] Step loop
// [SECTION] Entry points
// [SECTION] Test seams

#include "core/bridge/bridge.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "core/bridge/bridge_bus.h"
#include "core/bridge/bridge_bus_inline.h"
#include "core/bridge/bridge_cpu_step.h"
#include "core/bridge/bridge_game_addresses.h"
#include "core/bridge/bridge_idle.h"
#include "core/bridge/bridge_internal.h"
#include "core/bus/beam.h"
#include "core/bus/bus.h"
#include "core/cart/aot_table.h"
#include "core/cart/cart.h"
#include "core/cart/cart_chips.h"
#include "core/cpu/cpu_regs.h"
#include "core/cpu/interp.h"
#include "core/machine/address.h"
#include "core/machine/machine.h"
#include "core/sound/apu.h"
#include "host/base/assert.h"
#include "host/base/callstack.h"
#include "host/base/coverage.h"
#include "host/base/env_switch.h"
#include "host/base/file_io.h"

//-----------------------------------------------------------------------------
// [SECTION] State
//-----------------------------------------------------------------------------

BridgeState g_bridge = {};
BridgeOwed g_bridge_owed = {};
BridgeUnwind g_bridge_unwind = {};

BridgePcHook g_bridge_pc_hooks[kBridgePcHookSlots] = {};
int32_t g_bridge_pc_hook_count = 0;
uint8_t g_bridge_redirect = 0;
uint16_t g_bridge_redirect_pc = 0;
uint8_t g_bridge_redirect_bank = 0;
uint32_t g_bridge_no_bounce[kBridgeNoBounceSlots] = {};
int32_t g_bridge_no_bounce_count = 0;
BridgeStepHook g_bridge_pre_step_hook = nullptr;
BridgeStepHook g_bridge_pre_bounce_hook = nullptr;
int32_t g_bridge_published_callstack_depth = 0;
int32_t g_bridge_published_nesting_depth = 0;
uint32_t g_bridge_last_interp_pc = 0;

namespace {

constexpr uint32_t kPcMask = 0xFFFFFF;
constexpr uint32_t kPcMaskNoMirror = 0x7FFFFF;  // bit 23 picks the mirror half
constexpr int32_t kDefaultStepCap = 2000000;
constexpr int32_t kMinimumStepCap = 1000;
constexpr uint64_t kDefaultApuFlushThreshold = 1024;
constexpr int kNonLocalReturnMessages = 8;
constexpr int kSpanLabelSlots = 4096;
constexpr int kSpanLabelText = 20;
constexpr uint32_t kSpanLabelStride = 1615;

BridgeSwitches g_switches = {};

struct SpanLabel {
  uint8_t used;
  uint32_t pc;
  char text[kSpanLabelText];
};
SpanLabel g_span_labels[kSpanLabelSlots] = {};
const char kSpanTableFull[] = "interp@(table full)";

// The interpreter targets: one PC from BRINDLE_LLE_INTERP_TARGET and a sorted
// list from BRINDLE_LLE_INTERP_TARGET_FILE.
bool g_targets_read = false;
bool g_have_single_target = false;
uint32_t g_single_target = 0;
bool g_target_file_read = false;
uint32_t* g_target_list = nullptr;
size_t g_target_count = 0;

int g_nonlocal_messages = 0;
BridgeCartIrqProbe g_cart_irq_probe = nullptr;

inline uint32_t pc_of(const InterpCpu& ic) { return snes_address24(ic.PB, ic.PC); }

inline void set_pc(InterpCpu& ic, uint32_t pc) {
  ic.PB = snes_bank_of(pc);
  ic.PC = snes_offset_of(pc);
}

// The innermost run, for `bridge_publish_registers`.
const BridgeRun* g_innermost_run = nullptr;

// What the steps of a run depend on beyond the interpreter: the cartridge's
// chips, the hooks and watchers game code may install, the diagnostics.
void note_surroundings(BridgeRun* run) {
  const CartState* cart = g_snes ? g_snes->cart : nullptr;
  run->clocked_chips = cart_has_clocked_chip(cart);
  g_bridge_bus.sa1_cartridge = cart && cart->mapper_type == kMapperSa1;
  run->cart_irq = cart && (g_cart_irq_probe || cart->superfx || cart->cx4 || cart->sa1);
  // Readers of the registers during an instruction: the WRAM watchers, the
  // game's sound-port hooks and the CPU bus's off-rails message.
  const bool register_readers = g_wram_write_watcher || g_low_wram_watcher || g_apu_port_write_hook_count > 0 ||
                                (!g_off_rails && bridge_switches().offrails_stderr);
  const bool step_extras = run->poll_gates || run->yield_checks || run->exit_count > 0 || run->wlog_state ||
                           run->handler || run->reports_progress_pc || g_bridge_pc_hook_count > 0 ||
                           g_bridge_pre_step_hook || bridge_diag_switches().per_step || coverage_enabled() != 0;
  run->live = register_readers || step_extras ? 1 : 0;
  // The chips are caught up after every step and may look at the machine, a
  // live step's extras may look at anything, and the refresh accounting keeps
  // the clock of `g_cpu`.
  run->owes = !run->live && !run->clocked_chips && !run->cart_irq && g_snes && run->cpu == &g_cpu;
  bridge_bus_note_direct(run->cpu);
  // Whatever ran may have moved the clock or the beam, or changed its events.
  g_bridge_owed.owe_below = 0;
  g_bridge_owed.beam_until = 0;
  g_bridge_owed.check_start = 1;
}

// The IRQ input of `snes_irq_asserted`, with the cartridge asked only when it
// can drive the line.
inline bool irq_input(const BridgeRun* run, const SnesState* machine) {
  if (!machine) return false;
  return machine->irq_line || (run->cart_irq && snes_irq_asserted(machine));
}

inline bool same_pc_ignoring_mirror(uint32_t a, uint32_t b) { return ((a ^ b) & kPcMaskNoMirror) == 0; }

uint8_t cpu_flags_word(const InterpCpu& ic) {
  return static_cast<uint8_t>(ic.flag_x | ic.flag_m << 1 | ic.flag_e << 2);
}

}  // namespace

uint64_t bridge_bounce_count() { return g_bridge.bounce_count; }
uint64_t bridge_interp_steps() { return g_bridge.interp_steps; }
int32_t bridge_nesting_depth() { return g_bridge.nesting_depth; }
int32_t bridge_yield_bridge_count() { return g_bridge.yield_bridge_count; }

void bridge_set_deadline(uint64_t clock) { g_bridge.deadline = clock; }
uint64_t bridge_deadline() { return g_bridge.deadline; }
uint32_t bridge_stop_pc() { return g_bridge.stop_pc; }

uint32_t bridge_take_wai() {
  const uint32_t report = g_bridge.wai_report;
  g_bridge.wai_report = 0;
  return report;
}

uint32_t bridge_take_spin() {
  const uint32_t report = g_bridge.spin_report;
  g_bridge.spin_report = 0;
  return report;
}

//-----------------------------------------------------------------------------
// [SECTION] Environment switches
//-----------------------------------------------------------------------------

const BridgeSwitches& bridge_switches() {
  if (g_switches.read) return g_switches;
  BridgeSwitches& s = g_switches;
  const char* bounce = env_text("BRINDLE_LLE_BOUNCE");
  s.bounce_allowed = !(bounce && *bounce == '0');
  s.no_apu = env_presence("BRINDLE_INTERP_NOAPU");
  s.apu_port_diag = env_presence("BRINDLE_APU_PORT_DIAG");
  s.regwrite_diag = env_presence("BRINDLE_REGWRITE_DIAG");
  s.wait_loop_ff = !env_value_switch("BRINDLE_NO_D9FF");
  s.vblank_ff = !env_value_switch("BRINDLE_NO_VBLANK_FF");
  s.poll_gates = !env_value_switch("BRINDLE_NO_POLLGATE");
  s.vff_log = env_value_switch("BRINDLE_VFF_LOG");
  s.offrails_stderr = env_value_switch("BRINDLE_OFFRAILS_STDERR");
  s.step_cap = kDefaultStepCap;
  if (const char* cap = env_text("BRINDLE_INTERP_STEP_CAP"); cap && *cap) {
    const long value = strtol(cap, nullptr, 10);
    s.step_cap = value < kMinimumStepCap ? kMinimumStepCap : value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(value);
  }
  s.apu_flush_threshold = kDefaultApuFlushThreshold;
  if (const char* threshold = env_text("BRINDLE_LLE_APU_FLUSH_THRESH"); threshold && *threshold) {
    // A negative threshold is 0: every accrual flushes at once.
    const long long value = strtoll(threshold, nullptr, 0);
    s.apu_flush_threshold = value < 0 ? 0 : static_cast<uint64_t>(value);
  }
  s.read = true;
  return s;
}

//-----------------------------------------------------------------------------
// [SECTION] The IRQ input
//-----------------------------------------------------------------------------

bool snes_irq_asserted(const SnesState* machine) {
  if (!machine) return false;
  if (machine->irq_line) return true;
  const CartState* cart = machine->cart;
  if (!cart) return false;
  if (g_cart_irq_probe) return g_cart_irq_probe(cart);
  // The cartridge's IRQ output is wired to the same CPU input as the timer.
  return cart_chip_irq_asserted(cart);
}

//-----------------------------------------------------------------------------
// [SECTION] Span labels
//-----------------------------------------------------------------------------

namespace {

// The diagnostic call stack's name for an interpreted span, kept for the
// process. Open addressing over 4096 slots.
const char* span_label(uint32_t entry_pc) {
  const uint32_t pc = entry_pc & kPcMask;
  const uint32_t home = 0u - kSpanLabelStride * pc;
  for (uint32_t i = 0; i < kSpanLabelSlots; i++) {
    SpanLabel& slot = g_span_labels[(home + i) % kSpanLabelSlots];
    if (!slot.used) {
      slot.used = 1;
      slot.pc = pc;
      snprintf(slot.text, sizeof slot.text, "interp@$%06X", pc);
      return slot.text;
    }
    if (slot.pc == pc) return slot.text;
  }
  return kSpanTableFull;
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] Interpreter targets
//-----------------------------------------------------------------------------

int bridge_compare_pc(const void* a, const void* b) {
  const uint32_t x = *static_cast<const uint32_t*>(a);
  const uint32_t y = *static_cast<const uint32_t*>(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

void bridge_load_interp_targets() {
  if (g_target_file_read) return;
  g_target_file_read = true;
  const char* path = env_text("BRINDLE_LLE_INTERP_TARGET_FILE");
  if (!path || !*path) return;
  std::vector<uint8_t> text;
  char message[512];
  if (!file_read_regular(path, kBridgeInterpTargetFileMaxBytes, &text, message, sizeof message)) {
    fprintf(stderr, "BRINDLE_LLE_INTERP_TARGET_FILE: %s; no interpreter targets read\n", message);
    return;
  }
  size_t capacity = 256;
  size_t count = 0;
  uint32_t* list = static_cast<uint32_t*>(malloc(capacity * sizeof(uint32_t)));
  // Pieces of at most 63 characters, each ending at a line end: a long line
  // gives several pieces, and each piece that begins with a number counts.
  size_t at = 0;
  while (list && at < text.size()) {
    char piece[64];
    size_t length = 0;
    while (at < text.size() && length < sizeof piece - 1) {
      const char c = static_cast<char>(text[at++]);
      piece[length++] = c;
      if (c == '\n') break;
    }
    piece[length] = '\0';
    const char* p = piece;
    while (*p == ' ' || *p == '\t') p++;
    char* end = nullptr;
    const unsigned long value = strtoul(p, &end, 16);
    if (end == p) continue;
    if (count == capacity) {
      uint32_t* grown = static_cast<uint32_t*>(realloc(list, capacity * 2 * sizeof(uint32_t)));
      if (!grown) break;  // keep what was read
      list = grown;
      capacity *= 2;
    }
    list[count++] = static_cast<uint32_t>(value) & kPcMask;
  }
  if (count == 0) {
    free(list);
    return;
  }
  qsort(list, count, sizeof(uint32_t), bridge_compare_pc);
  g_target_list = list;
  g_target_count = count;
}

namespace {

void read_interp_targets_once() {
  if (g_targets_read) return;
  g_targets_read = true;
  if (const char* target = env_text("BRINDLE_LLE_INTERP_TARGET"); target && *target) {
    g_have_single_target = true;
    g_single_target = static_cast<uint32_t>(strtoul(target, nullptr, 16)) & kPcMask;
  }
  bridge_load_interp_targets();
}

// Targets that are interpreted even when they have a body.
bool is_interp_target(uint32_t target) {
  if (g_have_single_target && same_pc_ignoring_mirror(target, g_single_target)) return true;
  const int32_t fixed = g_bridge_no_bounce_count < kBridgeNoBounceSlots ? g_bridge_no_bounce_count : kBridgeNoBounceSlots;
  for (int32_t i = 0; i < fixed; i++)
    if (same_pc_ignoring_mirror(target, g_bridge_no_bounce[i])) return true;
  if (g_target_list) {
    const uint32_t key = target & kPcMask;
    return bsearch(&key, g_target_list, g_target_count, sizeof(uint32_t), bridge_compare_pc) != nullptr;
  }
  return false;
}

//-----------------------------------------------------------------------------
// [SECTION] Coverage sites
//-----------------------------------------------------------------------------

// A call or jump that the interpreter has to follow because no body covers
// its target.
void note_fallback_site(const InterpCpu& ic, uint32_t site, uint32_t target, uint8_t kind) {
  const uint8_t flags = cpu_flags_word(ic);
  const int record = coverage_note_fallback(site, target, flags, kind, 0);
  if (record < 0) return;
  CoverageSite* entry = coverage_site(record);
  if (!entry) return;
  entry->observed_hits++;
  entry->sequence = coverage_next_sequence();
  entry->last_frame = static_cast<int32_t>(g_frame_counter);
  coverage_note_ram_routine(target, site, flags);
  if (!(entry->journaled & 8)) {
    entry->journaled |= 8;
    coverage_journal_row(entry);
  }
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] Run exits
//-----------------------------------------------------------------------------

BridgeFlow bridge_end_run(BridgeRun* run, int32_t result) {
  bridge_settle_owed();
  interp_regs_to_cpu_state(&run->ic, run->cpu);
  bridge_flush_apu(run->cpu);
  run->result = result;
  return BridgeFlow::kEndRun;
}

namespace {

// An exit that hands the CPU state over without a sound flush.
BridgeFlow end_run_without_flush(BridgeRun* run, int32_t result) {
  bridge_settle_owed();
  interp_regs_to_cpu_state(&run->ic, run->cpu);
  run->result = result;
  return BridgeFlow::kEndRun;
}

// STP: the CPU executes nothing more until the console is reset, and the
// machine keeps it so across runs. A scheduler run ends normally, so the floor
// lets time pass; any other caller learns that its run stopped.
BridgeFlow cpu_stopped_exit(BridgeRun* run) {
  if (g_snes) g_snes->cpu_stopped = 1;
  if (run->mode != kBridgeSchedulerMode) return bridge_end_run(run, 0);
  g_bridge.stop_pc = pc_of(run->ic);
  return bridge_end_run(run, 1);
}

BridgeFlow step_cap(BridgeRun* run) {
  bridge_settle_owed();
  const uint8_t flag_byte = run->mode != kBridgeCallMode ? bridge_peek8(run->cpu, g_bridge.yield_flag_address) : 0;
  bridge_diag_step_cap(run, flag_byte);
  if (!run->handler) g_bridge.stop_pc = pc_of(run->ic);
  interp_regs_to_cpu_state(&run->ic, run->cpu);
  bridge_diag_step_cap_registers(run);
  bridge_flush_apu(run->cpu);
  run->result = 0;
  return BridgeFlow::kEndRun;
}

//-----------------------------------------------------------------------------
// [SECTION] Bounces
//-----------------------------------------------------------------------------

struct BounceArgs {
  uint32_t at;
  uint8_t opcode;
  int32_t continue_flag;
};

void clear_unwind_request() {
  g_bridge_unwind.active = 0;
  g_bridge_unwind.target_depth = 0;
  g_bridge_unwind.second_stage = 0;
}

// Goes on after the call and the target's inline data bytes.
void continue_after_call(BridgeRun* run, uint32_t return_pc, int32_t continue_flag) {
  set_pc(run->ic, return_pc);
  if (continue_flag) run->j = 0;
}

// After a JSR, JSL or JSR (abs,X) has executed: the return address is on the
// stack and PB:PC is the target.
BridgeFlow bounce(BridgeRun* run, const BounceArgs& call) {
  InterpCpu& ic = run->ic;
  CpuState* cpu = run->cpu;
  interp_regs_to_cpu_state(&ic, cpu);
  const uint32_t target = pc_of(ic);
  const BridgeSwitches& switches = bridge_switches();
  const bool allowed = run->mode == kBridgeCallMode || switches.bounce_allowed;
  read_interp_targets_once();
  const bool interpreted = is_interp_target(target) || !allowed;
  // Asked once: the body table's lookup only reads, and nothing runs in between.
  const bool has_body = aot_has_body(cpu, target);
  if (interpreted || !has_body) {
    if (!has_body) note_fallback_site(ic, call.at, target, kCoverageCallGap);
    if (run->watched)
      fprintf(stderr, "[ibr] call op=$%02X pc=$%06X -> $%06X (interp into target) sp=$%04X\n", call.opcode, call.at,
              target, ic.S);
    return BridgeFlow::kGoOn;
  }

  bridge_settle_owed();
  if (g_bridge_bus.owed_apu_clocks >= switches.apu_flush_threshold) bridge_flush_apu(cpu);
  const int32_t saved_callstack_depth = g_bridge_published_callstack_depth;
  const int32_t saved_nesting_depth = g_bridge_published_nesting_depth;
  g_bridge_published_callstack_depth = report_callstack_depth();
  g_bridge_published_nesting_depth = g_bridge.nesting_depth;
  g_bridge.bounce_count++;
  g_bridge_interp_running = 0;
  if (g_bridge_pre_bounce_hook) g_bridge_pre_bounce_hook(target, ic.flag_m, ic.flag_x);
  g_bridge_unwind.aux = 0;
  // A WAI or spin report of a run nested in the body belongs to the body that
  // made that run; this run has not ended, so it has none of its own.
  const uint32_t saved_wai = g_bridge.wai_report;
  const uint32_t saved_spin = g_bridge.spin_report;
  const uint16_t s_before = cpu->S;
  const int r = aot_call_body(cpu, target, call.opcode == 0x22 ? 3 : 2);
  g_bridge.wai_report = saved_wai;
  g_bridge.spin_report = saved_spin;
  g_bridge_interp_running = 1;
  g_bridge_published_callstack_depth = saved_callstack_depth;
  g_bridge_published_nesting_depth = saved_nesting_depth;
  cpu_state_to_interp(cpu, &ic);
  note_surroundings(run);

  // The return address lies in the caller's bank: PC wraps, PB stays.
  const uint32_t length = call.opcode == 0x22 ? 4 : 3;
  const uint32_t return_pc = snes_step_in_bank(call.at, length + static_cast<uint32_t>(aot_inline_bytes(target)));
  if (run->watched)
    fprintf(stderr, "[ibr] call op=$%02X pc=$%06X -> $%06X sp_pre=$%04X aot_ret=%d sp_post=$%04X\n", call.opcode,
            call.at, target, s_before, r, ic.S);
  // The body, or a run nested in it, executed STP.
  if (g_snes && g_snes->cpu_stopped) {
    set_pc(ic, return_pc);
    return cpu_stopped_exit(run);
  }

  if (r == 0) {
    continue_after_call(run, return_pc, call.continue_flag);
    return BridgeFlow::kGoOn;
  }

  if (g_bridge_unwind.active) {
    if (!g_bridge_unwind.second_stage) {
      if (g_bridge.nesting_depth != g_bridge_unwind.target_depth) {
        // The request travels outward through the bodies. A scheduler run has
        // nothing further out: it resumes where the request wanted to go.
        if (run->mode == kBridgeSchedulerMode) g_bridge.stop_pc = g_bridge_unwind.pc & kPcMask;
        return end_run_without_flush(run, 1);
      }
      if (run->watched)
        fprintf(stderr, "[ibr] yield-unwind -> $%06X sp=$%04X yield_pc=$%06X sched=%d depth=%d\n",
                g_bridge_unwind.pc, ic.S, static_cast<uint32_t>(run->mode) & kPcMask, g_bridge.yield_bridge_count,
                g_bridge.nesting_depth);
      if (env_presence("BRINDLE_YIELD_STACK_DIAG") && g_frame_counter >= kYieldStackDiagFirstFrame)
        fprintf(stderr, "[yield_stack] frame=%d bounce=$%06X sp_pre=$%04X sp_unwind=$%04X resume=$%06X\n",
                static_cast<int>(g_frame_counter), target, s_before, ic.S, g_bridge_unwind.pc);
      set_pc(ic, g_bridge_unwind.pc);
      clear_unwind_request();
      return BridgeFlow::kGoOn;
    }
    if (run->mode != kBridgeCallMode) {
      g_bridge.stop_pc = g_bridge_unwind.pc & kPcMask;
      clear_unwind_request();
    }
    return bridge_end_run(run, 1);
  }

  const uint16_t above = static_cast<uint16_t>(ic.S - g_bridge.entry_s);
  const bool non_local = run->mode == kBridgeCallMode && above >= 1 && above <= 0x7FFF;
  if (r == 1 && !non_local) {
    continue_after_call(run, return_pc, call.continue_flag);
    return BridgeFlow::kGoOn;
  }
  if (run->mode != kBridgeCallMode) {
    if (g_nonlocal_messages < kNonLocalReturnMessages) {
      g_nonlocal_messages++;
      fprintf(stderr,
              "[interp_bridge] yield-mode NLR exit (non-unwind) _air=%d target=$%06X frame=%d site=$%06X "
              "sp_pre=$%04X sp=$%04X s_enter=$%04X - contained bail\n",
              r, target, static_cast<int>(g_frame_counter), call.at, s_before, ic.S, g_bridge.entry_s);
    }
    return end_run_without_flush(run, 0);
  }
  return end_run_without_flush(run, g_bridge.nesting_depth <= 1 ? 1 : r + 2);
}

//-----------------------------------------------------------------------------
// [SECTION] Yield owner, hooks and exit PCs
//-----------------------------------------------------------------------------

// The owner's loop: LDA flag (absolute); BNE back to the LDA.
bool owner_loop_at(const CpuState* cpu, uint32_t at, uint16_t flag_address) {
  auto code = [&](uint32_t i) { return bridge_peek8(cpu, snes_step_in_bank(at, i)); };
  return code(0) == 0xAD && code(1) == static_cast<uint8_t>(flag_address) &&
         code(2) == static_cast<uint8_t>(flag_address >> 8) && code(3) == 0xD0 && code(4) == 0xFB;
}

bool owner_pc_set() {
  return g_bridge.yield_owner_pc != kBridgeCallMode && g_bridge.yield_owner_pc != kBridgeSchedulerMode;
}

BridgeFlow yield_owner_checks(BridgeRun* run) {
  const uint32_t at = run->at;
  const uint32_t owner_pc = static_cast<uint32_t>(g_bridge.yield_owner_pc);
  if (bridge_is_yield_owner_mode(run->mode)) {
    if (!same_pc_ignoring_mirror(at, owner_pc)) return BridgeFlow::kGoOn;
    const uint8_t flag = bridge_read8(run->cpu, g_bridge.yield_flag_address);
    const bool loop = owner_loop_at(run->cpu, at, g_bridge.yield_flag_address);
    if (flag != g_bridge.yield_wanted) {
      bridge_diag_yield_flag(run, flag, g_bridge.yield_wanted);
      if (loop) {
        // The loop reads its flag from bank 0 in 8-bit mode.
        run->ic.DB = run->ic.PB;
        run->ic.flag_m = 1;
      }
    }
    if (flag == g_bridge.yield_wanted) {
      g_bridge.stop_pc = at;
      return bridge_end_run(run, 1);
    }
    if (loop && run->j > 16) return bridge_end_run(run, 1);
    return BridgeFlow::kGoOn;
  }
  if (run->mode != kBridgeCallMode || g_bridge.yield_bridge_count <= 0 || !owner_pc_set() ||
      g_bridge.nesting_depth <= 1 || !same_pc_ignoring_mirror(at, owner_pc))
    return BridgeFlow::kGoOn;
  const uint8_t flag = bridge_read8(run->cpu, g_bridge.yield_flag_address);
  if (flag == g_bridge.yield_wanted || (run->j > 16 && owner_loop_at(run->cpu, at, g_bridge.yield_flag_address))) {
    g_bridge_unwind.active = 1;
    g_bridge_unwind.pc = at;
    g_bridge_unwind.target_depth = g_bridge.nesting_depth - 1;
    g_bridge_unwind.second_stage = 0;
    if (run->watched)
      fprintf(stderr, "[ibr] nested yield hand-off -> $%06X sp=$%04X flag=$%02X owner_depth=%d\n", at, run->ic.S, flag,
              g_bridge.nesting_depth - 1);
    return bridge_end_run(run, 1);
  }
  return BridgeFlow::kGoOn;
}

BridgeFlow run_pc_hooks(BridgeRun* run) {
  const int32_t count = g_bridge_pc_hook_count < kBridgePcHookSlots ? g_bridge_pc_hook_count : kBridgePcHookSlots;
  for (int32_t i = 0; i < count; i++) {
    const BridgePcHook& entry = g_bridge_pc_hooks[i];
    if (!entry.hook || !same_pc_ignoring_mirror(entry.pc, run->at)) continue;
    interp_regs_to_cpu_state(&run->ic, run->cpu);
    g_bridge_redirect = 0;
    entry.hook(run->cpu, run->at);
    cpu_state_to_interp(run->cpu, &run->ic);
    note_surroundings(run);
    if (g_bridge_redirect) {
      run->ic.PB = g_bridge_redirect_bank;
      run->ic.PC = g_bridge_redirect_pc;
      g_bridge_redirect = 0;
      return BridgeFlow::kEndStep;
    }
    break;
  }
  return BridgeFlow::kGoOn;
}

BridgeFlow exit_pc_check(BridgeRun* run, const int32_t* exit_pcs, int32_t exit_count) {
  for (int32_t i = 0; i < exit_count; i++) {
    if (!same_pc_ignoring_mirror(static_cast<uint32_t>(exit_pcs[i]), run->at)) continue;
    bridge_settle_owed();
    interp_regs_to_cpu_state(&run->ic, run->cpu);
    bridge_flush_apu(run->cpu);
    if (aot_has_body(run->cpu, run->at)) {
      // The body owns the registers from here; the run hands them over as it leaves them.
      g_bridge_interp_running = 0;
      aot_call_body(run->cpu, run->at, 0);
      g_bridge_interp_running = 1;
    }
    run->result = 1;
    return BridgeFlow::kEndRun;
  }
  return BridgeFlow::kGoOn;
}

//-----------------------------------------------------------------------------
// [SECTION] Step loop
//-----------------------------------------------------------------------------

struct RunArgs {
  int32_t* progress_pc;
  int32_t* return_pc;
  int32_t continue_flag;
  const int32_t* exit_pcs;
  int32_t exit_count;
};

// Owed sound clocks stay with the sound unit's own clock in one case: an SA-1
// cartridge on the frame formula, whose sound is paced by the frame.
bool accrues_owed_clocks() {
  if (g_apu_pacing.cycle_clock || !g_apu_pacing.frame_clock_active) return true;
  const CartState* cart = g_snes ? g_snes->cart : nullptr;
  return !(cart && cart->mapper_type == kMapperSa1 && cart->sa1);
}

inline int32_t finish(BridgeFlow, const BridgeRun* run) { return run->result; }

// The refresh accounting, the beam's and the chips' catch-ups after a step
// that owes none of them; then what decides whether the next steps may.
void catch_up_after_step(BridgeRun* run) {
  CpuState* cpu = run->cpu;
  // The owed work needs no making first: the tick decides and accounts the
  // same from an older noted clock, and a catch-up from where the beam was
  // left ends where it would after the owed one (`snes_beam_quiet_clocks`).
  g_bridge_owed.clock = 0;
  snes_refresh_tick();
  cpu->idle_clock = cpu->master_clock;
  SnesState* machine = g_snes;
  const uint64_t clock = cpu->master_clock;
  if (run->owes && clock <= g_bridge_owed.beam_until) {
    // Only the refresh accounting was due.
    g_bridge_owed.clock = clock;
  } else if (run->owes && g_bridge_owed.beam_until) {
    // The beam is where the last catch-up left it or owed within its quiet
    // clocks, which end at `beam_until`, and the clock is past them.
    snes_catch_up_past_quiet(machine, clock);
    g_bridge_owed.beam_until = machine->machine_clock + snes_beam_quiet_clocks(machine);
  } else {
    snes_catch_up(machine, clock);
    if (run->owes) g_bridge_owed.beam_until = machine->machine_clock + snes_beam_quiet_clocks(machine);
  }
  if (run->clocked_chips) cart_catch_up(machine->cart, cpu->master_clock);
  run->owed_clocks_mask = accrues_owed_clocks() ? ~uint64_t{0} : 0;
  if (!run->owes) {
    g_bridge_owed.owe_below = 0;
    g_bridge_owed.check_start = 1;
    return;
  }
  // The clock only grows until other code runs, so a later tick starts from
  // this one's clock; nothing but an access or other code (which make the
  // next step look again) changes the beam's events or the IRQ line.
  const uint64_t deadline = g_bridge.deadline;
  uint64_t below = std::min(snes_refresh_quiet_until(), g_bridge_owed.beam_until + 1);
  if (deadline) below = std::min(below, deadline);
  g_bridge_owed.owe_below = below;
  g_bridge_owed.check_start = machine->irq_line || (deadline && clock >= deadline);
}

// A step's cycles are never below 1: an instruction takes at least its
// table's count (extras only add), a stopped or waiting CPU 1.
constexpr bool kEveryOpcodeTakesACycle = [] {
  for (const int32_t cycles : kCpuCycleTable)
    if (cycles < 1) return false;
  return true;
}();
static_assert(kEveryOpcodeTakesACycle);

// The opcodes the step looks at after the instruction: jumps, calls, returns.
constexpr auto kControlOpcodes = [] {
  std::array<bool, 256> table{};
  for (uint8_t op : {0x6C, 0x7C, 0xDC, 0x20, 0x22, 0xFC, 0x60, 0x6B}) table[op] = true;
  return table;
}();

// The journal flush once a second and the checkpoint every five, for every
// kind of step alike.
void coverage_tick_journal() {
  static long last_flush_second = -1;
  static long last_checkpoint_second = -1;
  const long now = static_cast<long>(time(nullptr));
  if (now != last_flush_second) {
    last_flush_second = now;
    coverage_flush_journal();
  }
  if (last_checkpoint_second < 0) last_checkpoint_second = now;
  if (now - last_checkpoint_second > 4) {
    last_checkpoint_second = now;
    coverage_checkpoint(snes_game_name());
  }
}

// What every step of a run takes from its start.
struct StepSetup {
  const BridgeSwitches* switches;
  const BridgeDiagSwitches* diag;
  bool call_mode;
  bool poll_gates;
  bool yield_checks;
  bool wlog_state;
  bool coverage;
  int32_t step_cap_steps;
};

inline bool ended(BridgeFlow) { return true; }

// The step count after a step; true when the step cap ended the run.
inline bool step_capped(BridgeRun* run, int32_t step_cap_steps) {
  run->steps++;
  if (++run->j < step_cap_steps) return false;
  step_cap(run);
  return true;
}

// The steps of a run while it stays live (or not): true when the run ended
// with `run->result`, false when code other than the interpreter changed
// whether its steps are live.
template <bool kLive, bool kScheduler>
bool interpret_steps(BridgeRun* run, const RunArgs& args, const StepSetup& setup) {
  InterpCpu& ic = run->ic;
  CpuState* cpu = run->cpu;
  const BridgeSwitches& switches = *setup.switches;
  const BridgeDiagSwitches& diag = *setup.diag;
  const bool call_mode = setup.call_mode;
  const bool poll_gates = setup.poll_gates;
  const bool yield_checks = setup.yield_checks;
  const bool wlog_state = setup.wlog_state;
  const bool coverage = setup.coverage;
  const int32_t step_cap_steps = setup.step_cap_steps;
  for (;;) {
    const uint32_t at = pc_of(ic);
    run->at = at;
    BRINDLE_ASSERT(bridge_bus_direct_noted(cpu));
    // The registers stay in the interpreter until something reads them.
    if constexpr (kLive) interp_step_regs_to_cpu_state(&ic, cpu);

    if (kScheduler) {
      if (g_bridge_owed.check_start) {
        if (run->j > 0 && !ic.flag_i && irq_input(run, g_snes)) {
          g_bridge.stop_pc = at;
          return ended(bridge_end_run(run, 1));
        }
        if (g_bridge.deadline && cpu->master_clock >= g_bridge.deadline) {
          g_bridge.stop_pc = at;
          return ended(bridge_end_run(run, 1));
        }
      }
      // Both fast-forwards apply to a few of the game's PCs only, in the banks
      // from kVblankWaitLowestBank up; the wait loop's two PCs are told here.
      static_assert(kWaitLoopPb >= kVblankWaitLowestBank);
      if (ic.PB >= kVblankWaitLowestBank) {
        if (ic.PB == kWaitLoopPb && (ic.PC == kWaitLoopLda || ic.PC == kWaitLoopBeq)) {
          const BridgeFlow wait_loop = bridge_wait_loop_fast_forward(run);
          if (wait_loop == BridgeFlow::kEndRun) return true;
          if (wait_loop == BridgeFlow::kEndStep) {
            bridge_spin_gap(run);  // this step stores no record
            goto step_done;
          }
        }
        if (!g_bridge.deadline) bridge_vblank_fast_forward(run);
      }
      if (bridge_spin_check(run) == BridgeFlow::kEndRun) return true;
    }

    if (kLive) {
      if (g_bridge_pc_hook_count > 0 && run_pc_hooks(run) == BridgeFlow::kEndStep) goto step_done;
      if (poll_gates && bridge_poll_gates(run) == BridgeFlow::kEndRun) return true;
      if (yield_checks && yield_owner_checks(run) == BridgeFlow::kEndRun) return true;
      if (args.exit_count > 0 && exit_pc_check(run, args.exit_pcs, args.exit_count) == BridgeFlow::kEndRun)
        return true;
    }

    {
      // The step is classified by its opcode. The diagnostics want it before
      // the instruction runs; otherwise the interpreter's own fetch gives it,
      // and the bus is not read twice.
      uint8_t opcode = 0;
      if (kLive && diag.per_step) {
        opcode = bridge_read8(cpu, at);
        bridge_diag_before_step(run, opcode);
      }

      g_bridge_bus.access_clocks = 0;
      g_bridge_bus.access_count = 0;
      g_bridge_bus.inside_instruction = 1;
      if (kLive && wlog_state) {
        g_bridge_last_interp_pc = at;
        interp_regs_to_cpu_state(&ic, cpu);
      }
      // The idle clock is the master clock's after every step (the step's end
      // stores it); nothing reads it while an instruction runs.
      if (kLive && g_bridge_pre_step_hook) {
        g_bridge_pre_step_hook(at, ic.flag_m, ic.flag_x);
        note_surroundings(run);
      }
      // What the coverage and the diagnostics of a live step compare with.
      uint16_t d_before = 0;
      uint8_t mode_before = 0;
      uint8_t emulation_before = 0;
      if constexpr (kLive) {
        d_before = ic.D;
        mode_before = cpu_flags_word(ic) & 3;
        emulation_before = ic.flag_e;
      }
      const uint16_t s_before = ic.S;

      const int32_t cycles = bridge_cpu_step(&ic);
      g_bridge_bus.inside_instruction = 0;
      opcode = g_bridge_bus.opcode;
      bridge_record_step(run, at, opcode, s_before);
      BRINDLE_ASSERT(cycles >= 1);
      const auto w = static_cast<uint32_t>(cycles);

      if (kLive && coverage) {
        coverage_note_cpu_cost(at, mode_before, emulation_before, w);
        // The journal flush and the checkpoint of the coverage tick, every 16384 steps.
        if ((g_bridge.interp_steps & 0x3FFF) == 0 && !g_speculative_frame) coverage_tick_journal();
      }

      cpu->cpu_cycles += w;
      const uint32_t internal = w > g_bridge_bus.access_count ? w - g_bridge_bus.access_count : 0;
      const uint64_t delta = g_bridge_bus.access_clocks + 6ull * internal;
      cpu->master_clock += delta;
      const uint64_t clock = cpu->master_clock;
      BRINDLE_ASSERT(run->owes || !g_bridge_owed.owe_below);
      if (clock < g_bridge_owed.owe_below) {
        g_bridge_owed.clock = clock;
        cpu->idle_clock = clock;
      } else {
        catch_up_after_step(run);
      }

      g_bridge_bus.owed_apu_clocks += delta & run->owed_clocks_mask;
      if (g_bridge_bus.owed_apu_clocks >= switches.apu_flush_threshold) bridge_flush_apu(cpu);
      if (kLive && diag.per_step) bridge_diag_after_step(run, opcode, cycles, d_before, s_before, delta);

      const uint64_t progress = g_bridge_bus.progress_counter + g_bridge_bus.observation_changes;
      if (kScheduler && progress != run->noted_progress) {
        run->noted_progress = progress;
        bridge_flush_apu(cpu);
        run->j = 0;
      }

      // WAI and STP are told by one load of the two bytes.
      static_assert(offsetof(InterpCpu, stopped) == offsetof(InterpCpu, waiting) + 1);
      uint16_t halted;
      memcpy(&halted, &ic.waiting, sizeof halted);
      if (halted) [[unlikely]] {
        if (ic.stopped) return ended(cpu_stopped_exit(run));
        // WAI waits for the interrupt the scheduler delivers; a call-mode run
        // has nobody to deliver it and goes on. A raised IRQ that I masks
        // leaves nothing to wait for: the next instruction runs at once.
        ic.waiting = 0;
        if (!call_mode && !(ic.flag_i && snes_irq_asserted(g_snes))) {
          g_bridge.stop_pc = pc_of(ic);
          g_bridge.wai_report = 1;
          return ended(bridge_end_run(run, 1));
        }
      }
      if constexpr (kLive) {
        if (run->handler && opcode == 0x40) return ended(bridge_end_run(run, 1));
        if (run->j == 0 && args.progress_pc) *args.progress_pc = static_cast<int32_t>(pc_of(ic));
      }

      if (kControlOpcodes[opcode]) {
        switch (opcode) {
          case 0x6C:  // JMP (abs)
          case 0x7C:  // JMP (abs,X)
          case 0xDC:  // JML [abs]
            interp_regs_to_cpu_state(&ic, cpu);
            if (!aot_has_body(cpu, pc_of(ic))) note_fallback_site(ic, at, pc_of(ic), kCoverageGotoGap);
            break;
          case 0x20:  // JSR abs
          case 0x22:  // JSL long
          case 0xFC:  // JSR (abs,X)
            if (bounce(run, {at, opcode, args.continue_flag}) == BridgeFlow::kEndRun) return true;
            // The body may have installed something the steps look after.
            if (!kLive && run->live) return step_capped(run, step_cap_steps);
            break;
          case 0x60:  // RTS
          case 0x6B:  // RTL
            if (call_mode && !run->handler) {
              const bool above = ic.S > g_bridge.entry_s;
              if (run->watched)
                fprintf(stderr, "[ibr] ret  op=$%02X pc=$%06X sp=$%04X (s_enter=$%04X exit=%d)\n", opcode, at, ic.S,
                        g_bridge.entry_s, above ? 1 : 0);
              if (above) {
                if (args.return_pc) *args.return_pc = static_cast<int32_t>(pc_of(ic));
                return ended(bridge_end_run(run, 1));
              }
            }
            break;
          default:
            break;
        }
      }
    }

  step_done:
    if (step_capped(run, step_cap_steps)) return true;
    if constexpr (kLive) {
      if (!run->live) return false;
    }
  }
}

int32_t bridge_interpret(BridgeRun* run, const RunArgs& args) {
  const bool scheduler = run->mode == kBridgeSchedulerMode;
  const bool call_mode = run->mode == kBridgeCallMode;
  const BridgeSwitches& switches = bridge_switches();
  const bool poll_gates = switches.poll_gates && bridge_poll_gates_active(run);
  const bool yield_checks = !scheduler && (!call_mode || g_bridge.yield_bridge_count > 0);
  const bool wlog_state = env_presence("BRINDLE_WLOG_STATE");
  const StepSetup setup = {&switches,    &bridge_diag_switches(), call_mode, poll_gates, yield_checks,
                           wlog_state,   coverage_enabled() != 0, switches.step_cap};
  run->poll_gates = poll_gates;
  run->yield_checks = yield_checks;
  run->wlog_state = wlog_state;
  run->exit_count = args.exit_count;
  run->reports_progress_pc = args.progress_pc != nullptr;

  note_surroundings(run);
  if (run->ic.stopped) return finish(cpu_stopped_exit(run), run);
  // Each kind of step has a loop of its own, without the tests of the others.
  for (;;) {
    bool run_ended;
    if (run->live)
      run_ended = scheduler ? interpret_steps<true, true>(run, args, setup)
                            : interpret_steps<true, false>(run, args, setup);
    else
      run_ended = scheduler ? interpret_steps<false, true>(run, args, setup)
                            : interpret_steps<false, false>(run, args, setup);
    if (run_ended) return run->result;
  }
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] Entry points
//-----------------------------------------------------------------------------

int32_t interp_bridge(CpuState* cpu, uint32_t entry_pc, uint16_t entry_s, int32_t* progress_pc, int32_t* return_pc,
                      int32_t mode, uint16_t flag_address, uint8_t wanted, int32_t continue_flag,
                      const int32_t* exit_pcs, int32_t exit_count, int32_t handler) {
  bridge_switches();  // the step cap and the switches are read on the first call
  const uint32_t saved_running = g_bridge_interp_running;
  g_bridge_interp_running = 1;
  const int32_t saved_owner_pc = g_bridge.yield_owner_pc;
  const uint16_t saved_flag_address = g_bridge.yield_flag_address;
  const uint8_t saved_wanted = g_bridge.yield_wanted;
  if (mode != kBridgeCallMode) {
    g_bridge.yield_bridge_count++;
    if (mode != kBridgeSchedulerMode) {
      g_bridge.yield_owner_pc = mode;
      g_bridge.yield_flag_address = flag_address;
      g_bridge.yield_wanted = wanted;
    }
  }
  if (mode == kBridgeSchedulerMode) {
    // The reports describe this run alone; nothing of an earlier run may be resumed.
    g_bridge.stop_pc = 0;
    g_bridge.wai_report = 0;
    g_bridge.spin_report = 0;
  }
  const uint16_t saved_entry_s = g_bridge.entry_s;
  const uint32_t saved_in_bridge = g_bridge.in_bridge;
  const uint32_t saved_non_call = g_bridge.non_call;
  g_bridge.nesting_depth++;
  g_bridge.non_call = mode != kBridgeCallMode ? 1 : 0;
  g_bridge.entry_s = entry_s;
  g_bridge.in_bridge = 1;
  const char* saved_name = report_callstack_current();
  report_callstack_push(span_label(entry_pc));

  // The run's record lives on this call's stack; nested calls build their own.
  BridgeRun run_record;
  BridgeRun* run = &run_record;
  memset(static_cast<void*>(run), 0, offsetof(BridgeRun, spins));
  bridge_spin_clear(run);
  BridgeStepTrace trace[kBridgeTraceSteps];
  InterpCpu& ic = run->ic;
  ic.context = cpu;
  ic.read8 = bridge_read8;
  ic.write8 = bridge_write8;
  ic.read16 = bridge_read16;
  ic.write16 = bridge_write16;
  cpu_state_to_interp(cpu, &ic);
  set_pc(ic, entry_pc & kPcMask);
  // STP outlives the run that executed it.
  ic.stopped = g_snes ? g_snes->cpu_stopped : 0;
  ic.brk_ignored = 1;
  run->cpu = cpu;
  run->entry_pc = entry_pc & kPcMask;
  run->mode = mode;
  run->handler = handler;
  run->noted_progress = g_bridge_bus.progress_counter + g_bridge_bus.observation_changes;
  run->trace = bridge_diag_switches().trace ? trace : nullptr;
  run->watched = bridge_watch_call(run->entry_pc);
  if (run->watched)
    fprintf(stderr, "[ibr] ENTER frame=%d pc=$%06X s_exit=$%04X cpu->S=$%04X\n", static_cast<int>(g_frame_counter),
            run->entry_pc, entry_s, cpu->S);

  const BridgeRun* saved_innermost = g_innermost_run;
  g_innermost_run = run;
  const int32_t result =
      bridge_interpret(run, {progress_pc, return_pc, continue_flag, exit_pcs, exit_pcs ? exit_count : 0});
  BRINDLE_ASSERT(!g_bridge_owed.clock);
  g_innermost_run = saved_innermost;
  report_callstack_pop();

  g_bridge.nesting_depth--;
  report_callstack_set_current(saved_name);
  g_bridge.entry_s = saved_entry_s;
  g_bridge.in_bridge = saved_in_bridge;
  g_bridge.non_call = saved_non_call;
  g_bridge.yield_owner_pc = saved_owner_pc;
  g_bridge.yield_flag_address = saved_flag_address;
  g_bridge.yield_wanted = saved_wanted;
  if (mode != kBridgeCallMode) {
    g_bridge.yield_bridge_count--;
    if (g_bridge_unwind.active) {
      g_bridge_unwind.active = 0;
      g_bridge_unwind.target_depth = 0;
      g_bridge_unwind.second_stage = 0;
      g_bridge_unwind.aux = 0;
      fprintf(stderr, "[interp_bridge] stale LLE yield unwind cleared at scheduler exit (pc=$%06X)\n",
              g_bridge_unwind.pc);
    }
  }
  g_bridge_interp_running = saved_running;
  return result;
}

void bridge_publish_registers() {
  // While a body runs the CPU state is its own.
  const BridgeRun* run = g_innermost_run;
  if (!run || !g_bridge_interp_running) return;
  interp_regs_to_cpu_state(&run->ic, run->cpu);
  bridge_settle_owed();
}

void bridge_publish_registers_in_crash() {
  const BridgeRun* run = g_innermost_run;
  if (!run || !g_bridge_interp_running) return;
  interp_regs_to_cpu_state(&run->ic, run->cpu);
}

int32_t bridge_run_slice(CpuState* cpu, uint32_t pc) {
  return interp_bridge(cpu, pc, cpu->S, nullptr, nullptr, kBridgeSchedulerMode, 0, 0, 0, nullptr, 0, 0);
}

//-----------------------------------------------------------------------------
// [SECTION] Test seams
//-----------------------------------------------------------------------------

void bridge_set_cart_irq_probe_for_tests(BridgeCartIrqProbe probe) { g_cart_irq_probe = probe; }

void bridge_reset_for_tests() {
  g_bridge_interp_running = 0;
  g_bridge = {};
  g_bridge_owed = {};
  g_bridge_unwind = {};
  bridge_bus_reset_for_tests();
  for (BridgePcHook& hook : g_bridge_pc_hooks) hook = {};
  g_bridge_pc_hook_count = 0;
  g_bridge_redirect = 0;
  g_bridge_redirect_pc = 0;
  g_bridge_redirect_bank = 0;
  for (uint32_t& pc : g_bridge_no_bounce) pc = 0;
  g_bridge_no_bounce_count = 0;
  g_bridge_pre_step_hook = nullptr;
  g_bridge_pre_bounce_hook = nullptr;
  g_bridge_published_callstack_depth = 0;
  g_bridge_published_nesting_depth = 0;
  g_bridge_last_interp_pc = 0;
  g_switches = {};
  for (SpanLabel& label : g_span_labels) label = {};
  g_targets_read = false;
  g_have_single_target = false;
  g_single_target = 0;
  g_target_file_read = false;
  free(g_target_list);
  g_target_list = nullptr;
  g_target_count = 0;
  g_nonlocal_messages = 0;
  g_cart_irq_probe = nullptr;
  g_innermost_run = nullptr;
  bridge_idle_reset_for_tests();
  bridge_diag_reset_for_tests();
}

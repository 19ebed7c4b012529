// The interpreter bridge: runs the game's code on the 65816 interpreter
// against the master clock and bounces into translated bodies where they
// exist.
//
// Every interpreted instruction moves the master clock in `CpuState` by the
// timing of its bus accesses, catches the machine and the coprocessors up to
// it and accrues owed sound-unit clocks (core/bridge_bus.h). A run has one of
// three callers, told apart by its mode:
// - the scheduler (`snes_run_until`) runs the game in slices up to a deadline
//   with `bridge_run_slice` (scheduler mode, -2). A slice ends at the deadline,
//   at a raised IRQ line, at WAI (unless a raised IRQ that I masks makes the
//   WAI go straight on), at a detected spin (core/bridge_idle.h) or at the
//   step cap, and leaves where to resume in `bridge_stop_pc`;
// - a translated body calls `interp_bridge` for code it does not cover and
//   gets control back when that code returns above the entry stack (call
//   mode, 0);
// - a translated body waiting in a polling loop for a flag byte hands the loop
//   over with the flag's address and wanted value (yield-owner mode: the
//   owner loop's 24-bit PC).
//
// STP outlives the run that executes it: the run ends at once and the
// machine keeps the CPU stopped (`SnesState::cpu_stopped`) until the power
// cycle, so every later run ends before its first instruction. A scheduler
// run then ends normally (1, with a stop PC) and the scheduler lets time
// pass; a call-mode or yield-owner run returns 0.
//
// At a JSR, JSL or JSR (abs,X) whose target has a body (core/aot_table.h) the
// bridge calls the body ("bounce") and goes on after the call and the
// target's inline data bytes. Bodies may call the bridge again; each call
// saves and restores its own entry stack, flags and yield owner, so the
// innermost values are in force. The one thing that crosses levels is the
// unwind request: an inner call that finds the yield owner's loop ready asks
// the bodies in between to give way, and the call at the target depth
// resumes at the unwind PC.
//
// All of this runs on the emulation thread; the only lock taken is the audio
// lock around the sound-unit flush.
#pragma once

#include <cstddef>
#include <cstdint>

struct CartState;
struct CpuState;
struct SnesState;

inline constexpr int32_t kBridgeSchedulerMode = -2;
inline constexpr int32_t kBridgeCallMode = 0;


// Runs guest code from `entry_pc` (24-bit). `entry_s` is the stack a call-mode
// run returns above; `progress_pc` and `return_pc` (either may be null)
// receive the PC after the first step (or after progress, in scheduler mode)
// and the PC a call-mode run returned to. `mode` is kBridgeSchedulerMode,
// kBridgeCallMode or a yield owner's PC with `flag_address` (bank 0) and
// `wanted`. A nonzero `continue_flag` restarts the step count after every
// bounce that returned normally. `exit_pcs` lists PCs at which the run ends
// (calling the body there, if any). A nonzero `handler` marks an interrupt
// handler: the run ends after RTI and returns never end it.
// Returns 1 when the run ended normally, 0 when it stopped (step cap, STP
// outside scheduler mode, or an abnormal body return outside call mode); a
// nested call-mode run passes a body's abnormal result r on as r + 2.
int32_t interp_bridge(CpuState* cpu, uint32_t entry_pc, uint16_t entry_s, int32_t* progress_pc, int32_t* return_pc,
                      int32_t mode, uint16_t flag_address, uint8_t wanted, int32_t continue_flag,
                      const int32_t* exit_pcs, int32_t exit_count, int32_t handler);

// The scheduler's slice: `interp_bridge` in scheduler mode from `pc` with the
// CPU's own S. 1 when it ended normally, 0 when it stopped.
int32_t bridge_run_slice(CpuState* cpu, uint32_t pc);
// The master clock at which a scheduler run ends (0 clears it).
void bridge_set_deadline(uint64_t clock);
uint64_t bridge_deadline();
// Where the last scheduler run resumes (24-bit PB:PC); a scheduler run starts
// by clearing it, so 0 means the run left no place to resume.
uint32_t bridge_stop_pc();
// 1 when the last scheduler run ended at WAI (or at a detected spin); each
// call returns the report and clears it.
uint32_t bridge_take_wai();
uint32_t bridge_take_spin();

// The step loop hands the interpreter's registers to the CPU state only where
// something reads them (exits, bounces, hooks, diagnostics, watchers), and
// leaves beam catch-ups that would only move H owed until something looks;
// this copies the registers of the innermost interpreting run there at once
// and makes the owed catch-up, for code about to read the machine. Nothing
// happens while no run interprets.
void bridge_publish_registers();
// The registers alone, plain stores: for a signal handler, where the owed
// catch-up would run the machine that may just have faulted.
void bridge_publish_registers_in_crash();

// The machine's IRQ input as the 65816 sees it: the timer IRQ line wired
// together with the cartridge's IRQ output (SuperFX IRQ-read flag, Cx4, SA-1).
// The bridge ends a slice on it and the scheduler takes the interrupt on it.
bool snes_irq_asserted(const SnesState* machine);

// The longest interpreter-target file read: far more targets than a game has
// routines, and a bound on what a wrong name (a device, an endless file) costs.
inline constexpr size_t kBridgeInterpTargetFileMaxBytes = 1 << 20;

// Reads the interpreter-target file of BRINDLE_LLE_INTERP_TARGET_FILE, once.
// A file that cannot be read, is not a regular file or is longer than
// `kBridgeInterpTargetFileMaxBytes` gives no targets and a line on standard
// error.
void bridge_load_interp_targets();
// Orders two u32 PCs ascending (qsort/bsearch comparator).
int bridge_compare_pc(const void* a, const void* b);

// Totals and the current nesting.
uint64_t bridge_bounce_count();
uint64_t bridge_interp_steps();
int32_t bridge_nesting_depth();
int32_t bridge_yield_bridge_count();

// ---- The yield-unwind request ------------------------------------------------
// Made by an inner run (a poll gate, or the yield owner's loop found ready),
// taken by the run at the target depth. Game code may set the second stage
// (the run that sees it stops at the unwind PC) and owns the aux word, which
// the bridge clears before every bounce.
struct BridgeUnwind {
  uint32_t active;
  uint32_t pc;  // 24-bit
  int32_t target_depth;
  uint32_t second_stage;
  uint32_t aux;
};
extern BridgeUnwind g_bridge_unwind;

// ---- Optional hooks of the game code (empty unless it fills them) --------------

// Run before the instruction at a PC (bits 0-22 compared). A hook may set
// `g_bridge_redirect` with the bank and PC to continue at instead.
using BridgePcHookFn = void (*)(CpuState* cpu, uint32_t pc);
struct BridgePcHook {
  uint32_t pc;
  BridgePcHookFn hook;
};
inline constexpr int kBridgePcHookSlots = 192;
extern BridgePcHook g_bridge_pc_hooks[kBridgePcHookSlots];
extern int32_t g_bridge_pc_hook_count;
extern uint8_t g_bridge_redirect;
extern uint16_t g_bridge_redirect_pc;
extern uint8_t g_bridge_redirect_bank;

// Call targets that are always interpreted (bits 0-22 compared).
inline constexpr int kBridgeNoBounceSlots = 16;
extern uint32_t g_bridge_no_bounce[kBridgeNoBounceSlots];
extern int32_t g_bridge_no_bounce_count;

// Called before every interpreted instruction and before every bounce with
// the PC (the target, for a bounce) and the M and X flags.
using BridgeStepHook = void (*)(uint32_t pc, uint8_t m, uint8_t x);
extern BridgeStepHook g_bridge_pre_step_hook;
extern BridgeStepHook g_bridge_pre_bounce_hook;

// During a bounce: the diagnostic call-stack depth and the nesting depth at
// the bounce, for the game code; put back afterwards.
extern int32_t g_bridge_published_callstack_depth;
extern int32_t g_bridge_published_nesting_depth;

// PB:PC of the instruction about to run, kept only while BRINDLE_WLOG_STATE is
// set; the CPU bus diagnostics and the write logs read it.
extern uint32_t g_bridge_last_interp_pc;

// ---- Test seams -----------------------------------------------------------------

// Puts every bridge global (state, counters, cache, unwind request, hooks,
// span labels, recent steps, interpreter targets, message counts) back to its
// start value and forgets every cached environment switch, so the next use
// reads the environment again.
void bridge_reset_for_tests();
// Replaces the cartridge's IRQ sources in `snes_irq_asserted` (null puts the
// chips' own lines back).
using BridgeCartIrqProbe = bool (*)(const CartState* cart);
void bridge_set_cart_irq_probe_for_tests(BridgeCartIrqProbe probe);

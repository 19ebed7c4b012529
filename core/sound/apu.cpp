// The sound unit: its bus and registers, the cycle step, the port queue, the
// clock pacing against the master clock and the save block.
//
// Index of this file
// [SECTION] Module state
// [SECTION] Reset
// [SECTION] SPC700 bus registers
// [SECTION] One cycle
// [SECTION] Port queue
// [SECTION] Clock pacing
// [SECTION] Port synchronisation and hooks
// [SECTION] Frame boundaries
// [SECTION] Save block and snapshots
#include "core/sound/apu.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/machine/machine.h"
#include "core/sound/audio_diag.h"
#include "core/sound/sdsp.h"
#include "core/sound/spc700_internal.h"
#include "host/base/audio_lock.h"
#include "host/base/env_switch.h"
#include "host/base/state_stream.h"

//-----------------------------------------------------------------------------
// [SECTION] Module state
//-----------------------------------------------------------------------------

ApuPacing g_apu_pacing{};
uint64_t g_apu_touch_counter = 0;
bool (*g_apu_runahead_active)() = nullptr;

namespace {

ApuPortReadHook g_port_read_hooks[kApuPortReadHookSlots] = {};
int g_port_read_hook_count = 0;

constexpr uint64_t kMasterClocksPerFrame = kClocksPerFrame;

// Sound-unit cycles for `elapsed` master clocks, with the console's
// 17088 : 357368 ratio and truncating division; split at whole frames so the
// product cannot overflow.
inline uint64_t master_to_apu_cycles(uint64_t elapsed) {
  return elapsed / kMasterClocksPerFrame * kApuCyclesPerFrame +
         elapsed % kMasterClocksPerFrame * kApuCyclesPerFrame / kMasterClocksPerFrame;
}

// Master clocks from `from` to `to`, 0 when `to` lies before `from`. The clocks
// are unsigned; a plain difference would wrap into an enormous catch-up after
// a state load or a rollback moved the master clock back.
inline uint64_t clocks_since(uint64_t to, uint64_t from) {
  const int64_t difference = static_cast<int64_t>(to - from);
  return difference > 0 ? static_cast<uint64_t>(difference) : 0;
}

ApuState* machine_apu() { return g_snes ? g_snes->apu : nullptr; }

// While `step_cycles` runs, the timers are not stepped cycle by cycle:
// each remembers the cycle of the run it was last brought up to, and is caught
// up when the SPC700 touches its registers and when the run ends. Only those
// registers can observe a timer.
ApuState* g_lazy_timer_unit = nullptr;
uint64_t g_run_clock = 0;          // cycles run so far in the current run
uint64_t g_timer_synced[3] = {};   // run cycle each timer stands at

// The registers a sound driver polls: the input ports at $F4-$F7 and the
// timer outputs at $FD-$FF (a read clears the output).
[[gnu::always_inline]] inline uint8_t read_input_port(ApuState* apu, int port) {
  const uint8_t value = apu->input_ports[port];
  audio_diag_note_spc_port_read(port, value);
  return value;
}

[[gnu::always_inline]] inline uint8_t read_timer_output(ApuState* apu, int n) {
  apu_catch_up_timer(apu, n);
  ApuTimer& timer = apu->timers[n];
  const uint8_t value = timer.output;
  timer.output = 0;
  return value;
}

[[gnu::always_inline]] inline void write_output_port(ApuState* apu, int port, uint8_t value) {
  apu->output_ports[port] = value;
  audio_diag_note_spc_port_write(port, value);
}

// The S-DSP's frames inside a run of SPC700 instructions: a frame falls due
// at its cycle and runs after the instruction that starts in that cycle,
// before the next one. The frames only meet the SPC700 in RAM and the S-DSP
// registers, so this order is all they need.
struct FrameClock {
  DspState* dsp;
  uint64_t next;  // run cycle of the next frame
  [[gnu::noinline]] void run_before(uint64_t clock) {
    while (next < clock) {
      dsp_generate_sample(dsp);
      next += 32;
    }
  }
};

// The SPC700 on this unit's bus, instantiated here so that the cycle loop
// steps it without a call per instruction.
// Plain RAM and the IPL ROM are read in place, RAM written in place; the
// polled registers are handled in place too, the rest of the I/O page takes
// the register path.
struct ApuBus {
  ApuState* apu;
  FrameClock* frames;  // for `spc_run_on`
  [[gnu::always_inline]] uint8_t read(uint16_t address) {
    if ((address & 0xFFF0) == 0x00F0) [[unlikely]] {
      if ((address & 0xFC) == 0xF4) return read_input_port(apu, address & 3);
      if (address >= 0xFD) return read_timer_output(apu, address - 0xFD);
      return apu_read_io(apu, address);
    }
    if (address >= 0xFFC0 && apu->ipl_enable) return kSpcIplRom[address - 0xFFC0];
    return apu->ram[address];
  }
  // $0100-$FFBF are plain RAM whatever the registers say.
  [[gnu::always_inline]] uint8_t fetch(uint16_t address) {
    if (static_cast<uint16_t>(address - 0x0100) < 0xFEC0) [[likely]]
      return apu->ram[address];
    return read(address);
  }
  [[gnu::always_inline]] void write(uint16_t address, uint8_t value) {
    apu->ram[address] = value;
    if ((address & 0xFFF0) == 0x00F0) [[unlikely]] {
      if ((address & 0xFC) == 0xF4)
        write_output_port(apu, address & 3, value);
      else
        apu_write_io(apu, address, value);
    }
  }
  // The lazy timers of `step_cycles` catch up to the instruction's start,
  // and the frames due before it run.
  [[gnu::always_inline]] void at_cycle(uint64_t clock) {
    g_run_clock = clock;
    if (clock > frames->next) [[unlikely]]
      frames->run_before(clock);
  }
};

inline uint8_t step_spc(ApuState* apu) {
  ApuBus bus{apu, nullptr};
  return spc_step_on(apu->spc, bus);
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] Reset
//-----------------------------------------------------------------------------

void apu_reset(ApuState* apu) {
  apu->owed_run = 0;
  apu->ipl_enable = 1;
  if (apu->spc) spc_reset(apu->spc);
  if (apu->dsp) dsp_reset(apu->dsp);
  std::memset(apu->ram, 0, sizeof apu->ram);
  apu->dsp_address = 0;
  std::memset(apu->reserved0, 0, sizeof apu->reserved0);
  apu->cycle_counter = 0;
  std::memset(apu->input_ports, 0, sizeof apu->input_ports);
  apu->reg_f8 = apu->reg_f9 = 0;
  std::memset(apu->output_ports, 0, sizeof apu->output_ports);
  std::memset(apu->timers, 0, sizeof apu->timers);
  apu->spc_cycles_left = 7;  // the first instruction runs on the eighth cycle
  std::memset(apu->reserved1, 0, sizeof apu->reserved1);
  // The entries themselves stay: equal indices make them unreachable.
  apu->queue_read_index = apu->queue_write_index = 0;
  apu->sound_cycles = 0;
  apu->anchor_target = apu->anchor_cycle = 0;
  apu->last_target = apu->last_due = 0;
  apu->anchored = 0;
}

//-----------------------------------------------------------------------------
// [SECTION] SPC700 bus registers
//-----------------------------------------------------------------------------

uint8_t apu_read_io(ApuState* apu, uint16_t address) {
  switch (address) {
    case 0xF2: return apu->dsp_address;
    case 0xF3: return apu->dsp ? dsp_read(apu->dsp, apu->dsp_address & 0x7F) : 0;
    case 0xF4:
    case 0xF5:
    case 0xF6:
    case 0xF7: return read_input_port(apu, address & 3);
    case 0xF8: return apu->reg_f8;
    case 0xF9: return apu->reg_f9;
    case 0xFD:
    case 0xFE:
    case 0xFF: return read_timer_output(apu, address - 0xFD);
    default: return 0;  // $F0, $F1 and the timer targets read as 0
  }
}

void apu_write_io(ApuState* apu, uint16_t address, uint8_t value) {
  switch (address) {
    case 0xF1:
      apu_catch_up_timers(apu);
      for (int n = 0; n < 3; n++) {
        ApuTimer& timer = apu->timers[n];
        const uint8_t bit = (value >> n) & 1;
        // Only a 0 -> 1 edge restarts a timer.
        if (!timer.enable && bit) timer.stage = timer.output = 0;
        timer.enable = bit;
      }
      if (value & 0x10) apu->input_ports[0] = apu->input_ports[1] = 0;
      if (value & 0x20) apu->input_ports[2] = apu->input_ports[3] = 0;
      apu->ipl_enable = value >> 7;
      break;
    case 0xF2: apu->dsp_address = value; break;
    case 0xF3:
      // $80-$FF are read-only mirrors of the S-DSP registers.
      if (apu->dsp_address < 0x80 && apu->dsp) dsp_write(apu->dsp, apu->dsp_address, value);
      break;
    case 0xF4:
    case 0xF5:
    case 0xF6:
    case 0xF7: write_output_port(apu, address & 3, value); break;
    case 0xF8: apu->reg_f8 = value; break;
    case 0xF9: apu->reg_f9 = value; break;
    case 0xFA:
    case 0xFB:
    case 0xFC:
      apu_catch_up_timer(apu, address - 0xFA);
      apu->timers[address - 0xFA].target = value;
      break;
    default: break;  // $F0 and $FD-$FF: RAM only
  }
}

//-----------------------------------------------------------------------------
// [SECTION] One cycle
//-----------------------------------------------------------------------------

namespace {

void apply_due_writes(ApuState* apu) {
  while (apu->queue_read_index != apu->queue_write_index) {
    const ApuPortWrite& entry = apu->port_queue[apu->queue_read_index % kApuQueueSize];
    if (entry.due > apu->sound_cycles) return;
    apu->input_ports[entry.port & 3] = entry.value;
    audio_diag_note_port_applied(entry.port & 3, entry.value);
    apu->queue_read_index++;
  }
}

inline void step_timer(ApuTimer& timer, uint8_t reload) {
  if (timer.countdown == 0) {
    timer.countdown = reload;
    if (timer.enable && ++timer.stage == timer.target) {
      timer.stage = 0;
      timer.output = (timer.output + 1) & 15;
    }
  }
  timer.countdown--;
}

}  // namespace

namespace {

void step_cycle(ApuState* apu) {
  if (apu->queue_read_index != apu->queue_write_index) apply_due_writes(apu);
  if (apu->spc_cycles_left == 0) {
    if (apu->spc) apu->spc_cycles_left = static_cast<uint8_t>(step_spc(apu) - 1);
  } else {
    apu->spc_cycles_left--;
  }
  if ((apu->cycle_counter & 31) == 0 && apu->dsp) dsp_generate_sample(apu->dsp);
  step_timer(apu->timers[0], 128);
  step_timer(apu->timers[1], 128);
  step_timer(apu->timers[2], 16);
  apu->sound_cycles++;
  apu->cycle_counter++;
}

void step_cycles(ApuState* apu, uint64_t n);

}  // namespace

void apu_step_cycle(ApuState* apu) {
  if (!apu) return;
  apu_settle(apu);
  step_cycle(apu);
}

void apu_step_cycles(ApuState* apu, uint64_t n) {
  if (!apu) return;
  apu_settle(apu);
  step_cycles(apu, n);
}

void apu_settle(ApuState* apu) {
  if (!apu || apu->owed_run == 0) return;
  const uint64_t n = apu->owed_run;
  apu->owed_run = 0;
  // Booked cycles ran inside a flush or a port synchronisation, both
  // marked as catch-up.
  const uint8_t context = g_audio_diag.context;
  audio_diag_set_context(1);
  step_cycles(apu, n);
  audio_diag_set_context(context);
}

namespace {

// `cycles` calls of `step_timer` at once; the reload is 1 << `reload_shift`.
void advance_timer(ApuTimer& timer, int reload_shift, uint64_t cycles) {
  if (cycles <= timer.countdown) {
    timer.countdown = static_cast<uint8_t>(timer.countdown - cycles);
    return;
  }
  const uint64_t reload_mask = (uint64_t{1} << reload_shift) - 1;
  const uint64_t after_first_reload = cycles - timer.countdown - 1;
  const uint64_t reloads = (after_first_reload >> reload_shift) + 1;
  timer.countdown = static_cast<uint8_t>(reload_mask - (after_first_reload & reload_mask));
  if (!timer.enable) return;
  // Stages until the stage next equals the target, then one output count
  // every target stages (256 for a target of 0).
  const uint64_t to_output = static_cast<uint8_t>(timer.target - timer.stage - 1) + 1u;
  if (reloads < to_output) {
    timer.stage = static_cast<uint8_t>(timer.stage + reloads);
    return;
  }
  const uint64_t period = timer.target ? timer.target : 256;
  const uint64_t beyond = reloads - to_output;
  timer.output = static_cast<uint8_t>((timer.output + 1 + beyond / period) & 15);
  timer.stage = static_cast<uint8_t>(beyond % period);
}

}  // namespace

void apu_catch_up_timer(ApuState* apu, int n) {
  if (g_lazy_timer_unit != apu) return;
  const uint64_t lag = g_run_clock - g_timer_synced[n];
  if (lag == 0) return;
  advance_timer(apu->timers[n], n == 2 ? 4 : 7, lag);
  g_timer_synced[n] = g_run_clock;
}

void apu_catch_up_timers(ApuState* apu) {
  for (int n = 0; n < 3; n++) apu_catch_up_timer(apu, n);
}

namespace {

// Runs from event to event: the next queued write falling due, the next
// SPC700 instruction, the next S-DSP frame. The cycles between them move only
// counters, which are brought up at the end (the timers lazily, see above).
// Within one cycle the order is that of `step_cycle`: writes, SPC700, S-DSP.
// The SPC700 runs its instructions back to back up to the next write, the
// frames falling due among them taken in that order (`FrameClock`).
void step_cycles(ApuState* apu, uint64_t n) {
  if (n == 0) return;
  constexpr uint64_t kNever = UINT64_MAX;
  g_lazy_timer_unit = apu;
  g_timer_synced[0] = g_timer_synced[1] = g_timer_synced[2] = 0;
  SpcState* spc = apu->spc;
  DspState* dsp = apu->dsp;
  const uint64_t start_cycles = apu->sound_cycles;
  // Run cycles (from 0) at which the next instruction and frame fall.
  uint64_t next_spc = apu->spc_cycles_left;
  FrameClock frames{dsp, dsp ? (32 - (apu->cycle_counter & 31)) & 31 : kNever};
  for (;;) {
    uint64_t t = std::min({next_spc, frames.next, n});
    const bool queued = apu->queue_read_index != apu->queue_write_index;
    uint64_t due_at = kNever;
    if (queued) {
      const uint64_t due = apu->port_queue[apu->queue_read_index % kApuQueueSize].due;
      // A write due in the past applies at the first cycle run.
      due_at = due > start_cycles ? due - start_cycles : 0;
      t = std::min(t, due_at);
    }
    if (t >= n) break;
    if (queued && due_at <= t) {
      apu->sound_cycles = start_cycles + t;
      apply_due_writes(apu);
    }
    if (next_spc == t) {
      if (!spc) {
        next_spc = kNever;
      } else if (spc->halted) {
        // A halted core idles: the same as a step every cycle from now on.
        spc->cycles = 0;
        next_spc = kNever;
      } else {
        // Instructions run back to back, the frames among them, up to the
        // next write falling due, which applies before an instruction of its
        // cycle.
        uint64_t end = n;
        if (apu->queue_read_index != apu->queue_write_index) {
          const uint64_t due = apu->port_queue[apu->queue_read_index % kApuQueueSize].due;
          end = std::min(end, due > start_cycles ? due - start_cycles : 0);
        }
        ApuBus bus{apu, &frames};
        next_spc = spc_run_on(spc, bus, t, end);
      }
    }
    if (frames.next == t) {
      dsp_generate_sample(dsp);
      frames.next = t + 32;
    }
    // Every event of cycle `t` has run; each next one lies later.
  }
  apu->sound_cycles = start_cycles + n;
  apu->cycle_counter += static_cast<uint32_t>(n);
  apu->spc_cycles_left = next_spc == kNever ? 0 : static_cast<uint8_t>(next_spc - n);
  g_run_clock = n;
  apu_catch_up_timers(apu);
  g_lazy_timer_unit = nullptr;
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] Port queue
//-----------------------------------------------------------------------------

bool apu_queue_port_write(ApuState* apu, int port, uint8_t value, uint64_t target) {
  if (!apu) return true;
  apu_settle(apu);
  if (apu->queue_write_index - apu->queue_read_index >= kApuQueueSize) return false;
  if (!apu->anchored || target < apu->last_target) {
    apu->anchor_cycle = apu->sound_cycles;
    apu->anchor_target = target;
    apu->anchored = 1;
  }
  // A target that maps before the present (or, after a restored snapshot,
  // before the anchor itself) re-anchors at the present.
  uint64_t due = 0;
  if (target < apu->anchor_target || (due = target - apu->anchor_target + apu->anchor_cycle) < apu->sound_cycles) {
    apu->anchor_target = target;
    apu->anchor_cycle = apu->sound_cycles;
    due = apu->sound_cycles;
  }
  due = std::max(due, apu->last_due);
  ApuPortWrite& entry = apu->port_queue[apu->queue_write_index % kApuQueueSize];
  entry.due = due;
  entry.port = static_cast<uint8_t>(port & 3);
  entry.value = value;
  std::memset(entry.reserved, 0, sizeof entry.reserved);
  apu->queue_write_index++;
  apu->last_due = due;
  apu->last_target = target;
  return true;
}

void apu_write_port_now(ApuState* apu, int port, uint8_t value) {
  if (!apu) return;
  apu_settle(apu);
  apu->input_ports[port & 3] = value;
  audio_diag_note_port_applied(port & 3, value);
}

bool apu_run_until(ApuState* apu, uint64_t target, int32_t budget) {
  if (!apu) return true;
  apu_settle(apu);
  if (!apu->anchored || target < apu->anchor_target) return true;
  const uint64_t goal = std::max(apu->last_due, target - apu->anchor_target + apu->anchor_cycle);
  int64_t left = budget;
  for (;;) {
    if (apu->sound_cycles >= goal) {
      const bool pending = apu->queue_read_index != apu->queue_write_index &&
                           apu->port_queue[apu->queue_read_index % kApuQueueSize].due <= goal;
      if (!pending) return true;
      if (left <= 0) return false;
      step_cycle(apu);
      left--;
      continue;
    }
    // Below the goal nothing can end the run but the budget.
    if (left <= 0) return false;
    const uint64_t n = std::min<uint64_t>(goal - apu->sound_cycles, static_cast<uint64_t>(left));
    step_cycles(apu, n);
    left -= static_cast<int64_t>(n);
  }
}

//-----------------------------------------------------------------------------
// [SECTION] Clock pacing
//-----------------------------------------------------------------------------

uint64_t apu_target_cycle() {
  const ApuPacing& p = g_apu_pacing;
  const uint64_t master = g_cpu.master_clock;
  if (p.cycle_clock) return master_to_apu_cycles(clocks_since(master, p.anchor_clock)) + p.frame_anchor_target;
  const uint64_t into_frame = std::min<uint64_t>(clocks_since(master, p.frame_start_clock), kMasterClocksPerFrame - 1);
  return static_cast<uint64_t>(g_frame_counter) * kApuCyclesPerFrame + master_to_apu_cycles(into_frame);
}

void apu_use_cycle_clock() { g_apu_pacing.cycle_clock = 1; }
bool apu_cycle_clock_enabled() { return g_apu_pacing.cycle_clock != 0; }
bool apu_frame_clock_active() { return g_apu_pacing.frame_clock_active != 0; }

double apu_clock_ratio() {
  const ApuPacing& p = g_apu_pacing;
  if (!p.cycle_clock || p.cycles_last_frame == 0) return 1.0;
  return static_cast<double>(p.cycles_last_frame) / kApuCyclesPerFrame;
}

namespace {

double touch_scale() {
  ApuPacing& p = g_apu_pacing;
  if (p.touch_scale >= 0.0) return p.touch_scale;
  double scale = 1.0;
  const char* text = env_text("BRINDLE_APU_TOUCH_CYCLES");
  if (text && *text) {
    scale = std::strtod(text, nullptr) / 256.0;
    if (!(scale > 0.0)) scale = 1.0;
  }
  p.touch_scale = scale;
  return scale;
}

}  // namespace

void apu_accrue_touch_cycles() {
  // The interpreter's own cycle accounting covers its port accesses.
  if (g_bridge_interp_running) return;
  ApuPacing& p = g_apu_pacing;
  const uint64_t delta = g_apu_touch_counter - p.last_touch_counter;
  p.last_touch_counter = g_apu_touch_counter;
  const double credit = static_cast<double>(static_cast<uint64_t>(static_cast<double>(delta) * touch_scale())) * 2.0 / 7.0;
  if (g_snes) g_snes->apu_owed_cycles += credit;
  p.last_touch_clock = g_cpu.master_clock;

  // A host that stopped draining the ring (no audio device, a stalled
  // callback) would leave the sound unit starved; wall-clock time stands in.
  const uint64_t now = audio_diag_ticks_ms();
  uint64_t fallback = 0;
  bool ring_moving = true;
  if (!(g_apu_runahead_active && g_apu_runahead_active())) {
    const ApuState* apu = machine_apu();
    const uint32_t read_index = apu && apu->dsp ? apu->dsp->ring_read_index : 0;
    if (read_index != p.stall_read_index) {
      p.stall_read_index = read_index;
      p.stall_change_tick = now;
    }
    ring_moving = p.stall_change_tick != 0 && now - p.stall_change_tick < 250;
    if (!ring_moving && p.stall_previous_tick != 0) {
      fallback = std::min<uint64_t>(now - p.stall_previous_tick, 32) * 1024;
      if (g_snes) g_snes->apu_owed_cycles += static_cast<double>(fallback);
    }
  }
  p.stall_previous_tick = now;
  audio_diag_note_touch(ring_moving, fallback);
}

//-----------------------------------------------------------------------------
// [SECTION] Port synchronisation and hooks
//-----------------------------------------------------------------------------

void apu_sync_for_port() {
  ApuState* apu = machine_apu();
  apu_settle(apu);
  if (!g_apu_pacing.frame_clock_active) {
    apu_accrue_touch_cycles();
    snes_flush_apu_owed(g_snes);
    return;
  }
  if (!apu) return;
  audio_diag_set_context(1);
  const uint64_t before = apu->sound_cycles;
  const bool done = apu_run_until(apu, apu_target_cycle(), kApuRunBudget);
  audio_diag_add_apu_cycles(0, apu->sound_cycles - before);
  audio_diag_set_context(0);
  if (!done) std::fputs("[apu] CPU-port guest-clock sync timed out\n", stderr);
}

void apu_owe_sync_for_port() {
  if (!g_apu_pacing.frame_clock_active) {
    // The touch accrual returns at once under the interpreter.
    if (g_bridge_interp_running) {
      apu_owe_flush(g_snes);
      return;
    }
    host_audio_lock();
    apu_sync_for_port();
    host_audio_unlock();
    return;
  }
  // What `apu_run_until` would run from where the booked cycles leave the
  // unit. Between port accesses nothing else changes the queue or its anchor.
  ApuState* apu = machine_apu();
  if (!apu || !apu->anchored) return;
  const uint64_t target = apu_target_cycle();
  if (target < apu->anchor_target) return;
  const uint64_t goal = std::max(apu->last_due, target - apu->anchor_target + apu->anchor_cycle);
  const uint64_t now = apu->sound_cycles + apu->owed_run;
  uint64_t run = goal > now ? goal - now : 0;
  if (run >= static_cast<uint64_t>(kApuRunBudget)) {
    // A run that may time out runs as it would have.
    host_audio_lock();
    apu_sync_for_port();
    host_audio_unlock();
    return;
  }
  // Writes due before the last cycle run have applied; a write due at the goal
  // or earlier still waiting costs one more cycle, which applies it and every
  // write up to the goal.
  const uint64_t reached = now + run;
  uint32_t head = apu->queue_read_index;
  if (apu->owed_run + run > 0)
    while (head != apu->queue_write_index && apu->port_queue[head % kApuQueueSize].due < reached) head++;
  if (head != apu->queue_write_index && apu->port_queue[head % kApuQueueSize].due <= goal) run++;
  apu->owed_run += run;
  audio_diag_add_apu_cycles(0, run);
}

void apu_settle_now() {
  ApuState* apu = machine_apu();
  if (!apu || apu->owed_run == 0) return;
  host_audio_lock();
  apu_settle(apu);
  host_audio_unlock();
}

bool apu_add_port_read_hook(ApuPortReadHook hook) {
  if (!hook || g_port_read_hook_count >= kApuPortReadHookSlots) return false;
  g_port_read_hooks[g_port_read_hook_count++] = hook;
  return true;
}

void apu_clear_port_read_hooks() {
  for (ApuPortReadHook& hook : g_port_read_hooks) hook = nullptr;
  g_port_read_hook_count = 0;
}

uint8_t apu_run_port_read_hooks(uint16_t address, uint8_t value) {
  for (int i = 0; i < g_port_read_hook_count; i++)
    if (g_port_read_hooks[i](address, &value)) break;
  return value;
}

//-----------------------------------------------------------------------------
// [SECTION] Frame boundaries
//-----------------------------------------------------------------------------

void apu_frame_start() {
  ApuPacing& p = g_apu_pacing;
  p.frame_start_clock = p.anchor_clock = g_cpu.master_clock;
  p.frame_anchor_target = p.frame_end_target;
  p.frame_clock_active = 1;
}

void apu_frame_end() {
  ApuPacing& p = g_apu_pacing;
  host_audio_lock();
  apu_settle(machine_apu());
  audio_diag_set_context(1);
  uint64_t target;
  if (p.cycle_clock) {
    // A short frame still gets a whole frame of sound; a long one gets more.
    const uint64_t cycles = std::max<uint64_t>(master_to_apu_cycles(clocks_since(g_cpu.master_clock, p.anchor_clock)),
                                               kApuCyclesPerFrame);
    target = p.frame_anchor_target + cycles;
    p.frame_end_target = target;
    p.cycles_last_frame = cycles;
  } else {
    target = static_cast<uint64_t>(g_frame_counter) * kApuCyclesPerFrame;
  }
  if (ApuState* apu = machine_apu()) {
    const uint64_t before = apu->sound_cycles;
    const bool done = apu_run_until(apu, target, kApuRunBudget);
    audio_diag_add_apu_cycles(1, apu->sound_cycles - before);
    if (!done) std::fputs("[apu] frame-boundary guest-clock sync timed out\n", stderr);
  }
  audio_diag_set_context(0);
  host_audio_unlock();
}

void apu_reset_pacing() {
  ApuPacing& p = g_apu_pacing;
  p.frame_clock_active = 0;
  p.anchor_clock = 0;
  p.frame_anchor_target = 0;
  p.frame_end_target = 0;
  p.cycles_last_frame = 0;
  g_apu_touch_counter = 0;
  p.last_touch_counter = 0;
  p.frame_start_clock = g_cpu.master_clock;
  p.last_touch_clock = g_cpu.master_clock;
}

//-----------------------------------------------------------------------------
// [SECTION] Save block and snapshots
//-----------------------------------------------------------------------------

void apu_serialize(ApuState* apu, StateStream* stream) {
  apu_settle(apu);
  stream->transfer(stream, apu->ram, kApuSaveBlockSize);
  if (stream->direction == kStateLoad && !stream->error) {
    apu->ipl_enable = apu->ipl_enable != 0;
    for (ApuTimer& timer : apu->timers) {
      timer.enable = timer.enable != 0;
      timer.output &= 15;
    }
  }
  // Without a chip the block's bytes still pass, so the stream stays aligned.
  if (apu->dsp) {
    dsp_serialize(apu->dsp, stream);
  } else {
    std::vector<uint8_t> scratch(kDspSaveBlockSize, 0);
    stream->transfer(stream, scratch.data(), scratch.size());
  }
  if (apu->spc) {
    spc_serialize(apu->spc, stream);
  } else {
    uint8_t scratch[15] = {};
    stream->transfer(stream, scratch, sizeof scratch);
  }
}

namespace {

// A cycle total for a loaded state: the loaded cycle counter, which runs with
// the total, lifted clear of the offsets a block may hold below it.
uint64_t loaded_cycle_total(const ApuState* apu) {
  uint64_t total = apu->cycle_counter;
  if (total < static_cast<uint64_t>(kApuResumeCycleBound)) total += uint64_t{1} << 32;
  return total;
}

int64_t cycle_offset_in_range(int64_t offset) {
  return std::clamp<int64_t>(offset, -kApuResumeCycleBound, kApuResumeCycleBound);
}

// The target the frame in progress started at, or the next frame starts at
// between frames: no later target lies below it.
uint64_t frame_base_target() {
  const ApuPacing& p = g_apu_pacing;
  return p.cycle_clock ? p.frame_end_target : static_cast<uint64_t>(g_frame_counter) * kApuCyclesPerFrame;
}

// The clock `age` master clocks before the present one, not before 0.
uint64_t clock_before_now(uint64_t age) {
  age = std::min(age, kApuResumeClockBound);
  return g_cpu.master_clock > age ? g_cpu.master_clock - age : 0;
}

}  // namespace

uint32_t apu_capture_resume(ApuState* apu, ApuResumeBlock* block, ApuResumeWrite* writes) {
  if (!apu || !block || !writes) return 0;
  apu_settle(apu);
  const ApuPacing& p = g_apu_pacing;
  *block = ApuResumeBlock{};
  const uint64_t base_target = frame_base_target();
  const uint64_t cycles = apu->sound_cycles;
  block->anchored = apu->anchored ? 1 : 0;
  block->frame_clock_active = p.frame_clock_active ? 1 : 0;
  if (apu->anchored) {
    // No target from now on lies below the frame's base: an anchor further
    // back moves up to it along the same line, and a last target further
    // back is as good as the base.
    uint64_t anchor_target = apu->anchor_target;
    uint64_t anchor_cycle = apu->anchor_cycle;
    if (anchor_target < base_target) {
      anchor_cycle += base_target - anchor_target;
      anchor_target = base_target;
    }
    // Stored as a load will take them: what it clamps is clamped here.
    const uint64_t last_target = std::max(apu->last_target, base_target);
    block->anchor_target = std::min<int64_t>(static_cast<int64_t>(anchor_target - base_target), kApuResumeCycleBound);
    block->anchor_cycle = cycle_offset_in_range(static_cast<int64_t>(anchor_cycle - cycles));
    block->last_target = std::min<int64_t>(static_cast<int64_t>(last_target - base_target), kApuResumeCycleBound);
    block->last_due = cycle_offset_in_range(static_cast<int64_t>(apu->last_due - cycles));
  }
  const uint32_t pending = std::min(apu->queue_write_index - apu->queue_read_index, kApuQueueSize);
  for (uint32_t i = 0; i < pending; i++) {
    const ApuPortWrite& entry = apu->port_queue[(apu->queue_write_index - pending + i) % kApuQueueSize];
    const int64_t due = cycle_offset_in_range(static_cast<int64_t>(entry.due - cycles));
    writes[i] = ApuResumeWrite{due, entry.port, entry.value, {}};
  }
  block->pending = pending;
  block->frame_start_age = std::min(clocks_since(g_cpu.master_clock, p.frame_start_clock), kApuResumeClockBound);
  block->anchor_clock_age = std::min(clocks_since(g_cpu.master_clock, p.anchor_clock), kApuResumeClockBound);
  const uint64_t gap = p.frame_end_target > p.frame_anchor_target ? p.frame_end_target - p.frame_anchor_target : 0;
  block->frame_target_gap = std::min<uint64_t>(gap, kApuResumeCycleBound);
  block->cycles_last_frame = std::min<uint64_t>(p.cycles_last_frame, kApuResumeCycleBound);
  // Touches are credited only while the frame clock is off; once it runs they
  // pile up unread until the next power cycle clears them.
  block->touch_pending =
      p.frame_clock_active ? 0 : std::min<uint64_t>(g_apu_touch_counter - p.last_touch_counter, kApuResumeCycleBound);
  return pending;
}

void apu_restore_resume(ApuState* apu, const ApuResumeBlock* block, const ApuResumeWrite* writes) {
  if (!apu || !block || (block->pending && !writes)) return;
  apu_settle(apu);
  // The pacing first: the frame's base target comes from it.
  ApuPacing& p = g_apu_pacing;
  p.frame_clock_active = block->frame_clock_active ? 1 : 0;
  p.frame_start_clock = clock_before_now(block->frame_start_age);
  p.anchor_clock = clock_before_now(block->anchor_clock_age);
  if (p.cycle_clock) {
    // The next frame starts at the live frame-end target, as it would have
    // without the load; the frame in progress opened the gap below it.
    const uint64_t gap = std::min<uint64_t>(block->frame_target_gap, kApuResumeCycleBound);
    p.frame_anchor_target = p.frame_end_target - std::min(p.frame_end_target, gap);
    p.frame_end_target = p.frame_anchor_target + gap;
  }
  p.cycles_last_frame = std::min<uint64_t>(block->cycles_last_frame, kApuResumeCycleBound);
  // Touches count 256 each; more than the bound's worth would only hit the
  // owed-cycle cap.
  p.last_touch_counter = g_apu_touch_counter - std::min<uint64_t>(block->touch_pending, kApuResumeCycleBound);

  const uint64_t base_target = frame_base_target();
  const uint64_t cycles = loaded_cycle_total(apu);
  apu->sound_cycles = cycles;
  apu->anchored = block->anchored ? 1 : 0;
  apu->anchor_target = apu->anchor_cycle = apu->last_target = apu->last_due = 0;
  if (apu->anchored) {
    int64_t anchor_target = std::clamp<int64_t>(block->anchor_target, -kApuResumeCycleBound, kApuResumeCycleBound);
    int64_t anchor_cycle = cycle_offset_in_range(block->anchor_cycle);
    if (anchor_target < 0) {
      anchor_cycle -= anchor_target;
      anchor_target = 0;
    }
    apu->anchor_target = base_target + static_cast<uint64_t>(anchor_target);
    apu->anchor_cycle = cycles + static_cast<uint64_t>(cycle_offset_in_range(anchor_cycle));
    const int64_t last_target = std::clamp<int64_t>(block->last_target, 0, kApuResumeCycleBound);
    apu->last_target = base_target + static_cast<uint64_t>(last_target);
    apu->last_due = cycles + static_cast<uint64_t>(cycle_offset_in_range(block->last_due));
  }
  const uint32_t pending = std::min(block->pending, kApuQueueSize);
  uint64_t due = 0;
  for (uint32_t i = 0; i < pending; i++) {
    // Queued writes never reorder.
    due = std::max(due, cycles + static_cast<uint64_t>(cycle_offset_in_range(writes[i].due)));
    ApuPortWrite& entry = apu->port_queue[i];
    entry.due = due;
    entry.port = writes[i].port & 3;
    entry.value = writes[i].value;
    std::memset(entry.reserved, 0, sizeof entry.reserved);
  }
  if (pending) apu->last_due = std::max(apu->last_due, due);
  apu->queue_read_index = 0;
  apu->queue_write_index = pending;
}

void apu_default_resume(ApuState* apu) {
  if (!apu) return;
  apu_settle(apu);
  apu->queue_read_index = apu->queue_write_index = 0;
  apu->sound_cycles = apu->cycle_counter;
  apu->anchor_target = apu->anchor_cycle = 0;
  apu->last_target = apu->last_due = 0;
  apu->anchored = 0;
  ApuPacing& p = g_apu_pacing;
  p.frame_clock_active = 0;
  p.frame_start_clock = p.anchor_clock = g_cpu.master_clock;
  if (p.cycle_clock) p.frame_anchor_target = p.frame_end_target;
  p.cycles_last_frame = 0;
  p.last_touch_counter = g_apu_touch_counter;
}

void apu_capture_port_queue(ApuState* apu, ApuQueueSnapshot* snapshot) {
  if (!apu || !snapshot) return;
  apu_settle(apu);
  std::memset(static_cast<void*>(snapshot), 0, sizeof *snapshot);
  std::memcpy(snapshot->entries, apu->port_queue, sizeof snapshot->entries);
  snapshot->read_index = apu->queue_read_index;
  snapshot->write_index = apu->queue_write_index;
  snapshot->sound_cycles = apu->sound_cycles;
  snapshot->anchor_target = apu->anchor_target;
  snapshot->anchor_cycle = apu->anchor_cycle;
  snapshot->last_target = apu->last_target;
  snapshot->last_due = apu->last_due;
  snapshot->anchored = apu->anchored;
}

void apu_restore_port_queue(ApuState* apu, const ApuQueueSnapshot* snapshot) {
  if (!apu || !snapshot) return;
  apu_settle(apu);
  std::memcpy(apu->port_queue, snapshot->entries, sizeof apu->port_queue);
  apu->queue_read_index = snapshot->read_index;
  apu->queue_write_index = snapshot->write_index;
  // More than a queue's worth pending would replay stale slots.
  if (apu->queue_write_index - apu->queue_read_index > kApuQueueSize)
    apu->queue_read_index = apu->queue_write_index - kApuQueueSize;
  apu->sound_cycles = snapshot->sound_cycles;
  apu->anchor_target = snapshot->anchor_target;
  apu->anchor_cycle = snapshot->anchor_cycle;
  apu->last_target = snapshot->last_target;
  apu->last_due = snapshot->last_due;
  apu->anchored = snapshot->anchored != 0;
}

void apu_owe_flush(SnesState* machine) {
  if (!machine) return;
  if (machine->apu_owed_cycles > kApuOwedCycleCap) machine->apu_owed_cycles = kApuOwedCycleCap;
  if (machine->apu_owed_cycles < 1.0) return;
  const int cycles = static_cast<int>(machine->apu_owed_cycles);
  if (machine->apu) machine->apu->owed_run += static_cast<uint64_t>(cycles);
  machine->apu_owed_cycles = std::max(0.0, machine->apu_owed_cycles - cycles);
}

void apu_owe_flush_and_sync(SnesState* machine) {
  apu_owe_flush(machine);
  // Without the frame clock the interpreter's sync is one more flush of the
  // machine, and the flush above leaves less than a cycle: it would book nothing.
  if (!g_apu_pacing.frame_clock_active && g_bridge_interp_running && machine == g_snes) return;
  apu_owe_sync_for_port();
}

void snes_flush_apu_owed(SnesState* machine) {
  apu_owe_flush(machine);
  if (machine) apu_settle(machine->apu);
}

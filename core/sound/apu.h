// The sound unit: the console's audio processing unit as the rest of the
// machine sees it.
//
// `ApuState` holds the 64 KiB sound RAM, the SPC700's I/O registers $F0-$FF
// with the three timers, the four ports both ways, and a timestamped queue that
// carries the 65816's port writes onto the sound unit's own timeline. The
// SPC700 (core/spc700.h) executes through `apu_read` / `apu_write`; the S-DSP
// (core/sdsp.h) produces one stereo frame every 32 sound-unit cycles into its
// output ring.
//
// The sound unit is not stepped in lock-step with the 65816. It runs in
// bursts when the 65816 touches a port, at the end of every guest frame and
// when the machine's owed-cycle accumulator is flushed. The interpreter
// bridge flushes every few instructions; there the flush only books the
// cycles (`apu_owe_flush`, `apu_owe_sync_for_port`) with the same arithmetic,
// and they run in one batch (`apu_settle`) before anything can see the
// difference: a port access, the frame end, a save or load, a snapshot.
// 17088 sound-unit cycles correspond to one frame of 357368 master clocks. A
// CPU-side target is a sound-unit cycle count computed from the master clock
// (`apu_target_cycle`); the queue's anchor pair maps it onto the sound unit's
// timeline: cycle = target - anchor target + anchor cycle. Before the first
// guest frame every port access applies at once and the sound unit is paced by
// the touch accrual; from the first frame on, writes are queued at their target
// and reads synchronise the sound unit up to the target.
//
// Every entry from the emulation thread happens under the host audio lock,
// because the audio thread reads the S-DSP output ring.
//
// The clock pacing state (`ApuPacing`) lives outside `ApuState`, one instance;
// the machine's power cycle clears it (`apu_reset_pacing`) and run-ahead's
// runtime snapshot reads and writes its fields directly.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/sound/spc700.h"

struct DspState;
struct SnesState;
struct StateStream;

struct ApuTimer {
  uint8_t countdown;  // cycles to the next stage: 128 (timers 0, 1) or 16 (timer 2)
  uint8_t stage;
  uint8_t target;     // $FA-$FC; 0 counts 256 stages
  uint8_t output;     // 4-bit counter read at $FD-$FF
  uint8_t enable;     // $F1 bit n
};
static_assert(sizeof(ApuTimer) == 5, "ApuTimer layout");

// A 65816 port write waiting for its sound-unit cycle.
struct ApuPortWrite {
  uint64_t due;
  uint8_t port;  // 0-3
  uint8_t value;
  uint8_t reserved[6];
};
static_assert(sizeof(ApuPortWrite) == 16, "ApuPortWrite layout");

inline constexpr uint32_t kApuQueueSize = 1024;
inline constexpr size_t kApuRamSize = 65536;
inline constexpr size_t kApuSaveBlockSize = 65576;  // RAM and register block
inline constexpr int32_t kApuRunBudget = 1048576;

struct ApuState {
  SpcState* spc;
  DspState* dsp;
  // The save block starts here.
  uint8_t ram[kApuRamSize];
  uint8_t ipl_enable;  // reads of $FFC0-$FFFF return the IPL ROM
  uint8_t dsp_address;  // $F2
  uint8_t reserved0[2];
  uint32_t cycle_counter;  // since reset; its low 5 bits pace the S-DSP
  uint8_t input_ports[4];   // written by the 65816, read by the sound CPU at $F4-$F7
  uint8_t reg_f8, reg_f9;
  uint8_t output_ports[4];  // written by the sound CPU, read by the 65816 at $2140-$217F
  ApuTimer timers[3];
  uint8_t spc_cycles_left;  // before the next SPC700 instruction
  uint8_t reserved1[6];
  // The save block ends here.
  ApuPortWrite port_queue[kApuQueueSize];
  uint32_t queue_read_index;   // free-running
  uint32_t queue_write_index;  // free-running
  uint64_t sound_cycles;       // total since reset: the queue's timeline
  uint64_t anchor_target;
  uint64_t anchor_cycle;
  uint64_t last_target;  // of the newest queued write
  uint64_t last_due;
  uint8_t anchored;  // since reset
  // Cycles booked by owed-cycle flushes and port synchronisations and not yet
  // run; every entry below that reads or changes the unit runs them first.
  uint64_t owed_run;
};

#define APU_BLOCK_OFFSET(field) (offsetof(ApuState, field) - offsetof(ApuState, ram))
static_assert(APU_BLOCK_OFFSET(ipl_enable) == 65536, "ApuState layout");
static_assert(APU_BLOCK_OFFSET(cycle_counter) == 65540, "ApuState layout");
static_assert(APU_BLOCK_OFFSET(input_ports) == 65544, "ApuState layout");
static_assert(APU_BLOCK_OFFSET(reg_f8) == 65548, "ApuState layout");
static_assert(APU_BLOCK_OFFSET(output_ports) == 65550, "ApuState layout");
static_assert(APU_BLOCK_OFFSET(timers) == 65554, "ApuState layout");
static_assert(APU_BLOCK_OFFSET(spc_cycles_left) == 65569, "ApuState layout");
static_assert(APU_BLOCK_OFFSET(port_queue) == kApuSaveBlockSize, "ApuState layout");
#undef APU_BLOCK_OFFSET

// The port queue and its anchors, a block of run-ahead's runtime snapshot.
struct ApuQueueSnapshot {
  ApuPortWrite entries[kApuQueueSize];
  uint32_t read_index;
  uint32_t write_index;
  uint64_t sound_cycles;
  uint64_t anchor_target;
  uint64_t anchor_cycle;
  uint64_t last_target;
  uint64_t last_due;
  uint8_t anchored;
  uint8_t reserved[7];
};
static_assert(sizeof(ApuQueueSnapshot) == 16440, "ApuQueueSnapshot layout");
static_assert(offsetof(ApuQueueSnapshot, read_index) == 16384, "ApuQueueSnapshot layout");
static_assert(offsetof(ApuQueueSnapshot, anchored) == 16432, "ApuQueueSnapshot layout");

// The port queue, its anchors and the clock pacing as a save state carries
// them (in the machine's resume block, after the body). Nothing in it is an
// absolute clock: master clocks are ages before the master clock at the save;
// CPU-side targets are offsets from the frame's base target (the target the
// frame in progress started at, or between frames the one the next frame
// starts at: the frame-end target with the cycle clock, else the completed
// frames x 17088); sound-unit cycles are offsets from the unit's cycle total.
// A load puts them back on the live master clock, the live pacing's base
// target and a cycle total taken from the loaded cycle counter. No later
// target lies below the base, so the writer moves an older anchor up to it
// along the same mapping of targets onto cycles, and the target offsets are
// never negative. The queued writes still pending follow the block, oldest
// first.
struct ApuResumeBlock {
  uint32_t pending;  // writes that follow, at most 1024
  uint8_t anchored;
  uint8_t frame_clock_active;
  uint8_t reserved[2];
  int64_t anchor_target;  // - the frame's base target; 0 or more
  int64_t anchor_cycle;   // - the cycle total
  int64_t last_target;    // - the frame's base target; 0 or more
  int64_t last_due;       // - the cycle total
  uint64_t frame_start_age;   // master clocks since the frame start clock
  uint64_t anchor_clock_age;  // master clocks since the anchor clock
  uint64_t frame_target_gap;  // frame-end target - frame anchor target (cycle clock)
  uint64_t cycles_last_frame;
  uint64_t touch_pending;  // touch counter - last touch counter; 0 once the frame clock runs
};
static_assert(sizeof(ApuResumeBlock) == 80, "ApuResumeBlock layout");
static_assert(offsetof(ApuResumeBlock, anchor_target) == 8, "ApuResumeBlock layout");
static_assert(offsetof(ApuResumeBlock, last_due) == 32, "ApuResumeBlock layout");
static_assert(offsetof(ApuResumeBlock, frame_start_age) == 40, "ApuResumeBlock layout");
static_assert(offsetof(ApuResumeBlock, touch_pending) == 72, "ApuResumeBlock layout");

// One pending write of the resume block.
struct ApuResumeWrite {
  int64_t due;  // - the cycle total
  uint8_t port;
  uint8_t value;
  uint8_t reserved[6];
};
static_assert(sizeof(ApuResumeWrite) == 16, "ApuResumeWrite layout");

// Offsets a load accepts: larger ones are clamped. Sixteen frames of sound
// cycles and of master clocks; a running game stays within one or two.
inline constexpr int64_t kApuResumeCycleBound = 16 * 17088;
inline constexpr uint64_t kApuResumeClockBound = 16ull * 357368;

// Clock pacing, module state of the sound unit.
struct ApuPacing {
  uint8_t cycle_clock;         // 1: targets follow the master clock; 0: frame formula
  uint8_t frame_clock_active;  // a guest frame has started since the last power cycle
  uint64_t frame_start_clock;  // master clock at the start of the current frame
  uint64_t anchor_clock;       // the same, for the cycle-derived formula
  uint64_t frame_anchor_target;  // target at the start of the current frame
  uint64_t frame_end_target;     // target reached at the end of the last frame
  uint64_t cycles_last_frame;    // cycles granted to the last frame
  uint64_t last_touch_counter;
  uint64_t last_touch_clock;
  double touch_scale = -1.0;  // from BRINDLE_APU_TOUCH_CYCLES; -1 until read
  // Stall watch: is the host draining the output ring?
  uint32_t stall_read_index;
  uint64_t stall_change_tick;  // 0: never changed
  uint64_t stall_previous_tick;  // 0: no previous accrual
};

extern ApuPacing g_apu_pacing;
// Raised by 256 by the CPU bus for every 65816 access to $2140-$217F.
extern uint64_t g_apu_touch_counter;
// Asked by the touch accrual's stall watch; the run-ahead service installs it.
// Null means run-ahead is off.
extern bool (*g_apu_runahead_active)();

// A port-read hook gets the B-bus address and the port byte and returns
// nonzero when it has handled the read. At most 8; nothing in the runtime
// registers one.
using ApuPortReadHook = int (*)(uint16_t address, uint8_t* value);
inline constexpr int kApuPortReadHookSlots = 8;
// False when the list is full.
bool apu_add_port_read_hook(ApuPortReadHook hook);
void apu_clear_port_read_hooks();

// ---- Sound-unit side ------------------------------------------------------

// IPL enable on, the SPC700 reset through the IPL vector, the S-DSP reset,
// RAM, registers, timers, ports and the queue cleared; the first SPC700
// instruction executes on the eighth cycle.
void apu_reset(ApuState* apu);

// The registers at $F0-$FF; `apu_read` and `apu_write` call these for that page.
uint8_t apu_read_io(ApuState* apu, uint16_t address);
void apu_write_io(ApuState* apu, uint16_t address, uint8_t value);

// The SPC700's bus: plain RAM outside $F0-$FF and the mapped IPL ROM.
inline uint8_t apu_read(ApuState* apu, uint16_t address) {
  if ((address & 0xFFF0) == 0x00F0) return apu_read_io(apu, address);
  if (address >= 0xFFC0 && apu->ipl_enable) return kSpcIplRom[address - 0xFFC0];
  return apu->ram[address];
}

// Every write also lands in RAM, whatever the address.
inline void apu_write(ApuState* apu, uint16_t address, uint8_t value) {
  apu->ram[address] = value;
  if ((address & 0xFFF0) == 0x00F0) apu_write_io(apu, address, value);
}

// Cycles run or booked since reset: where the unit stands for anyone who
// looks next.
inline uint64_t apu_cycle_total(const ApuState* apu) { return apu->sound_cycles + apu->owed_run; }

// Runs the booked cycles (`owed_run`) in one batch, as the flushes that
// booked them would have run them; the caller holds the audio lock.
void apu_settle(ApuState* apu);

// Advances the sound unit by one cycle: due port writes, the SPC700, the
// S-DSP every 32nd cycle, the timers.
void apu_step_cycle(ApuState* apu);
// The same as `n` calls of `apu_step_cycle`, with the cycles in which only
// counters move run at once.
void apu_step_cycles(ApuState* apu, uint64_t n);
// Bring one timer, or all three, up to date inside `apu_step_cycles`, which
// runs them lazily; anywhere else they are always current and these do nothing.
void apu_catch_up_timer(ApuState* apu, int timer);
void apu_catch_up_timers(ApuState* apu);
// Runs until a CPU-side target is reached and every queued write up to it has
// applied; false when `budget` cycles ran out first. An unanchored queue or a
// target below the anchor runs nothing.
bool apu_run_until(ApuState* apu, uint64_t target, int32_t budget);
// Queues a 65816 port write at a CPU-side target; false when the queue is full.
// Queued writes never reorder.
bool apu_queue_port_write(ApuState* apu, int port, uint8_t value, uint64_t target);
// Stores the value in the input port at once.
void apu_write_port_now(ApuState* apu, int port, uint8_t value);
// Saves or loads RAM and the register block (65576 bytes), then the S-DSP
// block, then the SPC700 block. The queue, the anchors and the pacing are not
// part of it (`ApuResumeBlock`).
void apu_serialize(ApuState* apu, StateStream* stream);
// The queue, its anchors and the pacing into `block`, the pending writes into
// `writes` (room for kApuQueueSize); returns the pending count.
uint32_t apu_capture_resume(ApuState* apu, ApuResumeBlock* block, ApuResumeWrite* writes);
// Puts them back on the live clocks (see `ApuResumeBlock`), every value in its
// range; `block->pending` writes are read from `writes`. The cycle counter
// must already hold the loaded value.
void apu_restore_resume(ApuState* apu, const ApuResumeBlock* block, const ApuResumeWrite* writes);
// For a state without the block: the queue empty and unanchored as after a
// reset, the cycle total on the loaded cycle counter, and the pacing at a
// frame boundary at the present with the frame clock off until the next
// frame starts.
void apu_default_resume(ApuState* apu);
// Copy the queue and its anchors out and back; nothing with a null pointer.
void apu_capture_port_queue(ApuState* apu, ApuQueueSnapshot* snapshot);
void apu_restore_port_queue(ApuState* apu, const ApuQueueSnapshot* snapshot);

// ---- CPU side ---------------------------------------------------------------

// The CPU-side target for the current master clock.
uint64_t apu_target_cycle();
void apu_use_cycle_clock();
bool apu_cycle_clock_enabled();
bool apu_frame_clock_active();
// Runs the machine's owed sound-unit cycles (at most 10000 a call); the
// caller holds the audio lock.
void snes_flush_apu_owed(SnesState* machine);
// The same arithmetic on the accumulator, the cycles only booked on the unit.
// Needs no lock.
void apu_owe_flush(SnesState* machine);
// Books what `apu_sync_for_port` would run now; it runs at once (under the
// audio lock) only where booking cannot reproduce it: before the first frame
// outside the interpreter, or past the run budget.
void apu_owe_sync_for_port();
// `apu_owe_flush` and then `apu_owe_sync_for_port`, in one call: the
// interpreter bridge's flush, many times a frame.
void apu_owe_flush_and_sync(SnesState* machine);
// Runs the machine's booked cycles, under the audio lock when there are any.
void apu_settle_now();
// Credits the machine's owed-cycle accumulator for port accesses since the
// last call (and for a host that has stopped draining audio).
void apu_accrue_touch_cycles();
// Brings the sound unit up to the 65816 before a port access; the caller holds the audio lock.
void apu_sync_for_port();
// Offers a port read to the hooks in order until one handles it.
uint8_t apu_run_port_read_hooks(uint16_t address, uint8_t value);
// Cycles granted to the last frame over 17088 with the cycle clock on and a
// frame ended, else 1.0.
double apu_clock_ratio();

// The frame driver's entry points. Frame start opens the frame on the current
// master clock; frame end (not for speculative frames) takes the audio lock
// and runs the machine's sound unit to the frame's target.
void apu_frame_start();
void apu_frame_end();
// The power cycle's share: the pacing state cleared, the frame start clock and
// last touch clock set to the master clock. The frame counter and the bus's
// main-cycles counter belong to their owners.
void apu_reset_pacing();

// The ports between the 65816 and the sound unit: the timestamped queue, the
// CPU-side targets and frame boundaries against the master clock, the touch
// accrual before the first frame, the port-read hooks and the queue snapshot.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/bridge/bridge.h"
#include "core/bus/bus.h"
#include "core/sound/apu.h"
#include "core/sound/audio_diag.h"
#include "core/sound/sdsp.h"
#include "host/base/audio_lock.h"
#include "tests/core/sound/apu_fixture.h"
#include "tests/support/bus_fixture.h"

namespace {

// The first master clock whose target (cycle clock, anchored at clock 0 and
// target 0) is `target`.
uint64_t master_for_target(uint64_t target) { return (target * kClocksPerFrame + kApuCyclesPerFrame - 1) / kApuCyclesPerFrame; }

// A machine whose sound unit is a real one, with the SPC700 parked, and the
// pacing state of a fresh power cycle at master clock 0.
struct PortsFixture {
  // Declared first, so it saves the globals before the constructor below changes them and restores
  // them after the machine and the unit are gone.
  ApuModuleGuard guard;
  TestMachine machine;
  ApuUnit unit;

  PortsFixture() {
    // Connects calls that take no unit, such as apu_frame_end() and the bus accesses, to the unit
    // under test.
    machine.machine.apu = unit.apu.get();
    unit.halt_cpu();
    // The clock must be set before the pacing reset, which copies it as the start of the frame.
    g_cpu.master_clock = 0;
    g_frame_counter = 0;
    apu_reset_pacing();
    // The pacing reset keeps this flag, so it is cleared by hand. Tests start with the frame
    // formula and switch through start_cycle_clock_frame().
    g_apu_pacing.cycle_clock = 0;
  }
  ApuState* apu() { return unit.apu.get(); }
  void start_cycle_clock_frame() {
    // The flag is set before the frame starts, so that the frame is anchored under the cycle
    // clock.
    g_apu_pacing.cycle_clock = 1;
    apu_frame_start();
  }
};

// Installed as the run-ahead query, it keeps the stall watch, which depends on wall time, from
// adding cycles to a test.
bool skip_stall_watch() { return true; }

TEST(ApuQueue, WritesApplyInOrderAtTheirDueCycles) {
  ApuUnit u;
  u.halt_cpu();
  ASSERT_TRUE(apu_queue_port_write(u.apu.get(), 0, 0x01, 100));  // anchors: target 100 = cycle 0
  ASSERT_TRUE(apu_queue_port_write(u.apu.get(), 0, 0x02, 150));
  ASSERT_TRUE(apu_queue_port_write(u.apu.get(), 5, 0x03, 150));  // port taken mod 4
  EXPECT_EQ(u.apu->port_queue[1].due, 50u);
  // A write due at cycle n is applied by the step that begins at n, so it takes n + 1 steps to see
  // it. The first write is due at 0 and shows after one step; the two due at 50 show after the
  // 51st, both in that step.
  u.run(1);
  EXPECT_EQ(u.apu->input_ports[0], 0x01);
  u.run(49);
  EXPECT_EQ(u.apu->input_ports[0], 0x01);
  EXPECT_EQ(u.apu->input_ports[1], 0x00);
  u.run(1);
  EXPECT_EQ(u.apu->input_ports[0], 0x02);
  EXPECT_EQ(u.apu->input_ports[1], 0x03);
  EXPECT_EQ(u.apu->queue_read_index, 3u);
}

TEST(ApuQueue, RunUntilStopsOnceTheGoalAndItsWritesAreDone) {
  ApuUnit u;
  u.halt_cpu();
  EXPECT_TRUE(apu_run_until(u.apu.get(), 1000, kApuRunBudget));  // unanchored: nothing runs
  EXPECT_EQ(u.apu->sound_cycles, 0u);
  apu_queue_port_write(u.apu.get(), 0, 0x01, 500);
  EXPECT_TRUE(apu_run_until(u.apu.get(), 400, kApuRunBudget));  // below the anchor target
  EXPECT_EQ(u.apu->sound_cycles, 0u);
  apu_queue_port_write(u.apu.get(), 0, 0x02, 600);  // due 100
  // The goal is 600 - 500 = cycle 100. Stopping there would leave the write due at 100 pending,
  // hence the extra cycle.
  EXPECT_TRUE(apu_run_until(u.apu.get(), 600, kApuRunBudget));
  EXPECT_EQ(u.apu->sound_cycles, 101u);  // one more cycle applies the write due at the goal
  EXPECT_EQ(u.apu->input_ports[0], 0x02);
  // Nothing is pending at the goal of 200, so the run stops exactly on it.
  EXPECT_TRUE(apu_run_until(u.apu.get(), 700, kApuRunBudget));
  EXPECT_EQ(u.apu->sound_cycles, 200u);
  // The goal is cycle 400, but the budget of 50 ends the run at 250, which is reported as false.
  EXPECT_FALSE(apu_run_until(u.apu.get(), 900, 50));
  EXPECT_EQ(u.apu->sound_cycles, 250u);
}

TEST(ApuQueue, TargetsThatGoBackReanchorWithoutReordering) {
  ApuUnit u;
  u.halt_cpu();
  u.run(100);
  apu_queue_port_write(u.apu.get(), 0, 0x01, 10);  // target 10 = cycle 100
  // 100 + (60 - 10) = 150.
  apu_queue_port_write(u.apu.get(), 0, 0x02, 60);  // due 150
  // Target 20 alone would give cycle 100, ahead of the write due at 150. The due cycle is raised
  // to 150 so that writes keep their order.
  apu_queue_port_write(u.apu.get(), 0, 0x03, 20);  // lower target: re-anchored at cycle 100
  EXPECT_EQ(u.apu->port_queue[2].due, 150u);       // but never before the previous write
  EXPECT_EQ(u.apu->anchor_target, 20u);
  u.run(100);
  // 100 + (30 - 20) = 110, but the unit is already at 200. The anchor moves to the present, so
  // later targets are counted from there.
  apu_queue_port_write(u.apu.get(), 0, 0x04, 30);  // maps to cycle 110, already past
  EXPECT_EQ(u.apu->port_queue[3].due, 200u);
  EXPECT_EQ(u.apu->anchor_target, 30u);
  EXPECT_EQ(u.apu->anchor_cycle, 200u);
}

TEST(ApuQueue, AFullQueueStepsTheSoundUnitUntilTheOldestWriteApplies) {
  PortsFixture f;
  f.start_cycle_clock_frame();
  // The first write anchors target 1000 at cycle 0, so the due cycles run from 0 to the queue size
  // less one.
  for (uint32_t i = 0; i < kApuQueueSize; i++) ASSERT_TRUE(apu_queue_port_write(f.apu(), 1, 0, 1000 + i));
  // A full queue refuses the write and leaves the pending ones alone; the caller has to make room.
  EXPECT_FALSE(apu_queue_port_write(f.apu(), 1, 0, 5000));
  // The bus keeps stepping until the queue takes the write (target 0 here,
  // below the last one: re-anchored, but still after every pending write).
  snes_cpu_write8(&g_cpu, 0x00, 0x2140, 0xEE);
  EXPECT_EQ(f.apu()->sound_cycles, 1u);
  EXPECT_EQ(f.apu()->queue_read_index, 1u);
  // The indices keep counting past the queue size and are reduced only to find a slot, so the
  // newest write sits in slot 0.
  EXPECT_EQ(f.apu()->queue_write_index, kApuQueueSize + 1);
  const ApuPortWrite& newest = f.apu()->port_queue[kApuQueueSize % kApuQueueSize];
  EXPECT_EQ(newest.value, 0xEE);
  // The lower target re-anchors at cycle 1, and the due cycle is then raised to that of the last
  // pending write.
  EXPECT_EQ(newest.due, kApuQueueSize - 1);
}

TEST(ApuPacing, TargetFormulas) {
  ApuModuleGuard guard;
  struct TargetCase {
    const char* name;
    uint8_t cycle_clock;
    uint64_t master;
    uint64_t expected;
  };
  // The three anchors differ, so a formula that used the wrong one would give a visibly wrong
  // target.
  g_apu_pacing.anchor_clock = 1000;
  g_apu_pacing.frame_anchor_target = 5000;
  g_apu_pacing.frame_start_clock = 2000;
  g_frame_counter = 3;
  // With the cycle clock, elapsed clocks since the anchor are scaled to cycles and added to the
  // anchor target. 20913 clocks come to a little under 1000 cycles, so 5000 becomes 5999. With the
  // frame formula, the frame counter gives the whole frames and the elapsed part is capped at one
  // cycle less than a frame. A clock before its anchor counts as no time elapsed.
  const TargetCase cases[] = {
      {"a frame after the anchor", 1, 1000 + kClocksPerFrame, 5000 + kApuCyclesPerFrame},
      {"divisions truncate", 1, 1000 + 20913, 5999},
      {"a clock before the anchor grants nothing", 1, 500, 5000},
      {"half a frame", 0, 2000 + kClocksPerFrame / 2, 3 * kApuCyclesPerFrame + kApuCyclesPerFrame / 2},
      {"the frame formula stops short of the next frame", 0, 2000 + 10 * uint64_t{kClocksPerFrame},
       3 * kApuCyclesPerFrame + kApuCyclesPerFrame - 1},
      {"a clock before the frame start", 0, 100, 3 * kApuCyclesPerFrame},
  };
  for (const TargetCase& c : cases) {
    SCOPED_TRACE(c.name);
    g_apu_pacing.cycle_clock = c.cycle_clock;
    g_cpu.master_clock = c.master;
    EXPECT_EQ(apu_target_cycle(), c.expected);
  }
}

TEST(ApuPacing, FrameEndGrantsAWholeFrameOrMore) {
  PortsFixture f;
  g_cpu.master_clock = 10'000'000;
  f.start_cycle_clock_frame();
  // Without an anchor the frame end would run nothing, so one write has to be queued first.
  apu_queue_port_write(f.apu(), 0, 0x01, apu_target_cycle());  // anchors target 0 at cycle 0
  const uint64_t frame_end_cycles = g_audio_diag.cycles_frame_end;

  // Half a frame of clocks still grants a full frame of cycles.
  g_cpu.master_clock += kClocksPerFrame / 2;  // a short frame
  apu_frame_end();
  EXPECT_EQ(f.apu()->sound_cycles, kApuCyclesPerFrame);
  EXPECT_EQ(g_apu_pacing.frame_end_target, kApuCyclesPerFrame);
  EXPECT_DOUBLE_EQ(apu_clock_ratio(), 1.0);

  apu_frame_start();
  g_cpu.master_clock += 2 * uint64_t{kClocksPerFrame};  // a long one
  apu_frame_end();
  // One frame from the short frame plus two from the long one; the ratio below describes the last
  // frame alone.
  EXPECT_EQ(f.apu()->sound_cycles, 3u * kApuCyclesPerFrame);
  EXPECT_DOUBLE_EQ(apu_clock_ratio(), 2.0);
  EXPECT_EQ(g_audio_diag.cycles_frame_end - frame_end_cycles, 3u * kApuCyclesPerFrame);
}

TEST(ApuPacing, MasterClockMovedBackGrantsOneFrameNotAWrappedCatchUp) {
  PortsFixture f;
  g_cpu.master_clock = 10'000'000;
  f.start_cycle_clock_frame();
  apu_queue_port_write(f.apu(), 0, 0x01, apu_target_cycle());
  // The elapsed time is an unsigned difference, which would wrap to a huge catch-up if it were
  // used as it is.
  g_cpu.master_clock -= 1'000'000;  // a state load put the clock before the frame's start
  testing::internal::CaptureStderr();
  EXPECT_EQ(apu_target_cycle(), 0u);
  // The target has not moved, so the minimum of one frame applies. The empty stderr shows that no
  // run hit its budget.
  apu_frame_end();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(f.apu()->sound_cycles, kApuCyclesPerFrame);
  EXPECT_EQ(g_apu_pacing.cycles_last_frame, kApuCyclesPerFrame);
}

TEST(ApuPacing, FrameEndWithTheFrameFormula) {
  PortsFixture f;
  apu_frame_start();
  apu_queue_port_write(f.apu(), 0, 0x01, apu_target_cycle());
  // The master clock has not moved, so the target is exactly two frames of cycles. With this
  // formula the ratio stays 1.0 even though two frames are run.
  g_frame_counter = 2;  // the driver counts the frame before the catch-up
  apu_frame_end();
  EXPECT_EQ(f.apu()->sound_cycles, 2u * kApuCyclesPerFrame);
  EXPECT_DOUBLE_EQ(apu_clock_ratio(), 1.0);
}

TEST(ApuPacing, PortTrafficFollowsTheMasterClock) {
  PortsFixture f;
  f.start_cycle_clock_frame();
  // master_for_target() rounds up because the target formula truncates; this clock gives 1000 and
  // not 999.
  g_cpu.master_clock = master_for_target(1000);
  snes_cpu_write8(&g_cpu, 0x00, 0x2140, 0x11);  // anchors target 1000 at cycle 0
  g_cpu.master_clock = master_for_target(2000);
  snes_cpu_write8(&g_cpu, 0x00, 0x2141, 0x22);  // due at cycle 1000
  EXPECT_EQ(f.apu()->input_ports[0], 0x00);     // queued, not applied
  // These steps cover cycles 0 to 999, one short of the second write's due cycle.
  f.unit.run(1000);
  EXPECT_EQ(f.apu()->input_ports[0], 0x11);
  EXPECT_EQ(f.apu()->input_ports[1], 0x00);
  f.unit.run(1);
  EXPECT_EQ(f.apu()->input_ports[1], 0x22);

  // A read brings the sound unit up to the 65816's clock first.
  f.apu()->output_ports[2] = 0x5A;
  const uint64_t synced = g_audio_diag.cycles_port_sync;
  g_cpu.master_clock = master_for_target(4000);
  EXPECT_EQ(snes_cpu_read8(&g_cpu, 0x00, 0x2142), 0x5A);
  // The goal is 4000 - 1000 = 3000. The unit had already run 1001 cycles, so the read adds 1999.
  EXPECT_EQ(f.apu()->sound_cycles, 3000u);
  EXPECT_EQ(g_audio_diag.cycles_port_sync - synced, 3000u - 1001u);
}

TEST(ApuPacing, SyncThatRunsOutOfBudgetSaysSo) {
  PortsFixture f;
  f.start_cycle_clock_frame();
  apu_queue_port_write(f.apu(), 0, 0x01, 0);
  // The distance is 5000 cycles more than one run may take, so the sync cannot reach its goal.
  g_cpu.master_clock = master_for_target(kApuRunBudget + 5000);
  // The sync is called directly here, so the test itself holds the audio lock around it.
  host_audio_lock();
  testing::internal::CaptureStderr();
  apu_sync_for_port();
  const std::string out = testing::internal::GetCapturedStderr();
  host_audio_unlock();
  EXPECT_EQ(out, "[apu] CPU-port guest-clock sync timed out\n");
  EXPECT_EQ(f.apu()->sound_cycles, static_cast<uint64_t>(kApuRunBudget));
}

TEST(ApuTouch, BeforeTheFirstFrameWritesApplyAtOnceAndPayInCycles) {
  PortsFixture f;
  g_apu_runahead_active = skip_stall_watch;
  // A scale that is not negative counts as already read, which keeps the environment out of this
  // test.
  g_apu_pacing.touch_scale = 1.0;
  g_apu_pacing.last_touch_counter = g_apu_touch_counter;
  f.machine.machine.apu_owed_cycles = 0;
  snes_cpu_write8(&g_cpu, 0x00, 0x2140, 0x33);
  EXPECT_EQ(f.apu()->input_ports[0], 0x33);
  // One access: 256 x 2 / 7 cycles owed, the whole ones run by the flush.
  EXPECT_EQ(f.apu()->sound_cycles, 73u);
  // 512 / 7 is about 73.14: 73 cycles are run and the remaining 0.14 stays owed, so fractions are
  // not lost.
  EXPECT_NEAR(f.machine.machine.apu_owed_cycles, 512.0 / 7 - 73, 1e-9);
  EXPECT_EQ(g_apu_pacing.last_touch_counter, g_apu_touch_counter);
}

TEST(ApuTouch, TouchWeightFromTheEnvironment) {
  struct WeightCase {
    const char* value;
    double cycles;
  };
  // The weight replaces the default 256 and doubles or halves the charge: 512 gives 1024 / 7
  // cycles. Zero, a negative number, an empty string and plain text all fall back to the default.
  const WeightCase cases[] = {{"512", 1024.0 / 7}, {"0", 512.0 / 7}, {"cycles", 512.0 / 7}, {"", 512.0 / 7},
                              {"-3", 512.0 / 7}, {"128", 256.0 / 7}};
  for (const WeightCase& c : cases) {
    SCOPED_TRACE(c.value);
    PortsFixture f;
    g_apu_runahead_active = skip_stall_watch;
    setenv("BRINDLE_APU_TOUCH_CYCLES", c.value, 1);
    // A negative scale means that the variable has not been read yet; the accrual below reads it.
    g_apu_pacing.touch_scale = -1.0;
    f.machine.machine.apu_owed_cycles = 0;
    g_apu_touch_counter += 256;
    apu_accrue_touch_cycles();
    EXPECT_NEAR(f.machine.machine.apu_owed_cycles, c.cycles, 1e-9);
  }
  unsetenv("BRINDLE_APU_TOUCH_CYCLES");
}

TEST(ApuTouch, TheInterpreterPaysForItsOwnAccesses) {
  PortsFixture f;
  g_apu_pacing.touch_scale = 1.0;
  f.machine.machine.apu_owed_cycles = 0;
  const uint64_t last = g_apu_pacing.last_touch_counter;
  g_apu_touch_counter += 256;
  // The module guard does not save this flag, so it must be cleared again right after the call.
  g_bridge_interp_running = 1;
  apu_accrue_touch_cycles();
  g_bridge_interp_running = 0;
  // Neither the debt nor the touch mark moves while the interpreter runs, so these accesses are
  // not charged here.
  EXPECT_EQ(f.machine.machine.apu_owed_cycles, 0.0);
  EXPECT_EQ(g_apu_pacing.last_touch_counter, last);
}

TEST(ApuTouch, StallWatchStandsInForAHostThatStoppedDraining) {
  PortsFixture f;
  g_apu_runahead_active = nullptr;
  g_apu_pacing.touch_scale = 1.0;
  // With no touches outstanding, whatever is owed below comes from the stall watch.
  g_apu_pacing.last_touch_counter = g_apu_touch_counter;
  const uint64_t fallback = g_audio_diag.fallback_cycles;

  // Nothing ever drained the ring: 40 ms since the last accrual, capped at 32.
  g_apu_pacing.stall_read_index = f.unit.dsp->ring_read_index;
  g_apu_pacing.stall_change_tick = 0;
  // The watch grants 1024 cycles per millisecond. The gap is set above the cap on purpose: a slow
  // test run makes it longer, yet the result stays exactly 32 x 1024.
  g_apu_pacing.stall_previous_tick = audio_diag_ticks_ms() - 40;
  f.machine.machine.apu_owed_cycles = 0;
  apu_accrue_touch_cycles();
  EXPECT_EQ(f.machine.machine.apu_owed_cycles, 32.0 * 1024);
  EXPECT_EQ(g_audio_diag.fallback_cycles - fallback, 32u * 1024);
  EXPECT_EQ(g_audio_diag.last_touch_ring_moving, 0);

  // The ring's read index moved: the host is draining, nothing extra.
  f.unit.dsp->ring_write_index = 100;
  // Moves the read index away from the remembered one, which is how the watch sees that the host
  // is draining. The write index set above gives it samples to take.
  dsp_ring_consume(f.unit.dsp.get(), 10);
  g_apu_pacing.stall_previous_tick = audio_diag_ticks_ms() - 40;
  f.machine.machine.apu_owed_cycles = 0;
  apu_accrue_touch_cycles();
  EXPECT_EQ(f.machine.machine.apu_owed_cycles, 0.0);
  EXPECT_EQ(g_audio_diag.last_touch_ring_moving, 1);

  // Run-ahead skips the watch altogether.
  g_apu_pacing.stall_change_tick = 0;
  g_apu_runahead_active = skip_stall_watch;
  // The gap would earn the full 32 ms again if the watch were running.
  g_apu_pacing.stall_previous_tick = audio_diag_ticks_ms() - 40;
  apu_accrue_touch_cycles();
  EXPECT_EQ(f.machine.machine.apu_owed_cycles, 0.0);
}

TEST(ApuPacing, PowerCycleClearsThePacingState) {
  ApuModuleGuard guard;
  g_apu_pacing.frame_clock_active = 1;
  g_apu_pacing.frame_end_target = 99;
  g_apu_pacing.cycles_last_frame = 17088;
  g_apu_pacing.cycle_clock = 1;
  g_apu_touch_counter = 1234;
  g_cpu.master_clock = 777;
  apu_reset_pacing();
  EXPECT_FALSE(apu_frame_clock_active());
  EXPECT_EQ(g_apu_pacing.frame_end_target, 0u);
  EXPECT_EQ(g_apu_touch_counter, 0u);
  // The clocks restart from the current master clock rather than from 0; otherwise the first frame
  // would count all earlier time as elapsed.
  EXPECT_EQ(g_apu_pacing.frame_start_clock, 777u);
  EXPECT_EQ(g_apu_pacing.last_touch_clock, 777u);
  EXPECT_TRUE(apu_cycle_clock_enabled());  // set once at start-up, kept
}

int g_hook_calls = 0;
int replace_port1(uint16_t address, uint8_t* value) {
  if (address != 0x2141) return 0;
  *value = 0x99;
  return 1;
}
// The comma expression counts the call and still returns 0, so this hook lets the read pass on.
int count_calls(uint16_t, uint8_t*) { return ++g_hook_calls, 0; }

TEST(ApuHooks, PortReadHooksRunInOrderUntilOneHandlesTheRead) {
  ApuModuleGuard guard;
  // With no hooks installed the value comes back unchanged. The guard of each earlier test clears
  // the hooks it added.
  EXPECT_EQ(apu_run_port_read_hooks(0x2140, 0x05), 0x05);
  ASSERT_TRUE(apu_add_port_read_hook(replace_port1));
  ASSERT_TRUE(apu_add_port_read_hook(count_calls));
  g_hook_calls = 0;
  EXPECT_EQ(apu_run_port_read_hooks(0x2140, 0x05), 0x05);
  EXPECT_EQ(g_hook_calls, 1);
  // The first hook handles $2141, so the chain stops before the counter and the call count stays
  // at 1.
  EXPECT_EQ(apu_run_port_read_hooks(0x2141, 0x05), 0x99);
  EXPECT_EQ(g_hook_calls, 1);
  // Two slots are already taken, so the loop starts at 2 and fills the rest; one more hook is
  // refused.
  for (int i = 2; i < kApuPortReadHookSlots; i++) EXPECT_TRUE(apu_add_port_read_hook(count_calls));
  EXPECT_FALSE(apu_add_port_read_hook(count_calls));
}

TEST(ApuQueue, SnapshotRestoresTheQueueAndItsAnchors) {
  ApuUnit u;
  u.halt_cpu();
  apu_queue_port_write(u.apu.get(), 2, 0x44, 300);
  apu_queue_port_write(u.apu.get(), 3, 0x55, 400);
  auto snapshot = std::make_unique<ApuQueueSnapshot>();
  apu_capture_port_queue(u.apu.get(), snapshot.get());
  EXPECT_EQ(snapshot->write_index, 2u);
  EXPECT_EQ(snapshot->anchored, 1);
  u.run(200);
  apu_queue_port_write(u.apu.get(), 0, 0x66, 50);
  // Due cycles are absolute, so the cycle counter has to go back together with the queue.
  // Otherwise the restored writes would already be late.
  apu_restore_port_queue(u.apu.get(), snapshot.get());
  EXPECT_EQ(u.apu->queue_read_index, 0u);
  EXPECT_EQ(u.apu->queue_write_index, 2u);
  EXPECT_EQ(u.apu->sound_cycles, 0u);
  EXPECT_EQ(u.apu->anchor_target, 300u);
  EXPECT_EQ(u.apu->last_due, 100u);
  // The run above had already put $55 here. Clearing it shows that the restored write, due at
  // cycle 100, is applied a second time.
  u.apu->input_ports[3] = 0;  // the ports themselves are not part of the snapshot
  u.run(101);
  EXPECT_EQ(u.apu->input_ports[3], 0x55);

  // A foreign snapshot: flag normalised, no more than a queue's worth pending.
  snapshot->anchored = 9;
  snapshot->read_index = 0;
  snapshot->write_index = 5000;
  apu_restore_port_queue(u.apu.get(), snapshot.get());
  EXPECT_EQ(u.apu->anchored, 1);
  EXPECT_EQ(u.apu->queue_write_index - u.apu->queue_read_index, kApuQueueSize);
  // A null on either side has to be tolerated; returning without a crash is the whole check.
  apu_capture_port_queue(nullptr, snapshot.get());
  apu_restore_port_queue(u.apu.get(), nullptr);
}

}  // namespace

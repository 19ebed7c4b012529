// Booked flushes: the bridge's flushes only book their cycles on the sound
// unit, which runs them when something looks. Whatever the pacing, the queue
// and the program do, every port access and the end must find the unit as the
// flushes that run at once leave it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/bus/bus.h"
#include "core/sound/apu.h"
#include "core/sound/audio_diag.h"
#include "core/sound/sdsp.h"
#include "host/base/audio_lock.h"
#include "tests/core/sound/apu_fixture.h"
#include "tests/support/bus_fixture.h"

namespace {

// Answers port 0 on port 1, reports timer 0 on port 2 and a counter on
// port 3, and keeps a voice playing, so that every cycle's place shows.
const std::vector<uint8_t> kEchoProgram = {
    0x8F, 0x10, 0xFA,  // MOV $FA,#$10
    0x8F, 0x01, 0xF1,  // MOV $F1,#$01
    0x8F, 0x6C, 0xF2,  // MOV $F2,#$6C
    0x8F, 0x00, 0xF3,  // MOV $F3,#$00      FLG: out of soft reset
    0x8F, 0x0C, 0xF2,  // MOV $F2,#$0C
    0x8F, 0x7F, 0xF3,  // MOV $F3,#$7F      main volume
    // loop:
    0xE4, 0xF4,  // MOV A,$F4
    0xC4, 0xF5,  // MOV $F5,A
    0xF8, 0xFD,  // MOV X,$FD
    0xD8, 0xF6,  // MOV $F6,X
    0xAB, 0x20,  // INC $20
    0xE4, 0x20,  // MOV A,$20
    0xC4, 0xF7,  // MOV $F7,A
    0x2F, 0xEF,  // BRA loop
};

struct Observation {
  uint64_t sound_cycles;
  uint32_t queue_read_index;
  uint8_t ports[8];
  uint8_t value;
  uint64_t port_sync_cycles;
  uint64_t produced;
  uint16_t pc;
  bool operator==(const Observation&) const = default;
};

// Master clocks between flushes, port accesses among them.
struct Scenario {
  bool cycle_clock;
  uint32_t seed;
};

std::vector<Observation> run(const Scenario& s, bool booked) {
  ApuModuleGuard guard;
  TestMachine machine;
  ApuUnit unit;
  machine.machine.apu = unit.apu.get();
  unit.start_program(0x0400, kEchoProgram);
  g_cpu.master_clock = 0;
  g_frame_counter = 0;
  apu_reset_pacing();
  g_apu_pacing.cycle_clock = s.cycle_clock ? 1 : 0;
  apu_frame_start();
  machine.machine.apu_owed_cycles = 0;
  const uint64_t produced_before = g_audio_diag.produced;
  const uint64_t synced_before = g_audio_diag.cycles_port_sync;

  std::vector<Observation> seen;
  uint32_t x = s.seed;
  auto next = [&x] {
    x = x * 1103515245u + 12345u;
    return x >> 8;
  };
  for (int step = 0; step < 3000; step++) {
    // Short steps too, so that a sync's goal can fall on the cycle a write
    // waits for.
    const uint64_t clocks = next() % 4 == 0 ? next() % 24 : 20 + next() % 400;
    g_cpu.master_clock += clocks;
    // The bridge's flush without the bridge: unless the anchored queue paces
    // the unit by the cycle clock, the accumulator grows by the clocks and the
    // whole cycles run (or are booked); then the port sync.
    const bool by_clock = s.cycle_clock && unit.apu->anchored;
    if (!by_clock)
      machine.machine.apu_owed_cycles += static_cast<double>(clocks) * kApuCyclesPerFrame / kClocksPerFrame;
    if (booked) {
      if (!by_clock) apu_owe_flush(&machine.machine);
      apu_owe_sync_for_port();
    } else {
      host_audio_lock();
      if (!by_clock) snes_flush_apu_owed(&machine.machine);
      apu_sync_for_port();
      host_audio_unlock();
    }
    const uint32_t pick = next() % 16;
    if (pick == 0) {
      // A write at a clock no flush has reached yet, as a DMA makes one.
      g_cpu.master_clock += next() % 64;
      snes_cpu_write8(&g_cpu, 0x00, static_cast<uint16_t>(0x2140 + next() % 4), static_cast<uint8_t>(next()));
    } else if (pick == 1) {
      // A burst of writes queued ahead of the sound unit, so that some fall
      // due on the goals of later syncs.
      for (int i = 0; i < 6; i++) snes_cpu_write8(&g_cpu, 0x00, 0x2140, static_cast<uint8_t>(next()));
    } else if (pick == 2) {
      Observation o{};
      o.value = snes_cpu_read8(&g_cpu, 0x00, static_cast<uint16_t>(0x2140 + next() % 4));
      const ApuState* apu = unit.apu.get();
      o.sound_cycles = apu->sound_cycles;
      o.queue_read_index = apu->queue_read_index;
      std::memcpy(o.ports, apu->input_ports, 4);
      std::memcpy(o.ports + 4, apu->output_ports, 4);
      o.port_sync_cycles = g_audio_diag.cycles_port_sync - synced_before;
      o.produced = g_audio_diag.produced - produced_before;
      o.pc = unit.spc.pc;
      seen.push_back(o);
    }
  }
  host_audio_lock();
  apu_settle(unit.apu.get());
  host_audio_unlock();
  Observation end{};
  end.sound_cycles = unit.apu->sound_cycles;
  end.queue_read_index = unit.apu->queue_read_index;
  std::memcpy(end.ports, unit.apu->input_ports, 4);
  std::memcpy(end.ports + 4, unit.apu->output_ports, 4);
  end.port_sync_cycles = g_audio_diag.cycles_port_sync - synced_before;
  end.produced = g_audio_diag.produced - produced_before;
  end.pc = unit.spc.pc;
  // The memory and the S-DSP's whole block, ring included, folded in.
  uint64_t h = 1469598103934665603ull;
  auto fold = [&h](const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; i++) h = (h ^ bytes[i]) * 1099511628211ull;
  };
  fold(unit.apu->ram, kApuSaveBlockSize);
  fold(unit.dsp->registers, kDspSaveBlockSize);
  end.value = static_cast<uint8_t>(h ^ (h >> 8) ^ (h >> 16) ^ (h >> 24));
  seen.push_back(end);
  return seen;
}

TEST(ApuBooking, BookedFlushesLeaveEveryObserverWhatImmediateOnesLeave) {
  for (const Scenario& s : {Scenario{false, 1}, Scenario{false, 77}, Scenario{true, 5}, Scenario{true, 901}}) {
    SCOPED_TRACE(testing::Message() << "cycle clock " << s.cycle_clock << " seed " << s.seed);
    const std::vector<Observation> now = run(s, false);
    const std::vector<Observation> later = run(s, true);
    ASSERT_GT(now.size(), 100u);
    ASSERT_EQ(now.size(), later.size());
    for (size_t i = 0; i < now.size(); i++) EXPECT_TRUE(now[i] == later[i]) << "observation " << i;
  }
}

// The bridge's flush in one call books what the flush and the port sync
// book one after the other, whether a frame has started and whether the
// interpreter runs.
TEST(ApuBooking, TheBridgesFlushBooksWhatAFlushAndASyncBook) {
  struct Booked {
    uint64_t cycle_total;
    uint64_t sound_cycles;
    double owed;
    bool operator==(const Booked&) const = default;
  };
  const uint32_t running_before = g_bridge_interp_running;
  // Outside the interpreter the port sync's touch accrual stands wall-clock
  // time in for a stalled audio ring; while run-ahead is active it does not,
  // so both ways book the same however long a run takes (a slow sanitizer
  // build crossed the stall threshold in one way and not the other).
  bool (*const runahead_before)() = g_apu_runahead_active;
  g_apu_runahead_active = [] { return true; };
  for (const bool frame_clock : {false, true}) {
    for (const bool interp_running : {false, true}) {
      std::vector<Booked> seen[2];
      for (int combined = 0; combined < 2; combined++) {
        ApuModuleGuard guard;
        TestMachine machine;
        ApuUnit unit;
        machine.machine.apu = unit.apu.get();
        unit.start_program(0x0400, kEchoProgram);
        g_cpu.master_clock = 0;
        apu_reset_pacing();
        if (frame_clock) apu_frame_start();
        g_bridge_interp_running = interp_running ? 1 : 0;
        machine.machine.apu_owed_cycles = 0;
        for (int i = 0; i < 40; i++) {
          // Whole and fractional cycles, some flushes with less than one owed.
          g_cpu.master_clock += 37 + 211 * static_cast<uint64_t>(i % 5);
          machine.machine.apu_owed_cycles += 0.35 + 1.7 * (i % 4);
          if (combined) {
            apu_owe_flush_and_sync(&machine.machine);
          } else {
            apu_owe_flush(&machine.machine);
            apu_owe_sync_for_port();
          }
          seen[combined].push_back(
              {apu_cycle_total(unit.apu.get()), unit.apu->sound_cycles, machine.machine.apu_owed_cycles});
        }
        g_bridge_interp_running = running_before;
      }
      EXPECT_TRUE(seen[0] == seen[1]) << "frame clock " << frame_clock << ", interpreter running " << interp_running;
    }
  }
  g_apu_runahead_active = runahead_before;
}

TEST(ApuBooking, BookedCyclesRunOnlyWhenLookedAt) {
  ApuModuleGuard guard;
  TestMachine machine;
  ApuUnit unit;
  machine.machine.apu = unit.apu.get();
  unit.start_program(0x0400, kEchoProgram);
  machine.machine.apu_owed_cycles = 250.5;
  apu_owe_flush(&machine.machine);
  EXPECT_EQ(unit.apu->sound_cycles, 0u);
  EXPECT_EQ(apu_cycle_total(unit.apu.get()), 250u);
  EXPECT_DOUBLE_EQ(machine.machine.apu_owed_cycles, 0.5);
  // Any entry that reads the unit runs them first: here the queue.
  ASSERT_TRUE(apu_queue_port_write(unit.apu.get(), 0, 0x11, 0));
  EXPECT_EQ(unit.apu->sound_cycles, 250u);
  EXPECT_EQ(unit.apu->owed_run, 0u);
}

}  // namespace

// The cost of one emulated second of sound: the SPC700 running a busy driver
// loop (ports, a timer, S-DSP writes) while the S-DSP plays eight looping
// voices with echo and feedback. One second is 32000 stereo frames, 1,024,000
// sound-unit cycles; the ring is drained the way the host's audio path does.
//
// The program: voices 0-7 on one looping two-block saw (SRCN 0), pitches
// $0800 + v x $180 ($0800-$1280), ADSR attack 15 / sustain 7, volume $20 each,
// every voice into the echo (EDL 4: 8 KiB at $8000, EFB $40, three FIR taps),
// while the SPC700 driver loop answers port 0, reads timer 0 and writes
// voice 0's pitch through $F2/$F3 on each tick.
//
// BM_ApuEmulatedSecond runs the unit in slices of 4096 cycles; BM_ApuFrameCatchUp
// goes through the queue and `apu_run_until`, one guest frame of 17088 cycles
// at a time, as the frame driver does; BM_ApuCycleByCycle calls
// `apu_step_cycle` for every cycle. BM_ApuOwedFlushImmediate and
// BM_ApuOwedFlushBooked feed the owed-cycle accumulator as the interpreter
// bridge does, about nine cycles every few 65816 instructions, with a port
// access every 64 flushes: the first runs each flush at once, the second books
// them and runs them in one batch at the access.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "core/machine/machine.h"
#include "core/sound/apu.h"
#include "core/sound/sdsp.h"
#include "core/sound/spc700.h"

namespace {

constexpr uint32_t kCyclesPerSecond = 32000 * 32;
constexpr uint16_t kDirectory = 0x1000;
constexpr uint16_t kSample = 0x2000;
constexpr uint16_t kDriver = 0x0400;

struct BenchUnit {
  std::unique_ptr<ApuState> apu = std::make_unique<ApuState>();
  std::unique_ptr<DspState> dsp = std::make_unique<DspState>();
  SpcState spc{};

  BenchUnit() {
    apu->spc = &spc;
    apu->dsp = dsp.get();
    spc.apu = apu.get();
    dsp->sound_ram = apu->ram;
    apu_reset(apu.get());
    load_sample();
    program_dsp();
    load_driver();
  }

  void dsp_reg(uint8_t reg, uint8_t value) {
    apu_write(apu.get(), 0xF2, reg);
    apu_write(apu.get(), 0xF3, value);
  }

  // Two BRR blocks of a rough saw, the second looping back to the first.
  void load_sample() {
    uint8_t* ram = apu->ram;
    const uint16_t entry = kDirectory;
    ram[entry + 0] = kSample & 0xFF;
    ram[entry + 1] = kSample >> 8;
    ram[entry + 2] = kSample & 0xFF;
    ram[entry + 3] = kSample >> 8;
    const uint8_t nibbles[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    ram[kSample] = 0xB0;  // shift 11, filter 0
    ram[kSample + 9] = 0xB7;  // shift 11, filter 1, end and loop
    for (int i = 0; i < 8; i++) ram[kSample + 1 + i] = ram[kSample + 10 + i] = nibbles[i];
  }

  void program_dsp() {
    dsp_reg(0x5D, kDirectory >> 8);
    dsp_reg(0x6C, 0x00);  // out of soft reset, unmuted, echo writes on
    dsp_reg(0x0C, 0x7F);
    dsp_reg(0x1C, 0x7F);
    dsp_reg(0x2C, 0x30);
    dsp_reg(0x3C, 0x30);
    dsp_reg(0x6D, 0x80);  // echo buffer at $8000
    dsp_reg(0x7D, 0x04);  // 4 x 2 KiB
    dsp_reg(0x0D, 0x40);
    dsp_reg(0x0F, 0x50);
    dsp_reg(0x1F, 0x20);
    dsp_reg(0x7F, 0x10);
    dsp_reg(0x4D, 0xFF);  // echo on every voice
    for (int v = 0; v < 8; v++) {
      const uint8_t base = static_cast<uint8_t>(v << 4);
      const uint16_t pitch = static_cast<uint16_t>(0x0800 + v * 0x180);
      dsp_reg(base | 0x0, 0x20);
      dsp_reg(base | 0x1, 0x20);
      dsp_reg(base | 0x2, static_cast<uint8_t>(pitch));
      dsp_reg(base | 0x3, static_cast<uint8_t>(pitch >> 8));
      dsp_reg(base | 0x4, 0x00);
      dsp_reg(base | 0x5, 0x8F);
      dsp_reg(base | 0x6, 0xE0);
    }
    dsp_reg(0x4C, 0xFF);
  }

  // A driver's main loop: answer the 65816 on port 0, and on every tick of
  // timer 0 bump voice 0's pitch through $F2/$F3.
  void load_driver() {
    const std::vector<uint8_t> code = {
        0x8F, 0x20, 0xFA,  // MOV $FA,#$20      timer 0: 4 ms
        0x8F, 0x01, 0xF1,  // MOV $F1,#$01      timer 0 on, IPL ROM off
        // loop:
        0xE4, 0xF4,        // MOV A,$F4
        0xC4, 0xF4,        // MOV $F4,A
        0xEB, 0xFD,        // MOV Y,$FD
        0xF0, 0xF8,        // BEQ loop
        0xAB, 0x20,        // INC $20
        0xE4, 0x20,        // MOV A,$20
        0x8F, 0x02, 0xF2,  // MOV $F2,#$02
        0xC4, 0xF3,        // MOV $F3,A
        0x2F, 0xED,        // BRA loop
    };
    for (size_t i = 0; i < code.size(); i++) apu->ram[kDriver + i] = code[i];
    spc.pc = kDriver;
    spc.sp = 0xEF;
    apu->spc_cycles_left = 0;
  }

  void drain() {
    if (dsp_ring_available(dsp.get()) >= 4096) dsp_ring_consume(dsp.get(), 4096);
  }
};

void BM_ApuEmulatedSecond(benchmark::State& state) {
  BenchUnit unit;
  for (auto _ : state) {
    for (uint32_t c = 0; c < kCyclesPerSecond; c += 4096) {
      apu_step_cycles(unit.apu.get(), 4096);
      unit.drain();
    }
  }
  benchmark::DoNotOptimize(unit.dsp->ring_write_index);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 32000);
  state.counters["spc_pc"] = unit.spc.pc;
}
BENCHMARK(BM_ApuEmulatedSecond)->Unit(benchmark::kMillisecond);

void BM_ApuFrameCatchUp(benchmark::State& state) {
  BenchUnit unit;
  uint64_t target = 0;
  apu_queue_port_write(unit.apu.get(), 0, 0x00, target);  // anchors the queue
  for (auto _ : state) {
    // 60 guest frames of 17088 cycles each, with a port write per frame.
    for (int frame = 0; frame < 60; frame++) {
      apu_queue_port_write(unit.apu.get(), 0, static_cast<uint8_t>(frame), target + 100);
      target += kApuCyclesPerFrame;
      apu_run_until(unit.apu.get(), target, kApuRunBudget);
      unit.drain();
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 60 * kDspFramesPerGuestFrame);
}
BENCHMARK(BM_ApuFrameCatchUp)->Unit(benchmark::kMillisecond);

void BM_ApuCycleByCycle(benchmark::State& state) {
  BenchUnit unit;
  for (auto _ : state) {
    for (uint32_t c = 0; c < kCyclesPerSecond; c++) {
      apu_step_cycle(unit.apu.get());
      if ((c & 0xFFF) == 0) unit.drain();
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 32000);
}
BENCHMARK(BM_ApuCycleByCycle)->Unit(benchmark::kMillisecond);

// Master clocks between two flushes of the bridge: seven instructions of
// about 27 clocks, some nine sound cycles.
constexpr uint64_t kFlushClocks = 190;
constexpr int kFlushesPerAccess = 64;

template <bool kBooked>
void owed_flush_second(benchmark::State& state) {
  BenchUnit unit;
  SnesState machine{};
  machine.apu = unit.apu.get();
  const double cycles_per_flush = static_cast<double>(kFlushClocks) * kApuCyclesPerFrame / kClocksPerFrame;
  const int flushes = static_cast<int>(kCyclesPerSecond / cycles_per_flush);
  for (auto _ : state) {
    for (int f = 0; f < flushes; f++) {
      machine.apu_owed_cycles += cycles_per_flush;
      if constexpr (kBooked) {
        apu_owe_flush(&machine);
        if (f % kFlushesPerAccess == 0) apu_settle(unit.apu.get());
      } else {
        snes_flush_apu_owed(&machine);
      }
      if ((f & 511) == 0) unit.drain();
    }
  }
  apu_settle(unit.apu.get());
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 32000);
}

void BM_ApuOwedFlushImmediate(benchmark::State& state) { owed_flush_second<false>(state); }
BENCHMARK(BM_ApuOwedFlushImmediate)->Unit(benchmark::kMillisecond);

void BM_ApuOwedFlushBooked(benchmark::State& state) { owed_flush_second<true>(state); }
BENCHMARK(BM_ApuOwedFlushBooked)->Unit(benchmark::kMillisecond);

}  // namespace

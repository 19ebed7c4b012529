// `apu_step_cycles` runs quiet cycles at once and the timers lazily; whatever
// the program does, the result must be the state that stepping cycle by cycle
// gives.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/sound/apu.h"
#include "core/sound/sdsp.h"
#include "tests/core/sound/apu_fixture.h"

namespace {

void dsp_reg(ApuUnit& u, uint8_t reg, uint8_t value) {
  apu_write(u.apu.get(), 0xF2, reg);
  apu_write(u.apu.get(), 0xF3, value);
}

// Eight voices on a looping sample with echo, a queue of port writes, and
// the program started at $0400.
void set_up(ApuUnit& u, const std::vector<uint8_t>& program) {
  uint8_t* ram = u.apu->ram;
  ram[0x1000] = 0x00;
  ram[0x1001] = 0x20;
  ram[0x1002] = 0x00;
  ram[0x1003] = 0x20;
  ram[0x2000] = 0xB0;
  ram[0x2009] = 0xB7;
  for (int i = 0; i < 8; i++) ram[0x2001 + i] = ram[0x200A + i] = static_cast<uint8_t>(0x1F + i * 0x23);
  dsp_reg(u, 0x5D, 0x10);
  dsp_reg(u, 0x6C, 0x00);
  dsp_reg(u, 0x0C, 0x60);
  dsp_reg(u, 0x1C, 0x60);
  dsp_reg(u, 0x2C, 0x20);
  dsp_reg(u, 0x6D, 0x80);
  dsp_reg(u, 0x7D, 0x01);
  dsp_reg(u, 0x0D, 0x30);
  dsp_reg(u, 0x7F, 0x40);
  dsp_reg(u, 0x4D, 0xF0);
  for (int v = 0; v < 8; v++) {
    const uint8_t base = static_cast<uint8_t>(v << 4);
    dsp_reg(u, base | 0x0, 0x20);
    dsp_reg(u, base | 0x1, 0x18);
    dsp_reg(u, base | 0x2, static_cast<uint8_t>(0x40 * v));
    dsp_reg(u, base | 0x3, 0x08);
    dsp_reg(u, base | 0x5, static_cast<uint8_t>(0x80 | v));
    dsp_reg(u, base | 0x6, 0xA5);
  }
  dsp_reg(u, 0x4C, 0xFF);
  for (int i = 0; i < 40; i++) apu_queue_port_write(u.apu.get(), i & 3, static_cast<uint8_t>(i * 37), 1000 + i * 997);
  u.start_program(0x0400, program);
}

void expect_same_state(const ApuUnit& a, const ApuUnit& b) {
  EXPECT_EQ(std::memcmp(a.apu->ram, b.apu->ram, kApuSaveBlockSize), 0);
  for (int n = 0; n < 3; n++) {
    SCOPED_TRACE(n);
    EXPECT_EQ(a.apu->timers[n].countdown, b.apu->timers[n].countdown);
    EXPECT_EQ(a.apu->timers[n].stage, b.apu->timers[n].stage);
    EXPECT_EQ(a.apu->timers[n].output, b.apu->timers[n].output);
  }
  EXPECT_EQ(std::memcmp(a.dsp->registers, b.dsp->registers, kDspSaveBlockSize), 0);
  EXPECT_EQ(a.spc.pc, b.spc.pc);
  EXPECT_EQ(a.spc.a, b.spc.a);
  EXPECT_EQ(a.apu->sound_cycles, b.apu->sound_cycles);
  EXPECT_EQ(a.apu->queue_read_index, b.apu->queue_read_index);
}

// Reads and clears timer outputs, restarts timer 1, changes timer 0's target,
// answers port 0 and keys voices from timer 2's count.
const std::vector<uint8_t> kTimerBusyProgram = {
    0x8F, 0x03, 0xFA,  // MOV $FA,#$03
    0x8F, 0x00, 0xFB,  // MOV $FB,#$00
    0x8F, 0x07, 0xFC,  // MOV $FC,#$07
    0x8F, 0x07, 0xF1,  // MOV $F1,#$07
    0xE4, 0xFD,        // loop: MOV A,$FD
    0x84, 0xF4,        // ADC A,$F4
    0xC4, 0xF5,        // MOV $F5,A
    0xF8, 0xFF,        // MOV X,$FF
    0x8F, 0x4C, 0xF2,  // MOV $F2,#$4C
    0xD8, 0xF3,        // MOV $F3,X
    0xE4, 0xFE,        // MOV A,$FE
    0xF0, 0x06,        // BEQ skip
    0x8F, 0x05, 0xF1,  // MOV $F1,#$05
    0x8F, 0x07, 0xF1,  // MOV $F1,#$07
    0xAB, 0x30,        // skip: INC $30
    0xE4, 0x30,        // MOV A,$30
    0xC4, 0xFA,        // MOV $FA,A
    0x2F, 0xE1,        // BRA loop
};

// Starts the timers, then spins without touching them: long lazy stretches.
const std::vector<uint8_t> kTimerIdleProgram = {
    0x8F, 0x05, 0xFA,  // MOV $FA,#$05
    0x8F, 0x00, 0xFB,  // MOV $FB,#$00
    0x8F, 0x01, 0xFC,  // MOV $FC,#$01
    0x8F, 0x07, 0xF1,  // MOV $F1,#$07
    0x2F, 0xFE,        // BRA *
};

// Counts down on the timers' watch and then sleeps in the middle of a run of
// instructions.
const std::vector<uint8_t> kCountThenSleepProgram = {
    0x8F, 0x02, 0xFA,  // MOV $FA,#$02
    0x8F, 0x01, 0xF1,  // MOV $F1,#$01
    0x8D, 0xC8,        // MOV Y,#$C8
    0xE4, 0xFD,        // loop: MOV A,$FD
    0xC4, 0xF6,        // MOV $F6,A
    0xFE, 0xFA,        // DBNZ Y,loop
    0xEF,              // SLEEP
};

// Records voice 0's ENVX and OUTX, which change with S-DSP frames, in two
// tables of RAM: each read must fall on the same side of a frame. The loop
// takes 37 cycles, so its reads meet every cycle of a frame's period.
const std::vector<uint8_t> kDspReadProgram = {
    0xCD, 0x00,              // MOV X,#0
    0x8F, 0x08, 0xF2,        // loop: MOV $F2,#$08
    0xE4, 0xF3,              // MOV A,$F3
    0xD5, 0x00, 0x06,        // MOV $0600+X,A
    0x8F, 0x09, 0xF2,        // MOV $F2,#$09
    0xE4, 0xF3,              // MOV A,$F3
    0xD5, 0x00, 0x07,        // MOV $0700+X,A
    0xEB, 0xF4,              // MOV Y,$F4
    0x3D,                    // INC X
    0x2F, 0xEB,              // BRA loop
};

TEST(ApuStepping, BatchedRunsMatchCycleByCycleStepping) {
  struct SteppingCase {
    const char* name;
    const std::vector<uint8_t>* program;
    std::vector<uint64_t> chunks;
  };
  const std::vector<SteppingCase> cases = {
      {"busy timers, small chunks", &kTimerBusyProgram, {1, 2, 3, 5, 7, 11, 31, 32, 33, 100, 1000}},
      {"busy timers, one long run", &kTimerBusyProgram, {150000}},
      {"idle timers, one long run", &kTimerIdleProgram, {150000}},
      {"idle timers, odd chunks", &kTimerIdleProgram, {4095, 1, 65537}},
      {"sleep mid-run, one long run", &kCountThenSleepProgram, {150000}},
      {"sleep mid-run, odd chunks", &kCountThenSleepProgram, {13, 29, 3001}},
      {"S-DSP reads, one long run", &kDspReadProgram, {150000}},
      {"S-DSP reads, odd chunks", &kDspReadProgram, {31, 33, 1, 64}},
  };
  for (const SteppingCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto stepped = std::make_unique<ApuUnit>();
    auto batched = std::make_unique<ApuUnit>();
    set_up(*stepped, *c.program);
    set_up(*batched, *c.program);
    uint64_t total = 0;
    while (total < 150000) {
      for (uint64_t chunk : c.chunks) {
        apu_step_cycles(batched->apu.get(), chunk);
        total += chunk;
      }
    }
    stepped->run(total);
    expect_same_state(*stepped, *batched);
  }
}

TEST(ApuStepping, HaltedCoreRunsTimersAndTheDsp) {
  auto stepped = std::make_unique<ApuUnit>();
  auto batched = std::make_unique<ApuUnit>();
  for (ApuUnit* u : {stepped.get(), batched.get()}) {
    set_up(*u, kTimerIdleProgram);
    u->run(40);
    u->halt_cpu();
    u->apu->spc_cycles_left = 3;
  }
  stepped->run(100000);
  apu_step_cycles(batched->apu.get(), 100000);
  expect_same_state(*stepped, *batched);
  EXPECT_GT(batched->dsp->ring_write_index, 3000u);
}

}  // namespace

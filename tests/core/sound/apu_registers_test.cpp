// The sound unit's bus and registers as the SPC700 sees them: timers, the
// $F1 control bits, the S-DSP window, the IPL mapping, and the save block.
#include <gtest/gtest.h>

#include <vector>

#include "core/sound/apu.h"
#include "core/sound/sdsp.h"
#include "host/base/state_stream.h"
#include "tests/core/sound/apu_fixture.h"

namespace {

// Cycles until timer n's output next changes.
int cycles_to_next_count(ApuUnit& u, int n) {
  // The loop looks for a change, not a rise, because the 4-bit output goes from 15 back to 0.
  const uint8_t start = u.apu->timers[n].output;
  // About a million cycles, far above the longest period tested (256 x 128 = 32768), so a stopped
  // timer gives -1 instead of hanging the test.
  for (int c = 1; c <= 1 << 20; c++) {
    u.run(1);
    if (u.apu->timers[n].output != start) return c;
  }
  return -1;
}

TEST(ApuTimers, CountOncePerTargetStages) {
  struct TimerCase {
    int timer;
    uint8_t target;
    int cycles;
  };
  // Timers 0 and 1 advance a stage every 128 cycles and timer 2 every 16. Timer 2 with target 3
  // therefore counts every 48 cycles, and a target of 0 stands for 256 stages.
  for (const TimerCase& c : {TimerCase{0, 4, 4 * 128}, TimerCase{1, 1, 128}, TimerCase{2, 3, 3 * 16},
                             TimerCase{2, 0, 256 * 16}, TimerCase{0, 0, 256 * 128}}) {
    SCOPED_TRACE(testing::Message() << "timer " << c.timer << " target " << int(c.target));
    ApuUnit u;
    u.halt_cpu();
    // The target is set before the enable bit, so that the first count already uses it.
    apu_write(u.apu.get(), static_cast<uint16_t>(0xFA + c.timer), c.target);
    apu_write(u.apu.get(), 0xF1, static_cast<uint8_t>(1 << c.timer));
    // The first count can come early, since it depends on where the timer's clock stands at the
    // start. It is only awaited; the two after it are measured as full periods.
    ASSERT_GT(cycles_to_next_count(u, c.timer), 0);
    EXPECT_EQ(cycles_to_next_count(u, c.timer), c.cycles);
    EXPECT_EQ(cycles_to_next_count(u, c.timer), c.cycles);
  }
}

TEST(ApuTimers, OutputIsFourBitsAndReadingClearsIt) {
  ApuUnit u;
  u.halt_cpu();
  apu_write(u.apu.get(), 0xFC, 1);
  apu_write(u.apu.get(), 0xF1, 0x04);
  // The counts fall on cycles 1, 17 and so on up to 289, within the 304 run. 19 does not fit in
  // four bits and leaves 3.
  u.run(16 * 19);  // 19 counts: the first at the first cycle
  EXPECT_EQ(u.apu->timers[2].output, 19 & 15);
  EXPECT_EQ(apu_read(u.apu.get(), 0xFF), 19 & 15);
  EXPECT_EQ(apu_read(u.apu.get(), 0xFF), 0);
}

TEST(ApuTimers, ControlRestartsOnlyOnARisingBit) {
  ApuUnit u;
  u.halt_cpu();
  apu_write(u.apu.get(), 0xFA, 0);
  apu_write(u.apu.get(), 0xF1, 0x01);
  // Five stages pass, far from the 256 that target 0 needs. The output is still 0 and is set by
  // hand below, so that a restart would show in both fields.
  u.run(128 * 5);
  u.apu->timers[0].output = 3;
  const uint8_t stage = u.apu->timers[0].stage;
  ASSERT_GT(stage, 0);
  apu_write(u.apu.get(), 0xF1, 0x01);  // already running: untouched
  EXPECT_EQ(u.apu->timers[0].stage, stage);
  EXPECT_EQ(u.apu->timers[0].output, 3);
  apu_write(u.apu.get(), 0xF1, 0x00);
  EXPECT_EQ(u.apu->timers[0].stage, stage);  // stopping keeps the counts
  // Going from 0 to 1 is what clears the stage and the output; the two writes before it left them
  // alone.
  apu_write(u.apu.get(), 0xF1, 0x01);
  EXPECT_EQ(u.apu->timers[0].stage, 0);
  EXPECT_EQ(u.apu->timers[0].output, 0);
}

TEST(ApuTimers, StoreToTheOutputRegisterClearsItThroughItsRead) {
  ApuUnit u;
  // MOV A,#$77; MOV $FD,A; STOP
  u.start_program(0x0400, {0xE8, 0x77, 0xC4, 0xFD, 0xFF});
  // The store to $FD reads the address before writing it. That read clears the count, while the
  // written $77 goes to the RAM underneath.
  u.apu->timers[0].output = 3;
  u.run(16);
  ASSERT_EQ(u.spc.halted, 1);
  EXPECT_EQ(u.apu->ram[0xFD], 0x77);
  EXPECT_EQ(apu_read(u.apu.get(), 0xFD), 0);
}

TEST(ApuTimers, DirectPageOneReachesRamNotTheTimers) {
  ApuUnit u;
  // SETP; MOV A,$FF; MOVW YA,$FF; STOP
  u.start_program(0x0400, {0x40, 0xE4, 0xFF, 0x5D, 0xBA, 0xFF, 0xFF});
  // With direct page 1, $FF means $01FF. The word read takes its high byte from $0100, because the
  // address wraps within the page instead of going on to $0200.
  u.apu->ram[0x01FF] = 0x99;
  u.apu->ram[0x0100] = 0x12;
  u.apu->timers[2].output = 5;
  u.run(32);
  ASSERT_EQ(u.spc.halted, 1);
  EXPECT_EQ(u.spc.x, 0x99);  // MOV A,$FF then MOV X,A
  EXPECT_EQ(u.spc.a, 0x99);
  EXPECT_EQ(u.spc.y, 0x12);
  // $00FF is timer 2's output and a read there would clear it, so the 5 shows that neither load
  // touched the register.
  EXPECT_EQ(u.apu->timers[2].output, 5);
}

TEST(ApuRegisters, ControlClearsInputPortsAndMapsTheRom) {
  ApuUnit u;
  for (int p = 0; p < 4; p++) u.apu->input_ports[p] = static_cast<uint8_t>(p + 1);
  // $90 is bit 7, which maps the ROM, plus bit 4, which clears ports 0 and 1. In $20 below, bit 5
  // clears ports 2 and 3 and the missing bit 7 unmaps the ROM.
  apu_write(u.apu.get(), 0xF1, 0x90);
  EXPECT_EQ(u.apu->input_ports[0], 0);
  EXPECT_EQ(u.apu->input_ports[1], 0);
  EXPECT_EQ(u.apu->input_ports[2], 3);
  EXPECT_EQ(u.apu->ipl_enable, 1);
  apu_write(u.apu.get(), 0xF1, 0x20);
  EXPECT_EQ(u.apu->input_ports[2], 0);
  EXPECT_EQ(u.apu->input_ports[3], 0);
  EXPECT_EQ(u.apu->ipl_enable, 0);
}

TEST(ApuRegisters, IplRomShadowsRamOnlyForReads) {
  ApuUnit u;
  // The ROM is mapped after reset, yet the write reaches the RAM below it and becomes readable
  // once the ROM is unmapped.
  apu_write(u.apu.get(), 0xFFC0, 0x12);
  EXPECT_EQ(u.apu->ram[0xFFC0], 0x12);
  EXPECT_EQ(apu_read(u.apu.get(), 0xFFC0), 0xCD);
  EXPECT_EQ(apu_read(u.apu.get(), 0xFFBF), 0x00);
  apu_write(u.apu.get(), 0xF1, 0x00);
  EXPECT_EQ(apu_read(u.apu.get(), 0xFFC0), 0x12);
  apu_write(u.apu.get(), 0xF1, 0x80);
  EXPECT_EQ(apu_read(u.apu.get(), 0xFFFF), 0xFF);
}

TEST(ApuRegisters, DspWindowThroughF2AndF3) {
  ApuUnit u;
  apu_write(u.apu.get(), 0xF2, 0x05);
  apu_write(u.apu.get(), 0xF3, 0x12);
  EXPECT_EQ(u.dsp->registers[0x05], 0x12);
  // The address register keeps all eight bits, but a data read uses the low seven. A data write
  // with bit 7 set leaves the S-DSP alone and still lands in RAM.
  apu_write(u.apu.get(), 0xF2, 0x85);
  EXPECT_EQ(apu_read(u.apu.get(), 0xF2), 0x85);
  EXPECT_EQ(apu_read(u.apu.get(), 0xF3), 0x12);  // $85 mirrors $05
  apu_write(u.apu.get(), 0xF3, 0x34);
  EXPECT_EQ(u.dsp->registers[0x05], 0x12);  // read-only above $7F
  EXPECT_EQ(u.apu->ram[0xF3], 0x34);
}

TEST(ApuRegisters, PortsAndSpareRegisters) {
  ApuUnit u;
  u.apu->input_ports[2] = 0x66;
  EXPECT_EQ(apu_read(u.apu.get(), 0xF6), 0x66);
  apu_write(u.apu.get(), 0xF5, 0x77);
  EXPECT_EQ(u.apu->output_ports[1], 0x77);
  EXPECT_EQ(u.apu->ram[0xF5], 0x77);
  // A port address has two separate latches: writes go to the output side, reads come from the
  // input side, which is still 0 here.
  EXPECT_EQ(apu_read(u.apu.get(), 0xF5), 0x00);  // reads see the 65816's side
  apu_write(u.apu.get(), 0xF8, 0xAB);
  apu_write(u.apu.get(), 0xF9, 0xCD);
  EXPECT_EQ(apu_read(u.apu.get(), 0xF8), 0xAB);
  EXPECT_EQ(apu_read(u.apu.get(), 0xF9), 0xCD);
  apu_write(u.apu.get(), 0xFB, 0x42);
  EXPECT_EQ(u.apu->timers[1].target, 0x42);
  // These registers read as zero whatever was written to them; $FB has just been given $42.
  for (uint16_t address : {uint16_t{0xF0}, uint16_t{0xF1}, uint16_t{0xFA}, uint16_t{0xFB}, uint16_t{0xFC}})
    EXPECT_EQ(apu_read(u.apu.get(), address), 0) << std::hex << address;
}

TEST(ApuSaveBlock, LayoutSizeAndRoundTrip) {
  ApuUnit u;
  u.apu->ram[0x1234] = 0x56;
  u.apu->input_ports[1] = 0x77;
  u.apu->timers[1].target = 0x42;
  u.apu->spc_cycles_left = 3;
  u.dsp->registers[0x5D] = 0x09;
  u.spc.a = 0xAB;
  u.spc.pc = 0x1234;

  // A save stream without a buffer stores nothing and advances its position, which gives the size
  // to allocate below.
  StateStream sizing = state_stream_memory(nullptr, 0, kStateSave);
  apu_serialize(u.apu.get(), &sizing);
  EXPECT_EQ(sizing.position, kApuSaveBlockSize + kDspSaveBlockSize + 15);

  std::vector<uint8_t> buffer(sizing.position);
  StateStream save = state_stream_memory(buffer.data(), buffer.size(), kStateSave);
  apu_serialize(u.apu.get(), &save);
  EXPECT_EQ(buffer[0x1234], 0x56);
  EXPECT_EQ(buffer[65536], 1);  // IPL enable
  EXPECT_EQ(buffer[65545], 0x77);
  // The timers start at 65554 with five bytes each, so timer 1 is at 65559 and its target is the
  // third byte.
  EXPECT_EQ(buffer[65559 + 2], 0x42);  // timer 1's target
  EXPECT_EQ(buffer[65569], 3);
  EXPECT_EQ(buffer[kApuSaveBlockSize + 0x5D], 0x09);
  EXPECT_EQ(buffer[kApuSaveBlockSize + kDspSaveBlockSize], 0xAB);
  // The SPC700 record follows the S-DSP block. The program counter is stored low byte first, so
  // $1234 begins with $34.
  EXPECT_EQ(buffer[kApuSaveBlockSize + kDspSaveBlockSize + 4], 0x34);

  ApuUnit other;
  other.apu->queue_write_index = 5;  // the queue is not part of the block
  StateStream load = state_stream_memory(buffer.data(), buffer.size(), kStateLoad);
  apu_serialize(other.apu.get(), &load);
  EXPECT_EQ(load.error, 0);
  EXPECT_EQ(other.apu->ram[0x1234], 0x56);
  EXPECT_EQ(other.apu->timers[1].target, 0x42);
  EXPECT_EQ(other.dsp->registers[0x5D], 0x09);
  EXPECT_EQ(other.spc.pc, 0x1234);
  EXPECT_EQ(other.apu->queue_write_index, 5u);
  // The pointers between the records must stay those of the receiving unit; taking over the saved
  // unit's would tie the two together.
  EXPECT_EQ(other.apu->dsp, other.dsp.get());
  EXPECT_EQ(other.dsp->sound_ram, other.apu->ram);
}

TEST(ApuSaveBlock, LoadedFlagsAreNormalised) {
  ApuUnit u;
  // Starting from zeros, the bytes set below are the only ones that need correcting on load.
  std::vector<uint8_t> buffer(kApuSaveBlockSize + kDspSaveBlockSize + 15, 0);
  buffer[65536] = 7;          // IPL enable
  buffer[65554 + 4] = 2;      // timer 0 enable
  // Masked to four bits, $3F becomes $0F, which keeps the counter in the range the timer can hold.
  buffer[65554 + 3] = 0x3F;   // timer 0 output counter
  buffer[65564 + 4] = 0x80;   // timer 2 enable
  StateStream load = state_stream_memory(buffer.data(), buffer.size(), kStateLoad);
  apu_serialize(u.apu.get(), &load);
  EXPECT_EQ(u.apu->ipl_enable, 1);
  EXPECT_EQ(u.apu->timers[0].enable, 1);
  EXPECT_EQ(u.apu->timers[0].output, 0x0F);
  EXPECT_EQ(u.apu->timers[2].enable, 1);
  // The IPL byte was 7, and the ROM is readable after the load just as with a flag of 1.
  EXPECT_EQ(apu_read(u.apu.get(), 0xFFC0), 0xCD);
}

}  // namespace

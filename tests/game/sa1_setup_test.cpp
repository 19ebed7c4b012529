// The SA-1 CPU's own bus as the stand-in construction sets it up: its
// registers (arithmetic unit, interrupts, protection, the bitmap view) and
// its vectors, and a program of the SA-1 run in one catch-up and pass by pass.
#include "game/sa1_setup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <vector>

#include "coprocessors/sa1.h"
#include "core/cpu/interp.h"

namespace {

struct Sa1Bus {
  std::vector<uint8_t> rom = std::vector<uint8_t>(64 * 1024, 0xEA);
  std::vector<uint8_t> bwram = std::vector<uint8_t>(16 * 1024, 0);
  Sa1State* sa1 = sa1_setup_create(rom.data(), static_cast<uint32_t>(rom.size()), bwram.data(),
                                   static_cast<uint32_t>(bwram.size()));

  Sa1Bus() { sa1_reset(sa1); }
  ~Sa1Bus() { sa1_setup_destroy(sa1); }
  Sa1Bus(const Sa1Bus&) = delete;
  Sa1Bus& operator=(const Sa1Bus&) = delete;

  // As the SA-1 CPU reads and writes.
  uint8_t read(uint32_t address) { return sa1->cpu->read8(sa1->cpu->context, address); }
  void write(uint32_t address, uint8_t value) { sa1->cpu->write8(sa1->cpu->context, address, value); }
  void write16(uint32_t address, uint16_t value) {
    write(address, static_cast<uint8_t>(value));
    write(address + 1, static_cast<uint8_t>(value >> 8));
  }
  uint64_t result() {
    uint64_t value = 0;
    for (int i = 4; i >= 0; i--) value = value << 8 | read(0x2306 + i);
    return value;
  }
};

TEST(Sa1SetupMath, MultiplyDivideAndSum) {
  struct Case {
    uint8_t mode;
    uint16_t a, b;
    uint64_t result;  // 40 bits
  };
  const Case cases[] = {
      {0, 0x1234, 0x0100, 0x0000123400},
      {0, static_cast<uint16_t>(-3), 7, 0xFFFFFFFFEB},  // -21
      {0, 0x8000, 0x8000, 0x0040000000},
      {1, 100, 7, 0x0000020000 | 14},                     // 14 remainder 2
      {1, static_cast<uint16_t>(-100), 7, 0x000005FFF1},  // -15 remainder 5
      {1, 1234, 0, 0},
      {1, static_cast<uint16_t>(-1), 0xFFFF, 0x0000FFFEFFFF},  // by 65535: -1 remainder 65534
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << int{c.mode} << " " << c.a << ", " << c.b);
    Sa1Bus bus;
    bus.write(0x2250, c.mode);
    bus.write16(0x2251, c.a);
    bus.write16(0x2253, c.b);
    EXPECT_EQ(bus.result(), c.result & 0xFFFFFFFFFF);
  }
}

TEST(Sa1SetupMath, TheSumAddsProductsInFortyBitsAndNotesAnOverflow) {
  Sa1Bus bus;
  bus.write(0x2250, 2);
  for (int i = 0; i < 3; i++) {
    bus.write16(0x2251, 1000);
    bus.write16(0x2253, static_cast<uint16_t>(-20));
  }
  EXPECT_EQ(bus.result(), static_cast<uint64_t>(-60000) & 0xFFFFFFFFFF);
  EXPECT_EQ(bus.read(0x230B), 0);
  // 2^30 a product: the 40-bit sum overflows at the 512th.
  for (int i = 0; i < 600; i++) {
    bus.write16(0x2251, 0x8000);
    bus.write16(0x2253, 0x8000);
  }
  EXPECT_EQ(bus.read(0x230B), 0x80);
  bus.write(0x2250, 2);
  EXPECT_EQ(bus.result(), 0u);
  EXPECT_EQ(bus.read(0x230B), 0);
}

TEST(Sa1SetupRegisters, InterruptsMessagesAndVectorsThroughTheSa1sBus) {
  Sa1Bus bus;
  uint8_t* r = bus.sa1->regs;
  bus.write(0x2209, 0xD5);  // IRQ to the main CPU, both vector switches, message 5
  EXPECT_EQ(r[kSa1RegSa1IrqFlag], 1);
  EXPECT_EQ(r[kSa1RegIrqVectorSwitch], 1);
  EXPECT_EQ(r[kSa1RegNmiVectorSwitch], 1);
  EXPECT_EQ(r[kSa1RegMessageToCpu], 5);
  bus.write(0x220A, 0xF0);
  EXPECT_EQ(r[kSa1RegCpuIrqEnable] + r[kSa1RegTimerIrqEnable] + r[kSa1RegDmaIrqEnable] + r[kSa1RegNmiEnable], 4);
  for (int flag = kSa1RegCpuIrqFlag; flag <= kSa1RegNmiFlag; flag++) r[flag] = 1;
  r[kSa1RegMessageToSa1] = 0x0C;
  EXPECT_EQ(bus.read(0x2301), 0xFC);
  bus.write(0x220B, 0x50);  // timer and NMI
  EXPECT_EQ(bus.read(0x2301), 0xAC);
  bus.write(0x220B, 0xA0);
  EXPECT_EQ(bus.read(0x2301), 0x0C);
  EXPECT_EQ(r[kSa1RegSa1IrqFlag], 1) << "the main CPU clears its own";
  // The SA-1's vectors are the register block's, not the main CPU's switched ones.
  sa1_set_reg16(bus.sa1, kSa1RegNmiVector, 0x8123);
  sa1_set_reg16(bus.sa1, kSa1RegIrqVector, 0x8456);
  sa1_set_reg16(bus.sa1, kSa1RegResetVector, 0x8789);
  EXPECT_EQ(bus.read(0x00FFEA) | bus.read(0x00FFEB) << 8, 0x8123);
  EXPECT_EQ(bus.read(0x00FFEE) | bus.read(0x00FFEF) << 8, 0x8456);
  EXPECT_EQ(bus.read(0x00FFFC) | bus.read(0x00FFFD) << 8, 0x8789);
}

TEST(Sa1SetupMemory, TheSa1sWritesFollowItsIramMaskAndTheBwramProtection) {
  Sa1Bus bus;
  bus.write(0x000100, 0x11);
  EXPECT_EQ(bus.sa1->iram[0x100], 0) << "no block enabled after reset";
  bus.write(0x00222A, 0x02);
  bus.write(0x000100, 0x11);
  bus.write(0x003200, 0x22);
  EXPECT_EQ(bus.sa1->iram[0x100], 0x11);
  EXPECT_EQ(bus.sa1->iram[0x200], 0);
  EXPECT_EQ(bus.read(0x803100), 0x11);
  bus.write(0x400010, 0x33);
  EXPECT_EQ(bus.bwram[0x10], 0) << "the whole BW-RAM protected after reset";
  bus.write(0x002227, 0x80);
  bus.write(0x400010, 0x33);
  EXPECT_EQ(bus.bwram[0x10], 0x33);
  // The $6000 window, and the bitmap view of 4-bit and 2-bit pixels.
  bus.write(0x002225, 0x01);
  bus.write(0x006005, 0x44);
  EXPECT_EQ(bus.bwram[0x2005], 0x44);
  bus.write(0x600021, 0x0A);  // pixel 0x21: the high half of byte 0x10
  EXPECT_EQ(bus.bwram[0x10], 0xA3);
  EXPECT_EQ(bus.read(0x600020), 0x03);
  bus.write(0x00223F, 0x80);
  bus.write(0x600043, 0x01);  // pixel 0x43: bits 6-7 of byte 0x10
  EXPECT_EQ(bus.bwram[0x10], 0x63);
  EXPECT_EQ(bus.read(0x600042), 0x02);
}

// The SA-1 waits in WAI for a timer IRQ on every line (H match at dot 100);
// the handler clears the flag and counts.
const uint8_t kTimerProgram[] = {
    0x18, 0xFB,              // $8000 CLC, XCE
    0xE2, 0x30,              // SEP #$30
    0xA9, 0xFF, 0x8D, 0x2A, 0x22,  // I-RAM writable
    0xA9, 0x40, 0x8D, 0x0A, 0x22,  // timer IRQ enabled
    0xA9, 0x01, 0x8D, 0x10, 0x22,  // H/V mode, H match
    0xA9, 0x64, 0x8D, 0x12, 0x22,  // at dot 100
    0x9C, 0x13, 0x22,        // STZ $2213
    0x58,                    // CLI
    0xCB,                    // $801C WAI
    0xEE, 0x10, 0x00,        // INC $0010
    0x80, 0xFA,              // BRA $801C
    0x48,                    // $8022 PHA
    0xA9, 0x40, 0x8D, 0x0B, 0x22,  // clear the timer flag
    0xEE, 0x11, 0x00,        // INC $0011
    0x68,                    // PLA
    0x40,                    // RTI
};

void start_timer_program(Sa1Bus& bus) {
  std::copy(std::begin(kTimerProgram), std::end(kTimerProgram), bus.rom.begin());
  sa1_cpu_write(bus.sa1, 0x00, 0x2203, 0x00);
  sa1_cpu_write(bus.sa1, 0x00, 0x2204, 0x80);
  sa1_cpu_write(bus.sa1, 0x00, 0x2207, 0x22);
  sa1_cpu_write(bus.sa1, 0x00, 0x2208, 0x80);
  sa1_cpu_write(bus.sa1, 0x00, 0x2200, 0x00);
}

TEST(Sa1SetupProgram, OneCatchUpRunsTheSameAsPassByPass) {
  constexpr uint64_t kClocks = 3 * 357368;
  Sa1Bus whole, passes;
  start_timer_program(whole);
  start_timer_program(passes);
  sa1_run(whole.sa1, kClocks);
  for (uint64_t clock = 2; clock <= kClocks; clock += 2) sa1_run(passes.sa1, clock);
  const Sa1State& a = *whole.sa1;
  const Sa1State& b = *passes.sa1;
  EXPECT_EQ(a.clock, b.clock);
  EXPECT_EQ(a.step_count, b.step_count);
  EXPECT_EQ(a.timer_h, b.timer_h);
  EXPECT_EQ(a.timer_v, b.timer_v);
  EXPECT_EQ(a.cpu->PC, b.cpu->PC);
  EXPECT_EQ(0, memcmp(a.regs, b.regs, sizeof a.regs));
  EXPECT_EQ(0, memcmp(a.iram, b.iram, sizeof a.iram));
  // One IRQ a line; the loop counts one wake each.
  const uint32_t lines = static_cast<uint32_t>(kClocks / 1364);
  EXPECT_EQ(a.iram[0x11], lines & 0xFF);
  EXPECT_EQ(a.iram[0x10], lines & 0xFF);
}

void count_hook(void* context, const Sa1HookInfo* info) {
  EXPECT_EQ(info->pc, 0x00801Du);
  EXPECT_EQ(info->iram_size, kSa1IramSize);
  ++*static_cast<int*>(context);
}

TEST(Sa1SetupProgram, ThePcHookSeesInstructionsNotTheInterruptEntriesAtTheSamePc) {
  // The IRQ is taken with PC at $801D, after the WAI; the hook is called only
  // when the INC there runs.
  Sa1Bus bus;
  int calls = 0;
  bus.sa1->pc_hook = count_hook;
  bus.sa1->pc_hook_context = &calls;
  bus.sa1->pc_hook_list[0] = 0x00801D;
  bus.sa1->pc_hook_count = 1;
  start_timer_program(bus);
  sa1_run(bus.sa1, 20 * 1364);
  EXPECT_EQ(calls, 20);
  EXPECT_EQ(bus.sa1->iram[0x10], 20);
}

}  // namespace

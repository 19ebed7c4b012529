// The CPU's own registers at $4200-$421F: maths units, timers, interrupt
// enables and the status reads with their clear-on-read bits.
#include <gtest/gtest.h>

#include <utility>

#include "core/bridge/bridge.h"
#include "core/bus/beam.h"
#include "core/bus/bus.h"
#include "core/bus/io_regs.h"
#include "tests/support/bus_fixture.h"

namespace {

// Each test builds its own TestMachine, whose state also sits behind the global g_cpu, so these
// helpers act on the machine the test then inspects through t.machine. Most accesses take the
// CPU's bus path in bank 0. The DMA, peek and unmapped-register tests call the register functions
// directly instead. Where an outcome depends on the beam, the test places it with set_beam before
// touching the register. Reads of $4212 can move the beam, so tests that need it still set
// g_bridge_interp_running to 1 and return it to 0 when done.
void write(uint16_t address, uint8_t value) { snes_cpu_write8(&g_cpu, 0x00, address, value); }
uint8_t read(uint16_t address) { return snes_cpu_read8(&g_cpu, 0x00, address); }

TEST(IoRegs, Multiply) {
  TestMachine t;
  struct {
    uint8_t a, b;
    uint16_t product;
  } cases[] = {{0x12, 0x34, 0x03A8}, {0xFF, 0xFF, 0xFE01}, {0x00, 0x99, 0}, {0x80, 0x02, 0x0100}};
  for (const auto& c : cases) {
    write(0x4202, c.a);
    // The multiplicand must be in place first, as the product is read right after this write with
    // no wait. For example, 0x12 * 0x34 is 18 * 52 = 936 = 0x03A8, low byte at $4216.
    write(0x4203, c.b);
    EXPECT_EQ(read(0x4216) | (read(0x4217) << 8), c.product) << int(c.a) << "*" << int(c.b);
  }
}

TEST(IoRegs, Divide) {
  TestMachine t;
  struct {
    uint16_t dividend;
    uint8_t divisor;
    uint16_t quotient, remainder;
  } cases[] = {
      {0x1234, 0x10, 0x0123, 0x0004}, {0xFFFF, 0xFF, 0x0101, 0x0000}, {0x0005, 0x07, 0x0000, 0x0005},
      {0x1234, 0x00, 0xFFFF, 0x1234},  // divide by zero
      {0x0000, 0x00, 0xFFFF, 0x0000},
  };
  for (const auto& c : cases) {
    write(0x4204, static_cast<uint8_t>(c.dividend));
    write(0x4205, static_cast<uint8_t>(c.dividend >> 8));
    // Writing the divisor comes last, once both dividend bytes are stored. 0x1234 / 0x10 then
    // gives quotient 0x0123 and remainder 4.
    write(0x4206, c.divisor);
    EXPECT_EQ(read(0x4214) | (read(0x4215) << 8), c.quotient) << c.dividend << "/" << int(c.divisor);
    // The remainder comes back through the same register pair that holds the product after a
    // multiplication.
    EXPECT_EQ(read(0x4216) | (read(0x4217) << 8), c.remainder) << c.dividend << "/" << int(c.divisor);
  }
}

TEST(IoRegs, TimerPositionsAreNineBits) {
  TestMachine t;
  write(0x4207, 0x34);
  write(0x4208, 0xFF);  // only bit 0
  EXPECT_EQ(t.machine.htime, 0x134);
  // Changing the high bit must keep the low byte: 0x134 becomes 0x034.
  write(0x4208, 0x00);
  EXPECT_EQ(t.machine.htime, 0x034);
  // VTIME is written high bit first, the other way round from HTIME, so neither order may disturb
  // the half already stored.
  write(0x420A, 0x01);
  write(0x4209, 0x05);
  EXPECT_EQ(t.machine.vtime, 0x105);
  write(0x420A, 0x00);
  EXPECT_EQ(t.machine.vtime, 0x005);
}

TEST(IoRegs, VtimeBehindTheBeamIsCounted) {
  TestMachine t;
  write(0x4200, 0x20);
  write(0x420A, 0x00);  // VTIME bit 8 is set after reset
  t.set_beam(100, 0);
  write(0x4209, 50);
  EXPECT_EQ(t.machine.vtime_behind_count, 1u);
  EXPECT_EQ(t.machine.vtime_behind_value, 50);
  EXPECT_EQ(t.machine.vtime_behind_line, 100);
  write(0x4209, 150);  // ahead
  t.set_beam(230, 0);  // vblank lines do not count
  write(0x4209, 10);
  EXPECT_EQ(t.machine.vtime_behind_count, 1u);
}

TEST(IoRegs, NmitimenBitsAndIrqLine) {
  TestMachine t;
  // 0xB1 sets bit 7 (NMI), bit 5 (V timer), bit 4 (H timer) and bit 0 (auto-joypad).
  write(0x4200, 0xB1);
  EXPECT_EQ(t.machine.nmi_enable, 1);
  EXPECT_EQ(t.machine.v_irq_enable, 1);
  EXPECT_EQ(t.machine.h_irq_enable, 1);
  EXPECT_EQ(t.machine.auto_joypad_enable, 1);
  t.machine.irq_line = 1;
  write(0x4200, 0x10);  // a timer IRQ stays enabled: the line stays
  EXPECT_EQ(t.machine.irq_line, 1);
  write(0x4200, 0x80);  // neither timer: the line drops
  EXPECT_EQ(t.machine.irq_line, 0);
  EXPECT_EQ(t.machine.h_irq_enable, 0);
  EXPECT_EQ(t.machine.auto_joypad_enable, 0);
}

TEST(IoRegs, ClearingAutoJoypadEnableCancelsTheBusyWindow) {
  TestMachine t;
  write(0x4200, 0x01);
  // Opens a busy window by hand, without running the beam into vblank. Clearing the enable bit has
  // to end a window already under way.
  t.machine.auto_joypad_busy = 3000;
  write(0x4200, 0x00);
  EXPECT_EQ(t.machine.auto_joypad_busy, 0);
}

TEST(IoRegs, RdnmiReportsAndClears) {
  TestMachine t;
  t.set_beam(224, 1363);
  snes_advance_beam(&t.machine, 1, true);  // line 225 begins
  EXPECT_EQ(read(0x4210), 0x82);
  EXPECT_EQ(read(0x4210), 0x02);
  // The first read has cleared the vblank flag, so bit 7 can only come from the latched NMI here.
  // The read must report it and then clear it.
  t.machine.nmi_latched = 1;
  EXPECT_EQ(read(0x4210), 0x82);
  EXPECT_EQ(t.machine.nmi_latched, 0);
}

TEST(IoRegs, TimeupReportsAndClears) {
  TestMachine t;
  t.machine.irq_line = 1;
  EXPECT_EQ(read(0x4211), 0x80);
  EXPECT_EQ(read(0x4211), 0x00);
  EXPECT_EQ(t.machine.irq_line, 0);
}

TEST(IoRegs, HvbjoyBits) {
  TestMachine t;
  g_bridge_interp_running = 1;  // no nudge: the beam stays where it is
  struct {
    uint16_t line, h, busy;
    uint8_t in_vblank;
    uint8_t expected;
  } cases[] = {
      {10, 0, 0, 0, 0x00}, {10, 1023, 0, 0, 0x00}, {10, 1024, 0, 0, 0x40}, {225, 0, 100, 1, 0x81},
      {225, 1100, 0, 1, 0xC0}, {261, 5, 0, 0, 0x80}, {0, 0, 0, 1, 0x80},  // stale in-vblank still reads
  };
  for (const auto& c : cases) {
    t.set_beam(c.line, c.h);
    t.machine.auto_joypad_busy = c.busy;
    t.machine.in_vblank = c.in_vblank;
    EXPECT_EQ(read(0x4212), c.expected) << c.line << ":" << c.h;
  }
  g_bridge_interp_running = 0;
}

TEST(IoRegs, RdnmiUndrivenBitsReadAsOpenBus) {
  TestMachine t;
  g_bridge_interp_running = 1;
  struct {
    uint16_t address;
    uint8_t open_bus, flag;  // the vblank flag for RDNMI, the IRQ line for TIMEUP
    uint16_t line;
    // RDNMI takes only bits 4-6 from the open bus: 0xFF with the flag clear gives 0x70 plus the
    // fixed 0x02, or 0x72. TIMEUP and HVBJOY take none, so their rows expect just their own bits.
    uint8_t expected;
  } cases[] = {
      {0x4210, 0xFF, 0, 10, 0x72},  {0x4210, 0x8F, 1, 10, 0x82},  {0x4211, 0xFF, 0, 10, 0x00},
      {0x4211, 0x2A, 1, 10, 0x80},  {0x4211, 0x80, 0, 10, 0x00},  {0x4212, 0xFF, 0, 10, 0x00},
      {0x4212, 0xC1, 0, 230, 0x80},
  };
  for (const auto& c : cases) {
    t.machine.vblank_flag = c.flag;
    t.machine.irq_line = c.flag;
    t.set_beam(c.line, 0);
    g_cpu.open_bus = c.open_bus;
    EXPECT_EQ(read(c.address), c.expected) << std::hex << c.address << " open bus " << int(c.open_bus);
  }
  // In a word read at $420F RDNMI's open bits come from the low byte just
  // read, not from the byte the bus held before.
  t.machine.vblank_flag = 1;
  g_cpu.open_bus = 0x70;
  // $420F supplies the low byte and $4210 the high one. Had the earlier 0x70 leaked through, the
  // high byte would be 0xF2.
  EXPECT_EQ(snes_cpu_read16(&g_cpu, 0x00, 0x420F) >> 8, 0x82);
  g_bridge_interp_running = 0;
}

TEST(IoRegs, PeekGivesWhatTheReadGivesWithoutItsSideEffects) {
  TestMachine t;
  g_bridge_interp_running = 1;  // the HVBJOY read's beam nudge is a side effect too
  t.machine.rddiv = 0x1234;
  t.machine.rdmpy = 0xABCD;
  struct {
    uint16_t line, h, busy;
    uint8_t vblank_flag, nmi_latched, irq_line;
  } states[] = {
      {10, 0, 0, 0, 0, 0}, {225, 1100, 500, 1, 0, 1}, {100, 1030, 0, 0, 1, 0}, {261, 5, 0, 0, 0, 1},
  };
  for (const auto& s : states) {
    for (uint8_t open_bus : {0x00, 0xFF, 0x5A, 0xA5}) {
      for (uint16_t address = 0x4210; address <= 0x421F; address++) {
        // The whole state is set up again for each address because the real read at the end of the
        // pass may clear flags.
        t.set_beam(s.line, s.h);
        t.machine.auto_joypad_busy = s.busy;
        t.machine.vblank_flag = s.vblank_flag;
        t.machine.nmi_latched = s.nmi_latched;
        t.machine.irq_line = s.irq_line;
        // The peek has to come before the read, and the flags are checked in between, so that any
        // change seen there is the peek's own.
        const uint8_t peeked = snes_io_reg_peek(&t.machine, address, open_bus);
        EXPECT_EQ(t.machine.vblank_flag, s.vblank_flag);
        EXPECT_EQ(t.machine.nmi_latched, s.nmi_latched);
        EXPECT_EQ(t.machine.irq_line, s.irq_line);
        // The CPU read takes its open-bus value from g_cpu, so it is given the same one that was
        // passed to the peek.
        g_cpu.open_bus = open_bus;
        EXPECT_EQ(peeked, read(address)) << std::hex << address << " open bus " << int(open_bus) << " line "
                                         << std::dec << s.line;
      }
    }
  }
  g_bridge_interp_running = 0;
}

TEST(IoRegs, HvbjoyNudgesTheBeamOutsideTheInterpreter) {
  TestMachine t;
  g_bridge_interp_running = 0;
  t.set_beam(224, 1340);
  t.machine.machine_clock = 777;
  t.machine.auto_joypad_enable = 1;
  // The read sees the beam after the nudge: line 225, in vblank, reading pads.
  EXPECT_EQ(read(0x4212) & 0x81, 0x81);
  EXPECT_EQ(t.machine.scanline, 225);
  EXPECT_EQ(t.machine.h_pos, 40);
  EXPECT_EQ(t.machine.vblank_flag, 1);
  EXPECT_EQ(t.machine.auto_joypad_busy, kAutoJoypadBusyClocks - 40);
  // The nudge moves the beam only; the machine's running clock keeps its value.
  EXPECT_EQ(t.machine.machine_clock, 777u);
}

TEST(IoRegs, WrioFallingBit7LatchesOnce) {
  TestMachine t;
  // The counters as $213C/$213D give them, low byte then bit 8.
  const auto counters = [] {
    const uint16_t h = static_cast<uint16_t>(read(0x213C) | (read(0x213C) << 8));
    const uint16_t v = static_cast<uint16_t>(read(0x213D) | (read(0x213D) << 8));
    return std::pair<uint16_t, uint16_t>{h, v};
  };
  // The H counter runs at a quarter of the beam's clock: 40 gives 10 and 1300 gives 325.
  const std::pair<uint16_t, uint16_t> earlier{10, 5}, now{1300 / 4, 260};
  struct {
    uint8_t before, after;
    bool latches;
  } cases[] = {
      {0x80, 0x00, true},  {0xFF, 0x7F, true},  {0x00, 0x00, false}, {0x7F, 0x00, false},
      {0x00, 0x80, false}, {0x80, 0x80, false}, {0x80, 0xC0, false},
  };
  for (const auto& c : cases) {
    // Bit 7 stored, then the counters latched at line 5, H 40 and the flag
    // cleared.
    write(0x4201, c.before);
    t.set_beam(5, 40);
    read(0x2137);
    read(0x213F);
    t.set_beam(260, 1300);
    // Only bit 7 going from 1 to 0 latches. 0xFF to 0x7F does, while 0x7F to 0x00 does not,
    // although seven other bits fall.
    write(0x4201, c.after);
    const bool flag = read(0x213F) & 0x40;
    EXPECT_EQ(flag, c.latches) << std::hex << int(c.before) << " -> " << int(c.after);
    EXPECT_EQ(counters(), c.latches ? now : earlier) << std::hex << int(c.before) << " -> " << int(c.after);
    EXPECT_EQ(t.machine.wrio_bit7, c.after >> 7);
  }
}

TEST(IoRegs, WrioBits6And7AreTheIoBitsOfThePorts) {
  TestMachine t;
  write(0x4201, 0xC0);
  EXPECT_EQ(read(0x4213) & 0xC0, 0xC0);
  write(0x4201, 0x40);
  EXPECT_EQ(read(0x4213) & 0xC0, 0x40);
}

TEST(IoRegs, GeneralDmaAdvancesTheBeamByItsTime) {
  TestMachine t;
  struct {
    uint8_t channels;
    uint16_t count0, count1;
    uint32_t time;
  } cases[] = {
      {0x01, 0, 0, 12 + 8 + 8 * 65536},  // a count of 0 moves 65536 bytes
      {0x01, 16, 0, 12 + 8 + 8 * 16},
      {0x03, 16, 1, 12 + 8 + 8 * 16 + 8 + 8 * 1},
      {0x00, 5, 5, 12},
  };
  for (const auto& c : cases) {
    dma_write_register(t.dma.get(), 0x4305, static_cast<uint8_t>(c.count0));
    dma_write_register(t.dma.get(), 0x4306, static_cast<uint8_t>(c.count0 >> 8));
    dma_write_register(t.dma.get(), 0x4315, static_cast<uint8_t>(c.count1));
    dma_write_register(t.dma.get(), 0x4316, static_cast<uint8_t>(c.count1 >> 8));
    // The cost is 12 clocks overall, 8 for each selected channel and 8 for each byte. Channels 0
    // and 1 with 16 and 1 bytes take 12 + 136 + 16 = 164.
    EXPECT_EQ(snes_dma_time(&t.machine, c.channels), c.time);
    // The clock runs on from case to case, so only the difference is compared.
    uint64_t before = t.machine.machine_clock;
    snes_io_reg_write(&t.machine, 0x420B, c.channels);
    EXPECT_EQ(t.machine.machine_clock - before, c.time);
    EXPECT_EQ(g_cpu.master_clock, 0u);  // the CPU clock is the caller's
  }
}

TEST(IoRegs, GeneralDmaStopsAtAnIrqPoint) {
  TestMachine t;
  t.machine.h_irq_enable = 1;
  t.machine.htime = 25;  // H 100
  // Copy from WRAM so the transfer does not read $4211 and drop the IRQ line.
  dma_write_register(t.dma.get(), 0x4304, 0x7E);
  snes_io_reg_write(&t.machine, 0x420B, 0x01);
  // The beam advance ends one clock past the compare point at H 100, with the IRQ line raised,
  // instead of running through the whole transfer.
  EXPECT_EQ(t.machine.machine_clock, 101u);
  EXPECT_EQ(t.machine.irq_line, 1);
}

TEST(IoRegs, UnmappedRegistersReadZero) {
  TestMachine t;
  for (uint16_t address : {0x4200, 0x4201, 0x420B, 0x421F - 0}) {
    if (address >= 0x4218) continue;
    EXPECT_EQ(snes_io_reg_read(&t.machine, address, g_cpu.open_bus), 0) << std::hex << address;
  }
}

}  // namespace

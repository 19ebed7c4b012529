// The CPU bus, the I/O dispatch and the A/B buses, as tables of addresses and
// where they land.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/bus/bus.h"
#include "mods/mods.h"
#include "tests/support/bus_fixture.h"

namespace {

// kLiteral: the offset is the byte itself (a register value set up by the test).
enum class Target { kWram, kRom, kSram, kOpenBus, kLiteral };

// One row of a read table: a CPU address and the place its byte should come from. The offset
// counts from the start of the whole target, so bank $7F begins at WRAM offset 0x10000. For
// kOpenBus it is ignored.
struct ReadCase {
  uint8_t bank;
  uint16_t address;
  Target target;
  uint32_t offset;
};

// Looks the byte up in the backing memory, bypassing the bus under test. ROM bytes come from the
// fixture's pattern function, not from t.rom. Bank and address are not used, so the word tests
// below can pass zeros for them.
uint8_t expected_byte(const TestMachine& t, const ReadCase& c, uint8_t open_bus) {
  switch (c.target) {
    case Target::kWram:
      return g_wram[c.offset];
    case Target::kRom:
      return TestMachine::rom_byte(c.offset);
    case Target::kSram:
      return t.sram[c.offset];
    case Target::kOpenBus:
      return open_bus;
    case Target::kLiteral:
      return static_cast<uint8_t>(c.offset);
  }
  return 0;
}

TEST(CpuBus, LoRomReadMap) {
  TestMachine t(kMapperLoRom, 0x100000, 0x2000);
  // Folds the higher offset bits into the byte so that places a mapping error would confuse
  // differ: offset 0x0000 holds 0x5A, 0x2000 holds 0x7A and 0x10000 holds 0x5B.
  for (uint32_t i = 0; i < kWramSize; i++) g_wram[i] = static_cast<uint8_t>(i ^ (i >> 8) ^ (i >> 16) ^ 0x5A);
  for (size_t i = 0; i < t.sram.size(); i++) t.sram[i] = static_cast<uint8_t>(0xC3 ^ i);
  // LoROM takes 32 KiB a bank: (bank & 0x7F) * 0x8000 + (address & 0x7FFF), folded to the 1 MiB
  // image. $C1:9000 gives 0x209000, which folds to 0x09000.
  const ReadCase cases[] = {
      {0x00, 0x0000, Target::kWram, 0x0000},   {0x00, 0x1FFF, Target::kWram, 0x1FFF},
      {0x80, 0x1234, Target::kWram, 0x1234},   {0x3F, 0x0100, Target::kWram, 0x0100},
      {0xBF, 0x1FFE, Target::kWram, 0x1FFE},   {0x7E, 0x2000, Target::kWram, 0x2000},
      {0x7E, 0xFFFF, Target::kWram, 0xFFFF},   {0x7F, 0x0005, Target::kWram, 0x10005},
      {0x7F, 0xFFFF, Target::kWram, 0x1FFFF},  {0x00, 0x8000, Target::kRom, 0x0000},
      {0x01, 0x8000, Target::kRom, 0x8000},    {0x80, 0xFFFF, Target::kRom, 0x7FFF},
      {0x9F, 0xFFFF, Target::kRom, 0xFFFFF},   {0xA0, 0x8000, Target::kRom, 0x00000},  // 1 MiB mirrors
      {0x40, 0x0000, Target::kRom, 0x0000},    {0xC1, 0x9000, Target::kRom, 0x09000},
      {0x70, 0x0000, Target::kSram, 0x0000},   {0x70, 0x1FFF, Target::kSram, 0x1FFF},
      {0x71, 0x0001, Target::kSram, 0x0001},   {0xF0, 0x0123, Target::kSram, 0x0123},
      {0x00, 0x6000, Target::kOpenBus, 0},     {0x80, 0x7FFF, Target::kOpenBus, 0},
      {0x00, 0x2001, Target::kOpenBus, 0},     {0x00, 0x4000, Target::kOpenBus, 0},
      {0x00, 0x5FFF, Target::kOpenBus, 0},
  };
  for (const ReadCase& c : cases) {
    // Set again for each row, because the previous read left its own byte on the bus.
    g_cpu.open_bus = 0xA7;
    uint8_t expected = expected_byte(t, c, 0xA7);
    EXPECT_EQ(snes_cpu_read8(&g_cpu, c.bank, c.address), expected)
        << std::hex << int(c.bank) << ":" << c.address;
    // A mapped read replaces the 0xA7; an open-bus read returns it and leaves it in place.
    EXPECT_EQ(g_cpu.open_bus, expected) << "open bus after " << std::hex << int(c.bank) << ":" << c.address;
  }
}

// Reads one address through both buses and expects different sources. g_off_rails is set first
// because the pointer fallback can print a line to stderr while that flag is still 0.
TEST(CpuBus, FeBankIsSramOnlyForTheABus) {
  TestMachine t(kMapperLoRom, 0x100000, 0x2000);
  // The CPU bus has no SRAM in $FE; the ROM pointer finds nothing there and
  // falls back to the first ROM byte.
  g_off_rails = 1;
  t.sram[0] = 0x99;
  EXPECT_EQ(snes_cpu_read8(&g_cpu, 0xFE, 0x0000), TestMachine::rom_byte(0));
  EXPECT_EQ(snes_read(&t.machine, 0xFE0000), 0x99);
  snes_write(&t.machine, 0xFE0001, 0x42);
  EXPECT_EQ(t.sram[1], 0x42);
}

TEST(CpuBus, WritesLandInWramMirrorsSramAndNeverRom) {
  TestMachine t(kMapperLoRom, 0x100000, 0x2000);
  snes_cpu_write8(&g_cpu, 0x00, 0x0042, 0x11);
  snes_cpu_write8(&g_cpu, 0x80, 0x1FFF, 0x22);
  snes_cpu_write8(&g_cpu, 0x7F, 0xFFFF, 0x33);
  snes_cpu_write8(&g_cpu, 0x70, 0x0010, 0x44);
  // A write to ROM changes no memory but still drives the data bus, so the last check finds 0x55
  // there while the first ROM byte keeps its pattern.
  snes_cpu_write8(&g_cpu, 0x00, 0x8000, 0x55);
  EXPECT_EQ(g_wram[0x42], 0x11);
  EXPECT_EQ(g_wram[0x1FFF], 0x22);
  EXPECT_EQ(g_wram[0x1FFFF], 0x33);
  EXPECT_EQ(t.sram[0x10], 0x44);
  EXPECT_EQ(t.rom[0], TestMachine::rom_byte(0));
  EXPECT_EQ(g_cpu.open_bus, 0x55);
}

// $2181-$2183 hold the low, middle and top parts of a 17-bit WRAM address, and each access to
// $2180 moves it on by one. Here 0x34, 0x12 and 0x03 & 1 make 0x11234.
TEST(CpuBus, WramPortAt2180) {
  TestMachine t;
  snes_cpu_write8(&g_cpu, 0x00, 0x2181, 0x34);
  snes_cpu_write8(&g_cpu, 0x00, 0x2182, 0x12);
  snes_cpu_write8(&g_cpu, 0x00, 0x2183, 0x03);  // only bit 0 counts
  EXPECT_EQ(t.machine.wram_port_address, 0x11234u);
  snes_cpu_write8(&g_cpu, 0x00, 0x2180, 0xAB);
  // Bank $80 reaches the same port and the same address counter, so this byte lands one past the
  // previous one.
  snes_cpu_write8(&g_cpu, 0x80, 0x2180, 0xCD);
  EXPECT_EQ(g_wram[0x11234], 0xAB);
  EXPECT_EQ(g_wram[0x11235], 0xCD);
  // Placed on the last WRAM byte: the first read uses 0x1FFFF, the second uses 0, and the address
  // ends at 1.
  t.machine.wram_port_address = 0x1FFFF;
  g_wram[0x1FFFF] = 0x77;
  g_wram[0] = 0x88;
  EXPECT_EQ(snes_cpu_read8(&g_cpu, 0x00, 0x2180), 0x77);
  EXPECT_EQ(snes_cpu_read8(&g_cpu, 0x00, 0x2180), 0x88);  // wraps within 17 bits
  EXPECT_EQ(t.machine.wram_port_address, 1u);
}

// The address registers of the WRAM port cannot be read back. The CPU bus answers with the byte it
// last held, while the A bus gives a plain zero.
TEST(CpuBus, Reg2181ReadsOpenBusOnTheCpuBusAndZeroOnTheABus) {
  TestMachine t;
  g_cpu.open_bus = 0x5C;
  EXPECT_EQ(snes_cpu_read8(&g_cpu, 0x00, 0x2181), 0x5C);
  EXPECT_EQ(snes_read(&t.machine, 0x002181), 0x00);
}

TEST(CpuBus, PpuApuAndDmaRegistersAreReached) {
  TestMachine t;
  // PPU: a CGRAM word written through $2121/$2122 reads back through $213B.
  snes_cpu_write8(&g_cpu, 0x00, 0x2121, 0x05);
  snes_cpu_write8(&g_cpu, 0x00, 0x2122, 0x34);
  snes_cpu_write8(&g_cpu, 0x80, 0x2122, 0x12);
  // The two data writes completed a colour word and moved the CGRAM address on, so it must be set
  // again before reading the word back.
  snes_cpu_write8(&g_cpu, 0x00, 0x2121, 0x05);
  EXPECT_EQ(snes_cpu_read8(&g_cpu, 0x00, 0x213B), 0x34);
  EXPECT_EQ(snes_cpu_read8(&g_cpu, 0x00, 0x213B), 0x12);
  // Sound ports: writes reach the input ports, reads give the output ports,
  // mirrored every four bytes up to $217F.
  snes_cpu_write8(&g_cpu, 0x00, 0x2141, 0x77);
  // The port number is the address modulo four: $217E is port 2, and $2147 below is port 3.
  snes_cpu_write8(&g_cpu, 0x00, 0x217E, 0x66);
  EXPECT_EQ(t.apu->input_ports[1], 0x77);
  EXPECT_EQ(t.apu->input_ports[2], 0x66);
  t.apu->output_ports[3] = 0x99;
  EXPECT_EQ(snes_cpu_read8(&g_cpu, 0x00, 0x2147), 0x99);
  // DMA registers.
  snes_cpu_write8(&g_cpu, 0x00, 0x4312, 0x56);
  // Read from the controller directly and then through the bus, so that a failure shows which
  // direction of the dispatch is broken.
  EXPECT_EQ(dma_read_register(t.dma.get(), 0x4312), 0x56);
  EXPECT_EQ(snes_cpu_read8(&g_cpu, 0x00, 0x4312), 0x56);
}

// Each I/O access in a system bank adds 256 to g_main_cycles, and one to the sound ports adds 256
// to g_apu_touch_counter as well. A word access counts once, not once per byte.
TEST(CpuBus, IoAccessesAreCountedOncePerAccess) {
  TestMachine t;
  g_main_cycles = 0;
  g_apu_touch_counter = 0;
  snes_cpu_read8(&g_cpu, 0x00, 0x4212);
  EXPECT_EQ(g_main_cycles, 256u);
  EXPECT_EQ(g_apu_touch_counter, 0u);
  snes_cpu_read16(&g_cpu, 0x00, 0x2140);
  snes_cpu_write16(&g_cpu, 0x00, 0x2142, 0x0102);
  // One byte read and two word accesses so far: three in all, two of them on the sound ports.
  EXPECT_EQ(g_main_cycles, 3 * 256u);
  EXPECT_EQ(g_apu_touch_counter, 2 * 256u);
  snes_cpu_read8(&g_cpu, 0x40, 0x2140);  // not a system bank
  EXPECT_EQ(g_main_cycles, 3 * 256u);
}

TEST(CpuBus, WordReadsAcrossBoundaries) {
  TestMachine t(kMapperLoRom, 0x100000, 0);
  g_wram[0xFFFF] = 0x12;
  g_wram[0x0000] = 0x34;
  // The high byte comes from $7E:0000, not from $7F:0000: 0x34 << 8 | 0x12.
  EXPECT_EQ(snes_cpu_read16(&g_cpu, 0x7E, 0xFFFF), 0x3412);  // wraps within the bank
  g_wram[0x1FFF] = 0x56;
  // The high byte comes from $2000 through the I/O dispatch: open bus, which
  // holds the low byte just read.
  EXPECT_EQ(snes_cpu_read16(&g_cpu, 0x00, 0x1FFF), 0x5656);
  EXPECT_EQ(g_cpu.open_bus, 0x56);
}

// Where each byte of a word comes from; kOpenBus is the byte the bus held
// before it (for a high byte, the low byte just read).
struct WordByte {
  Target target;
  uint32_t offset;
};
// A byte that nothing drives: expected_byte then returns whatever the caller says was on the bus
// before it.
constexpr WordByte kBusByte = {Target::kOpenBus, 0};
constexpr uint8_t kBusBefore = 0xA7;
// No register answers here, so reading it in bank $00 returns the bus byte. The word tests use it
// to observe the bus as a program would, without looking at g_cpu.open_bus.
constexpr uint16_t kUnmapped = 0x4000;

// Each row names the sources of both bytes separately, because a word may straddle two regions.
// The word is checked first, then a read of kUnmapped shows which byte stayed on the bus.
TEST(CpuBus, WordReadsLeaveTheirHighByteOnTheBusInEveryRegion) {
  TestMachine t(kMapperLoRom, 0x100000, 0x2000);
  for (uint32_t i = 0; i < kWramSize; i++) g_wram[i] = static_cast<uint8_t>(i ^ (i >> 8) ^ (i >> 16) ^ 0x5A);
  for (size_t i = 0; i < t.sram.size(); i++) t.sram[i] = static_cast<uint8_t>(0xC3 ^ i);
  // Read back at $4216 and $4217, low byte first: 0xEF, then 0xBE.
  t.machine.rdmpy = 0xBEEF;
  const uint8_t ports[4] = {0x31, 0x32, 0x33, 0x34};
  for (int i = 0; i < 4; i++) t.apu->output_ports[i] = ports[i];
  const uint32_t wmdata = 0x100;  // WMADD
  // In the last row, SRAM offset 0x7FFF folds to 0x1FFF within 8 KiB, and the next address,
  // $70:8000, is ROM offset 0x380000, which folds to 0x80000 in the 1 MiB image.
  struct {
    uint8_t bank;
    uint16_t address;
    WordByte low, high;
  } cases[] = {
      // WRAM mirror, ending in it and spanning into the I/O area.
      {0x00, 0x0010, {Target::kWram, 0x0010}, {Target::kWram, 0x0011}},
      {0x80, 0x1FFE, {Target::kWram, 0x1FFE}, {Target::kWram, 0x1FFF}},
      {0x3F, 0x1FFF, {Target::kWram, 0x1FFF}, kBusByte},
      // WRAM banks, wrapping within the bank.
      {0x7E, 0x1234, {Target::kWram, 0x1234}, {Target::kWram, 0x1235}},
      {0x7E, 0xFFFF, {Target::kWram, 0xFFFF}, {Target::kWram, 0x0000}},
      {0x7F, 0xFFFF, {Target::kWram, 0x1FFFF}, {Target::kWram, 0x10000}},
      // I/O: registers, sound ports, the last port before WMDATA, and the
      // unmapped stretches.
      {0x00, 0x4216, {Target::kLiteral, 0xEF}, {Target::kLiteral, 0xBE}},
      {0x00, 0x2140, {Target::kLiteral, 0x31}, {Target::kLiteral, 0x32}},
      {0x00, 0x217F, {Target::kLiteral, 0x34}, {Target::kWram, wmdata}},
      {0x00, 0x2000, kBusByte, kBusByte},
      {0x80, 0x21FF, kBusByte, kBusByte},
      {0x00, 0x5FFF, kBusByte, kBusByte},
      // Unmapped $6000-$7FFF of this LoROM board, alone and into ROM.
      {0x00, 0x6000, kBusByte, kBusByte},
      {0x00, 0x7FFF, kBusByte, {Target::kRom, 0x0000}},
      // ROM.
      {0x00, 0x8000, {Target::kRom, 0x0000}, {Target::kRom, 0x0001}},
      {0x01, 0xFFFE, {Target::kRom, 0xFFFE}, {Target::kRom, 0xFFFF}},
      // SRAM, its 8 KiB mirrored, and its last byte before ROM.
      {0x70, 0x0000, {Target::kSram, 0x0000}, {Target::kSram, 0x0001}},
      {0x70, 0x1FFF, {Target::kSram, 0x1FFF}, {Target::kSram, 0x0000}},
      {0x70, 0x7FFF, {Target::kSram, 0x1FFF}, {Target::kRom, 0x80000}},
  };
  for (const auto& c : cases) {
    // The row starting at $217F reads WMDATA and so moves this address; resetting it keeps the
    // rows independent of their order.
    t.machine.wram_port_address = wmdata;
    g_cpu.open_bus = kBusBefore;
    const uint8_t low = expected_byte(t, {0, 0, c.low.target, c.low.offset}, kBusBefore);
    // The low byte is passed as the bus content, so an undriven high byte repeats it. At $3F:1FFF
    // the low byte is 0xBA and the word 0xBABA.
    const uint8_t high = expected_byte(t, {0, 0, c.high.target, c.high.offset}, low);
    EXPECT_EQ(snes_cpu_read16(&g_cpu, c.bank, c.address), low | (high << 8))
        << std::hex << int(c.bank) << ":" << c.address;
    EXPECT_EQ(snes_cpu_read8(&g_cpu, 0x00, kUnmapped), high)
        << "open bus after " << std::hex << int(c.bank) << ":" << c.address;
  }
}

// The high byte must stay on the bus wherever the word goes, including ROM and unmapped addresses
// where nothing stores it.
TEST(CpuBus, WordWritesLeaveTheirHighByteOnTheBusInEveryRegion) {
  TestMachine t(kMapperLoRom, 0x100000, 0x2000);
  struct {
    uint8_t bank;
    uint16_t address;
  } cases[] = {
      {0x00, 0x0010}, {0x80, 0x1FFF}, {0x7E, 0x1234}, {0x7F, 0xFFFF}, {0x00, 0x4202}, {0x00, 0x2142},
      {0x00, 0x2000}, {0x00, 0x5FFF}, {0x00, 0x6000}, {0x00, 0x8000}, {0x70, 0x0000}, {0x70, 0x7FFF},
  };
  uint16_t value = 0x1357;
  for (const auto& c : cases) {
    // The first row writes 0x1357 * 5 + 0x0101 = 0x61B4 and the second 0xE985, so a byte left over
    // from the row before would not pass.
    value = static_cast<uint16_t>(value * 5 + 0x0101);  // a new high byte each time
    g_cpu.open_bus = kBusBefore;
    snes_cpu_write16(&g_cpu, c.bank, c.address, value);
    EXPECT_EQ(snes_cpu_read8(&g_cpu, 0x00, kUnmapped), value >> 8)
        << "open bus after " << std::hex << int(c.bank) << ":" << c.address;
  }
}

TEST(CpuBus, WordReadAtTheLastRomByteStaysInsideTheImage) {
  // Includes 3 MiB, which is not a power of two, so wrapping cannot be tested by a simple mask
  // alone.
  for (uint32_t size : {0x40000u, 0x100000u, 0x300000u, 0x400000u}) {
    TestMachine t(kMapperLoRom, size, 0);
    t.rom[size] = 0xEE;  // padding: must never be read as ROM
    t.rom[size + 1] = 0xEE;
    uint32_t last = size - 1;
    // Bank and address of the last byte in the LoROM layout, in the upper
    // half (the lower half's bank $7F is WRAM).
    uint8_t bank = static_cast<uint8_t>((last >> 15) | 0x80);
    // For 1 MiB the last offset 0xFFFFF becomes $9F:FFFF; for 4 MiB, 0x3FFFFF becomes $FF:FFFF.
    uint16_t address = static_cast<uint16_t>(0x8000 | (last & 0x7FFF));
    uint16_t word = snes_cpu_read16(&g_cpu, bank, address);
    EXPECT_EQ(word & 0xFF, TestMachine::rom_byte(last)) << size;
    // The byte after the last one wraps to the start of the image; 0xEE here would mean the
    // padding was read.
    EXPECT_EQ(word >> 8, TestMachine::rom_byte(0)) << size;
  }
}

TEST(CpuBus, WordWriteToTheSoundPortsSendsTheHighPortFirst) {
  TestMachine t;
  // Static because the hook is a plain function pointer, so its lambda cannot capture a local.
  // Static data outlives one run of the test, hence the clear.
  static std::vector<std::pair<uint16_t, uint8_t>> seen;
  seen.clear();
  g_apu_port_write_hooks[0] = [](uint16_t address, uint8_t value) {
    seen.push_back({address, value});
    // Zero lets the write go on to the sound ports, which the input_ports checks below rely on.
    return 0;
  };
  g_apu_port_write_hook_count = 1;
  snes_cpu_write16(&g_cpu, 0x00, 0x2140, 0x1234);
  // Unhooked before the assertions: ASSERT_EQ returns from the test on failure and would leave the
  // hook in place for later tests.
  g_apu_port_write_hooks[0] = nullptr;
  g_apu_port_write_hook_count = 0;
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], (std::pair<uint16_t, uint8_t>{0x2141, 0x12}));
  EXPECT_EQ(seen[1], (std::pair<uint16_t, uint8_t>{0x2140, 0x34}));
  EXPECT_EQ(t.apu->input_ports[0], 0x34);
  EXPECT_EQ(t.apu->input_ports[1], 0x12);
  // Although the low byte is sent last, the bus keeps the high byte, as for other word writes.
  EXPECT_EQ(g_cpu.open_bus, 0x12);
}

TEST(CpuBus, PortWriteHooksConsumeWrites) {
  TestMachine t;
  // The host fills the core's entry into the mod system.
  g_mods_apu_port_write = mods_on_apu_port_write;
  // Consumes $2140 alone, so port 0 keeps its zero while the write to $2141 passes through.
  mods_apu_port_write_hooks().push_back([](uint16_t address, uint8_t) { return address == 0x2140 ? 1 : 0; });
  snes_cpu_write8(&g_cpu, 0x00, 0x2140, 0x11);
  snes_cpu_write8(&g_cpu, 0x00, 0x2141, 0x22);
  mods_apu_port_write_hooks().clear();
  g_mods_apu_port_write = nullptr;
  EXPECT_EQ(t.apu->input_ports[0], 0x00);
  EXPECT_EQ(t.apu->input_ports[1], 0x22);

  // The core's own hooks: all are called, any nonzero consumes.
  static int calls;
  calls = 0;
  g_apu_port_write_hooks[0] = [](uint16_t, uint8_t) { return ++calls, 1; };
  g_apu_port_write_hooks[1] = [](uint16_t, uint8_t) { return ++calls, 0; };
  g_apu_port_write_hook_count = 2;
  // The first hook already consumes this write, yet the second must still run: two calls, and port
  // 2 stays at zero.
  snes_cpu_write8(&g_cpu, 0x00, 0x2142, 0x33);
  g_apu_port_write_hooks[0] = g_apu_port_write_hooks[1] = nullptr;
  g_apu_port_write_hook_count = 0;
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(t.apu->input_ports[2], 0x00);
}

// The same write to $420D is made through both buses; the A bus must leave the speed flag alone.
// The flag is a global, so the test ends by switching it off again.
TEST(CpuBus, FastRomIsSwitchedOnlyByTheCpuBus) {
  TestMachine t;
  g_fastrom = 0;
  snes_write(&t.machine, 0x00420D, 0x01);
  EXPECT_EQ(g_fastrom, 0);
  snes_cpu_write8(&g_cpu, 0x00, 0x420D, 0x01);
  EXPECT_EQ(g_fastrom, 1);
  EXPECT_EQ(snes_access_cycles(0x808000), 6u);
  snes_cpu_write8(&g_cpu, 0x00, 0x420D, 0x00);
  EXPECT_EQ(g_fastrom, 0);
}

TEST(CpuBus, AccessCycles) {
  TestMachine t;
  // The fast flag matters only for ROM in banks $80 and up: $80:8000 drops from 8 to 6, while
  // $00:8000 stays at 8. The joypad rows, $4016 and $41FF, cost 12.
  struct {
    uint32_t address;
    uint8_t fastrom;
    uint32_t cycles;
  } cases[] = {
      {0x000000, 0, 8}, {0x001FFF, 1, 8},  {0x002100, 0, 6}, {0x004016, 0, 12}, {0x0041FF, 0, 12},
      {0x004200, 0, 6}, {0x005FFF, 0, 6},  {0x006000, 0, 8}, {0x008000, 1, 8},  {0x808000, 0, 8},
      {0x808000, 1, 6}, {0x7E0000, 1, 8},  {0x400000, 1, 8}, {0xC00000, 0, 8},  {0xC00000, 1, 6},
      {0xFFFFFF, 1, 6}, {0xBF8000, 1, 6},
  };
  for (const auto& c : cases) {
    g_fastrom = c.fastrom;
    EXPECT_EQ(snes_access_cycles(c.address), c.cycles) << std::hex << c.address << " fastrom " << int(c.fastrom);
  }
  g_fastrom = 0;
}

TEST(CpuBus, OffRailsLineIsPrintedOnceAndOnlyWhenAsked) {
  TestMachine t;
  g_off_rails = 0;
  // Cleared first so that a setting in the environment running the tests cannot change the result.
  unsetenv("BRINDLE_OFFRAILS_STDERR");
  testing::internal::CaptureStderr();
  EXPECT_EQ(snes_rom_pointer(0x7E8000), t.rom.data());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // The flag is raised even when nothing is printed, so it must be cleared again before the
  // printing case.
  EXPECT_EQ(g_off_rails, 1);

  g_off_rails = 0;
  setenv("BRINDLE_OFFRAILS_STDERR", "1", 1);
  testing::internal::CaptureStderr();
  snes_rom_pointer(0x7E8000);
  // A second stray address, silent because the call before it raised the flag.
  snes_rom_pointer(0x7F8000);
  std::string printed = testing::internal::GetCapturedStderr();
  unsetenv("BRINDLE_OFFRAILS_STDERR");
  // rfind with position 0 matches only at the start of the text. The next check searches from
  // index 1, so it finds a second line but not the first.
  EXPECT_EQ(printed.rfind("[off-rails-romptr] addr=$7E8000 ", 0), 0u) << printed;
  EXPECT_EQ(printed.find("[off-rails", 1), std::string::npos) << printed;
}

// Memory is peeked as it stands, but registers answer with the current bus byte: a real read of
// $2180 would move the WRAM address and one of $4210 would clear the vblank flag.
TEST(CpuBus, PeekHasNoSideEffects) {
  TestMachine t(kMapperLoRom, 0x100000, 0x2000);
  g_wram[0x10] = 0x42;
  t.sram[3] = 0x24;
  g_cpu.open_bus = 0x11;
  t.machine.wram_port_address = 0x100;
  t.machine.vblank_flag = 1;
  EXPECT_EQ(snes_cpu_peek8(&g_cpu, 0x7E, 0x0010), 0x42);
  EXPECT_EQ(snes_cpu_peek8(&g_cpu, 0x70, 0x0003), 0x24);
  EXPECT_EQ(snes_cpu_peek8(&g_cpu, 0x00, 0x8001), TestMachine::rom_byte(1));
  EXPECT_EQ(snes_cpu_peek8(&g_cpu, 0x00, 0x2180), 0x11);
  EXPECT_EQ(snes_cpu_peek8(&g_cpu, 0x00, 0x4210), 0x11);
  EXPECT_EQ(g_cpu.open_bus, 0x11);
  EXPECT_EQ(t.machine.wram_port_address, 0x100u);
  EXPECT_EQ(t.machine.vblank_flag, 1);
}

TEST(ABus, MapAndBBus) {
  TestMachine t(kMapperLoRom, 0x100000, 0x2000);
  snes_write(&t.machine, 0x7F0001, 0x10);
  snes_write(&t.machine, 0x800002, 0x20);
  snes_write(&t.machine, 0x002141, 0x30);
  snes_write(&t.machine, 0x702000, 0x40);  // SRAM through the cartridge, masked to 8 KiB
  EXPECT_EQ(g_wram[0x10001], 0x10);
  EXPECT_EQ(g_wram[0x00002], 0x20);
  EXPECT_EQ(t.apu->input_ports[1], 0x30);
  EXPECT_EQ(t.sram[0], 0x40);
  EXPECT_EQ(snes_read(&t.machine, 0x7F0001), 0x10);
  EXPECT_EQ(snes_read(&t.machine, 0x018000), TestMachine::rom_byte(0x8000));

  // A B-bus address is the low byte of $21xx, so these three writes set the WRAM port to 0x00100
  // and the fourth stores through it.
  snes_write_bbus(&t.machine, 0x81, 0x00);
  snes_write_bbus(&t.machine, 0x82, 0x01);
  snes_write_bbus(&t.machine, 0x83, 0x00);
  snes_write_bbus(&t.machine, 0x80, 0xEE);
  EXPECT_EQ(g_wram[0x100], 0xEE);
  t.apu->output_ports[0] = 0x5A;
  EXPECT_EQ(snes_read_bbus(&t.machine, 0x40), 0x5A);
  // With no register at $2190, this bus returns zero where the CPU bus would return open bus.
  EXPECT_EQ(snes_read_bbus(&t.machine, 0x90), 0x00);
}

TEST(ABus, WramWatcherSeesEveryWriteWithItsTag) {
  TestMachine t;
  static std::vector<std::string> tags;
  tags.clear();
  // The tag tells the route of the write: a WRAM bank, its low mirror, or the WRAM port. The
  // expected list also fixes their order.
  g_wram_write_watcher = [](uint32_t, uint8_t, const char* tag) { tags.push_back(tag); };
  snes_write(&t.machine, 0x7E0000, 1);
  snes_write(&t.machine, 0x000001, 1);
  snes_write_bbus(&t.machine, 0x80, 1);
  snes_cpu_write8(&g_cpu, 0x7E, 0x0002, 1);  // the CPU bus does not report to it
  g_wram_write_watcher = nullptr;
  EXPECT_EQ(tags, (std::vector<std::string>{"snes_write", "snes_write_mirror", "wmdata"}));
}

// Watches a small window of low WRAM that starts at 0x1E72. A word write gives one report, not
// two, so six writes, two of them outside, leave four offsets.
TEST(CpuBus, LowWramWatcher) {
  TestMachine t;
  static std::vector<uint32_t> offsets;
  offsets.clear();
  g_low_wram_watcher = [](uint32_t offset, uint32_t) { offsets.push_back(offset); };
  snes_cpu_write8(&g_cpu, 0x00, 0x1E72, 1);
  snes_cpu_write8(&g_cpu, 0x00, 0x1E71, 1);  // outside
  snes_cpu_write16(&g_cpu, 0x7E, 0x1E76, 1);
  snes_cpu_write16(&g_cpu, 0x7E, 0x1E74, 1);  // reported by its high byte
  // Reported as 0x1E79, its high byte, while the word at 0x1E76 is reported by its low byte.
  snes_cpu_write16(&g_cpu, 0x7E, 0x1E78, 1);
  snes_cpu_write16(&g_cpu, 0x7E, 0x1E60, 1);  // outside
  g_low_wram_watcher = nullptr;
  EXPECT_EQ(offsets, (std::vector<uint32_t>{0x1E72, 0x1E76, 0x1E75, 0x1E79}));
}

}  // namespace

// The bridge's bus callbacks: which word accesses are served as words, which
// reads are observed and how the cache counts changes, the sound-port paths
// with their flush, the side-effect-free peek, and the owed-clock flush.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/bridge/bridge.h"
#include "core/bridge/bridge_bus.h"
#include "core/bridge/bridge_internal.h"
#include "tests/core/bridge/bridge_fixture.h"

namespace {

using BridgeBus = BridgeTest;

// A word is served when both bytes lie in $2000 to $5FFF of a system bank and the second address
// directly follows the first. The rows sit on both edges of that range: $1FFF and $5FFF are
// declined, $5FFE is served.
TEST_F(BridgeBus, WordReadsAreServedOnlyInTheIoAreaOfASystemBank) {
  struct {
    uint32_t low, high;
    bool served;
  } cases[] = {
      {0x001FFF, 0x002000, false},  // starts in WRAM
      {0x7E0010, 0x7E0011, false},  // WRAM bank
      {0x004218, 0x004219, true},
      {0x802140, 0x802141, true},   // mirror bank
      {0x005FFE, 0x005FFF, true},   // last word of the I/O area
      {0x005FFF, 0x006000, false},
      {0x402140, 0x402141, false},  // not a system bank
      {0x004218, 0x00421A, false},  // not a pair
  };
  for (const auto& c : cases) {
    // A marker value, so that a declined read which still wrote to its output would show.
    uint16_t word = 0xBEEF;
    EXPECT_EQ(bridge_read16(&g_cpu, c.low, c.high, &word), c.served) << std::hex << c.low;
    if (!c.served) {
      EXPECT_EQ(word, 0xBEEF) << "declined reads deliver nothing";
    }
    EXPECT_EQ(bridge_write16(&g_cpu, c.low, c.high, 0x1234, false), c.served) << std::hex << c.low;
  }
  // The address pair would qualify for a word write. The last argument alone makes the bridge
  // decline it, which keeps the two bytes of a read-modify-write as separate writes.
  EXPECT_FALSE(bridge_write16(&g_cpu, 0x004202, 0x004203, 0x1234, true)) << "read-modify-write order stays bytewise";
}

TEST_F(BridgeBus, ObservedAddresses) {
  // The rows pair addresses on either side of an edge: $2134 to $217F is observed but $2133 and
  // $2180 are not, and $4212 is but its neighbours are not. Bank $7E and $C0 addresses count only
  // with the S-DD1 mapper.
  struct {
    uint32_t address;
    uint8_t mapper;
    bool observed;
  } cases[] = {
      {0x000010, kMapperHiRom, true},   {0x7E0010, kMapperHiRom, false}, {0x7E0010, kMapperSdd1, true},
      {0x002134, kMapperHiRom, true},   {0x002133, kMapperHiRom, false}, {0x00217F, kMapperHiRom, true},
      {0x002180, kMapperHiRom, false},  {0x803000, kMapperHiRom, true},  {0x0032FF, kMapperHiRom, true},
      {0x004016, kMapperHiRom, true},   {0x004017, kMapperHiRom, true},  {0x004212, kMapperHiRom, true},
      {0x004211, kMapperHiRom, false},  {0x004213, kMapperHiRom, false}, {0xC08000, kMapperHiRom, false},
      {0xC08000, kMapperSdd1, true},    {0x008000, kMapperSdd1, false},
  };
  for (const auto& c : cases) {
    // Setting the field is enough because the check works from the address and the mapper type,
    // without reading the cart.
    m.cart.mapper_type = c.mapper;
    EXPECT_EQ(bridge_observed_io(c.address), c.observed) << std::hex << c.address << " mapper " << int(c.mapper);
  }
}

// The read counter goes up with each observed read, the change counter only when the value differs
// from the cached one. The three $4212 reads therefore give 1, 2, 3 reads but 1, 1, 2 changes.
TEST_F(BridgeBus, RepeatedReadsOfAnObservedAddressCountReadsButOnlyChanges) {
  m.machine.scanline = 100;  // HVBJOY reads 0
  const uint64_t reads = bridge_io_read_counter();
  const uint64_t changes = bridge_observation_changes();
  bridge_read8(&g_cpu, 0x004212);
  bridge_read8(&g_cpu, 0x004212);
  EXPECT_EQ(bridge_io_read_counter() - reads, 2u);
  EXPECT_EQ(bridge_observation_changes() - changes, 1u) << "the first read fills the slot";
  m.machine.scanline = 230;  // now in vblank
  EXPECT_EQ(bridge_read8(&g_cpu, 0x004212) & 0x80, 0x80);
  EXPECT_EQ(bridge_io_read_counter() - reads, 3u);
  EXPECT_EQ(bridge_observation_changes() - changes, 2u);
  bridge_read8(&g_cpu, 0x7E0010);
  EXPECT_EQ(bridge_io_read_counter() - reads, 3u) << "WRAM bank reads are not observed";
}

TEST_F(BridgeBus, AddressesSharingACacheSlotCountAChangeEachTime) {
  // $00:0000 and $00:0101 land in slot 0 and 1 ^ 1 = 0.
  ASSERT_EQ(bridge_observation_slot(0x000000), bridge_observation_slot(0x000101));
  // Both bytes hold the same value, so comparing values alone would count one change. Three are
  // expected because each read finds the other address in the slot.
  wram(0x0000) = 5;
  wram(0x0101) = 5;
  const uint64_t changes = bridge_observation_changes();
  bridge_read8(&g_cpu, 0x000000);
  bridge_read8(&g_cpu, 0x000101);
  bridge_read8(&g_cpu, 0x000000);
  EXPECT_EQ(bridge_observation_changes() - changes, 3u);
}

// Records each sound-port write with the owed clocks the bridge still held.
struct PortLog {
  static inline std::vector<std::pair<uint16_t, uint8_t>> writes;
  static inline std::vector<uint64_t> owed;
  static int hook(uint16_t address, uint8_t value) {
    writes.emplace_back(address, value);
    // Sampled inside the write, since a flush that came just after it would look the same once the
    // run is over.
    owed.push_back(bridge_owed_apu_clocks());
    return 1;
  }
};

struct BridgeSoundPorts : BridgeTest {
  // These initializers run before the constructor body, so they hold the old hook and count by the
  // time the body replaces them. Slot 0 is the one entry overwritten, so it is the one entry
  // saved.
  int saved_count = g_apu_port_write_hook_count;
  SnesApuPortWriteHook saved_hook = g_apu_port_write_hooks[0];
  BridgeSoundPorts() {
    PortLog::writes.clear();
    PortLog::owed.clear();
    g_apu_port_write_hooks[0] = PortLog::hook;
    g_apu_port_write_hook_count = 1;
  }
  // Restoring in the destructor also covers a test that leaves early through a failed ASSERT.
  // Otherwise the log hook would stay installed for the tests that follow.
  ~BridgeSoundPorts() override {
    g_apu_port_write_hooks[0] = saved_hook;
    g_apu_port_write_hook_count = saved_count;
  }
};

TEST_F(BridgeSoundPorts, WordStoreIsOneWordWriteAfterAFlush) {
  // REP #$20; LDA #$1234; NOP x4 (owed clocks pile up); STA $2140; RTS
  code(0x008000, {0xC2, 0x20, 0xA9, 0x34, 0x12, 0xEA, 0xEA, 0xEA, 0xEA, 0x8D, 0x40, 0x21, 0x60});
  // Both byte writes reach the hook, yet progress must rise by one. That separates a word write
  // from two byte writes, which would log the same pairs.
  const uint64_t progress = bridge_progress_counter();
  ASSERT_EQ(call(0x008000), 1);
  // The CPU bus's word path gives the sound CPU port 1 before port 0.
  const std::vector<std::pair<uint16_t, uint8_t>> expected = {{0x2141, 0x12}, {0x2140, 0x34}};
  EXPECT_EQ(PortLog::writes, expected);
  EXPECT_EQ(PortLog::owed, (std::vector<uint64_t>{0, 0})) << "flushed before the write";
  EXPECT_EQ(bridge_progress_counter() - progress, 1u) << "one word write";
}

TEST_F(BridgeSoundPorts, WordIncrementIsTwoByteWritesHighFirst) {
  // REP #$20; INC $2140; RTS
  code(0x008000, {0xC2, 0x20, 0xEE, 0x40, 0x21, 0x60});
  // The CPU reads these two ports as the word $00FF. Adding 1 carries into the high byte and gives
  // $0100, so both written bytes differ from what was read and their order can be seen in the log.
  m.apu->output_ports[0] = 0xFF;
  m.apu->output_ports[1] = 0x00;
  const uint64_t progress = bridge_progress_counter();
  ASSERT_EQ(call(0x008000), 1);
  const std::vector<std::pair<uint16_t, uint8_t>> expected = {{0x2141, 0x01}, {0x2140, 0x00}};
  EXPECT_EQ(PortLog::writes, expected);
  EXPECT_EQ(bridge_progress_counter() - progress, 2u);
}

TEST_F(BridgeBus, OwedClocksReachTheSoundUnitUnlessSwitchedOff) {
  for (bool no_apu : {false, true}) {
    std::optional<ScopedEnv> env;
    if (no_apu) env.emplace("BRINDLE_INTERP_NOAPU", "");
    bridge_reset_for_tests();
    // 200 NOPs then RTS: about 2800 master clocks, past the 1024 threshold.
    for (uint32_t i = 0; i < 200; i++) code(0x008000 + i, {0xEA});
    code(0x0080C8, {0x60});
    // This total already includes cycles that are booked but not yet run, which is why the same
    // difference must show in the plain cycle count after the settle.
    const uint64_t cycles_before = apu_cycle_total(m.apu.get());
    m.machine.apu_owed_cycles = 0;
    ASSERT_EQ(call(0x008000), 1);
    const uint64_t ran = apu_cycle_total(m.apu.get()) - cycles_before;
    if (no_apu) {
      EXPECT_EQ(ran, 0u);
      EXPECT_EQ(bridge_owed_apu_clocks(), 0u);
    } else {
      // 0.0478 sound cycles per master clock.
      EXPECT_GT(ran, 100u);
      EXPECT_LT(ran, 160u);
    }
    // Booked cycles run when the unit is next looked at.
    apu_settle(m.apu.get());
    EXPECT_EQ(m.apu->sound_cycles - cycles_before, ran);
  }
}

TEST_F(BridgeBus, RegisterWriteDiagnosticReportsEveryWriteToTheRegisterOffsets) {
  ScopedEnv env("BRINDLE_REGWRITE_DIAG", "");
  bridge_reset_for_tests();
  testing::internal::CaptureStderr();
  // The report goes by the 16-bit offset and leaves out the bank, so a plain WRAM store at
  // $7E:2118 is named $2118. There is one line before the store and one after it.
  bridge_write8(&g_cpu, 0x7E2118, 0x5A);  // WRAM, at a register offset
  bridge_write8(&g_cpu, 0x7E0010, 0x11);  // WRAM elsewhere
  bridge_write8(&g_cpu, 0x7E43FF, 0x22);
  const std::string text = testing::internal::GetCapturedStderr();
  EXPECT_EQ(text,
            "[regwrite] -> $2118 = 5A\n[regwrite]    $2118 done\n"
            "[regwrite] -> $43FF = 22\n[regwrite]    $43FF done\n");
  EXPECT_EQ(wram(0x2118), 0x5A);
  EXPECT_EQ(wram(0x0010), 0x11);
  EXPECT_EQ(wram(0x43FF), 0x22);
  // The unreported store counts too. An absolute 3 works because the reset above starts the
  // counter at zero.
  EXPECT_EQ(bridge_progress_counter(), 3u);
}

TEST_F(BridgeBus, PeekHasNoReadSideEffects) {
  // Each of these is state that a real read would disturb: $4210 clears the vblank flag, $4211
  // clears the IRQ line and $2180 moves the WRAM port address on by one. The checks after the
  // peeks expect all three unchanged.
  m.machine.vblank_flag = 1;
  m.machine.irq_line = 1;
  m.machine.wram_port_address = 0x100;
  wram(0x100) = 0x5A;
  m.apu->output_ports[1] = 0x77;
  EXPECT_EQ(bridge_peek8(&g_cpu, 0x004210) & 0x80, 0x80);
  EXPECT_EQ(bridge_peek8(&g_cpu, 0x004211), 0x80);
  EXPECT_EQ(bridge_peek8(&g_cpu, 0x002180), 0x5A);
  EXPECT_EQ(bridge_peek8(&g_cpu, 0x002141), 0x77);
  // $4016 shifts a controller bit out when read, so the peek gives the open bus value instead. The
  // unusual $A5 shows where the result came from.
  g_cpu.open_bus = 0xA5;
  EXPECT_EQ(bridge_peek8(&g_cpu, 0x004016), 0xA5) << "a serial read cannot be previewed";
  EXPECT_EQ(m.machine.vblank_flag, 1);
  EXPECT_EQ(m.machine.irq_line, 1);
  EXPECT_EQ(m.machine.wram_port_address, 0x100u);
  code(0xC01234, {0x9C});
  EXPECT_EQ(bridge_peek8(&g_cpu, 0xC01234), 0x9C);
  EXPECT_EQ(bridge_peek8(&g_cpu, 0x001234), wram(0x1234));
  // The real reads do clear.
  EXPECT_EQ(bridge_read8(&g_cpu, 0x004210) & 0x80, 0x80);
  EXPECT_EQ(m.machine.vblank_flag, 0);
}

TEST_F(BridgeBus, RomFastPathGivesWhatTheCpuBusGives) {
  for (uint8_t mapper : {kMapperLoRom, kMapperHiRom}) {
    // 384 KiB is no power of two, so high addresses need the mapper's own wrapping rather than a
    // simple mask. The list mixes bank starts, bank ends and mirrors to reach it under both
    // mappers.
    m.insert_cart(mapper, 0x60000);  // 384 KiB: offsets wrap inside banks
    const uint32_t addresses[] = {0x008000, 0x00FFFF, 0x3FABCD, 0x808000, 0xC08000, 0xC0FFFF, 0xFFFFFF, 0x40C000, 0x7D8000};
    for (uint32_t address : addresses) {
      const uint8_t bank = static_cast<uint8_t>(address >> 16);
      const uint16_t offset = static_cast<uint16_t>(address);
      EXPECT_EQ(bridge_read8(&g_cpu, address), snes_cpu_read8(&g_cpu, bank, offset))
          << "mapper " << int(mapper) << " $" << std::hex << address;
      // The full 24-bit address is expected here, with its mirror bank kept and not reduced to a
      // ROM offset.
      EXPECT_EQ(m.cart.last_bus_address, address) << std::hex << address;
    }
  }
}

}  // namespace

// The CPU bus's page table: which pages it reaches directly, and that an
// access through it leaves exactly what the long way through the dispatch
// leaves (value, open bus, the cartridge's last bus address, memory, the
// bridge's clocks and counters), for every address class, every mapper, both
// FastROM settings and an installed low-WRAM watcher.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <vector>

#include "core/bridge/bridge_bus.h"
#include "core/bridge/bridge_bus_inline.h"
#include "core/bridge/bridge_internal.h"
#include "core/bus/bus.h"
#include "core/bus/bus_map.h"
#include "core/console/machine_state.h"
#include "core/machine/address.h"
#include "tests/core/console/machine_state_fixture.h"
#include "tests/support/bus_fixture.h"

namespace {

constexpr uint32_t kKiB = 1024;
constexpr uint32_t kMiB = 1024 * kKiB;

// A page counts as direct if the table settles at least one kind of access to it, including a
// write that it merely drops.
bool page_direct(uint32_t address) {
  return (snes_bus_page(address).flags & (kBusPageRead | kBusPageWrite | kBusPageWriteDropped)) != 0;
}

// Everything an access may leave behind.
struct BusTrace {
  uint32_t value = 0;
  uint8_t open_bus = 0;
  uint32_t last_bus_address = 0;
  uint64_t access_clocks = 0;
  uint32_t access_count = 0;
  uint64_t io_reads = 0;
  uint64_t observation_changes = 0;
  uint64_t progress = 0;
  uint32_t opcode_pending = 0;
  uint8_t opcode = 0;
  uint32_t wram_port_address = 0;
  // Whole copies of both memories are kept, so a write that lands at a wrong address shows up as
  // well as one that is lost.
  std::vector<uint8_t> wram, sram;

  // The defaulted comparison covers each member, so a field added here is checked as soon as
  // trace_access fills it.
  bool operator==(const BusTrace&) const = default;
};

// The bridge's word accesses are those its word callbacks decline: the
// direct word functions, else the interpreter's two byte accesses.
enum class Access {
  // The order of the enumerators matters: is_step_access, is_word_access and the bridge test in
  // expect_same_as_the_long_way compare them as ranges.
  kCpuRead8,
  kCpuRead16,
  kCpuWrite8,
  kCpuWrite16,
  kBridgeRead8,
  kBridgeWrite8,
  kBridgeWordRead,
  kBridgeWordWrite,
  kBridgeWordWriteHighFirst,
  // The forms of an instruction the bridge executes, which trust what the
  // run noted of the table.
  kStepFetch8,
  kStepRead8,
  kStepWrite8,
  kStepWordRead,
  kStepWordWrite,
  kStepWordWriteHighFirst,
};
// Only the accesses listed here are run. A new enumerator needs an entry in this array as well as
// a case in access_name and in trace_access.
constexpr Access kAccesses[] = {
    Access::kCpuRead8,     Access::kCpuRead16,      Access::kCpuWrite8,       Access::kCpuWrite16,
    Access::kBridgeRead8,  Access::kBridgeWrite8,   Access::kBridgeWordRead,  Access::kBridgeWordWrite,
    Access::kBridgeWordWriteHighFirst, Access::kStepFetch8, Access::kStepRead8, Access::kStepWrite8,
    Access::kStepWordRead, Access::kStepWordWrite, Access::kStepWordWriteHighFirst,
};

// Relies on the step forms being the last group of the enumeration.
bool is_step_access(Access access) { return access >= Access::kStepFetch8; }
// Two ranges hold the word forms: the three bridge ones in the middle, and everything from
// kStepWordRead to the end. A byte access added inside either range would be taken for a word.
bool is_word_access(Access access) {
  return (access >= Access::kBridgeWordRead && access <= Access::kBridgeWordWriteHighFirst) ||
         access >= Access::kStepWordRead;
}

const char* access_name(Access access) {
  switch (access) {
    case Access::kCpuRead8: return "snes_cpu_read8";
    case Access::kCpuRead16: return "snes_cpu_read16";
    case Access::kCpuWrite8: return "snes_cpu_write8";
    case Access::kCpuWrite16: return "snes_cpu_write16";
    case Access::kBridgeRead8: return "bridge_read8";
    case Access::kBridgeWrite8: return "bridge_write8";
    case Access::kBridgeWordRead: return "bridge word read";
    case Access::kBridgeWordWrite: return "bridge word write";
    case Access::kBridgeWordWriteHighFirst: return "bridge word write, high byte first";
    case Access::kStepFetch8: return "step fetch";
    case Access::kStepRead8: return "step read";
    case Access::kStepWrite8: return "step write";
    case Access::kStepWordRead: return "step word read";
    case Access::kStepWordWrite: return "step word write";
    case Access::kStepWordWriteHighFirst: return "step word write, high byte first";
  }
  return "";
}

// Where in an instruction the bridge's callbacks are called: inside one with
// its opcode taken (the CPU bus's accesses run there only), outside one
// (nothing is counted), and at the opcode fetch.
struct BridgeMoment {
  uint32_t inside_instruction, opcode_pending;
};
// The first entry must stay the one inside an instruction with no opcode pending: the snes_cpu
// accesses run with that entry alone.
constexpr BridgeMoment kBridgeMoments[] = {{1, 0}, {0, 0}, {1, 1}};
// A plain step's accesses are inside its instruction, and none finds an
// opcode pending: its fetch gives the opcode.
constexpr BridgeMoment kStepMoment = {1, 0};

// Whether the last traced bridge word access was served whole.
bool g_word_served = false;

// Tries the direct word write and, if it declines, makes the two byte writes in the order asked
// for. The order is visible afterwards in state that remembers the last access, such as open bus
// and the cartridge's last address.
void bridge_word_write(uint32_t address, bool high_first) {
  // The two bytes differ, so a swapped or doubled byte shows in the memory copies.
  constexpr uint16_t kWord = 0x6C4B;
  g_word_served = bridge_bus_write16_direct(&g_cpu, address, address + 1, kWord, high_first);
  if (g_word_served) return;
  if (high_first) bridge_write8(&g_cpu, address + 1, kWord >> 8);
  bridge_write8(&g_cpu, address, kWord & 0xFF);
  if (!high_first) bridge_write8(&g_cpu, address + 1, kWord >> 8);
}

uint16_t bridge_word_read(uint32_t address) {
  uint16_t word = 0;
  g_word_served = bridge_bus_read16_direct(&g_cpu, address, address + 1, &word);
  if (g_word_served) return word;
  // The low byte gets a statement of its own because C++ does not fix the order in which the
  // operands of | are evaluated. Read in the other order, the bytes could leave a different open
  // bus and last address.
  const uint8_t low = bridge_read8(&g_cpu, address);
  return static_cast<uint16_t>(low | bridge_read8(&g_cpu, address + 1) << 8);
}

// The same fallback as bridge_word_write, through the step functions. These depend on
// bridge_bus_note_direct having run for the current table, which trace_access sees to.
void step_word_write(uint32_t address, bool high_first) {
  constexpr uint16_t kWord = 0x6C4B;
  g_word_served = bridge_step_write16_direct(&g_cpu, address, address + 1, kWord, high_first);
  if (g_word_served) return;
  if (high_first) bridge_step_write8(&g_cpu, address + 1, kWord >> 8);
  bridge_step_write8(&g_cpu, address, kWord & 0xFF);
  if (!high_first) bridge_step_write8(&g_cpu, address + 1, kWord >> 8);
}

// The low byte is again read first and separately, so that the high byte is the last access in the
// fallback.
uint16_t step_word_read(uint32_t address) {
  uint16_t word = 0;
  g_word_served = bridge_step_read16_direct(&g_cpu, address, address + 1, &word);
  if (g_word_served) return word;
  const uint8_t low = bridge_step_read8(&g_cpu, address);
  return static_cast<uint16_t>(low | bridge_step_read8(&g_cpu, address + 1) << 8);
}

// One access from a fixed starting state, through the table or (with
// `direct` false) with the table cleared so the dispatch answers.
BusTrace trace_access(TestMachine& t, Access access, uint32_t address, bool direct, BridgeMoment moment = {1, 0}) {
  // Static so that the large buffer is allocated once and reused, since this function runs a great
  // many times.
  static std::vector<uint8_t> wram_before;
  // WRAM, SRAM and the WRAM port address are saved here and put back at the end, so the access
  // under test cannot influence the next trace.
  wram_before.assign(g_wram, g_wram + kWramSize);
  const std::vector<uint8_t> sram_before = t.sram;
  const uint32_t wmadd_before = t.machine.wram_port_address;
  // The choice of table has to come before bridge_bus_note_direct below. Step accesses trust what
  // was noted, and a note taken before the clear would still send them the direct way.
  if (direct)
    snes_bus_map_rebuild();
  else
    snes_bus_map_clear();
  bridge_bus_reset_for_tests();
  bridge_bus_read_switches();  // else the first write goes the long way whatever the table
  // Set after the reset, so that the chosen moment is what the access finds.
  g_bridge_bus.inside_instruction = moment.inside_instruction;
  g_bridge_bus.opcode_pending = moment.opcode_pending;
  bridge_bus_note_direct(&g_cpu);  // as a run does at its start
  // An arbitrary non-zero value: an access that fails to update open bus leaves 0xA7 behind, where
  // a zero could pass for a byte that was read.
  g_cpu.open_bus = 0xA7;
  t.cart.last_bus_address = 0;
  g_off_rails = 1;  // no line either way
  // The snes_cpu functions take bank and offset apart, while the bridge functions take the whole
  // 24-bit address.
  const uint8_t bank = snes_bank_of(address);
  const uint16_t offset = snes_offset_of(address);
  BusTrace trace;
  switch (access) {
    case Access::kCpuRead8: trace.value = snes_cpu_read8(&g_cpu, bank, offset); break;
    case Access::kCpuRead16: trace.value = snes_cpu_read16(&g_cpu, bank, offset); break;
    case Access::kCpuWrite8: snes_cpu_write8(&g_cpu, bank, offset, 0x5D); break;
    case Access::kCpuWrite16: snes_cpu_write16(&g_cpu, bank, offset, 0x6C4B); break;
    case Access::kBridgeRead8: trace.value = bridge_read8(&g_cpu, address); break;
    case Access::kBridgeWrite8: bridge_write8(&g_cpu, address, 0x3E); break;
    case Access::kBridgeWordRead: trace.value = bridge_word_read(address); break;
    case Access::kBridgeWordWrite: bridge_word_write(address, false); break;
    case Access::kBridgeWordWriteHighFirst: bridge_word_write(address, true); break;
    case Access::kStepFetch8: trace.value = bridge_step_fetch8(&g_cpu, address); break;
    case Access::kStepRead8: trace.value = bridge_step_read8(&g_cpu, address); break;
    case Access::kStepWrite8: bridge_step_write8(&g_cpu, address, 0x3E); break;
    case Access::kStepWordRead: trace.value = step_word_read(address); break;
    case Access::kStepWordWrite: step_word_write(address, false); break;
    case Access::kStepWordWriteHighFirst: step_word_write(address, true); break;
  }
  // Everything is captured before the restore below, or the trace would show the memory of before
  // the access.
  trace.open_bus = g_cpu.open_bus;
  trace.last_bus_address = t.cart.last_bus_address;
  trace.access_clocks = g_bridge_bus.access_clocks;
  trace.access_count = g_bridge_bus.access_count;
  // These are readings and not differences, so two traces agree only if both began from the same
  // counter values.
  trace.io_reads = bridge_io_read_counter();
  trace.observation_changes = bridge_observation_changes();
  trace.progress = bridge_progress_counter();
  trace.opcode_pending = g_bridge_bus.opcode_pending;
  trace.opcode = g_bridge_bus.opcode;
  trace.wram_port_address = t.machine.wram_port_address;
  trace.wram.assign(g_wram, g_wram + kWramSize);
  trace.sram = t.sram;
  // The next access starts from the same memory.
  memcpy(g_wram, wram_before.data(), kWramSize);
  t.sram = sram_before;
  t.machine.wram_port_address = wmadd_before;
  // Leaves the real table in place whichever way was traced. The callers ask page_direct right
  // afterwards, and a table still cleared would make it answer false for every page.
  bridge_bus_reset_for_tests();
  snes_bus_map_rebuild();
  return trace;
}

// WRAM bytes mix all three bytes of the offset, so an access that lands in a neighbouring page or
// bank reads something else: offset $0010 holds 0x4A and $10010 holds 0x4B. SRAM bytes follow the
// low byte of the offset alone: $000 holds 0xC3 and $123 holds 0xE0.
void fill_memory(TestMachine& t) {
  for (uint32_t i = 0; i < kWramSize; i++) g_wram[i] = static_cast<uint8_t>(i ^ (i >> 8) ^ (i >> 16) ^ 0x5A);
  for (size_t i = 0; i < t.sram.size(); i++) t.sram[i] = static_cast<uint8_t>(0xC3 ^ i);
}

// Runs one address through each access twice, by the table and by the dispatch, and expects equal
// traces. The five bridge accesses run at three moments and the other ten at one, under both
// FastROM settings, which makes 25 * 2 * 2 = 100 traces for an address.
void expect_same_as_the_long_way(TestMachine& t, uint32_t address) {
  for (Access access : kAccesses) {
    // The step accesses come later in the enumeration than the bridge's, so the lower bound alone
    // would include them.
    const bool bridge = access >= Access::kBridgeRead8 && !is_step_access(access);
    const bool word = is_word_access(access);
    for (size_t m = 0; m < (bridge ? std::size(kBridgeMoments) : 1); m++) {
      const BridgeMoment& moment = is_step_access(access) ? kStepMoment : kBridgeMoments[m];
      for (uint8_t fastrom : {0, 1}) {
        // Set before tracing, since the table is rebuilt inside trace_access and both ways must
        // see the same speed.
        g_fastrom = fastrom;
        const BusTrace direct = trace_access(t, access, address, true, moment);
        // g_word_served has to be checked before the second trace, which overwrites it. Byte
        // accesses never set it, hence the test on `word`.
        if (word) {
          // A word inside a direct page is served whole, a read only inside
          // an instruction past its opcode fetch.
          const bool read = access == Access::kBridgeWordRead || access == Access::kStepWordRead;
          // A word that starts on the last byte of a page needs two pages and must be declined,
          // even when both are direct. $001FFF is such a case: its second byte is at $002000, in
          // the I/O area.
          const bool whole = page_direct(address) && (address & kBusPageMask) != kBusPageMask &&
                             (!read || (moment.inside_instruction && !moment.opcode_pending));
          EXPECT_EQ(g_word_served, whole) << access_name(access) << " at $" << std::hex << address;
        }
        const BusTrace long_way = trace_access(t, access, address, false, moment);
        if (word) {
          EXPECT_FALSE(g_word_served) << "a cleared table serves no word";
        }
        // The whole traces are compared, but the message prints only the fields that most often
        // tell the cause; a difference in memory or counters alone will show equal pairs here.
        EXPECT_TRUE(direct == long_way)
            << access_name(access) << " at $" << std::hex << address << " FastROM " << int(fastrom)
            << ", inside an instruction " << moment.inside_instruction << ", opcode pending " << moment.opcode_pending
            << ": value " << direct.value << " / " << long_way.value << ", open bus " << int(direct.open_bus) << " / "
            << int(long_way.open_bus) << ", clocks " << std::dec << direct.access_clocks << " / "
            << long_way.access_clocks << ", opcode " << int(direct.opcode) << " / " << int(long_way.opcode);
      }
    }
  }
  // The setting is global, so it is put back for the tests that follow.
  g_fastrom = 0;
}

// The mapper and sizes are handed to TestMachine, which builds the board for a case. An sram_size
// of 0 means a cartridge without SRAM.
struct Cartridge {
  const char* name;
  uint8_t mapper;
  uint32_t rom_size, sram_size;
};

// `direct` is what page_direct must say of the address. Addresses that are not direct are traced
// as well, since both ways have to agree there too.
struct ClassCase {
  const char* name;
  uint32_t address;
  bool direct;
};

// One board with the addresses tried on it. The same address may be direct on one board and not on
// another: $700000 is SRAM that fills its page with 8 KiB, but is refused with 2 KiB.
struct MapCase {
  Cartridge cart;
  std::vector<ClassCase> classes;
};

// Every class on its boards, with the pages that must take the long way.
const MapCase kMapCases[] = {
    {{"LoROM 1 MiB with 8 KiB SRAM", kMapperLoRom, 1 * kMiB, 8 * kKiB},
     {
         {"WRAM mirror", 0x000010, true},
         {"WRAM mirror, its last byte", 0x001FFF, true},
         {"WRAM mirror of bank $BF", 0xBF1E72, true},
         {"WRAM bank $7E", 0x7E2000, true},
         {"WRAM bank $7E, its last word", 0x7EFFFF, true},
         {"WRAM bank $7F", 0x7F8000, true},
         {"PPU register", 0x002118, false},
         {"sound port", 0x002140, false},
         {"WMDATA", 0x002180, false},
         {"unmapped I/O", 0x003000, false},
         {"multiplier result", 0x004216, false},
         {"DMA register", 0x804302, false},
         {"unmapped $6000 of a system bank", 0x006000, false},
         {"unmapped into ROM", 0x807FFF, false},
         {"ROM, slow bank", 0x008000, true},
         {"ROM, fast bank", 0x80FFFE, true},
         {"ROM, last byte of a bank", 0x01FFFF, true},
         {"ROM, 1 MiB mirror", 0xA09000, true},
         {"ROM, lower half of bank $40", 0x400000, true},
         {"ROM, bank $C1", 0xC19000, true},
         {"SRAM", 0x700000, true},
         {"SRAM, its last byte before ROM", 0x707FFF, true},
         {"SRAM in bank $F0", 0xF00123, true},
         {"SRAM in bank $FD", 0xFD1FFF, true},
         {"bank $FE, SRAM only for the A-bus", 0xFE0000, false},
         {"ROM above SRAM", 0x708000, true},
     }},
    {{"LoROM 1 MiB with 2 KiB SRAM", kMapperLoRom, 1 * kMiB, 2 * kKiB},
     {
         {"SRAM repeated inside the page", 0x700000, false},
         {"SRAM repeated, bank $7D", 0x7D7FFF, false},
     }},
    {{"LoROM 1 MiB with 32 KiB SRAM", kMapperLoRom, 1 * kMiB, 32 * kKiB},
     {
         {"SRAM, upper page", 0x706000, true},
         {"SRAM, next bank", 0x710000, true},
     }},
    {{"LoROM 32 KiB without SRAM", kMapperLoRom, 32 * kKiB, 0},
     {
         {"ROM mirrored in every bank", 0x3F8000, true},
         {"ROM where SRAM would be", 0x700000, true},
         {"ROM in bank $FF", 0xFFFFFF, true},
     }},
    {{"LoROM 3 MiB without SRAM", kMapperLoRom, 3 * kMiB, 0},
     {
         {"ROM, last bank of the image", 0xDFFFFF, true},
         {"ROM, mirror after the image", 0xE08000, true},
     }},
    {{"HiROM 4 MiB without SRAM", kMapperHiRom, 4 * kMiB, 0},
     {
         {"ROM, system bank", 0x00C000, true},
         {"ROM, bank $C0 lower half", 0xC00000, true},
         {"ROM, bank $40", 0x401234, true},
         {"ROM, bank $FF", 0xFFFFFE, true},
         {"unmapped $6000 of a system bank", 0x006000, false},
         {"unmapped into ROM", 0x807FFF, false},
     }},
    {{"HiROM 1 MiB with 8 KiB SRAM", kMapperHiRom, 1 * kMiB, 8 * kKiB},
     {
         {"SRAM", 0x206000, true},
         {"SRAM, its last byte before ROM", 0xA07FFF, true},
         {"ROM", 0x208000, true},
         {"ROM, bank $E0", 0xE06000, true},
     }},
    // Chips may answer anywhere: only WRAM is direct.
    {{"Cx4", kMapperCx4, 1 * kMiB, 8 * kKiB},
     {{"ROM", 0x008000, false}, {"vectors", 0x00FFFE, false}, {"SRAM", 0x700000, false}, {"WRAM", 0x7E0000, true}}},
    {{"DSP-1 LoROM", kMapperDsp1LoRom, 1 * kMiB, 0}, {{"ROM", 0x008000, false}, {"port", 0x006000, false}}},
    {{"DSP-1 HiROM", kMapperDsp1HiRom, 1 * kMiB, 0}, {{"ROM", 0xC00000, false}}},
    {{"SA-1", kMapperSa1, 1 * kMiB, 8 * kKiB}, {{"ROM", 0x008000, false}, {"WRAM", 0x000010, true}}},
    {{"SDD-1", kMapperSdd1, 1 * kMiB, 8 * kKiB},
     {{"ROM", 0x008000, false}, {"ROM, decompressed bank", 0xC00000, false}, {"WRAM, observed", 0x7E0010, true}}},
    {{"SuperFX", kMapperSuperFx, 1 * kMiB, 0}, {{"ROM", 0x008000, false}, {"RAM", 0x700000, false}}},
};

TEST(BusMap, EveryAddressClassGivesWhatTheLongWayGives) {
  for (const MapCase& c : kMapCases) {
    SCOPED_TRACE(c.cart.name);
    TestMachine t(c.cart.mapper, c.cart.rom_size, c.cart.sram_size);
    fill_memory(t);
    for (const ClassCase& k : c.classes) {
      SCOPED_TRACE(k.name);
      // This pins the table itself. The traces alone would also pass with a table that marked no
      // page direct, because both ways would then be the dispatch.
      EXPECT_EQ(page_direct(k.address), k.direct) << std::hex << k.address;
      expect_same_as_the_long_way(t, k.address);
    }
    // trace_access restores WRAM and SRAM but not ROM, so a stray ROM write from any trace of this
    // board would still be there to be found.
    for (uint32_t i = 0; i < c.cart.rom_size; i++) ASSERT_EQ(t.rom[i], TestMachine::rom_byte(i)) << "no write reaches ROM";
  }
}

// Every byte of a direct page is the byte the dispatch reads there.
TEST(BusMap, DirectPagesHoldTheBytesOfTheLongWay) {
  for (const MapCase& c : kMapCases) {
    SCOPED_TRACE(c.cart.name);
    TestMachine t(c.cart.mapper, c.cart.rom_size, c.cart.sram_size);
    fill_memory(t);
    g_off_rails = 1;
    // The base pointers are noted while the table is filled, because the clear below wipes the
    // entries. A null base marks a page without direct reads.
    std::vector<const uint8_t*> bases(kBusPageCount);
    for (uint32_t page = 0; page < kBusPageCount; page++) {
      const BusPage& entry = g_bus_map.pages[page];
      if (entry.flags & kBusPageRead) bases[page] = entry.base;
    }
    // With the table cleared, snes_cpu_read8 has to go through the dispatch; otherwise the bytes
    // would be compared with themselves.
    snes_bus_map_clear();
    for (uint32_t page = 0; page < kBusPageCount; page++) {
      if (!bases[page]) continue;
      const uint32_t first = page << kBusPageShift;
      // Every fifth byte is compared, and the last byte of the page gets its own check below
      // because the stride need not land on it.
      for (uint32_t i = 0; i < kBusPageSize; i += 5)
        ASSERT_EQ(bases[page][i], snes_cpu_read8(&g_cpu, snes_bank_of(first + i), snes_offset_of(first + i)))
            << std::hex << first + i;
      const uint32_t last = first + kBusPageMask;
      ASSERT_EQ(bases[page][kBusPageMask], snes_cpu_read8(&g_cpu, snes_bank_of(last), snes_offset_of(last)))
          << std::hex << last;
    }
    snes_bus_map_rebuild();
  }
}

TEST(BusMap, PageClocksAreTheAccessTimingWithAndWithoutFastRom) {
  TestMachine t;
  for (uint8_t fastrom : {0, 1}) {
    g_fastrom = fastrom;
    // Steps of 0x40 are finer than a page on purpose: the speed can change inside one, as at $4200
    // of the system banks, which is why the address is passed along with the page.
    for (uint32_t address = 0; address < 0x1000000; address += 0x40)
      ASSERT_EQ(snes_bus_page_clocks(snes_bus_page(address), address), snes_access_cycles(address))
          << std::hex << address << " FastROM " << int(fastrom);
  }
  g_fastrom = 0;
}

TEST(BusMap, MemselSwitchesTheClocksOfTheUpperRomPagesOnly) {
  TestMachine t;
  g_fastrom = 0;
  // Clocks for one byte with MEMSEL off and on. Only ROM in banks $80 and up gets faster; $800000
  // and $806000 stay at 8 because they lie below the ROM half of a system bank.
  struct {
    uint32_t address;
    uint32_t slow, fast;
  } cases[] = {
      {0x808000, 8, 6}, {0xBFFFFF, 8, 6}, {0xC00000, 8, 6}, {0xFF0000, 8, 6}, {0x008000, 8, 8},
      {0x3FFFFF, 8, 8}, {0x408000, 8, 8}, {0x7E0000, 8, 8}, {0x800000, 8, 8}, {0x806000, 8, 8},
  };
  // Each direction of the switch is taken more than once, so a table updated only the first time
  // would fail. The last value is 0, which leaves the slow setting for later tests.
  for (uint8_t memsel : {1, 0, 1, 0}) {
    // The register is written through the bus and g_fastrom is not touched by hand, so the write
    // itself must bring the new clocks into effect.
    snes_cpu_write8(&g_cpu, 0x00, 0x420D, memsel);
    for (const auto& c : cases) {
      // After the reset access_clocks holds the cost of the single read below. It is counted only
      // because the bridge is told that it is inside an instruction.
      bridge_bus_reset_for_tests();
      g_bridge_bus.inside_instruction = 1;
      bridge_read8(&g_cpu, c.address);
      EXPECT_EQ(g_bridge_bus.access_clocks, memsel ? c.fast : c.slow) << std::hex << c.address << " MEMSEL " << int(memsel);
    }
  }
  bridge_bus_reset_for_tests();
}

TEST(BusMap, PagesWithTheLowWramBytesGoTheLongWayWhileAWatcherListens) {
  TestMachine t;
  // Static because the watcher is a plain function pointer: a lambda that captured a local vector
  // could not be assigned to it. The clear matters when the test is repeated in one process.
  static std::vector<uint32_t> heard;
  heard.clear();
  g_low_wram_watcher = [](uint32_t offset, uint32_t) { heard.push_back(offset); };
  // The watched bytes are written through bank $00, bank $80 and bank $7E, by both the CPU bus and
  // the bridge. All must be reported with the same kind of WRAM offset, whatever the bank.
  snes_cpu_write8(&g_cpu, 0x00, 0x1E72, 1);
  bridge_write8(&g_cpu, 0x801E73, 2);
  bridge_write8(&g_cpu, 0x7E1E79, 3);
  snes_cpu_write16(&g_cpu, 0x7E, 0x1E74, 0x0404);  // reported by its high byte
  bridge_write8(&g_cpu, 0x7E1E71, 5);              // same page, outside the bytes
  bridge_write8(&g_cpu, 0x7F1E72, 6);              // bank $7F holds other bytes
  // Taken out before the checks so that the global watcher does not go on listening in later
  // tests.
  g_low_wram_watcher = nullptr;
  // Six writes give four reports, in the order of the writes. The word at $1E74 is heard once, as
  // $1E75.
  EXPECT_EQ(heard, (std::vector<uint32_t>{0x1E72, 0x1E73, 0x1E79, 0x1E75}));
  EXPECT_EQ(g_wram[0x1E72], 1);
  EXPECT_EQ(g_wram[0x1E73], 2);
  EXPECT_EQ(g_wram[0x1E79], 3);
  EXPECT_EQ(g_wram[0x1E71], 5);
  // Bank $7F is the second 64 KiB of WRAM, so $7F1E72 is offset 0x11E72.
  EXPECT_EQ(g_wram[0x11E72], 6);
  // The flag belongs to a page: both views of the first WRAM page carry it, while the next page of
  // bank $7E and the first page of bank $7F do not.
  EXPECT_NE(snes_bus_page(0x001E72).flags & kBusPageLowWramWatch, 0);
  EXPECT_NE(snes_bus_page(0x7E0000).flags & kBusPageLowWramWatch, 0);
  EXPECT_EQ(snes_bus_page(0x7E2000).flags & kBusPageLowWramWatch, 0);
  EXPECT_EQ(snes_bus_page(0x7F0000).flags & kBusPageLowWramWatch, 0);
}

// The bridge's step asks the direct word path before the I/O word path, which
// serves words at $2000-$5FFE of the system banks: the two must never both
// apply.
TEST(BusMap, NoPageOfTheIoAreaIsDirect) {
  for (const MapCase& c : kMapCases) {
    SCOPED_TRACE(c.cart.name);
    TestMachine t(c.cart.mapper, c.cart.rom_size, c.cart.sram_size);
    for (uint32_t bank = 0; bank < 0x100; bank++) {
      if (!snes_is_system_bank(static_cast<uint8_t>(bank))) continue;
      // The loop ends before $6000 because cartridge memory may be direct from there on, as HiROM
      // SRAM is at $206000.
      for (uint32_t offset = 0x2000; offset < 0x6000; offset += kBusPageSize)
        ASSERT_FALSE(page_direct(bank << 16 | offset)) << std::hex << (bank << 16 | offset);
    }
  }
}

// The flag covers a whole page while bridge_observed_io answers for one address, so the first and
// last byte of each direct page are both asked. Pages that are not direct are skipped, as their
// accesses go through the dispatch.
TEST(BusMap, ObservedPagesAreTheBridgesObservedReads) {
  for (uint8_t mapper : {kMapperLoRom, kMapperSdd1}) {
    TestMachine t(mapper, 1 * kMiB, 0);
    for (uint32_t page = 0; page < kBusPageCount; page++) {
      const uint32_t first = page << kBusPageShift;
      if (!page_direct(first)) continue;
      for (uint32_t address : {first, first + kBusPageMask})
        ASSERT_EQ((snes_bus_page(address).flags & kBusPageObserved) != 0, bridge_observed_io(address))
            << std::hex << address << " mapper " << int(mapper);
    }
  }
}

TEST(BusMap, FollowsTheMachineItWasBuiltFor) {
  TestMachine t(kMapperLoRom, 1 * kMiB, 0);
  EXPECT_TRUE(page_direct(0x008000));
  // The same address goes from direct to not direct. A table kept from the LoROM board would go on
  // answering with the old cartridge's mapping.
  t.insert_cart(kMapperSdd1, 1 * kMiB, 0, rom_fill_offsets);
  EXPECT_FALSE(page_direct(0x008000)) << "wiring a new cartridge rebuilds the table";
  t.insert_cart(kMapperHiRom, 1 * kMiB, 0, rom_fill_offsets);
  // On HiROM $C00005 is ROM offset 5, so the byte shows that the table now follows the third
  // cartridge.
  EXPECT_EQ(snes_cpu_read8(&g_cpu, 0xC0, 0x0005), TestMachine::rom_byte(5));

  // A machine swapped in by hand, or none, is not the table's: the long way.
  g_snes = nullptr;
  g_off_rails = 1;
  EXPECT_EQ(snes_cpu_read8(&g_cpu, 0xC0, 0x0005), t.rom[0]) << "no cartridge: the core's first ROM byte";
  // The switches are read and the table noted again because step accesses use the note and do not
  // look at g_snes each time.
  bridge_bus_read_switches();
  bridge_bus_note_direct(&g_cpu);
  EXPECT_EQ(g_bridge_bus.direct_reads | g_bridge_bus.direct_writes, 0) << "a step takes the long way too";
  EXPECT_EQ(bridge_step_read8(&g_cpu, 0xC00005), t.rom[0]);
  g_snes = &t.machine;

  // A CPU state on other WRAM reads its own.
  CpuState other{};
  std::vector<uint8_t> other_wram(kWramSize, 0x77);
  other.wram = other_wram.data();
  g_wram[0x10] = 0x11;
  EXPECT_EQ(snes_cpu_read8(&other, 0x7E, 0x0010), 0x77);
  EXPECT_EQ(snes_cpu_read8(&g_cpu, 0x7E, 0x0010), 0x11);
  // The note is valid for one CPU state. It has to be taken again on each change of state, here
  // for `other` and below for g_cpu.
  bridge_bus_note_direct(&other);
  EXPECT_EQ(bridge_step_read8(&other, 0x7E0010), 0x77);
  bridge_bus_note_direct(&g_cpu);
  EXPECT_EQ(bridge_step_read8(&g_cpu, 0x7E0010), 0x11);
  bridge_bus_reset_for_tests();
}

TEST(BusMap, PowerCycleAndStateLoadRebuildTheTable) {
  StateMachine m;
  ASSERT_TRUE(page_direct(0x008000));
  // The image is saved while the machine is intact, before the table is cleared for the first
  // time.
  const std::vector<uint8_t> image = m.save();
  // Clearing first makes the checks mean something: the pages can be direct again only if the
  // power cycle rebuilt the table.
  snes_bus_map_clear();
  snes_power_cycle(kPowerCycleKeepSram);
  EXPECT_TRUE(page_direct(0x008000));
  EXPECT_TRUE(page_direct(0x7E0000));
  // Cleared once more, so that the rebuild after the power cycle cannot stand in for the one that
  // loading a state must do.
  snes_bus_map_clear();
  ASSERT_TRUE(m.load(image));
  EXPECT_TRUE(page_direct(0x008000));
  EXPECT_TRUE(page_direct(0x7E0000));
}

}  // namespace

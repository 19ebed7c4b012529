// General DMA: the channel registers, every transfer mode in both directions
// with stepping and fixed addresses, channel order, the $420B path, the VRAM
// observer, the A-bus side kept off the I/O registers, the bounds of a
// transfer, the save-state block and the guards against corrupt state.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/bus/beam.h"
#include "core/bus/bus.h"
#include "core/bus/dma.h"
#include "core/bus/io_regs.h"
#include "core/machine/machine.h"
#include "core/ppu/ppu.h"
#include "host/base/state_stream.h"
#include "tests/support/machine_fixture.h"

namespace {

using Writes = std::vector<std::pair<uint16_t, uint8_t>>;

//-----------------------------------------------------------------------------
// Registers
//-----------------------------------------------------------------------------

TEST(DmaRegisters, ControlReadsFFAfterResetAndBackWhatWasWritten) {
  MachineFixture t;
  for (int ch = 0; ch < kDmaChannels; ch++) EXPECT_EQ(dma_read_register(t.dma.get(), 0x4300 | (ch << 4)), 0xFF);
  dma_write_register(t.dma.get(), 0x4300, 0x01);
  EXPECT_EQ(dma_read_register(t.dma.get(), 0x4300), 0x01);
  dma_write_register(t.dma.get(), 0x4300, 0xC9);  // B to A, indirect, fixed, mode 1
  EXPECT_EQ(dma_read_register(t.dma.get(), 0x4300), 0xC9);
  const DmaChannel& ch = t.dma->channels[0];
  EXPECT_EQ(ch.from_b_bus, 1);
  EXPECT_EQ(ch.indirect, 1);
  EXPECT_EQ(ch.bit5, 0);
  EXPECT_EQ(ch.decrement, 0);
  EXPECT_EQ(ch.fixed, 1);
  EXPECT_EQ(ch.mode, 1);
  dma_write_register(t.dma.get(), 0x4300, 0x34);  // bit 5, decrement, mode 4
  EXPECT_EQ(dma_read_register(t.dma.get(), 0x4300), 0x34);
}

TEST(DmaRegisters, EachRegisterKeepsItsByteInItsOwnChannel) {
  MachineFixture t;
  DmaState* dma = t.dma.get();
  // Channel 5, every register a different value.
  for (int reg = 0; reg < 16; reg++) dma_write_register(dma, static_cast<uint16_t>(0x4350 | reg), 0x10 + reg);
  const uint8_t expected[16] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                                0x18, 0x19, 0x1A, 0x1F, 0x00, 0x00, 0x00, 0x1F};  // $B and $F are one byte
  for (int reg = 0; reg < 16; reg++)
    EXPECT_EQ(dma_read_register(dma, static_cast<uint16_t>(0x4350 | reg)), expected[reg]) << "register " << reg;
  const DmaChannel& ch = dma->channels[5];
  EXPECT_EQ(ch.b_address, 0x11);
  EXPECT_EQ(ch.a_address, 0x1312);
  EXPECT_EQ(ch.a_bank, 0x14);
  EXPECT_EQ(ch.byte_count, 0x1615);
  EXPECT_EQ(ch.indirect_bank, 0x17);
  EXPECT_EQ(ch.table_address, 0x1918);
  EXPECT_EQ(ch.line_counter, 0x1A);
  // The neighbours are untouched: still in their reset state.
  EXPECT_EQ(dma_read_register(dma, 0x4341), 0xFF);
  EXPECT_EQ(dma_read_register(dma, 0x4361), 0xFF);
  // Addresses beyond $437F fold onto the eight channels.
  EXPECT_EQ(dma_read_register(dma, 0x43D1), 0x11);
}

//-----------------------------------------------------------------------------
// Transfer modes x directions x address steps
//-----------------------------------------------------------------------------

struct ModeCase {
  uint8_t mode;
  uint8_t offsets[6];  // B-bus offsets of six consecutive bytes
};

const ModeCase kModeCases[] = {
    {0, {0, 0, 0, 0, 0, 0}}, {1, {0, 1, 0, 1, 0, 1}}, {2, {0, 0, 0, 0, 0, 0}}, {3, {0, 0, 1, 1, 0, 0}},
    {4, {0, 1, 2, 3, 0, 1}}, {5, {0, 1, 0, 1, 0, 1}}, {6, {0, 0, 0, 0, 0, 0}}, {7, {0, 0, 1, 1, 0, 0}},
};

enum class Step { kIncrement, kFixed, kDecrement };

void PrintTo(const ModeCase& c, std::ostream* os) { *os << "mode " << int{c.mode}; }
void PrintTo(Step step, std::ostream* os) { *os << int(step); }

uint8_t step_bits(Step step) { return step == Step::kFixed ? 0x08 : step == Step::kDecrement ? 0x10 : 0x00; }
int step_delta(Step step) { return step == Step::kFixed ? 0 : step == Step::kDecrement ? -1 : 1; }
uint8_t source_pattern(uint32_t address) { return static_cast<uint8_t>(address * 5 + 3); }

class DmaTransfer : public ::testing::TestWithParam<std::tuple<ModeCase, bool, Step>> {};

TEST_P(DmaTransfer, MovesTheExpectedBytes) {
  const auto& [mode_case, from_b_bus, step] = GetParam();
  constexpr int kCount = 6;
  MachineFixture t;
  BBusRecorder recorder;
  const int delta = step_delta(step);
  const uint8_t control = static_cast<uint8_t>((from_b_bus ? 0x80 : 0) | step_bits(step) | mode_case.mode);

  if (!from_b_bus) {
    // WRAM $7E:2000 to the sound ports $2140-$2143.
    for (uint32_t a = 0x1F00; a < 0x2100; a++) t.wram(0x7E0000 + a) = source_pattern(a);
    t.write_channel(3, control, 0x40, 0x7E2000, kCount);
    t.run_general_dma(0x08);
    Writes expected;
    for (int k = 0; k < kCount; k++)
      expected.emplace_back(0x2140 + mode_case.offsets[k], source_pattern(static_cast<uint32_t>(0x2000 + k * delta)));
    EXPECT_EQ(recorder.writes, expected);
  } else {
    // WMDATA ($2180, reading WRAM from $7F:0000) to WRAM $7E:3000; the other
    // B-bus registers of the pattern ($2181-$2183) read 0.
    for (uint32_t i = 0; i < 16; i++) t.wram(0x7F0000 + i) = static_cast<uint8_t>(0xC0 + i);
    t.machine.wram_port_address = 0x10000;
    t.write_channel(3, control, 0x80, 0x7E3000, kCount);
    t.run_general_dma(0x08);
    uint8_t expected[0x20] = {};  // $7E:2FF0-$7E:300F
    uint8_t next = 0xC0;
    for (int k = 0; k < kCount; k++) {
      const uint8_t value = mode_case.offsets[k] == 0 ? next++ : 0;
      expected[0x10 + k * delta] = value;
    }
    for (int i = 0; i < 0x20; i++) EXPECT_EQ(t.wram(0x7E2FF0 + i), expected[i]) << "at $7E:" << std::hex << 0x2FF0 + i;
    EXPECT_TRUE(recorder.writes.empty());
  }

  // The registers end as the console leaves them: count 0, address moved.
  EXPECT_EQ(dma_read_register(t.dma.get(), 0x4335), 0);
  EXPECT_EQ(dma_read_register(t.dma.get(), 0x4336), 0);
  const uint16_t base = from_b_bus ? 0x3000 : 0x2000;
  EXPECT_EQ(t.dma->channels[3].a_address, static_cast<uint16_t>(base + kCount * delta));
  EXPECT_EQ(t.dma->channels[3].a_bank, 0x7E);
  EXPECT_EQ(t.dma->channels[3].dma_armed, 0);
  EXPECT_EQ(t.dma->busy, 0);
}

std::string transfer_case_name(const ::testing::TestParamInfo<DmaTransfer::ParamType>& info) {
  const ModeCase& mode_case = std::get<0>(info.param);
  const char* steps[] = {"Increment", "Fixed", "Decrement"};
  return "Mode" + std::to_string(mode_case.mode) + (std::get<1>(info.param) ? "BToA" : "AToB") +
         steps[static_cast<int>(std::get<2>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(ModesDirectionsSteps, DmaTransfer,
                         ::testing::Combine(::testing::ValuesIn(kModeCases), ::testing::Bool(),
                                            ::testing::Values(Step::kIncrement, Step::kFixed, Step::kDecrement)),
                         transfer_case_name);

TEST(DmaGeneral, AddressWrapsWithinTheBank) {
  MachineFixture t;
  BBusRecorder recorder;
  t.wram(0x7EFFFF) = 0xAA;
  t.wram(0x7E0000) = 0xBB;
  t.wram(0x7F0000) = 0xCC;  // the next bank is never reached
  t.write_channel(0, 0x00, 0x40, 0x7EFFFF, 2);
  t.run_general_dma(0x01);
  EXPECT_EQ(recorder.writes, (Writes{{0x2140, 0xAA}, {0x2140, 0xBB}}));
  EXPECT_EQ(t.dma->channels[0].a_bank, 0x7E);
  EXPECT_EQ(t.dma->channels[0].a_address, 0x0001);
}

TEST(DmaGeneral, CountZeroMoves65536Bytes) {
  MachineFixture t;
  BBusRecorder recorder;
  t.write_channel(0, 0x08, 0x40, 0x7E0000, 0);
  t.run_general_dma(0x01);
  EXPECT_EQ(recorder.writes.size(), 65536u);
  EXPECT_EQ(t.dma->channels[0].byte_count, 0);
  EXPECT_EQ(t.dma->busy, 0);
}

TEST(DmaGeneral, ChannelsRunLowestFirstEachToItsEnd) {
  MachineFixture t;
  BBusRecorder recorder;
  t.fill_wram(0x7E0100, {0x01, 0x02});
  t.fill_wram(0x7E0200, {0x21, 0x22});
  t.fill_wram(0x7E0500, {0x51, 0x52, 0x53});
  t.write_channel(5, 0x00, 0x43, 0x7E0500, 3);
  t.write_channel(2, 0x00, 0x42, 0x7E0200, 2);
  t.write_channel(0, 0x00, 0x40, 0x7E0100, 2);
  t.write_channel(1, 0x00, 0x41, 0x7E0100, 2);  // not armed
  t.run_general_dma(0x25);
  EXPECT_EQ(recorder.writes, (Writes{{0x2140, 0x01},
                                     {0x2140, 0x02},
                                     {0x2142, 0x21},
                                     {0x2142, 0x22},
                                     {0x2143, 0x51},
                                     {0x2143, 0x52},
                                     {0x2143, 0x53}}));
  for (uint8_t context : recorder.contexts) EXPECT_EQ(context, kDmaBusGeneralDma);
  EXPECT_EQ(g_dma_bus_context, kDmaBusCpu);
  EXPECT_EQ(t.dma->channels[1].byte_count, 2);
}

TEST(DmaGeneral, MdmaenThroughTheCpuBusCompletesWithinTheWrite) {
  MachineFixture t;
  BBusRecorder recorder;
  t.fill_wram(0x7E0040, {0x11, 0x22, 0x33, 0x44});
  const uint8_t program[][2] = {{0x00, 0x01}, {0x01, 0x40}, {0x02, 0x40}, {0x03, 0x00},
                                {0x04, 0x7E}, {0x05, 0x04}, {0x06, 0x00}};
  for (const auto& [reg, value] : program) snes_cpu_write8(&g_cpu, 0x00, static_cast<uint16_t>(0x4370 | reg), value);
  snes_cpu_write8(&g_cpu, 0x00, 0x420B, 0x80);
  EXPECT_EQ(recorder.writes, (Writes{{0x2140, 0x11}, {0x2141, 0x22}, {0x2140, 0x33}, {0x2141, 0x44}}));
  EXPECT_EQ(t.machine.machine_clock, 12u + 8u + 8u * 4u);  // the beam moved by the DMA time
  EXPECT_EQ(t.dma->busy, 0);
  EXPECT_EQ(snes_cpu_read8(&g_cpu, 0x00, 0x4372), 0x44);
}

// HDMA loads its channels' tables at the frame's start: a general DMA on an
// HDMA channel that has not begun by line 0 does not run, one under way stops
// there with the rest in its count; other channels run whole.
TEST(DmaGeneral, TheFrameStartTakesAnHdmaChannelFromAGeneralDma) {
  // Channel 0 moves 16 bytes to $2140, channel 1 16 to $2141: channel 0's
  // bytes end 12 + 8 + 128 = 148 clocks in, channel 1's start at 156.
  const struct {
    const char* what;
    uint32_t to_frame_start;  // clocks from the $420B write to line 0
    bool hdma;                // channel 1 is an HDMA channel
    int moved;                // channel 1's bytes
  } cases[] = {
      {"far from the frame start", 100 * kClocksPerLine, true, 16},
      {"the frame starts during channel 0", 138, true, 0},
      {"the frame starts during channel 1", 192, true, 5},
      {"no HDMA on channel 1", 138, false, 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MachineFixture t;
    BBusRecorder recorder;
    t.write_channel(0, 0x00, 0x40, 0x7E0100, 16);
    t.write_channel(1, 0x00, 0x41, 0x7E0200, 16);
    if (c.hdma) dma_enable_write(t.dma.get(), 0x02, 1);
    t.machine.frame_at_once_hdma = 1;
    const uint32_t lines = (c.to_frame_start + kClocksPerLine - 1) / kClocksPerLine;
    t.machine.scanline = static_cast<uint16_t>(kLinesPerFrame - lines);
    t.machine.h_pos = static_cast<uint16_t>(lines * kClocksPerLine - c.to_frame_start);
    ASSERT_EQ(snes_clocks_to_line(&t.machine, 0), c.to_frame_start);
    snes_io_reg_write(&t.machine, 0x420B, 0x03);
    int to_2140 = 0, to_2141 = 0;
    for (const auto& [address, value] : recorder.writes) (address == 0x2140 ? to_2140 : to_2141)++;
    EXPECT_EQ(to_2140, 16) << "channel 0 runs whole";
    EXPECT_EQ(to_2141, c.moved);
    EXPECT_EQ(t.dma->channels[1].a_address, 0x0200 + c.moved);
    EXPECT_EQ(t.dma->channels[1].byte_count, 16 - c.moved);
  }
}

TEST(DmaGeneral, VramObserverHearsOfEveryChannelAimedAtVram) {
  MachineFixture t;
  struct Call {
    uint8_t bank;
    uint16_t address, vmadd, count;
    bool operator==(const Call&) const = default;
  };
  static std::vector<Call> calls;
  calls.clear();
  g_dma_vram_observer = [](uint8_t bank, uint16_t address, uint16_t vmadd, uint16_t count) {
    calls.push_back({bank, address, vmadd, count});
  };
  ppu_write(t.ppu.get(), 0x16, 0x34);
  ppu_write(t.ppu.get(), 0x17, 0x12);
  t.write_channel(0, 0x01, 0x18, 0x7E4000, 0x0800);
  t.write_channel(1, 0x00, 0x22, 0x7E5000, 0x0020);
  t.write_channel(2, 0x00, 0x19, 0x7F6000, 0x0000);
  t.run_general_dma(0x07);
  g_dma_vram_observer = nullptr;
  EXPECT_EQ(calls, (std::vector<Call>{{0x7E, 0x4000, 0x1234, 0x0800}, {0x7F, 0x6000, 0x1234, 0x0000}}));
}

//-----------------------------------------------------------------------------
// The A-bus side and the bounds of a transfer
//-----------------------------------------------------------------------------

// The B-bus side of these transfers is WMDATA, which hands out WRAM from
// $7E:0100 one byte a unit.
constexpr uint32_t kPortStart = 0x100;

TEST(DmaABus, TransferIntoMdmaenDoesNotStartItselfAgain) {
  MachineFixture t;
  t.apu->output_ports[0] = 0x01;  // the B-bus side reads channel 0's bit every time
  t.write_channel(0, 0x88, 0x40, 0x00420B, 4);  // B to A, fixed A-bus address
  // Reaching $420B, every byte started the channel again from inside its own
  // unit, until the stack ran out.
  snes_cpu_write8(&g_cpu, 0x00, 0x420B, 0x01);
  EXPECT_EQ(t.machine.machine_clock, 12u + 8u + 8u * 4u);  // one transfer's time
  EXPECT_EQ(t.dma->channels[0].byte_count, 0);
  EXPECT_EQ(t.dma->busy, 0);
}

TEST(DmaABus, TransferIntoItsOwnByteCountEnds) {
  // Reaching the count, every byte set it back up and the transfer never
  // ended; the step limit keeps a regression from hanging the suite.
  struct {
    uint16_t a_address;
    uint8_t fill;
  } cases[] = {{0x4315, 0x05}, {0x4316, 0x01}};
  for (const auto& c : cases) {
    MachineFixture t;
    t.fill_wram(0x7E0000 + kPortStart, std::vector<uint8_t>(16, c.fill));
    t.machine.wram_port_address = kPortStart;
    t.write_channel(1, 0x88, 0x80, c.a_address, 4);
    EXPECT_LT(t.run_general_dma(0x02, 100000), 100000) << std::hex << c.a_address;
    EXPECT_EQ(t.machine.wram_port_address, kPortStart + 4) << std::hex << c.a_address;
    EXPECT_EQ(t.dma->channels[1].byte_count, 0) << std::hex << c.a_address;
  }
}

TEST(DmaABus, IoRegistersReadAsOpenBus) {
  MachineFixture t;
  BBusRecorder recorder;
  t.machine.vblank_flag = 1;  // RDNMI would clear it
  t.machine.irq_line = 1;     // TIMEUP would clear it
  t.machine.wram_port_address = kPortStart;  // WMDATA would move it
  t.apu->output_ports[3] = 0x99;
  g_wram[0x2180] = 0x77;
  const uint32_t sources[] = {0x002100, 0x002137, 0x002143, 0x002180, 0x0021FF, 0x004000, 0x004016,
                              0x804210, 0x3F4211, 0xBF4212, 0x004218, 0x004300, 0x0043FF};
  Writes expected;
  for (size_t i = 0; i < std::size(sources); i++) {
    const uint8_t open_bus = static_cast<uint8_t>(0x30 + i);  // each case its own
    g_cpu.open_bus = open_bus;
    t.write_channel(0, 0x00, 0x40, sources[i], 1);
    t.run_general_dma(0x01);
    expected.emplace_back(0x2140, open_bus);
  }
  // Outside the system banks the same offsets are memory.
  t.write_channel(0, 0x00, 0x40, 0x7E2180, 1);
  t.run_general_dma(0x01);
  expected.emplace_back(0x2140, 0x77);
  EXPECT_EQ(recorder.writes, expected);
  EXPECT_EQ(t.machine.vblank_flag, 1);
  EXPECT_EQ(t.machine.irq_line, 1);
  EXPECT_EQ(t.machine.wram_port_address, kPortStart);
  EXPECT_EQ(t.ppu->counter_latched, 0);  // $2137 would latch the counters
}

TEST(DmaABus, WritesToIoRegistersAreDropped) {
  MachineFixture t;
  BBusRecorder recorder;
  t.machine.wrmpya = 3;
  struct {
    uint32_t destination;
    const char* what;
  } cases[] = {
      {0x002100, "INIDISP"},   {0x002143, "sound port"}, {0x002181, "WMADD"},     {0x804200, "NMITIMEN"},
      {0x3F4203, "WRMPYB"},    {0xBF420C, "HDMAEN"},     {0x004304, "DMA bank"},  {0x0043F5, "DMA count"},
  };
  for (size_t i = 0; i < std::size(cases); i++) {
    g_wram[kPortStart + i] = 0x81;
    t.machine.wram_port_address = static_cast<uint32_t>(kPortStart + i);
    t.write_channel(1, 0x80, 0x80, cases[i].destination, 1);
    t.run_general_dma(0x02);
    EXPECT_EQ(t.machine.wram_port_address, kPortStart + i + 1) << cases[i].what;
  }
  EXPECT_EQ(t.ppu->regs.inidisp, 0);
  EXPECT_TRUE(recorder.writes.empty());
  EXPECT_EQ(t.machine.nmi_enable, 0);
  EXPECT_EQ(t.machine.rdmpy, 0);
  EXPECT_EQ(dma_hdma_active(t.dma.get()), 0);
  EXPECT_EQ(t.dma->channels[0].a_bank, 0xFF);
  EXPECT_EQ(t.dma->channels[7].byte_count, 0xFFFF);
  // Outside the system banks the same offset is memory.
  g_wram[kPortStart] = 0x81;
  t.machine.wram_port_address = kPortStart;
  t.write_channel(1, 0x80, 0x80, 0x7E2100, 1);
  t.run_general_dma(0x02);
  EXPECT_EQ(g_wram[0x2100], 0x81);
}

// A hook that runs inside a transfer (the WRAM watcher hears of each byte
// written to WRAM) is the one way left to reach the controller mid-transfer.
struct WatcherScope {
  explicit WatcherScope(SnesWramWatcher watcher) { g_wram_write_watcher = watcher; }
  ~WatcherScope() { g_wram_write_watcher = nullptr; }
};

TEST(DmaBounds, MdmaenWrittenFromInsideATransferIsIgnored) {
  MachineFixture t;
  static int calls;
  calls = 0;
  WatcherScope scope([](uint32_t, uint8_t, const char*) {
    calls++;
    snes_cpu_write8(&g_cpu, 0x00, 0x420B, 0x01);
  });
  t.write_channel(0, 0x80, 0x81, 0x7E8000, 3);  // B-bus $2181 reads 0 and moves nothing
  snes_cpu_write8(&g_cpu, 0x00, 0x420B, 0x01);
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(t.dma->channels[0].byte_count, 0);
  EXPECT_EQ(t.dma->busy, 0);
}

TEST(DmaBounds, AChannelMovesAtMost65536Bytes) {
  MachineFixture t;
  static DmaState* dma;
  static int calls;
  dma = t.dma.get();
  calls = 0;
  WatcherScope scope([](uint32_t, uint8_t, const char*) {
    calls++;
    dma_write_register(dma, 0x4305, 0x02);  // the count set back up after every byte
    dma_write_register(dma, 0x4306, 0x00);
  });
  t.write_channel(0, 0x88, 0x81, 0x7E8000, 2);
  EXPECT_LT(t.run_general_dma(0x01), 1 << 22);
  EXPECT_EQ(calls, 65536);
  EXPECT_EQ(t.dma->channels[0].dma_armed, 0);
  EXPECT_EQ(t.dma->busy, 0);
}

//-----------------------------------------------------------------------------
// Bookkeeping and corrupt state
//-----------------------------------------------------------------------------

TEST(DmaSteps, StepReportsWorkUntilTheLastChannelIsDone) {
  MachineFixture t;
  EXPECT_EQ(dma_step_unit(t.dma.get()), 0);  // idle controller
  t.write_channel(0, 0x00, 0x80, 0x7E0000, 1);
  // 16 for the start, 6 for the byte, 8 for the finished channel, 2 a step.
  EXPECT_EQ(t.run_general_dma(0x01), 8 + 1 + 7 + 1);
  EXPECT_EQ(t.dma->wait_counter, 0u);
  EXPECT_EQ(dma_step_unit(t.dma.get()), 0);
  // MDMAEN = 0 arms nothing and leaves no work.
  dma_enable_write(t.dma.get(), 0, 0);
  EXPECT_EQ(dma_step_unit(t.dma.get()), 0);
}

// A block as a save file could hold it, with a given channel 0.
std::vector<uint8_t> state_block(const DmaChannel& channel0, uint32_t wait_counter, uint8_t busy) {
  std::vector<uint8_t> block(kDmaStateBlockSize, 0);
  memcpy(block.data(), &channel0, sizeof channel0);
  memcpy(block.data() + 210, &wait_counter, 4);
  block[214] = busy;
  return block;
}

void load_block(DmaState* dma, std::vector<uint8_t>& block) {
  StateStream stream = state_stream_memory(block.data(), block.size(), kStateLoad);
  dma_serialize(dma, &stream);
  ASSERT_EQ(stream.error, 0);
}

TEST(DmaSteps, CorruptModeAndUnitFromAStateStayInsideTheTables) {
  MachineFixture t;
  BBusRecorder recorder;
  t.fill_wram(0x7E2000, {0xA0, 0xA1, 0xA2});
  DmaChannel ch{};
  ch.b_address = 0x40;
  ch.a_address = 0x2000;
  ch.a_bank = 0x7E;
  ch.byte_count = 3;
  ch.dma_armed = 1;
  ch.mode = 0xFD;        // taken as mode 5
  ch.unit_index = 0xFE;  // taken as unit 2
  std::vector<uint8_t> block = state_block(ch, 5, 1);  // an odd wait count
  load_block(t.dma.get(), block);

  int steps = 0;
  while (steps < 100 && dma_step_unit(t.dma.get())) steps++;
  EXPECT_LT(steps, 100);
  EXPECT_EQ(t.dma->wait_counter, 0u);
  EXPECT_EQ(t.dma->busy, 0);
  EXPECT_EQ(recorder.writes, (Writes{{0x2140, 0xA0}, {0x2141, 0xA1}, {0x2140, 0xA2}}));
}

TEST(DmaSteps, OddWaitCountEndsAtZeroInsteadOfWrapping) {
  MachineFixture t;
  t.dma->busy = 1;
  t.dma->wait_counter = 1;
  EXPECT_EQ(dma_step_unit(t.dma.get()), 1);
  EXPECT_EQ(t.dma->wait_counter, 0u);
  EXPECT_EQ(dma_step_unit(t.dma.get()), 1);  // no channel armed: busy ends
  EXPECT_EQ(dma_step_unit(t.dma.get()), 0);
}

TEST(DmaSteps, NullControllerIsAMachineWithoutDma) {
  MachineFixture t;
  EXPECT_EQ(dma_read_register(nullptr, 0x4300), 0);
  dma_write_register(nullptr, 0x4300, 1);
  dma_enable_write(nullptr, 0xFF, 0);
  dma_enable_write(nullptr, 0xFF, 1);
  EXPECT_EQ(dma_step_unit(nullptr), 0);
  dma_transfer_unit(nullptr, 0, 0, 0, 0, 0);
  hdma_init_frame(nullptr);
  hdma_run_line(nullptr);
  hdma_load_entry(nullptr, 0);
  EXPECT_EQ(dma_hdma_active(nullptr), 0);
  dma_set_hdma_active(nullptr, 0xFF);
  dma_reset(nullptr);
  StateStream stream = state_stream_memory(nullptr, 0, kStateSave);
  dma_serialize(nullptr, &stream);
  EXPECT_EQ(stream.position, 0u);
  // The beam advance calls HDMA through the machine's pointer, which may be null.
  t.machine.dma = nullptr;
  EXPECT_EQ(snes_advance_beam(&t.machine, kClocksPerFrame, true), kClocksPerFrame);
}

//-----------------------------------------------------------------------------
// Save-state block
//-----------------------------------------------------------------------------

// Every channel field a distinct value.
void scramble(DmaState* dma) {
  for (int n = 0; n < kDmaChannels; n++) {
    uint8_t bytes[sizeof(DmaChannel)];
    for (size_t i = 0; i < sizeof bytes; i++) bytes[i] = static_cast<uint8_t>(n * 31 + i * 7 + 1);
    memcpy(&dma->channels[n], bytes, sizeof bytes);
  }
  dma->wait_counter = 0x12345678;
  dma->busy = 1;
  dma->hdma_pending = 0x5A;
}

TEST(DmaSaveState, BlockRoundTripsIn222Bytes) {
  MachineFixture t;
  scramble(t.dma.get());
  StateStream sizing = state_stream_memory(nullptr, 0, kStateSave);
  dma_serialize(t.dma.get(), &sizing);
  EXPECT_EQ(sizing.position, kDmaStateBlockSize);

  std::vector<uint8_t> block(kDmaStateBlockSize + 8, 0xEE);
  StateStream save = state_stream_memory(block.data(), block.size(), kStateSave);
  dma_serialize(t.dma.get(), &save);
  ASSERT_EQ(save.position, kDmaStateBlockSize);
  // Fixed little-endian layout: channel 1's A-bus address, the wait counter,
  // busy and the zero bytes around them.
  EXPECT_EQ(block[26 + 2], static_cast<uint8_t>(t.dma->channels[1].a_address));
  EXPECT_EQ(block[26 + 3], static_cast<uint8_t>(t.dma->channels[1].a_address >> 8));
  EXPECT_EQ(block[208], 0);
  EXPECT_EQ(block[209], 0);
  EXPECT_EQ(block[210], 0x78);
  EXPECT_EQ(block[213], 0x12);
  EXPECT_EQ(block[214], 1);
  for (size_t i = 215; i < kDmaStateBlockSize; i++) EXPECT_EQ(block[i], 0) << i;

  DmaState loaded{};
  loaded.machine = &t.machine;
  loaded.hdma_pending = 0x03;
  StateStream load = state_stream_memory(block.data(), block.size(), kStateLoad);
  dma_serialize(&loaded, &load);
  EXPECT_EQ(load.position, kDmaStateBlockSize);
  EXPECT_EQ(memcmp(loaded.channels, t.dma->channels, sizeof loaded.channels), 0);
  EXPECT_EQ(loaded.wait_counter, 0x12345678u);
  EXPECT_EQ(loaded.busy, 1);
  EXPECT_EQ(loaded.hdma_pending, 0x03);  // not part of the block
  EXPECT_EQ(loaded.machine, &t.machine);
}

TEST(DmaSaveState, LegacyBlockIsRecognisedByThePictureBlockBehindIt) {
  MachineFixture t;
  scramble(t.dma.get());
  std::vector<uint8_t> file(kDmaLegacyStateBlockSize + 8 + 16, 0);
  memcpy(file.data(), t.dma->channels, sizeof t.dma->channels);
  const uint32_t wait = 0x00ABCDEF, ppu_block = 66656;
  memcpy(file.data() + 208, &wait, 4);
  file[212] = 7;  // any nonzero busy byte
  memcpy(file.data() + 216, "PPU0", 4);
  memcpy(file.data() + 220, &ppu_block, 4);

  DmaState loaded{};
  StateStream load = state_stream_memory(file.data(), file.size(), kStateLoad);
  dma_serialize(&loaded, &load);
  EXPECT_EQ(load.position, kDmaLegacyStateBlockSize);
  EXPECT_EQ(memcmp(loaded.channels, t.dma->channels, sizeof loaded.channels), 0);
  EXPECT_EQ(loaded.wait_counter, 0x00ABCDEFu);
  EXPECT_EQ(loaded.busy, 1);

  // A current block followed by the picture block is not mistaken for it.
  std::vector<uint8_t> current(kDmaStateBlockSize + 8, 0);
  StateStream save = state_stream_memory(current.data(), current.size(), kStateSave);
  dma_serialize(t.dma.get(), &save);
  memcpy(current.data() + kDmaStateBlockSize, "PPU0", 4);
  memcpy(current.data() + kDmaStateBlockSize + 4, &ppu_block, 4);
  StateStream again = state_stream_memory(current.data(), current.size(), kStateLoad);
  dma_serialize(&loaded, &again);
  EXPECT_EQ(again.position, kDmaStateBlockSize);
  EXPECT_EQ(loaded.wait_counter, 0x12345678u);
}

TEST(DmaSaveState, ShortStreamLeavesTheControllerAsItWas) {
  MachineFixture t;
  t.dma->channels[2].b_address = 0x22;
  t.dma->wait_counter = 4;
  std::vector<uint8_t> truncated(100, 0x55);
  StateStream load = state_stream_memory(truncated.data(), truncated.size(), kStateLoad);
  dma_serialize(t.dma.get(), &load);
  EXPECT_EQ(load.error, 1);
  EXPECT_EQ(t.dma->channels[2].b_address, 0x22);
  EXPECT_EQ(t.dma->wait_counter, 4u);
}

TEST(DmaSaveState, ResetPutsEveryRegisterAtFF) {
  MachineFixture t;
  scramble(t.dma.get());
  dma_reset(t.dma.get());
  for (int n = 0; n < kDmaChannels; n++) {
    for (int reg : {0x0, 0x1, 0x2, 0x3, 0x4, 0x5, 0x6, 0x7, 0x8, 0x9, 0xA, 0xB, 0xF})
      EXPECT_EQ(dma_read_register(t.dma.get(), static_cast<uint16_t>(0x4300 | (n << 4) | reg)), 0xFF);
    const DmaChannel& ch = t.dma->channels[n];
    EXPECT_EQ(ch.dma_armed | ch.hdma_enabled | ch.hdma_do_transfer | ch.hdma_terminated | ch.unit_index, 0);
  }
  EXPECT_EQ(t.dma->hdma_pending, 0);
  EXPECT_EQ(t.dma->wait_counter, 0u);
  EXPECT_EQ(t.dma->busy, 0);
}

}  // namespace

// HDMA: direct and indirect tables with repeat and line counts, one line at a
// time (reading open bus where they point at I/O), channels enabled mid-frame,
// the beam driving it through a frame, and the frame-at-once engines (which
// must agree with the line path and stop at the edges of WRAM and the ROM
// image).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "core/bus/beam.h"
#include "core/bus/dma.h"
#include "core/cart/cart.h"
#include "core/machine/address.h"
#include "core/machine/machine.h"
#include "core/ppu/ppu.h"
#include "tests/support/machine_fixture.h"

namespace {

using Writes = std::vector<std::pair<uint16_t, uint8_t>>;

constexpr uint32_t kTable = 0x7E1000;
// Indirect data sit in another bank than the tables; the tables' bank holds
// other bytes at the same addresses, so a path that takes the wrong bank
// writes the wrong values.
constexpr uint8_t kIndirectBank = 0x7F;

void fill_indirect_data(MachineFixture& t, uint16_t address, const std::vector<uint8_t>& bytes) {
  t.fill_wram(snes_address24(kIndirectBank, address), bytes);
  for (size_t i = 0; i < bytes.size(); i++)
    t.wram(snes_address24(0x7E, static_cast<uint16_t>(address + i))) = static_cast<uint8_t>(bytes[i] ^ 0x5A);
}

// Channel `n` aimed at B-bus `b_address` with its table at `table`, enabled
// and initialised as at the start of a frame.
void start_channel(MachineFixture& t, int n, uint8_t control, uint8_t b_address, uint32_t table) {
  t.write_channel(n, control, b_address, table, 0);
  dma_write_register(t.dma.get(), static_cast<uint16_t>(0x4307 | (n << 4)), kIndirectBank);
  dma_enable_write(t.dma.get(), static_cast<uint8_t>(1 << n), 1);
  hdma_init_frame(t.dma.get());
}

std::vector<Writes> run_lines(BBusRecorder& recorder, DmaState* dma, int lines) {
  std::vector<Writes> out;
  for (int line = 0; line < lines; line++) {
    hdma_run_line(dma);
    out.push_back(recorder.take());
  }
  return out;
}

//-----------------------------------------------------------------------------
// Tables, one line at a time
//-----------------------------------------------------------------------------

struct TableCase {
  const char* name;
  uint8_t control;  // $43x0
  std::vector<uint8_t> table;
  std::vector<uint8_t> data_2000;  // indirect data at $2000 of the indirect bank
  std::vector<uint8_t> data_2010;  // and at $2010
  std::vector<Writes> lines;       // expected B-bus writes of each line
};

void PrintTo(const TableCase& c, std::ostream* os) { *os << c.name; }

class HdmaTable : public ::testing::TestWithParam<TableCase> {};

TEST_P(HdmaTable, WritesEachLineItsBytes) {
  const TableCase& c = GetParam();
  MachineFixture t;
  BBusRecorder recorder;
  t.fill_wram(kTable, c.table);
  fill_indirect_data(t, 0x2000, c.data_2000);
  fill_indirect_data(t, 0x2010, c.data_2010);
  start_channel(t, 2, c.control, 0x40, kTable);
  EXPECT_TRUE(recorder.writes.empty());  // initialisation reads, never writes
  std::vector<Writes> lines;
  for (size_t line = 0; line < c.lines.size(); line++) {
    hdma_run_line(t.dma.get());
    for (uint8_t context : recorder.contexts) EXPECT_EQ(context, kDmaBusHdma);
    lines.push_back(recorder.take());
  }
  EXPECT_EQ(lines, c.lines);
  EXPECT_EQ(g_dma_bus_context, kDmaBusCpu);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, HdmaTable,
    ::testing::Values(
        TableCase{"DirectSingleTransferThenWaits",
                  0x00,
                  {0x03, 0x11, 0x83, 0x21, 0x22, 0x23, 0x00},
                  {},
                  {},
                  {{{0x2140, 0x11}}, {}, {}, {{0x2140, 0x21}}, {{0x2140, 0x22}}, {{0x2140, 0x23}}, {}, {}}},
        TableCase{"DirectRepeatMode1",
                  0x01,
                  {0x82, 0xA1, 0xA2, 0xB1, 0xB2, 0x01, 0xC1, 0xC2, 0x00},
                  {},
                  {},
                  {{{0x2140, 0xA1}, {0x2141, 0xA2}}, {{0x2140, 0xB1}, {0x2141, 0xB2}}, {{0x2140, 0xC1}, {0x2141, 0xC2}}, {}, {}}},
        TableCase{"IndirectRepeatThenSingle",
                  0x40,
                  {0x82, 0x00, 0x20, 0x02, 0x10, 0x20, 0x00},
                  {0x5A, 0x5B},
                  {0x6A},
                  {{{0x2140, 0x5A}}, {{0x2140, 0x5B}}, {{0x2140, 0x6A}}, {}, {}}},
        TableCase{"IndirectMode3",
                  0x43,
                  {0x81, 0x00, 0x20, 0x81, 0x10, 0x20, 0x00},
                  {0x01, 0x02, 0x03, 0x04},
                  {0x05, 0x06, 0x07, 0x08},
                  {{{0x2140, 0x01}, {0x2140, 0x02}, {0x2141, 0x03}, {0x2141, 0x04}},
                   {{0x2140, 0x05}, {0x2140, 0x06}, {0x2141, 0x07}, {0x2141, 0x08}},
                   {}}},
        TableCase{"DirectionBitIsIgnored", 0x80, {0x81, 0x77, 0x00}, {}, {}, {{{0x2140, 0x77}}, {}}},
        TableCase{"ZeroFirstEntryEndsTheChannel", 0x00, {0x00, 0x99, 0x81, 0x98}, {}, {}, {{}, {}}},
        TableCase{"Mode0", 0x00, {0x81, 1, 2, 3, 4, 0}, {}, {}, {{{0x2140, 1}}}},
        TableCase{"Mode1", 0x01, {0x81, 1, 2, 3, 4, 0}, {}, {}, {{{0x2140, 1}, {0x2141, 2}}}},
        TableCase{"Mode2", 0x02, {0x81, 1, 2, 3, 4, 0}, {}, {}, {{{0x2140, 1}, {0x2140, 2}}}},
        TableCase{"Mode3", 0x03, {0x81, 1, 2, 3, 4, 0}, {}, {}, {{{0x2140, 1}, {0x2140, 2}, {0x2141, 3}, {0x2141, 4}}}},
        TableCase{"Mode4", 0x04, {0x81, 1, 2, 3, 4, 0}, {}, {}, {{{0x2140, 1}, {0x2141, 2}, {0x2142, 3}, {0x2143, 4}}}},
        TableCase{"Mode5", 0x05, {0x81, 1, 2, 3, 4, 0}, {}, {}, {{{0x2140, 1}, {0x2141, 2}, {0x2140, 3}, {0x2141, 4}}}},
        TableCase{"Mode6", 0x06, {0x81, 1, 2, 3, 4, 0}, {}, {}, {{{0x2140, 1}, {0x2140, 2}}}},
        TableCase{"Mode7", 0x07, {0x81, 1, 2, 3, 4, 0}, {}, {}, {{{0x2140, 1}, {0x2140, 2}, {0x2141, 3}, {0x2141, 4}}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HdmaLine, RegistersFollowTheTable) {
  MachineFixture t;
  BBusRecorder recorder;
  t.fill_wram(kTable, {0x82, 0x00, 0x20, 0x01, 0x10, 0x20, 0x00});
  start_channel(t, 0, 0x40, 0x40, kTable);
  // After the first entry: table address past it, the counter and the
  // indirect address ($43x5/$43x6) loaded.
  EXPECT_EQ(dma_read_register(t.dma.get(), 0x4308), 0x03);
  EXPECT_EQ(dma_read_register(t.dma.get(), 0x4309), 0x10);
  EXPECT_EQ(dma_read_register(t.dma.get(), 0x430A), 0x82);
  EXPECT_EQ(dma_read_register(t.dma.get(), 0x4305), 0x00);
  EXPECT_EQ(dma_read_register(t.dma.get(), 0x4306), 0x20);
  run_lines(recorder, t.dma.get(), 4);
  EXPECT_EQ(t.dma->channels[0].table_address, 0x1007);
  EXPECT_EQ(t.dma->channels[0].hdma_terminated, 1);
  EXPECT_EQ(t.dma->channels[0].a_address, 0x1000);  // the table start stays for the next frame
}

TEST(HdmaLine, ChannelsRunInChannelOrderOnEachLine) {
  MachineFixture t;
  BBusRecorder recorder;
  t.fill_wram(0x7E1000, {0x82, 0x01, 0x02, 0x00});
  t.fill_wram(0x7E1100, {0x82, 0x71, 0x72, 0x00});
  t.write_channel(7, 0x00, 0x47, 0x7E1100, 0);
  t.write_channel(1, 0x00, 0x41, 0x7E1000, 0);
  dma_enable_write(t.dma.get(), 0x82, 1);
  hdma_init_frame(t.dma.get());
  EXPECT_EQ(run_lines(recorder, t.dma.get(), 2),
            (std::vector<Writes>{{{0x2141, 0x01}, {0x2147, 0x71}}, {{0x2141, 0x02}, {0x2147, 0x72}}}));
}

TEST(HdmaLine, IoRegistersOnTheABusReadAsOpenBus) {
  MachineFixture t;
  BBusRecorder recorder;
  t.machine.vblank_flag = 1;             // RDNMI would clear it
  t.machine.irq_line = 1;                // TIMEUP would clear it
  t.machine.wram_port_address = 0x0100;  // WMDATA would move it
  t.fill_wram(0x7E0100, {0x11, 0x12, 0x13, 0x14});
  // Channel 0: indirect, mode 4, its data at $00:2180-$2183 (the WRAM port).
  t.fill_wram(kTable, {0x81, 0x80, 0x21, 0x00});
  t.write_channel(0, 0x44, 0x40, kTable, 0);
  dma_write_register(t.dma.get(), 0x4307, 0x00);
  // Channel 1: a direct table at $80:4210, entries and data alike open bus.
  t.write_channel(1, 0x00, 0x41, 0x804210, 0);
  g_cpu.open_bus = 0x81;  // read as an entry: one line, transfer
  dma_enable_write(t.dma.get(), 0x03, 1);
  hdma_init_frame(t.dma.get());
  EXPECT_EQ(run_lines(recorder, t.dma.get(), 2),
            (std::vector<Writes>{{{0x2140, 0x81}, {0x2141, 0x81}, {0x2142, 0x81}, {0x2143, 0x81}, {0x2141, 0x81}},
                                 {{0x2141, 0x81}}}));
  EXPECT_EQ(t.machine.vblank_flag, 1);
  EXPECT_EQ(t.machine.irq_line, 1);
  EXPECT_EQ(t.machine.wram_port_address, 0x0100u);
}

//-----------------------------------------------------------------------------
// Enabling during a frame
//-----------------------------------------------------------------------------

TEST(HdmaEnable, ChannelEnabledMidFrameStartsOnTheLineAfterTheNext) {
  MachineFixture t;
  BBusRecorder recorder;
  t.fill_wram(kTable, {0x83, 0x31, 0x32, 0x33, 0x00});
  t.write_channel(1, 0x00, 0x41, kTable, 0);
  hdma_init_frame(t.dma.get());
  run_lines(recorder, t.dma.get(), 2);

  dma_enable_write(t.dma.get(), 0x02, 1);
  EXPECT_EQ(dma_hdma_active(t.dma.get()), 0x02);
  std::vector<Writes> lines = run_lines(recorder, t.dma.get(), 2);
  EXPECT_EQ(lines, (std::vector<Writes>{{}, {{0x2141, 0x31}}}));
  EXPECT_EQ(dma_hdma_active(t.dma.get()), 0);

  // Writing HDMAEN again with the channel still on does not restart it.
  dma_enable_write(t.dma.get(), 0x02, 1);
  EXPECT_EQ(dma_hdma_active(t.dma.get()), 0);
  EXPECT_EQ(run_lines(recorder, t.dma.get(), 3), (std::vector<Writes>{{{0x2141, 0x32}}, {{0x2141, 0x33}}, {}}));
}

TEST(HdmaEnable, PendingBitsFollowEnableAndDisable) {
  MachineFixture t;
  dma_enable_write(t.dma.get(), 0x06, 1);
  EXPECT_EQ(dma_hdma_active(t.dma.get()), 0x06);
  dma_enable_write(t.dma.get(), 0x02, 1);  // channel 2 off again before any line
  EXPECT_EQ(dma_hdma_active(t.dma.get()), 0x02);
  EXPECT_EQ(t.dma->channels[2].hdma_enabled, 0);
  // The frame start initialises what is pending.
  hdma_init_frame(t.dma.get());
  EXPECT_EQ(dma_hdma_active(t.dma.get()), 0);
  dma_set_hdma_active(t.dma.get(), 0x81);
  EXPECT_EQ(dma_hdma_active(t.dma.get()), 0x81);
}

//-----------------------------------------------------------------------------
// Driven by the beam
//-----------------------------------------------------------------------------

TEST(HdmaBeam, OneTransferOnEachVisibleLineOfAFrame) {
  MachineFixture t;
  BBusRecorder recorder;
  // Two repeat entries of 127 lines: more than the 225 visible lines.
  std::vector<uint8_t> table = {0xFF};
  for (int i = 0; i < 127; i++) table.push_back(static_cast<uint8_t>(i));
  table.push_back(0xFF);
  for (int i = 0; i < 127; i++) table.push_back(static_cast<uint8_t>(0x80 + i));
  table.push_back(0x00);
  t.fill_wram(kTable, table);
  t.write_channel(0, 0x00, 0x40, kTable, 0);

  t.machine.scanline = 230;
  dma_enable_write(t.dma.get(), 0x01, 1);  // in vblank: initialised at the frame wrap
  EXPECT_EQ(snes_advance_beam(&t.machine, kClocksPerFrame, true), kClocksPerFrame);
  ASSERT_EQ(recorder.writes.size(), 225u);
  EXPECT_EQ(recorder.writes[0], (std::pair<uint16_t, uint8_t>{0x2140, 0x00}));
  EXPECT_EQ(recorder.writes[126], (std::pair<uint16_t, uint8_t>{0x2140, 126}));
  EXPECT_EQ(recorder.writes[127], (std::pair<uint16_t, uint8_t>{0x2140, 0x80}));
  EXPECT_EQ(recorder.writes[224], (std::pair<uint16_t, uint8_t>{0x2140, 0x80 + 97}));
  EXPECT_EQ(dma_hdma_active(t.dma.get()), 0);

  // With frame-at-once HDMA the beam leaves HDMA to the render hook.
  recorder.take();
  t.machine.frame_at_once_hdma = 1;
  snes_advance_beam(&t.machine, kClocksPerFrame, true);
  EXPECT_TRUE(recorder.writes.empty());
}

// What the beam's line hook saw: each line, with the HDMA writes made before it.
struct LineHookCall {
  uint32_t line;
  size_t writes_before;
};
std::vector<LineHookCall>* g_hook_calls = nullptr;
BBusRecorder* g_hook_recorder = nullptr;

void record_line_hook(SnesState*, uint32_t line) {
  g_hook_calls->push_back({line, g_hook_recorder->writes.size()});
}

// The per-line frame driver draws at the hook: it must see every visible line
// once, in order, before that line's transfer, however the beam is caught up.
TEST(HdmaBeam, LineHookSeesEachVisibleLineOnceBeforeItsTransfer) {
  for (uint64_t chunk : {uint64_t{kClocksPerFrame}, uint64_t{1}, uint64_t{1023}, uint64_t{1364}, uint64_t{5000}}) {
    SCOPED_TRACE(testing::Message() << "caught up " << chunk << " clocks at a time");
    MachineFixture t;
    BBusRecorder recorder;
    std::vector<uint8_t> table = {0xFF};
    for (int i = 0; i < 127; i++) table.push_back(static_cast<uint8_t>(i));
    table.push_back(0xFF);
    for (int i = 0; i < 127; i++) table.push_back(static_cast<uint8_t>(0x80 + i));
    table.push_back(0x00);
    t.fill_wram(kTable, table);
    t.write_channel(0, 0x00, 0x40, kTable, 0);
    t.machine.scanline = 230;
    dma_enable_write(t.dma.get(), 0x01, 1);

    std::vector<LineHookCall> calls;
    g_hook_calls = &calls;
    g_hook_recorder = &recorder;
    g_beam_line_hook = record_line_hook;
    const uint64_t end = t.machine.machine_clock + kClocksPerFrame;
    while (t.machine.machine_clock < end) snes_catch_up(&t.machine, std::min(end, t.machine.machine_clock + chunk));
    t.machine.frame_at_once_hdma = 1;
    snes_catch_up(&t.machine, end + kClocksPerFrame);
    g_beam_line_hook = nullptr;

    ASSERT_EQ(calls.size(), 225u) << "none with frame-at-once HDMA";
    for (uint32_t line = 0; line < 225; line++) {
      EXPECT_EQ(calls[line].line, line);
      EXPECT_EQ(calls[line].writes_before, line) << "line " << line << "'s transfer comes after it";
    }
  }
}

//-----------------------------------------------------------------------------
// Frame-at-once engines
//-----------------------------------------------------------------------------

uint16_t read_cgram(PpuState* ppu, uint8_t index) {
  ppu_write(ppu, 0x21, index);
  const uint8_t low = ppu_read(ppu, 0x3B);
  const uint8_t high = ppu_read(ppu, 0x3B);
  return static_cast<uint16_t>((low | (high << 8)) & 0x7FFF);
}

using Palette = std::array<uint16_t, 16>;

struct EngineCase {
  const char* name;
  uint8_t control;
  uint8_t b_address;
  std::vector<uint8_t> table;
  std::vector<uint8_t> data_2000;  // indirect data at $2000 of the indirect bank
  Palette colours;                 // CGRAM after the frame
};

const EngineCase kEngineCases[] = {
    {"DirectMode2",
     0x02,
     0x22,
     {0x83, 0x11, 0x01, 0x22, 0x02, 0x33, 0x03, 0x02, 0x44, 0x04, 0x01, 0x55, 0x05, 0x00},
     {},
     {0x0111, 0x0222, 0x0333, 0x0444, 0x0555}},
    // Four lines of repeat, one single line (half a colour), one more line.
    {"IndirectMode0",
     0x40,
     0x22,
     {0x84, 0x00, 0x20, 0x03, 0x04, 0x20, 0x81, 0x05, 0x20, 0x00},
     {0x10, 0x11, 0x12, 0x13, 0x14, 0x15},
     {0x1110, 0x1312, 0x1514}},
    // Mode 3 to $2121: the address twice, then a colour.
    {"DirectMode3AddressAndData",
     0x03,
     0x21,
     {0x82, 0x00, 0x05, 0x66, 0x01, 0x00, 0x06, 0x77, 0x02, 0x01, 0x00, 0x07, 0x88, 0x03, 0x00},
     {},
     {0, 0, 0, 0, 0, 0x0166, 0x0277, 0x0388}},
    {"IndirectMode3AddressAndData",
     0x43,
     0x21,
     {0x82, 0x00, 0x20, 0x01, 0x08, 0x20, 0x00},
     {0x00, 0x05, 0x66, 0x01, 0x00, 0x06, 0x77, 0x02, 0x00, 0x07, 0x88, 0x03},
     {0, 0, 0, 0, 0, 0x0166, 0x0277, 0x0388}},
};

// CGRAM after a frame of HDMA through the line path or the engines.
Palette frame_palette(const EngineCase& c, bool engines) {
  MachineFixture t;
  t.fill_wram(kTable, c.table);
  fill_indirect_data(t, 0x2000, c.data_2000);
  t.write_channel(3, c.control, c.b_address, kTable, 0);
  dma_write_register(t.dma.get(), 0x4337, kIndirectBank);
  ppu_write(t.ppu.get(), 0x21, 0);
  dma_enable_write(t.dma.get(), 0x08, 1);
  if (engines) {
    HdmaLineEngine engine[kDmaChannels];
    for (int n = 0; n < kDmaChannels; n++) hdma_engine_init(&engine[n], &t.dma->channels[n]);
    EXPECT_EQ(t.machine.frame_at_once_hdma, 1);
    for (int n = 0; n < kDmaChannels; n++) {
      if (n != 3) {
        EXPECT_EQ(engine[n].table, nullptr);
      }
    }
    for (int line = 0; line < 225; line++)
      for (HdmaLineEngine& e : engine) hdma_engine_step(&e);
    EXPECT_EQ(engine[3].table, nullptr);  // the 0 entry ended it
  } else {
    hdma_init_frame(t.dma.get());
    for (int line = 0; line < 225; line++) hdma_run_line(t.dma.get());
  }
  Palette palette{};
  for (uint8_t i = 0; i < palette.size(); i++) palette[i] = read_cgram(t.ppu.get(), i);
  return palette;
}

void PrintTo(const EngineCase& c, std::ostream* os) { *os << c.name; }

class HdmaEngine : public ::testing::TestWithParam<EngineCase> {};

TEST_P(HdmaEngine, FrameAtOnceMatchesTheLinePath) {
  // Each path against the colours the table spells out: two paths with the
  // same fault would agree with each other.
  const EngineCase& c = GetParam();
  EXPECT_EQ(frame_palette(c, false), c.colours) << "line path";
  EXPECT_EQ(frame_palette(c, true), c.colours) << "frame-at-once engines";
}

INSTANTIATE_TEST_SUITE_P(Tables, HdmaEngine, ::testing::ValuesIn(kEngineCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HdmaEngineEdges, DirectTableGivesTheExpectedColours) {
  // Three lines of repeat and one single: colours 0-3, then the 1-line entry.
  const Palette palette = frame_palette(kEngineCases[0], true);
  EXPECT_EQ(palette[0], 0x0111);
  EXPECT_EQ(palette[1], 0x0222);
  EXPECT_EQ(palette[2], 0x0333);
  EXPECT_EQ(palette[3], 0x0444);
  EXPECT_EQ(palette[4], 0x0555);
  EXPECT_EQ(palette[5], 0x0000);
}

TEST(HdmaEngineEdges, TableRunningPastTheRomImageEndsTheEngine) {
  MachineFixture t;
  t.insert_cart(kMapperLoRom, 0x10000);
  // The last four bytes of the image ($81:FFFC): two 1-line repeat entries.
  t.rom[0xFFFC] = 0x81;
  t.rom[0xFFFD] = 0x11;
  t.rom[0xFFFE] = 0x81;
  t.rom[0xFFFF] = 0x22;
  t.rom[0x10000] = 0x81;  // padding behind the image: must not be taken as an entry
  t.rom[0x10001] = 0x33;
  t.write_channel(0, 0x00, 0x22, 0x81FFFC, 0);
  dma_enable_write(t.dma.get(), 0x01, 1);
  ppu_write(t.ppu.get(), 0x21, 0);
  HdmaLineEngine engine;
  hdma_engine_init(&engine, &t.dma->channels[0]);
  ASSERT_EQ(engine.table, t.rom.data() + 0xFFFC);
  hdma_engine_step(&engine);
  hdma_engine_step(&engine);
  EXPECT_NE(engine.table, nullptr);
  hdma_engine_step(&engine);
  EXPECT_EQ(engine.table, nullptr);
  hdma_engine_step(&engine);  // inactive: nothing more
  EXPECT_EQ(read_cgram(t.ppu.get(), 0), 0x2211);
}

TEST(HdmaEngineEdges, IndirectDataPastTheRomImageEndsTheEngineMidLine) {
  MachineFixture t;
  t.insert_cart(kMapperLoRom, 0x10000);
  t.fill_wram(kTable, {0x81, 0xFE, 0xFF, 0x81, 0x00, 0x80, 0x00});
  t.write_channel(0, 0x44, 0x22, kTable, 0);  // indirect, mode 4: four bytes a line
  dma_write_register(t.dma.get(), 0x4307, 0x81);
  dma_enable_write(t.dma.get(), 0x01, 1);
  HdmaLineEngine engine;
  hdma_engine_init(&engine, &t.dma->channels[0]);
  hdma_engine_step(&engine);
  EXPECT_EQ(engine.table, nullptr);
}

TEST(HdmaEngineEdges, PointersAndReadableRanges) {
  MachineFixture t;
  t.insert_cart(kMapperLoRom, 0x10000);
  EXPECT_EQ(hdma_engine_pointer(0x7E1234), g_wram + 0x1234);
  EXPECT_EQ(hdma_engine_pointer(0x7F0001), g_wram + 0x10001);
  EXPECT_EQ(hdma_engine_pointer(0x801FFF), g_wram + 0x1FFF);
  EXPECT_EQ(hdma_engine_pointer(0x008000), t.rom.data());
  EXPECT_TRUE(hdma_engine_readable(g_wram + kWramSize - 2, 2));
  EXPECT_FALSE(hdma_engine_readable(g_wram + kWramSize - 1, 2));
  EXPECT_TRUE(hdma_engine_readable(t.rom.data() + 0xFFFF, 1));
  EXPECT_FALSE(hdma_engine_readable(t.rom.data() + 0x10000, 1));
  EXPECT_FALSE(hdma_engine_readable(nullptr, 1));
  uint8_t elsewhere[4] = {};
  EXPECT_FALSE(hdma_engine_readable(elsewhere, 1));
}

}  // namespace

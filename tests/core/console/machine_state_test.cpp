// The machine reset and the save-state body: block order and sizes, the
// older layouts, all-or-nothing loads, the running CPU carried through the
// register block, and the console reset.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/bridge/bridge_bus.h"
#include "core/console/frame.h"
#include "core/console/machine_state.h"
#include "core/sound/apu.h"
#include "host/base/game_info.h"
#include "tests/core/console/machine_state_fixture.h"

namespace {

// The body's blocks at version 10 for the fixture's cartridge (SRAM, no chip),
// as literals: a block that grows or moves shows here even when the code's
// own size constants grow with it.
struct BlockSpan {
  const char* name;
  size_t offset;
  size_t size;
};
const BlockSpan kBlocks[] = {
    {"registers", 0, 24},           {"sound unit", 24, 99255},   {"DMA", 99279, 222},
    {"picture unit", 99501, 66664}, {"cartridge", 166165, 8192}, {"timing", 174357, 96},
    {"WRAM", 174453, 131072},       {"WMADD", 305525, 4},        {"pad latches", 305529, 7},
    {"joypads", 305536, 58},        {"vblank flag", 305594, 1},  {"resume", 305595, 156},
};
constexpr size_t kBodySize = 305751;  // nothing queued for the sound unit
constexpr size_t kResumeHeaderSize = 12;
constexpr size_t kResumePayloadSize = 144;  // and 16 per pending port write

size_t block_offset(const char* name) {
  for (const BlockSpan& block : kBlocks)
    if (std::string(block.name) == name) return block.offset;
  ADD_FAILURE() << "no block " << name;
  return 0;
}

size_t body_size() { return kBodySize; }

struct MachineStateTest : ::testing::Test {
  StateMachine t;
};

//-----------------------------------------------------------------------------
// Block order and sizes
//-----------------------------------------------------------------------------

TEST_F(MachineStateTest, BodyHoldsEveryBlockInOrderAtItsSize) {
  // The table itself: the blocks follow one another to the end of the body.
  size_t at = 0;
  for (const BlockSpan& block : kBlocks) {
    EXPECT_EQ(block.offset, at) << block.name;
    at += block.size;
  }
  EXPECT_EQ(at, kBodySize);

  t.scribble(1);
  const std::vector<uint8_t> image = t.save();
  ASSERT_EQ(image.size(), kBodySize);
  StateStream sizing = state_stream_memory(nullptr, 0, kStateSave);
  snes_serialize(&t.machine, &sizing);
  EXPECT_EQ(sizing.position, kBodySize) << "the sizing pass counts the resume block";

  const size_t apu = block_offset("sound unit");
  EXPECT_EQ(memcmp(image.data() + apu, t.apu->ram, kApuSaveBlockSize), 0);
  EXPECT_EQ(memcmp(image.data() + apu + kApuSaveBlockSize, t.dsp->registers, kDspSaveBlockSize), 0);
  EXPECT_EQ(image[apu + kApuSaveBlockSize + kDspSaveBlockSize], t.spc.a);
  EXPECT_EQ(memcmp(image.data() + block_offset("DMA"), t.dma->channels, sizeof t.dma->channels), 0);
  EXPECT_EQ(memcmp(image.data() + block_offset("picture unit"), "PPU0", 4), 0);
  EXPECT_EQ(memcmp(image.data() + block_offset("cartridge"), t.sram.data(), t.sram.size()), 0);

  const size_t timing = block_offset("timing");
  EXPECT_EQ(get<uint16_t>(image, timing + offsetof(SnesTimingBlock, h_pos)), t.machine.h_pos);
  EXPECT_EQ(get<uint16_t>(image, timing + offsetof(SnesTimingBlock, scanline)), t.machine.scanline);
  EXPECT_EQ(get<double>(image, timing + offsetof(SnesTimingBlock, apu_owed_cycles)), t.machine.apu_owed_cycles);
  EXPECT_EQ(get<uint16_t>(image, timing + offsetof(SnesTimingBlock, vtime)), t.machine.vtime);
  EXPECT_EQ(get<uint32_t>(image, timing + offsetof(SnesTimingBlock, irq_missed_position)),
            t.machine.irq_missed_position);
  EXPECT_EQ(get<uint16_t>(image, timing + offsetof(SnesTimingBlock, rddiv)), t.machine.rddiv);
  for (size_t reserved : {size_t{4}, size_t{19}, size_t{26}, size_t{39}, size_t{60}, size_t{79}, size_t{83},
                          size_t{94}, size_t{95}})
    EXPECT_EQ(image[timing + reserved], 0) << "reserved byte " << reserved;

  EXPECT_EQ(memcmp(image.data() + block_offset("WRAM"), g_wram, kWramSize), 0);
  EXPECT_EQ(get<uint32_t>(image, block_offset("WMADD")), t.machine.wram_port_address);
  const size_t pads = block_offset("pad latches");
  EXPECT_EQ(image[pads + 0], t.machine.strobe);
  EXPECT_EQ(image[pads + 2], t.machine.serial_count[1]);
  EXPECT_EQ(get<uint16_t>(image, pads + 5), t.machine.latched_word[1]);
  EXPECT_EQ(memcmp(image.data() + block_offset("joypads"), &g_joypad, sizeof g_joypad), 0);
  EXPECT_EQ(image[block_offset("vblank flag")], t.machine.vblank_flag);

  const size_t resume = block_offset("resume");
  EXPECT_EQ(memcmp(image.data() + resume, "BRSM", 4), 0);
  EXPECT_EQ(get<uint32_t>(image, resume + 4), 1u) << "block version";
  EXPECT_EQ(get<uint32_t>(image, resume + 8), kResumePayloadSize) << "payload length";
}

// The resume block's payload, field by field at literal offsets from the
// block's start (the 12-byte header included).
TEST_F(MachineStateTest, ResumeBlockHoldsItsFieldsAtTheirOffsets) {
  t.scribble(27);
  t.machine.cpu_stopped = 1;
  g_cpu.open_bus = 0x5A;
  g_fastrom = 1;
  t.dma->hdma_pending = 0x81;
  g_cpu.master_clock = 1000000;
  snes_set_refresh_state(777, 1000000 - 3000);
  bridge_set_owed_apu_clocks(4321);
  ppu_write(t.ppu.get(), 0x15, 0x81);  // step 32 after the high byte
  ppu_write(t.ppu.get(), 0x16, 0x34);
  ppu_write(t.ppu.get(), 0x17, 0x12);
  ppu_write(t.ppu.get(), 0x21, 0x44);
  ppu_write(t.ppu.get(), 0x22, 0x99);
  t.ppu->h_latch = 0x155;
  t.ppu->interlace_field = 1;
  const uint32_t resume_pc = snes_floor_resume_pc();
  const std::vector<uint8_t> image = t.save();
  const size_t at = block_offset("resume") + kResumeHeaderSize;
  ASSERT_EQ(image.size(), at + kResumePayloadSize);

  EXPECT_EQ(image[at + 0], 1) << "STP flag";
  EXPECT_EQ(image[at + 1], 0) << "floor idle";
  EXPECT_EQ(image[at + 2], 0x5A) << "open bus";
  EXPECT_EQ(image[at + 3], 1) << "MEMSEL";
  EXPECT_EQ(get<uint32_t>(image, at + 4), resume_pc) << "floor resume PC";
  EXPECT_EQ(image[at + 8], 0x81) << "HDMA pending mask";
  EXPECT_EQ(image[at + 9], 1) << "refresh running";
  EXPECT_EQ(get<uint32_t>(image, at + 12), 777u) << "refresh remainder";
  EXPECT_EQ(get<uint64_t>(image, at + 16), 3000u) << "refresh age";
  EXPECT_EQ(get<uint64_t>(image, at + 24), 4321u) << "owed sound clocks";
  EXPECT_EQ(get<uint32_t>(image, at + 32), 0u) << "pending port writes";
  const size_t picture = at + 112;
  EXPECT_EQ(get<uint16_t>(image, picture + 0), 0x1234) << "VRAM address";
  EXPECT_EQ(get<uint16_t>(image, picture + 2), t.ppu->vram[0x1234]) << "VRAM read latch";
  EXPECT_EQ(image[picture + 4], 1) << "increment after the high byte";
  EXPECT_EQ(image[picture + 6], 32) << "VRAM step";
  EXPECT_EQ(image[picture + 7], 0x44) << "CGRAM address";
  EXPECT_EQ(image[picture + 8], 1) << "CGRAM flip-flop";
  EXPECT_EQ(image[picture + 9], 0x99) << "CGRAM latch";
  EXPECT_EQ(get<uint16_t>(image, picture + 20), 0x155) << "H latch";
  EXPECT_EQ(image[picture + 27], 1) << "interlace field";
  for (size_t reserved : {size_t{10}, size_t{11}, size_t{140}, size_t{141}, size_t{142}, size_t{143}})
    EXPECT_EQ(image[at + reserved], 0) << "reserved byte " << reserved;
}

TEST_F(MachineStateTest, OlderVersionsLeaveOutTheirLaterBlocks) {
  const struct {
    uint32_t version;
    size_t size;
  } cases[] = {
      // Only version 10 has the vblank flag and the resume block, only 8 and
      // later the joypad block, only 7 and later the pad latches.
      {10, 305751}, {9, 305594}, {8, 305594}, {7, 305536}, {6, 305529},
  };
  t.scribble(2);
  for (const auto& c : cases) {
    snes_set_state_version(c.version);
    const std::vector<uint8_t> image = t.save();
    EXPECT_EQ(image.size(), c.size) << "version " << c.version;
    // Each layout reads back what it wrote.
    EXPECT_TRUE(t.load(image)) << "version " << c.version;
    EXPECT_EQ(t.save(), image) << "version " << c.version;
  }
}

TEST_F(MachineStateTest, VersionZeroMeansTheCurrentOne) {
  snes_set_state_version(7);
  snes_set_state_version(0);
  EXPECT_EQ(snes_state_version(), 10u);
}

//-----------------------------------------------------------------------------
// Save and load
//-----------------------------------------------------------------------------

TEST_F(MachineStateTest, SaveLoadSaveGivesTheSameBytes) {
  t.scribble(3);
  const std::vector<uint8_t> first = t.save();
  t.scribble(4);
  ASSERT_NE(t.save(), first);
  ASSERT_TRUE(t.load(first));
  EXPECT_EQ(t.save(), first);
}

TEST_F(MachineStateTest, SavingLeavesTheLiveMachineAlone) {
  t.scribble(5);
  // A live block that disagrees with the running CPU, E flag included.
  t.regs.flag_e = 1;
  t.regs.A = 0x1234;
  const std::vector<uint8_t> before = t.fingerprint();
  t.save();
  EXPECT_EQ(t.fingerprint(), before);
  EXPECT_EQ(t.regs.flag_e, 1);
}

TEST_F(MachineStateTest, RegisterBlockCarriesTheRunningCpuAndTheResumePc) {
  t.scribble(6);
  g_cpu.A = 0xA1A2;
  g_cpu.X = 0x0B0C;
  g_cpu.S = 0x1FF0;
  g_cpu.DB = 0x7E;
  g_cpu.flag_c = 1;
  g_cpu.flag_i = 0;
  snes_floor_set_resume_pc(0x81C123);
  const std::vector<uint8_t> image = t.save();
  InterpRegs saved;
  memcpy(&saved, image.data(), sizeof saved);
  EXPECT_EQ(saved.A, 0xA1A2);
  EXPECT_EQ(saved.X, 0x0B0C);
  EXPECT_EQ(saved.S, 0x1FF0);
  EXPECT_EQ(saved.DB, 0x7E);
  EXPECT_EQ(saved.PB, 0x81);
  EXPECT_EQ(saved.PC, 0xC123);
  EXPECT_EQ(saved.flag_c, 1);
  EXPECT_EQ(saved.flag_i, 0);
  EXPECT_EQ(saved.flag_e, 0);

  // Another CPU, in emulation mode, and a floor that has stopped.
  g_cpu = CpuState{};
  g_cpu.wram = g_wram;
  g_cpu.e = g_cpu.m = g_cpu.x = 1;
  g_cpu.master_clock = 987654321;
  snes_floor_set_resume_pc(0x008000);
  ASSERT_TRUE(t.load(image));
  EXPECT_EQ(g_cpu.A, 0xA1A2);
  EXPECT_EQ(g_cpu.X, 0x0B0C);
  EXPECT_EQ(g_cpu.S, 0x1FF0);
  EXPECT_EQ(g_cpu.DB, 0x7E);
  EXPECT_EQ(g_cpu.PB, 0x81);
  EXPECT_EQ(g_cpu.e, 0);
  EXPECT_EQ(g_cpu.m, 0);
  EXPECT_EQ(g_cpu.x, 0);
  EXPECT_EQ(g_cpu.P & 0x01, 0x01) << "P rebuilt with C";
  EXPECT_EQ(g_cpu.P & 0x04, 0x00) << "P rebuilt without I";
  EXPECT_EQ(g_cpu.master_clock, 987654321u) << "the master clock runs on";
  EXPECT_EQ(snes_floor_resume_pc(), 0x81C123u);
  EXPECT_EQ(snes_floor_idle(), 0);
  EXPECT_EQ(memcmp(&t.regs, image.data(), sizeof t.regs), 0) << "the live block is the loaded one";
}

TEST_F(MachineStateTest, AStateSavedInEmulationModeLoadsInEmulationMode) {
  t.scribble(7);
  g_cpu.e = g_cpu.m = g_cpu.x = 1;
  g_cpu.S = 0x01F3;
  g_cpu.X = 0x0042;
  const std::vector<uint8_t> image = t.save();
  t.scribble(8);
  ASSERT_TRUE(t.load(image));
  EXPECT_EQ(g_cpu.e, 1);
  EXPECT_EQ(g_cpu.m, 1);
  EXPECT_EQ(g_cpu.S, 0x01F3);
  EXPECT_EQ(g_cpu.X, 0x0042);
}

TEST_F(MachineStateTest, FileStreamsCarryTheSameBody) {
  t.scribble(9);
  const std::vector<uint8_t> image = t.save();
  FILE* file = tmpfile();
  ASSERT_NE(file, nullptr);
  StateStream out = state_stream_file(file, kStateSave);
  snes_serialize(&t.machine, &out);
  ASSERT_FALSE(out.error);
  rewind(file);
  t.scribble(10);
  StateStream in = state_stream_file(file, kStateLoad);
  snes_serialize(&t.machine, &in);
  EXPECT_FALSE(in.error);
  fclose(file);
  EXPECT_EQ(t.save(), image);
}

//-----------------------------------------------------------------------------
// Refused loads leave the machine as it was
//-----------------------------------------------------------------------------

TEST_F(MachineStateTest, TruncatedStateIsRefusedAndChangesNothing) {
  t.scribble(11);
  const std::vector<uint8_t> image = t.save();
  t.scribble(12);
  const std::vector<uint8_t> before = t.fingerprint();

  std::vector<size_t> cuts = {0, 1, 23, 25, 100, 65000, 2 * kApuSaveBlockSize / 3, body_size() - 1};
  for (const BlockSpan& block : kBlocks) {
    // A body that ends where the resume block would start is a body written
    // before it existed; it loads (see the resume-block tests).
    if (std::string(block.name) != "resume") cuts.push_back(block.offset);
    cuts.push_back(block.offset + block.size / 2);
  }
  // Inside the resume block, from its tag on: the header, the payload.
  const size_t resume = block_offset("resume");
  for (size_t into : {size_t{4}, size_t{8}, size_t{11}, size_t{12}, size_t{13}, size_t{12 + 143}})
    cuts.push_back(resume + into);
  for (size_t cut : cuts) {
    if (cut >= image.size()) continue;
    EXPECT_FALSE(t.load(image, cut)) << "cut at " << cut;
    EXPECT_EQ(t.fingerprint(), before) << "cut at " << cut;
  }
}

TEST_F(MachineStateTest, RefusedVersionsChangeNothing) {
  t.scribble(13);
  const std::vector<uint8_t> image = t.save();
  t.scribble(14);
  const std::vector<uint8_t> before = t.fingerprint();
  for (uint32_t version : {1u, 5u, 11u, 0xFFFFFFFFu}) {
    snes_set_state_version(version);
    EXPECT_FALSE(t.load(image)) << "version " << version;
    EXPECT_EQ(t.fingerprint(), before) << "version " << version;
    StateStream sizing = state_stream_memory(nullptr, 0, kStateSave);
    snes_serialize(&t.machine, &sizing);
    EXPECT_TRUE(sizing.error) << "version " << version;
    EXPECT_EQ(sizing.position, 0u) << "version " << version;
  }
}

TEST_F(MachineStateTest, BadBlocksAreRefusedAndChangeNothing) {
  t.scribble(15);
  const std::vector<uint8_t> good = t.save();
  t.scribble(16);
  const std::vector<uint8_t> before = t.fingerprint();
  const size_t ppu = block_offset("picture unit");
  const size_t timing = block_offset("timing");
  const struct {
    const char* what;
    void (*spoil)(std::vector<uint8_t>&, size_t ppu, size_t timing);
  } cases[] = {
      {"picture-unit tag", [](std::vector<uint8_t>& i, size_t p, size_t) { i[p] = 'X'; }},
      {"picture-unit size", [](std::vector<uint8_t>& i, size_t p, size_t) { put<uint32_t>(i, p + 4, 66655); }},
      {"H position 1364", [](std::vector<uint8_t>& i, size_t, size_t tm) { put<uint16_t>(i, tm + 0, 1364); }},
      {"scanline 262", [](std::vector<uint8_t>& i, size_t, size_t tm) { put<uint16_t>(i, tm + 2, 262); }},
      {"owed cycles NaN",
       [](std::vector<uint8_t>& i, size_t, size_t tm) { put<double>(i, tm + 8, std::nan("")); }},
      {"owed cycles infinite",
       [](std::vector<uint8_t>& i, size_t, size_t tm) {
         put<double>(i, tm + 8, std::numeric_limits<double>::infinity());
       }},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> image = good;
    c.spoil(image, ppu, timing);
    EXPECT_FALSE(t.load(image)) << c.what;
    EXPECT_EQ(t.fingerprint(), before) << c.what;
  }
}

//-----------------------------------------------------------------------------
// Loaded values that index or count are masked
//-----------------------------------------------------------------------------

TEST_F(MachineStateTest, LoadedMachineFieldsAreMaskedToTheirRegisters) {
  t.scribble(17);
  std::vector<uint8_t> image = t.save();
  const size_t timing = block_offset("timing");
  put<uint16_t>(image, timing + offsetof(SnesTimingBlock, htime), 0xFFFF);
  put<uint16_t>(image, timing + offsetof(SnesTimingBlock, vtime), 0xFE05);
  image[timing + offsetof(SnesTimingBlock, nmi_enable)] = 0x80;
  image[timing + offsetof(SnesTimingBlock, irq_line)] = 0xFF;
  image[timing + offsetof(SnesTimingBlock, in_vblank)] = 2;
  put<uint16_t>(image, timing + offsetof(SnesTimingBlock, auto_joypad_busy), 0xFFFF);
  put<double>(image, timing + offsetof(SnesTimingBlock, apu_owed_cycles), 1e12);
  put<uint32_t>(image, block_offset("WMADD"), 0xFFFFFFFF);
  const size_t pads = block_offset("pad latches");
  image[pads + 0] = 9;
  image[pads + 1] = 200;
  const size_t joypads = block_offset("joypads");
  image[joypads + offsetof(JoypadState, multitap)] = 7;
  image[joypads + offsetof(JoypadState, iobit) + 1] = 0x40;
  image[joypads + offsetof(JoypadState, seat_present) + 3] = 5;
  image[block_offset("vblank flag")] = 0x80;
  // The register block: a flag byte of 2, emulation mode with 16-bit index
  // registers and a stack outside page 1.
  InterpRegs regs;
  memcpy(&regs, image.data(), sizeof regs);
  regs.flag_c = 2;
  regs.flag_e = 1;
  regs.flag_x = 0;
  regs.S = 0x1FF0;
  regs.X = 0x1234;
  memcpy(image.data(), &regs, sizeof regs);

  ASSERT_TRUE(t.load(image));
  EXPECT_EQ(t.machine.htime, 0x1FF);
  EXPECT_EQ(t.machine.vtime, 0x005);
  EXPECT_EQ(t.machine.nmi_enable, 1);
  EXPECT_EQ(t.machine.irq_line, 1);
  EXPECT_EQ(t.machine.in_vblank, 1);
  EXPECT_EQ(t.machine.auto_joypad_busy, kAutoJoypadBusyClocks);
  EXPECT_EQ(t.machine.apu_owed_cycles, kApuOwedCycleCap);
  EXPECT_EQ(t.machine.wram_port_address, 0x1FFFFu);
  EXPECT_EQ(t.machine.strobe, 1);
  EXPECT_EQ(t.machine.serial_count[0], 16);
  EXPECT_EQ(g_joypad.multitap[0], 1);
  EXPECT_EQ(g_joypad.iobit[1], 1);
  EXPECT_EQ(g_joypad.seat_present[3], 1);
  EXPECT_EQ(t.machine.vblank_flag, 1);
  EXPECT_EQ(g_cpu.flag_c, 1);
  EXPECT_EQ(g_cpu.e, 1);
  EXPECT_EQ(g_cpu.x, 1);
  EXPECT_EQ(g_cpu.m, 1);
  EXPECT_EQ(g_cpu.S, 0x01F0);
  EXPECT_EQ(g_cpu.X, 0x0034);
}

//-----------------------------------------------------------------------------
// Older layouts
//-----------------------------------------------------------------------------

// A version-7 file of the oldest layout, built from a version-10 body: the
// 216-byte DMA block and the 40-byte timing block, no joypad block, no vblank
// byte.
std::vector<uint8_t> legacy_image(const std::vector<uint8_t>& body, const DmaState& dma) {
  std::vector<uint8_t> image(body.begin(), body.begin() + block_offset("DMA"));
  uint8_t dma_block[kDmaLegacyStateBlockSize] = {};
  memcpy(dma_block, dma.channels, sizeof dma.channels);
  const uint32_t wait = 0x01020304;
  memcpy(dma_block + 208, &wait, 4);
  dma_block[212] = 0x55;  // busy, any nonzero
  image.insert(image.end(), dma_block, dma_block + sizeof dma_block);
  image.insert(image.end(), body.begin() + block_offset("picture unit"), body.begin() + block_offset("timing"));

  SnesLegacyTimingBlock timing{};
  timing.h_pos = 700;
  timing.scanline = 230;
  timing.apu_owed_cycles = 12.5;
  timing.h_irq_enable = 1;
  timing.nmi_enable = 1;
  timing.htime = 0x120;
  timing.vtime = 0x0C8;
  timing.nmi_latched = 1;
  timing.in_vblank = 9;
  timing.auto_joypad_enable = 3;
  timing.auto_joypad_busy = 1000;
  timing.rdmpy = 0x1111;
  timing.wrdiv = 0x2222;
  timing.rddiv = 0x3333;
  const auto* t = reinterpret_cast<const uint8_t*>(&timing);
  image.insert(image.end(), t, t + sizeof timing);
  image.insert(image.end(), body.begin() + block_offset("WRAM"), body.begin() + block_offset("joypads"));
  return image;
}

TEST_F(MachineStateTest, VersionSevenFileWithTheShortDmaBlockLoadsThroughTheLegacyPath) {
  t.scribble(18);
  const std::vector<uint8_t> body = t.save();
  const std::vector<uint8_t> image = legacy_image(body, *t.dma);
  const DmaChannel channel5 = t.dma->channels[5];
  t.scribble(19);
  t.machine.frame_at_once_hdma = 1;
  t.machine.wrmpya = 0x77;
  t.machine.irq_missed_count = 99;
  t.dma->hdma_pending = 0xFF;

  snes_set_state_version(7);
  StateStream stream = state_stream_memory(const_cast<uint8_t*>(image.data()), image.size(), kStateLoad);
  snes_serialize(&t.machine, &stream);
  ASSERT_FALSE(stream.error);
  EXPECT_EQ(stream.position, image.size());

  EXPECT_EQ(memcmp(&t.dma->channels[5], &channel5, sizeof channel5), 0);
  EXPECT_EQ(t.dma->wait_counter, 0x01020304u);
  EXPECT_EQ(t.dma->busy, 1);
  EXPECT_EQ(t.dma->hdma_pending, 0);
  EXPECT_EQ(t.machine.h_pos, 700);
  EXPECT_EQ(t.machine.scanline, 230);
  EXPECT_EQ(t.machine.apu_owed_cycles, 12.5);
  EXPECT_EQ(t.machine.h_irq_enable, 1);
  EXPECT_EQ(t.machine.v_irq_enable, 0);
  EXPECT_EQ(t.machine.htime, 0x120);
  EXPECT_EQ(t.machine.vtime, 0x0C8);
  EXPECT_EQ(t.machine.in_vblank, 1);
  EXPECT_EQ(t.machine.auto_joypad_enable, 1);
  EXPECT_EQ(t.machine.auto_joypad_busy, 1000);
  EXPECT_EQ(t.machine.rdmpy, 0x1111);
  EXPECT_EQ(t.machine.rddiv, 0x3333);
  EXPECT_EQ(t.machine.frame_at_once_hdma, 0);
  EXPECT_EQ(t.machine.wrmpya, 0);
  EXPECT_EQ(t.machine.wrio_bit7, 0);
  EXPECT_EQ(t.machine.irq_missed_count, 0u);
  EXPECT_EQ(t.machine.vblank_flag, 0);
  EXPECT_EQ(memcmp(g_wram, body.data() + block_offset("WRAM"), kWramSize), 0);
}

TEST_F(MachineStateTest, VersionNineFileLeavesTheVblankFlagClear) {
  t.scribble(20);
  t.machine.vblank_flag = 1;
  snes_set_state_version(9);
  const std::vector<uint8_t> image = t.save();
  t.scribble(21);
  t.machine.vblank_flag = 1;
  ASSERT_TRUE(t.load(image));
  EXPECT_EQ(t.machine.vblank_flag, 0);
}

TEST_F(MachineStateTest, VersionSixFileClearsThePadLatches) {
  t.scribble(22);
  snes_set_state_version(6);
  const std::vector<uint8_t> image = t.save();
  t.scribble(23);
  t.machine.strobe = 1;
  t.machine.serial_count[1] = 4;
  t.machine.latched_word[0] = 0xBEEF;
  ASSERT_TRUE(t.load(image));
  EXPECT_EQ(t.machine.strobe, 0);
  EXPECT_EQ(t.machine.serial_count[1], 0);
  EXPECT_EQ(t.machine.latched_word[0], 0);
}

//-----------------------------------------------------------------------------
// Coprocessor clocks
//-----------------------------------------------------------------------------

// Stands in for a coprocessor with a clock of its own.
struct FakeChip {
  static inline CartState* cart = nullptr;
  static inline uint64_t clock = 0;
  static inline int syncs = 0;
  static void sync(CartState* c, uint64_t master_clock) {
    if (c != cart) return;
    clock = master_clock;
    syncs++;
  }
};

struct ChipClockTest : MachineStateTest {
  void SetUp() override {
    FakeChip::cart = &t.cart;
    FakeChip::clock = 0;
    FakeChip::syncs = 0;
    g_chip_clock_sync = FakeChip::sync;
  }
  void TearDown() override { g_chip_clock_sync = nullptr; }
};

TEST_F(ChipClockTest, ResetAndLoadPutTheChipClocksOnTheMasterClock) {
  g_cpu.master_clock = 5000;
  snes_reset(&t.machine, 0);
  EXPECT_EQ(FakeChip::clock, 5000u);

  t.scribble(24);
  const std::vector<uint8_t> image = t.save();
  EXPECT_EQ(FakeChip::syncs, 1) << "saving leaves the chips alone";
  g_cpu.master_clock = 7777777;
  ASSERT_TRUE(t.load(image));
  EXPECT_EQ(FakeChip::clock, 7777777u);
  EXPECT_EQ(t.machine.machine_clock, 7777777u);

  g_cpu.master_clock = 8888888;
  EXPECT_FALSE(t.load(image, image.size() - 1));
  EXPECT_EQ(FakeChip::clock, 7777777u) << "a refused load leaves the clocks";

  snes_power_cycle(0);
  EXPECT_EQ(FakeChip::clock, 8888888u);
}

//-----------------------------------------------------------------------------
// Reset and power cycle
//-----------------------------------------------------------------------------

TEST_F(MachineStateTest, MachineResetGivesPowerOnValuesAndLeavesTheRest) {
  t.scribble(25);
  t.regs.irq_pending = 1;
  t.machine.pad1_word = 0x0ABC;
  t.machine.skip_render = 1;
  t.machine.frame_at_once_hdma = 1;
  t.machine.machine_clock = 123456;
  t.machine.irq_raised_count = 42;
  g_last_hdmaen = 0x0F;
  g_fastrom = 1;
  snes_reset(&t.machine, 1);

  EXPECT_EQ(t.regs.A, 0);
  EXPECT_EQ(t.regs.PC, 0);
  EXPECT_EQ(t.regs.S, 0x0100);
  EXPECT_EQ(t.regs.flag_e, 1);
  EXPECT_EQ(t.regs.flag_m, 1);
  EXPECT_EQ(t.regs.flag_x, 1);
  EXPECT_EQ(t.regs.flag_i, 1);
  EXPECT_EQ(t.regs.flag_d, 0);
  EXPECT_EQ(t.regs.irq_pending, 1) << "the IRQ-pending byte stays";
  EXPECT_EQ(t.machine.htime, 0x1FF);
  EXPECT_EQ(t.machine.vtime, 0x1FF);
  EXPECT_EQ(t.machine.wram_port_address, 0u);
  EXPECT_EQ(t.machine.h_pos, 0);
  EXPECT_EQ(t.machine.scanline, 0);
  EXPECT_EQ(t.machine.apu_owed_cycles, 0.0);
  EXPECT_EQ(t.machine.nmi_enable, 0);
  EXPECT_EQ(t.machine.irq_line, 0);
  EXPECT_EQ(t.machine.vblank_flag, 0);
  EXPECT_EQ(t.machine.auto_joypad_busy, 0);
  EXPECT_EQ(t.machine.latched_word[1], 0);
  EXPECT_EQ(t.machine.wrio_bit7, 1);
  EXPECT_EQ(t.machine.wrmpya, 0xFF);
  EXPECT_EQ(t.machine.rdmpy, 0xFE01);
  EXPECT_EQ(t.machine.wrdiv, 0xFFFF);
  EXPECT_EQ(t.machine.rddiv, 0x0101);
  EXPECT_EQ(g_last_hdmaen, 0);
  EXPECT_EQ(g_fastrom, 0);
  EXPECT_EQ(g_wram[0x1234], 0);
  EXPECT_EQ(t.apu->ipl_enable, 1);
  EXPECT_EQ(t.dma->channels[3].mode, 7) << "DMA registers read $FF after reset";

  EXPECT_EQ(t.machine.pad1_word, 0x0ABC);
  EXPECT_EQ(t.machine.skip_render, 1);
  EXPECT_EQ(t.machine.frame_at_once_hdma, 1);
  EXPECT_EQ(t.machine.machine_clock, 123456u);
  EXPECT_EQ(t.machine.irq_raised_count, 42u);
}

struct ResetProbe {
  static inline int resets = 0;
  static inline void* player = nullptr;
  static inline double position = 0;
  static void reset() { resets++; }
  static void init(void* p, double at) {
    player = p;
    position = at;
  }
};

TEST_F(MachineStateTest, PowerCycleRestartsTheCpuAtTheResetVector) {
  const GameInfo info = {"probe", nullptr, nullptr, nullptr,         nullptr, "save",  nullptr, nullptr,
                         nullptr, nullptr, ResetProbe::reset, 0, 0,       nullptr, nullptr, nullptr};
  int player_object = 0;
  ResetProbe::resets = 0;
  snes_set_game_info(&info);
  g_spc_player = &player_object;
  g_spc_player_init = ResetProbe::init;

  t.scribble(26);
  t.machine.pad1_word = 0x0123;
  t.machine.pad2_word = 0x0456;
  g_frame_counter = 77;
  g_cpu.master_clock = 4242424;
  const uint64_t epoch = snes_state_epoch();
  const std::vector<uint8_t> sram_before = t.sram;

  snes_power_cycle(kPowerCycleKeepSram);

  EXPECT_EQ(snes_state_epoch(), epoch + 1);
  EXPECT_EQ(g_frame_counter, 0u);
  EXPECT_FALSE(apu_frame_clock_active());
  EXPECT_EQ(g_apu_pacing.frame_start_clock, 4242424u);
  uint64_t remainder = 1, last = 0;
  snes_refresh_state(&remainder, &last);
  EXPECT_EQ(remainder, 0u);
  EXPECT_EQ(last, 4242424u);
  EXPECT_EQ(t.machine.machine_clock, 4242424u);
  EXPECT_EQ(t.sram, sram_before) << "SRAM kept";
  EXPECT_EQ(g_wram[0x0000], 0);
  EXPECT_EQ(g_wram[0x1FFFF], 0);
  EXPECT_EQ(t.machine.pad1_word, 0x0123);
  EXPECT_EQ(t.machine.pad2_word, 0x0456);

  // The CPU as the reset line leaves it; the floor reads the reset vector.
  EXPECT_EQ(g_cpu.e, 1);
  EXPECT_EQ(g_cpu.m, 1);
  EXPECT_EQ(g_cpu.x, 1);
  EXPECT_EQ(g_cpu.flag_i, 1);
  EXPECT_EQ(g_cpu.flag_d, 0);
  EXPECT_EQ(g_cpu.S, 0x01FF);
  EXPECT_EQ(g_cpu.D, 0);
  EXPECT_EQ(g_cpu.DB, 0);
  EXPECT_EQ(g_cpu.PB, 0);
  EXPECT_EQ(g_cpu.P, 0x34);
  EXPECT_EQ(snes_floor_resume_pc(), 0u);
  EXPECT_EQ(snes_floor_stopped(), 0);
  EXPECT_EQ(t.regs.S, 0x01FF);
  EXPECT_EQ(t.regs.flag_e, 1);

  EXPECT_EQ(ResetProbe::resets, 1);
  EXPECT_EQ(ResetProbe::player, &player_object);
  EXPECT_EQ(ResetProbe::position, -1.0);

  snes_power_cycle(0);
  EXPECT_EQ(t.sram, std::vector<uint8_t>(StateMachine::kSramSize, 0)) << "SRAM zeroed";
  EXPECT_EQ(ResetProbe::resets, 2);

  g_spc_player = nullptr;
  g_spc_player_init = nullptr;
  snes_set_game_info(nullptr);
}

TEST_F(MachineStateTest, CpuStartStateIsNativeWithSixteenBitRegisters) {
  snes_regs_power_on(&t.regs);
  t.regs.A = 0x5555;
  t.regs.D = 0x1234;
  t.regs.flag_d = 1;
  snes_cpu_start_state();
  EXPECT_EQ(t.regs.flag_e, 0);
  EXPECT_EQ(t.regs.flag_m, 0);
  EXPECT_EQ(t.regs.flag_x, 0);
  EXPECT_EQ(t.regs.flag_i, 1);
  EXPECT_EQ(t.regs.flag_d, 0);
  EXPECT_EQ(t.regs.S, 0x01FF);
  EXPECT_EQ(t.regs.D, 0);
  EXPECT_EQ(t.regs.A, 0x5555) << "other fields stay";
}

}  // namespace

// The SuperFX as the main CPU and the cartridge see it: the register window,
// the ROM and RAM while the GSU owns them, the GO events, reset, the save
// block and the catch-up with its re-base and IRQ run-ahead.
//
// Index of this file
// [SECTION] Register window
// [SECTION] Main-CPU side
// [SECTION] GO events
// [SECTION] Reset and save block
// [SECTION] Catch-up

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/cart/cart.h"
#include "core/cart/cart_chips.h"
#include "host/base/state_stream.h"
#include "superfx_fixture.h"

namespace {

//-----------------------------------------------------------------------------
// [SECTION] Register window
//-----------------------------------------------------------------------------

TEST(GsuRegisters, TheRegistersReadAndWriteAByteAtATime) {
  GsuBoard board;
  // Each R register takes two addresses, low byte first, so R3 sits at 3 x 2 = 6, that is $3006
  // and $3007.
  board.write(0x3006, 0x34);
  board.write(0x3007, 0x12);
  EXPECT_EQ(board.gsu->r[3].value, 0x1234);
  EXPECT_EQ(board.gsu->r[3].written, 1);
  EXPECT_EQ(board.read(0x3006), 0x34);
  EXPECT_EQ(board.read(0x3007), 0x12);
  // The window repeats every 1 KiB.
  EXPECT_EQ(board.read(0x3406), 0x34);

  // Writing $FF shows which bits a register keeps: CFGR holds on to $A0, SCMR to its low six bits.
  // The check goes to the record's field and not through the window, since a register can be
  // write-only: $3037 reads as 0 further down although its field holds $A0.
  const struct {
    uint16_t address;
    uint8_t written, read_back;
    uint8_t GsuState::*field;
  } cases[] = {
      {0x3033, 0xFF, 0x01, &GsuState::bramr}, {0x3034, 0xFF, 0x7F, &GsuState::pbr},
      {0x3037, 0xFF, 0xA0, &GsuState::cfgr},  {0x3038, 0xFF, 0xFF, &GsuState::scbr},
      {0x3039, 0xFF, 0x01, &GsuState::clsr},  {0x303A, 0xFF, 0x3F, &GsuState::scmr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "$" << std::hex << c.address);
    board.write(c.address, c.written);
    EXPECT_EQ(board.gsu->*c.field, c.read_back);
  }
  EXPECT_EQ(board.read(0x3034), 0x7F);

  // The window's read-only and unused bytes keep what they hold.
  board.write(0x3036, 0x55);
  // VCR holds 4 from reset, so a write that got through would show as $55 in the read below.
  board.write(0x303B, 0x55);
  board.write(0x303C, 0x55);
  EXPECT_EQ(board.gsu->rombr, 0);
  EXPECT_EQ(board.read(0x303B), 4) << "VCR";
  EXPECT_EQ(board.gsu->rambr, 0);
  // CFGR at $3037 still holds the $A0 the table left there, so its 0 here comes from the window
  // and not from an empty field.
  for (uint16_t unused : {0x3020, 0x3032, 0x3035, 0x3037, 0x3040, 0x30FF, 0x3300})
    EXPECT_EQ(board.read(unused), 0) << std::hex << unused;
}

TEST(GsuRegisters, ReadingSfrHighAcknowledgesTheIrq) {
  GsuBoard board;
  // Even with no instruction of its own the program reaches a STOP, and that raises the IRQ this
  // test needs.
  board.put_program({});
  board.go();
  ASSERT_TRUE(board.run_to_stop());
  ASSERT_TRUE(gsu_irq_read_flag(board.gsu));
  // $3030 has to be read before $3031: the high-byte read clears the flag, and nothing would then
  // be left to show that the low byte spares it.
  EXPECT_EQ(board.read(0x3030) & kGsuSfrG, 0);
  EXPECT_TRUE(gsu_irq_read_flag(board.gsu)) << "the low byte leaves it";
  EXPECT_EQ(board.read(0x3031) & 0x80, 0x80) << "bit 7 as it was";
  EXPECT_FALSE(gsu_irq_read_flag(board.gsu));
  EXPECT_EQ(board.read(0x3031) & 0x80, 0) << "and cleared after";
}

TEST(GsuRegisters, StoppingTheGsuByHandDropsItsCache) {
  for (bool running : {true, false}) {
    SCOPED_TRACE(running ? "running" : "stopped");
    GsuBoard board;
    board.gsu->cbr = 0x1230;
    for (uint8_t& valid : board.gsu->cache_valid) valid = 1;
    // G is the sole difference between the two cases. The write of 0 drops the cache and CBR when
    // it takes G from 1 to 0; on a stopped GSU the same write leaves both alone, and $303E and
    // $303F still give $1230.
    if (running) board.gsu->sfr |= kGsuSfrG;
    board.write(0x3030, 0x00);
    EXPECT_EQ(board.gsu->cbr, running ? 0 : 0x1230);
    EXPECT_EQ(board.gsu->cache_valid[5], running ? 0 : 1);
    EXPECT_EQ(board.read(0x303E), running ? 0x00 : 0x30);
    EXPECT_EQ(board.read(0x303F), running ? 0x00 : 0x12);
  }
}

TEST(GsuRegisters, WritingR14StartsAReadOfTheRomBuffer) {
  for (uint8_t clsr : {0, 1}) {
    GsuBoard board;
    board.write(0x3039, clsr);
    // R14's low byte is at 14 x 2 = $1C. Writing that half alone is enough to set R in SFR and
    // start the fetch, which takes 6 cycles on the slow clock and 5 with CLSR set.
    board.write(0x301C, 0x10);
    EXPECT_EQ(board.gsu->sfr & kGsuSfrR, kGsuSfrR);
    EXPECT_EQ(board.gsu->rom_buffer_delay, clsr ? 5u : 6u);
  }
}

TEST(GsuRegisters, TheCacheWindowStartsAtTheCacheBase) {
  GsuBoard board;
  board.gsu->cbr = 0x0010;
  board.write(0x3100, 0xAB);
  // The window is relative to CBR: offset 0 plus $10 lands at index $10 of the 512-byte cache.
  EXPECT_EQ(board.gsu->code_cache[0x10], 0xAB);
  EXPECT_EQ(board.read(0x3100), 0xAB);
  // Writing the last byte of a line validates it: $32F0 + $10 wraps to line 0.
  board.write(0x32FE, 0x01);
  EXPECT_EQ(board.gsu->cache_valid[0], 0);
  board.write(0x32FF, 0x01);
  EXPECT_EQ(board.gsu->cache_valid[0], 1);
  EXPECT_EQ(board.gsu->code_cache[0x0F], 0x01);
}

TEST(GsuRegisters, ANewProgramBankDropsTheCache) {
  GsuBoard board;
  for (uint8_t& valid : board.gsu->cache_valid) valid = 1;
  // CBR is a 16-bit offset without a bank, so lines cached from the old bank would pass for code
  // of the new one if their flags stayed set.
  board.write(0x3034, 0x01);
  for (uint8_t valid : board.gsu->cache_valid) ASSERT_EQ(valid, 0);
}

//-----------------------------------------------------------------------------
// [SECTION] Main-CPU side
//-----------------------------------------------------------------------------

TEST(GsuCpuSide, WhileTheGsuOwnsTheRomTheCpuReadsTheVectorPattern) {
  GsuBoard board;
  board.rom[0x1A] = 0x77;
  board.rom[0x7FEE] = 0x66;
  EXPECT_EQ(gsu_cpu_read_rom(board.gsu, 0x1A), 0x77);
  // Bit 4 of SCMR hands the ROM to the GSU, but it counts only together with G, so the image stays
  // readable until the GSU runs.
  board.gsu->scmr = 0x10;
  EXPECT_EQ(gsu_cpu_read_rom(board.gsu, 0x1A), 0x77) << "not while it is stopped";
  board.gsu->sfr |= kGsuSfrG;
  // The pattern follows the low address bits and ignores the image: an address ending in $A gives
  // 8, one ending in $E gives 12, and the odd ones tried here give 1. The words therefore read as
  // $0108 and $010C.
  EXPECT_EQ(gsu_cpu_read_rom(board.gsu, 0x1A), 8);
  // The native IRQ vector reads $010C.
  EXPECT_EQ(gsu_cpu_read_rom(board.gsu, 0x7FEE), 12);
  EXPECT_EQ(gsu_cpu_read_rom(board.gsu, 0x7FEF), 1);
  EXPECT_EQ(gsu_cpu_read_rom(board.gsu, 0x12345), 1);
}

TEST(GsuCpuSide, WhileTheGsuOwnsTheRamTheCpuReadsOpenBusButItsWritesLand) {
  GsuBoard board;
  board.ram[0x1234] = 0x42;
  EXPECT_EQ(gsu_cpu_read_ram(board.gsu, 0x1234, 0xEE), 0x42);
  board.gsu->scmr = 0x08;
  board.gsu->sfr |= kGsuSfrG;
  // The third argument is the caller's open-bus byte, which comes back unchanged while SCMR bit 3
  // and G together keep the RAM from the CPU.
  EXPECT_EQ(gsu_cpu_read_ram(board.gsu, 0x1234, 0xEE), 0xEE);
  gsu_cpu_write_ram(board.gsu, 0x1234, 0x43);
  EXPECT_EQ(board.ram[0x1234], 0x43);
  // Offsets wrap at the RAM's size.
  gsu_cpu_write_ram(board.gsu, kGsuTestRamSize + 5, 0x44);
  EXPECT_EQ(board.ram[5], 0x44);
}

// Where the map shows the image, those who read it directly (the HDMA's
// tables) get the byte; the registers and the RAM are no ROM.
TEST(GsuCpuSide, TheRomPointerFollowsTheCartridgeMap) {
  GsuBoard board;
  // Banks $00-$3F show 32 KiB each in their upper half: $3F:8000 is $3F x $8000 = $1F8000, cut by
  // the image's mask to $18000. From $40 the banks are linear: $41:ABCD is $10000 + $ABCD =
  // $1ABCD. $80:8000 and $C0:1234 mirror the banks $80 lower.
  const struct {
    uint32_t address;
    int32_t offset;  // -1: none
  } cases[] = {
      {0x008000, 0x00000}, {0x00FFFF, 0x07FFF}, {0x018000, 0x08000}, {0x808000, 0x00000}, {0x3F8000, 0x1F8000 & 0x1FFFF},
      {0x400000, 0x00000}, {0x41ABCD, 0x1ABCD}, {0x5FFFFF, 0x1FFFF}, {0xC01234, 0x01234}, {0x003030, -1},
      {0x006000, -1},      {0x000000, -1},      {0x700000, -1},      {0x71FFFF, -1},      {0x7E0000, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "$" << std::hex << c.address);
    const uint8_t* pointer = gsu_cpu_rom_pointer(board.gsu, c.address);
    if (c.offset < 0)
      EXPECT_EQ(pointer, nullptr);
    else
      EXPECT_EQ(pointer, board.rom.data() + c.offset);
  }
  // While the GSU holds the bus the image is still there.
  board.gsu->sfr |= kGsuSfrG;
  // $18 gives the GSU both ROM and RAM. A read through gsu_cpu_read_rom would now return the
  // vector pattern, whereas the pointer takes no notice of who owns the bus.
  board.gsu->scmr = 0x18;
  EXPECT_EQ(gsu_cpu_rom_pointer(board.gsu, 0x008000), board.rom.data());
  EXPECT_EQ(gsu_cpu_rom_pointer(nullptr, 0x008000), nullptr);
}

TEST(GsuCpuSide, ANullRecordIsNoChip) {
  // Reads give 0, except that the RAM read returns the caller's open-bus byte and the IRQ query
  // returns its whole limit. The calls without an expectation pass by returning at all.
  EXPECT_EQ(gsu_read_register(nullptr, 0x3030), 0);
  gsu_write_register(nullptr, 0x301F, 1);
  EXPECT_EQ(gsu_cpu_read_ram(nullptr, 0, 0x5A), 0x5A);
  EXPECT_EQ(gsu_cpu_read_rom(nullptr, 0), 0);
  EXPECT_FALSE(gsu_irq_read_flag(nullptr));
  gsu_reset(nullptr);
  gsu_run(nullptr, 100);
  EXPECT_EQ(gsu_clocks_to_irq(nullptr, 0, 77), 77u);
}

//-----------------------------------------------------------------------------
// [SECTION] GO events
//-----------------------------------------------------------------------------

TEST(GsuGoEvents, TheNewestAreCopiedOldestFirst) {
  GsuBoard board;
  for (uint32_t i = 0; i < 5000; i++) {
    // The clock is moved by hand so that each event can be told from the next. The low byte of R15
    // goes in first because the write to $301F is the GO, and it records R15 as it then stands.
    board.gsu->clock = 1000 + i;
    board.write(0x301E, static_cast<uint8_t>(i));
    board.write(0x301F, static_cast<uint8_t>(i >> 8));
  }
  GsuGoEvent events[10];
  // The copy takes no GSU argument: the ring is shared by every board in the process and may hold
  // events of earlier tests. Only the newest entries can be relied on here, PCs 4990 to 4999.
  ASSERT_EQ(gsu_copy_go_events(events, 10), 10u);
  for (uint32_t i = 0; i < 10; i++) {
    EXPECT_EQ(events[i].pc, 4990 + i);
    EXPECT_EQ(events[i].go_clock, 1000 + 4990 + i);
    // gsu_run is never called in this test, so no STOP has filled this in.
    EXPECT_EQ(events[i].stop_clock, 0u);
  }
  EXPECT_EQ(board.gsu->replay.last_go_pc, 4999);
  EXPECT_EQ(gsu_copy_go_events(events, 0), 0u);
  EXPECT_EQ(gsu_copy_go_events(events, -3), 0u);
  std::vector<GsuGoEvent> all(5000);
  // Asking for more than the ring holds returns its size. The oldest event left is number 5000 -
  // 4096 = 904; the ones before it were overwritten.
  EXPECT_EQ(gsu_copy_go_events(all.data(), 5000), kGsuGoRingSize) << "the ring holds 4096";
  EXPECT_EQ(all[kGsuGoRingSize - 1].pc, 4999u);
  EXPECT_EQ(all[0].pc, 5000u - kGsuGoRingSize);
}

TEST(GsuGoEvents, AStopNotesTheClockItHappenedAt) {
  GsuBoard board;
  board.put_program({0x01, 0x01});
  board.gsu->pbr = 0x00;
  board.gsu->clock = 50000;
  board.go();
  // What the GSU still owes after the STOP is time it has not reached yet.
  gsu_run(board.gsu, 50000 + 200);
  // The run goes on to 50200, far past the end of the job. The noted clock must therefore be the
  // target less the time still owed when the STOP ran: 50200 - 176 = 50024.
  EXPECT_EQ(board.gsu->sfr & kGsuSfrG, 0);
  GsuGoEvent event;
  ASSERT_EQ(gsu_copy_go_events(&event, 1), 1u);
  EXPECT_EQ(event.pc, 0x008000u);
  EXPECT_EQ(event.go_clock, 50000u);
  // NOP, NOP, NOP, STOP: four fetches of 6 before the STOP runs.
  EXPECT_EQ(event.stop_clock, 50000u + 4 * 6);
}

//-----------------------------------------------------------------------------
// [SECTION] Reset and save block
//-----------------------------------------------------------------------------

void hook_nothing(GsuState*, uint32_t, void*) {}

// gsu_reset clears the record but carries over what the set-up bound to it. Each field checked for
// either fate is first given a value that differs from its reset value, so that a lost binding or
// a leftover of chip state shows. A new field in the record needs a decision on which side it
// belongs.
TEST(GsuReset, KeepsWhatTheSetUpBoundAndClearsTheChip) {
  GsuBoard board;
  GsuState* gsu = board.gsu;
  GsuPcHook hooks[1] = {{0x008000, hook_nothing, nullptr}};
  GsuState snapshot{};
  uint8_t snapshot_ram[16];
  uint8_t wide[16], mask[16];
  GsuCapture capture{};
  capture.start_result = 1;
  capture.run_flag = 1;
  capture.trigger_pc = 0x1234;
  gsu->pc_hooks = hooks;
  gsu->pc_hook_count = 1;
  gsu->reserved5 = 0xBEEF;
  gsu->replay_mode = kGsuReplayWidescreen;
  gsu->wide_pixels = wide;
  gsu->wide_mask = mask;
  gsu->setup_words[0] = 11;
  gsu->setup_words[1] = 22;
  gsu->replay.snapshot_record = &snapshot;
  gsu->replay.snapshot_ram = snapshot_ram;
  gsu->replay.margin = 32;
  gsu->replay.wide_height = 192;
  gsu->replay.trigger_pc = 0x8000;
  gsu->capture = &capture;
  // And the chip's own state, which goes.
  gsu->r[5].value = 0x5555;
  gsu->sfr = 0xFFFF;
  gsu->clock = 12345;
  gsu->owed = 99;
  gsu->irq_read = 1;
  gsu->step_count = 7;
  gsu->cache_valid[3] = 1;
  gsu->hook_redirected = 1;
  // Cleared to show that reset works the mask out again from rom_size instead of carrying the old
  // one over.
  gsu->rom_mask = 0;

  gsu_reset(gsu);
  EXPECT_EQ(gsu->rom, board.rom.data());
  EXPECT_EQ(gsu->rom_size, kGsuTestRomSize);
  EXPECT_EQ(gsu->rom_mask, kGsuTestRomSize - 1);
  EXPECT_EQ(gsu->ram, board.ram.data());
  EXPECT_EQ(gsu->ram_mask, kGsuTestRamSize - 1);
  EXPECT_EQ(gsu->pc_hooks, hooks);
  EXPECT_EQ(gsu->pc_hook_count, 1);
  EXPECT_EQ(gsu->reserved5, 0xBEEF);
  EXPECT_EQ(gsu->replay_mode, kGsuReplayWidescreen);
  EXPECT_EQ(gsu->wide_pixels, wide);
  EXPECT_EQ(gsu->wide_mask, mask);
  EXPECT_EQ(gsu->setup_words[0], 11u);
  EXPECT_EQ(gsu->setup_words[1], 22u);
  EXPECT_EQ(gsu->replay.snapshot_record, &snapshot);
  EXPECT_EQ(gsu->replay.snapshot_ram, snapshot_ram);
  EXPECT_EQ(gsu->replay.margin, 32);
  EXPECT_EQ(gsu->replay.wide_height, 0) << "the set-up sets it again";
  EXPECT_EQ(gsu->replay.trigger_pc, 0);
  EXPECT_EQ(gsu->capture, &capture);
  // Reset reaches through the kept pointer and disarms the capture, so that a run armed before it
  // does not start afterwards.
  EXPECT_EQ(capture.start_result, 0);
  EXPECT_EQ(capture.run_flag, 0);
  EXPECT_EQ(capture.trigger_pc, 0x1234) << "the rest of the capture is the set-up's";

  EXPECT_EQ(gsu->r[5].value, 0);
  EXPECT_EQ(gsu->sfr, 0);
  EXPECT_EQ(gsu->clock, 0u);
  EXPECT_EQ(gsu->owed, 0);
  EXPECT_EQ(gsu->irq_read, 0);
  EXPECT_EQ(gsu->step_count, 0u);
  EXPECT_EQ(gsu->cache_valid[3], 0);
  EXPECT_EQ(gsu->hook_redirected, 0);
  // These are the chip values that do not reset to zero. A pixel cache's offset of 0 would mean
  // the first eight pixels of the screen, hence $FFFF. A pipeline of 1 is a NOP, which a GO
  // executes before the program's first own opcode.
  EXPECT_EQ(gsu->vcr, 4);
  EXPECT_EQ(gsu->primary.offset, 0xFFFF);
  EXPECT_EQ(gsu->secondary.offset, 0xFFFF);
  EXPECT_EQ(gsu->pipeline, 1);
  EXPECT_EQ(gsu->current_pc, kGsuStoppedPc);
}

// Serializes twice: the first pass has no memory behind it and only advances the position, which
// gives the size for the second.
std::vector<uint8_t> save_block(GsuState* gsu) {
  StateStream sizing = state_stream_memory(nullptr, 0, kStateSave);
  gsu_serialize(gsu, &sizing);
  std::vector<uint8_t> bytes(sizing.position);
  StateStream save = state_stream_memory(bytes.data(), bytes.size(), kStateSave);
  gsu_serialize(gsu, &save);
  EXPECT_FALSE(save.error);
  return bytes;
}

// Takes the block by value, so the stream gets a writable buffer while the caller may pass a const
// block or a temporary. Returns false if the stream reports an error, as it does when the block is
// too short.
bool load_block(GsuState* gsu, std::vector<uint8_t> bytes) {
  StateStream load = state_stream_memory(bytes.data(), bytes.size(), kStateLoad);
  gsu_serialize(gsu, &load);
  return !load.error;
}

TEST(GsuSaveBlock, IsOneTransferOf696BytesFromR0ToTheIrqReadFlag) {
  GsuBoard board;
  GsuState* gsu = board.gsu;
  gsu->r[15].value = 0x8123;
  gsu->pbr = 0x01;
  gsu->sfr = kGsuSfrG | kGsuSfrCy;
  gsu->code_cache[511] = 0x99;
  gsu->secondary.colours[7] = 3;
  gsu->clock = 0x1122334455667788u;
  gsu->owed = -3;
  gsu->irq_read = 1;
  const std::vector<uint8_t> bytes = save_block(gsu);
  ASSERT_EQ(bytes.size(), kGsuSaveBlockSize);
  // The block is the record's own memory starting at r, so the order and size of the fields up to
  // irq_read are the file format. Moving or resizing one of them changes what older states load
  // into.
  EXPECT_EQ(memcmp(bytes.data(), gsu->r, kGsuSaveBlockSize), 0);

  GsuBoard other;
  other.gsu->hook_redirected = 1;
  ASSERT_TRUE(load_block(other.gsu, bytes));
  EXPECT_EQ(memcmp(other.gsu->r, gsu->r, kGsuSaveBlockSize), 0);
  EXPECT_EQ(other.gsu->owed, -3);
  EXPECT_EQ(other.gsu->clock, 0x1122334455667788u);
  // The pipelined opcode came from the byte before R15.
  EXPECT_EQ(other.gsu->current_pc, 0x018122u);
  EXPECT_EQ(other.gsu->hook_redirected, 0);
  EXPECT_EQ(other.gsu->rom, other.rom.data()) << "the binding is not in the block";

  gsu->sfr = 0;
  ASSERT_TRUE(load_block(other.gsu, save_block(gsu)));
  EXPECT_EQ(other.gsu->current_pc, kGsuStoppedPc) << "stopped";

  // A short block is refused, the record's indexes stay in range whatever a
  // file holds.
  std::vector<uint8_t> corrupt = bytes;
  // Both bytes select one of the sixteen R registers, so a raw $FF would index past the array. The
  // load still succeeds; it has to bring the values below 16 itself. Subtracting the offset of r
  // turns a place in the record into a place in the block.
  corrupt[offsetof(GsuState, sreg) - offsetof(GsuState, r)] = 0xFF;
  corrupt[offsetof(GsuState, dreg) - offsetof(GsuState, r)] = 0x40;
  ASSERT_TRUE(load_block(other.gsu, corrupt));
  EXPECT_LT(other.gsu->sreg, 16);
  EXPECT_LT(other.gsu->dreg, 16);
  EXPECT_FALSE(load_block(other.gsu, std::vector<uint8_t>(100)));
}

TEST(GsuSaveBlock, MovesWithTheCartridgeOnlyFromStateVersionNine) {
  GsuBoard board;
  CartState cart{};
  cart.mapper_type = kMapperSuperFx;
  cart.superfx = board.gsu;
  // The chip table is shared by the whole process, so the entry found here is put back at the end
  // for whatever runs next.
  const CartChipOps* installed = g_cart_chip_ops[kCartChipSuperFx];
  cart_install_chip(kCartChipSuperFx, &kSuperFxChipOps);
  for (uint32_t version : {8u, 9u, 10u}) {
    SCOPED_TRACE(version);
    StateStream sizing = state_stream_memory(nullptr, 0, kStateSave);
    cart_serialize_version(&cart, &sizing, version);
    // For this cartridge the chip's block is all that is written, and at version 8 not a single
    // byte.
    EXPECT_EQ(sizing.position, version >= 9 ? kGsuSaveBlockSize : 0u);

    // At version 8 a load leaves the GSU alone.
    board.gsu->r[1].value = 0x1111;
    // A block of zeros makes the load visible: R1 falls to 0 where the block is read and keeps
    // $1111 where it is not. R1 is set again on each turn because the load at version 9 clears it.
    std::vector<uint8_t> zeros(kGsuSaveBlockSize, 0);
    StateStream load = state_stream_memory(zeros.data(), zeros.size(), kStateLoad);
    cart_serialize_version(&cart, &load, version);
    EXPECT_EQ(board.gsu->r[1].value, version >= 9 ? 0 : 0x1111);
  }
  cart_install_chip(kCartChipSuperFx, installed);
}

//-----------------------------------------------------------------------------
// [SECTION] Catch-up
//-----------------------------------------------------------------------------

TEST(GsuCatchUp, AStoppedGsuDrainsItsDebtInStepsOfSix) {
  GsuBoard board;
  board.gsu->clock = 1000;
  gsu_run(board.gsu, 1020);
  EXPECT_EQ(board.gsu->clock, 1020u);
  EXPECT_EQ(board.gsu->owed, 2) << "20 - 3 x 6";
  EXPECT_EQ(board.gsu->step_count, 0u) << "idle steps execute nothing";
  gsu_run(board.gsu, 1023);
  // 2 + 3 = 5 is still short of a step and stays owed. The single clock of the next call makes it
  // 6, which pays for one step and leaves 0.
  EXPECT_EQ(board.gsu->owed, 5);
  gsu_run(board.gsu, 1024);
  EXPECT_EQ(board.gsu->owed, 0);
}

TEST(GsuCatchUp, AStoreStillBufferedAtStopLandsInTheIdleStepsAfter) {
  GsuBoard board;
  board.put_cache({0x31, 0x00});  // STW (R1), STOP, from the cache
  board.gsu->r[0].value = 0xBEEF;
  board.gsu->r[1].value = 0x0040;
  board.go(0x0000);
  // NOP (a hit of 2), STW (a hit and the wait of its high byte, 6), STOP (a
  // hit): the high byte has 4 cycles to go.
  gsu_run(board.gsu, 2 + 8 + 2 + 4);
  ASSERT_EQ(board.gsu->sfr & kGsuSfrG, 0);
  // The STOP is reached after 2 + 8 + 2 = 12 of the 16 clocks. The 4 left over do not pay for an
  // idle step of 6, so the buffer has not moved since.
  EXPECT_EQ(board.gsu->ram_buffer_delay, 4u) << "the high byte is still on its way";
  EXPECT_EQ(board.ram[0x41], 0);
  // 4 owed and 12 new clocks pay for two idle steps, and the first already covers the 4 cycles the
  // high byte was waiting for.
  gsu_run(board.gsu, 2 + 8 + 2 + 4 + 12);
  EXPECT_EQ(board.ram16(0x40), 0xBEEF);
  EXPECT_EQ(board.gsu->ram_buffer_delay, 0u);
}

TEST(GsuCatchUp, AClockBehindTheGsusVoidsTheDebt) {
  GsuBoard board;
  board.gsu->clock = 5000;
  board.gsu->owed = 4;
  // The target lies 1000 clocks behind the GSU. There is nothing to run, so the GSU takes over the
  // earlier clock and forgets the 4 it owed.
  gsu_run(board.gsu, 4000);
  EXPECT_EQ(board.gsu->clock, 4000u);
  EXPECT_EQ(board.gsu->owed, 0);
}

TEST(GsuCatchUp, OneCallRunsAtMostTwoMillionStepsAndLeavesTheRestOwed) {
  GsuBoard board;
  // The offset $FE is -2, back over the branch's own two bytes. The NOP after it is already in the
  // pipeline and runs on every turn.
  board.put_program({0x05, 0xFE, 0x01});  // BRA to itself
  board.go();
  // The job never stops and the time asked for is far more than two million steps use up, so only
  // the step limit ends the call. G stays set and the debt stands, which lets a later call carry
  // on.
  gsu_run(board.gsu, 100000000);
  EXPECT_EQ(board.gsu->step_count, 2000000u);
  EXPECT_GT(board.gsu->owed, 0);
  EXPECT_EQ(board.gsu->sfr & kGsuSfrG, kGsuSfrG);
}

TEST(GsuCatchUp, TheRebasePutsTheClockOnTheMasterClockAndKeepsTheDebt) {
  GsuBoard board;
  board.gsu->owed = 4;
  ASSERT_NE(kSuperFxChipOps.rebase, nullptr);
  kSuperFxChipOps.rebase(board.gsu, 7000000);
  EXPECT_EQ(board.gsu->clock, 7000000u);
  EXPECT_EQ(board.gsu->owed, 4);
  // So the next catch-up runs only the time since.
  gsu_run(board.gsu, 7000010);
  // 4 owed and 10 new clocks make 14, which is two idle steps of 6 with 2 left. Without the
  // re-base the GSU would have tried to catch up all seven million.
  EXPECT_EQ(board.gsu->owed, 2);
}

// IWT R12,#100; IWT R13,#$8006; LOOP with a NOP after it; STOP: 12 master
// clocks a turn on the slow clock from ROM.
void put_long_job(GsuBoard& board) { board.put_program({0xFC, 100, 0x00, 0xFD, 0x06, 0x80, 0x3C, 0x01}); }

TEST(GsuIrqRunAhead, TheGsuIsRunToWhereItRaisesItsIrq) {
  GsuBoard board;
  put_long_job(board);
  board.gsu->clock = 10000;
  board.go();
  ASSERT_NE(kSuperFxChipOps.clocks_to_irq, nullptr);
  // This is more than a query: it runs the GSU forward to its STOP, or for the limit if that comes
  // first, and returns the distance from the clock passed in. The caller has to count the GSU as
  // already being there.
  const uint64_t to_irq = kSuperFxChipOps.clocks_to_irq(board.gsu, 10000, 1000000);
  EXPECT_TRUE(gsu_irq_read_flag(board.gsu));
  GsuGoEvent event;
  ASSERT_EQ(gsu_copy_go_events(&event, 1), 1u);
  EXPECT_EQ(to_irq, event.stop_clock - 10000) << "where the STOP was";
  // The 100 turns alone take 1200 clocks. The two loads before them and the STOP behind them must
  // fit into the next 100.
  EXPECT_GT(to_irq, 100u * 12);
  EXPECT_LT(to_irq, 100u * 12 + 100);
  EXPECT_EQ(board.gsu->clock, 10000 + to_irq) << "the GSU is at its STOP, with nothing owed beyond it";
  EXPECT_EQ(board.gsu->owed, 0);
  // The catch-up to the wake-up gives it nothing more.
  const uint64_t steps = board.gsu->step_count;
  // The GSU's clock already stands at this target, so the catch-up finds no time to run and the
  // step count must not move.
  gsu_run(board.gsu, 10000 + to_irq);
  EXPECT_EQ(board.gsu->step_count, steps);
  EXPECT_EQ(kSuperFxChipOps.clocks_to_irq(board.gsu, 10000 + to_irq, 500), 0u) << "raised already";
}

TEST(GsuIrqRunAhead, NoIrqWithinTheLimitRunsTheGsuToTheLimit) {
  const struct {
    const char* what;
    bool masked, started;
    uint64_t limit;
    bool runs_to_limit;
  } cases[] = {
      {"a job longer than the limit", false, true, 500, true},
      {"a masked IRQ", true, true, 1000000, false},
      {"a stopped GSU", false, false, 1000000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    GsuBoard board;
    put_long_job(board);
    board.gsu->clock = 10000;
    // Bit 7 of CFGR masks the IRQ. The job would reach its STOP well within a million clocks, yet
    // the flag stays clear and the whole limit comes back.
    if (c.masked) board.write(0x3037, 0x80);
    if (c.started) board.go();
    EXPECT_EQ(gsu_clocks_to_irq(board.gsu, 10000, c.limit), c.limit);
    EXPECT_FALSE(gsu_irq_read_flag(board.gsu));
    // The other two cases promise only the returned limit and a clear flag, so where their clock
    // ends up is left unchecked.
    if (!c.runs_to_limit) continue;
    EXPECT_EQ(board.gsu->clock, 10000 + c.limit);
    // The job needs over 1200 clocks and gets 500. It is cut between steps, so what remains owed
    // is less than one fetch of 6.
    EXPECT_LT(board.gsu->owed, 6);
  }
}

}  // namespace

#include "game/snes_init_rom.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/bus/bus.h"
#include "core/bus/dma.h"
#include "core/bus/joypad.h"
#include "core/cart/cart.h"
#include "core/console/frame.h"
#include "core/cpu/interp.h"
#include "core/machine/machine.h"
#include "core/ppu/ppu.h"
#include "core/sound/apu.h"
#include "core/sound/sdsp.h"
#include "core/sound/spc700.h"
#include "game/rom_image.h"
#include "rom_fixture.h"

namespace {

RomSpec lorom_with_sram(uint32_t size, uint8_t sram_code) {
  RomSpec shape;
  shape.size = size;
  shape.chip_type = 0x02;
  shape.sram_size_code = sram_code;
  shape.reset_vector = 0x8123;
  return shape;
}

RomSpec hirom_spec(uint32_t size) {
  RomSpec shape;
  shape.size = size;
  shape.header_offset = 0xFFC0;
  shape.map_mode = 0x21;
  shape.reset_vector = 0xC000;
  return shape;
}

//-----------------------------------------------------------------------------
// Wiring
//-----------------------------------------------------------------------------

TEST(SnesInitWiring, RecordsAndGlobalsDesignateOneMachine) {
  BuiltMachine built;
  ASSERT_TRUE(built.build(build_rom(lorom_with_sram(256 * kKiB, 3))));
  SnesState* machine = g_snes;
  ASSERT_NE(machine, nullptr);
  ASSERT_NE(machine->regs, nullptr);
  ASSERT_NE(machine->apu, nullptr);
  ASSERT_NE(machine->ppu, nullptr);
  ASSERT_NE(machine->dma, nullptr);
  ASSERT_NE(machine->cart, nullptr);

  // One WRAM buffer.
  EXPECT_EQ(machine->wram, g_wram);
  EXPECT_EQ(g_cpu.wram, g_wram);
  // SRAM and ROM as the cartridge holds them.
  const CartState* cart = machine->cart;
  EXPECT_EQ(cart->mapper_type, kMapperLoRom);
  EXPECT_EQ(cart->rom_size, 256 * kKiB);
  ASSERT_NE(cart->sram, nullptr);
  EXPECT_EQ(cart->sram_size, 8 * kKiB);
  EXPECT_EQ(g_sram, cart->sram);
  EXPECT_EQ(g_sram_size, static_cast<int32_t>(cart->sram_size));
  EXPECT_EQ(g_rom, cart->rom);
  // DMA and picture unit.
  EXPECT_EQ(g_dma, machine->dma);
  EXPECT_EQ(g_ppu, machine->ppu);
  EXPECT_EQ(machine->dma->machine, machine);
  // The chips follow the CPU's master clock.
  EXPECT_EQ(cart->clock, &g_cpu.master_clock);
  // The start-state register block is the machine's.
  EXPECT_EQ(g_start_regs, machine->regs);
  // The sound unit's two chips.
  ASSERT_NE(machine->apu->spc, nullptr);
  ASSERT_NE(machine->apu->dsp, nullptr);
  EXPECT_EQ(machine->apu->spc->apu, machine->apu);
  EXPECT_EQ(machine->apu->dsp->sound_ram, machine->apu->ram);
  // No coprocessor records on a plain board.
  EXPECT_EQ(cart->superfx, nullptr);
  EXPECT_EQ(cart->cx4, nullptr);
  EXPECT_EQ(cart->dsp1, nullptr);
  EXPECT_EQ(cart->sa1, nullptr);
  EXPECT_EQ(cart->sdd1, nullptr);
}

TEST(SnesInitWiring, WithoutSramTheCoreSeesNone) {
  BuiltMachine built;
  ASSERT_TRUE(built.build(build_rom(hirom_spec(128 * kKiB))));
  EXPECT_EQ(g_snes->cart->mapper_type, kMapperHiRom);
  EXPECT_EQ(g_snes->cart->sram, nullptr);
  EXPECT_EQ(g_snes->cart->sram_size, 0u);
  EXPECT_EQ(g_sram, nullptr);
  EXPECT_EQ(g_sram_size, 0);
  EXPECT_EQ(snes_sram_offset(0x20, 0x6000), -1);
}

//-----------------------------------------------------------------------------
// The cartridge's own copy of the image
//-----------------------------------------------------------------------------

TEST(SnesInitRom, TheCopyOutlivesTheCallersBytesAndDropsTheCopierHeader) {
  BuiltMachine built;
  RomSpec shape = lorom_with_sram(64 * kKiB, 0);
  shape.copier_header = true;
  std::vector<uint8_t> expected;
  {
    std::vector<uint8_t> bytes = build_rom(shape);
    expected.assign(bytes.begin() + 512, bytes.end());
    ASSERT_TRUE(built.build(bytes));
    EXPECT_NE(g_snes->cart->rom, bytes.data() + 512);
    // The caller's buffer goes here; the address sanitizer sees any read of it.
  }
  const CartState* cart = g_snes->cart;
  ASSERT_EQ(cart->rom_size, expected.size());
  for (uint32_t i = 0; i < cart->rom_size; i++) ASSERT_EQ(cart->rom[i], expected[i]) << "offset " << i;
  // Through the bus: LoROM $00:8000 is image offset 0, $01:8000 offset $8000.
  EXPECT_EQ(snes_cpu_read8(&g_cpu, 0x00, 0x8000), expected[0]);
  EXPECT_EQ(snes_cpu_read8(&g_cpu, 0x01, 0x8005), expected[0x8005]);

  const RomLayout* layout = snes_machine_rom_layout();
  ASSERT_NE(layout, nullptr);
  EXPECT_EQ(layout->image, cart->rom);
  EXPECT_EQ(layout->copier_header, 512u);
}

TEST(SnesInitRom, PaddingRepeatsTheImageStartPastItsEnd) {
  BuiltMachine built;
  const std::vector<uint8_t> bytes = build_rom(hirom_spec(64 * kKiB));
  ASSERT_TRUE(built.build(bytes));
  const CartState* cart = g_snes->cart;
  EXPECT_EQ(cart->rom[cart->rom_size], bytes[0]);
  EXPECT_EQ(cart->rom[cart->rom_size + 1], bytes[1]);
  // A 16-bit read of the image's last byte takes its high byte from the
  // padding, not from past the buffer.
  const uint16_t word = snes_cpu_read16(&g_cpu, 0xC0, 0xFFFF);
  EXPECT_EQ(word & 0xFF, bytes[0xFFFF]);
}

//-----------------------------------------------------------------------------
// Reset state
//-----------------------------------------------------------------------------

TEST(SnesInitReset, TheCpuStartsAsTheConsoleResetLeavesIt) {
  BuiltMachine built;
  g_cpu.master_clock = 123456;  // whatever an earlier machine left
  g_cpu.A = 0x1234;
  ASSERT_TRUE(built.build(build_rom(lorom_with_sram(128 * kKiB, 0))));
  EXPECT_EQ(g_cpu.e, 1);
  EXPECT_EQ(g_cpu.m, 1);
  EXPECT_EQ(g_cpu.x, 1);
  EXPECT_EQ(g_cpu.flag_i, 1);
  EXPECT_EQ(g_cpu.flag_d, 0);
  EXPECT_EQ(g_cpu.S, 0x01FF);
  EXPECT_EQ(g_cpu.D, 0);
  EXPECT_EQ(g_cpu.DB, 0);
  EXPECT_EQ(g_cpu.PB, 0);
  EXPECT_EQ(g_cpu.A, 0);
  EXPECT_EQ(g_cpu.P, 0x34);
  EXPECT_EQ(g_cpu.master_clock, 0u);
  EXPECT_EQ(g_snes->machine_clock, 0u);

  const InterpRegs* regs = g_snes->regs;
  EXPECT_EQ(regs->flag_e, 1);
  EXPECT_EQ(regs->flag_m, 1);
  EXPECT_EQ(regs->flag_x, 1);
  EXPECT_EQ(regs->flag_i, 1);
  EXPECT_EQ(regs->flag_d, 0);
  EXPECT_EQ(regs->S, 0x01FF);
  EXPECT_EQ(regs->D, 0);
  EXPECT_EQ(regs->PB, 0);
  EXPECT_EQ(regs->DB, 0);
  // PC stays 0 in the block: the floor takes it from the reset vector.
  EXPECT_EQ(regs->PC, 0);
  EXPECT_EQ(snes_read(g_snes, 0x00FFFC) | snes_read(g_snes, 0x00FFFD) << 8, 0x8123);

  // The floor has not started: its first frame reads the reset vector, which
  // the cartridge shows at $00:FFFC.
  EXPECT_EQ(snes_floor_resume_pc(), 0u);
  EXPECT_EQ(snes_floor_stopped(), 0);
  EXPECT_EQ(snes_read(g_snes, 0x00FFFC), 0x23);
  EXPECT_EQ(snes_read(g_snes, 0x00FFFD), 0x81);
}

// The machine's registers as the program reads them after reset.
struct RegisterCase {
  uint16_t address;
  uint8_t value;
};

const RegisterCase kResetRegisterReads[] = {
    {0x4214, 0x01}, {0x4215, 0x01},  // RDDIV $0101
    {0x4216, 0x01}, {0x4217, 0xFE},  // RDMPY $FE01
    {0x4300, 0xFF}, {0x4375, 0xFF},  // DMA channel registers
};

TEST(SnesInitReset, EveryPartIsInItsResetState) {
  BuiltMachine built;
  for (uint32_t i = 0; i < kWramSize; i++) g_wram[i] = 0x5A;
  ASSERT_TRUE(built.build(build_rom(lorom_with_sram(128 * kKiB, 5))));
  const SnesState* machine = g_snes;
  EXPECT_EQ(machine->htime, 0x1FF);
  EXPECT_EQ(machine->vtime, 0x1FF);
  EXPECT_EQ(machine->wrmpya, 0xFF);
  EXPECT_EQ(machine->rdmpy, 0xFE01);
  EXPECT_EQ(machine->wrdiv, 0xFFFF);
  EXPECT_EQ(machine->rddiv, 0x0101);
  EXPECT_EQ(machine->wrio_bit7, 1);
  EXPECT_EQ(machine->h_pos, 0);
  EXPECT_EQ(machine->scanline, 0);
  EXPECT_EQ(machine->nmi_enable, 0);
  for (const RegisterCase& c : kResetRegisterReads)
    EXPECT_EQ(snes_cpu_read8(&g_cpu, 0x00, c.address), c.value) << std::hex << c.address;

  for (uint32_t i = 0; i < kWramSize; i++) ASSERT_EQ(g_wram[i], 0) << "WRAM " << i;
  for (uint32_t i = 0; i < machine->cart->sram_size; i++) ASSERT_EQ(machine->cart->sram[i], 0) << "SRAM " << i;

  // Sound unit: IPL ROM mapped, the SPC700 about to run it, the S-DSP muted.
  EXPECT_EQ(machine->apu->ipl_enable, 1);
  EXPECT_EQ(machine->apu->spc->pc, 0xFFC0);
  EXPECT_EQ(machine->apu->dsp->mute, 1);
  EXPECT_EQ(machine->apu->dsp->registers[0x7C], 0xFF);  // ENDX
  // Picture unit: VRAM steps by one word.
  EXPECT_EQ(machine->ppu->vram_step, 1);
  // Both port IOBits high, as after WRIO = $FF.
  EXPECT_EQ(g_joypad.iobit[0], 1);
  EXPECT_EQ(g_joypad.iobit[1], 1);
  EXPECT_EQ(g_frame_counter, 0u);
  EXPECT_EQ(g_last_hdmaen, 0);
}

//-----------------------------------------------------------------------------
// Many machines in one process
//-----------------------------------------------------------------------------

TEST(SnesInitLifecycle, ABuildReplacesTheEarlierMachineWithAFreshOne) {
  BuiltMachine built;
  ASSERT_TRUE(built.build(build_rom(lorom_with_sram(128 * kKiB, 3))));
  g_wram[0x100] = 0x77;
  g_snes->cart->sram[5] = 0x66;
  g_frame_counter = 42;
  snes_floor_set_resume_pc(0x00C000);

  ASSERT_TRUE(built.build(build_rom(hirom_spec(256 * kKiB))));
  ASSERT_NE(g_snes, nullptr);
  EXPECT_EQ(g_snes->cart->mapper_type, kMapperHiRom);
  EXPECT_EQ(g_sram, nullptr);
  EXPECT_EQ(g_wram[0x100], 0);
  EXPECT_EQ(g_frame_counter, 0u);
  EXPECT_EQ(snes_floor_resume_pc(), 0u);
  EXPECT_EQ(snes_read(g_snes, 0x00FFFC) | snes_read(g_snes, 0x00FFFD) << 8, 0xC000);
}

TEST(SnesInitLifecycle, ARefusedImageLeavesTheMachineAsItWas) {
  BuiltMachine built;
  ASSERT_TRUE(built.build(build_rom(lorom_with_sram(128 * kKiB, 0))));
  SnesState* machine = g_snes;
  const uint8_t* rom = g_rom;
  const std::vector<uint8_t> garbage(64 * kKiB, 0xFF);
  testing::internal::CaptureStderr();
  EXPECT_EQ(SnesInit(garbage.data(), garbage.size()), 0);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(said, "SnesInit: no plausible cartridge header at $7FC0 or $FFC0\n");
  EXPECT_EQ(g_snes, machine);
  EXPECT_EQ(g_rom, rom);
}

TEST(SnesInitLifecycle, DestroyClearsTheCoresPointers) {
  {
    BuiltMachine built;
    ASSERT_TRUE(built.build(build_rom(lorom_with_sram(64 * kKiB, 3))));
  }
  EXPECT_EQ(g_snes, nullptr);
  EXPECT_EQ(g_dma, nullptr);
  EXPECT_EQ(g_ppu, nullptr);
  EXPECT_EQ(g_rom, nullptr);
  EXPECT_EQ(g_sram, nullptr);
  EXPECT_EQ(g_sram_size, 0);
  EXPECT_EQ(g_start_regs, nullptr);
  EXPECT_EQ(snes_machine_rom_layout(), nullptr);
  snes_machine_destroy();  // nothing left: nothing happens
  EXPECT_EQ(g_snes, nullptr);
}

// What the host sees when it hands over something the machine cannot be
// built from.
struct RefusalCase {
  const char* name;
  std::vector<uint8_t> bytes;
  const char* said;
};

std::vector<RefusalCase> refusal_cases() {
  RomSpec obc1;
  obc1.size = 1 * kMiB;
  obc1.chip_type = 0x25;
  return {
      {"empty", {}, "SnesInit: empty ROM image\n"},
      {"OBC1", build_rom(obc1), "SnesInit: cartridges with the OBC1 chip are not supported (chip type $25)\n"},
  };
}

TEST(SnesInitLifecycle, RefusalsSayWhyAndBuildNothing) {
  for (const RefusalCase& c : refusal_cases()) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStderr();
    EXPECT_EQ(SnesInit(c.bytes.data(), c.bytes.size()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.said);
    EXPECT_EQ(g_snes, nullptr);
  }
}

}  // namespace

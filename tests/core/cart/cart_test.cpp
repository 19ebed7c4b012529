#include "core/cart/cart.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cart_fixture.h"
#include "core/bus/bus.h"
#include "host/base/state_stream.h"

namespace {

constexpr int64_t kNone = -1;

std::string where(uint8_t bank, uint16_t address) {
  char text[16];
  snprintf(text, sizeof text, "$%02X:%04X", bank, address);
  return text;
}

//-----------------------------------------------------------------------------
// Address -> ROM offset, by mapper and image size
//-----------------------------------------------------------------------------

struct RomCase {
  uint8_t mapper;
  uint32_t rom_size;
  uint32_t sram_size;
  uint8_t bank;
  uint16_t address;
  int64_t offset;  // kNone: the map gives no ROM pointer
};

const RomCase kRomCases[] = {
    // LoROM, 32 KiB a bank in the upper halves; the image repeats past its end.
    {kMapperLoRom, 256 * kKiB, 0, 0x00, 0x8000, 0x000000},
    {kMapperLoRom, 256 * kKiB, 0, 0x00, 0xFFFF, 0x007FFF},
    {kMapperLoRom, 256 * kKiB, 0, 0x07, 0xFFFF, 0x03FFFF},
    {kMapperLoRom, 256 * kKiB, 0, 0x08, 0x8000, 0x000000},
    {kMapperLoRom, 256 * kKiB, 0, 0x80, 0x8000, 0x000000},
    {kMapperLoRom, 256 * kKiB, 0, 0x00, 0x7FFF, kNone},
    {kMapperLoRom, 256 * kKiB, 0, 0x71, 0x1234, 0x009234},
    {kMapperLoRom, 256 * kKiB, 0, 0x7E, 0x8000, kNone},
    {kMapperLoRom, 256 * kKiB, 0, 0x7F, 0xFFFF, kNone},
    {kMapperLoRom, 256 * kKiB, 0, 0xFF, 0xFFFF, 0x03FFFF},
    {kMapperLoRom, 1 * kMiB, 0, 0x1F, 0xFFFF, 0x0FFFFF},
    {kMapperLoRom, 1 * kMiB, 0, 0x20, 0x8000, 0x000000},
    {kMapperLoRom, 1 * kMiB, 0, 0xA0, 0x9234, 0x001234},
    {kMapperLoRom, 1 * kMiB, 0, 0xC0, 0x0000, 0x000000},
    {kMapperLoRom, 1 * kMiB, 0, 0xFF, 0xFFFF, 0x0FFFFF},
    // 3 MiB is not a power of two: offsets wrap modulo the size.
    {kMapperLoRom, 3 * kMiB, 0, 0x5F, 0xFFFF, 0x2FFFFF},
    {kMapperLoRom, 3 * kMiB, 0, 0x60, 0x8000, 0x000000},
    {kMapperLoRom, 3 * kMiB, 0, 0x7D, 0xFFFF, 0x0EFFFF},
    {kMapperLoRom, 3 * kMiB, 0, 0xBF, 0xFFFF, 0x1FFFFF},
    {kMapperLoRom, 3 * kMiB, 0, 0xE0, 0x8000, 0x000000},
    {kMapperLoRom, 3 * kMiB, 0, 0xFF, 0xFFFF, 0x0FFFFF},
    {kMapperLoRom, 4 * kMiB, 0, 0x00, 0xFFFF, 0x007FFF},
    {kMapperLoRom, 4 * kMiB, 0, 0x7D, 0xFFFF, 0x3EFFFF},
    {kMapperLoRom, 4 * kMiB, 0, 0xFF, 0xFFFF, 0x3FFFFF},
    // With SRAM the SRAM banks' lower halves are not ROM.
    {kMapperLoRom, 4 * kMiB, 8 * kKiB, 0x70, 0x0000, kNone},
    {kMapperLoRom, 4 * kMiB, 8 * kKiB, 0x7D, 0x7FFF, kNone},
    {kMapperLoRom, 4 * kMiB, 8 * kKiB, 0xF0, 0x0000, kNone},
    {kMapperLoRom, 4 * kMiB, 8 * kKiB, 0xFF, 0x7FFF, kNone},
    {kMapperLoRom, 4 * kMiB, 8 * kKiB, 0x70, 0x8000, 0x380000},
    {kMapperLoRom, 4 * kMiB, 8 * kKiB, 0x6F, 0x0000, 0x378000},

    // HiROM, 64 KiB a bank; the system banks show only their upper halves.
    {kMapperHiRom, 256 * kKiB, 0, 0xC0, 0x0000, 0x000000},
    {kMapperHiRom, 256 * kKiB, 0, 0xC3, 0xFFFF, 0x03FFFF},
    {kMapperHiRom, 256 * kKiB, 0, 0xC4, 0x0000, 0x000000},
    {kMapperHiRom, 256 * kKiB, 0, 0x00, 0x8000, 0x008000},
    {kMapperHiRom, 256 * kKiB, 0, 0x00, 0x7FFF, kNone},
    {kMapperHiRom, 256 * kKiB, 0, 0x40, 0x7FFF, 0x007FFF},
    {kMapperHiRom, 256 * kKiB, 0, 0x80, 0xFFFF, 0x00FFFF},
    {kMapperHiRom, 1 * kMiB, 0, 0xCF, 0xFFFF, 0x0FFFFF},
    {kMapperHiRom, 1 * kMiB, 0, 0xD0, 0x1234, 0x001234},
    {kMapperHiRom, 1 * kMiB, 0, 0x3F, 0x8000, 0x0F8000},
    {kMapperHiRom, 3 * kMiB, 0, 0xEF, 0xFFFF, 0x2FFFFF},
    {kMapperHiRom, 3 * kMiB, 0, 0xF0, 0x0000, 0x000000},
    {kMapperHiRom, 3 * kMiB, 0, 0xFF, 0xFFFF, 0x0FFFFF},
    {kMapperHiRom, 3 * kMiB, 0, 0x6F, 0x0000, 0x2F0000},
    {kMapperHiRom, 3 * kMiB, 0, 0xBF, 0xFFFF, 0x0FFFFF},
    {kMapperHiRom, 4 * kMiB, 0, 0xFF, 0xFFFF, 0x3FFFFF},
    {kMapperHiRom, 4 * kMiB, 0, 0x7D, 0x0000, 0x3D0000},
    {kMapperHiRom, 4 * kMiB, 0, 0x3F, 0x7FFF, kNone},
    {kMapperHiRom, 4 * kMiB, 0, 0xC0, 0x6000, 0x006000},
    {kMapperHiRom, 4 * kMiB, 0, 0x7E, 0x0000, kNone},

    // Cx4: LoROM layout, nothing below $8000 of the system banks.
    {kMapperCx4, 1 * kMiB, 0, 0x00, 0x7FFF, kNone},
    {kMapperCx4, 1 * kMiB, 0, 0x00, 0x8000, 0x000000},
    {kMapperCx4, 1 * kMiB, 8 * kKiB, 0x70, 0x0000, 0x080000},
    {kMapperCx4, 1 * kMiB, 0, 0xFF, 0xFFFF, 0x0FFFFF},
    {kMapperCx4, 3 * kMiB, 0, 0xDF, 0xFFFF, 0x2FFFFF},

    // DSP-1: the chip window and (with SRAM) the SRAM window are not ROM.
    {kMapperDsp1LoRom, 1 * kMiB, 2 * kKiB, 0x00, 0x6000, kNone},
    {kMapperDsp1LoRom, 1 * kMiB, 2 * kKiB, 0x1F, 0x7FFF, kNone},
    {kMapperDsp1LoRom, 1 * kMiB, 2 * kKiB, 0x20, 0x6000, kNone},
    {kMapperDsp1LoRom, 1 * kMiB, 2 * kKiB, 0xBF, 0x7FFF, kNone},
    {kMapperDsp1LoRom, 1 * kMiB, 2 * kKiB, 0x40, 0x6000, 0x006000},
    {kMapperDsp1LoRom, 1 * kMiB, 2 * kKiB, 0x00, 0x8000, 0x000000},
    {kMapperDsp1LoRom, 1 * kMiB, 2 * kKiB, 0x9F, 0xFFFF, 0x0FFFFF},
    {kMapperDsp1HiRom, 4 * kMiB, 0, 0x00, 0x6000, kNone},
    {kMapperDsp1HiRom, 4 * kMiB, 0, 0x20, 0x6000, kNone},
    {kMapperDsp1HiRom, 4 * kMiB, 0, 0x40, 0x6000, 0x006000},
    {kMapperDsp1HiRom, 4 * kMiB, 0, 0xC0, 0x0000, 0x000000},
    {kMapperDsp1HiRom, 4 * kMiB, 0, 0x3F, 0xFFFF, 0x3FFFFF},
    {kMapperDsp1HiRom, 4 * kMiB, 0, 0xA0, 0x8000, 0x208000},
    {kMapperDsp1HiRom, 3 * kMiB, 0, 0xFF, 0xFFFF, 0x0FFFFF},

    // SDD-1 without its chip record: the Cx4 rule below $C0, nothing above.
    {kMapperSdd1, 4 * kMiB, 0, 0x00, 0x4800, kNone},
    {kMapperSdd1, 4 * kMiB, 0, 0x00, 0x8000, 0x000000},
    {kMapperSdd1, 4 * kMiB, 0, 0x40, 0x0000, 0x200000},
    {kMapperSdd1, 4 * kMiB, 0, 0xBF, 0xFFFF, 0x1FFFFF},
    {kMapperSdd1, 4 * kMiB, 0, 0xC0, 0x0000, kNone},
    {kMapperSdd1, 4 * kMiB, 0, 0xFF, 0xFFFF, kNone},

    // SuperFX and SA-1 give no direct ROM pointer without their chips.
    {kMapperSuperFx, 1 * kMiB, 0, 0x00, 0x8000, kNone},
    {kMapperSuperFx, 1 * kMiB, 0, 0x40, 0x0000, kNone},
    {kMapperSa1, 1 * kMiB, 0, 0x00, 0x8000, kNone},
    {0, 1 * kMiB, 0, 0x00, 0x8000, kNone},
};

TEST(CartMap, AddressToRomOffset) {
  std::unique_ptr<CartFixture> fixture;
  for (const RomCase& c : kRomCases) {
    // Cases come grouped by cartridge; build each cartridge once.
    if (!fixture || fixture->cart.mapper_type != c.mapper || fixture->cart.rom_size != c.rom_size ||
        fixture->cart.sram_size != c.sram_size) {
      fixture.reset();
      fixture = std::make_unique<CartFixture>(c.mapper, c.rom_size, c.sram_size);
    }
    CartFixture& f = *fixture;
    SCOPED_TRACE(testing::Message() << "mapper " << int(c.mapper) << ", ROM " << c.rom_size / kKiB << " KiB, SRAM "
                                    << c.sram_size << ", " << where(c.bank, c.address));
    EXPECT_EQ(f.rom_offset(c.bank, c.address), c.offset);
    // The A-bus read of a plain ROM address is that byte (0 where unmapped).
    if ((c.mapper == kMapperLoRom || c.mapper == kMapperHiRom) && c.offset != kNone) {
      EXPECT_EQ(cart_read(&f.cart, c.bank, c.address), f.rom[c.offset]);
    }
  }
}

TEST(CartMap, NoRomPointerWithoutAnImage) {
  EXPECT_EQ(cart_rom_pointer(nullptr, 0x00, 0x8000), nullptr);
  CartFixture f(kMapperLoRom, 1 * kMiB);
  f.cart.rom_size = 0;
  EXPECT_EQ(cart_rom_pointer(&f.cart, 0x00, 0x8000), nullptr);
  f.cart.rom_size = 1 * kMiB;
  f.cart.rom = nullptr;
  EXPECT_EQ(cart_rom_pointer(&f.cart, 0x00, 0x8000), nullptr);
}

// The bus reads the byte after a ROM pointer for 16-bit accesses; the map
// itself must never hand out a pointer past the image's last byte.
TEST(CartMap, RomPointerNeverLeavesTheImage) {
  const uint8_t mappers[] = {kMapperLoRom, kMapperHiRom, kMapperCx4, kMapperDsp1LoRom, kMapperDsp1HiRom, kMapperSdd1};
  const uint32_t sizes[] = {256 * kKiB, 1 * kMiB, 3 * kMiB, 4 * kMiB, 3 * kMiB + 12345};
  for (uint8_t mapper : mappers) {
    for (uint32_t size : sizes) {
      for (uint32_t sram : {0u, 8 * kKiB}) {
        CartFixture f(mapper, size, sram);
        const uint8_t* first = f.cart.rom;
        const uint8_t* last = f.cart.rom + size - 1;
        int outside = 0;
        for (int bank = 0; bank < 256; ++bank) {
          for (uint32_t page = 0; page < 0x10000; page += 0x800) {
            for (uint32_t address : {page, page + 0x7FF}) {
              const uint8_t* p = cart_rom_pointer(&f.cart, static_cast<uint8_t>(bank), static_cast<uint16_t>(address));
              if (p && (p < first || p > last)) ++outside;
            }
          }
        }
        EXPECT_EQ(outside, 0) << "mapper " << int(mapper) << ", ROM " << size << ", SRAM " << sram;
      }
    }
  }
}

//-----------------------------------------------------------------------------
// Address -> SRAM offset on the CPU bus
//-----------------------------------------------------------------------------

struct SramCase {
  uint8_t mapper;
  uint32_t sram_size;
  uint8_t bank;
  uint16_t address;
  int32_t offset;
};

const SramCase kSramCases[] = {
    {kMapperLoRom, 64 * kKiB, 0x70, 0x0000, 0x0000},
    {kMapperLoRom, 64 * kKiB, 0x70, 0x7FFF, 0x7FFF},
    {kMapperLoRom, 64 * kKiB, 0x71, 0x0005, 0x8005},
    {kMapperLoRom, 64 * kKiB, 0x7D, 0x7FFF, 0xFFFF},
    {kMapperLoRom, 64 * kKiB, 0xF0, 0x0000, 0x0000},
    {kMapperLoRom, 64 * kKiB, 0xFD, 0x0001, 0x8001},
    {kMapperLoRom, 64 * kKiB, 0xFE, 0x0000, -1},  // A-bus only
    {kMapperLoRom, 64 * kKiB, 0xFF, 0x0000, -1},
    {kMapperLoRom, 64 * kKiB, 0x70, 0x8000, -1},
    {kMapperLoRom, 64 * kKiB, 0x6F, 0x0000, -1},
    {kMapperLoRom, 64 * kKiB, 0x00, 0x6000, -1},
    {kMapperLoRom, 8 * kKiB, 0x70, 0x1FFF, 0x1FFF},
    {kMapperLoRom, 8 * kKiB, 0x70, 0x2000, 0x0000},
    {kMapperLoRom, 8 * kKiB, 0x71, 0x0123, 0x0123},
    {kMapperLoRom, 0, 0x70, 0x0000, -1},
    {kMapperHiRom, 8 * kKiB, 0x20, 0x6000, 0x0000},
    {kMapperHiRom, 8 * kKiB, 0x21, 0x6000, 0x0000},
    {kMapperHiRom, 8 * kKiB, 0x20, 0x7FFF, 0x1FFF},
    {kMapperHiRom, 8 * kKiB, 0x00, 0x6000, 0x0000},
    {kMapperHiRom, 8 * kKiB, 0xA0, 0x6123, 0x0123},
    {kMapperHiRom, 8 * kKiB, 0x40, 0x6000, -1},
    {kMapperHiRom, 8 * kKiB, 0xC0, 0x6000, -1},
    {kMapperHiRom, 8 * kKiB, 0x00, 0x5FFF, -1},
    {kMapperHiRom, 8 * kKiB, 0x00, 0x8000, -1},
    {kMapperHiRom, 32 * kKiB, 0x21, 0x6000, 0x2000},
    {kMapperHiRom, 32 * kKiB, 0x23, 0x7FFF, 0x7FFF},
    {kMapperHiRom, 32 * kKiB, 0x24, 0x6000, 0x0000},
    {kMapperHiRom, 32 * kKiB, 0x83, 0x6001, 0x6001},
    {kMapperDsp1LoRom, 2 * kKiB, 0x20, 0x6000, 0x0000},
    {kMapperDsp1LoRom, 2 * kKiB, 0x20, 0x67FF, 0x07FF},
    {kMapperDsp1LoRom, 2 * kKiB, 0x20, 0x6800, 0x0000},
    {kMapperDsp1LoRom, 2 * kKiB, 0x3F, 0x7FFF, 0x07FF},
    {kMapperDsp1LoRom, 2 * kKiB, 0xA0, 0x6001, 0x0001},
    {kMapperDsp1LoRom, 2 * kKiB, 0x00, 0x6000, -1},
    {kMapperDsp1LoRom, 2 * kKiB, 0x40, 0x6000, -1},
    {kMapperDsp1LoRom, 2 * kKiB, 0x20, 0x8000, -1},
    {kMapperDsp1HiRom, 2 * kKiB, 0xBF, 0x7FFF, 0x07FF},
    // Cx4 and SDD-1 boards wire battery RAM as LoROM does.
    {kMapperCx4, 8 * kKiB, 0x70, 0x0010, 0x0010},
    {kMapperSdd1, 8 * kKiB, 0x71, 0x0010, 0x0010},
    {kMapperSdd1, 8 * kKiB, 0xFE, 0x0000, -1},
    {kMapperSuperFx, 8 * kKiB, 0x70, 0x0000, -1},
    {kMapperSa1, 8 * kKiB, 0x40, 0x0000, -1},
};

TEST(CartMap, AddressToSramOffset) {
  for (const SramCase& c : kSramCases) {
    CartFixture f(c.mapper, 64 * kKiB, c.sram_size);
    SCOPED_TRACE(testing::Message() << "mapper " << int(c.mapper) << ", SRAM " << c.sram_size << ", "
                                    << where(c.bank, c.address));
    EXPECT_EQ(snes_sram_offset(c.bank, c.address), c.offset);
  }
}

TEST(CartMap, SramOffsetNeedsAMachineAndSram) {
  CartFixture f(kMapperLoRom, 1 * kMiB, 8 * kKiB);
  g_sram = nullptr;
  EXPECT_EQ(snes_sram_offset(0x70, 0x0000), -1);
  g_sram = f.cart.sram;
  g_snes = nullptr;
  EXPECT_EQ(snes_sram_offset(0x70, 0x0000), -1);
}

//-----------------------------------------------------------------------------
// A-bus and CPU bus views of SRAM
//-----------------------------------------------------------------------------

TEST(CartSram, LoRomSramOnBothBusesExceptHighBanksOnTheCpuBus) {
  CartFixture f(kMapperLoRom, 1 * kMiB, 8 * kKiB);
  cart_write(&f.cart, 0x70, 0x0000, 0x5A);
  EXPECT_EQ(f.sram[0], 0x5A);
  EXPECT_EQ(cart_read(&f.cart, 0x70, 0x0000), 0x5A);
  EXPECT_EQ(snes_cpu_read8(&g_cpu, 0x70, 0x0000), 0x5A);

  // $FE is SRAM for the A-bus only; the CPU bus reads the (null) ROM pointer
  // there, which the bus turns into the first ROM byte, and drops writes.
  cart_write(&f.cart, 0xFE, 0x0004, 0x33);
  EXPECT_EQ(f.sram[4], 0x33);
  EXPECT_EQ(cart_read(&f.cart, 0xFE, 0x0004), 0x33);
  EXPECT_EQ(snes_cpu_read8(&g_cpu, 0xFE, 0x0004), f.rom[0]);
  snes_cpu_write8(&g_cpu, 0xFE, 0x0004, 0x44);
  EXPECT_EQ(f.sram[4], 0x33);
}

TEST(CartSram, LoRomWithoutSramReadsRomInTheSramBanks) {
  CartFixture f(kMapperLoRom, 4 * kMiB);
  EXPECT_EQ(cart_read(&f.cart, 0x70, 0x0000), f.rom[0x380000]);
  cart_write(&f.cart, 0x70, 0x0000, 0x00);
  EXPECT_EQ(f.rom[0x380000], 0x380000 % 251 + 1);
}

TEST(CartSram, HiRomBanksShareMaskedSram) {
  CartFixture f(kMapperHiRom, 1 * kMiB, 8 * kKiB);
  cart_write(&f.cart, 0x20, 0x6000, 0x77);
  EXPECT_EQ(cart_read(&f.cart, 0x21, 0x6000), 0x77);
  EXPECT_EQ(snes_cpu_read8(&g_cpu, 0x21, 0x6000), 0x77);
  // Banks with bit 6 set are ROM there.
  cart_write(&f.cart, 0x60, 0x6000, 0x11);
  EXPECT_EQ(f.sram[0], 0x77);
}

// Writes through either bus land at the masked offset and survive a state
// round trip; nothing outside the buffer is touched.
TEST(CartSram, WritesPersistAndAreMaskedToTheSize) {
  struct Case {
    uint8_t mapper;
    uint32_t size;
    uint8_t bank;
    uint16_t address;
    uint32_t offset;
  };
  const Case cases[] = {
      {kMapperLoRom, 2 * kKiB, 0x70, 0x0800, 0x000},  {kMapperLoRom, 2 * kKiB, 0x7D, 0x7FFF, 0x7FF},
      {kMapperLoRom, 32 * kKiB, 0x71, 0x0001, 0x0001}, {kMapperLoRom, 128 * kKiB, 0x73, 0x0002, 0x18002},
      {kMapperHiRom, 8 * kKiB, 0x3F, 0x7FFF, 0x1FFF},  {kMapperHiRom, 2 * kKiB, 0x00, 0x6800, 0x000},
      {kMapperDsp1LoRom, 2 * kKiB, 0x3F, 0x7FFF, 0x7FF}, {kMapperDsp1HiRom, 2 * kKiB, 0xA5, 0x6803, 0x003},
      {kMapperSdd1, 8 * kKiB, 0x70, 0x2005, 0x0005},
  };
  uint8_t value = 0x10;
  for (const Case& c : cases) {
    CartFixture f(c.mapper, 1 * kMiB, c.size);
    SCOPED_TRACE(testing::Message() << "mapper " << int(c.mapper) << ", SRAM " << c.size << ", " << where(c.bank, c.address));
    cart_write(&f.cart, c.bank, c.address, ++value);
    EXPECT_EQ(f.sram[c.offset], value);
    snes_cpu_write8(&g_cpu, c.bank, c.address, ++value);
    EXPECT_EQ(f.sram[c.offset], value);
    EXPECT_EQ(cart_read(&f.cart, c.bank, c.address), value);

    std::vector<uint8_t> saved(c.size + 16);
    StateStream save = state_stream_memory(saved.data(), saved.size(), kStateSave);
    cart_serialize(&f.cart, &save);
    ASSERT_EQ(save.position, c.size);
    f.sram[c.offset] = 0;
    StateStream load = state_stream_memory(saved.data(), saved.size(), kStateLoad);
    cart_serialize(&f.cart, &load);
    EXPECT_EQ(f.sram[c.offset], value);
  }
}

// A word access at the last byte of a region takes its high byte from the
// next address and never reads or writes past any buffer.
TEST(CartSram, WordAccessAtTheEndOfARegionStaysInBounds) {
  struct Case {
    uint8_t mapper;
    uint32_t rom_size;
    uint32_t sram_size;
    uint8_t bank;
    uint16_t address;
    int64_t low_sram;   // SRAM offset of the low byte, or -1 for ROM
    int64_t low_rom;    // ROM offset of the low byte
    int64_t high_rom;   // ROM offset of the high byte (the next address, or the image's start)
  };
  const Case cases[] = {
      {kMapperLoRom, 4 * kMiB, 0, 0xFF, 0xFFFF, -1, 0x3FFFFF, 0},
      {kMapperLoRom, 3 * kMiB, 0, 0xDF, 0xFFFF, -1, 0x2FFFFF, 0},
      {kMapperLoRom, 256 * kKiB, 0, 0x87, 0xFFFF, -1, 0x3FFFF, 0},
      {kMapperHiRom, 3 * kMiB, 0, 0xEF, 0xFFFF, -1, 0x2FFFFF, 0},
      {kMapperHiRom, 1 * kMiB, 0, 0xCF, 0xFFFF, -1, 0xFFFFF, 0},
      {kMapperLoRom, 1 * kMiB, 8 * kKiB, 0x7D, 0x7FFF, 0x1FFF, -1, 0x3E8000 % kMiB},
      {kMapperHiRom, 1 * kMiB, 8 * kKiB, 0x3F, 0x7FFF, 0x1FFF, -1, 0x3F8000 % kMiB},
      {kMapperDsp1LoRom, 1 * kMiB, 2 * kKiB, 0x3F, 0x7FFF, 0x7FF, -1, 0x1F8000 % kMiB},
  };
  for (const Case& c : cases) {
    CartFixture f(c.mapper, c.rom_size, c.sram_size);
    SCOPED_TRACE(testing::Message() << "mapper " << int(c.mapper) << ", " << where(c.bank, c.address));
    if (c.sram_size) f.sram.back() = 0xAB;
    const uint8_t low = c.low_sram >= 0 ? f.sram[c.low_sram] : f.rom[c.low_rom];
    const uint16_t expected = static_cast<uint16_t>(low | f.rom[c.high_rom] << 8);
    EXPECT_EQ(snes_cpu_read16(&g_cpu, c.bank, c.address), expected);
    snes_cpu_write16(&g_cpu, c.bank, c.address, 0xBEEF);
    if (c.low_sram >= 0) {
      EXPECT_EQ(f.sram[c.low_sram], 0xEF);
      EXPECT_EQ(f.rom[c.high_rom], c.high_rom % 251 + 1) << "ROM is not writable";
    }
  }
}

//-----------------------------------------------------------------------------
// Coprocessor windows without chip records
//-----------------------------------------------------------------------------

// Every window reaches its chip, which is absent here: the read is the chip's
// null answer, never the ROM byte behind, and a write changes nothing.
TEST(CartChips, WindowsRouteToAbsentChipsSafely) {
  struct Case {
    uint8_t mapper;
    uint8_t bank;
    uint16_t address;
    uint8_t read;
  };
  const Case cases[] = {
      {kMapperDsp1LoRom, 0x00, 0x6000, 0x00},  // data register
      {kMapperDsp1LoRom, 0x00, 0x7000, 0x00},  // status register
      {kMapperDsp1LoRom, 0x9F, 0x7FFF, 0x00},
      {kMapperDsp1HiRom, 0x1F, 0x6000, 0x00},
      {kMapperCx4, 0x00, 0x6000, 0x00},
      {kMapperCx4, 0xBF, 0x7FFF, 0x00},
      {kMapperSdd1, 0x00, 0x4800, 0x00},
      {kMapperSdd1, 0x80, 0x4807, 0x00},
      {kMapperSuperFx, 0x00, 0x3000, 0x00},  // registers
      {kMapperSuperFx, 0x70, 0x0000, 0x00},  // GSU RAM
      {kMapperSuperFx, 0x00, 0x6000, 0x00},
      {kMapperSuperFx, 0x40, 0x0000, 0x00},  // GSU ROM
      {kMapperSuperFx, 0x00, 0x8000, 0x00},
      {kMapperSa1, 0x00, 0x2300, 0xFF},  // the SA-1 answers open bus $FF
      {kMapperSa1, 0x00, 0x8000, 0xFF},
      {kMapperSa1, 0x40, 0x0000, 0xFF},
  };
  for (const Case& c : cases) {
    CartFixture f(c.mapper, 1 * kMiB, 8 * kKiB);
    SCOPED_TRACE(testing::Message() << "mapper " << int(c.mapper) << ", " << where(c.bank, c.address));
    const std::vector<uint8_t> sram_before = f.sram;
    const std::vector<uint8_t> rom_before = f.rom;
    EXPECT_EQ(cart_read(&f.cart, c.bank, c.address), c.read);
    cart_write(&f.cart, c.bank, c.address, 0x99);
    EXPECT_EQ(f.sram, sram_before);
    EXPECT_EQ(f.rom, rom_before);
  }
}

// Without its record the SDD-1's banks $C0-$FF map nothing; below them the
// board reads as LoROM.
TEST(CartChips, Sdd1WithoutItsRecord) {
  CartFixture f(kMapperSdd1, 4 * kMiB);
  EXPECT_EQ(cart_read(&f.cart, 0xC0, 0x8000), 0);
  EXPECT_EQ(cart_read(&f.cart, 0x00, 0x8001), f.rom[1]);
  EXPECT_EQ(cart_read(&f.cart, 0x40, 0x0002), f.rom[0x200002]);
}

TEST(CartChips, DrivingWithoutChipsDoesNothing) {
  CartFixture f(kMapperLoRom, 1 * kMiB);
  cart_catch_up(&f.cart, 123456);
  cart_reset_chips(&f.cart);
  cart_catch_up(nullptr, 1);
  cart_reset_chips(nullptr);
  cart_set_bus_address(nullptr, 0, 0);
  EXPECT_EQ(cart_read(nullptr, 0x00, 0x8000), 0);
  cart_write(nullptr, 0x70, 0, 1);

  std::vector<uint8_t> buffer(16, 0xEE);
  StateStream save = state_stream_memory(buffer.data(), buffer.size(), kStateSave);
  cart_serialize(&f.cart, &save);
  EXPECT_EQ(save.position, 0u);
  cart_serialize(nullptr, &save);
  EXPECT_EQ(save.position, 0u);
}

// Chip records are opaque to the map; the chips themselves are not built, so
// any non-null pointer stands for a present chip.
struct FakeChips {
  alignas(8) uint8_t storage[5][64] = {};
  void install(CartState* cart) {
    cart->superfx = reinterpret_cast<GsuState*>(storage[0]);
    cart->cx4 = reinterpret_cast<Cx4State*>(storage[1]);
    cart->dsp1 = reinterpret_cast<Dsp1State*>(storage[2]);
    cart->sa1 = reinterpret_cast<Sa1State*>(storage[3]);
    cart->sdd1 = reinterpret_cast<Sdd1State*>(storage[4]);
  }
};

TEST(CartChips, SerializePutsTheBusAddressBeforeTheSa1Block) {
  CartFixture f(kMapperSa1, 1 * kMiB, 2 * kKiB);
  f.sram[0] = 0x42;
  FakeChips chips;
  chips.install(&f.cart);
  cart_set_bus_address(&f.cart, 0x12, 0x3456);
  EXPECT_EQ(f.cart.last_bus_address, 0x123456u);
  cart_catch_up(&f.cart, 1000);
  cart_reset_chips(&f.cart);

  std::vector<uint8_t> buffer(4096);
  StateStream save = state_stream_memory(buffer.data(), buffer.size(), kStateSave);
  cart_serialize(&f.cart, &save);
  ASSERT_EQ(save.position, 2 * kKiB + 4);
  EXPECT_EQ(buffer[0], 0x42);
  EXPECT_EQ(buffer[2048], 0x56);
  EXPECT_EQ(buffer[2049], 0x34);
  EXPECT_EQ(buffer[2050], 0x12);
  EXPECT_EQ(buffer[2051], 0x00);

  f.cart.last_bus_address = 0;
  StateStream load = state_stream_memory(buffer.data(), buffer.size(), kStateLoad);
  cart_serialize(&f.cart, &load);
  EXPECT_EQ(f.cart.last_bus_address, 0x123456u);

  // Without an SA-1 the bus address is not part of the block, at any version.
  f.cart.sa1 = nullptr;
  for (uint32_t version : {6u, 8u, 9u, 10u}) {
    StateStream sized = state_stream_memory(nullptr, 0, kStateSave);
    cart_serialize_version(&f.cart, &sized, version);
    EXPECT_EQ(sized.position, 2 * kKiB) << "version " << version;
  }
}

TEST(CartChips, CpuBusRecordsTheLastBusAddress) {
  CartFixture f(kMapperLoRom, 1 * kMiB);
  snes_cpu_read8(&g_cpu, 0x81, 0x9ABC);
  EXPECT_EQ(f.cart.last_bus_address, 0x819ABCu);
}

}  // namespace

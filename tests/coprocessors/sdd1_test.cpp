/*
 * Exercises the S-DD1 at three levels: its registers and bank mapping, decompression by repeated
 * CPU reads of one address, and DMA on a whole emulated machine. The first two use Sdd1Chip, a
 * bare chip record over its own ROM; the DMA tests use Sdd1Machine, which hooks the record into
 * the cartridge so that ordinary I/O writes reach it. In the decompression tests a stream from the
 * test encoder goes into ROM, the channel's bit is set in $4800 and $4801, and the bytes delivered
 * are compared with the plain data. The $4801 bit must drop once the transfer is complete.
 */
#include "coprocessors/sdd1.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/bus/bus.h"
#include "core/cart/cart.h"
#include "core/cart/cart_chips.h"
#include "tests/coprocessors/sdd1_encoder.h"
#include "tests/support/machine_fixture.h"

namespace {

constexpr uint32_t kMiB = 1024 * 1024;

// A record bound to a ROM of its own, in its reset state.
struct Sdd1Chip {
  std::vector<uint8_t> rom;
  Sdd1State sdd1{};

  explicit Sdd1Chip(uint32_t rom_size, uint8_t fill = 0x11) : rom(rom_size, fill) {
    // The record keeps working on this vector's storage, so the vector must not be resized
    // afterwards. The reset that follows has to leave the binding in place.
    sdd1_bind_rom(&sdd1, rom.data(), rom_size);
    sdd1_reset(&sdd1);
  }
  ~Sdd1Chip() { sdd1_free_buffers(&sdd1); }
  // A copy would hold a record still bound to the first object's ROM, and both destructors would
  // release the same buffers.
  Sdd1Chip(const Sdd1Chip&) = delete;
  Sdd1Chip& operator=(const Sdd1Chip&) = delete;

  void put(uint32_t offset, const std::vector<uint8_t>& bytes) {
    // The offset counts from the start of the ROM, not from a bus address, and nothing checks that
    // the bytes fit.
    std::copy(bytes.begin(), bytes.end(), rom.begin() + offset);
  }
  // Channel n's source and size as the main CPU writes them.
  void capture(int channel, uint32_t source, uint16_t size) {
    const uint16_t base = static_cast<uint16_t>(0x4300 | (channel << 4));
    // The order matches the registers from $43x2 to $43x6: source low, high and bank, then size
    // low and high. Channel 2 with source $C08000 and size 40 writes 00 80 C0 28 00 to
    // $4322-$4326.
    const uint8_t bytes[5] = {static_cast<uint8_t>(source), static_cast<uint8_t>(source >> 8),
                              static_cast<uint8_t>(source >> 16), static_cast<uint8_t>(size),
                              static_cast<uint8_t>(size >> 8)};
    for (int i = 0; i < 5; i++) sdd1_capture_dma_register(&sdd1, static_cast<uint16_t>(base + 2 + i), bytes[i]);
  }
};

std::vector<uint8_t> pattern(uint32_t length, uint32_t seed) {
  std::vector<uint8_t> bytes(length);
  // Each group of 24 bytes opens with 12 zeros, which code into long runs, followed by varied
  // values: with seed 77, byte 12 is 924 >> 3 = 115.
  for (uint32_t i = 0; i < length; i++) bytes[i] = static_cast<uint8_t>(i % 24 < 12 ? 0 : (i * seed) >> 3);
  return bytes;
}

//-----------------------------------------------------------------------------
// Registers and ROM mapping
//-----------------------------------------------------------------------------

TEST(Sdd1Registers, ReadBackWhatTheChipKeeps) {
  Sdd1Chip chip(kMiB);
  EXPECT_EQ(sdd1_read_register(&chip.sdd1, 0x4804), 0);
  EXPECT_EQ(sdd1_read_register(&chip.sdd1, 0x4807), 3);
  sdd1_write_register(&chip.sdd1, 0x4800, 0x5A);
  sdd1_write_register(&chip.sdd1, 0x4801, 0xA5);
  sdd1_write_register(&chip.sdd1, 0x4805, 0xFF);
  sdd1_write_register(&chip.sdd1, 0x4802, 0x77);
  sdd1_write_register(&chip.sdd1, 0x480C, 0x77);  // bit 3: not the chip's
  EXPECT_EQ(sdd1_read_register(&chip.sdd1, 0x4800), 0x5A);
  EXPECT_EQ(sdd1_read_register(&chip.sdd1, 0x4801), 0xA5);
  // Of the $FF written, bit 7 and the low four bits stay.
  EXPECT_EQ(sdd1_read_register(&chip.sdd1, 0x4805), 0x8F);
  EXPECT_EQ(sdd1_read_register(&chip.sdd1, 0x4802), 0);
  EXPECT_EQ(sdd1_read_register(&chip.sdd1, 0x4808), 0);
  // If bit 3 of the address were ignored, the write to $480C would have landed here.
  EXPECT_EQ(sdd1_read_register(&chip.sdd1, 0x4804), 0);
}

// One register write and the ROM offset expected for one address after it; -1 means that no ROM
// answers there.
struct MapCase {
  uint16_t reg;
  uint8_t value;
  uint8_t bank;
  uint16_t address;
  int32_t offset;
};

TEST(Sdd1Registers, BlockRegistersMapBothSidesOfTheRom) {
  // In banks $C0 and up the value picks a 1 MiB block: $4804 = 3 puts $C1:2345 at $300000 +
  // $12345. In the lower banks bit 7 makes the difference: for $A1:9234 it gives block 0 plus
  // $9234, while without it bank $21 times 32 KiB plus $1234 gives $109234.
  const MapCase cases[] = {
      {0x4806, 0x02, 0xE0, 0x0000, 0x200000},
      {0x4806, 0x8F, 0xE0, 0x0000, -1},  // $F00000: beyond a 4 MiB ROM
      {0x4804, 0x03, 0xC1, 0x2345, 0x312345},
      {0x4805, 0x00, 0x20, 0x8000, 0x100000},
      {0x4805, 0x80, 0x20, 0x8000, 0x000000},
      {0x4807, 0x80, 0xA1, 0x9234, 0x009234},
      {0x4807, 0x00, 0xA1, 0x9234, 0x109234},
      {0x4805, 0x80, 0x01, 0x7FFF, -1},  // below $8000
      {0x4805, 0x80, 0x40, 0x8000, -1},  // bit 6 of the bank
  };
  for (const MapCase& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.reg << "=" << int(c.value) << " " << int(c.bank) << ":" << c.address);
    // A new chip for each case returns the other block registers to their reset values.
    Sdd1Chip chip(4 * kMiB);
    sdd1_write_register(&chip.sdd1, c.reg, c.value);
    const int32_t offset = c.bank >= 0xC0 ? sdd1_map_hirom(&chip.sdd1, (uint32_t{c.bank} << 16) | c.address)
                                          : sdd1_map_lorom(&chip.sdd1, c.bank, c.address);
    EXPECT_EQ(offset, c.offset);
  }
  // $8F keeps the register's bit 7 but maps by its low four bits.
  Sdd1Chip big(16 * kMiB);
  // The same value gave -1 on the 4 MiB ROM above; at 16 MiB block 15 exists.
  sdd1_write_register(&big.sdd1, 0x4806, 0x8F);
  EXPECT_EQ(sdd1_map_hirom(&big.sdd1, 0xE00000), 0xF00000);
  big.rom[0xF00001] = 0x42;
  EXPECT_EQ(sdd1_read_rom(&big.sdd1, 0xE00001), 0x42);
  EXPECT_EQ(sdd1_read_rom(nullptr, 0xE00001), 0);
}

//-----------------------------------------------------------------------------
// CPU-read decompression
//-----------------------------------------------------------------------------

TEST(Sdd1CpuRead, RepeatedReadsOfTheSourceDeliverTheStreamThenTheChannelDisarms) {
  Sdd1Chip chip(kMiB);
  const std::vector<uint8_t> plain = pattern(40, 77);
  chip.put(0x8000, sdd1_test::encode(0x00, plain));
  // The captured size, not anything in the stream, tells how many bytes the reads will deliver.
  chip.capture(2, 0xC08000, 40);
  // Bit 2 stands for channel 2 in both registers, and a channel needs both: $4800 enables it and
  // $4801 arms it.
  sdd1_write_register(&chip.sdd1, 0x4800, 0x04);
  sdd1_write_register(&chip.sdd1, 0x4801, 0x04);

  uint8_t byte = 0;
  // One past the captured source is no stream.
  EXPECT_FALSE(sdd1_cpu_read_decompressed(&chip.sdd1, 0xC08001, &byte));
  std::vector<uint8_t> read;
  while (sdd1_cpu_read_decompressed(&chip.sdd1, 0xC08000, &byte)) read.push_back(byte);
  // The loop ends at the first refused read, so stopping too early or too late shows up as a
  // different vector length.
  EXPECT_EQ(read, plain);
  EXPECT_EQ(sdd1_read_register(&chip.sdd1, 0x4801), 0x00);
  EXPECT_EQ(chip.sdd1.cpu_read[2].buffer, nullptr);
}

TEST(Sdd1CpuRead, ArmingAChannelWhoseEnableBitIsClearFreesItsBuffer) {
  Sdd1Chip chip(kMiB);
  chip.put(0x8000, sdd1_test::encode(0x00, pattern(64, 5)));
  chip.capture(0, 0xC08000, 64);
  sdd1_write_register(&chip.sdd1, 0x4800, 0x01);
  sdd1_write_register(&chip.sdd1, 0x4801, 0x01);
  uint8_t byte = 0;
  // One read makes the chip decompress into a buffer with 63 bytes still undelivered, so there is
  // something to release below.
  ASSERT_TRUE(sdd1_cpu_read_decompressed(&chip.sdd1, 0xC08000, &byte));
  ASSERT_NE(chip.sdd1.cpu_read[0].buffer, nullptr);
  sdd1_write_register(&chip.sdd1, 0x4800, 0x00);
  // The arming write looks at $4800 as it stands now. With the enable bit gone, the channel is
  // disarmed and its buffer is given up instead of being left from the earlier read.
  sdd1_write_register(&chip.sdd1, 0x4801, 0x01);
  EXPECT_EQ(chip.sdd1.cpu_read[0].buffer, nullptr);
  EXPECT_EQ(chip.sdd1.cpu_read[0].armed, 0);
}

//-----------------------------------------------------------------------------
// DMA through the chip
//-----------------------------------------------------------------------------

// A machine on an SDD-1 board whose chip is installed and bound to its ROM.
struct Sdd1Machine : MachineFixture {
  Sdd1State sdd1{};
  // The table of chip operations is global, so the entry is saved here before the constructor body
  // replaces it, and the destructor puts it back for later tests.
  const CartChipOps* saved_ops = g_cart_chip_ops[kCartChipSdd1];

  explicit Sdd1Machine(uint32_t rom_size) {
    // The cartridge has to be inserted first, because the binding takes its ROM pointer and size.
    insert_cart(kMapperSdd1, rom_size, rom_fill_offsets);
    sdd1_bind_rom(&sdd1, cart.rom, cart.rom_size);
    sdd1_reset(&sdd1);
    cart.sdd1 = &sdd1;
    cart_install_chip(kCartChipSdd1, &kSdd1ChipOps);
  }
  ~Sdd1Machine() {
    cart_install_chip(kCartChipSdd1, saved_ops);
    sdd1_free_buffers(&sdd1);
  }

  void put(uint32_t offset, const std::vector<uint8_t>& bytes) { std::copy(bytes.begin(), bytes.end(), rom.begin() + offset); }

  // Channel registers and $420B as the main CPU writes them, into WMDATA at
  // $7E:2000.
  void dma_to_wram(int channel, uint32_t source, uint16_t count) {
    // The WRAM port moves its address on with each byte, so a second transfer would continue after
    // the first unless these three registers were written again.
    snes_io_write8(0x2181, 0x00);
    snes_io_write8(0x2182, 0x20);
    snes_io_write8(0x2183, 0x00);
    const uint16_t base = static_cast<uint16_t>(0x4300 | (channel << 4));
    // Mode 0 sends byte after byte to one B-bus register with a rising source address, and $80
    // below names that register as $2180, the WRAM data port.
    snes_io_write8(base + 0, 0x00);
    snes_io_write8(base + 1, 0x80);
    snes_io_write8(base + 2, static_cast<uint8_t>(source));
    snes_io_write8(base + 3, static_cast<uint8_t>(source >> 8));
    snes_io_write8(base + 4, static_cast<uint8_t>(source >> 16));
    snes_io_write8(base + 5, static_cast<uint8_t>(count));
    snes_io_write8(base + 6, static_cast<uint8_t>(count >> 8));
    run_general_dma(static_cast<uint8_t>(1 << channel));
  }
  // The address is an offset into WRAM, so $7E:2000 is given as $2000.
  std::vector<uint8_t> wram_at(uint32_t address, uint32_t length) {
    return std::vector<uint8_t>(g_wram + address, g_wram + address + length);
  }
};

TEST(Sdd1Dma, AnEnabledChannelFromBankC0UpDeliversTheDecompressedStream) {
  Sdd1Machine t(kMiB);
  const std::vector<uint8_t> plain = pattern(500, 13);
  t.put(0x10000, sdd1_test::encode(0x30, plain));
  snes_io_write8(0x4800, 0x02);
  snes_io_write8(0x4801, 0x02);
  t.dma_to_wram(1, 0xC10000, 500);
  EXPECT_EQ(t.wram_at(0x2000, 500), plain);
  // The channel's transfer is over: its $4801 bit is clear, the next DMA
  // reads the ROM as it is.
  EXPECT_EQ(snes_io_read8(0x4801, 0), 0x00);
  t.dma_to_wram(1, 0xC10000, 16);
  for (uint32_t i = 0; i < 16; i++) EXPECT_EQ(g_wram[0x2000 + i], t.rom[0x10000 + i]) << i;
}

TEST(Sdd1Dma, ChannelsTheChipDoesNotServeReadTheRom) {
  struct Case {
    const char* name;
    uint8_t enable, armed;
    uint32_t source;
    uint32_t rom_offset;
  };
  // Each row withholds one of the three conditions for decompression. The last uses the LoROM
  // side, where $02:8000 is bank 2 times 32 KiB, so the expected offset is $10000 as in the
  // others.
  const Case cases[] = {
      {"not enabled", 0x00, 0x01, 0xC10000, 0x10000},
      {"not armed", 0x01, 0x00, 0xC10000, 0x10000},
      {"below bank $C0", 0x01, 0x01, 0x028000, 0x10000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sdd1Machine t(kMiB);
    snes_io_write8(0x4800, c.enable);
    snes_io_write8(0x4801, c.armed);
    t.dma_to_wram(0, c.source, 32);
    for (uint32_t i = 0; i < 32; i++) ASSERT_EQ(g_wram[0x2000 + i], t.rom[c.rom_offset + i]) << i;
  }
}

TEST(Sdd1Dma, ACountOfZeroDelivers65536BytesAndThenClearsTheArmedBit) {
  Sdd1Machine t(kMiB);
  std::vector<uint8_t> plain(65536);
  // At i = 384, a multiple of 3, the value is 3 ^ 384 = $183, cut to $83; other indexes give just
  // i >> 7.
  for (uint32_t i = 0; i < plain.size(); i++) plain[i] = static_cast<uint8_t>((i >> 7) ^ (i % 3 ? 0 : i));
  t.put(0x20000, sdd1_test::encode(0x80, plain));
  snes_io_write8(0x4800, 0x01);
  // Channel 7 is armed along with channel 0 but never started, so its bit has to survive the
  // transfer.
  snes_io_write8(0x4801, 0x81);
  // WRAM from $7E:0000 through the B-bus port wraps within its 128 KiB.
  snes_io_write8(0x2181, 0x00);
  snes_io_write8(0x2182, 0x00);
  // This sets bit 16 of the WRAM address, so the transfer starts at offset $10000 and its 65536
  // bytes end exactly at the top of the 128 KiB.
  snes_io_write8(0x2183, 0x01);
  const uint32_t source = 0xC20000;
  snes_io_write8(0x4300, 0x00);
  snes_io_write8(0x4301, 0x80);
  snes_io_write8(0x4302, static_cast<uint8_t>(source));
  snes_io_write8(0x4303, static_cast<uint8_t>(source >> 8));
  snes_io_write8(0x4304, static_cast<uint8_t>(source >> 16));
  snes_io_write8(0x4305, 0x00);
  snes_io_write8(0x4306, 0x00);
  t.run_general_dma(0x01);
  EXPECT_TRUE(std::equal(plain.begin(), plain.end(), g_wram + 0x10000));
  EXPECT_EQ(snes_io_read8(0x4801, 0), 0x80);
  EXPECT_FALSE(sdd1_channel_armed(&t.sdd1, 0));
}

}  // namespace

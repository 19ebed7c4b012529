/*
 * Builds cartridge images in memory with the fixture's `build_rom`, hands them to
 * `rom_image_inspect` and compares the `RomLayout` it fills in with what the image was built to
 * be. Much of the coverage sits in tables whose rows become one `RomSpec` each, with a
 * `SCOPED_TRACE` naming the row when a check fails. Some tests patch the bytes after `build_rom`
 * returns, and the checksum stored in those images dates from before the patch. The later tests
 * leave the layout aside and call the checksum, header and file readers directly. The file test is
 * the one that touches the disk, in its own directory under the test binaries.
 */
#include "game/rom_image.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/cart/cart.h"
#include "rom_fixture.h"

namespace {

//-----------------------------------------------------------------------------
// Boards the machine can be built for
//-----------------------------------------------------------------------------

struct BoardCase {
  const char* name;
  RomSpec shape;
  uint8_t mapper;
  // Counted from the first byte after any copier header, so the copier rows expect the same $7FC0
  // and $FFC0 as the others.
  uint32_t header_offset;
  uint32_t sram_size;
};

// `size` must be at least 32 KiB: `put_header` writes up to $7FFD and checks no bounds.
RomSpec lorom(uint32_t size) {
  RomSpec shape;
  shape.size = size;
  return shape;
}

// `size` must be at least 64 KiB, since the header at $FFC0 is written up to $FFFD without a
// bounds check.
RomSpec hirom(uint32_t size, uint8_t map_mode = 0x21) {
  RomSpec shape;
  shape.size = size;
  shape.header_offset = 0xFFC0;
  shape.map_mode = map_mode;
  return shape;
}

// Takes the shape by value and returns the changed copy, so a table row can adjust one field
// within a single expression. The plain function pointer accepts only lambdas that capture
// nothing.
RomSpec with(RomSpec shape, void (*change)(RomSpec&)) {
  change(shape);
  return shape;
}

// The header may be wrong about the size without changing the result: the last row stores code 12,
// which names 4 MiB (1024 << 12), for a 256 KiB image whose right code is 8, and the test still
// expects a `rom_size` of 256 KiB.
const BoardCase kBoardCases[] = {
    {"smallest LoROM", lorom(32 * kKiB), kMapperLoRom, 0x7FC0, 0},
    {"FastROM LoROM", with(lorom(1 * kMiB), [](RomSpec& s) { s.map_mode = 0x30; }), kMapperLoRom, 0x7FC0, 0},
    {"smallest HiROM", hirom(64 * kKiB), kMapperHiRom, 0xFFC0, 0},
    {"FastROM HiROM", hirom(2 * kMiB, 0x31), kMapperHiRom, 0xFFC0, 0},
    {"LoROM behind a copier header", with(lorom(256 * kKiB), [](RomSpec& s) { s.copier_header = true; }),
     kMapperLoRom, 0x7FC0, 0},
    {"HiROM behind a copier header", with(hirom(512 * kKiB), [](RomSpec& s) { s.copier_header = true; }),
     kMapperHiRom, 0xFFC0, 0},
    // Reworked images often carry a stale checksum; the other fields still
    // identify the board.
    {"LoROM with a broken checksum pair", with(lorom(512 * kKiB), [](RomSpec& s) { s.checksum_pair = false; }),
     kMapperLoRom, 0x7FC0, 0},
    {"HiROM with a broken checksum pair", with(hirom(1 * kMiB), [](RomSpec& s) { s.checksum_pair = false; }),
     kMapperHiRom, 0xFFC0, 0},
    {"LoROM whose size code is wrong", with(lorom(256 * kKiB), [](RomSpec& s) { s.rom_size_code = 12; }),
     kMapperLoRom, 0x7FC0, 0},
};

TEST(RomImageBoard, EachBoardIsFoundAtItsHeader) {
  for (const BoardCase& c : kBoardCases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> bytes = build_rom(c.shape);
    RomLayout layout;
    // A failed ASSERT leaves the whole test, so the rows after a refused image are not run; the
    // EXPECTs below let the loop go on.
    ASSERT_TRUE(rom_image_inspect(bytes.data(), bytes.size(), &layout)) << layout.message;
    EXPECT_EQ(layout.status, kRomImageOk);
    EXPECT_STREQ(layout.message, "");
    EXPECT_EQ(layout.mapper_type, c.mapper);
    EXPECT_EQ(layout.header.offset, c.header_offset);
    EXPECT_EQ(layout.sram_size, c.sram_size);
    // The 512 bytes of a copier header are not part of the ROM size, though they are part of
    // `bytes.size()`.
    EXPECT_EQ(layout.rom_size, c.shape.size);
    const uint32_t copier = c.shape.copier_header ? 512 : 0;
    EXPECT_EQ(layout.copier_header, copier);
    // The layout points into the caller's buffer instead of holding a copy, so `bytes` must
    // outlive every use of `layout.image`.
    EXPECT_EQ(layout.image, bytes.data() + copier);
    EXPECT_EQ(layout.header.reset_vector, 0x8000);
    // The title field is 21 bytes wide: the 17 characters of the default title and four spaces of
    // padding, which the reader keeps.
    EXPECT_STREQ(layout.header.title, "BRINDLE TEST CART    ");
  }
}

// A HiROM image whose $7FC0 also holds a header-like block with a broken
// checksum pair: the complete header at $FFC0 wins.
TEST(RomImageBoard, TheMorePlausibleHeaderDecides) {
  RomSpec shape = hirom(128 * kKiB);
  std::vector<uint8_t> bytes = build_rom(shape);
  RomSpec decoy = lorom(128 * kKiB);
  decoy.checksum_pair = false;
  // Differs from the $8000 of the HiROM header, so the last check can tell which of the two blocks
  // was read.
  decoy.reset_vector = 0x9000;
  put_header(bytes, decoy);
  // $4321 and the fixed complement $1234 add up to $5555 instead of $FFFF, which is what makes the
  // pair disagree.
  put_checksum(bytes, 0x7FC0, 0x4321, false);
  RomLayout layout;
  ASSERT_TRUE(rom_image_inspect(bytes.data(), bytes.size(), &layout)) << layout.message;
  EXPECT_EQ(layout.mapper_type, kMapperHiRom);

  // Break the HiROM pair as well and the LoROM block, now the better one, wins.
  put_checksum(bytes, 0xFFC0, 0x1111, false);
  // The image stays the same size and the LoROM block is untouched; only the rival header got
  // worse, so the choice must come from comparing the two.
  bytes[0xFFC0 + 0x15] = 0x00;  // and its map mode
  ASSERT_TRUE(rom_image_inspect(bytes.data(), bytes.size(), &layout)) << layout.message;
  EXPECT_EQ(layout.mapper_type, kMapperLoRom);
  EXPECT_EQ(layout.header.reset_vector, 0x9000);
}

//-----------------------------------------------------------------------------
// Images that are refused
//-----------------------------------------------------------------------------

struct RefusedCase {
  const char* name;
  std::vector<uint8_t> bytes;
  RomImageStatus status;
  // Matched as a substring, so the full message may say more than this.
  const char* message_part;
};

std::vector<uint8_t> filled(uint32_t size, uint8_t value) { return std::vector<uint8_t>(size, value); }

// Bytes with no structure at all, a plausible-looking reset vector included.
std::vector<uint8_t> noise(uint32_t size) {
  std::vector<uint8_t> bytes(size);
  // A fixed seed gives the same bytes on every run. The top byte of the state is taken because the
  // low bits of such a generator repeat after short periods.
  uint32_t state = 0x12345678;
  for (uint8_t& b : bytes) {
    state = state * 1103515245u + 12345u;
    b = static_cast<uint8_t>(state >> 24);
  }
  // Stores $8000, low byte first, at both header positions, so a refusal has to rest on the other
  // fields. The highest write is at $FFFD, so `size` must be at least 64 KiB.
  for (uint32_t header : {0x7FC0u, 0xFFC0u}) {
    bytes[header + 0x3C] = 0x00;
    bytes[header + 0x3D] = 0x80;
  }
  return bytes;
}

std::vector<RefusedCase> refused_cases() {
  std::vector<uint8_t> with_bad_vector = build_rom(lorom(64 * kKiB));
  with_bad_vector[0x7FC0 + 0x3D] = 0x12;  // reset vector $1200: WRAM, not ROM
  std::vector<uint8_t> odd_size = build_rom(lorom(32 * kKiB));
  // 32,868 bytes leave 100 over a multiple of 1 KiB, which is not the 512 of a copier header
  // either.
  odd_size.resize(odd_size.size() + 100);
  // Each image is meant to break one rule. The oversized one is 8 MiB plus a whole KiB, so that it
  // still is a multiple of 1 KiB and the size limit is what refuses it.
  return {
      {"empty", {}, kRomImageEmpty, "empty"},
      {"only a copier header", filled(512, 0), kRomImageTooSmall, "too small"},
      {"16 KiB", filled(16 * kKiB, 0x78), kRomImageTooSmall, "too small"},
      {"size not a multiple of 1 KiB", odd_size, kRomImageBadSize, "multiple of 1 KiB"},
      {"larger than any cartridge", filled(8 * kMiB + kKiB, 0), kRomImageTooLarge, "larger than any cartridge"},
      {"all zero", filled(64 * kKiB, 0x00), kRomImageNoHeader, "no plausible cartridge header"},
      {"all $FF", filled(64 * kKiB, 0xFF), kRomImageNoHeader, "no plausible cartridge header"},
      {"noise", noise(128 * kKiB), kRomImageNoHeader, "no plausible cartridge header"},
      {"reset vector outside ROM", with_bad_vector, kRomImageNoHeader, "no plausible cartridge header"},
  };
}

TEST(RomImageRefused, EachIsRefusedWithItsReason) {
  for (const RefusedCase& c : refused_cases()) {
    SCOPED_TRACE(c.name);
    RomLayout layout;
    EXPECT_FALSE(rom_image_inspect(c.bytes.data(), c.bytes.size(), &layout));
    EXPECT_EQ(layout.status, c.status);
    EXPECT_NE(std::string(layout.message).find(c.message_part), std::string::npos) << layout.message;
  }
}

// The pointer has to be checked before the size is believed: reading even one of the claimed 4,096
// bytes would crash.
TEST(RomImageRefused, NullBytesAreEmptyWhateverTheSize) {
  RomLayout layout;
  EXPECT_FALSE(rom_image_inspect(nullptr, 4096, &layout));
  EXPECT_EQ(layout.status, kRomImageEmpty);
}

// An image past 4 MiB whose header sits at $40FFC0 is laid out for a board
// the cartridge map has no type for.
TEST(RomImageRefused, ExHiRomIsNamed) {
  // The extra 64 KiB is the bank from $400000 to $40FFFF, just enough to hold the header at
  // $40FFC0.
  RomSpec shape = hirom(4 * kMiB + 64 * kKiB, 0x25);
  shape.header_offset = 0x40FFC0;
  // Code 13 names 8 MiB (1024 << 13), the next power of two above this size.
  shape.rom_size_code = 13;
  std::vector<uint8_t> bytes = build_rom(shape);
  RomLayout layout;
  EXPECT_FALSE(rom_image_inspect(bytes.data(), bytes.size(), &layout));
  EXPECT_EQ(layout.status, kRomImageUnsupportedLayout);
  EXPECT_STREQ(layout.message, "ExHiROM cartridges are not supported");
}

//-----------------------------------------------------------------------------
// Battery RAM
//-----------------------------------------------------------------------------

struct SramCase {
  uint32_t header_offset;
  uint8_t chip_type;
  // Code n stands for 1 KiB << n, so 3 gives 8 KiB and 5 gives 32 KiB; code 0 means no RAM. Code
  // 12 would come to 4 MiB, and the table expects 256 KiB for it.
  uint8_t size_code;
  uint32_t sram_size;
};

const SramCase kSramCases[] = {
    {0x7FC0, 0x00, 3, 0},           // ROM only: the size byte is ignored
    {0x7FC0, 0x01, 1, 2 * kKiB},    // ROM + RAM
    {0x7FC0, 0x02, 3, 8 * kKiB},    // ROM + RAM + battery
    {0x7FC0, 0x02, 5, 32 * kKiB},
    {0x7FC0, 0x02, 0, 0},           // RAM named, no size
    {0x7FC0, 0x02, 12, 256 * kKiB},  // beyond any board: capped
    {0xFFC0, 0x02, 3, 8 * kKiB},
    {0xFFC0, 0x02, 6, 64 * kKiB},
};

TEST(RomImageSram, SizeFollowsChipTypeAndSizeCode) {
  for (const SramCase& c : kSramCases) {
    // The casts to int matter: a `uint8_t` would be streamed as a character. `std::hex` stays in
    // force until `std::dec` ends it, so the code alone prints in decimal.
    SCOPED_TRACE(testing::Message() << "header $" << std::hex << c.header_offset << " chip $" << int(c.chip_type)
                                    << " code " << std::dec << int(c.size_code));
    RomSpec shape = c.header_offset == 0x7FC0 ? lorom(256 * kKiB) : hirom(256 * kKiB);
    shape.chip_type = c.chip_type;
    shape.sram_size_code = c.size_code;
    const std::vector<uint8_t> bytes = build_rom(shape);
    RomLayout layout;
    ASSERT_TRUE(rom_image_inspect(bytes.data(), bytes.size(), &layout)) << layout.message;
    EXPECT_EQ(layout.sram_size, c.sram_size);
  }
}

//-----------------------------------------------------------------------------
// Coprocessor cartridges
//-----------------------------------------------------------------------------

struct ChipCase {
  uint32_t header_offset;
  uint8_t map_mode;
  uint8_t chip_type;
  // Stored in the byte just before the header, $7FBF or $FFBF.
  uint8_t chip_subtype;
  uint8_t mapper;  // 0: no mapper code exists for the chip
  const char* message;
};

// A row can name a mapper and still be refused: the DSP-1 LoROM board has a mapper code, the
// others expect 0.
const ChipCase kChipCases[] = {
    {0x7FC0, 0x20, 0x03, 0, kMapperDsp1LoRom,
     "DSP-1 LoROM boards are not supported (chip type $03): they decode the chip outside $00-$1F:6000-7FFF"},
    {0x7FC0, 0x20, 0x25, 0, 0, "cartridges with the OBC1 chip are not supported (chip type $25)"},
    {0xFFC0, 0x31, 0x55, 0, 0, "cartridges with the S-RTC chip are not supported (chip type $55)"},
    {0x7FC0, 0x30, 0xF6, 0x01, 0, "cartridges with the ST010/ST011 chip are not supported (chip type $F6)"},
    {0xFFC0, 0x21, 0xF5, 0x00, 0, "cartridges with the SPC7110 chip are not supported (chip type $F5)"},
};

TEST(RomImageChips, CoprocessorsGetTheirMapperAndAreRefused) {
  for (const ChipCase& c : kChipCases) {
    SCOPED_TRACE(c.message);
    RomSpec shape = c.header_offset == 0x7FC0 ? lorom(1 * kMiB) : hirom(1 * kMiB, c.map_mode);
    shape.map_mode = c.map_mode;
    shape.chip_type = c.chip_type;
    shape.chip_subtype = c.chip_subtype;
    const std::vector<uint8_t> bytes = build_rom(shape);
    RomLayout layout;
    EXPECT_FALSE(rom_image_inspect(bytes.data(), bytes.size(), &layout));
    EXPECT_EQ(layout.status, kRomImageUnsupportedChip);
    // The mapper is filled in although the image is refused, so a nonzero `mapper_type` alone does
    // not mean the cartridge can run.
    EXPECT_EQ(layout.mapper_type, c.mapper);
    EXPECT_STREQ(layout.message, c.message);
  }
}

// Both chip types carry the same RAM size code 3, yet only $45 expects the 8 KiB; for $43 the code
// is ignored, as it is for a plain ROM-only board.
TEST(RomImageChips, SddOneCartridgesAreAcceptedWithTheirMapperAndBatteryRam) {
  for (uint8_t chip : {0x43, 0x45}) {
    SCOPED_TRACE(static_cast<int>(chip));
    RomSpec shape = lorom(1 * kMiB);
    shape.map_mode = 0x32;
    shape.chip_type = chip;
    shape.sram_size_code = 3;
    const std::vector<uint8_t> bytes = build_rom(shape);
    RomLayout layout;
    ASSERT_TRUE(rom_image_inspect(bytes.data(), bytes.size(), &layout)) << layout.message;
    EXPECT_EQ(layout.mapper_type, kMapperSdd1);
    EXPECT_EQ(layout.sram_size, chip == 0x45 ? 8 * kKiB : 0u);
  }
}

TEST(RomImageChips, Sa1CartridgesAreTakenWithTheirBwramFromTheSramCode) {
  RomSpec shape = lorom(1 * kMiB);
  shape.map_mode = 0x23;
  shape.chip_type = 0x35;
  // 1 KiB << 5 is 32 KiB, the same rule as for battery RAM on plain boards.
  shape.sram_size_code = 5;
  const std::vector<uint8_t> bytes = build_rom(shape);
  RomLayout layout;
  ASSERT_TRUE(rom_image_inspect(bytes.data(), bytes.size(), &layout)) << layout.message;
  EXPECT_EQ(layout.mapper_type, kMapperSa1);
  EXPECT_EQ(layout.sram_size, 32 * kKiB);
}

// Every SuperFX board carries RAM, also where the chip type names none ($13,
// $1A); the extended header's expansion-RAM byte sizes it when the SRAM code
// does not.
TEST(RomImageChips, SuperFxCartridgesAreTakenWithTheirGsuRam) {
  // With no usable code the size is 64 KiB, as in the first row. Expansion code 5 gives 32 KiB,
  // but only with the extended header: the sixth row has the same code without it and expects 64
  // KiB. The third row expects the 64 KiB of expansion code 6, not the 8 KiB of SRAM code 3. SRAM
  // code 8 would name 256 KiB and is held to 128 KiB.
  const struct {
    uint8_t chip_type, sram_code;
    bool extended;
    uint8_t expansion_code;
    uint32_t ram_size;
  } cases[] = {
      {0x13, 0, false, 0, 64 * kKiB},  {0x14, 0, true, 5, 32 * kKiB},  {0x15, 3, true, 6, 64 * kKiB},
      {0x1A, 7, false, 0, 128 * kKiB}, {0x15, 8, false, 0, 128 * kKiB}, {0x14, 0, false, 5, 64 * kKiB},
      {0x15, 5, true, 0, 32 * kKiB},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "chip $" << std::hex << int{c.chip_type} << ", SRAM code " << int{c.sram_code}
                                    << ", expansion code " << int{c.expansion_code}
                                    << (c.extended ? "" : " without the extended header"));
    RomSpec shape = lorom(1 * kMiB);
    shape.chip_type = c.chip_type;
    shape.sram_size_code = c.sram_code;
    std::vector<uint8_t> bytes = build_rom(shape);
    // Written even when the code is 0, because `build_rom` leaves a nonzero pattern byte here,
    // three bytes before the header.
    bytes[0x7FBD] = c.expansion_code;
    // $33 in this byte marks the extended header; `put_header` stores $00 there, so the other rows
    // have none.
    if (c.extended) bytes[0x7FDA] = 0x33;
    RomLayout layout;
    ASSERT_TRUE(rom_image_inspect(bytes.data(), bytes.size(), &layout)) << layout.message;
    EXPECT_EQ(layout.mapper_type, kMapperSuperFx);
    EXPECT_EQ(layout.sram_size, c.ram_size);
  }
}

// Chip types from $F0 up need the subtype byte as well: here $F3 goes with $10, while the refused
// $F5 and $F6 rows above carry $00 and $01.
TEST(RomImageChips, ACx4CartridgeIsAccepted) {
  RomSpec shape = lorom(1 * kMiB);
  shape.chip_type = 0xF3;
  shape.chip_subtype = 0x10;
  const std::vector<uint8_t> bytes = build_rom(shape);
  RomLayout layout;
  ASSERT_TRUE(rom_image_inspect(bytes.data(), bytes.size(), &layout)) << layout.message;
  EXPECT_EQ(layout.status, kRomImageOk);
  EXPECT_EQ(layout.mapper_type, kMapperCx4);
}

// A null name is the answer for a board without a coprocessor, so callers must test for it before
// printing.
TEST(RomImageChips, PlainChipTypesNameNoChip) {
  for (uint8_t chip : {0x00, 0x01, 0x02}) EXPECT_EQ(rom_header_chip_name(chip, 0), nullptr);
}

//-----------------------------------------------------------------------------
// Checksum
//-----------------------------------------------------------------------------

TEST(RomImageChecksum, PowerOfTwoImagesSumTheirBytes) {
  // $FF + $02 + $10 = $0111: the carry into the high byte must survive, and the byte at 65535
  // shows that the sum reaches the end.
  std::vector<uint8_t> image(64 * kKiB, 0);
  image[0] = 0xFF;
  image[100] = 0x02;
  image[65535] = 0x10;
  EXPECT_EQ(rom_image_checksum(image.data(), static_cast<uint32_t>(image.size())), 0x0111);
  // The sum wraps at 16 bits.
  std::vector<uint8_t> full(1 * kMiB, 0xFF);
  // The full sum is $0FF00000, whose low 16 bits are zero.
  EXPECT_EQ(rom_image_checksum(full.data(), static_cast<uint32_t>(full.size())), static_cast<uint16_t>(0xFF * kMiB));
}

TEST(RomImageChecksum, TheTailOfAnOddSizeCountsAsOftenAsItIsMirrored) {
  // 3 MiB: 2 MiB once, then the last 1 MiB twice to make 4 MiB.
  std::vector<uint8_t> three(3 * kMiB, 0);
  // With one marker byte per piece and zeros elsewhere, the result shows directly how often each
  // piece was counted: 5 + 14 = 19 here.
  three[0] = 5;
  three[2 * kMiB] = 7;
  EXPECT_EQ(rom_image_checksum(three.data(), static_cast<uint32_t>(three.size())), 5 + 2 * 7);
  // 1.5 MiB: 1 MiB once, the last 512 KiB twice.
  std::vector<uint8_t> one_half(1 * kMiB + 512 * kKiB, 0);
  one_half[0] = 3;
  one_half[1 * kMiB] = 11;
  EXPECT_EQ(rom_image_checksum(one_half.data(), static_cast<uint32_t>(one_half.size())), 3 + 2 * 11);
  // 2.75 MiB: 2 MiB once; the 768 KiB tail fills the next 2 MiB as 512 KiB
  // twice and 256 KiB four times.
  std::vector<uint8_t> odd(2 * kMiB + 768 * kKiB, 0);
  // The first marker lies in the 512 KiB piece and counts twice, the second in the 256 KiB piece
  // and counts four times, 6 in all.
  odd[2 * kMiB] = 1;
  odd[2 * kMiB + 512 * kKiB] = 1;
  EXPECT_EQ(rom_image_checksum(odd.data(), static_cast<uint32_t>(odd.size())), 2 + 4);
}

TEST(RomImageChecksum, AMatchingChecksumRaisesTheScore) {
  const std::vector<uint8_t> bytes = build_rom(lorom(64 * kKiB));
  const uint32_t size = static_cast<uint32_t>(bytes.size());
  // The size is a power of two, so this equals the plain sum `build_rom` stored in the header.
  const uint16_t sum = rom_image_checksum(bytes.data(), size);
  RomHeader right{};
  RomHeader wrong{};
  ASSERT_TRUE(rom_header_read(bytes.data(), size, 0x7FC0, sum, &right));
  // Same bytes and same offset, only the sum passed in is off by one, so the gap between the
  // scores comes from the checksum match alone.
  ASSERT_TRUE(rom_header_read(bytes.data(), size, 0x7FC0, static_cast<uint16_t>(sum + 1), &wrong));
  EXPECT_EQ(right.checksum, sum);
  EXPECT_GT(right.score, wrong.score);
  // $1FFC0 lies past the end of a 64 KiB image, so the read must fail instead of running off the
  // buffer.
  EXPECT_FALSE(rom_header_read(bytes.data(), size, 0xFFC0 + 0x10000, sum, &wrong));
}

//-----------------------------------------------------------------------------
// Reading the file
//-----------------------------------------------------------------------------

// The largest cartridge behind a copier header is the longest file worth
// reading; anything longer, or anything that is not a regular file, is refused
// before it can fill memory or wait forever.
TEST(RomImageFile, ReadsUpToTheLargestImageAndOnlyRegularFiles) {
  const std::filesystem::path dir = std::filesystem::path(BRINDLE_TEST_BINARY_DIR) / "rom-image-file";
  // Clears what a run that stopped at an ASSERT left behind; `mkfifo` fails when its path already
  // exists.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string largest = (dir / "largest.sfc").string();
  const std::string too_large = (dir / "too_large.sfc").string();
  const std::string fifo = (dir / "fifo.sfc").string();
  for (const auto& [path, size] : {std::pair{largest, kRomFileMaximumSize}, std::pair{too_large, kRomFileMaximumSize + 1}}) {
    FILE* file = fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    fclose(file);
    // Sets the length without writing data, so the two files of over 8 MiB cost hardly any time or
    // disk space.
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(size)), 0);  // sparse
  }
  // Opening a named pipe for reading normally blocks until a writer appears, and none ever does
  // here, so a reader that opened it carelessly would hang the test.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // 8,388,608 + 512 = 8,389,120, the number the message for the longer file spells out; change
  // both together.
  EXPECT_EQ(kRomFileMaximumSize, 8u * kMiB + 512);

  struct {
    std::string path;
    bool ok;
    const char* says;
  } cases[] = {
      {largest, true, ""},
      {too_large, false, "is larger than 8389120 bytes"},
      {"/dev/zero", false, "is a device, not a regular file"},
      {fifo, false, "is a named pipe, not a regular file"},
      {dir.string(), false, "is a directory, not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::vector<uint8_t> bytes;
    char message[512] = "";
    EXPECT_EQ(rom_image_read_file(c.path.c_str(), &bytes, message, sizeof message), c.ok) << message;
    // A successful read returns the whole file, copier header included; a refused one leaves the
    // vector empty.
    EXPECT_EQ(bytes.size(), c.ok ? kRomFileMaximumSize : 0);
    EXPECT_NE(std::string(message).find(c.says), std::string::npos) << message;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace

// PLOT and RPIX on the GSU's bitplane screen: the screen address of each
// layout, the bitplane bytes of each depth, the two pixel caches and their
// costs, transparency and dither, and the redirection into the wide buffers.
#include <gtest/gtest.h>

#include <vector>

#include "superfx_fixture.h"

namespace {

//-----------------------------------------------------------------------------
// Screen address
//-----------------------------------------------------------------------------

struct AddressCase {
  const char* name;
  // Bits 0-1 of SCMR pick the depth. Bits 2 and 5 together pick the layout: 0x04 gives h1, 0x20
  // gives h2 and 0x24 gives h3.
  uint8_t scmr;
  // Bit 4 (0x10) selects the OBJ layout whatever height SCMR holds.
  uint8_t por;
  // Screen base in steps of 0x400 bytes from $70:0000, so 3 gives 0x700C00 and 0x40 reaches bank
  // $71.
  uint8_t scbr;
  uint8_t x;
  uint8_t y;
  uint32_t address;
};

// Plain layouts number tiles down each column, 16, 20 or 24 to a column for h0, h1 and h2. For
// (16,8) in 4bpp h1 the tile is 2 * 20 + 1 = 41, at 32 bytes each that is 0x520. For (24,19) in
// 8bpp h2 it is 3 * 24 + 2 = 74, times 64 is 0x1280, plus 2 bytes for each of the 3 lines into the
// tile gives 0x1286.
TEST(GsuScreen, AddressOfEachLayout) {
  const AddressCase cases[] = {
      {"2bpp h0 (8,0)", 0x00, 0x00, 0, 8, 0, 0x700100},
      {"2bpp h0 (0,9)", 0x00, 0x00, 0, 0, 9, 0x700012},
      {"2bpp h0 SCBR 3", 0x00, 0x00, 3, 0, 0, 0x700C00},
      {"4bpp h1 (16,8)", 0x05, 0x00, 0, 16, 8, 0x700520},
      {"8bpp h2 (24,19)", 0x23, 0x00, 0, 24, 19, 0x701286},
      {"2bpp h3 (136,130)", 0x24, 0x00, 0, 136, 130, 0x703014},
      {"4bpp OBJ (40,24)", 0x01, 0x10, 0, 40, 24, 0x7006A0},
      // Column tiles wrap at 32 rows of tiles in the plain layouts.
      {"2bpp h0 (0,255)", 0x00, 0x00, 0, 0, 255, 0x7001FE},
  };
  GsuBoard board;
  // One board serves all the cases because each sets the three registers the address is checked
  // against, and nothing is plotted.
  for (const AddressCase& c : cases) {
    board.gsu->scmr = c.scmr;
    board.gsu->por = c.por;
    board.gsu->scbr = c.scbr;
    EXPECT_EQ(gsu_screen_address(board.gsu, c.x, c.y), c.address) << c.name;
  }
  // Depth values 1 and 2 both mean 4 bpp, which is why the row tests below use either one for that
  // depth.
  const uint8_t depths[4] = {2, 4, 4, 8};
  for (uint8_t depth = 0; depth < 4; ++depth) {
    board.gsu->scmr = depth;
    EXPECT_EQ(gsu_bits_per_pixel(board.gsu), depths[depth]);
  }
}

//-----------------------------------------------------------------------------
// Bitplane bytes
//-----------------------------------------------------------------------------

// Eight pixels of one row and the plane bytes they make, bit 7 the leftmost.
struct DepthPattern {
  // Colour i supplies bit 7 - i of every plane. In k2bpp the low bits of 1, 2, 3, 0, 1, 2, 3, 1
  // read 10101011, which is 0xAB, and the high bits read 01100110, which is 0x66.
  uint8_t colours[8];
  uint8_t planes[8];
};
constexpr DepthPattern k2bpp = {{1, 2, 3, 0, 1, 2, 3, 1}, {0xAB, 0x66}};
constexpr DepthPattern k4bpp = {{0x1, 0x2, 0x4, 0x8, 0xF, 0x0, 0x5, 0xA}, {0x8A, 0x49, 0x2A, 0x19}};
constexpr DepthPattern k8bpp = {{0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80},
                                {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01}};

struct BitplaneCase {
  const char* name;
  uint8_t scmr;
  uint8_t por;
  uint8_t scbr;
  uint8_t x0;
  uint8_t y;
  uint32_t address;  // plane 0 of the row
  unsigned bits;
  const DepthPattern* pattern;
};

TEST(GsuScreen, RowOfEightInEachDepthAndLayout) {
  const BitplaneCase cases[] = {
      {"2bpp h0", 0x00, 0x00, 0, 16, 9, 0x700212, 2, &k2bpp},
      {"2bpp h1", 0x04, 0x00, 0, 16, 9, 0x700292, 2, &k2bpp},
      {"2bpp h2", 0x20, 0x00, 0, 16, 9, 0x700312, 2, &k2bpp},
      {"2bpp h3", 0x24, 0x00, 0, 136, 130, 0x703014, 2, &k2bpp},
      {"2bpp OBJ", 0x00, 0x10, 0, 136, 130, 0x703014, 2, &k2bpp},
      {"2bpp bank $71", 0x00, 0x00, 0x40, 16, 9, 0x710212, 2, &k2bpp},
      {"4bpp h0", 0x01, 0x00, 0, 16, 9, 0x700422, 4, &k4bpp},
      {"4bpp h1 (depth 2)", 0x06, 0x00, 0, 16, 9, 0x700522, 4, &k4bpp},
      {"4bpp h2", 0x21, 0x00, 0, 16, 9, 0x700622, 4, &k4bpp},
      {"4bpp h3", 0x25, 0x00, 0, 136, 130, 0x706024, 4, &k4bpp},
      {"4bpp OBJ (depth 2)", 0x02, 0x10, 0, 136, 130, 0x706024, 4, &k4bpp},
      {"8bpp h0", 0x03, 0x00, 0, 16, 9, 0x700842, 8, &k8bpp},
      {"8bpp h1", 0x07, 0x00, 0, 16, 9, 0x700A42, 8, &k8bpp},
      {"8bpp h2", 0x23, 0x00, 0, 16, 9, 0x700C42, 8, &k8bpp},
      {"8bpp h3", 0x27, 0x00, 0, 136, 130, 0x70C044, 8, &k8bpp},
      {"8bpp OBJ", 0x03, 0x10, 0, 136, 130, 0x70C044, 8, &k8bpp},
  };
  for (const BitplaneCase& c : cases) {
    // A fresh board per case keeps RAM and both caches empty, which the whole-RAM comparison below
    // depends on.
    GsuBoard board;
    board.gsu->scmr = c.scmr;
    board.gsu->por = static_cast<uint8_t>(c.por | 0x01);  // colour 0 is plotted too
    board.gsu->scbr = c.scbr;
    // x0 is a multiple of 8, so the eight pixels share one cache row. The last one fills it and
    // moves it to the secondary, leaving RAM untouched until the explicit flush.
    for (unsigned i = 0; i < 8; ++i) board.plot(static_cast<uint16_t>(c.x0 + i), c.y, c.pattern->colours[i]);
    EXPECT_TRUE(board.ram_is_clear()) << c.name;
    gsu_flush_pixel_cache(board.gsu, &board.gsu->secondary);

    std::vector<uint8_t> expected(board.ram.size(), 0);
    for (unsigned p = 0; p < c.bits; ++p) {
      // Planes are stored in pairs: two adjacent bytes, then the next pair 16 bytes on, so planes
      // 0 to 7 sit at offsets 0, 1, 16, 17, 32, 33, 48 and 49. The mask folds $70:0000 to index 0
      // and $71:0000 to 0x10000.
      expected[(c.address + (p & 1) + (p >> 1) * 16) & (expected.size() - 1)] = c.pattern->planes[p];
    }
    EXPECT_EQ(board.ram, expected) << c.name;
    // Both caches are empty by now, so these reads decode the bytes in RAM rather than pending
    // pixels.
    for (unsigned i = 0; i < 8; ++i) {
      EXPECT_EQ(board.rpix(static_cast<uint16_t>(c.x0 + i), c.y), c.pattern->colours[i]) << c.name << " pixel " << i;
    }
  }
}

//-----------------------------------------------------------------------------
// Pixel caches
//-----------------------------------------------------------------------------

TEST(GsuPixelCaches, EightPixelsRetireAndWaitForTheNextRetirement) {
  GsuBoard board;
  for (uint16_t x = 0; x < 7; ++x) board.plot(x, 0, 1);
  // A cache's offset names its group of eight pixels as y * 32 + x / 8. Its mask has bit 7 for the
  // leftmost pixel, so x = 0 to 6 gives 0xFE.
  EXPECT_EQ(board.gsu->primary.offset, 0);
  EXPECT_EQ(board.gsu->primary.mask, 0xFE);
  EXPECT_EQ(board.gsu->secondary.mask, 0);
  board.plot(7, 0, 1);
  EXPECT_EQ(board.gsu->primary.mask, 0);
  EXPECT_EQ(board.gsu->secondary.offset, 0);
  EXPECT_EQ(board.gsu->secondary.mask, 0xFF);
  EXPECT_TRUE(board.ram_is_clear());
  // Moving the full row into an empty secondary costs nothing; cycles are charged when a row
  // reaches RAM.
  EXPECT_EQ(board.gsu->owed, 0);

  // A pixel of the next row group retires the (empty) primary, which sends
  // the secondary's row out: one access per plane for a full row.
  board.plot(8, 0, 2);
  EXPECT_EQ(board.screen_byte(0x700000), 0xFF);
  EXPECT_EQ(board.screen_byte(0x700001), 0x00);
  // Spent cycles are subtracted from owed. Two planes at 6 cycles each make -12.
  EXPECT_EQ(board.gsu->owed, -2 * 6);
  EXPECT_EQ(board.gsu->primary.offset, 1);
  EXPECT_EQ(board.gsu->primary.mask, 0x80);
  EXPECT_EQ(board.screen_byte(0x700101), 0x00);

  // RPIX sends the pending pixel out (a partial row: read and write per
  // plane) before it reads its two planes.
  EXPECT_EQ(board.rpix(8, 0), 2);
  EXPECT_EQ(board.screen_byte(0x700100), 0x00);
  EXPECT_EQ(board.screen_byte(0x700101), 0x80);
  // The sum is 12 for the full row, 24 for the partial one (two planes, read and write) and 12 for
  // RPIX's own reads: -48.
  EXPECT_EQ(board.gsu->owed, -2 * 6 - 4 * 6 - 2 * 6);
  EXPECT_EQ(board.gsu->primary.mask, 0);
  EXPECT_EQ(board.gsu->r[1].value, 8);  // RPIX leaves R1 alone
}

TEST(GsuPixelCaches, RpixSendsTheOlderRowFirst) {
  // A full row waits in the secondary while a newer pixel of the same row
  // waits in the primary: the newer one must win.
  GsuBoard board;
  for (uint16_t x = 0; x < 8; ++x) board.plot(x, 0, 3);
  board.plot(2, 0, 1);
  EXPECT_EQ(board.gsu->secondary.mask, 0xFF);
  EXPECT_EQ(board.gsu->primary.mask, 0x20);
  EXPECT_EQ(board.rpix(2, 0), 1);
  // Colour 3 set both planes to 0xFF, then colour 1 at x = 2 cleared bit 5 of plane 1, leaving
  // 0xDF. In the opposite order the old 3 would have overwritten it.
  EXPECT_EQ(board.screen_byte(0x700000), 0xFF);
  EXPECT_EQ(board.screen_byte(0x700001), 0xDF);
}

struct ClockCase {
  uint8_t clsr;
  // Cycles for one RAM access at this CLSR setting.
  int64_t access;
};
constexpr ClockCase kClocks[] = {{0, 6}, {1, 5}};

TEST(GsuPixelCaches, PartialRowKeepsTheOtherPixelsAndCostsTwoAccessesPerPlane) {
  for (const ClockCase& clock : kClocks) {
    GsuBoard board;
    board.gsu->clsr = clock.clsr;
    board.ram[0] = 0xA5;
    board.ram[1] = 0xA5;
    // Colour 1 on the right half sets the low nibble of plane 0 and clears that of plane 1. The
    // left half keeps its 0xA, so 0xA5 becomes 0xAF and 0xA0.
    for (uint16_t x = 4; x < 8; ++x) board.plot(x, 0, 1);
    EXPECT_EQ(board.gsu->primary.mask, 0x0F);
    gsu_flush_pixel_cache(board.gsu, &board.gsu->primary);
    EXPECT_EQ(board.ram[0], 0xAF) << int{clock.clsr};
    EXPECT_EQ(board.ram[1], 0xA0) << int{clock.clsr};
    EXPECT_EQ(board.gsu->owed, -2 * 2 * clock.access) << int{clock.clsr};
    EXPECT_EQ(board.gsu->primary.mask, 0);
    // An empty cache costs nothing.
    gsu_flush_pixel_cache(board.gsu, &board.gsu->primary);
    EXPECT_EQ(board.gsu->owed, -2 * 2 * clock.access);
  }
}

TEST(GsuPixelCaches, FullRowAndRpixCostOneAccessPerPlane) {
  const uint8_t depths[] = {0x00, 0x01, 0x03};
  const int64_t bits[] = {2, 4, 8};
  for (const ClockCase& clock : kClocks) {
    for (unsigned d = 0; d < 3; ++d) {
      GsuBoard board;
      board.gsu->clsr = clock.clsr;
      board.gsu->scmr = depths[d];
      for (uint16_t x = 0; x < 8; ++x) board.plot(x, 0, 1);
      gsu_flush_pixel_cache(board.gsu, &board.gsu->secondary);
      EXPECT_EQ(board.gsu->owed, -bits[d] * clock.access);
      // Clearing the count isolates RPIX's cost. The caches are already empty, so it pays just for
      // reading its planes, for example 8 * 5 = 40 at 8 bpp with CLSR 1.
      board.gsu->owed = 0;
      board.rpix(0, 0);
      EXPECT_EQ(board.gsu->owed, -bits[d] * clock.access);
    }
  }
}

TEST(GsuPixelCaches, RowsOutsideTheRamBanksAreNotWritten) {
  GsuBoard board;
  board.gsu->scmr = 0x27;  // 8 bpp, sprite layout
  board.gsu->scbr = 0xFF;
  // 0xFF * 0x400 puts the base at 0x73FC00, and tile 0x301 at 64 bytes plus 4 adds 0xC044, which
  // carries into bank $74.
  EXPECT_EQ(gsu_screen_address(board.gsu, 136, 130), 0x74BC44u);
  for (uint16_t x = 136; x < 144; ++x) board.plot(x, 130, 0xFF);
  gsu_flush_pixel_cache(board.gsu, &board.gsu->secondary);
  EXPECT_TRUE(board.ram_is_clear());
  // The dropped writes are still charged: eight planes at 6 cycles.
  EXPECT_EQ(board.gsu->owed, -8 * 6);
}

//-----------------------------------------------------------------------------
// Transparency, dither and the instructions' registers
//-----------------------------------------------------------------------------

struct OpaqueCase {
  const char* name;
  uint8_t scmr;
  uint8_t por;
  uint8_t colr;
  bool plotted;
};

// Below 8 bpp the test is on COLR's low nibble, even at 2 bpp, so $04 is plotted although its two
// plane bits are zero. At 8 bpp the whole byte counts, unless POR bit 3 freezes the high nibble.
// POR bit 0 turns the test off.
TEST(GsuPlot, TransparentColourByDepthAndOptions) {
  const OpaqueCase cases[] = {
      {"4bpp $10", 0x01, 0x00, 0x10, false}, {"4bpp $01", 0x01, 0x00, 0x01, true},
      {"4bpp $00 forced", 0x01, 0x01, 0x00, true}, {"2bpp $04", 0x00, 0x00, 0x04, true},
      {"2bpp $F0", 0x00, 0x00, 0xF0, false}, {"8bpp $10", 0x03, 0x00, 0x10, true},
      {"8bpp $10 frozen", 0x03, 0x08, 0x10, false}, {"8bpp $00", 0x03, 0x00, 0x00, false},
      {"8bpp $00 forced", 0x03, 0x01, 0x00, true},
      // Transparency looks at COLR before the dither picks a nibble.
      {"4bpp dither $10 odd", 0x01, 0x02, 0x10, false},
  };
  for (const OpaqueCase& c : cases) {
    GsuBoard board;
    board.gsu->scmr = c.scmr;
    board.gsu->por = c.por;
    // Non-zero prefix flags and register selections make it visible that PLOT resets them, whether
    // or not the pixel is drawn.
    board.gsu->sfr = kGsuSfrAlt2 | kGsuSfrB;
    board.gsu->sreg = 4;
    board.gsu->dreg = 5;
    board.plot(1, 0, c.colr);
    EXPECT_EQ(board.gsu->primary.mask, c.plotted ? 0x40 : 0x00) << c.name;
    // R1 steps to the next column even for a transparent pixel.
    EXPECT_EQ(board.gsu->r[1].value, 2) << c.name;
    EXPECT_TRUE(board.gsu->r[1].written) << c.name;
    EXPECT_EQ(board.gsu->sfr, 0) << c.name;
    EXPECT_EQ(board.gsu->sreg, 0) << c.name;
    EXPECT_EQ(board.gsu->dreg, 0) << c.name;
  }
}

// An even x + y takes COLR's low nibble and an odd one its high nibble, so 0x21 alternates between
// 1 and 2.
TEST(GsuPlot, DitherPicksANibbleByParityBelowEightBits) {
  GsuBoard board;
  board.gsu->scmr = 0x01;
  board.gsu->por = 0x02;
  board.plot(0, 0, 0x21);
  board.plot(1, 0, 0x21);
  // The colours array runs against x: index 7 is the leftmost pixel, matching the mask bits.
  EXPECT_EQ(board.gsu->primary.colours[7], 1);
  EXPECT_EQ(board.gsu->primary.colours[6], 2);
  board.plot(0, 1, 0x21);
  EXPECT_EQ(board.gsu->secondary.colours[7], 1);  // (0,0), retired by row 1
  EXPECT_EQ(board.gsu->primary.offset, 32);
  EXPECT_EQ(board.gsu->primary.colours[7], 2);

  // At 8 bpp the dither bit has no effect and the full byte is cached.
  GsuBoard wide;
  wide.gsu->scmr = 0x03;
  wide.gsu->por = 0x02;
  wide.plot(1, 0, 0x21);
  EXPECT_EQ(wide.gsu->primary.colours[6], 0x21);
}

TEST(GsuPlot, RpixResultGoesToTheDestinationWithItsFlags) {
  GsuBoard board;
  board.ram[0] = 0x40;  // (1,0) has colour 1 in 2 bpp
  // S, ALT1 and Z start set, so a result of 1 has to clear all three.
  board.gsu->sfr = kGsuSfrS | kGsuSfrAlt1 | kGsuSfrZ;
  board.gsu->dreg = 3;
  board.gsu->r[1].value = 1;
  board.gsu->r[2].value = 0x100;  // the row is R2's low byte
  gsu_rpix(board.gsu);
  EXPECT_EQ(board.gsu->r[3].value, 1);
  EXPECT_TRUE(board.gsu->r[3].written);
  EXPECT_EQ(board.gsu->sfr, 0);
  EXPECT_EQ(board.gsu->dreg, 0);

  // A zero result sets Z and drops the stale S; R1 stays where it was.
  board.gsu->sfr = kGsuSfrS;
  EXPECT_EQ(board.rpix(0, 0), 0);
  EXPECT_EQ(board.gsu->sfr, kGsuSfrZ);
  EXPECT_EQ(board.gsu->r[1].value, 0);
}

//-----------------------------------------------------------------------------
// Redirected into the wide buffers
//-----------------------------------------------------------------------------

constexpr uint8_t kCanary = 0xEE;
// Room past the guaranteed size, so that a write beyond it shows.
constexpr size_t kWideSlack = 800 * 64;

// Adds canary-filled pixel and mask buffers and puts the GSU in active widescreen replay. Both
// buffers are indexed as y * width + x.
struct WideBoard : GsuBoard {
  std::vector<uint8_t> pixels = std::vector<uint8_t>(kGsuWideBufferSize + kWideSlack, kCanary);
  std::vector<uint8_t> mask = std::vector<uint8_t>(kGsuWideBufferSize + kWideSlack, kCanary);

  WideBoard(uint16_t width, uint8_t height, uint16_t margin) {
    gsu->replay_mode = kGsuReplayWidescreen;
    gsu->replay.replay_active = 1;
    gsu->wide_pixels = pixels.data();
    gsu->wide_mask = mask.data();
    gsu->replay.wide_width = width;
    gsu->replay.wide_height = height;
    gsu->replay.margin = margin;
  }
  // Checks the pixel and mask buffers alike, since a plot writes to both.
  bool slack_untouched() const {
    for (size_t i = kGsuWideBufferSize; i < pixels.size(); ++i)
      if (pixels[i] != kCanary || mask[i] != kCanary) return false;
    return true;
  }
};

TEST(GsuWidePlot, PlotAndRpixUseTheWideBuffers) {
  WideBoard board(320, 192, 32);
  board.gsu->scmr = 0x01;
  board.plot(300, 5, 7);
  EXPECT_EQ(board.pixels[5 * 320 + 300], 7);
  EXPECT_EQ(board.mask[5 * 320 + 300], 1);
  EXPECT_EQ(board.gsu->r[1].value, 301);
  EXPECT_EQ(board.gsu->primary.mask, 0);
  EXPECT_EQ(board.gsu->secondary.mask, 0);
  EXPECT_TRUE(board.ram_is_clear());

  // A plotted colour 0 clears the mask.
  board.gsu->por = 0x01;
  // Row 0x105 lands on row 5, because the wide path also uses just R2's low byte.
  board.plot(301, 0x105, 0);
  EXPECT_EQ(board.pixels[5 * 320 + 301], 0);
  EXPECT_EQ(board.mask[5 * 320 + 301], 0);
  // Transparent, or outside W or H: nothing.
  board.gsu->por = 0;
  board.plot(302, 5, 0x10);
  // Without the width check this would land at 5 * 320 + 320, the first pixel of row 6, which is
  // why that pixel is examined below.
  board.plot(320, 5, 3);
  board.plot(0, 192, 3);
  EXPECT_EQ(board.pixels[5 * 320 + 302], kCanary);
  EXPECT_EQ(board.pixels[6 * 320], kCanary);
  EXPECT_EQ(board.pixels[192 * 320], kCanary);
  // The last plot was at x = 0 and got rejected, yet R1 still advanced.
  EXPECT_EQ(board.gsu->r[1].value, 1);

  EXPECT_EQ(board.rpix(300, 5), 7);
  // Reads outside the wide screen return 0, which also leaves Z set for the check below.
  EXPECT_EQ(board.rpix(320, 5), 0);
  EXPECT_EQ(board.rpix(0, 192), 0);
  EXPECT_EQ(board.gsu->sfr, kGsuSfrZ);
  // Wide plots and reads bypass the caches and RAM, so they charge no cycles.
  EXPECT_EQ(board.gsu->owed, 0);
}

TEST(GsuWidePlot, DitherParityCountsTheMargin) {
  WideBoard board(320, 192, 33);
  // An odd margin is needed to show the difference: column 33 counts as 33 - 33 = 0, which is even
  // and gives 1, while the raw column would be odd and give 2.
  board.gsu->scmr = 0x01;
  board.gsu->por = 0x02;
  board.plot(33, 0, 0x21);  // column 0 of the console's screen
  board.plot(34, 0, 0x21);
  EXPECT_EQ(board.pixels[33], 1);
  EXPECT_EQ(board.pixels[34], 2);
}

TEST(GsuWidePlot, OnlyTheWidescreenModeRedirects) {
  WideBoard board(320, 192, 32);
  // Replay stays active and the buffers stay attached, so the mode alone sends this pixel to the
  // ordinary cache.
  board.gsu->replay_mode = kGsuReplayCapture;
  board.plot(0, 0, 1);
  EXPECT_EQ(board.gsu->primary.mask, 0x80);
  EXPECT_EQ(board.pixels[0], kCanary);
}

TEST(GsuWidePlot, StaysInsideTheGuaranteedBuffers) {
  // W x H may exceed the buffers' guaranteed size; the last byte is the
  // limit.
  WideBoard board(800, 255, 272);
  board.gsu->por = 0x01;
  // 191 * 800 + 799 = 153599 is the last guaranteed byte. The next plot, at (0,192), is index
  // 153600, the first past it, though still within the 255 rows declared.
  board.plot(799, 191, 5);
  EXPECT_EQ(board.pixels[kGsuWideBufferSize - 1], 5);
  board.plot(0, 192, 6);
  board.plot(10, 200, 6);
  // The highest index W x H allows is 254 * 800 + 799 = 203999. The slack extends to 204800 bytes,
  // so a stray write would hit a canary instead of leaving the vector.
  board.plot(799, 254, 6);
  EXPECT_TRUE(board.slack_untouched());
  // RPIX obeys the same limit and returns 0 rather than the canary stored there.
  EXPECT_EQ(board.rpix(10, 200), 0);
  EXPECT_EQ(board.rpix(799, 191), 5);
}

}  // namespace

// Sprites: the 32-sprite and 34-tile limits, the priority rotation, tile
// selection with flips and name tables, X wrapping, Y wrapping, the tags in
// the OBJ line buffer and the motion tracker.

#include <gtest/gtest.h>

#include "core/ppu/ppu_render.h"
#include "core/ppu/ppu_sprites.h"
#include "tests/core/ppu/ppu_fixture.h"

namespace {

constexpr uint32_t kNames = 0x4000;  // OBSEL 0x02

void sprite_scene(PpuFixture& f, uint8_t obsel = 0x02) {
  f.unique_palette();
  f.write(0x01, obsel);
  f.write(0x2C, 0x10);
}

// Every tile of the first name table solid with colour `color`.
void solid_names(PpuFixture& f, int color) {
  for (int t = 0; t < 256; t++) f.solid_tile(kNames, t, 4, color);
}

int sprite_index(int palette, int color) { return 128 + 16 * palette + color; }

TEST(PpuSpriteLimits, ThirtyThirdSpriteSetsRangeOver) {
  for (uint32_t flags : {0u, kPpuRenderNoSpriteLimits}) {
    SCOPED_TRACE(flags);
    PpuFixture f(0, flags);
    sprite_scene(f);
    solid_names(f, 1);
    // Sprite i covers x 6i..6i+7; x 6i+3 shows sprite i alone.
    for (int i = 0; i < 40; i++) f.sprite(i, 6 * i, 50, 0, static_cast<uint8_t>((i % 8) << 1));
    f.render_line(51);
    for (int i = 0; i < 40; i++) {
      const bool drawn = i < 32 || flags;
      EXPECT_EQ(f.pixel(6 * i + 3, 50), PpuFixture::index_pixel(drawn ? sprite_index(i % 8, 1) : 0)) << i;
    }
    EXPECT_EQ(f.read(0x3E) & 0x40, flags ? 0 : 0x40);
    EXPECT_EQ(f.read(0x3E) & 0x80, 0);
  }
}

TEST(PpuSpriteLimits, ThirtyFifthColumnSetsTimeOver) {
  for (uint32_t flags : {0u, kPpuRenderNoSpriteLimits}) {
    SCOPED_TRACE(flags);
    PpuFixture f(0, flags);
    sprite_scene(f, 0x42);  // 8 and 64 pixels
    solid_names(f, 1);
    for (int i = 0; i < 5; i++) f.sprite(i, 0, 40, 0, static_cast<uint8_t>(i << 1), true);
    f.render_line(51);
    // Drawing runs from sprite 4 to sprite 0: sprite 0, in front, gets only
    // columns 33 and 34; the rest of it is missing and sprite 1 shows there.
    EXPECT_EQ(f.pixel(0, 50), PpuFixture::index_pixel(sprite_index(0, 1)));
    EXPECT_EQ(f.pixel(15, 50), PpuFixture::index_pixel(sprite_index(0, 1)));
    EXPECT_EQ(f.pixel(16, 50), PpuFixture::index_pixel(sprite_index(flags ? 0 : 1, 1)));
    EXPECT_EQ(f.pixel(63, 50), PpuFixture::index_pixel(sprite_index(flags ? 0 : 1, 1)));
    EXPECT_EQ(f.read(0x3E) & 0x80, flags ? 0 : 0x80);
    EXPECT_EQ(f.read(0x3E) & 0x40, 0);
  }
}

TEST(PpuSpriteLimits, ColumnsOffScreenDoNotCount) {
  PpuFixture f;
  sprite_scene(f, 0x42);
  solid_names(f, 1);
  // Five 64-pixel sprites at X -56: only their last column is on the picture.
  for (int i = 0; i < 5; i++) f.sprite(i, 512 - 56, 40, 0, 0, true);
  // Three more on the picture: 24 columns; counting the 35 off-screen
  // columns would run past 34.
  for (int i = 5; i < 8; i++) f.sprite(i, 100, 40, 0, 0, true);
  f.render_line(51);
  EXPECT_EQ(f.read(0x3E) & 0x80, 0);
  EXPECT_EQ(f.pixel(7, 50), PpuFixture::index_pixel(sprite_index(0, 1)));
}

TEST(PpuSpriteLimits, FlagsClearAtFrameStart) {
  PpuFixture f;
  sprite_scene(f);
  for (int i = 0; i < 40; i++) f.sprite(i, 0, 50, 0, 0);
  f.render_line(51);
  EXPECT_EQ(f.read(0x3E) & 0x40, 0x40);
  ppu_render_line(f.get(), 0);
  EXPECT_EQ(f.read(0x3E) & 0x40, 0);
}

TEST(PpuSpritePriority, RotationStartsSelectionAtTheGivenSprite) {
  for (bool rotate : {false, true}) {
    PpuFixture f;
    sprite_scene(f);
    solid_names(f, 1);
    f.sprite(0, 20, 30, 0, 1 << 1);
    f.sprite(16, 20, 30, 0, 2 << 1);
    if (rotate) {
      f.write(0x02, 0x20);
      f.write(0x03, 0x80);
    }
    f.render_line(31);
    EXPECT_EQ(f.pixel(22, 30), PpuFixture::index_pixel(sprite_index(rotate ? 2 : 1, 1))) << rotate;
  }
}

// From sprite 100 the selection runs to 127 and on from 0: the 33rd sprite
// met in that order sets range-over, whatever its OAM index.
TEST(PpuSpritePriority, RangeOverCountsFromTheRotationSpriteOn) {
  PpuFixture f;
  sprite_scene(f);
  solid_names(f, 1);
  // Rotation step n (sprite 100 + n) covers x 6n..6n+7 on row 50.
  for (int n = 0; n < 40; n++) f.sprite((100 + n) & 127, 6 * n, 50, 0, static_cast<uint8_t>((n % 8) << 1));
  // Sprites the rotation meets in between cover other rows only.
  for (int i = 12; i < 100; i++) f.sprite(i, 3 * (i % 80), 150, 0, 0);
  f.write(0x02, 200);
  f.write(0x03, 0x80);
  f.render_line(51);
  for (int n = 0; n < 40; n++)
    EXPECT_EQ(f.pixel(6 * n + 3, 50), PpuFixture::index_pixel(n < 32 ? sprite_index(n % 8, 1) : 0)) << n;
  EXPECT_EQ(f.read(0x3E) & 0x40, 0x40);
}

TEST(PpuSpritePriority, TagsInTheObjLine) {
  PpuFixture f;
  sprite_scene(f);
  solid_names(f, 3);
  f.sprite(0, 10, 5, 0, 0x20 | (5 << 1));  // priority 2, palette 5
  f.sprite(1, 30, 5, 0, 0x00 | (2 << 1));  // priority 0, palette 2
  f.sprite(2, 50, 5, 0, 0x30 | (7 << 1));  // priority 3, palette 7
  f.render_line(6);
  const uint16_t* obj = f->line_buffers[kPpuObjLine];
  EXPECT_EQ(obj[kPpuLineOrigin + 10], 0xA4D3);
  EXPECT_EQ(obj[kPpuLineOrigin + 30], 0x26A3);
  EXPECT_EQ(obj[kPpuLineOrigin + 50], 0xE4F3);
  EXPECT_EQ(obj[kPpuLineOrigin + 9], kPpuBackdropTag);
  EXPECT_EQ(f->sprites_on_line, 1);
}

//-----------------------------------------------------------------------------
// Tiles, flips and name tables
//-----------------------------------------------------------------------------

TEST(PpuSpriteTiles, SixteenPixelSpriteTilesAndFlips) {
  struct Case {
    uint8_t flips;  // attribute bits 6-7
    int quadrant[4];
  };
  const Case cases[] = {{0x00, {1, 2, 3, 4}}, {0x40, {2, 1, 4, 3}}, {0x80, {3, 4, 1, 2}}, {0xC0, {4, 3, 2, 1}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.flips));
    PpuFixture f;
    sprite_scene(f);
    f.solid_tile(kNames, 0x00, 4, 1);
    f.solid_tile(kNames, 0x01, 4, 2);
    f.solid_tile(kNames, 0x10, 4, 3);
    f.solid_tile(kNames, 0x11, 4, 4);
    f.sprite(0, 40, 20, 0, c.flips, true);
    f.render_frame();
    EXPECT_EQ(f.pixel(43, 21), PpuFixture::index_pixel(sprite_index(0, c.quadrant[0])));
    EXPECT_EQ(f.pixel(52, 27), PpuFixture::index_pixel(sprite_index(0, c.quadrant[1])));
    EXPECT_EQ(f.pixel(40, 28), PpuFixture::index_pixel(sprite_index(0, c.quadrant[2])));
    EXPECT_EQ(f.pixel(55, 35), PpuFixture::index_pixel(sprite_index(0, c.quadrant[3])));
    EXPECT_EQ(f.pixel(56, 20), PpuFixture::index_pixel(0));
  }
}

// Every OBSEL size pair, small and large, each flip: the sprite covers exactly
// its width x height box, its corner tiles land in the corners the flips send
// them to, and the marked pixel of its first tile follows the flips too. The
// rectangular sizes (16 x 32, 32 x 64) draw their lower half.
TEST(PpuSpriteTiles, EverySizeCoversItsBoxWithTheFlips) {
  struct Size {
    int width, height;
  };
  const Size sizes[8][2] = {
      {{8, 8}, {16, 16}},   {{8, 8}, {32, 32}},   {{8, 8}, {64, 64}},   {{16, 16}, {32, 32}},
      {{16, 16}, {64, 64}}, {{32, 32}, {64, 64}}, {{16, 32}, {32, 64}}, {{16, 32}, {32, 32}},
  };
  constexpr int kX = 60, kY = 40;
  for (uint32_t flags : {0u, kPpuRenderOptimized})
    for (int pair = 0; pair < 8; pair++)
      for (int large = 0; large < 2; large++)
        for (uint8_t flips : {0x00, 0x40, 0x80, 0xC0}) {
          const Size size = sizes[pair][large];
          SCOPED_TRACE(testing::Message() << "renderer " << flags << " OBSEL size " << pair << (large ? " large" : " small")
                                          << " flips " << int(flips));
          PpuFixture f(0, flags);
          sprite_scene(f, static_cast<uint8_t>(0x02 | (pair << 5)));
          const int columns = size.width / 8, rows = size.height / 8;
          // Tile (c, r) of the sprite is name 16 r + c: the corners 1-4, the rest 5;
          // pixel (0, 0) of the first tile is 6.
          for (int r = 0; r < rows; r++)
            for (int c = 0; c < columns; c++) {
              const bool right = c == columns - 1, bottom = r == rows - 1;
              const int color = (c == 0 && r == 0) ? 1 : (right && r == 0) ? 2 : (c == 0 && bottom) ? 3 : (right && bottom) ? 4 : 5;
              f.tile(kNames, 16 * r + c, 4, [&](int x, int y) { return (c == 0 && r == 0 && x == 0 && y == 0) ? 6 : color; });
            }
          if (columns == 1 && rows == 1) f.tile(kNames, 0, 4, [](int x, int y) { return x == 0 && y == 0 ? 6 : 1; });
          f.sprite(0, kX, kY, 0, flips, large != 0);
          f.render_frame();
          const bool hflip = flips & 0x40, vflip = flips & 0x80;
          auto shown = [&](int dx, int dy) { return f.pixel(kX + dx, kY + dy); };
          auto color = [](int c) { return PpuFixture::index_pixel(sprite_index(0, c)); };
          const int w = size.width - 1, h = size.height - 1;
          // The sprite's own corner (dx, dy) shows tile corner (hflip ? w - dx : dx, vflip ? h - dy : dy).
          auto corner_color = [&](int sx, int sy) {
            const int tx = hflip ? w - sx : sx, ty = vflip ? h - sy : sy;
            if (tx == 0 && ty == 0) return color(6);
            if (columns == 1 && rows == 1) return color(1);
            const bool right = tx == w, bottom = ty == h;
            return color(!right && !bottom ? 1 : right && !bottom ? 2 : !right ? 3 : 4);
          };
          EXPECT_EQ(shown(0, 0), corner_color(0, 0));
          EXPECT_EQ(shown(w, 0), corner_color(w, 0));
          EXPECT_EQ(shown(0, h), corner_color(0, h));
          EXPECT_EQ(shown(w, h), corner_color(w, h));
          EXPECT_EQ(shown(size.width, 0), PpuFixture::index_pixel(0));
          EXPECT_EQ(shown(0, size.height), PpuFixture::index_pixel(0));
          EXPECT_EQ(shown(-1, h), PpuFixture::index_pixel(0));
          if (columns > 2 && rows > 2) {
            EXPECT_EQ(shown(size.width / 2, size.height / 2), color(5));
          }
        }
}

// Selection measures X against the width: 16 x 32 sprites at X -16 lie
// wholly off the picture and take no place among the 32.
TEST(PpuSpriteTiles, TallSpritesAreSelectedByTheirWidth) {
  PpuFixture f;
  sprite_scene(f, 0xC2);  // 16 x 32 small
  solid_names(f, 1);
  for (int i = 0; i < 32; i++) f.sprite(i, 512 - 16, 40, 0, 0);
  f.sprite(32, 100, 40, 0, 0x02);
  f.render_line(61);  // row 60: the lower half
  EXPECT_EQ(f.pixel(100, 60), PpuFixture::index_pixel(sprite_index(1, 1)));
  EXPECT_EQ(f.read(0x3E) & 0x40, 0);
}

TEST(PpuSpriteTiles, PixelOrderWithinATile) {
  PpuFixture f;
  sprite_scene(f);
  f.tile(kNames, 0, 4, [](int x, int y) { return 1 + x + 7 * (y & 1); });
  f.sprite(0, 100, 10, 0, 0x00);
  f.sprite(1, 120, 10, 0, 0x40);
  f.sprite(2, 140, 10, 0, 0x80);
  f.render_line(11);  // sprite row 0
  EXPECT_EQ(f.pixel(100, 10), PpuFixture::index_pixel(sprite_index(0, 1)));
  EXPECT_EQ(f.pixel(107, 10), PpuFixture::index_pixel(sprite_index(0, 8)));
  EXPECT_EQ(f.pixel(120, 10), PpuFixture::index_pixel(sprite_index(0, 8)));
  EXPECT_EQ(f.pixel(140, 10), PpuFixture::index_pixel(sprite_index(0, 8)));  // row 7: odd
}

TEST(PpuSpriteTiles, SecondNameTableAndVramWrap) {
  struct Case {
    uint8_t obsel;
    bool second_table;
    uint32_t tile_address;
  };
  const Case cases[] = {
      {0x02, false, 0x4000},
      {0x0A, true, 0x4000 + 2 * 4096},
      {0x1A, true, 0x4000 + 4 * 4096},
      // Name base 7 x 8192 wraps to 0x6000; its second table at +16384 to 0x2000.
      {0x07, false, 0x6000},
      {0x1F, true, 0x2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.obsel));
    PpuFixture f;
    sprite_scene(f, c.obsel);
    f.solid_tile(c.tile_address & 0x7FFF, 0, 4, 9);
    f.sprite(0, 64, 64, 0, c.second_table ? 0x01 : 0x00);
    f.render_line(66);
    EXPECT_EQ(f.pixel(66, 65), PpuFixture::index_pixel(sprite_index(0, 9)));
  }
}

//-----------------------------------------------------------------------------
// Positions
//-----------------------------------------------------------------------------

TEST(PpuSpritePosition, NinthXBitAndTheRightMargin) {
  for (uint16_t margin : {0, 64}) {
    PpuFixture f(margin);
    sprite_scene(f);
    solid_names(f, 1);
    f.sprite(0, 300, 10, 0, 0);
    EXPECT_EQ(ppu_sprite_x(f.get(), 0), margin ? 300 : -212);
    f.render_line(11);
    // At -212 the sprite lies wholly left of the picture and is not drawn.
    EXPECT_EQ(f.pixel(margin ? 303 : 47, 10), PpuFixture::index_pixel(margin ? sprite_index(0, 1) : 0)) << margin;
  }
}

TEST(PpuSpritePosition, PartlyLeftOfThePicture) {
  PpuFixture f;
  sprite_scene(f);
  f.tile(kNames, 0, 4, [](int x, int) { return 1 + x; });
  f.sprite(0, 0x1FC, 10, 0, 0);  // X -4
  f.render_line(11);
  EXPECT_EQ(f.pixel(0, 10), PpuFixture::index_pixel(sprite_index(0, 5)));
  EXPECT_EQ(f.pixel(3, 10), PpuFixture::index_pixel(sprite_index(0, 8)));
  EXPECT_EQ(f.pixel(4, 10), PpuFixture::index_pixel(0));
}

TEST(PpuSpritePosition, YWrapsPastTheBottom) {
  PpuFixture f;
  sprite_scene(f);
  solid_names(f, 1);
  f.sprite(0, 30, 250, 0, 0, true);  // 16 pixels: rows 250..255 and 0..9
  f.render_frame();
  for (int row = 0; row < 12; row++)
    EXPECT_EQ(f.pixel(33, row), PpuFixture::index_pixel(row < 10 ? sprite_index(0, 1) : 0)) << row;
}

TEST(PpuSpritePosition, ObjInterlaceHalvesTheHeight) {
  PpuFixture f;
  sprite_scene(f);
  f.tile(kNames, 0, 4, [](int, int y) { return 1 + y; });
  f.write(0x33, 0x02);
  f.sprite(0, 30, 20, 0, 0);
  f->interlace_field = 1;  // the frame start turns it to field 0
  f.render_frame();
  // Field 0 reads tile rows 1, 3, 5, 7 on four lines.
  const int expected[6] = {2, 4, 6, 8, 0, 0};
  for (int i = 0; i < 6; i++) {
    const int value = expected[i];
    EXPECT_EQ(f.pixel(33, 20 + i), PpuFixture::index_pixel(value ? sprite_index(0, value) : 0)) << i;
  }
}

//-----------------------------------------------------------------------------
// Motion tracker
//-----------------------------------------------------------------------------

TEST(PpuSpriteTracker, SmallStepsCountFourFrames) {
  PpuFixture f;
  sprite_scene(f);
  struct Step {
    int x;
    int tile;
    int counter;
  };
  const Step steps[] = {
      {100, 0, 0},  // first sight
      {102, 0, 4},  // moved 2
      {102, 0, 3}, {102, 0, 2}, {102, 0, 1}, {102, 0, 0}, {102, 0, 0},
      {133, 0, 4},  // moved 31
      {165, 0, 3},  // a jump of 32 counts as standing
      {164, 1, 0},  // another identity starts over
      {163, 1, 4},
  };
  for (const Step& s : steps) {
    f.sprite(5, s.x, 40, s.tile, 0);
    f.render_line(1);
    EXPECT_EQ(f->tracker_motion.counter[5], s.counter) << "x " << s.x;
  }
  EXPECT_EQ(f->tracker_x[5], 163);
  EXPECT_EQ(f->tracker_motion.seen[0] & 0x20, 0x20);
}

TEST(PpuSpriteTracker, StepsWhenTheLineGoesBack) {
  PpuFixture f;
  sprite_scene(f);
  f.sprite(5, 100, 40, 0, 0);
  f.render_frame();
  f.sprite(5, 101, 40, 0, 0);
  for (int line = 0; line < 3; line++) ppu_render_line(f.get(), line);
  EXPECT_EQ(f->tracker_motion.counter[5], 4);
  EXPECT_EQ(f->tracker_line, 2);
  ppu_render_line(f.get(), 0);  // below the tracker line: a step
  EXPECT_EQ(f->tracker_motion.counter[5], 3);
  ppu_render_line(f.get(), 0);  // line 0 twice in a row: no second step
  EXPECT_EQ(f->tracker_motion.counter[5], 3);
}

}  // namespace

//-----------------------------------------------------------------------------
// Widescreen rules and OBJ capture
//-----------------------------------------------------------------------------

namespace {

TEST(PpuSpriteWidescreen, ParkedSpritesStayHiddenUnlessExemptOrMoving) {
  struct Case {
    bool exempt;
    bool moving;
    bool shown;
  };
  const Case cases[] = {{false, false, false}, {true, false, true}, {false, true, true}};
  for (const Case& c : cases) {
    PpuFixture f(64);
    sprite_scene(f);
    solid_names(f, 1);
    f->hide_off_left = 1;
    f.sprite(3, 512 - 40, 10, 0, 0, true);  // X -40, 16 wide: wholly in the left margin
    if (c.exempt) f->sprite_exempt[0] = 0x08;
    if (c.moving) f->tracker_motion.counter[3] = 2;
    f->tracker_line = 10;  // mid-frame: the tracker does not step
    ppu_render_line(f.get(), 11);
    EXPECT_EQ(f.pixel(-35, 10), PpuFixture::index_pixel(c.shown ? sprite_index(0, 1) : 0))
        << c.exempt << " " << c.moving;
  }
}

TEST(PpuSpriteWidescreen, EdgeClipCutsStandingSpritesAtTheLeftEdge) {
  for (bool hide : {false, true}) {
    PpuFixture f(64);
    sprite_scene(f);
    solid_names(f, 1);
    f->hide_off_left = hide;
    f.sprite(0, 512 - 4, 10, 0, 0);
    f.render_line(11);
    EXPECT_EQ(f.pixel(-2, 10), PpuFixture::index_pixel(hide ? 0 : sprite_index(0, 1))) << hide;
    EXPECT_EQ(f.pixel(2, 10), PpuFixture::index_pixel(sprite_index(0, 1))) << hide;
  }
}

TEST(PpuSpriteWidescreen, StatusSpritesArePushedIntoTheMargins) {
  PpuFixture f(64);
  sprite_scene(f);
  solid_names(f, 1);
  PpuWidescreenConfig& ws = f->widescreen;
  ws.widescreen = 0x80;
  ws.line_limit = 40;
  ws.x_low_threshold = 32;
  ws.x_high_threshold = 224;
  ws.sprite_range1_start = 0;
  ws.sprite_range1_count = 2;
  f.sprite(0, 10, 8, 0, 0);    // near the left edge: 64 further left
  f.sprite(1, 230, 8, 0, 0);   // near the right edge: 64 further right
  f.sprite(2, 12, 8, 0, 0);    // outside the range: stays
  f.sprite(3, 100, 60, 0, 0);  // below the line limit: not a status sprite
  EXPECT_EQ(ppu_sprite_edge_push(f.get(), 0, 10), -54);
  EXPECT_EQ(ppu_sprite_edge_push(f.get(), 1, 230), 294);
  EXPECT_EQ(ppu_sprite_edge_push(f.get(), 0, 100), 100);
  EXPECT_EQ(ppu_sprite_edge_push(f.get(), 2, 12), 12);
  f.render_line(9);
  EXPECT_EQ(f.pixel(-50, 8), PpuFixture::index_pixel(sprite_index(0, 1)));
  EXPECT_EQ(f.pixel(297, 8), PpuFixture::index_pixel(sprite_index(0, 1)));
  EXPECT_EQ(f.pixel(14, 8), PpuFixture::index_pixel(sprite_index(0, 1)));
  EXPECT_EQ(f.pixel(10, 8), PpuFixture::index_pixel(0));
}

TEST(PpuSpriteWidescreen, WrapFlagSendsHighXSpritesLeft) {
  struct Case {
    uint8_t wrap_flag;
    bool wrap_bit;
    int x;
  };
  const Case cases[] = {{0, false, 300}, {1, false, -212}, {1, true, 300}};
  for (const Case& c : cases) {
    PpuFixture f(64);
    f.sprite(9, 300, 10, 0, 0);
    f->wrap_flag = c.wrap_flag;
    if (c.wrap_bit) f->sprite_wrap[1] = 0x02;
    EXPECT_EQ(ppu_sprite_x(f.get(), 9), c.x) << int(c.wrap_flag) << " " << c.wrap_bit;
  }
}

TEST(PpuSpriteCapture, RangeInsideTheRectangleGoesToTheCaptureLine) {
  for (uint8_t flags : {0, 1}) {
    PpuFixture f;
    sprite_scene(f);
    solid_names(f, 1);
    std::vector<uint32_t> capture(256 * 224);
    f->capture_buffer[kPpuCaptureObjSlot] = capture.data();
    f->capture_line_size[kPpuCaptureObjSlot] = 1024;
    f->capture_rects[kPpuCaptureObjSlot] = {0, 100, 0, 50, flags, 0, 1};
    f.sprite(0, 96, 20, 0, 0);  // in the range, half inside the rectangle
    f.sprite(1, 40, 20, 0, 0);  // not in the range
    f.render_line(21);
    const uint16_t* captured = f->line_buffers[kPpuObjCaptureLine] + kPpuLineOrigin;
    const uint16_t* obj = f->line_buffers[kPpuObjLine] + kPpuLineOrigin;
    EXPECT_EQ(captured[97], 0x2681);
    EXPECT_EQ(captured[100], 0);
    EXPECT_EQ(captured[41], 0);
    EXPECT_EQ(obj[97], flags ? kPpuBackdropTag : 0x2681);
    EXPECT_EQ(obj[101], 0x2681);
    EXPECT_EQ(obj[41], 0x2681);
  }
}

}  // namespace

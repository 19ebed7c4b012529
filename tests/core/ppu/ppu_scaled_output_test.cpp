// Scaled output: the n x n copy of every line, the zeroing of a configuration
// that does not fit the frame, and the mode 7 re-rendering at n x n sample
// positions per pixel, with the lines it must leave to the copy.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "core/ppu/ppu.h"
#include "core/ppu/ppu_render.h"
#include "core/ppu/ppu_scaled_output.h"
#include "tests/core/ppu/ppu_fixture.h"

namespace {

constexpr uint32_t kPoison = 0xDEADBEEF;

void write16(PpuFixture& f, uint8_t reg, uint16_t value) {
  f.write(reg, static_cast<uint8_t>(value));
  f.write(reg, static_cast<uint8_t>(value >> 8));
}

// A scaled picture of n times the fixture's frame, handed to the PPU.
struct Scaled {
  uint32_t n;
  uint32_t width;
  std::vector<uint32_t> pixels;

  Scaled(PpuFixture& f, uint32_t scale, uint32_t source_width = 0)
      : n(scale), width(source_width ? source_width : static_cast<uint32_t>(f.width)),
        pixels(static_cast<size_t>(width) * scale * 224 * scale, kPoison) {
    f->scaled_base = pixels.data();
    f->scaled_stride = static_cast<uint64_t>(width) * scale * sizeof(uint32_t);
    f->scaled_width = width;
    f->scaled_height = 224;
    f->scaled_scale = scale;
  }
  uint32_t at(size_t column, size_t row) const { return pixels[row * width * n + column]; }
};

// How many scaled pixels differ from the n x n blocks of the 1x frame.
int differences_from_copy(const PpuFixture& f, const Scaled& s) {
  int differing = 0;
  for (size_t row = 0; row < 224 * s.n; row++)
    for (size_t column = 0; column < s.width * s.n; column++)
      if (s.at(column, row) != f.frame[(row / s.n) * f.width + column / s.n]) differing++;
  return differing;
}

// Mode 1: a patterned BG1 under a sprite, with fixed-colour math on BG1.
void tile_scene(PpuFixture& f) {
  f.unique_palette();
  f.write(0x05, 0x01);
  f.write(0x07, 0x04);  // BG1 map at word 0x0400
  f.write(0x0B, 0x02);  // BG1 characters at word 0x2000
  f.tile(0x2000, 1, 4, [](int x, int y) { return static_cast<uint32_t>((x + 2 * y) % 15 + 1); });
  f.fill_map(0x0400, 0x0401);  // tile 1, palette 1
  f.tile(0x0000, 2, 4, [](int x, int y) { return static_cast<uint32_t>(x == y ? 0 : 9); });
  f.sprite(0, 50, 60, 2, 0x30);
  f.write(0x2C, 0x11);
  f.write(0x31, 0x01);
  f.write(0x32, 0x84);  // fixed colour blue 4
}

// Mode 7: tile t's texel (fx, fy) is a colour index of its own for every t.
void mode7_scene(PpuFixture& f) {
  f.unique_palette();
  f.write(0x05, 0x07);
  f.write(0x2C, 0x11);
  for (int ty = 0; ty < 128; ty++)
    for (int tx = 0; tx < 128; tx++) f->vram[ty * 128 + tx] = static_cast<uint16_t>((tx + 3 * ty) % 255 + 1);
  for (int t = 0; t < 256; t++)
    for (int fine = 0; fine < 64; fine++) {
      uint16_t& word = f->vram[t * 64 + fine];
      const int texel = (t * 7 + fine) & 0xFF;
      word = static_cast<uint16_t>((word & 0xFF) | ((texel ? texel : 1) << 8));
    }
  f.tile(0x6000, 2, 4, [](int, int) { return 5u; });
  f.write(0x01, 0x03);  // sprite characters at word 0x6000, clear of the plane
  f.sprite(0, 40, 30, 2, 0x10);  // priority 1: in front of the plane
  write16(f, 0x1B, 0x0100);
  write16(f, 0x1E, 0x0100);
}

// A rotation by about 34 degrees, a zoom and a scroll. Every product of the
// line renderer's origin is a multiple of 64, so its fixed-point origin drops
// nothing and both renderers place the plane alike.
void rotate(PpuFixture& f) {
  write16(f, 0x1B, 0x00C0);
  write16(f, 0x1C, 0x0080);
  write16(f, 0x1D, static_cast<uint16_t>(-0x80));
  write16(f, 0x1E, 0x00C0);
  write16(f, 0x1F, 0x0080);
  write16(f, 0x20, 0x0070);
  write16(f, 0x0D, 0x0030);
  write16(f, 0x0E, 0x0010);
}

TEST(PpuScaledOutput, TileModesAreBlocksOfTheFrame) {
  struct Case {
    uint32_t n;
    uint16_t margin;
  };
  for (const Case c : {Case{2, 0}, Case{4, 0}, Case{3, 16}}) {
    SCOPED_TRACE(testing::Message() << "n " << c.n << " margin " << c.margin);
    PpuFixture f(c.margin);
    tile_scene(f);
    Scaled s(f, c.n);
    f.render_frame();
    EXPECT_EQ(differences_from_copy(f, s), 0);
    EXPECT_NE(s.at(c.n * (51 + c.margin), c.n * 61), s.at(c.n * (52 + c.margin), c.n * 61)) << "a textured frame";
  }
}

TEST(PpuScaledOutput, ScaleOneCopiesEveryLineAlsoInMode7) {
  PpuFixture f;
  mode7_scene(f);
  rotate(f);
  Scaled s(f, 1);
  f.render_frame();
  EXPECT_EQ(differences_from_copy(f, s), 0);
}

TEST(PpuScaledOutput, ConfigurationThatDoesNotFitZeroesEveryRow) {
  struct Case {
    const char* what;
    uint32_t width;     // scaled width; 0: the frame's
    bool frame_buffer;
    uint32_t pitch;     // 0: the frame's
  };
  const Case cases[] = {
      {"width other than 256 + 2 x margin", 300, true, 0},
      {"no frame buffer", 0, false, 0},
      {"pitch below 4 x width", 0, true, 255 * 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PpuFixture f;
    tile_scene(f);
    Scaled s(f, 3, c.width);
    ppu_begin_frame(f.get(), c.frame_buffer ? f.frame.data() : nullptr, c.pitch ? c.pitch : 256 * 4, 0);
    f.render_frame();
    int nonzero = 0;
    for (uint32_t v : s.pixels) nonzero += v != 0;
    EXPECT_EQ(nonzero, 0);
  }
}

TEST(PpuScaledOutput, LinesBeyondTheHeightAreLeftAlone) {
  PpuFixture f;
  tile_scene(f);
  Scaled s(f, 2);
  f->scaled_height = 100;
  f.render_frame();
  EXPECT_EQ(s.at(0, 199), f.frame[99 * 256]);
  EXPECT_EQ(s.at(0, 200), kPoison);
  EXPECT_EQ(s.at(511, 447), kPoison);
}

// Identity matrix at n = 2: each texel spans 2 x 2 samples, like the copy; the
// sprite in front and the plane behind it agree with the line renderer.
TEST(PpuScaledOutput, Mode7IdentityAtTwiceEqualsTheCopy) {
  PpuFixture f;
  mode7_scene(f);
  write16(f, 0x0D, 0x0123);
  write16(f, 0x0E, 0x0045);
  Scaled s(f, 2);
  f.render_frame();
  EXPECT_EQ(differences_from_copy(f, s), 0);
  EXPECT_EQ(f.pixel(44, 33), PpuFixture::index_pixel(128 + 5)) << "the sprite shows in the frame";
}

// Lines the plane alone does not make are copied, blocks and all.
TEST(PpuScaledOutput, Mode7LinesWithMoreThanThePlaneAreCopied) {
  struct Case {
    const char* what;
    void (*set)(PpuFixture&);
  };
  const Case cases[] = {
      {"EXTBG", [](PpuFixture& f) { f.write(0x33, 0x40); }},
      {"BG1 mosaic", [](PpuFixture& f) { f.write(0x06, 0x31); }},
      {"pseudo-hires", [](PpuFixture& f) { f.write(0x33, 0x08); }},
      {"direct colour", [](PpuFixture& f) { f.write(0x30, 0x01); }},
      {"interlace", [](PpuFixture& f) { f.write(0x33, 0x01); }},
      {"widescreen enable bit", [](PpuFixture& f) { f->widescreen.widescreen = 0x80; }},
      {"post-compose hook", [](PpuFixture& f) { f->post_compose_hook = [](PpuState*, int, int, void*) {}; }},
      {"nothing: the plane is sampled again", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PpuFixture f;
    mode7_scene(f);
    rotate(f);
    if (c.set) c.set(f);
    Scaled s(f, 2);
    f.render_frame();
    if (c.set)
      EXPECT_EQ(differences_from_copy(f, s), 0);
    else
      EXPECT_GT(differences_from_copy(f, s), 0);
  }
}

// A capture slot copies only the rows it covers.
TEST(PpuScaledOutput, Mode7RowsOfAnActiveCaptureSlotAreCopied) {
  PpuFixture f;
  mode7_scene(f);
  rotate(f);
  std::vector<uint32_t> capture(256 * 224, 0);
  f->capture_buffer[1] = capture.data();
  f->capture_line_size[1] = 256 * 4;
  f->capture_rects[1] = PpuCaptureRect{0, 256, 10, 20, 0, 0, 0};
  Scaled s(f, 2);
  f.render_frame();
  for (int row = 0; row < 224; row++) {
    int differing = 0;
    for (uint32_t column = 0; column < 512; column++)
      differing += s.at(column, 2 * row + 1) != f.frame[row * 256 + column / 2];
    if (row >= 10 && row < 20)
      EXPECT_EQ(differing, 0) << "row " << row;
    else
      EXPECT_GT(differing, 0) << "row " << row;
  }
}

// A rotated plane sampled at n = 2: a sample differs from the copy only where
// its plane position lies in another texel than the pixel's own position.
TEST(PpuScaledOutput, RotatedMode7DiffersOnlyWhereSubPixelSamplingMovesTheTexel) {
  PpuFixture f;
  mode7_scene(f);
  f.hide_sprites();
  rotate(f);
  constexpr uint32_t n = 2;
  Scaled s(f, n);
  f.render_frame();

  int own_position_differs = 0;
  int moved_samples = 0;
  int moved_and_differing = 0;
  for (int line = 1; line <= 224; line++) {
    PpuMode7Params p;
    ppu_mode7_setup(&p, &f->regs, f->regs.m7sel, line);
    for (int x = 0; x < 256; x++) {
      const uint32_t copy = f.frame[(line - 1) * 256 + x];
      if (s.at(n * x, n * (line - 1)) != copy) {
        own_position_differs++;
        continue;
      }
      const double own_x = std::floor(p.start_x + x * p.x_step_x);
      const double own_y = std::floor(p.start_y + x * p.y_step_x);
      for (uint32_t u = 0; u < n; u++)
        for (uint32_t j = 0; j < n; j++) {
          const double along = x + static_cast<double>(j) / n;
          const double down = static_cast<double>(u) / n;
          const double sx = std::floor(p.start_x + along * p.x_step_x + down * p.x_step_y);
          const double sy = std::floor(p.start_y + along * p.y_step_x + down * p.y_step_y);
          const bool moved = sx != own_x || sy != own_y;
          const bool differs = s.at(n * x + j, n * (line - 1) + u) != copy;
          if (!moved) {
            EXPECT_FALSE(differs) << "line " << line << " x " << x << " sample " << j << "," << u;
          }
          moved_samples += moved;
          moved_and_differing += moved && differs;
        }
    }
  }
  EXPECT_EQ(own_position_differs, 0) << "each pixel's own sample is the line renderer's pixel";
  EXPECT_GT(moved_and_differing, moved_samples / 2) << "moved samples show their own texel";
}

// Extents wider than the margin have no scaled columns: the rows keep to
// their width (and the guard rows after the picture stay untouched).
TEST(PpuScaledOutput, Mode7ExtentsBeyondTheMarginStayInsideTheRow) {
  PpuFixture f;
  mode7_scene(f);
  rotate(f);
  f->left_extent = 64;
  f->right_extent = 64;
  Scaled s(f, 2);
  const size_t picture = s.pixels.size();
  s.pixels.resize(picture + 2 * 512, kPoison);
  f->scaled_base = s.pixels.data();
  f->scaled_height = 223;  // the last line's rows are the guard
  f.render_frame();
  for (size_t i = picture - 2 * 512; i < s.pixels.size(); i++) ASSERT_EQ(s.pixels[i], kPoison) << i;
  EXPECT_NE(s.at(0, 0), kPoison);
}

TEST(PpuMode7Setup, MirrorsFlipTheStepsAndMoveTheStart) {
  PpuFixture f;
  write16(f, 0x1B, 0x0200);  // A = 2
  write16(f, 0x1C, 0x0080);  // B = 0.5
  write16(f, 0x1D, 0x0040);  // C = 0.25
  write16(f, 0x1E, 0x0100);  // D = 1
  write16(f, 0x1F, 0x0010);  // X0 = 16
  write16(f, 0x20, 0x0008);  // Y0 = 8
  write16(f, 0x0D, 0x0014);  // H = 20: dx = 4
  write16(f, 0x0E, 0x000A);  // V = 10: dy = 2
  PpuMode7Params p;
  ppu_mode7_setup(&p, &f->regs, 0x00, 10);
  EXPECT_DOUBLE_EQ(p.start_x, (12 * 128 + 4 * 512) / 256.0 + 16);
  EXPECT_DOUBLE_EQ(p.start_y, (12 * 256 + 4 * 64) / 256.0 + 8);
  EXPECT_DOUBLE_EQ(p.x_step_x, 2.0);
  EXPECT_DOUBLE_EQ(p.y_step_x, 0.25);
  EXPECT_DOUBLE_EQ(p.x_step_y, 0.5);
  EXPECT_DOUBLE_EQ(p.y_step_y, 1.0);

  ppu_mode7_setup(&p, &f->regs, 0x03, 10);
  const double y = 2 + 245;
  EXPECT_DOUBLE_EQ(p.start_x, (y * 128 + 4 * 512) / 256.0 + 16 + 255 * 2.0);
  EXPECT_DOUBLE_EQ(p.start_y, (y * 256 + 4 * 64) / 256.0 + 8 + 255 * 0.25);
  EXPECT_DOUBLE_EQ(p.x_step_x, -2.0);
  EXPECT_DOUBLE_EQ(p.y_step_x, -0.25);
  EXPECT_DOUBLE_EQ(p.x_step_y, -0.5);
  EXPECT_DOUBLE_EQ(p.y_step_y, -1.0);
  EXPECT_EQ(p.m7sel, 0x03);
}

}  // namespace

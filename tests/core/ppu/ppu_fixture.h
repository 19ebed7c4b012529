// A PPU for one test: reset, with a 256 x 224 frame buffer (or a widescreen
// one), and small builders for scenes written straight into VRAM, CGRAM and
// OAM.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/ppu/ppu.h"
#include "core/ppu/ppu_render.h"

struct PpuFixture {
  std::unique_ptr<PpuState> ppu = std::make_unique<PpuState>();
  std::vector<uint32_t> frame;
  int width = 256;

  explicit PpuFixture(uint16_t margin = 0, uint32_t render_flags = 0) {
    ppu_reset(ppu.get());
    width = 256 + 2 * (margin > 272 ? 272 : margin);
    frame.assign(static_cast<size_t>(width) * 224, 0xDEADBEEF);
    ppu_begin_frame(ppu.get(), frame.data(), static_cast<uint32_t>(width * 4), render_flags);
    ppu_set_extra_margin(ppu.get(), margin);
    g_ppu_layer_mask = 0xFF;
    // A zeroed OAM stacks all 128 sprites on rows 0..7.
    hide_sprites();
    write(0x00, 0x0F);  // full brightness
  }

  PpuState* operator->() { return ppu.get(); }
  PpuState* get() { return ppu.get(); }

  void write(uint8_t reg, uint8_t value) { ppu_write(ppu.get(), reg, value); }
  uint8_t read(uint8_t reg) { return ppu_read(ppu.get(), reg); }

  // Colour as BGR555 from 5-bit components.
  static uint16_t bgr(int red, int green, int blue) { return static_cast<uint16_t>(red | (green << 5) | (blue << 10)); }
  // What brightness 15 makes of a 5-bit colour.
  static uint32_t rgb(int red, int green, int blue) {
    return (ppu_brightness_level(red, 15) << 16) | (ppu_brightness_level(green, 15) << 8) | ppu_brightness_level(blue, 15);
  }
  void color(int index, int red, int green, int blue) { ppu->cgram[index] = bgr(red, green, blue); }
  // CGRAM index i gets a colour of its own, so a pixel tells which index it shows.
  void unique_palette() {
    for (int i = 0; i < 256; i++) ppu->cgram[i] = bgr(i & 31, i >> 5, 9);
  }
  static uint32_t index_pixel(int i) { return rgb(i & 31, i >> 5, 9); }

  // One 8x8 tile of `bpp` bits per pixel at character word address `base`,
  // tile number `tile_number`, pixel (x, y) = pattern(x, y).
  template <typename Pattern>
  void tile(uint32_t base, int tile_number, int bpp, Pattern pattern) {
    const uint32_t words = static_cast<uint32_t>(bpp) * 4;
    const uint32_t start = base + static_cast<uint32_t>(tile_number) * words;
    for (int y = 0; y < 8; y++) {
      uint16_t planes[4] = {0, 0, 0, 0};
      for (int x = 0; x < 8; x++) {
        const uint32_t v = pattern(x, y);
        for (int plane = 0; plane < bpp; plane++)
          if ((v >> plane) & 1) planes[plane / 2] |= static_cast<uint16_t>(1u << ((plane & 1) * 8 + (7 - x)));
      }
      for (int w = 0; w < bpp / 2; w++) ppu->vram[(start + y + 8u * w) & 0x7FFF] = planes[w];
    }
  }
  void solid_tile(uint32_t base, int tile_number, int bpp, uint32_t value) {
    tile(base, tile_number, bpp, [value](int, int) { return value; });
  }

  // Fills a 32x32 tilemap at word address `map` with `entry`.
  void fill_map(uint32_t map, uint16_t entry) {
    for (uint32_t i = 0; i < 1024; i++) ppu->vram[(map + i) & 0x7FFF] = entry;
  }

  // Sprite i at (x, y) with tile, attribute byte, large flag.
  void sprite(int index, int x, int y, int tile_number, uint8_t attributes, bool large = false) {
    ppu->oam[index * 2] = static_cast<uint16_t>((x & 0xFF) | ((y & 0xFF) << 8));
    ppu->oam[index * 2 + 1] = static_cast<uint16_t>(tile_number | (attributes << 8));
    uint8_t& high = ppu->oam_high[index >> 2];
    const int shift = 2 * (index & 3);
    high = static_cast<uint8_t>((high & ~(3 << shift)) | ((((x >> 8) & 1) | (large ? 2 : 0)) << shift));
  }
  // Moves every sprite off the picture (Y 224 covers no visible row at size 8/16).
  void hide_sprites() {
    for (int i = 0; i < 128; i++) sprite(i, 0, 224, 0, 0);
  }

  // Lines 0..224, as the frame driver runs them.
  void render_frame() {
    for (int line = 0; line <= 224; line++) ppu_render_line(ppu.get(), line);
  }
  // Line 0 then one line.
  void render_line(int line) {
    ppu_render_line(ppu.get(), 0);
    ppu_render_line(ppu.get(), line);
  }
  // Picture x of frame row `row`.
  uint32_t pixel(int x, int row) const { return frame[static_cast<size_t>(row) * width + (width - 256) / 2 + x]; }
};

// PLOT and RPIX: the GSU's bitplane screen in the cartridge RAM, reached
// through two 8-pixel write caches, and the same two instructions redirected
// into the wide buffers inside a widescreen replay.
#include "coprocessors/superfx_internal.h"

namespace {

// Height code: SCMR bit 5 x 2 + SCMR bit 2; code 3 is the sprite layout.
unsigned gsu_height_code(const GsuState* gsu) { return ((gsu->scmr >> 5) & 1) * 2 + ((gsu->scmr >> 2) & 1); }

uint16_t gsu_cache_offset(uint16_t x, uint16_t y) {
  return static_cast<uint16_t>(((y << 5) & 0x1FFF) | ((x >> 3) & 31));
}

// Transparency is decided on COLR before dithering.
bool gsu_plot_opaque(const GsuState* gsu, unsigned bits) {
  if (gsu->por & 0x01) return true;
  if (bits != 8 || (gsu->por & 0x08)) return (gsu->colr & 15) != 0;
  return gsu->colr != 0;
}

uint8_t gsu_plot_colour(const GsuState* gsu, unsigned bits, unsigned parity) {
  if ((gsu->por & 0x02) && bits != 8) return parity ? gsu->colr >> 4 : gsu->colr & 15;
  return gsu->colr;
}

// Planes come in pairs: 0 and 1 interleaved in a tile's first 16 bytes, 2 and
// 3 in the next 16, and so on.
uint32_t gsu_plane_address(uint32_t row_address, unsigned plane) {
  return row_address + (plane & 1) + (plane >> 1) * 16;
}

// One pixel of the bitplane screen; RPIX pays an access for each plane.
uint8_t gsu_read_pixel(GsuState* gsu, uint8_t x, uint8_t y, bool paid) {
  const uint32_t row = gsu_screen_address(gsu, x, y);
  const unsigned bits = gsu_bits_per_pixel(gsu);
  uint8_t colour = 0;
  for (unsigned plane = 0; plane < bits; ++plane) {
    if (paid) gsu_tick(gsu, gsu_memory_cycles(gsu));
    const uint8_t byte = gsu_bus_read(gsu, gsu_plane_address(row, plane));
    colour = static_cast<uint8_t>(colour | ((byte >> (7 - (x & 7))) & 1) << plane);
  }
  return colour;
}

// The primary moves on to the secondary when it fills up or a pixel of
// another row comes; the secondary's own pixels go out first.
void gsu_retire_primary(GsuState* gsu) {
  gsu_flush_pixel_cache(gsu, &gsu->secondary);
  gsu->secondary = gsu->primary;
  gsu->primary.mask = 0;
}

// The index of (x, y) in the wide buffers, or -1 outside them. The buffers
// are only guaranteed kGsuWideBufferSize bytes, whatever W and H say.
int32_t gsu_wide_index(const GsuState* gsu, uint32_t x, uint32_t y) {
  const uint32_t width = gsu->replay.wide_width;
  if (x >= width || y >= gsu->replay.wide_height) return -1;
  const uint32_t index = y * width + x;
  return index < kGsuWideBufferSize ? static_cast<int32_t>(index) : -1;
}

bool gsu_redirected(const GsuState* gsu) {
  return gsu->replay.replay_active && gsu->replay_mode == kGsuReplayWidescreen;
}

void gsu_plot_wide(GsuState* gsu) {
  const uint32_t x = gsu->r[1].value;
  const uint32_t y = gsu->r[2].value & 0xFF;
  const unsigned bits = gsu_bits_per_pixel(gsu);
  const int32_t index = gsu_wide_index(gsu, x, y);
  if (index >= 0 && gsu_plot_opaque(gsu, bits)) {
    // The picture moved right by the margin, so the dither keeps its pattern
    // on the console's columns.
    const uint8_t colour = gsu_plot_colour(gsu, bits, (x ^ y ^ gsu->replay.margin) & 1);
    if (gsu->wide_pixels) gsu->wide_pixels[index] = colour;
    if (gsu->wide_mask) gsu->wide_mask[index] = colour != 0;
  }
}

void gsu_rpix_result(GsuState* gsu, uint8_t colour) {
  gsu_write_reg(gsu, gsu->dreg, colour);
  gsu_set_flag(gsu, kGsuSfrS, false);
  gsu_set_flag(gsu, kGsuSfrZ, colour == 0);
  gsu_prefix_clear(gsu);
}

}  // namespace

uint8_t gsu_bits_per_pixel(const GsuState* gsu) {
  static constexpr uint8_t kBits[4] = {2, 4, 4, 8};
  return kBits[gsu->scmr & 3];
}

uint32_t gsu_screen_address(const GsuState* gsu, uint8_t x, uint8_t y) {
  static constexpr uint32_t kColumnTiles[3] = {16, 20, 24};
  const unsigned height = gsu_height_code(gsu);
  uint32_t tile;
  if ((gsu->por & 0x10) || height == 3) {
    tile = ((y >> 3) & 15u) << 4 | ((x >> 3) & 15u) | ((x >> 7) & 1u) << 8 | ((y >> 7) & 1u) << 9;
  } else {
    tile = ((y >> 3) & 31u) + (x >> 3) * kColumnTiles[height];
  }
  return 0x700000u + gsu->scbr * 1024u + (y & 7u) * 2 + tile * gsu_bits_per_pixel(gsu) * 8;
}

void gsu_flush_pixel_cache(GsuState* gsu, GsuPixelCache* cache) {
  if (!cache->mask) return;
  const uint32_t row = gsu_screen_address(gsu, static_cast<uint8_t>((cache->offset & 31) * 8),
                                          static_cast<uint8_t>(cache->offset >> 5));
  const unsigned bits = gsu_bits_per_pixel(gsu);
  for (unsigned plane = 0; plane < bits; ++plane) {
    const uint32_t address = gsu_plane_address(row, plane);
    uint8_t byte = 0;
    for (unsigned k = 0; k < 8; ++k) byte = static_cast<uint8_t>(byte | ((cache->colours[k] >> plane) & 1) << k);
    // A partial row reads the plane byte back first to keep the pixels it
    // does not hold.
    if (cache->mask != 0xFF) {
      gsu_tick(gsu, gsu_memory_cycles(gsu));
      byte = static_cast<uint8_t>((byte & cache->mask) | (gsu_bus_read(gsu, address) & ~cache->mask));
    }
    gsu_tick(gsu, gsu_memory_cycles(gsu));
    const uint32_t bank = address >> 16;
    if ((bank == 0x70 || bank == 0x71) && gsu->ram_size) gsu->ram[address & gsu->ram_mask] = byte;
  }
  cache->mask = 0;
}

void gsu_plot(GsuState* gsu) {
  if (gsu_redirected(gsu)) {
    gsu_plot_wide(gsu);
  } else {
    const uint16_t x = gsu->r[1].value;
    const uint16_t y = gsu->r[2].value;
    const unsigned bits = gsu_bits_per_pixel(gsu);
    if (gsu_plot_opaque(gsu, bits)) {
      const uint8_t colour = gsu_plot_colour(gsu, bits, (x ^ y) & 1);
      const uint16_t offset = gsu_cache_offset(x, y);
      if (offset != gsu->primary.offset) {
        gsu_retire_primary(gsu);
        gsu->primary.offset = offset;
      }
      const unsigned slot = 7 - (x & 7);
      gsu->primary.colours[slot] = colour;
      gsu->primary.mask = static_cast<uint8_t>(gsu->primary.mask | 1u << slot);
      if (gsu->primary.mask == 0xFF) gsu_retire_primary(gsu);
    }
  }
  gsu_write_reg(gsu, 1, static_cast<uint16_t>(gsu->r[1].value + 1));
  gsu_prefix_clear(gsu);
}

void gsu_rpix(GsuState* gsu) {
  if (gsu_redirected(gsu)) {
    const int32_t index = gsu_wide_index(gsu, gsu->r[1].value, gsu->r[2].value & 0xFF);
    gsu_rpix_result(gsu, index >= 0 && gsu->wide_pixels ? gsu->wide_pixels[index] : 0);
    return;
  }
  gsu_flush_pixel_cache(gsu, &gsu->secondary);
  gsu_flush_pixel_cache(gsu, &gsu->primary);
  gsu_rpix_result(gsu, gsu_read_pixel(gsu, static_cast<uint8_t>(gsu->r[1].value),
                                      static_cast<uint8_t>(gsu->r[2].value), true));
}

uint8_t gsu_screen_pixel(GsuState* gsu, uint8_t x, uint8_t y) { return gsu_read_pixel(gsu, x, y, false); }

// The per-pixel line renderer.
//
// Registers and VRAM cannot change while a line is drawn, so everything that
// depends only on them (layer bases, scrolls, mosaic, the brightness levels)
// is worked out once per line in a `LineContext`.
//
// The line renderer fetches each layer's row of pixels once (tile by tile
// where no mosaic, offset-per-tile, hires or band rule intervenes) and then
// takes, per pixel, the layer whose slot comes first in the mode's order: the
// same pixel the slot walk finds. The public per-pixel entry points run the
// slot walk itself; tests hold the two to the same picture.
//
// Index of this file
// [SECTION] Mode tables
// [SECTION] Line context
// [SECTION] BG and mode 7 fetches
// [SECTION] Offset-per-tile
// [SECTION] Layer pixels
// [SECTION] Slot walk
// [SECTION] Colour math and output
// [SECTION] Line rows
// [SECTION] Public entry points

#include "core/ppu/ppu_line_pixel.h"

#include <algorithm>
#include <cstring>

#include "core/machine/machine.h"
#include "core/ppu/ppu.h"
#include "core/ppu/ppu_internal.h"
#include "core/ppu/ppu_render.h"
#include "core/ppu/ppu_windows.h"
#include "host/base/assert.h"

//-----------------------------------------------------------------------------
// [SECTION] Mode tables
//-----------------------------------------------------------------------------

const uint8_t kPpuModeLayerCount[kPpuModeIndices] = {12, 10, 8, 8, 8, 8, 6, 5, 10, 7};

namespace {
constexpr uint8_t kBg1 = 0, kBg2 = 1, kBg3 = 2, kBg4 = 3, kObj = 4;
}  // namespace

#define PPU_SLOTS_MODE_2_TO_5 \
  {{kObj, 3}, {kBg1, 1}, {kObj, 2}, {kBg2, 1}, {kObj, 1}, {kBg1, 0}, {kObj, 0}, {kBg2, 0}}

const uint8_t kPpuModeLayerOrder[kPpuModeIndices][12][2] = {
    {{kObj, 3}, {kBg1, 1}, {kBg2, 1}, {kObj, 2}, {kBg1, 0}, {kBg2, 0},
     {kObj, 1}, {kBg3, 1}, {kBg4, 1}, {kObj, 0}, {kBg3, 0}, {kBg4, 0}},
    {{kObj, 3}, {kBg1, 1}, {kBg2, 1}, {kObj, 2}, {kBg1, 0}, {kBg2, 0}, {kObj, 1}, {kBg3, 1}, {kObj, 0}, {kBg3, 0}},
    PPU_SLOTS_MODE_2_TO_5,
    PPU_SLOTS_MODE_2_TO_5,
    PPU_SLOTS_MODE_2_TO_5,
    PPU_SLOTS_MODE_2_TO_5,
    {{kObj, 3}, {kBg1, 1}, {kObj, 2}, {kObj, 1}, {kBg1, 0}, {kObj, 0}},
    {{kObj, 3}, {kObj, 2}, {kObj, 1}, {kBg1, 0}, {kObj, 0}},
    {{kBg3, 1}, {kObj, 3}, {kBg1, 1}, {kBg2, 1}, {kObj, 2}, {kBg1, 0}, {kBg2, 0}, {kObj, 1}, {kObj, 0}, {kBg3, 0}},
    {{kObj, 3}, {kObj, 2}, {kBg2, 1}, {kObj, 1}, {kBg1, 0}, {kObj, 0}, {kBg2, 0}},
};

#undef PPU_SLOTS_MODE_2_TO_5

const uint8_t kPpuModeBitDepth[kPpuModeIndices][4] = {
    {2, 2, 2, 2}, {4, 4, 2, 5}, {4, 4, 5, 5}, {8, 4, 5, 5}, {8, 2, 5, 5},
    {4, 2, 5, 5}, {4, 5, 5, 5}, {8, 5, 5, 5}, {4, 4, 2, 5}, {8, 7, 5, 5},
};

int ppu_mode_index(const PpuState* ppu) {
  const int mode = ppu->regs.bgmode & 7;
  if (mode == 1 && (ppu->regs.bgmode & 8)) return 8;
  if (mode == 7 && (ppu->regs.setini & 0x40)) return 9;
  return mode;
}

//-----------------------------------------------------------------------------
// [SECTION] Line context
//-----------------------------------------------------------------------------

namespace {

// The eight pixels of the tile row a layer fetched last, by map x mod 8.
struct TileRow {
  int32_t key;  // map y << 7 | map x >> 3; -1 when empty
  uint32_t color_base;  // added to a non-zero pixel: palette and mode 0 layer offset
  uint8_t priority;
  uint8_t pixels[8];
};

struct LayerSetup {
  uint8_t depth;  // 2, 4 or 8; 5 no such layer, 7 EXTBG
  uint8_t wide_shift;  // log2 of the cell width
  uint8_t tall_shift;
  uint8_t screens;  // BGnSC bits 0-1
  uint8_t mosaic;
  uint8_t band_count;
  uint32_t map_base;
  uint32_t char_base;
  uint32_t color_mul;  // 4, 16 or 256
  uint32_t palette_offset;
  int hofs, vofs;
  int band_a[2], band_b[2];
};

struct LineContext {
  const PpuState* ppu;
  const uint16_t* vram;
  int line;
  int mode;
  int mode_index;
  int slot_count;
  const uint8_t (*slots)[2];
  bool hires;
  bool offset_per_tile;
  bool mode7;
  bool per_screen_fetch;  // layer pixels differ between main and sub screen
  int left, right;
  int mosaic_size;
  int mosaic_line;
  uint8_t layer_mask;
  int32_t mode7_start_x, mode7_start_y;
  uint8_t levels[32];
  uint8_t present;  // BG layers the mode has
  LayerSetup layers[4];
};

void build_context(LineContext* ctx, const PpuState* ppu, int line) {
  const PpuRegisters& r = ppu->regs;
  ctx->ppu = ppu;
  ctx->vram = ppu->alternate_vram ? ppu->alternate_vram : ppu->vram;
  ctx->line = line;
  ctx->mode = r.bgmode & 7;
  ctx->mode_index = ppu_mode_index(ppu);
  ctx->slot_count = kPpuModeLayerCount[ctx->mode_index];
  ctx->slots = kPpuModeLayerOrder[ctx->mode_index];
  ctx->hires = ctx->mode == 5 || ctx->mode == 6;
  ctx->offset_per_tile = ctx->mode == 2 || ctx->mode == 4 || ctx->mode == 6;
  ctx->mode7 = ctx->mode == 7;
  ctx->left = ppu_left_extent(ppu);
  ctx->right = ppu_right_extent(ppu);
  ctx->mosaic_size = (r.mosaic >> 4) + 1;
  ctx->mosaic_line = line - (line - ppu->mosaic_start_line) % ctx->mosaic_size;
  ctx->layer_mask = g_ppu_layer_mask;
  ctx->mode7_start_x = ppu->mode7_start_x;
  ctx->mode7_start_y = ppu->mode7_start_y;
  const uint32_t brightness = r.inidisp & 15;
  for (uint32_t c = 0; c < 32; c++) ctx->levels[c] = static_cast<uint8_t>(ppu_brightness_level(c, brightness));

  bool band_any = false;
  const PpuLayerExtension& ext = ppu->layer_extension;
  for (int layer = 0; layer < 4; layer++) {
    LayerSetup& L = ctx->layers[layer];
    L.depth = kPpuModeBitDepth[ctx->mode_index][layer];
    const bool big = (r.bgmode >> (4 + layer)) & 1;
    L.wide_shift = (big || ctx->hires) ? 4 : 3;
    L.tall_shift = big ? 4 : 3;
    L.screens = r.bgsc[layer] & 3;
    L.map_base = (r.bgsc[layer] >> 2) * 1024u;
    L.char_base = ((r.char_bases >> (4 * layer)) & 15) * 4096u;
    L.color_mul = L.depth == 2 ? 4 : L.depth == 4 ? 16 : 256;
    L.palette_offset = ctx->mode == 0 ? 8u * layer : 0;
    L.hofs = r.bg_hofs[layer];
    L.vofs = r.bg_vofs[layer];
    L.mosaic = ((r.mosaic >> layer) & 1) && ctx->mosaic_size > 1;
    L.band_count = 0;
    if (!ctx->mode7 && (ctx->left || ctx->right)) {
      for (int i = 0; i < 2; i++) {
        const int entry = 4 * i + layer;
        const int a = ext.band_x0[entry];
        const int b = ext.band_x1[entry];
        if (ext.band_y0[entry] <= line && line < ext.band_y1[entry] && a != 0 && a < b) {
          L.band_a[L.band_count] = a;
          L.band_b[L.band_count] = b;
          L.band_count++;
        }
      }
      band_any = band_any || L.band_count;
    }
  }
  // The band rule depends on each screen's window enables, hires addressing
  // on the screen itself.
  ctx->per_screen_fetch = ctx->hires || band_any;
  ctx->present = 0;
  for (int layer = 0; layer < 4; layer++)
    if (ctx->layers[layer].depth != 5) ctx->present |= static_cast<uint8_t>(1u << layer);
}

//-----------------------------------------------------------------------------
// [SECTION] BG and mode 7 fetches
//-----------------------------------------------------------------------------

// Every address formed here is masked to the 32768-word VRAM.
void fill_tile_row(const LineContext& ctx, const LayerSetup& L, int map_x, int map_y, TileRow* row) {
  const uint16_t* vram = ctx.vram;
  uint32_t address = L.map_base + ((map_y >> L.tall_shift) & 31) * 32 + ((map_x >> L.wide_shift) & 31);
  if (((map_x >> (L.wide_shift + 5)) & 1) && (L.screens & 1)) address += 1024;
  if (((map_y >> (L.tall_shift + 5)) & 1) && (L.screens & 2)) address += 1024 + 1024 * (L.screens & 1);
  const uint16_t entry = vram[address & 0x7FFF];
  const bool hflip = entry & 0x4000;
  const bool vflip = entry & 0x8000;
  uint32_t tile = entry & 0x3FF;
  if (L.wide_shift == 4) tile += (hflip ? 1u : 0u) ^ ((map_x >> 3) & 1u);
  if (L.tall_shift == 4) tile += 16 * ((vflip ? 1u : 0u) ^ ((map_y >> 3) & 1u));
  tile &= 0x3FF;
  const int fine_y = (map_y & 7) ^ (vflip ? 7 : 0);
  const uint32_t word = (L.depth * tile * 4 + L.char_base + fine_y) & 0x7FFF;
  uint16_t planes[4];
  const int words = L.depth >= 5 ? 4 : L.depth >= 4 ? 2 : 1;
  planes[0] = vram[word];
  if (words >= 2) planes[1] = vram[(word + 8) & 0x7FFF];
  if (words == 4) {
    planes[2] = vram[(word + 16) & 0x7FFF];
    planes[3] = vram[(word + 24) & 0x7FFF];
  }
  const uint64_t pixels = words == 1   ? ppu_tile_row_pixels(planes, 1, hflip)
                          : words == 2 ? ppu_tile_row_pixels(planes, 2, hflip)
                                       : ppu_tile_row_pixels(planes, 4, hflip);
  memcpy(row->pixels, &pixels, sizeof(row->pixels));
  row->priority = (entry >> 13) & 1;
  row->color_base = L.color_mul * (((entry >> 10) & 7) + L.palette_offset);
  row->key = (map_y << 7) | (map_x >> 3);
}

// map_x and map_y are already 0..1023.
uint32_t bg_fetch(const LineContext& ctx, int layer, int map_x, int map_y, TileRow* row, int* priority) {
  const int32_t key = (map_y << 7) | (map_x >> 3);
  if (row->key != key) fill_tile_row(ctx, ctx.layers[layer], map_x, map_y, row);
  *priority = row->priority;
  const uint32_t p = row->pixels[map_x & 7];
  return p ? p + row->color_base : 0;
}

uint32_t mode7_fetch(const LineContext& ctx, int x, int layer, int* priority) {
  const PpuRegisters& r = ctx.ppu->regs;
  const int xx = (r.m7sel & 1) ? 255 - x : x;
  const int32_t X = r.m7a * xx + ctx.mode7_start_x;
  const int32_t Y = r.m7c * xx + ctx.mode7_start_y;
  const uint32_t fine = static_cast<uint32_t>(((Y >> 8) & 7) * 8 + ((X >> 8) & 7));
  uint32_t pixel = 0;
  const bool inside = X >= 0 && X <= 0x3FFFF && Y >= 0 && Y <= 0x3FFFF;
  if (inside || !(r.m7sel & 0x80)) {
    const uint32_t tile = ctx.vram[((((Y >> 8) & 0x3FF) >> 3) * 128 + (((X >> 8) & 0x3FF) >> 3)) & 0x7FFF] & 0xFF;
    pixel = ctx.vram[(tile * 64 + fine) & 0x7FFF] >> 8;
  } else if (r.m7sel & 0x40) {
    pixel = ctx.vram[fine] >> 8;
  }
  if (layer == 1) {
    // EXTBG: bit 7 of the pixel is BG2's priority.
    *priority = (pixel >> 7) & 1;
    return pixel & 0x7F;
  }
  *priority = 0;
  return pixel;
}

void mode7_line_start(const PpuState* ppu, int line, int32_t* start_x, int32_t* start_y) {
  const PpuRegisters& r = ppu->regs;
  const int32_t x0 = ppu_mode7_sign13(r.m7x);
  const int32_t y0 = ppu_mode7_sign13(r.m7y);
  const int32_t dx = ppu_mode7_clip10(ppu_mode7_sign13(r.m7hofs) - x0);
  const int32_t dy = ppu_mode7_clip10(ppu_mode7_sign13(r.m7vofs) - y0);
  int32_t y = line;
  const int size = (r.mosaic >> 4) + 1;
  if ((r.mosaic & 1) && size > 1) y = line - (line - ppu->mosaic_start_line) % size;
  if (r.m7sel & 2) y = 255 - y;
  *start_x = ((r.m7a * dx) & ~63) + ((r.m7b * y) & ~63) + ((r.m7b * dy) & ~63) + x0 * 256;
  *start_y = ((r.m7c * dx) & ~63) + ((r.m7d * y) & ~63) + ((r.m7d * dy) & ~63) + y0 * 256;
}

//-----------------------------------------------------------------------------
// [SECTION] Offset-per-tile
//-----------------------------------------------------------------------------

uint16_t opt_entry(const PpuState* ppu, const uint16_t* vram, int column, int row) {
  const PpuRegisters& r = ppu->regs;
  const int x = r.bg_hofs[2] + 8 * column;
  const int y = r.bg_vofs[2] + 8 * row;
  const int s = (r.bgmode & 0x40) ? 4 : 3;
  const uint8_t sc = r.bgsc[2];
  uint32_t address = (sc >> 2) * 1024u + ((y >> s) & 31) * 32 + ((x >> s) & 31);
  if (((x >> (s + 5)) & 1) && (sc & 1)) address += 1024;
  if (((y >> (s + 5)) & 1) && (sc & 2)) address += 1024 + 1024 * (sc & 1);
  return vram[address & 0x7FFF];
}

void offset_per_tile(const PpuState* ppu, const uint16_t* vram, int layer, int* map_x, int* map_y) {
  const PpuRegisters& r = ppu->regs;
  const int mode = r.bgmode & 7;
  const int hofs = r.bg_hofs[layer];
  const int x = *map_x;
  const int column = mode == 6 ? (x - ((2 * hofs) & 0xFFF0) - (x & 15)) >> 4 : (x - (hofs & ~7)) >> 3;
  if (column < 1) return;
  const uint16_t enable = layer == 0 ? 0x2000 : 0x4000;
  uint16_t h_entry = 0;
  uint16_t v_entry = 0;
  if (mode == 4) {
    const uint16_t entry = opt_entry(ppu, vram, column - 1, 0);
    (entry & 0x8000 ? v_entry : h_entry) = entry;
  } else {
    h_entry = opt_entry(ppu, vram, column - 1, 0);
    v_entry = opt_entry(ppu, vram, column - 1, 1);
  }
  if (h_entry & enable) {
    if (mode == 6)
      *map_x = (2 * ((h_entry & 0x3F8) + 8 * column)) | (x & 15);
    else
      *map_x = ((h_entry & 0x3F8) + 8 * column) | (x & 7);
  }
  if (v_entry & enable) *map_y = *map_y - r.bg_vofs[layer] + (v_entry & 0x3FF);
}

//-----------------------------------------------------------------------------
// [SECTION] Layer pixels
//-----------------------------------------------------------------------------

// The pixel of a BG layer at picture x on one screen, with its priority;
// `windowed`: the layer's window is enabled on that screen (the band rule
// stands aside then). `row` is the layer's last fetched tile row.
uint32_t layer_pixel(const LineContext& ctx, int layer, int x, int screen, bool windowed, int* priority, TileRow* row) {
  const LayerSetup& L = ctx.layers[layer];
  int xp = x;
  if (L.band_count && !windowed) {
    // Band rule: the outer bands of the picture move into the margins.
    for (int i = 0; i < L.band_count; i++) {
      const int a = L.band_a[i];
      const int b = L.band_b[i];
      if (xp < a - ctx.left) {
        xp += ctx.left;
      } else if (xp < a) {
        return 0;
      } else if (xp >= b + ctx.right) {
        xp -= ctx.right;
      } else if (xp >= b) {
        return 0;
      }
    }
  }
  int line = ctx.line;
  if (L.mosaic) {
    xp -= xp % ctx.mosaic_size;
    line = ctx.mosaic_line;
  }
  if (ctx.mode7) return mode7_fetch(ctx, xp, layer, priority);
  int map_x, map_y;
  if (ctx.hires) {
    map_x = 2 * (xp + L.hofs) + ((screen == 0 && !L.mosaic) ? 1 : 0);
    if (ctx.ppu->regs.setini & 1)
      map_y = 2 * line + ((ctx.ppu->interlace_field == 0 && !L.mosaic) ? 1 : 0) + L.vofs;
    else
      map_y = line + L.vofs;
  } else {
    map_x = xp + L.hofs;
    map_y = line + L.vofs;
  }
  if (ctx.offset_per_tile && layer < 2) offset_per_tile(ctx.ppu, ctx.vram, layer, &map_x, &map_y);
  return bg_fetch(ctx, layer, map_x & 0x3FF, map_y & 0x3FF, row, priority);
}

uint16_t bg_color(const LineContext& ctx, int layer, uint32_t value) {
  if ((ctx.ppu->regs.cgwsel & 1) && ctx.layers[layer].depth == 8) return ppu_direct_color(value & 0xFF, (value >> 8) & 7);
  return ctx.ppu->cgram[value & 0xFF];
}

int obj_layer(uint8_t index) { return index < 192 ? kPpuLayerObjNoMath : kPpuLayerObjMath; }

//-----------------------------------------------------------------------------
// [SECTION] Slot walk
//-----------------------------------------------------------------------------

// Walks the slots of the mode front to back and returns the first opaque
// layer found and its colour as BGR555.
int walk(const LineContext& ctx, int x, int screen, uint16_t* color) {
  const PpuState* ppu = ctx.ppu;
  const PpuRegisters& r = ppu->regs;
  const uint8_t enabled = (screen ? r.ts : r.tm) & ctx.layer_mask;
  const uint8_t windows = screen ? r.tsw : r.tmw;
  for (int s = 0; s < ctx.slot_count; s++) {
    const int layer = ctx.slots[s][0];
    const int priority = ctx.slots[s][1];
    if (!((enabled >> layer) & 1)) continue;
    const bool windowed = (windows >> layer) & 1;
    if (windowed && ppu_window_test(ppu, layer, x)) continue;
    if (layer == kObj) {
      const uint16_t tag = ppu->line_buffers[kPpuObjLine][x + kPpuLineOrigin];
      if ((tag >> 12) != 4 * priority + 2) continue;
      *color = ppu->cgram[tag & 0xFF];
      return obj_layer(static_cast<uint8_t>(tag));
    }
    TileRow row;
    row.key = -1;
    int found_priority = 0;
    const uint32_t value = layer_pixel(ctx, layer, x, screen, windowed, &found_priority, &row);
    if (!value || found_priority != priority) continue;
    *color = bg_color(ctx, layer, value);
    return layer;
  }
  *color = ppu->cgram[0];
  return kPpuLayerBackdrop;
}

//-----------------------------------------------------------------------------
// [SECTION] Colour math and output
//-----------------------------------------------------------------------------

// The output pixel from the main screen's layer and colour; `sub` walks the
// sub screen (layer and colour) and is called only when its pixel is the
// addend.
template <typename SubScreen>
uint32_t output_pixel(const LineContext& ctx, int main_layer, uint16_t main_color, bool inside, SubScreen&& sub) {
  const PpuRegisters& r = ctx.ppu->regs;
  int red = 0, green = 0, blue = 0;
  if (!ppu_color_clipped(r.cgwsel, inside)) {
    red = main_color & 31;
    green = (main_color >> 5) & 31;
    blue = (main_color >> 10) & 31;
  }
  if (main_layer < 6 && ((r.cgadsub >> main_layer) & 1) && ppu_color_math_allowed(r.cgwsel, inside)) {
    // Only a sub-screen addend needs the sub screen: with the fixed colour as
    // addend its pixel changes nothing.
    int sub_layer = kPpuLayerBackdrop;
    uint16_t sub_color = 0;
    if (r.cgwsel & 2) sub_layer = sub(&sub_color);
    const bool sub_backdrop = sub_layer == kPpuLayerBackdrop;
    const uint16_t addend = ((r.cgwsel & 2) && !sub_backdrop) ? sub_color : r.fixed_color;
    const int sign = (r.cgadsub & 0x80) ? -1 : 1;
    red += sign * (addend & 31);
    green += sign * ((addend >> 5) & 31);
    blue += sign * ((addend >> 10) & 31);
    if ((r.cgadsub & 0x40) && (!sub_backdrop || !(r.cgwsel & 2))) {
      red >>= 1;
      green >>= 1;
      blue >>= 1;
    }
    red = std::clamp(red, 0, 31);
    green = std::clamp(green, 0, 31);
    blue = std::clamp(blue, 0, 31);
  }
  return (static_cast<uint32_t>(ctx.levels[red]) << 16) | (static_cast<uint32_t>(ctx.levels[green]) << 8) | ctx.levels[blue];
}

uint32_t walked_pixel(const LineContext& ctx, int x) {
  if (ctx.ppu->regs.inidisp & 0x80) return 0;
  uint16_t main_color;
  const int main_layer = walk(ctx, x, 0, &main_color);
  const bool inside = ppu_window_test(ctx.ppu, kPpuWindowColor, x);
  return output_pixel(ctx, main_layer, main_color, inside, [&](uint16_t* color) { return walk(ctx, x, 1, color); });
}

// The x range drawn: the extents, kept inside the row and the line buffers.
void line_range(const PpuState* ppu, int* first, int* last) {
  const int margin = ppu_margin(ppu);
  *first = -std::min(ppu_left_extent(ppu), margin);
  *last = 255 + std::min(ppu_right_extent(ppu), margin);
}

//-----------------------------------------------------------------------------
// [SECTION] Line rows
//-----------------------------------------------------------------------------

constexpr uint32_t kNoSlot = 0xFFFF;

// One line's composition. `best[screen][x + kPpuLineOrigin]` holds the front-most
// candidate of each x, packed as slot key << 16 | value (a BG value with its
// palette bits, or an OBJ tag), the slot key being slot position << 3 | layer,
// so the smallest packed word lies in front; kNoSlot << 16 leaves the backdrop.
struct LineRows {
  uint32_t key[4][2];     // slot key of (BG layer, priority); kNoSlot: no such slot
  uint32_t obj_key[16];   // by OBJ tag bits 12-15
  uint8_t window_layers;  // layers (bit 5 colour window) with `windowed` bits
  uint8_t windowed[kPpuLineBufferSize];
  uint32_t best[2][kPpuLineBufferSize];
};

void build_keys(const LineContext& ctx, LineRows* rows) {
  for (auto& keys : rows->key) keys[0] = keys[1] = kNoSlot;
  for (uint32_t& key : rows->obj_key) key = kNoSlot;
  for (int s = 0; s < ctx.slot_count; s++) {
    const int layer = ctx.slots[s][0];
    const int priority = ctx.slots[s][1];
    const uint32_t key = (static_cast<uint32_t>(s) << 3) | static_cast<uint32_t>(layer);
    if (layer == kObj)
      rows->obj_key[4 * priority + 2] = key;
    else
      rows->key[layer][priority] = key;
  }
}

// Brings one BG layer into a screen's candidates; the first layer of a
// screen (`first_layer`) starts them. The updates are written without
// branches on the pixels, which change at every x.
template <bool kWindowed, bool kFirstLayer>
void compose_layer(const LineContext& ctx, const LineRows& rows, int screen, int layer, int first, int last,
                   uint32_t* best) {
  const LayerSetup& L = ctx.layers[layer];
  const uint32_t key_low = rows.key[layer][0];
  const uint32_t key_high = rows.key[layer][1];
  const uint8_t* windowed = rows.windowed + kPpuLineOrigin;
  const uint8_t window_bit = static_cast<uint8_t>(1u << layer);
  uint32_t* out = best + kPpuLineOrigin;
  auto merge = [&](int x, uint32_t key, uint32_t value, bool transparent) {
    bool hidden = transparent;
    if (kWindowed) hidden = hidden | ((windowed[x] & window_bit) != 0);
    const uint32_t candidate = ((key << 16) | value) | ((0u - static_cast<uint32_t>(hidden)) & (kNoSlot << 16));
    out[x] = kFirstLayer ? (hidden ? kNoSlot << 16 : candidate) : std::min(out[x], candidate);
  };
  TileRow row;
  row.key = -1;
  if (!ctx.mode7 && !ctx.hires && !ctx.offset_per_tile && !L.mosaic && !L.band_count) {
    // A tile row at a time: one tilemap and one to four character reads per
    // eight pixels.
    const int map_y = (ctx.line + L.vofs) & 0x3FF;
    int x = first;
    while (x <= last) {
      const int map_x = (x + L.hofs) & 0x3FF;
      fill_tile_row(ctx, L, map_x, map_y, &row);
      const int fine = map_x & 7;
      const int run = std::min(8 - fine, last - x + 1);
      const uint32_t key = row.priority ? key_high : key_low;
      for (int j = 0; j < run; j++) {
        const uint32_t p = row.pixels[fine + j];
        merge(x + j, key, p + row.color_base, p == 0);
      }
      x += run;
    }
    return;
  }
  const PpuRegisters& r = ctx.ppu->regs;
  const bool layer_windowed = (((screen ? r.tsw : r.tmw) >> layer) & 1) != 0;
  for (int x = first; x <= last; x++) {
    int priority = 0;
    const uint32_t value = layer_pixel(ctx, layer, x, screen, layer_windowed, &priority, &row);
    merge(x, priority ? key_high : key_low, value, value == 0);
  }
}

// The slot walk's answer for a whole screen.
void compose_screen(const LineContext& ctx, LineRows* rows, int screen, int first, int last) {
  const PpuRegisters& r = ctx.ppu->regs;
  const uint8_t enabled = (screen ? r.ts : r.tm) & ctx.layer_mask;
  const uint8_t windows = (screen ? r.tsw : r.tmw) & enabled;
  uint32_t* best = rows->best[screen];
  bool started = false;
  for (int layer = 0; layer < 4; layer++) {
    if (!(((enabled & ctx.present) >> layer) & 1)) continue;
    const bool windowed = (windows >> layer) & 1;
    if (!started && windowed) compose_layer<true, true>(ctx, *rows, screen, layer, first, last, best);
    if (!started && !windowed) compose_layer<false, true>(ctx, *rows, screen, layer, first, last, best);
    if (started && windowed) compose_layer<true, false>(ctx, *rows, screen, layer, first, last, best);
    if (started && !windowed) compose_layer<false, false>(ctx, *rows, screen, layer, first, last, best);
    started = true;
  }
  if (!started)
    for (int i = first + kPpuLineOrigin; i <= last + kPpuLineOrigin; i++) best[i] = kNoSlot << 16;
  // Without a sprite pixel on the line the OBJ line holds only backdrop tags.
  if ((enabled & 0x10) && ctx.ppu->sprites_on_line) {
    const uint16_t* obj = ctx.ppu->line_buffers[kPpuObjLine];
    const uint8_t window_bit = windows & 0x10;
    for (int i = first + kPpuLineOrigin; i <= last + kPpuLineOrigin; i++) {
      const uint32_t tag = obj[i];
      const uint32_t hidden = static_cast<uint32_t>((rows->windowed[i] & window_bit) != 0);
      const uint32_t key = rows->obj_key[tag >> 12] | ((0u - hidden) & kNoSlot);
      best[i] = std::min(best[i], (key << 16) | tag);
    }
  }
}

// Colour math of one line, worked out once. Colours are spread to 10-bit
// fields (red at bit 0, green at 10, blue at 20) so that sums, differences and
// halves of all three components happen in one word.
struct LineMath {
  uint8_t math_layers;   // layers 0-5 with their CGADSUB bit
  uint8_t math_by_code[8];  // by slot-key layer bits: 0-3 BG, 4 OBJ, 7 backdrop
  bool allowed[2];       // by the colour window, outside / inside
  uint32_t keep[2];      // field mask of the main colour, outside / inside
  bool sub_addend;
  bool subtract;
  bool half;
  uint32_t fixed;        // spread
  bool direct[4];        // BG layers shown in direct colour
  uint32_t spread_cgram[256];
};

constexpr uint32_t kFields = 0x1F | (0x1F << 10) | (0x1F << 20);
constexpr uint32_t kCarries = 0x20 | (0x20 << 10) | (0x20 << 20);

uint32_t spread_color(uint32_t c) { return (c & 0x1F) | ((c & 0x3E0) << 5) | ((c & 0x7C00) << 10); }

void line_math(const LineContext& ctx, LineMath* out) {
  const PpuRegisters& r = ctx.ppu->regs;
  LineMath& m = *out;
  m.math_layers = r.cgadsub & 0x3F;
  for (int inside = 0; inside < 2; inside++) {
    m.allowed[inside] = ppu_color_math_allowed(r.cgwsel, inside != 0);
    m.keep[inside] = ppu_color_clipped(r.cgwsel, inside != 0) ? 0 : kFields;
  }
  m.sub_addend = r.cgwsel & 2;
  m.subtract = r.cgadsub & 0x80;
  m.half = r.cgadsub & 0x40;
  m.fixed = spread_color(r.fixed_color);
  for (int layer = 0; layer < 4; layer++) m.direct[layer] = (r.cgwsel & 1) && ctx.layers[layer].depth == 8;
  for (int code = 0; code < 8; code++) m.math_by_code[code] = 0;
  for (int layer = 0; layer < 5; layer++) m.math_by_code[layer] = (m.math_layers >> layer) & 1;
  m.math_by_code[kNoSlot & 7] = (m.math_layers >> kPpuLayerBackdrop) & 1;
  for (int i = 0; i < 256; i++) m.spread_cgram[i] = spread_color(ctx.ppu->cgram[i]);
}

// The layer (0-3 BG, 4/6 OBJ, 5 backdrop) and BGR555 colour of a composed entry.
inline int composed_color(const LineContext& ctx, const LineMath& m, uint32_t entry, uint32_t* color) {
  const uint32_t key = entry >> 16;
  const uint16_t* cgram = ctx.ppu->cgram;
  if (key == kNoSlot) {
    *color = cgram[0];
    return kPpuLayerBackdrop;
  }
  const int layer = key & 7;
  if (layer == kObj) {
    *color = cgram[entry & 0xFF];
    return obj_layer(static_cast<uint8_t>(entry));
  }
  *color = m.direct[layer] ? ppu_direct_color(entry & 0xFF, (entry >> 8) & 7) : cgram[entry & 0xFF];
  return layer;
}

// Colour math on spread colours, the same rules as `output_pixel`.
inline uint32_t apply_math(const LineMath& m, uint32_t c, uint32_t addend, bool half) {
  if (m.subtract) {
    // Each field is 32 + c - addend: bit 5 clear means below zero.
    const uint32_t difference = (c | kCarries) - addend;
    const uint32_t positive = ((difference & kCarries) >> 5) * 0x1F;
    const uint32_t clamped = difference & positive;
    return half ? (clamped >> 1) & kFields : clamped;
  }
  const uint32_t sum = c + addend;
  const uint32_t saturated = (sum | (((sum & kCarries) >> 5) * 0x1F)) & kFields;
  return half ? (sum >> 1) & kFields : saturated;
}

inline uint32_t output_levels(const LineContext& ctx, uint32_t c) {
  const uint8_t* levels = ctx.levels;
  return (static_cast<uint32_t>(levels[c & 0x1F]) << 16) | (static_cast<uint32_t>(levels[(c >> 10) & 0x1F]) << 8) |
         levels[(c >> 20) & 0x1F];
}

// The general case, direct colour included.
inline uint32_t math_pixel(const LineContext& ctx, const LineMath& m, const LineRows& rows, int i) {
  uint32_t main_color;
  const int main_layer = composed_color(ctx, m, rows.best[0][i], &main_color);
  const int inside = (rows.windowed[i] >> 5) & 1;
  uint32_t c = spread_color(main_color) & m.keep[inside];
  if (((m.math_layers >> main_layer) & 1) && m.allowed[inside]) {
    uint32_t addend = m.fixed;
    bool half = m.half;
    if (m.sub_addend) {
      uint32_t sub_color;
      if (composed_color(ctx, m, rows.best[1][i], &sub_color) != kPpuLayerBackdrop)
        addend = spread_color(sub_color);
      else
        half = false;
    }
    c = apply_math(m, c, addend, half);
  }
  return output_levels(ctx, c);
}

// Without direct colour every entry's colour is CGRAM[low byte] (the
// backdrop entry's low byte is 0), so the pixel needs no branch on what it
// shows: OBJ tags with index 192 and above are the sprites with colour math.
template <bool kColorWindow>
inline uint32_t cgram_math_pixel(const LineContext& ctx, const LineMath& m, const LineRows& rows, int i) {
  const uint32_t entry = rows.best[0][i];
  const uint32_t code = (entry >> 16) & 7;
  const uint32_t index = entry & 0xFF;
  const int inside = kColorWindow ? (rows.windowed[i] >> 5) & 1 : 0;
  const uint32_t c = m.spread_cgram[index] & m.keep[inside];
  // Bitwise rather than short-circuit: these change from pixel to pixel.
  const uint32_t math = m.math_by_code[code] & static_cast<uint32_t>((code != kObj) | (index >= 192)) &
                        static_cast<uint32_t>(m.allowed[inside]);
  uint32_t addend = m.fixed;
  bool half = m.half;
  if (m.sub_addend) {
    const uint32_t sub = rows.best[1][i];
    const bool sub_backdrop = ((sub >> 16) & 7) == (kNoSlot & 7);
    addend = sub_backdrop ? m.fixed : m.spread_cgram[sub & 0xFF];
    half = half & !sub_backdrop;
  }
  const uint32_t mixed = apply_math(m, c, addend, half);
  return output_levels(ctx, math ? mixed : c);
}

void render_rows(const LineContext& ctx, LineRows* rows, int first, int last, uint32_t* out) {
  const PpuRegisters& r = ctx.ppu->regs;
  build_keys(ctx, rows);
  const bool sub_needed = (r.cgwsel & 2) && (r.cgadsub & 0x3F) && ((r.cgwsel >> 4) & 3) != 3;

  // Window regions, only for the layers that consult them.
  const int clip_mode = r.cgwsel >> 6;
  const int math_mode = (r.cgwsel >> 4) & 3;
  const bool color_window = clip_mode == 1 || clip_mode == 2 || math_mode == 1 || math_mode == 2;
  rows->window_layers = static_cast<uint8_t>(((r.tmw | (sub_needed ? r.tsw : 0)) & 0x1F) | (color_window ? 0x20 : 0));
  if (!rows->window_layers) {
    memset(rows->windowed + kPpuLineOrigin + first, 0, static_cast<size_t>(last - first + 1));
  } else {
    for (int x = first; x <= last; x++) {
      uint8_t bits = 0;
      for (int layer = 0; layer < 6; layer++)
        if (((rows->window_layers >> layer) & 1) && ppu_window_test(ctx.ppu, layer, x)) bits |= static_cast<uint8_t>(1u << layer);
      rows->windowed[x + kPpuLineOrigin] = bits;
    }
  }

  compose_screen(ctx, rows, 0, first, last);
  if (sub_needed) compose_screen(ctx, rows, 1, first, last);
  LineMath m;
  line_math(ctx, &m);
  const bool direct = m.direct[0] || m.direct[1] || m.direct[2] || m.direct[3];
  const bool math_possible = m.math_layers && (m.allowed[0] || m.allowed[1]);
  if (direct) {
    for (int x = first; x <= last; x++) out[x] = math_pixel(ctx, m, *rows, x + kPpuLineOrigin);
  } else if (math_possible && color_window) {
    for (int x = first; x <= last; x++) out[x] = cgram_math_pixel<true>(ctx, m, *rows, x + kPpuLineOrigin);
  } else if (math_possible) {
    for (int x = first; x <= last; x++) out[x] = cgram_math_pixel<false>(ctx, m, *rows, x + kPpuLineOrigin);
  } else {
    for (int x = first; x <= last; x++) {
      const int i = x + kPpuLineOrigin;
      out[x] = output_levels(ctx, m.spread_cgram[rows->best[0][i] & 0xFF] & m.keep[(rows->windowed[i] >> 5) & 1]);
    }
  }
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] Public entry points
//-----------------------------------------------------------------------------

void ppu_mode7_line_start(PpuState* ppu, int line) {
  mode7_line_start(ppu, line, &ppu->mode7_start_x, &ppu->mode7_start_y);
}

void ppu_render_line_per_pixel(PpuState* ppu, int32_t line) {
  BRINDLE_ASSERT(ppu && line >= 1 && line <= kLastVisibleLine);
  const int index = ppu_mode_index(ppu);
  if (index == 7 || index == 9) ppu_mode7_line_start(ppu, line);
  uint32_t* row = ppu_frame_row(ppu, line - 1);
  if (!row) return;
  int first, last;
  line_range(ppu, &first, &last);
  uint32_t* out = row + ppu_margin(ppu);
  if (ppu->regs.inidisp & 0x80) {
    for (int x = first; x <= last; x++) out[x] = 0;
    return;
  }
  LineContext ctx;
  build_context(&ctx, ppu, line);
  LineRows rows;
  render_rows(ctx, &rows, first, last, out);
}

void ppu_render_pixel(PpuState* ppu, int x, int line) {
  if (!ppu || line < 1 || line > kLastVisibleLine) return;
  int first, last;
  line_range(ppu, &first, &last);
  uint32_t* row = ppu_frame_row(ppu, line - 1);
  if (!row || x < first || x > last) return;
  LineContext ctx;
  build_context(&ctx, ppu, line);
  row[ppu_margin(ppu) + x] = walked_pixel(ctx, x);
}

int ppu_pixel_layer_walk(const PpuState* ppu, int x, int line, int screen, int* red, int* green, int* blue) {
  LineContext ctx;
  build_context(&ctx, ppu, line);
  uint16_t color = 0;
  const int clamped_x = std::clamp(x, -kPpuLineOrigin, kPpuLineBufferSize - kPpuLineOrigin - 1);
  const int layer = walk(ctx, clamped_x, screen ? 1 : 0, &color);
  if (red) *red = color & 31;
  if (green) *green = (color >> 5) & 31;
  if (blue) *blue = (color >> 10) & 31;
  return layer;
}

uint32_t ppu_bg_pixel(const PpuState* ppu, int map_x, int map_y, int layer, int priority) {
  if (layer < 0 || layer > 3) return 0;
  LineContext ctx;
  build_context(&ctx, ppu, 1);
  TileRow row;
  row.key = -1;
  int found_priority = 0;
  const uint32_t value = bg_fetch(ctx, layer, map_x & 0x3FF, map_y & 0x3FF, &row, &found_priority);
  return found_priority == priority ? value : 0;
}

uint32_t ppu_mode7_pixel(const PpuState* ppu, int x, int layer, int priority) {
  LineContext ctx;
  ctx.ppu = ppu;
  ctx.vram = ppu->alternate_vram ? ppu->alternate_vram : ppu->vram;
  ctx.mode7_start_x = ppu->mode7_start_x;
  ctx.mode7_start_y = ppu->mode7_start_y;
  int found_priority = 0;
  const uint32_t value = mode7_fetch(ctx, x, layer, &found_priority);
  return found_priority == priority ? value : 0;
}

void ppu_offset_per_tile(const PpuState* ppu, int layer, int* map_x, int* map_y) {
  if (layer < 0 || layer > 1) return;
  offset_per_tile(ppu, ppu->alternate_vram ? ppu->alternate_vram : ppu->vram, layer, map_x, map_y);
}

uint16_t ppu_opt_entry(const PpuState* ppu, int column, int row) {
  return opt_entry(ppu, ppu->alternate_vram ? ppu->alternate_vram : ppu->vram, column, row);
}

#include "core/ppu/wide_tilemap.h"

#include <initializer_list>

#include "core/machine/machine.h"

WideTilemapLayer g_wide_tilemap_layers[2] = {};

namespace {

constexpr int kMapScreenWords = 1024;

int tile_shift_of(const WideTilemapLayer& layer) { return layer.tile_shift ? layer.tile_shift : 3; }

// Remainder in 0..m-1 whatever the sign of `value`.
int32_t floor_mod(int32_t value, int32_t m) {
  const int32_t r = value % m;
  return r < 0 ? r + m : r;
}

bool bit_set(const uint8_t* bits, uint32_t cell) { return (bits[cell >> 3] >> (cell & 7)) & 1; }

const WideTilemapLayer* record_of(int layer) {
  return layer == 0 || layer == 1 ? &g_wide_tilemap_layers[layer] : nullptr;
}

void mirror_into(WideTilemapLayer& layer, uint16_t address, uint16_t word) {
  const uint32_t d = static_cast<uint16_t>(address - layer.tilemap_base);
  if (d >= (layer.wide_map ? 2u : 1u) * kMapScreenWords) return;
  const int shift = tile_shift_of(layer);
  int32_t column = static_cast<int32_t>(d & 31);
  if (layer.wide_map && (d & kMapScreenWords)) column += 32;
  const int32_t row = static_cast<int32_t>((d >> 5) & 31);

  // The camera's 32-column screen; in a 64-column map the other half of the
  // map is the screen beside it, on the side the camera is moving to.
  int32_t screen = layer.x_origin >> (shift + 5);
  if (layer.wide_map && (column >> 5) != (screen & 1)) screen += layer.direction < 0 ? -1 : 1;
  const int32_t grid_column = 32 * screen + (column & 31);
  const int32_t y0 = layer.y_origin >> shift;
  const int32_t grid_row = y0 + floor_mod(row - y0, 32);
  if (grid_column < 0 || grid_column >= kWideGridColumns || grid_row < 0 || grid_row >= kWideGridRows) return;

  const uint32_t cell = static_cast<uint32_t>(grid_row) * kWideGridColumns + static_cast<uint32_t>(grid_column);
  layer.tile_store[cell] = word;
  if (layer.valid_bits) layer.valid_bits[cell >> 3] |= static_cast<uint8_t>(1u << (cell & 7));
  if (layer.dirty_bits) layer.dirty_bits[cell >> 3] &= static_cast<uint8_t>(~(1u << (cell & 7)));
  if (layer.stamps_enabled && layer.stamps) layer.stamps[cell] = static_cast<uint8_t>(g_frame_counter);
}

// Entry `column` (0..63) of map row `row`: columns 32-63 lie in the second
// screen, 1024 words further.
uint16_t row_entry(const WideTilemapLayer& layer, uint32_t row, uint32_t column) {
  const uint32_t address = layer.tilemap_base + 32 * row + (column & 31) + (column & 32 ? kMapScreenWords : 0);
  return layer.vram[address & 0x7FFF];
}

// The period (4, 8 or 16) the row's entries repeat with over the 32 columns
// from `key`, or 0.
uint8_t find_period(const WideTilemapLayer& layer, uint32_t row, uint32_t key) {
  for (uint32_t period : {4u, 8u, 16u}) {
    bool repeats = true;
    for (uint32_t w = key; w <= key + 31 - period && repeats; w++)
      repeats = row_entry(layer, row, w & 63) == row_entry(layer, row, (w + period) & 63);
    if (repeats) return static_cast<uint8_t>(period);
  }
  return 0;
}

}  // namespace

void wide_mirror_vram_write(uint16_t address, uint16_t word) {
  for (WideTilemapLayer& layer : g_wide_tilemap_layers)
    if (layer.enabled && layer.tile_store) mirror_into(layer, address, word);
}

bool wide_layer_enabled(int layer) {
  const WideTilemapLayer* record = record_of(layer);
  return record && record->enabled && (record->period_guessing || record->tile_store);
}

uint16_t wide_tile_at(int layer, int picture_x, int map_y, uint16_t hofs, uint16_t entry_address, uint16_t entry) {
  if (layer != 0 && layer != 1) return entry;
  WideTilemapLayer& record = g_wide_tilemap_layers[layer];
  if (!record.enabled) return entry;
  const int shift = tile_shift_of(record);
  const int32_t tile = 1 << shift;
  if (picture_x >= 0 && picture_x + tile <= 256) return entry;

  if (record.tile_store) {
    const int64_t x = static_cast<int64_t>(record.x_origin) + picture_x;
    const int32_t row_origin =
        record.row_origin_from_reference ? floor_mod(record.scroll_reference, tile) : record.y_origin;
    const int64_t y = static_cast<int64_t>(row_origin) + floor_mod(map_y - record.scroll_reference, 1024);
    if (x >= 0 && y >= 0 && (x >> shift) < kWideGridColumns && (y >> shift) < kWideGridRows) {
      const uint32_t cell = static_cast<uint32_t>((y >> shift) * kWideGridColumns + (x >> shift));
      if (record.valid_bits && bit_set(record.valid_bits, cell)) return record.tile_store[cell];
    }
  }

  const uint32_t d = static_cast<uint16_t>(entry_address - record.tilemap_base);
  if (record.period_guessing && record.vram && d < 2 * kMapScreenWords) {
    const uint32_t row = (d >> 5) & 31;
    const uint32_t key = (hofs >> shift) & 63;
    WidePeriodCacheEntry& cached = record.period_cache[row];
    if (!cached.valid || cached.key_column != key) {
      cached.valid = 1;
      cached.key_column = static_cast<uint8_t>(key);
      cached.period = find_period(record, row, key);
    }
    if (cached.period) {
      const uint32_t column = (d & 31) | (d & kMapScreenWords ? 32 : 0);
      const uint32_t w = (column - key) & 63;
      // Inside the 32 columns the game keeps loaded the entry is its own.
      if (w < 32) return entry;
      return row_entry(record, row, (key + w % cached.period) & 63);
    }
  }

  if (record.fill_tile) return static_cast<uint16_t>(record.fill_tile - 1);
  return entry;
}

int32_t wide_column_origin(int layer) {
  const WideTilemapLayer* record = record_of(layer);
  return record ? record->x_origin : 0;
}

int32_t wide_scroll_reference(int layer) {
  const WideTilemapLayer* record = record_of(layer);
  return record ? record->scroll_reference : 0;
}

int32_t wide_row_origin(int layer) {
  const WideTilemapLayer* record = record_of(layer);
  if (!record) return 0;
  return record->row_origin_from_reference ? record->scroll_reference : record->y_origin;
}

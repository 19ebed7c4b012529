/*
 * Drops each VRAM write, reports no layer as served and returns the renderer's own entry.
 */
#include "core/ppu/wide_tilemap.h"

void wide_mirror_vram_write(uint16_t, uint16_t) {}

bool wide_layer_enabled(int) { return false; }

uint16_t wide_tile_at(int, int, int, uint16_t, uint16_t, uint16_t entry) { return entry; }

#include "core/ppu/wide_tilemap.h"

void wide_mirror_vram_write(uint16_t, uint16_t) {}

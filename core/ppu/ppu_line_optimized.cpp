#include "core/ppu/ppu_line_optimized.h"

#include "core/ppu/ppu_line_pixel.h"

void ppu_render_line_optimized(PpuState* ppu, int32_t line) { ppu_render_line_per_pixel(ppu, line); }

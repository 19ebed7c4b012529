// The optimized line renderer: background layers drawn a tile row at a time
// into main and sub line buffers as priority tags, merged with the sprites and
// turned into pixels in one output pass. Chosen by render flag bit 0.
//
// Not built yet: until it is, the line goes to the per-pixel renderer, which
// draws the same picture (and more of the console's modes).
#pragma once

#include <cstdint>

struct PpuState;

// Renders row line - 1 (line 1..224).
void ppu_render_line_optimized(PpuState* ppu, int32_t line);

// Scanline rendering: the frame and line entry points of the PPU.
//
// The PPU renders a frame as 224 lines, each line at once, into a 32-bit frame
// buffer owned by the host. Before each frame the host hands the buffer over
// (`ppu_begin_frame`) and sets the widescreen margin (`ppu_set_extra_margin`);
// the frame driver then calls `ppu_render_line` for lines 0 to 224 with HDMA
// stepped between the calls, so each line sees the registers as HDMA left them.
//
// Frame buffer: 224 rows, row r holding SNES line r + 1 and starting at
// pixels + r x pitch bytes; each row is 256 + 2 x margin pixels (margin 0..272)
// and the picture's x 0 sits at column margin. A pixel is 0x00RRGGBB (bytes
// blue, green, red, 0 in memory: "BGRX8888").
//
// Line 0 starts a frame and draws nothing; line n (1..224) evaluates the
// sprites of row n - 1 into the OBJ line buffer and draws row n - 1 with the
// per-pixel renderer, or with the optimized renderer when render flag bit 0 is
// set.
#pragma once

#include <cstdint>

#include "core/machine/machine.h"
#include "core/ppu/ppu.h"
#include "host/base/assert.h"

// Stores the frame buffer, its pitch in bytes and the `PpuRenderFlags` for
// the coming frames. The first call in the process reads BRINDLE_LAYER_MASK.
void ppu_begin_frame(PpuState* ppu, uint32_t* pixels, uint32_t pitch, uint32_t render_flags);
// Sets the left and right extent and the margin to `margin` (at most 272) and
// clears the layer extension block; the host calls it every frame.
void ppu_set_extra_margin(PpuState* ppu, uint16_t margin);
// Line 0 starts a frame; lines 1..224 render row line - 1. Other lines are ignored.
void ppu_render_line(PpuState* ppu, int32_t line);

// Layers drawn by both renderers: bit 0 BG1 .. bit 3 BG4, bit 4 OBJ. Default
// 0xFF; BRINDLE_LAYER_MASK (automatic base) replaces it on the first frame.
extern uint8_t g_ppu_layer_mask;

// Rebuilds the brightness and half tables when INIDISP's brightness differs
// from the cached one.
void ppu_update_brightness_tables(PpuState* ppu);

// A 5-bit component at master brightness 0..15, as the console's DAC shows it.
inline uint32_t ppu_brightness_level(uint32_t component, uint32_t brightness) {
  return brightness * ((component << 3) | (component >> 2)) / 15;
}

// The extents as the renderers use them: never beyond the line buffers.
inline int ppu_left_extent(const PpuState* ppu) {
  return ppu->left_extent > kPpuMaxMargin ? kPpuMaxMargin : ppu->left_extent;
}
inline int ppu_right_extent(const PpuState* ppu) {
  return ppu->right_extent > kPpuMaxMargin ? kPpuMaxMargin : ppu->right_extent;
}
inline int ppu_margin(const PpuState* ppu) { return ppu->margin > kPpuMaxMargin ? kPpuMaxMargin : ppu->margin; }
// The active range of a line buffer, indexes [first, end): the margin on both
// sides with its ends rounded down to multiples of four (margin 0: exactly
// the 256 picture entries).
inline void ppu_line_fill_range(const PpuState* ppu, int* first, int* end) {
  const int margin = ppu_margin(ppu);
  *first = (kPpuLineOrigin - margin) & ~3;
  *end = (margin + 531) & ~3;
  if (*end > kPpuLineBufferSize) *end = kPpuLineBufferSize;
}
// Pixels in a frame-buffer row.
inline int ppu_row_width(const PpuState* ppu) { return 256 + 2 * ppu_margin(ppu); }
// Row `row` (0..223) of the frame buffer, or null without one.
inline uint32_t* ppu_frame_row(const PpuState* ppu, int row) {
  BRINDLE_ASSERT(row >= 0 && row < kLastVisibleLine);
  if (!ppu->pixels) return nullptr;
  return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(ppu->pixels) + static_cast<uint64_t>(row) * ppu->pitch);
}

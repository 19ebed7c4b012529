// The optimized renderer's background drawers: each draws one layer of one
// line into a line buffer (800 entries, entry i at picture x i - 272) with
// the tag rule: where an entry is lower than the layer's tag (the high tag for
// tiles with the priority bit, else the low tag), it becomes the tag plus the
// pixel's colour offset (2 bpp: 4 x palette + pixel, 4 bpp: 16 x palette +
// pixel, 8 bpp and mode 7: the pixel). The mode 7 drawer writes 0x5000 + pixel
// without comparison.
//
// Each drawer covers the layer's spans on the screen: the window spans when
// the layer's window is enabled there, else one span over the extents the
// widescreen rules give the layer; the band rule, the BG3 band, trims and edge
// clips reshape the spans (ppu_widescreen.h). The 2 and 4 bpp layer entries
// choose the generic drawer (16 x 16 tiles), the mosaic drawer or the fast one
// (8 x 8 tiles, eight pixels a step), and route a layer the widescreen rules
// fill, stretch or mirror through a private line. BG1 and BG2 served by the
// wide tilemap shadow take their entries through `wide_tile_at`.
#pragma once

#include <cstdint>

struct PpuState;

// The layer entries of the 2 and 4 bpp layers.
void ppu_draw_bg_2bpp(PpuState* ppu, uint16_t* target, int line, int screen, int layer, uint16_t high_tag,
                      uint16_t low_tag);
void ppu_draw_bg_4bpp(PpuState* ppu, uint16_t* target, int line, int screen, int layer, uint16_t high_tag,
                      uint16_t low_tag);

// Pixel by pixel, any tile size and bit depth (2, 4, 8), mosaic included.
void ppu_draw_bg_generic(PpuState* ppu, uint16_t* target, int line, int screen, int layer, uint16_t high_tag,
                         uint16_t low_tag, int bpp);
// 8 x 8 tiles with mosaic: one fetch per mosaic block.
void ppu_draw_bg_2bpp_mosaic(PpuState* ppu, uint16_t* target, int line, int screen, int layer, uint16_t high_tag,
                             uint16_t low_tag);
void ppu_draw_bg_4bpp_mosaic(PpuState* ppu, uint16_t* target, int line, int screen, int layer, uint16_t high_tag,
                             uint16_t low_tag);
// 8 x 8 tiles: one tilemap and one or two VRAM reads per eight pixels.
void ppu_draw_bg_2bpp_fast(PpuState* ppu, uint16_t* target, int line, int screen, int layer, uint16_t high_tag,
                           uint16_t low_tag);
void ppu_draw_bg_4bpp_fast(PpuState* ppu, uint16_t* target, int line, int screen, int layer, uint16_t high_tag,
                           uint16_t low_tag);
// Mode 2's BG1 and BG2 (4 bpp) with the offset-per-tile entries of BG3's map;
// feeds the BG capture planes on the main screen.
void ppu_draw_bg_offset_per_tile(PpuState* ppu, uint16_t* target, int line, int screen, int layer, uint16_t high_tag,
                                 uint16_t low_tag);
// Mode 3's BG1.
void ppu_draw_bg_8bpp(PpuState* ppu, uint16_t* target, int line, int screen, int layer, uint16_t high_tag,
                      uint16_t low_tag);
// BG1 of modes 4 to 7, from the mode 7 registers; tag 0x5000.
void ppu_draw_mode7(PpuState* ppu, uint16_t* target, int line, int screen);

// Mode 1's BG capture of `layer` (BG1 or BG2) on the main screen: row line - 1
// of plane A (the capture layer: 16 x palette + pixel of its opaque pixels)
// and of plane B (BG1: 16 x palette of its tile at every x of its spans).
void ppu_capture_bg_line(PpuState* ppu, int line, int screen, int layer);
// Zeroes row line - 1 of both capture planes (when a capture layer is chosen).
void ppu_clear_bg_capture_rows(PpuState* ppu, int line);

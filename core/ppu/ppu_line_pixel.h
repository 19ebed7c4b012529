// The per-pixel line renderer.
//
// Every output pixel is computed on its own: the main screen (and, where
// colour math takes the sub screen as its addend, the sub screen) walks the
// priority slots of the current BG mode from front to back and takes the first
// opaque pixel. It covers all eight BG modes with 8x8 and 16x16 tiles, 64-column
// and 64-row maps, mosaic, offset-per-tile (modes 2, 4, 6), hires and interlace
// addressing (modes 5, 6), mode 7 with EXTBG, and direct colour. In widescreen
// every layer continues over the whole line from -left extent to
// 255 + right extent; of the widescreen layer rules only the band rule applies.
// Sprites come from the OBJ line buffer.
//
// The mode index picks the slot order: BGMODE bits 0-2, or 8 for mode 1 with
// BG3 priority, or 9 for mode 7 with EXTBG.
#pragma once

#include <cstdint>

struct PpuState;

inline constexpr int kPpuModeIndices = 10;
// Slots walked per mode index.
extern const uint8_t kPpuModeLayerCount[kPpuModeIndices];
// Slots front to back as {layer, priority}; layer 0-3 BG1-BG4, 4 OBJ.
extern const uint8_t kPpuModeLayerOrder[kPpuModeIndices][12][2];
// Bits per pixel of BG1-BG4 by mode index; 5 marks a missing layer, 7 the
// EXTBG layer of mode 7.
extern const uint8_t kPpuModeBitDepth[kPpuModeIndices][4];

// Layers `ppu_pixel_layer_walk` reports besides BG1-BG4 (0-3).
inline constexpr int kPpuLayerObjMath = 4;   // OBJ, palettes 4-7
inline constexpr int kPpuLayerBackdrop = 5;
inline constexpr int kPpuLayerObjNoMath = 6; // OBJ, palettes 0-3

int ppu_mode_index(const PpuState* ppu);

// Renders row line - 1 (line 1..224) over -left extent .. 255 + right extent;
// in mode 7 first sets the line's mode 7 start point.
void ppu_render_line_per_pixel(PpuState* ppu, int32_t line);

// Writes the pixel at picture x of row line - 1 (column margin + x).
void ppu_render_pixel(PpuState* ppu, int x, int line);

// Walks screen 0 (main) or 1 (sub) at x; returns the layer found (0-3 BG,
// 4 OBJ with colour math, 5 backdrop, 6 OBJ without) and its 5-bit colour.
int ppu_pixel_layer_walk(const PpuState* ppu, int x, int line, int screen, int* red, int* green, int* blue);

// The colour value of a BG layer at a map position for a slot priority, or 0:
// the low byte is the CGRAM index, bits 8-10 the palette for direct colour.
uint32_t ppu_bg_pixel(const PpuState* ppu, int map_x, int map_y, int layer, int priority);

// The mode 7 pixel at picture x for a layer (0 BG1, 1 EXTBG BG2) and slot
// priority, or 0; uses the line's mode 7 start point.
uint32_t ppu_mode7_pixel(const PpuState* ppu, int x, int layer, int priority);

// Sets the mode 7 start point of `line` (1..224).
void ppu_mode7_line_start(PpuState* ppu, int line);

// Offset-per-tile: replaces the map x and y of BG1 or BG2 from the BG3 entries
// of their column (modes 2, 4, 6).
void ppu_offset_per_tile(const PpuState* ppu, int layer, int* map_x, int* map_y);
// The BG3 tilemap word of offset-per-tile column `column`, row 0 (H) or 1 (V).
uint16_t ppu_opt_entry(const PpuState* ppu, int column, int row);

// The optimized line renderer, chosen by render flag bit 0: the background
// layers are drawn a tile row at a time into the main and sub line buffers as
// priority tags (ppu_bg_drawers.h), the OBJ line is merged in, and one output
// pass turns the two buffers into pixels with the colour window and colour
// math.
//
// It draws BG modes 0 to 3 and 7, and modes 4 to 6 as mode 7; it has no
// direct colour, hires, BG interlace or EXTBG (the per-pixel renderer has
// them). It applies every widescreen layer rule and the layer capture
// (ppu_widescreen.h).
//
// Tags by mode (high / low): mode 0 BG1 0xC000 / 0x8000, BG2 0xB120 / 0x7120,
// BG3 0x3240 / 0x1240, BG4 0x3160 / 0x1160 (the low byte is the layer's
// palette base; BG4 shares BG2's colour-math bit); mode 1 BG1 0xC000 /
// 0x8000, BG2 0xB100 / 0x7100, BG3 0xF200 with BGMODE bit 3 else 0x3200 /
// 0x1200; modes 2 and 3 BG1 0xC000 / 0x4000, BG2 0x8100 / 0x1100, so that
// sprites of each priority fall between them as on the console (OBJ 3, BG1 1,
// OBJ 2, BG2 1, OBJ 1, BG1 0, OBJ 0, BG2 0); the mode 7 path 0x5000.
#pragma once

#include <cstdint>

struct PpuState;

// Renders row line - 1 (line 1..224).
void ppu_render_line_optimized(PpuState* ppu, int32_t line);

// Draws every layer of the current mode into screen 0 (main) or 1 (sub)'s
// line buffer.
void ppu_compose_layers(PpuState* ppu, int line, int screen);

// Brings the OBJ line into the screen's buffer over the OBJ spans: copied
// (`copy`), or only where an OBJ entry is greater.
void ppu_merge_sprites(PpuState* ppu, int line, int screen, bool copy);

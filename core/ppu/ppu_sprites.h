// Sprites: per-line selection, the 32-sprite and 34-tile limits, and drawing
// into the OBJ line buffer.
//
// For every rendered row the sprites that cover it are selected in OAM order
// (starting at the rotation sprite when OAMADDH bit 7 is set), at most 32 of
// them (the 33rd sets range-over); they are then drawn from the last selected
// to the first, at most 34 eight-pixel columns (the 35th sets time-over and
// ends the row), so the first selected sprite ends in front. Render flag bit 3
// lifts both limits. Each drawn pixel is a tag: CGRAM index 128 + 16 x palette
// + colour, layer 4 (palettes 4-7, colour math allowed) or 6 (palettes 0-3),
// rank 4 x priority + 2.
//
// In widescreen, sprites reach into the margins; the configuration in
// `PpuState` can push status sprites from the screen edges outward, hide
// sprites parked off the left edge unless they move, and keep X 256..511 on the
// right. The motion tracker counts, per sprite, the frames since it last moved
// by a small step.
#pragma once

#include <cstdint>

struct PpuState;

// A sprite's size in pixels. Most size pairs are square; OBSEL size 6 (16 x 32
// and 32 x 64) and the small size of 7 (16 x 32) are twice as tall as wide.
struct PpuObjSize {
  uint8_t width;
  uint8_t height;
};
// Small and large sprite size by OBSEL bits 5-7.
extern const PpuObjSize kPpuObjSizeTable[8][2];

// Selects and draws the sprites of row 0..223 into the OBJ line buffer; sets
// range-over and time-over. Returns whether any sprite column was drawn.
bool ppu_evaluate_sprites(PpuState* ppu, int32_t row);

// Sprite X as a signed value: the 9-bit X, or X - 512 unless it stays in the
// right margin.
int ppu_sprite_x(const PpuState* ppu, int sprite);

// X after the widescreen edge push of sprite `sprite` (status sprites move
// from the screen edges into the margins).
int ppu_sprite_edge_push(const PpuState* ppu, int sprite, int x);

// The once-per-frame motion tracker step over all 128 sprites.
void ppu_update_sprite_tracker(PpuState* ppu);

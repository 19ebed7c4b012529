// Widescreen layer rules and layer capture: what each layer shows in the
// margins beside the 256 SNES columns (its tilemap continued, nothing, a
// mirrored, repeated or stretched copy, pushed-out bands), the capture of
// layers into separate pixel buffers, and the post-compose hook. The game code
// fills the configuration in `PpuState`; the core only clears and reads it.
//
// Only the pieces the other renderers consult exist so far: clearing the layer
// extension block and the layer extent. The reshaping of layer lines and the
// capture of BG rows arrive with the optimized renderer.
#pragma once

struct PpuState;

// Zeroes the layer extension block.
void ppu_clear_layer_extension(PpuState* ppu);

// The extent (left or right, in pixels) layer 0..5 (BG1-BG4, OBJ, colour
// window) reaches into the margin on `line`: 0 for a BG layer the
// configuration keeps to 256 pixels there, else `extent`.
int ppu_layer_extent(const PpuState* ppu, int layer, int line, int extent);

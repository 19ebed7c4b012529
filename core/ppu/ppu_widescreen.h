// Widescreen layer rules and layer capture: what each layer shows in the
// margins beside the 256 SNES columns (its tilemap continued, nothing, a
// mirrored, repeated or stretched copy, pushed-out bands), the capture of
// layers into separate pixel buffers, and the post-compose hook. The game code
// fills the configuration in `PpuState`; the core only clears and reads it.
//
// The optimized renderer applies all of it: its 2 and 4 bpp layer entries
// draw a layer that is filled, stretched or mirrored into a private line and
// reshape that line into the screen's (`ppu_reshape_layer_line`); its drawers
// split their spans by the band rule; layers whose capture slot covers the row
// go through a scratch line (`ppu_layer_buffer`, `ppu_merge_layer`). The
// per-pixel renderer draws every layer over the whole line and applies only
// the band rule.
//
// Every reshaping merges with the tag rule: an entry is replaced where it is
// lower than the incoming one.
#pragma once

#include <cstdint>

struct PpuState;
struct PpuSpanList;

// Zeroes the layer extension block.
void ppu_clear_layer_extension(PpuState* ppu);

// The extent (left or right, in pixels) layer 0..5 (BG1-BG4, OBJ, colour
// window) reaches into the margin on `line`: 0 for a BG layer the
// configuration keeps to 256 pixels there, else `extent`.
int ppu_layer_extent(const PpuState* ppu, int layer, int line, int extent);

// The first stretch rule (0-5) or mirror rule (0-1) of BG layer 0..3 that
// holds `line`, or -1; neither applies while the layer has no extent there.
int ppu_layer_stretch_rule(const PpuState* ppu, int layer, int line);
int ppu_layer_mirror_rule(const PpuState* ppu, int layer, int line);

// Rewrites a single full, unwindowed span into the band spans of the layer's
// first band entry on `line` (outer bands pushed out by the margin or the
// extents, the gaps they leave masked); false, and `spans` unchanged, when no
// band applies.
bool ppu_layer_band_rule(const PpuState* ppu, int layer, int line, PpuSpanList* spans);
// The five band spans: -l .. x0 - l - 1 shows picture columns 0 .. x0 - 1,
// x1 + r .. 255 + r shows x1 .. 255, and the gaps x0 - l .. x0 - 1 and
// x1 .. x1 + r - 1 are masked.
void ppu_band_spans(PpuSpanList* spans, int x0, int x1, int l, int r);

// Whether the 2/4 bpp layer entry draws the layer into a private line and
// reshapes it (fill masks, repeat and stretch ranges, stretch and mirror rules).
bool ppu_layer_reshaped(const PpuState* ppu, int layer, int line);
// Merges the private line (800 entries like a line buffer, backdrop where the
// layer drew nothing) into `target` by the layer's rule on `line`.
void ppu_reshape_layer_line(const PpuState* ppu, const uint16_t* private_line, uint16_t* target, int layer, int line);

// The four reshapings `ppu_reshape_layer_line` chooses from.
void ppu_margin_fill(const PpuState* ppu, const uint16_t* private_line, uint16_t* target, int layer, int line);
void ppu_stretch_full(const PpuState* ppu, const uint16_t* private_line, uint16_t* target);
void ppu_stretch_segments(const PpuState* ppu, const uint16_t* private_line, uint16_t* target, int layer, int rule);
void ppu_mirror_layer(const PpuState* ppu, const uint16_t* private_line, uint16_t* target, int layer, int line, int rule);

// Whether capture slot 0..4 has a buffer and a line size and its rectangle
// covers row `row` (0..223).
bool ppu_capture_slot_active(const PpuState* ppu, int slot, int row);
// Zeroes row line - 1 of every slot with a buffer and a line size.
void ppu_clear_capture_rows(PpuState* ppu, int line);
// The line buffer BG layer 0..3 is drawn into: its scratch line (zeroed) when
// its capture slot covers the row, else the screen's buffer.
uint16_t* ppu_layer_buffer(PpuState* ppu, int line, int screen, int layer);
// Brings a scratch line back into the screen's buffer (nothing for the
// screen's own buffer): on the main screen the row is captured first; the
// slot's cut flag keeps the captured pixels out of the picture.
void ppu_merge_layer(PpuState* ppu, int line, int screen, int layer, uint16_t* buffer);
// Writes row line - 1 of capture slot 0..4 from its scratch line (slot 4: the
// OBJ capture line): CGRAM colours at full alpha through the brightness, 0
// where the layer drew nothing.
void ppu_capture_layer_line(PpuState* ppu, int slot, int line);

// How the output pass covers a line in widescreen: the colour-window spans
// over the extents from column margin - left extent, or widened over the whole
// margin from column 0. Beyond the extents a widened line shows only the
// layers let through here; everything else there is black.
struct PpuOutputWidening {
  bool widened;
  bool spans_again;  // the colour window's spans are worked out over the margin
  bool show_bg3;
  bool show_obj;
  int8_t band_layer;  // the first layer with a band rule on the line, or -1
};
PpuOutputWidening ppu_output_widening(const PpuState* ppu, int line);

// Whether the widescreen sprite rules widen the OBJ span on `line`.
bool ppu_sprite_merge_widened(const PpuState* ppu, int line);

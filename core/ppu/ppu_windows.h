// Windows, colour math and pixel output.
//
// Each layer (BG1-BG4, OBJ and the colour window, 0..5) selects window 1
// (WH0..WH1) and window 2 (WH2..WH3), each optionally inverted, combined by the
// layer's logic (OR, AND, XOR, XNOR) when both are on. A layer whose window is
// enabled on a screen (TMW/TSW) is hidden inside its window region there. The
// colour window decides where the main colour is clipped to black (CGWSEL bits
// 6-7) and where colour math may apply (bits 4-5). Colour math adds or
// subtracts the fixed colour or the sub-screen pixel, optionally halved, and
// the result goes through the master brightness to 0x00RRGGBB.
//
// The optimized renderer works on span lists (`ppu_window_spans`), the
// per-pixel renderer on one x at a time (`ppu_window_test`).
#pragma once

#include <cstdint>

struct PpuState;

// For a mode value k (0..3) and the mask W of spans inside the colour window,
// (entry k & W) ^ entry k + 4 selects: 0 all spans, 1 inside, 2 outside, 3 none.
extern const uint8_t kPpuWindowMaskTable[8];

inline constexpr int kPpuWindowColor = 5;

// Spans [edges[i], edges[i + 1]) in picture x; bit i of `mask` set when span i
// lies inside the layer's window region. `adjust` is added to a span's map x.
struct PpuSpanList {
  int16_t edges[12];
  int16_t adjust[12];
  uint8_t count;
  uint8_t mask;
};

// The span list of layer 0..5 on `line` over -left .. 256 + right (each
// extent as the layer's widescreen rules allow it).
void ppu_window_spans(const PpuState* ppu, PpuSpanList* spans, int layer, int line, int left_extent, int right_extent);

// Whether picture x lies in the window region of layer 0..5. Windows cover
// 0..255 only: the margins lie outside both.
bool ppu_window_test(const PpuState* ppu, int layer, int x);

// CGWSEL bits 6-7: whether the main colour is clipped to black.
inline bool ppu_color_clipped(uint8_t cgwsel, bool inside_color_window) {
  switch (cgwsel >> 6) {
    case 0: return false;
    case 1: return !inside_color_window;
    case 2: return inside_color_window;
    default: return true;
  }
}

// CGWSEL bits 4-5: whether colour math may apply.
inline bool ppu_color_math_allowed(uint8_t cgwsel, bool inside_color_window) {
  switch ((cgwsel >> 4) & 3) {
    case 0: return true;
    case 1: return inside_color_window;
    case 2: return !inside_color_window;
    default: return false;
  }
}

// An 8-bit pixel p with the tile's palette bits q shown without CGRAM, as
// BGR555 (no component gets its lowest bit).
inline uint16_t ppu_direct_color(uint32_t p, uint32_t q) {
  const uint32_t red = ((p & 7) << 2) | ((q & 1) << 1);
  const uint32_t green = (((p >> 3) & 7) << 2) | (q & 2);
  const uint32_t blue = (((p >> 6) & 3) << 3) | (q & 4);
  return static_cast<uint16_t>(red | (green << 5) | (blue << 10));
}

// One pixel from a main tag, the sub screen's CGRAM index (0: backdrop) and
// whether it lies inside the colour window, with the optimized output pass's
// colour math and the current brightness tables.
uint32_t ppu_color_to_pixel(const PpuState* ppu, uint16_t main_tag, uint8_t sub_index, bool inside_color_window);

/*
 * Turns the window registers into regions and a main tag plus sub-screen index into an output
 * pixel. Both region forms share `window_region`: `ppu_window_test` asks it about one x, while
 * `ppu_window_spans` cuts the line at the window edges and asks once per span.
 * `ppu_color_to_pixel` gets the colour-window answer from its caller. `PpuState` is only read
 * here.
 */
#include "core/ppu/ppu_windows.h"

#include <algorithm>

#include "core/ppu/ppu.h"
#include "core/ppu/ppu_widescreen.h"

const uint8_t kPpuWindowMaskTable[8] = {0, 255, 255, 0, 255, 0, 255, 0};

static uint8_t window_nibble(const PpuState* ppu, int layer) {
  return static_cast<uint8_t>((ppu->regs.window_selects >> (4 * layer)) & 0xF);
}

static bool combine(bool in1, bool in2, int logic) {
  switch (logic & 3) {
    case 0: return in1 || in2;
    case 1: return in1 && in2;
    case 2: return in1 != in2;
    default: return in1 == in2;
  }
}

// Nibble bits 1 and 3 switch windows 1 and 2 on, bits 0 and 2 invert them. With one window on, the
// other input is false and the OR passes the live one through; AND would leave the region empty.
static bool window_region(uint8_t nibble, int logic, bool inside1, bool inside2) {
  const bool enabled1 = nibble & 2;
  const bool enabled2 = nibble & 8;
  const bool in1 = enabled1 && (inside1 != ((nibble & 1) != 0));
  const bool in2 = enabled2 && (inside2 != ((nibble & 4) != 0));
  if (enabled1 && enabled2) return combine(in1, in2, logic);
  return in1 || in2;
}

bool ppu_window_test(const PpuState* ppu, int layer, int x) {
  const PpuRegisters& r = ppu->regs;
  const bool inside1 = r.wh[0] <= x && x <= r.wh[1];
  const bool inside2 = r.wh[2] <= x && x <= r.wh[3];
  return window_region(window_nibble(ppu, layer), (r.window_logic >> (2 * layer)) & 3, inside1, inside2);
}

// Keeps the edges ascending and unique; x must lie strictly between the first and last edge. The
// shift includes the end edge at index `count`, so {0, 256} with 40 becomes {0, 40, 256}.
static void insert_edge(PpuSpanList* spans, int x) {
  int i = 1;
  while (i < spans->count && spans->edges[i] < x) i++;
  if (i < spans->count && spans->edges[i] == x) return;
  for (int j = spans->count; j >= i; j--) spans->edges[j + 1] = spans->edges[j];
  spans->edges[i] = static_cast<int16_t>(x);
  spans->count++;
}

void ppu_window_spans(const PpuState* ppu, PpuSpanList* spans, int layer, int line, int left_extent, int right_extent) {
  const PpuRegisters& r = ppu->regs;
  const int l = ppu_layer_extent(ppu, layer, line, left_extent);
  const int rt = ppu_layer_extent(ppu, layer, line, right_extent);
  const int lo = -l;
  const int hi = 256 + rt;
  *spans = PpuSpanList{};
  spans->edges[0] = static_cast<int16_t>(lo);
  spans->edges[1] = static_cast<int16_t>(hi);
  spans->count = 1;

  int left[2] = {r.wh[0], r.wh[2]};
  int right[2] = {r.wh[1], r.wh[3]};
  for (int w = 0; w < 2; w++) {
    // At the screen border a window edge follows into the margin.
    if (l || rt) {
      if (left[w] == 0) left[w] = lo;
      if (right[w] == 255) right[w] = 255 + rt;
    }
  }
  const PpuLayerExtension& ext = ppu->layer_extension;
  if (ext.window_extension_layers & (1u << layer)) {
    for (int w = 0; w < 2; w++) {
      // A window with left > right is empty and must stay so: widening 10..5 by 8 on both sides
      // would turn it into 2..13.
      if (!(ext.window_extension_bits & (1u << w)) || r.wh[2 * w + 1] < r.wh[2 * w]) continue;
      left[w] = std::max(left[w] - left_extent, lo);
      right[w] = std::min(right[w] + right_extent, 255 + rt);
    }
  }

  const uint8_t nibble = window_nibble(ppu, layer);
  for (int w = 0; w < 2; w++) {
    if (!(nibble & (2u << (2 * w))) || right[w] < left[w]) continue;
    if (left[w] > lo && left[w] < hi) insert_edge(spans, left[w]);
    // Window borders are inclusive but spans are half-open, hence the + 1.
    if (right[w] + 1 < hi && right[w] + 1 > lo) insert_edge(spans, right[w] + 1);
  }

  const int logic = (r.window_logic >> (2 * layer)) & 3;
  // No window edge falls inside a span, so its start decides for all of it. Two windows add at
  // most four edges, so the mask needs five bits. Window 1 alone at 40..99, without margins, gives
  // edges 0, 40, 100, 256 and mask 2, or 5 when inverted.
  for (int i = 0; i < spans->count; i++) {
    const int start = spans->edges[i];
    const bool inside1 = right[0] >= left[0] && left[0] <= start && start <= right[0];
    const bool inside2 = right[1] >= left[1] && left[1] <= start && start <= right[1];
    if (window_region(nibble, logic, inside1, inside2)) spans->mask |= static_cast<uint8_t>(1u << i);
  }
}

uint32_t ppu_color_to_pixel(const PpuState* ppu, uint16_t main_tag, uint8_t sub_index, bool inside_color_window) {
  const PpuRegisters& r = ppu->regs;
  const uint8_t inside = inside_color_window ? 0xFF : 0;
  const int clip_mode = r.cgwsel >> 6;
  const int math_mode = (r.cgwsel >> 4) & 3;
  const bool keep = ((kPpuWindowMaskTable[clip_mode] & inside) ^ kPpuWindowMaskTable[clip_mode + 4]) != 0;
  const bool math = ((kPpuWindowMaskTable[math_mode] & inside) ^ kPpuWindowMaskTable[math_mode + 4]) != 0;
  const uint32_t component_mask = keep ? 31 : 0;
  const uint16_t color = ppu->cgram[main_tag & 0xFF];
  int red = color & component_mask;
  int green = (color >> 5) & component_mask;
  int blue = (color >> 10) & component_mask;
  const int layer = (main_tag >> 8) & 0xF;
  const uint8_t* table = ppu->brightness_table;
  // Bits 6 and 7 of CGADSUB are the halve and subtract flags, so layer numbers above 5 must not
  // reach the shift.
  if (math && layer < 6 && ((r.cgadsub >> layer) & 1)) {
    const bool sub_addend = (r.cgwsel & 2) && sub_index != 0;
    // A backdrop sub-screen pixel is replaced by the fixed colour, and the result is then not
    // halved.
    const bool backdrop_only = (r.cgwsel & 2) && sub_index == 0;
    const uint16_t addend = sub_addend ? ppu->cgram[sub_index] : r.fixed_color;
    const int add_red = addend & 31;
    const int add_green = (addend >> 5) & 31;
    const int add_blue = (addend >> 10) & 31;
    if (r.cgadsub & 0x80) {
      red = std::max(red - add_red, 0);
      green = std::max(green - add_green, 0);
      blue = std::max(blue - add_blue, 0);
    } else {
      // Sums are not clamped here: 31 + 31 indexes entry 62 of the brightness or half table.
      red += add_red;
      green += add_green;
      blue += add_blue;
    }
    if ((r.cgadsub & 0x40) && !backdrop_only) table = ppu->half_table;
  }
  return (static_cast<uint32_t>(table[red]) << 16) | (static_cast<uint32_t>(table[green]) << 8) | table[blue];
}

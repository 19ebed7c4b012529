// Index of this file
// [SECTION] Tags
// [SECTION] Sprite merge
// [SECTION] Composition
// [SECTION] Output pass
// [SECTION] Line driver

#include "core/ppu/ppu_line_optimized.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "core/machine/machine.h"
#include "core/ppu/ppu.h"
#include "core/ppu/ppu_bg_drawers.h"
#include "core/ppu/ppu_internal.h"
#include "core/ppu/ppu_render.h"
#include "core/ppu/ppu_widescreen.h"
#include "core/ppu/ppu_windows.h"
#include "host/base/assert.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

//-----------------------------------------------------------------------------
// [SECTION] Tags
//-----------------------------------------------------------------------------

namespace {

struct LayerTags {
  uint16_t high, low;
};

constexpr LayerTags kMode0Tags[4] = {{0xC000, 0x8000}, {0xB120, 0x7120}, {0x3240, 0x1240}, {0x3160, 0x1160}};
constexpr LayerTags kMode1Tags[3] = {{0xC000, 0x8000}, {0xB100, 0x7100}, {0x3200, 0x1200}};
constexpr uint16_t kMode1Bg3FrontTag = 0xF200;
// BG1 1 above OBJ 2 (rank 0xA), BG2 1 between OBJ 2 and OBJ 1 (0x6), BG1 0
// between OBJ 1 and OBJ 0 (0x2), BG2 0 below OBJ 0 and above the backdrop.
constexpr LayerTags kMode23Tags[2] = {{0xC000, 0x4000}, {0x8100, 0x1100}};
constexpr uint16_t kMode7Tag = 0x5000;

void fill_backdrop(PpuState* ppu, int screen) {
  int first, end;
  ppu_line_fill_range(ppu, &first, &end);
  ppu_fill_backdrop(ppu->line_buffers[screen], first, end);
}

uint8_t screen_layers(const PpuState* ppu, int screen) {
  return static_cast<uint8_t>((screen ? ppu->regs.ts : ppu->regs.tm) & g_ppu_layer_mask);
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] Sprite merge
//-----------------------------------------------------------------------------

void ppu_merge_sprites(PpuState* ppu, int line, int screen, bool copy) {
  if (!(screen_layers(ppu, screen) & 0x10)) return;
  const int left = ppu_left_extent(ppu);
  const int right = ppu_right_extent(ppu);
  PpuSpanList spans;
  if (((screen ? ppu->regs.tsw : ppu->regs.tmw) >> 4) & 1) {
    ppu_window_spans(ppu, &spans, 4, line, left, right);
  } else {
    spans = PpuSpanList{};
    spans.edges[0] = static_cast<int16_t>(-left);
    spans.edges[1] = static_cast<int16_t>(256 + right);
    spans.count = 1;
  }
  if (spans.count == 1 && !(spans.mask & 1) && ppu_sprite_merge_widened(ppu, line)) {
    spans.edges[0] = static_cast<int16_t>(-ppu_margin(ppu));
    spans.edges[1] = static_cast<int16_t>(256 + ppu_margin(ppu));
  }
  // The OBJ line holds this line's entries only over the active range.
  int fill_first, fill_end;
  ppu_line_fill_range(ppu, &fill_first, &fill_end);
  const uint16_t* obj = ppu->line_buffers[kPpuObjLine];
  uint16_t* out = ppu->line_buffers[screen];
  for (int i = 0; i < spans.count; i++) {
    if ((spans.mask >> i) & 1) continue;
    const int first = std::max(spans.edges[i] + kPpuLineOrigin, fill_first);
    const int end = std::min(spans.edges[i + 1] + kPpuLineOrigin, fill_end);
    if (first >= end) continue;
    if (copy) {
      memcpy(out + first, obj + first, static_cast<size_t>(end - first) * sizeof(uint16_t));
    } else {
      for (int j = first; j < end; j++) out[j] = std::max(out[j], obj[j]);
    }
  }
}

//-----------------------------------------------------------------------------
// [SECTION] Composition
//-----------------------------------------------------------------------------

namespace {

// A layer of modes 0 and 1 or the mode 7 path goes through its capture
// scratch line when its capture slot covers the row.
template <typename Draw>
void draw_captured(PpuState* ppu, int line, int screen, int layer, Draw&& draw) {
  uint16_t* buffer = ppu_layer_buffer(ppu, line, screen, layer);
  draw(buffer);
  ppu_merge_layer(ppu, line, screen, layer, buffer);
}

}  // namespace

void ppu_compose_layers(PpuState* ppu, int line, int screen) {
  const PpuRegisters& r = ppu->regs;
  const uint8_t layers = screen_layers(ppu, screen);
  const int mode = r.bgmode & 7;
  uint16_t* buffer = ppu->line_buffers[screen];
  // Copying the sprites first and drawing the backgrounds over them by the
  // tag rule gives the priority merge: the OBJ line is backdrop elsewhere.
  if (mode <= 3 && ppu->sprites_on_line) ppu_merge_sprites(ppu, line, screen, true);
  if ((mode == 1 || mode == 2) && screen == 0) ppu_clear_bg_capture_rows(ppu, line);
  switch (mode) {
    case 0:
      for (int layer = 0; layer < 4; layer++) {
        if (!((layers >> layer) & 1)) continue;
        draw_captured(ppu, line, screen, layer, [&](uint16_t* target) {
          ppu_draw_bg_2bpp(ppu, target, line, screen, layer, kMode0Tags[layer].high, kMode0Tags[layer].low);
        });
      }
      break;
    case 1:
      if (screen == 0 && ppu->widescreen.bg_capture_layer) {
        for (int layer = 0; layer < 2; layer++)
          if ((layers >> layer) & 1) ppu_capture_bg_line(ppu, line, screen, layer);
      }
      for (int layer = 0; layer < 3; layer++) {
        if (!((layers >> layer) & 1)) continue;
        const uint16_t high = (layer == 2 && (r.bgmode & 8)) ? kMode1Bg3FrontTag : kMode1Tags[layer].high;
        draw_captured(ppu, line, screen, layer, [&](uint16_t* target) {
          if (layer < 2)
            ppu_draw_bg_4bpp(ppu, target, line, screen, layer, high, kMode1Tags[layer].low);
          else
            ppu_draw_bg_2bpp(ppu, target, line, screen, layer, high, kMode1Tags[layer].low);
        });
      }
      break;
    case 2:
      for (int layer = 0; layer < 2; layer++)
        if ((layers >> layer) & 1)
          ppu_draw_bg_offset_per_tile(ppu, buffer, line, screen, layer, kMode23Tags[layer].high, kMode23Tags[layer].low);
      break;
    case 3:
      if (layers & 1) ppu_draw_bg_8bpp(ppu, buffer, line, screen, 0, kMode23Tags[0].high, kMode23Tags[0].low);
      if (layers & 2) {
        if (r.bgmode & 0x20)
          ppu_draw_bg_generic(ppu, buffer, line, screen, 1, kMode23Tags[1].high, kMode23Tags[1].low, 4);
        else
          ppu_draw_bg_4bpp_fast(ppu, buffer, line, screen, 1, kMode23Tags[1].high, kMode23Tags[1].low);
      }
      break;
    default:
      if (layers & 1) draw_captured(ppu, line, screen, 0, [&](uint16_t* target) { ppu_draw_mode7(ppu, target, line, screen); });
      if (ppu->sprites_on_line) ppu_merge_sprites(ppu, line, screen, false);
      break;
  }
}

//-----------------------------------------------------------------------------
// [SECTION] Output pass
//-----------------------------------------------------------------------------

namespace {

inline bool window_mode_selects(int mode, bool inside) {
  const uint8_t in = inside ? 0xFF : 0;
  return ((kPpuWindowMaskTable[mode] & in) ^ kPpuWindowMaskTable[mode + 4]) != 0;
}

// Beyond the extents a widened line shows only what the widening is for.
inline bool shown_beyond_extents(const PpuOutputWidening& w, uint16_t tag) {
  const int layer = (tag >> 8) & 0xF;
  return (w.show_bg3 && layer == 2) || (w.show_obj && (layer == 4 || layer == 6)) || (w.band_layer == layer);
}

// Colours spread to 10-bit fields (red at bit 0, green at 10, blue at 20) so
// that sums and differences of all three components take one operation.
constexpr uint32_t kFields = 0x1F | (0x1F << 10) | (0x1F << 20);
constexpr uint32_t kCarries = 0x20 | (0x20 << 10) | (0x20 << 20);
constexpr int kHalfTableOffset = 63;  // the half table lies right behind the brightness table
static_assert(offsetof(PpuState, half_table) == offsetof(PpuState, brightness_table) + kHalfTableOffset);

inline uint32_t spread_color(uint32_t c) { return (c & 0x1F) | ((c & 0x3E0) << 5) | ((c & 0x7C00) << 10); }

// Colour math of one line, worked out once.
struct LineMath {
  const uint16_t* cgram;
  uint32_t fixed;        // spread
  bool sub_addend;       // the sub screen's pixel is the addend where it is not the backdrop
  int half_offset;       // into the half table, or 0
  uint8_t math_layer[16];  // by the tag's layer number
  bool subtract;
};

void line_math(const PpuState* ppu, LineMath* m) {
  const PpuRegisters& r = ppu->regs;
  m->cgram = ppu->cgram;
  m->fixed = spread_color(r.fixed_color);
  m->sub_addend = r.cgwsel & 2;
  m->half_offset = (r.cgadsub & 0x40) ? kHalfTableOffset : 0;
  for (int layer = 0; layer < 16; layer++) m->math_layer[layer] = layer < 6 && ((r.cgadsub >> layer) & 1);
  m->subtract = r.cgadsub & 0x80;
}

inline uint32_t level_pixel(const uint8_t* levels, uint32_t c, int offset) {
  return (static_cast<uint32_t>(levels[(c & 0x3F) + offset]) << 16) |
         (static_cast<uint32_t>(levels[((c >> 10) & 0x3F) + offset]) << 8) | levels[((c >> 20) & 0x3F) + offset];
}

template <bool kSubtract, bool kSubAddend>
void math_span(const LineMath& m, const uint8_t* levels, const uint16_t* main_line, const uint16_t* sub_line,
               uint32_t keep, int first, int end, uint32_t* out) {
  for (int x = first; x < end; x++) {
    const uint16_t tag = main_line[x];
    const uint32_t c = spread_color(m.cgram[tag & 0xFF]) & keep;
    uint32_t a = m.fixed;
    int half_offset = m.half_offset;
    if (kSubAddend) {
      // A sub screen showing only its backdrop gives the fixed colour, unhalved.
      const uint8_t sub_index = static_cast<uint8_t>(sub_line[x]);
      const uint32_t real = 0u - static_cast<uint32_t>(sub_index != 0);
      a = (spread_color(m.cgram[sub_index]) & real) | (m.fixed & ~real);
      half_offset &= static_cast<int>(real);
    }
    uint32_t mixed;
    if (kSubtract) {
      // Each field is 32 + c - a: bit 5 clear means below zero.
      const uint32_t difference = (c | kCarries) - a;
      mixed = difference & (((difference & kCarries) >> 5) * 0x1F);
    } else {
      mixed = c + a;  // the tables clamp sums above 31
    }
    // Selected by mask: the layer changes from pixel to pixel.
    const uint32_t math = 0u - static_cast<uint32_t>(m.math_layer[(tag >> 8) & 0xF]);
    out[x] = level_pixel(levels, c ^ ((c ^ mixed) & math), half_offset & static_cast<int>(math));
  }
}

#if defined(__SSE2__)
// The output pass eight pixels at a time, one component per 16-bit lane; the
// brightness formula is worked out in the lanes (b x level / 15 as a
// multiply by 4370 and a high half, exact for every product up to 15 x 255).
struct SimdSpan {
  __m128i keep;  // 31 or 0 in every lane
  __m128i fixed;  // the fixed colour, BGR555
  __m128i brightness;
  __m128i halve;  // all ones with CGADSUB's half bit
  // The tag layers that take colour math are those equal to one of
  // `math_layers`, or with `math_inverted` those below 7 equal to none.
  __m128i math_layers[3];
  __m128i math_inverted;
  bool full_brightness;
};

void simd_math_layers(const LineMath& m, SimdSpan* s) {
  // CGADSUB names at most six of the tag layers 0..6, so three compares name
  // either the math layers or the others; layers 7 and up never take math.
  int named = 0;
  for (int layer = 0; layer < 7; layer++) named += m.math_layer[layer];
  const bool inverted = named > 3;
  int count = 0;
  int16_t values[3] = {-1, -1, -1};  // never a layer
  for (int layer = 0; layer < 7; layer++)
    if ((m.math_layer[layer] != 0) != inverted) values[count++] = static_cast<int16_t>(layer);
  for (int i = 0; i < 3; i++) s->math_layers[i] = _mm_set1_epi16(values[i]);
  s->math_inverted = inverted ? _mm_set1_epi16(-1) : _mm_setzero_si128();
}

inline __m128i select_lanes(__m128i mask, __m128i yes, __m128i no) {
  return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

inline __m128i simd_level(__m128i component, __m128i brightness, bool full) {
  const __m128i expanded = _mm_or_si128(_mm_slli_epi16(component, 3), _mm_srli_epi16(component, 2));
  if (full) return expanded;  // 15 x e / 15
  return _mm_mulhi_epu16(_mm_mullo_epi16(expanded, brightness), _mm_set1_epi16(4370));
}

// The CGRAM colours of eight line entries (each entry's low byte).
inline __m128i gather_colors(const uint16_t* cgram, const uint16_t* entries) {
  __m128i colors = _mm_cvtsi32_si128(cgram[entries[0] & 0xFF]);
  colors = _mm_insert_epi16(colors, cgram[entries[1] & 0xFF], 1);
  colors = _mm_insert_epi16(colors, cgram[entries[2] & 0xFF], 2);
  colors = _mm_insert_epi16(colors, cgram[entries[3] & 0xFF], 3);
  colors = _mm_insert_epi16(colors, cgram[entries[4] & 0xFF], 4);
  colors = _mm_insert_epi16(colors, cgram[entries[5] & 0xFF], 5);
  colors = _mm_insert_epi16(colors, cgram[entries[6] & 0xFF], 6);
  return _mm_insert_epi16(colors, cgram[entries[7] & 0xFF], 7);
}

// Returns where it stopped: the last x % 8 pixels are left to the caller.
template <bool kMath, bool kSubAddend, bool kSubtract>
int simd_span(const SimdSpan& s, const uint16_t* cgram, const uint16_t* main_line, const uint16_t* sub_line,
              int first, int end, uint32_t* out) {
  const __m128i c31 = _mm_set1_epi16(31);
  const __m128i zero = _mm_setzero_si128();
  int x = first;
  for (; x + 8 <= end; x += 8) {
    const __m128i mc = gather_colors(cgram, main_line + x);
    __m128i red = _mm_and_si128(mc, s.keep);
    __m128i green = _mm_and_si128(_mm_srli_epi16(mc, 5), s.keep);
    __m128i blue = _mm_and_si128(_mm_srli_epi16(mc, 10), s.keep);
    if (kMath) {
      const __m128i layer =
          _mm_and_si128(_mm_srli_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(main_line + x)), 8),
                        _mm_set1_epi16(15));
      const __m128i named = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(layer, s.math_layers[0]),
                                                      _mm_cmpeq_epi16(layer, s.math_layers[1])),
                                         _mm_cmpeq_epi16(layer, s.math_layers[2]));
      const __m128i math =
          _mm_and_si128(_mm_xor_si128(named, s.math_inverted), _mm_cmplt_epi16(layer, _mm_set1_epi16(7)));
      // Where math is off the addend is 0 and nothing is halved, which
      // leaves the main colour.
      __m128i addend = s.fixed;
      __m128i halve = _mm_and_si128(s.halve, math);
      if (kSubAddend) {
        // A sub screen showing only its backdrop gives the fixed colour, unhalved.
        const __m128i backdrop =
            _mm_cmpeq_epi16(_mm_slli_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sub_line + x)), 8), zero);
        addend = select_lanes(backdrop, addend, gather_colors(cgram, sub_line + x));
        halve = _mm_andnot_si128(backdrop, halve);
      }
      addend = _mm_and_si128(addend, math);
      const __m128i add_red = _mm_and_si128(addend, c31);
      const __m128i add_green = _mm_and_si128(_mm_srli_epi16(addend, 5), c31);
      const __m128i add_blue = _mm_and_si128(_mm_srli_epi16(addend, 10), c31);
      auto mix = [&](__m128i component, __m128i addend) {
        const __m128i v = kSubtract ? _mm_subs_epu16(component, addend) : _mm_add_epi16(component, addend);
        return select_lanes(halve, _mm_srli_epi16(v, 1), _mm_min_epi16(v, c31));
      };
      red = mix(red, add_red);
      green = mix(green, add_green);
      blue = mix(blue, add_blue);
    }
    const bool full = s.full_brightness;
    const __m128i low = _mm_or_si128(simd_level(blue, s.brightness, full),
                                     _mm_slli_epi16(simd_level(green, s.brightness, full), 8));
    const __m128i high = simd_level(red, s.brightness, full);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_unpacklo_epi16(low, high));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x + 4), _mm_unpackhi_epi16(low, high));
  }
  return x;
}

int simd_span_for(const SimdSpan& s, bool math, bool sub_addend, bool subtract, const uint16_t* cgram,
                  const uint16_t* main_line, const uint16_t* sub_line, int first, int end, uint32_t* out) {
  if (!math) return simd_span<false, false, false>(s, cgram, main_line, sub_line, first, end, out);
  if (sub_addend)
    return subtract ? simd_span<true, true, true>(s, cgram, main_line, sub_line, first, end, out)
                    : simd_span<true, true, false>(s, cgram, main_line, sub_line, first, end, out);
  return subtract ? simd_span<true, false, true>(s, cgram, main_line, sub_line, first, end, out)
                  : simd_span<true, false, false>(s, cgram, main_line, sub_line, first, end, out);
}
#endif

void output_pass(PpuState* ppu, int line, bool sub_composed, uint32_t* row) {
  const PpuRegisters& r = ppu->regs;
  const int margin = ppu_margin(ppu);
  // Never beyond the row: its margin bounds the extents.
  const int left = std::min(ppu_left_extent(ppu), margin);
  const int right = std::min(ppu_right_extent(ppu), margin);
  PpuSpanList spans;
  ppu_window_spans(ppu, &spans, kPpuWindowColor, line, left, right);
  const PpuOutputWidening widening = ppu_output_widening(ppu, line);
  bool widened = false;
  if (widening.spans_again) {
    ppu_window_spans(ppu, &spans, kPpuWindowColor, line, margin, margin);
    widened = true;
  } else if (widening.widened && spans.count == 1) {
    spans.edges[0] = static_cast<int16_t>(-margin);
    spans.edges[1] = static_cast<int16_t>(256 + margin);
    widened = true;
  }

  const uint16_t* main_line = ppu->line_buffers[kPpuMainLine] + kPpuLineOrigin;
  // Without a composed sub screen every addend is the fixed colour.
  static const uint16_t kNoSubScreen[kPpuLineBufferSize] = {};
  const uint16_t* sub_line = (sub_composed ? ppu->line_buffers[kPpuSubLine] : kNoSubScreen) + kPpuLineOrigin;
  const uint8_t* levels = ppu->brightness_table;
  const int clip_mode = r.cgwsel >> 6;
  const int math_mode = (r.cgwsel >> 4) & 3;
  const bool any_math = (r.cgadsub & 0x3F) && (r.fixed_color || (r.cgadsub & 0x40) || sub_composed);
  LineMath m;
  line_math(ppu, &m);
  uint32_t* out = row + margin;
#if defined(__SSE2__)
  SimdSpan simd;
  simd.fixed = _mm_set1_epi16(static_cast<int16_t>(r.fixed_color & 0x7FFF));
  simd.brightness = _mm_set1_epi16(static_cast<int16_t>(ppu->brightness_cache & 15));
  simd.halve = _mm_set1_epi16(static_cast<int16_t>((r.cgadsub & 0x40) ? -1 : 0));
  simd.full_brightness = (ppu->brightness_cache & 15) == 15;
  simd_math_layers(m, &simd);
#endif
  for (int i = 0; i < spans.count; i++) {
    const bool inside = (spans.mask >> i) & 1;
    const uint32_t keep = window_mode_selects(clip_mode, inside) ? kFields : 0;
#if defined(__SSE2__)
    simd.keep = _mm_set1_epi16(static_cast<int16_t>(keep ? 31 : 0));
#endif
    const bool math = any_math && window_mode_selects(math_mode, inside);
    int first = spans.edges[i];
    const int end = spans.edges[i + 1];
    const int span_first = first;
#if defined(__SSE2__)
    first = simd_span_for(simd, math, m.sub_addend, m.subtract, ppu->cgram, main_line, sub_line, first, end, out);
#endif
    if (math) {
      if (m.subtract && m.sub_addend) math_span<true, true>(m, levels, main_line, sub_line, keep, first, end, out);
      if (m.subtract && !m.sub_addend) math_span<true, false>(m, levels, main_line, sub_line, keep, first, end, out);
      if (!m.subtract && m.sub_addend) math_span<false, true>(m, levels, main_line, sub_line, keep, first, end, out);
      if (!m.subtract && !m.sub_addend) math_span<false, false>(m, levels, main_line, sub_line, keep, first, end, out);
    } else {
      for (int x = first; x < end; x++) out[x] = level_pixel(levels, spread_color(m.cgram[main_line[x] & 0xFF]) & keep, 0);
    }
    if (!widened) continue;
    for (int x = span_first; x < end; x++)
      if ((x < -left || x > 255 + right) && !shown_beyond_extents(widening, main_line[x])) out[x] = 0;
  }
}

void call_post_compose_hook(PpuState* ppu, int line, int screen) {
  if (ppu->post_compose_hook && (ppu->left_extent || ppu->right_extent))
    ppu->post_compose_hook(ppu, line, screen, ppu->post_compose_context);
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] Line driver
//-----------------------------------------------------------------------------

void ppu_render_line_optimized(PpuState* ppu, int32_t line) {
  BRINDLE_ASSERT(ppu && line >= 1 && line <= kLastVisibleLine);
  const PpuRegisters& r = ppu->regs;
  ppu_clear_capture_rows(ppu, line);
  uint32_t* row = ppu_frame_row(ppu, line - 1);
  if (r.inidisp & 0x80) {
    if (row) memset(row, 0, static_cast<size_t>(ppu_row_width(ppu)) * sizeof(uint32_t));
    return;
  }
  fill_backdrop(ppu, kPpuMainLine);
  ppu_compose_layers(ppu, line, kPpuMainLine);
  call_post_compose_hook(ppu, line, kPpuMainLine);
  bool sub_composed = false;
  if (((r.cgwsel >> 4) & 3) != 3 && (r.cgwsel & 2) && (r.cgadsub & 0x3F)) {
    fill_backdrop(ppu, kPpuSubLine);
    if (r.ts) {
      ppu_compose_layers(ppu, line, kPpuSubLine);
      call_post_compose_hook(ppu, line, kPpuSubLine);
    }
    sub_composed = true;
  }
  if (row) output_pass(ppu, line, sub_composed, row);
  ppu_capture_layer_line(ppu, kPpuCaptureObjSlot, line);
}

// Index of this file
// [SECTION] Layer setup and fetches
// [SECTION] Spans
// [SECTION] 8 x 8 drawers: fast and mosaic
// [SECTION] Generic and 8 bpp drawers
// [SECTION] Layer entries
// [SECTION] Offset-per-tile
// [SECTION] Mode 7
// [SECTION] BG capture planes

#include "core/ppu/ppu_bg_drawers.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/machine/machine.h"
#include "core/ppu/ppu.h"
#include "core/ppu/ppu_internal.h"
#include "core/ppu/ppu_render.h"
#include "core/ppu/ppu_widescreen.h"
#include "core/ppu/ppu_windows.h"
#include "core/ppu/wide_tilemap.h"

//-----------------------------------------------------------------------------
// [SECTION] Layer setup and fetches
//-----------------------------------------------------------------------------

namespace {

// What the drawers need of one layer, worked out once per drawer call.
struct BgLayer {
  // Word memory that each tilemap and tile fetch indexes. The bases below can point past its 32768
  // words, so an address is masked with 0x7FFF after the last addition, never before.
  const uint16_t* vram;
  int layer;
  int bpp;         // 2, 4 or 8
  int tile_shift;  // 3 for 8 x 8 tiles, 4 for 16 x 16
  uint32_t map_base;
  uint8_t screens;  // BGnSC bits 0-1
  uint32_t char_base;
  int hofs, vofs;
  int palette_shift;  // colour offset = palette << shift + pixel; -1: pixel only
  bool wide;          // entries through the wide tilemap shadow
};

// Decodes one layer's registers into plain word addresses and shifts. The wide shadow is used only
// when the caller can handle it, the layer is BG1 or BG2 and it is switched on for that layer.
BgLayer bg_layer(const PpuState* ppu, int layer, int bpp, bool wide_capable) {
  const PpuRegisters& r = ppu->regs;
  BgLayer bg;
  bg.vram = ppu->alternate_vram ? ppu->alternate_vram : ppu->vram;
  bg.layer = layer;
  bg.bpp = bpp;
  bg.tile_shift = ((r.bgmode >> (4 + layer)) & 1) ? 4 : 3;
  // BGnSC 0x13, for example, gives 0x13 >> 2 = 4, so a map base of word 4096, and screens = 3, a
  // map of 64 by 64 tiles.
  bg.map_base = (r.bgsc[layer] >> 2) * 1024u;
  bg.screens = r.bgsc[layer] & 3;
  bg.char_base = ((r.char_bases >> (4 * layer)) & 15) * 4096u;
  bg.hofs = r.bg_hofs[layer];
  bg.vofs = r.bg_vofs[layer];
  // Palette 3 starts at colour 3 << 2 = 12 with 2 bits per pixel and at 3 << 4 = 48 with 4. At 8
  // bits the pixel value alone is the colour index.
  bg.palette_shift = bpp == 2 ? 2 : bpp == 4 ? 4 : -1;
  bg.wide = wide_capable && layer < 2 && wide_layer_enabled(layer);
  return bg;
}

// Word address of the entry for a map pixel; the masks wrap coordinates outside the map. With 8 x
// 8 tiles, screens = 3 and the pixel (300, 260), column 37 & 31 = 5 and row 32 & 31 = 0, plus 1024
// for the right half and 2048 for the lower half, gives map_base + 3077. A map that is only taller
// has its lower screen at +1024 instead.
inline uint32_t map_address(const BgLayer& bg, int map_x, int map_y) {
  const int s = bg.tile_shift;
  uint32_t address = bg.map_base + ((map_y >> s) & 31) * 32 + ((map_x >> s) & 31);
  if (((map_x >> (s + 5)) & 1) && (bg.screens & 1)) address += 1024;
  if (((map_y >> (s + 5)) & 1) && (bg.screens & 2)) address += 1024 + 1024 * (bg.screens & 1);
  return address & 0x7FFF;
}

// The tilemap entry of the tile under map (x, y); `picture_x` is where that
// pixel lands on the line.
inline uint16_t map_entry(const BgLayer& bg, int picture_x, int map_x, int map_y) {
  const uint32_t address = map_address(bg, map_x, map_y);
  const uint16_t entry = bg.vram[address];
  if (!bg.wide) return entry;
  // The shadow is asked for the picture position of the tile's left edge, not of the pixel: a
  // pixel at x = 13 that is column 5 of its tile gives 8. All pixels of one tile therefore ask for
  // the same position.
  const int tile_left = picture_x - (map_x & ((1 << bg.tile_shift) - 1));
  return wide_tile_at(bg.layer, tile_left, map_y, static_cast<uint16_t>(bg.hofs), static_cast<uint16_t>(address), entry);
}

// The eight pixels of the tile row under map (x, y), pixel j in byte j of
// the 8-pixel column holding map x. kBpp, when not 0, fixes the depth.
template <int kBpp = 0>
inline uint64_t tile_row(const BgLayer& bg, uint16_t entry, int map_x, int map_y) {
  const int bpp = kBpp ? kBpp : bg.bpp;
  const bool hflip = entry & 0x4000;
  const bool vflip = entry & 0x8000;
  uint32_t tile = entry & 0x3FF;
  // A 16 x 16 cell is built from tile, tile + 1 to the right, and tile + 16 and + 17 below. The
  // flip bit XORed with the half being read picks the opposite quarter when flipped, and the final
  // mask wraps the number: 0x3FF + 17 becomes 0x010.
  if (bg.tile_shift == 4) {
    // The flips mirror the whole 16-pixel cell.
    tile += (hflip ? 1u : 0u) ^ ((map_x >> 3) & 1u);
    tile += 16 * ((vflip ? 1u : 0u) ^ ((map_y >> 3) & 1u));
    tile &= 0x3FF;
  }
  // XOR with 7 is 7 minus the row, so row 2 of a flipped tile reads row 5.
  const int fine_y = (map_y & 7) ^ (vflip ? 7 : 0);
  // A tile takes bpp x 4 words: 8, 16 or 32. Tile 3 at 4 bits, row 2, lies 3 x 16 + 2 = 50 words
  // past the character base.
  const uint32_t word = (bg.char_base + tile * static_cast<uint32_t>(bpp) * 4 + static_cast<uint32_t>(fine_y)) & 0x7FFF;
  uint16_t planes[4];
  // Each word carries two bit planes of the row, and the next pair lies 8 words further on. The
  // early returns leave the unused part of `planes` unset, so the pair count passed along must
  // match the depth.
  planes[0] = bg.vram[word];
  if (bpp == 2) return ppu_tile_row_pixels(planes, 1, hflip);
  planes[1] = bg.vram[(word + 8) & 0x7FFF];
  if (bpp == 4) return ppu_tile_row_pixels(planes, 2, hflip);
  planes[2] = bg.vram[(word + 16) & 0x7FFF];
  planes[3] = bg.vram[(word + 24) & 0x7FFF];
  return ppu_tile_row_pixels(planes, 4, hflip);
}

// Palette number from entry bits 10-12, turned into the first colour index of that palette.
uint16_t color_offset(const BgLayer& bg, uint16_t entry) {
  return bg.palette_shift < 0 ? 0 : static_cast<uint16_t>(((entry >> 10) & 7) << bg.palette_shift);
}

// One pixel at a time, keeping the last tile row fetched.
struct PixelFetch {
  // Keys are built from masked, non-negative coordinates, so -1 matches none of them and forces
  // the first fetch. A fetcher belongs to one BgLayer, because the key does not include the layer.
  int32_t key = -1;
  uint16_t entry = 0;
  uint64_t pixels = 0;

  // The pixel value (0 transparent) at map (x, y); `entry` then holds its
  // tilemap entry.
  uint32_t at(const BgLayer& bg, int picture_x, int map_x, int map_y) {
    // The key is the map line (10 bits) and the 8-pixel column (7 bits), unique over 1024 x 1024
    // map pixels, the largest map there is. Sixteen-pixel tiles get a new key at their middle,
    // since the other half comes from another tile number.
    const int32_t k = ((map_y & 0x3FF) << 7) | ((map_x & 0x3FF) >> 3);
    if (k != key) {
      key = k;
      entry = map_entry(bg, picture_x, map_x, map_y);
      pixels = tile_row(bg, entry, map_x, map_y);
    }
    return static_cast<uint32_t>(pixels >> (8 * (map_x & 7))) & 0xFF;
  }
};

// Pixel j of `pixels` (byte j) over out[j] by the tag rule, for j < count
// (kCount when it is not 0). Selected rather than branched on: transparent
// and covered pixels alternate unpredictably.
template <int kCount>
inline void merge_tile_row(uint16_t* out, uint64_t pixels, uint16_t tag, uint16_t base, int count) {
#if defined(__SSE2__)
  if (kCount == 8) {
    // Eight entries at once; SSE2 compares signed, so both sides are offset by 0x8000.
    const __m128i zero = _mm_setzero_si128();
    // Widens the eight pixel bytes to 16-bit lanes, keeping byte 0 in lane 0, so that they line up
    // with the line buffer's entries.
    const __m128i values = _mm_unpacklo_epi8(_mm_cvtsi64_si128(static_cast<int64_t>(pixels)), zero);
    const __m128i bias = _mm_set1_epi16(static_cast<int16_t>(0x8000));
    const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out));
    const __m128i below = _mm_cmplt_epi16(_mm_xor_si128(old, bias), _mm_set1_epi16(static_cast<int16_t>(tag ^ 0x8000)));
    // An entry is replaced only where its old value is below the tag and the new pixel is not 0;
    // the other lanes are written back unchanged.
    const __m128i opaque = _mm_andnot_si128(_mm_cmpeq_epi16(values, zero), below);
    const __m128i incoming = _mm_add_epi16(values, _mm_set1_epi16(static_cast<int16_t>(base)));
    const __m128i merged = _mm_or_si128(_mm_and_si128(opaque, incoming), _mm_andnot_si128(opaque, old));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), merged);
    return;
  }
#endif
  const int n = kCount ? kCount : count;
  for (int j = 0; j < n; j++) {
    const uint16_t v = static_cast<uint16_t>((pixels >> (8 * j)) & 0xFF);
    const uint16_t old = out[j];
    // All ones when the pixel is opaque and the old entry lies below the tag, else 0. The XOR
    // below then yields base + v for all ones and the old entry for 0. The single & evaluates both
    // tests without a branch.
    const uint16_t take = static_cast<uint16_t>(0u - static_cast<uint32_t>((v != 0) & (old < tag)));
    out[j] = static_cast<uint16_t>(old ^ ((old ^ (base + v)) & take));
  }
}

// A stored value is its tag plus a non-zero colour index, so it is above its own tag. A second
// pixel with the same tag then fails the test, and the first one drawn stays. The caller keeps x
// within -272 to 527.
inline void draw_pixel(uint16_t* target, int x, uint16_t tag, uint16_t value) {
  uint16_t& slot = target[x + kPpuLineOrigin];
  if (slot < tag) slot = value;
}

//-----------------------------------------------------------------------------
// [SECTION] Spans
//-----------------------------------------------------------------------------

bool layer_windowed(const PpuState* ppu, int layer, int screen) {
  return (((screen ? ppu->regs.tsw : ppu->regs.tmw) >> layer) & 1) != 0;
}

// The window spans when the layer's window is on for the screen, else one
// span over the layer's extents.
void layer_spans(const PpuState* ppu, PpuSpanList* spans, int layer, int line, int screen) {
  // The extents are how far the picture reaches left and right of its 256 pixels. Without a window
  // each side is passed through the layer's own limit, so 40 on both sides gives one span from -40
  // up to, but not including, 296.
  const int left = ppu_left_extent(ppu);
  const int right = ppu_right_extent(ppu);
  if (layer_windowed(ppu, layer, screen)) {
    ppu_window_spans(ppu, spans, layer, line, left, right);
    return;
  }
  *spans = PpuSpanList{};
  spans->edges[0] = static_cast<int16_t>(-ppu_layer_extent(ppu, layer, line, left));
  spans->edges[1] = static_cast<int16_t>(256 + ppu_layer_extent(ppu, layer, line, right));
  spans->count = 1;
}

// A set mask bit marks a span that is not drawn. The window enable is tested as well, because
// window spans can also come out as one open span, and these rules are meant to leave windowed
// layers alone.
bool single_open_span(const PpuState* ppu, const PpuSpanList& spans, int layer, int screen) {
  return spans.count == 1 && !(spans.mask & 1) && !layer_windowed(ppu, layer, screen);
}

// Splits the span holding x in two (same mask bit and adjustment).
void split_span(PpuSpanList* spans, int x) {
  // `count` spans are bounded by count + 1 rising edges. An x on an existing edge, or outside the
  // list, splits nothing, so a repeated call is harmless.
  for (int i = 0; i < spans->count; i++) {
    if (!(spans->edges[i] < x && x < spans->edges[i + 1])) continue;
    // With eight spans already present the list stays as it is, and the part around x keeps one
    // common adjustment.
    if (spans->count >= 8) return;
    // Moves from the end downwards, so that no edge is overwritten before it has been copied. The
    // adjustment loop works the same way and ends by giving the new span the value of the one it
    // was cut from.
    for (int j = spans->count; j > i; j--) spans->edges[j + 1] = spans->edges[j];
    spans->edges[i + 1] = static_cast<int16_t>(x);
    for (int j = spans->count; j > i; j--) spans->adjust[j] = spans->adjust[j - 1];
    const uint32_t mask = spans->mask;
    // Bits up to i stay, and bits from i on move up by one, which doubles bit i. Splitting span 1
    // of mask 110 gives 10 | 1100 = 1110: both halves stay closed and the old span 2 becomes span
    // 3.
    spans->mask = static_cast<uint8_t>((mask & ((1u << (i + 1)) - 1)) | ((mask >> i) << (i + 1)));
    spans->count++;
    return;
  }
}

// The left margin shows map content further left, the right one further right.
void apply_trims(const PpuState* ppu, PpuSpanList* spans, int layer) {
  const PpuLayerExtension& ext = ppu->layer_extension;
  const int left_trim = ext.trim_left[layer];
  const int right_trim = ext.trim_right[layer];
  if ((!left_trim && !right_trim) || (!ppu_left_extent(ppu) && !ppu_right_extent(ppu))) return;
  // Cutting at both picture borders gives the margins spans of their own. With trims 8 and 16, one
  // span from -40 to 296 becomes -40..0 with -8, 0..256 with 0 and 256..296 with +16, so the
  // picture itself does not move.
  split_span(spans, 0);
  split_span(spans, 256);
  for (int i = 0; i < spans->count; i++) {
    if (spans->edges[i + 1] <= 0) spans->adjust[i] = static_cast<int16_t>(spans->adjust[i] - left_trim);
    if (spans->edges[i] >= 256) spans->adjust[i] = static_cast<int16_t>(spans->adjust[i] + right_trim);
  }
}

// BG3 drawn straight into a screen's buffer carries its status bands out to
// the margins on the lines before the BG3 band line limit.
bool apply_bg3_band(const PpuState* ppu, PpuSpanList* spans, int line, int screen) {
  const PpuWidescreenConfig& ws = ppu->widescreen;
  const int margin = ppu_margin(ppu);
  if (!(line < (ws.widescreen & 0x7F)) || !margin) return false;
  // With bit 7 set the bands replace the spans even when BG3 is windowed; with it clear, only a
  // single open span without a window is replaced.
  if (!(ws.widescreen & 0x80) && !single_open_span(ppu, *spans, 2, screen)) return false;
  if (ws.x_low_threshold > ws.x_high_threshold) return false;
  ppu_band_spans(spans, ws.x_low_threshold, ws.x_high_threshold, margin, margin);
  // True tells `drawer_spans` that the spans now follow the bands, so the trims are left out.
  return true;
}

// While a post-compose hook is set the edges may be clipped: BG1 to the
// picture when the layer has no clips, else to its clips (in map terms).
void edge_clip(const PpuState* ppu, int layer, int adjust, int* first, int* end) {
  if (!ppu->post_compose_hook) return;
  // A clip counts in map terms, so the span's adjustment is taken off again: a left clip of 8 in a
  // span adjusted by -8 starts drawing at picture x = 16.
  const int left_clip = ppu->layer_extension.edge_clip_left[layer];
  const int right_clip = ppu->layer_extension.edge_clip_right[layer];
  if (!left_clip && !right_clip) {
    if (layer != 0) return;
    *first = std::max(*first, 0);
    *end = std::min(*end, 256);
    return;
  }
  *first = std::max(*first, left_clip - adjust);
  *end = std::min(*end, 256 - right_clip - adjust);
}

// Bits that can be combined. The first three are acted on in `drawer_spans`, the edge clips in
// `for_each_span`, so a drawer that wants them all must pass its rules to both.
enum SpanRules : uint8_t { kBandRule = 1, kBg3Band = 2, kTrims = 4, kEdgeClips = 8 };

// The spans a drawer covers after the rules it applies.
void drawer_spans(const PpuState* ppu, PpuSpanList* spans, int layer, int line, int screen, uint8_t rules,
                  bool into_screen) {
  // The order matters: the band rules need the spans as the window or the extents left them, and
  // the trims come last, because their cuts would turn a single span into several.
  layer_spans(ppu, spans, layer, line, screen);
  bool banded = false;
  if ((rules & kBandRule) && single_open_span(ppu, *spans, layer, screen))
    banded = ppu_layer_band_rule(ppu, layer, line, spans);
  if ((rules & kBg3Band) && layer == 2 && into_screen) banded = apply_bg3_band(ppu, spans, line, screen) || banded;
  // A band has already decided what each margin shows; a trim on top would shift it a second time.
  if ((rules & kTrims) && !banded) apply_trims(ppu, spans, layer);
}

template <typename DrawSpan>
void for_each_span(const PpuState* ppu, const PpuSpanList& spans, int layer, uint8_t rules, DrawSpan&& draw) {
  // Calls `draw` for each open span with a non-empty range that excludes `end`, clipped to the
  // line buffer. The drawers rely on this and do not check their writes again. `adjust` is added
  // to x when the map is read, never to the position written.
  for (int i = 0; i < spans.count; i++) {
    if ((spans.mask >> i) & 1) continue;
    int first = spans.edges[i];
    int end = spans.edges[i + 1];
    const int adjust = spans.adjust[i];
    if (rules & kEdgeClips) edge_clip(ppu, layer, adjust, &first, &end);
    // Never beyond the line buffer.
    first = std::max(first, -kPpuLineOrigin);
    end = std::min(end, kPpuLineBufferSize - kPpuLineOrigin);
    if (first < end) draw(first, end, adjust);
  }
}

//-----------------------------------------------------------------------------
// [SECTION] 8 x 8 drawers: fast and mosaic
//-----------------------------------------------------------------------------

// What the fast drawers' whole-tile steps keep for one line of 8 x 8 tiles.
struct FastRow {
  const uint16_t* screens[2];  // the tilemap row's 32 entries in the left and the right screen
  uint32_t char_rows[2];       // the tile row's first word before the tile's own offset: plain, flipped vertically
  uint16_t bases[16];          // tag plus colour offset by entry bits 10-13 (palette, priority)
#if defined(__SSE2__)
  __m128i biased_tags[2];  // low, high tag, offset by 0x8000 for the signed compare
#endif
};

// Works out everything that stays the same along one line of 8 x 8 tiles, so that the loop in
// `draw_fast` only has to look up an entry and its bit planes.
FastRow fast_row(const BgLayer& bg, int map_y, uint16_t high_tag, uint16_t low_tag) {
  FastRow row;
  uint32_t map_row = bg.map_base + ((map_y >> 3) & 31) * 32;
  if (((map_y >> 8) & 1) && (bg.screens & 2)) map_row += 1024 + 1024 * (bg.screens & 1);
  // A row's 32 entries never straddle the wrap: the row starts on a multiple of 32.
  row.screens[0] = bg.vram + (map_row & 0x7FFF);
  // When the map is one screen wide both pointers are equal, so columns 32-63 repeat columns 0-31
  // without a test in the loop.
  row.screens[1] = bg.vram + ((map_row + ((bg.screens & 1) ? 1024 : 0)) & 0x7FFF);
  row.char_rows[0] = bg.char_base + static_cast<uint32_t>(map_y & 7);
  row.char_rows[1] = bg.char_base + static_cast<uint32_t>(~map_y & 7);
#if defined(__SSE2__)
  // The shift has to be 2 or 4 here, which holds because `draw_fast` is used with 2 and 4 bits
  // only. Entries 0-7 get the low tag and 8-15 the high one: kind 11 at 4 bits is the high tag
  // plus 3 << 4 = 48.
  const __m128i offsets = _mm_sll_epi16(_mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7), _mm_cvtsi32_si128(bg.palette_shift));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(row.bases),
                   _mm_add_epi16(offsets, _mm_set1_epi16(static_cast<int16_t>(low_tag))));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(row.bases + 8),
                   _mm_add_epi16(offsets, _mm_set1_epi16(static_cast<int16_t>(high_tag))));
#else
  for (int kind = 0; kind < 16; kind++)
    row.bases[kind] = static_cast<uint16_t>((kind & 8 ? high_tag : low_tag) + ((kind & 7) << bg.palette_shift));
#endif
#if defined(__SSE2__)
  row.biased_tags[0] = _mm_set1_epi16(static_cast<int16_t>(low_tag ^ 0x8000));
  row.biased_tags[1] = _mm_set1_epi16(static_cast<int16_t>(high_tag ^ 0x8000));
#endif
  return row;
}

// Eight pixels of a tile with its tag rule over out[0..7]; `biased_tag` is
// the tag offset by 0x8000.
#if defined(__SSE2__)
inline void merge_whole_tile(uint16_t* out, uint64_t pixels, __m128i biased_tag, uint16_t base) {
  // Does the work of `merge_tile_row<8>` with the tag vector made once per line. It reads and
  // writes eight entries, so it may only be called for a tile wholly inside the span; the loads
  // are unaligned because a tile can start at any x.
  const __m128i zero = _mm_setzero_si128();
  const __m128i values = _mm_unpacklo_epi8(_mm_cvtsi64_si128(static_cast<int64_t>(pixels)), zero);
  const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out));
  const __m128i below = _mm_cmplt_epi16(_mm_xor_si128(old, _mm_set1_epi16(static_cast<int16_t>(0x8000))), biased_tag);
  const __m128i opaque = _mm_andnot_si128(_mm_cmpeq_epi16(values, zero), below);
  const __m128i incoming = _mm_add_epi16(values, _mm_set1_epi16(static_cast<int16_t>(base)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                   _mm_or_si128(_mm_and_si128(opaque, incoming), _mm_andnot_si128(opaque, old)));
}
#endif

template <int kBpp>
void draw_fast(PpuState* ppu, uint16_t* target, int line, int screen, int layer, uint16_t high_tag, uint16_t low_tag) {
  constexpr int bpp = kBpp;
  BgLayer bg = bg_layer(ppu, layer, bpp, bpp == 4);
  // This path handles 8 x 8 tiles only and ignores the size bit in BGMODE, which matters when it
  // is called directly through the `_fast` entries.
  bg.tile_shift = 3;
  const uint8_t rules = bpp == 4 ? (kBandRule | kTrims | kEdgeClips) : (kBg3Band | kTrims);
  PpuSpanList spans;
  // The last argument is true only when drawing straight into the screen's own buffer. For a
  // private line or a capture buffer it is false, and BG3 gets no band.
  drawer_spans(ppu, &spans, layer, line, screen, rules, target == ppu->line_buffers[screen]);
  const int map_y = line + bg.vofs;
  const FastRow row = fast_row(bg, map_y, high_tag, low_tag);
  const uint16_t* vram = bg.vram;
  const uint64_t* spread[2] = {kPpuSpread.table[0].data(), kPpuSpread.table[1].data()};
  // A tile cut by the span's ends, pixel by pixel.
  // The eight pixels of the tile in map column `column` (0..63) whose left
  // edge lands at picture x `tile_left`; `entry` gets its tilemap entry.
  auto tile_pixels = [&](int column, int tile_left, uint32_t* entry) {
    // Bit 5 of the column picks the left or the right screen, the lower five bits the entry within
    // it.
    const uint16_t* screen_row = row.screens[column >> 5];
    *entry = screen_row[column & 31];
    if (bg.wide)
      *entry = wide_tile_at(layer, tile_left, map_y, static_cast<uint16_t>(bg.hofs),
                            static_cast<uint16_t>(screen_row - vram + (column & 31)), static_cast<uint16_t>(*entry));
    // Each table entry spreads one bit-plane byte over eight pixel bytes, and entry bit 14 picks
    // the table with mirrored order. Shifting by 0 to 3 and ORing then builds all eight colour
    // values without a loop over pixels.
    const uint64_t* bits = spread[(*entry >> 14) & 1];
    const uint32_t word = (row.char_rows[*entry >> 15] + (*entry & 0x3FF) * (bpp * 4)) & 0x7FFF;
    const uint32_t planes01 = vram[word];
    uint64_t pixels = bits[planes01 & 0xFF] | (bits[planes01 >> 8] << 1);
    if (bpp == 4) {
      const uint32_t planes23 = vram[(word + 8) & 0x7FFF];
      pixels |= (bits[planes23 & 0xFF] << 2) | (bits[planes23 >> 8] << 3);
    }
    return pixels;
  };
  // A tile cut by the span's ends: `run` pixels from x.
  auto partial_tile = [&](int x, int map_x, int run) {
    uint32_t entry;
    // The shift drops the pixels left of x: for x = -40 at column 3 of its tile, the tile starts
    // at -43, 24 bits are shifted out and up to 5 pixels remain.
    const uint64_t pixels = tile_pixels((map_x >> 3) & 63, x - (map_x & 7), &entry) >> (8 * (map_x & 7));
    if (!pixels) return;
    const uint32_t kind = (entry >> 10) & 15;
    merge_tile_row<0>(target + kPpuLineOrigin + x, pixels, kind & 8 ? high_tag : low_tag, row.bases[kind], run);
  };
  for_each_span(ppu, spans, layer, rules, [&](int first, int end, int adjust) {
    int x = first;
    // A span may start inside a tile. With fine = 5 the first three pixels are drawn singly, or
    // fewer when the span ends sooner, after which x stands on a tile border.
    const int fine = (x + bg.hofs + adjust) & 7;
    if (fine) {
      const int run = std::min(8 - fine, end - x);
      partial_tile(x, x + bg.hofs + adjust, run);
      x += run;
    }
    // Whole tiles: the map column steps by one, everything else of the row is fixed.
    int column = ((x + bg.hofs + adjust) >> 3) & 63;
    uint16_t* out = target + kPpuLineOrigin + x;
    // Runs only while eight pixels still fit, since the merge writes eight entries at once. The
    // column wraps from 63 to 0, the full width of the largest map.
    for (; x + 8 <= end; x += 8, out += 8, column = (column + 1) & 63) {
      uint32_t entry;
      const uint64_t pixels = tile_pixels(column, x, &entry);
      if (!pixels) continue;
      const uint32_t kind = (entry >> 10) & 15;
#if defined(__SSE2__)
      merge_whole_tile(out, pixels, row.biased_tags[kind >> 3], row.bases[kind]);
#else
      merge_tile_row<8>(out, pixels, kind & 8 ? high_tag : low_tag, row.bases[kind], 8);
#endif
    }
    // The rest is shorter than a tile and starts on a tile border.
    if (x < end) partial_tile(x, x + bg.hofs + adjust, end - x);
  });
}

// One fetch per mosaic block: the first block of a span runs from its start
// to the end of the mosaic block holding it (on the picture), every later
// block is the mosaic size long.
void draw_mosaic(PpuState* ppu, uint16_t* target, int line, int screen, int layer, uint16_t high_tag, uint16_t low_tag,
                 int bpp) {
  BgLayer bg = bg_layer(ppu, layer, bpp, bpp == 4);
  bg.tile_shift = 3;
  // Only the edge clips are applied here, and only at 4 bits; `drawer_spans` gets no rules, so a
  // mosaic layer has neither bands nor trims.
  const uint8_t rules = bpp == 4 ? (kEdgeClips) : 0;
  PpuSpanList spans;
  drawer_spans(ppu, &spans, layer, line, screen, 0, false);
  const int size = (ppu->regs.mosaic >> 4) + 1;
  // The table gives the first line of the mosaic block, so each line of a block reads the same map
  // line. The clamp keeps the index within its 256 entries.
  const int map_y = ppu->mosaic_table[std::clamp(line, 0, 255)] + bg.vofs;
  for_each_span(ppu, spans, layer, rules, [&](int first, int end, int adjust) {
    PixelFetch fetch;
    int x = first;
    // With size 4 and a table value of 4 for x = 6, the first block ends at 8. The lower limit of
    // first + 1 matters right of the picture, where the clamped index gives an end left of the
    // span; x would then move backwards.
    int block_end = std::max(ppu->mosaic_table[std::clamp(first, 0, 255)] + size, first + 1);
    while (x < end) {
      // The block's leftmost pixel decides for the whole block, so a transparent one leaves all of
      // it untouched.
      const uint32_t v = fetch.at(bg, x, x + bg.hofs + adjust, map_y);
      const int stop = std::min(block_end, end);
      if (v) {
        const uint16_t tag = (fetch.entry & 0x2000) ? high_tag : low_tag;
        const uint16_t value = static_cast<uint16_t>(tag + color_offset(bg, fetch.entry) + v);
        for (int i = x; i < stop; i++) draw_pixel(target, i, tag, value);
      }
      x = stop;
      block_end += size;
    }
  });
}

//-----------------------------------------------------------------------------
// [SECTION] Generic and 8 bpp drawers
//-----------------------------------------------------------------------------

// The 8 bpp drawer is this one without mosaic and without the wide tilemap
// shadow.
void draw_generic(PpuState* ppu, uint16_t* target, int line, int screen, int layer, uint16_t high_tag,
                  uint16_t low_tag, int bpp, bool mosaic_allowed) {
  // Keeps the tile size from BGMODE, so this is the drawer that handles 16 x 16 tiles.
  const BgLayer bg = bg_layer(ppu, layer, bpp, bpp != 8);
  PpuSpanList spans;
  drawer_spans(ppu, &spans, layer, line, screen, 0, false);
  // Needs the layer's enable bit and a size above 1; with size 1 each pixel is its own block.
  const bool mosaic = mosaic_allowed && ((ppu->regs.mosaic >> layer) & 1) && (ppu->regs.mosaic >> 4);
  const int map_y = (mosaic ? ppu->mosaic_table[std::clamp(line, 0, 255)] : line) + bg.vofs;
  for_each_span(ppu, spans, layer, 0, [&](int first, int end, int adjust) {
    PixelFetch fetch;
    for (int x = first; x < end; x++) {
      // The mosaic moves only the position the map is read from; the pixel is still tested and
      // written at x.
      const int px = mosaic ? ppu->mosaic_table[std::clamp(x, 0, 255)] : x;
      const uint32_t v = fetch.at(bg, x, px + bg.hofs + adjust, map_y);
      if (!v) continue;
      const uint16_t tag = (fetch.entry & 0x2000) ? high_tag : low_tag;
      draw_pixel(target, x, tag, static_cast<uint16_t>(tag + color_offset(bg, fetch.entry) + v));
    }
  });
}

void draw_dispatch(PpuState* ppu, uint16_t* target, int line, int screen, int layer, uint16_t high_tag,
                   uint16_t low_tag, int bpp) {
  const PpuRegisters& r = ppu->regs;
  // Tile size comes first, because the mosaic and fast drawers below treat every tile as 8 x 8.
  // The generic drawer checks the mosaic bit itself.
  if ((r.bgmode >> (4 + layer)) & 1) return draw_generic(ppu, target, line, screen, layer, high_tag, low_tag, bpp, true);
  if (((r.mosaic >> layer) & 1) && (r.mosaic >> 4)) return draw_mosaic(ppu, target, line, screen, layer, high_tag, low_tag, bpp);
  if (bpp == 2)
    draw_fast<2>(ppu, target, line, screen, layer, high_tag, low_tag);
  else
    draw_fast<4>(ppu, target, line, screen, layer, high_tag, low_tag);
}

//-----------------------------------------------------------------------------
// [SECTION] Layer entries
//-----------------------------------------------------------------------------

void draw_entry(PpuState* ppu, uint16_t* target, int line, int screen, int layer, uint16_t high_tag, uint16_t low_tag,
                int bpp) {
  // A layer without reshaping rules on this line goes straight to the target, saving the private
  // buffer and the second pass.
  if (!ppu_layer_reshaped(ppu, layer, line)) return draw_dispatch(ppu, target, line, screen, layer, high_tag, low_tag, bpp);
  uint16_t private_line[kPpuLineBufferSize];
  // Starts as backdrop, so the tag rule works as on a fresh line and the reshaping sees the layer
  // alone, without pixels of other layers already in the target.
  std::fill(std::begin(private_line), std::end(private_line), kPpuBackdropTag);
  draw_dispatch(ppu, private_line, line, screen, layer, high_tag, low_tag, bpp);
  ppu_reshape_layer_line(ppu, private_line, target, layer, line);
}

}  // namespace

// Chooses the drawer from the tile size and mosaic registers and applies the layer's reshaping
// rules. The entries with a drawer in their name skip both steps.
void ppu_draw_bg_2bpp(PpuState* ppu, uint16_t* target, int line, int screen, int layer, uint16_t high_tag,
                      uint16_t low_tag) {
  draw_entry(ppu, target, line, screen, layer, high_tag, low_tag, 2);
}
void ppu_draw_bg_4bpp(PpuState* ppu, uint16_t* target, int line, int screen, int layer, uint16_t high_tag,
                      uint16_t low_tag) {
  draw_entry(ppu, target, line, screen, layer, high_tag, low_tag, 4);
}
// Goes straight to the generic drawer, so reshaping rules are not applied; mosaic still follows
// the register.
void ppu_draw_bg_generic(PpuState* ppu, uint16_t* target, int line, int screen, int layer, uint16_t high_tag,
                         uint16_t low_tag, int bpp) {
  draw_generic(ppu, target, line, screen, layer, high_tag, low_tag, bpp, true);
}
// Always draws in blocks of the register's size, without looking at the layer's mosaic enable bit.
void ppu_draw_bg_2bpp_mosaic(PpuState* ppu, uint16_t* target, int line, int screen, int layer, uint16_t high_tag,
                             uint16_t low_tag) {
  draw_mosaic(ppu, target, line, screen, layer, high_tag, low_tag, 2);
}
void ppu_draw_bg_4bpp_mosaic(PpuState* ppu, uint16_t* target, int line, int screen, int layer, uint16_t high_tag,
                             uint16_t low_tag) {
  draw_mosaic(ppu, target, line, screen, layer, high_tag, low_tag, 4);
}
void ppu_draw_bg_2bpp_fast(PpuState* ppu, uint16_t* target, int line, int screen, int layer, uint16_t high_tag,
                           uint16_t low_tag) {
  draw_fast<2>(ppu, target, line, screen, layer, high_tag, low_tag);
}
void ppu_draw_bg_4bpp_fast(PpuState* ppu, uint16_t* target, int line, int screen, int layer, uint16_t high_tag,
                           uint16_t low_tag) {
  draw_fast<4>(ppu, target, line, screen, layer, high_tag, low_tag);
}
void ppu_draw_bg_8bpp(PpuState* ppu, uint16_t* target, int line, int screen, int layer, uint16_t high_tag,
                      uint16_t low_tag) {
  draw_generic(ppu, target, line, screen, layer, high_tag, low_tag, 8, false);
}

//-----------------------------------------------------------------------------
// [SECTION] Offset-per-tile
//-----------------------------------------------------------------------------

static uint16_t bg3_entry(const PpuState* ppu, const uint16_t* vram, int column, int row) {
  // Column and row count tiles, not pixels. Bit 5 of each selects the second screen when BG3's map
  // has one in that direction.
  const uint8_t sc = ppu->regs.bgsc[2];
  uint32_t address = (sc >> 2) * 1024u + static_cast<uint32_t>(row & 31) * 32 + static_cast<uint32_t>(column & 31);
  if ((column & 32) && (sc & 1)) address += 1024;
  if ((row & 32) && (sc & 2)) address += 1024 + 1024 * (sc & 1);
  return vram[address & 0x7FFF];
}

void ppu_draw_bg_offset_per_tile(PpuState* ppu, uint16_t* target, int line, int screen, int layer, uint16_t high_tag,
                                 uint16_t low_tag) {
  const PpuRegisters& r = ppu->regs;
  const BgLayer bg = bg_layer(ppu, layer, 4, false);
  const uint8_t rules = kBandRule | kEdgeClips;
  PpuSpanList spans;
  drawer_spans(ppu, &spans, layer, line, screen, rules, false);
  // BG3 may have its own tile size, so its scroll wraps at 512 or 1024 pixels independently of the
  // layer drawn.
  const int bg3_shift = (r.bgmode & 0x40) ? 4 : 3;
  const int bg3_mask = bg3_shift == 4 ? 0x3FF : 0x1FF;
  // Two rows of BG3 supply the offsets: the first the horizontal ones, the second, 8 pixels lower,
  // the vertical ones. With a scroll of 1 and 8-pixel tiles these are rows 0 and 1; with 16-pixel
  // tiles, (1 + 7) >> 4 is 0 as well and both come from one row.
  const int h_row = ((r.bg_vofs[2] - 1) & bg3_mask) >> bg3_shift;
  const int v_row = ((r.bg_vofs[2] + 7) & bg3_mask) >> bg3_shift;
  const int map_mask = bg.tile_shift == 4 ? 0x3FF : 0x1FF;
  const uint16_t enable = layer == 0 ? 0x2000 : 0x4000;
  const int capture = ppu->widescreen.bg_capture_layer;
  // Plane A takes the colour index of the chosen layer, plane B the palette offset of BG1. When
  // BG1 is the chosen layer, both are filled.
  const bool capture_a = screen == 0 && capture == layer + 1;
  const bool capture_b = screen == 0 && capture && layer == 0;
  uint8_t* plane_a = ppu->widescreen.bg_capture_planes[0][line - 1];
  uint8_t* plane_b = ppu->widescreen.bg_capture_planes[1][line - 1];
  for_each_span(ppu, spans, layer, rules, [&](int first, int end, int adjust) {
    PixelFetch fetch;
    int x = first;
    while (x < end) {
      // Ends the step at the next tile border of the layer. With a scroll of 3, the first step
      // covers x = 0..4 and the next ones eight pixels each.
      const int stop = std::min(end, x + 8 - ((x + bg.hofs + adjust) & 7));
      int hscroll = bg.hofs;
      int vscroll = bg.vofs;
      const int at = x + adjust;
      // The tile at the left edge keeps the plain scroll. With a fine scroll of 3 the offsets
      // start at 5.
      if (at >= 8 - (bg.hofs & 7)) {
        // The -1 pairs the second tile with BG3's first column: with BG3 unscrolled and a fine
        // scroll of 3, position 5 gives 4 >> 3 = 0 and position 13 gives 12 >> 3 = 1.
        const int column = ((r.bg_hofs[2] - 1 + at) & bg3_mask) >> bg3_shift;
        const uint16_t h = bg3_entry(ppu, bg.vram, column, h_row);
        const uint16_t v = bg3_entry(ppu, bg.vram, column, v_row);
        // The fine scroll stays the layer's own, so tile borders do not move within the step. The
        // flag bits left in the value vanish in the map mask: 0x2045 with fine scroll 3 gives
        // 0x2043, and & 0x1FF leaves 0x43.
        if (h & enable) hscroll = (h & ~7) | (bg.hofs & 7);
        if (v & enable) vscroll = v + 1;
      }
      const int map_y = (line + vscroll) & map_mask;
      fetch.key = -1;
      for (int i = x; i < stop; i++) {
        const uint32_t value = fetch.at(bg, i, (i + hscroll + adjust) & map_mask, map_y);
        const uint16_t offset = color_offset(bg, fetch.entry);
        // The planes hold the 256 picture pixels only, so the margins are drawn but not captured.
        // Plane B is written under transparent pixels too.
        if (i >= 0 && i < 256) {
          if (capture_a && value) plane_a[i] = static_cast<uint8_t>(offset + value);
          if (capture_b) plane_b[i] = static_cast<uint8_t>(offset);
        }
        if (!value) continue;
        const uint16_t tag = (fetch.entry & 0x2000) ? high_tag : low_tag;
        draw_pixel(target, i, tag, static_cast<uint16_t>(tag + offset + value));
      }
      x = stop;
    }
  });
}

//-----------------------------------------------------------------------------
// [SECTION] Mode 7
//-----------------------------------------------------------------------------

void ppu_draw_mode7(PpuState* ppu, uint16_t* target, int line, int screen) {
  const PpuRegisters& r = ppu->regs;
  const uint16_t* vram = ppu->alternate_vram ? ppu->alternate_vram : ppu->vram;
  const int32_t x0 = ppu_mode7_sign13(r.m7x);
  const int32_t y0 = ppu_mode7_sign13(r.m7y);
  // Both differences are cut to range before the multiplication, so the matrix works on the
  // clipped distance from the centre.
  const int32_t dx = ppu_mode7_clip10(ppu_mode7_sign13(r.m7hofs) - x0);
  const int32_t dy = ppu_mode7_clip10(ppu_mode7_sign13(r.m7vofs) - y0);
  const int size = (r.mosaic >> 4) + 1;
  const bool mosaic = (r.mosaic & 1) && size > 1;
  int32_t y = mosaic ? ppu->mosaic_table[std::clamp(line, 0, 255)] : line;
  if (r.m7sel & 2) y = 255 - y;
  // Map position of picture x = 0 in 1/256 pixels. Each product loses its low six bits separately,
  // so summing first would change the result. With a = 0x100, b = 0, centre 128 and scroll 112, dx
  // is -16 and the start is -4096 + 32768 = 28672, map pixel 112.
  const int32_t start_x = ((r.m7a * dx) & ~63) + ((r.m7b * y) & ~63) + ((r.m7b * dy) & ~63) + x0 * 256;
  const int32_t start_y = ((r.m7c * dx) & ~63) + ((r.m7d * y) & ~63) + ((r.m7d * dy) & ~63) + y0 * 256;
  const bool mirror_x = r.m7sel & 1;
  // Mirroring starts at 255 - x and walks the matrix backwards, so the loops below serve both
  // directions.
  const int32_t step_x = mirror_x ? -r.m7a : r.m7a;
  const int32_t step_y = mirror_x ? -r.m7c : r.m7c;
  auto texel = [&](int32_t X, int32_t Y) -> uint32_t {
    const uint32_t fine = static_cast<uint32_t>(((Y >> 8) & 7) * 8 + ((X >> 8) & 7));
    // The map is 1024 pixels square, 0x40000 in 1/256 pixels. With wrapping off, a position
    // outside shows tile 0, or nothing when the fill bit is clear.
    if ((r.m7sel & 0x80) && (X < 0 || X > 0x3FFFF || Y < 0 || Y > 0x3FFFF))
      return (r.m7sel & 0x40) ? vram[fine] >> 8 : 0;
    // Mode 7 shares each word: the low byte of the first 16384 words is the 128 x 128 tile map,
    // the high byte holds the pixels, 64 per tile.
    const uint32_t tile = vram[(((Y >> 11) & 0x7F) * 128 + ((X >> 11) & 0x7F)) & 0x7FFF] & 0xFF;
    return vram[(tile * 64 + fine) & 0x7FFF] >> 8;
  };
  PpuSpanList spans;
  drawer_spans(ppu, &spans, 0, line, screen, 0, false);
  for_each_span(ppu, spans, 0, 0, [&](int first, int end, int) {
    const int xs = mirror_x ? 255 - first : first;
    int32_t X = start_x + r.m7a * xs;
    int32_t Y = start_y + r.m7c * xs;
    uint16_t* out = target + kPpuLineOrigin;
    if (!mosaic) {
      for (int x = first; x < end; x++, X += step_x, Y += step_y) {
        const uint32_t p = texel(X, Y);
        // There is no tag comparison: an opaque pixel replaces whatever the buffer holds, so the
        // order of drawing decides. The colour index fits in the low byte.
        if (p) out[x] = static_cast<uint16_t>(0x5000 + p);
      }
      return;
    }
    int block_end = std::max(ppu->mosaic_table[std::clamp(first, 0, 255)] + size, first + 1);
    uint32_t p = 0;
    for (int x = first; x < end; x++, X += step_x, Y += step_y) {
      // The texel is read at the first pixel of a block and held. X and Y still advance on each
      // pixel, so the next block reads from its own position.
      if (x == first || x == block_end) {
        p = texel(X, Y);
        if (x == block_end) block_end += size;
      }
      if (p) out[x] = static_cast<uint16_t>(0x5000 + p);
    }
  });
}

//-----------------------------------------------------------------------------
// [SECTION] BG capture planes
//-----------------------------------------------------------------------------

void ppu_clear_bg_capture_rows(PpuState* ppu, int line) {
  // Does nothing when capturing is off; the line limits keep line - 1 within the planes' rows.
  if (!ppu->widescreen.bg_capture_layer || line < 1 || line > kLastVisibleLine) return;
  memset(ppu->widescreen.bg_capture_planes[0][line - 1], 0, 256);
  memset(ppu->widescreen.bg_capture_planes[1][line - 1], 0, 256);
}

void ppu_capture_bg_line(PpuState* ppu, int line, int screen, int layer) {
  const int capture = ppu->widescreen.bg_capture_layer;
  if (screen != 0 || !capture || line < 1 || line > kLastVisibleLine) return;
  const bool capture_a = capture == layer + 1;
  const bool capture_b = layer == 0;
  if (!capture_a && !capture_b) return;
  uint8_t* plane_a = ppu->widescreen.bg_capture_planes[0][line - 1];
  uint8_t* plane_b = ppu->widescreen.bg_capture_planes[1][line - 1];
  // Cleared first, because pixels outside the spans or transparent ones are not written below and
  // would keep the values of an earlier frame.
  if (capture_a) memset(plane_a, 0, 256);
  if (capture_b) memset(plane_b, 0, 256);
  // Reads the layer as 4 bits per pixel without mosaic, whatever the registers say, so the planes
  // hold its plain content.
  const BgLayer bg = bg_layer(ppu, layer, 4, true);
  PpuSpanList spans;
  drawer_spans(ppu, &spans, layer, line, screen, 0, false);
  const int map_y = line + bg.vofs;
  for_each_span(ppu, spans, layer, 0, [&](int first, int end, int adjust) {
    PixelFetch fetch;
    for (int x = std::max(first, 0); x < std::min(end, 256); x++) {
      const uint32_t value = fetch.at(bg, x, x + bg.hofs + adjust, map_y);
      // At most 7 << 4 = 112, so the sum with a pixel value up to 15 still fits in a byte.
      const uint8_t offset = static_cast<uint8_t>(color_offset(bg, fetch.entry));
      if (capture_a && value) plane_a[x] = static_cast<uint8_t>(offset + value);
      if (capture_b) plane_b[x] = offset;
    }
  });
}

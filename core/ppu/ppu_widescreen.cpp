// Index of this file
// [SECTION] Layer extents and rule lookups
// [SECTION] Band rule
// [SECTION] Reshaping a private line
// [SECTION] Layer capture
// [SECTION] Sprite and output widening

#include "core/ppu/ppu_widescreen.h"

#include <algorithm>
#include <cstring>

#include "core/machine/machine.h"
#include "core/ppu/ppu.h"
#include "core/ppu/ppu_render.h"
#include "core/ppu/ppu_windows.h"
#include "host/base/assert.h"

//-----------------------------------------------------------------------------
// [SECTION] Layer extents and rule lookups
//-----------------------------------------------------------------------------

void ppu_clear_layer_extension(PpuState* ppu) {
  if (!ppu) return;
  // All zero means no rules: the masks are empty, and a line range from 0 to 0 contains no line.
  memset(&ppu->layer_extension, 0, sizeof(ppu->layer_extension));
}

// The end line is excluded, so y0 equal to or above y1 matches nothing.
static bool line_in(uint8_t y0, uint8_t y1, int line) { return y0 <= line && line < y1; }

int ppu_layer_extent(const PpuState* ppu, int layer, int line, int extent) {
  // Every rule keeps the extent or takes it to 0.
  if (extent == 0 || layer < 0 || layer > 3) return extent;
  const PpuLayerExtension& ext = ppu->layer_extension;
  const uint8_t bit = static_cast<uint8_t>(1u << layer);
  // An allow mask of 0 places no restriction; any other value shuts out the layers it leaves out.
  const uint8_t allow = ppu->widescreen.layer_allow_mask;
  if (allow && !(allow & bit)) return 0;
  // The fill rules take the margins from picture columns afterwards, so the layer itself must not
  // draw there. The repeat and stretch line ranges below give 0 for the same reason.
  if ((ext.confine_mask | ext.mirror_fill_mask | ext.repeat_fill_mask) & bit) return 0;
  if (line_in(ext.confine_y0[layer], ext.confine_y1[layer], line)) return 0;
  if (line_in(ext.repeat_y0[layer], ext.repeat_y1[layer], line)) return 0;
  if (line_in(ext.stretch_y0[layer], ext.stretch_y1[layer], line)) return 0;
  if (layer == 2 && (ppu->widescreen.bg3_start_line == 0 || ppu->widescreen.bg3_start_line > line)) return 0;
  return extent;
}

// Stretch and mirror rules reshape what the layer draws into the margins: a
// layer kept out of them has nothing to reshape.
static bool layer_reaches_margin(const PpuState* ppu, int layer, int line) {
  const int left = ppu_left_extent(ppu);
  const int right = ppu_right_extent(ppu);
  if (!left && !right) return false;
  // Since an extent is either kept or cut to 0, testing the larger side answers for both.
  return ppu_layer_extent(ppu, layer, line, std::max(left, right)) != 0;
}

int ppu_layer_stretch_rule(const PpuState* ppu, int layer, int line) {
  if (layer < 0 || layer > 3 || !layer_reaches_margin(ppu, layer, line)) return -1;
  const PpuLayerExtension& ext = ppu->layer_extension;
  for (int i = 0; i < 6; i++) {
    // The tables hold four layers per rule: rule 2 of layer 1 is entry 9.
    const int entry = 4 * i + layer;
    // The first matching rule wins, and a rule without segments does not count as a match.
    if (ext.stretch_rule_segments[entry] && line_in(ext.stretch_rule_y0[entry], ext.stretch_rule_y1[entry], line))
      return i;
  }
  return -1;
}

int ppu_layer_mirror_rule(const PpuState* ppu, int layer, int line) {
  if (layer < 0 || layer > 3 || !layer_reaches_margin(ppu, layer, line)) return -1;
  const PpuLayerExtension& ext = ppu->layer_extension;
  for (int i = 0; i < 2; i++) {
    const int entry = 4 * i + layer;
    // The column range must not be empty, because ppu_mirror_layer reflects at both of its ends.
    if (line_in(ext.mirror_y0[entry], ext.mirror_y1[entry], line) && ext.mirror_x0[entry] < ext.mirror_x1[entry]) return i;
  }
  return -1;
}

//-----------------------------------------------------------------------------
// [SECTION] Band rule
//-----------------------------------------------------------------------------

bool ppu_layer_band_rule(const PpuState* ppu, int layer, int line, PpuSpanList* spans) {
  // Only a single span outside the window region can be split into bands. When the result is
  // false, the caller's spans are unchanged.
  if (layer < 0 || layer > 3 || spans->count != 1 || (spans->mask & 1)) return false;
  // A stretch rule on the same line takes precedence over the band.
  if (ppu_layer_stretch_rule(ppu, layer, line) >= 0) return false;
  const PpuLayerExtension& ext = ppu->layer_extension;
  int entry = -1;
  // The first entry covering the line is final: if its column range is unusable, the second one is
  // not tried.
  for (int i = 0; i < 2 && entry < 0; i++)
    if (line_in(ext.band_y0[4 * i + layer], ext.band_y1[4 * i + layer], line)) entry = 4 * i + layer;
  if (entry < 0) return false;
  const int x0 = ext.band_x0[entry];
  const int x1 = ext.band_x1[entry];
  if (x0 == 0 || x0 >= x1) return false;
  const int margin = ppu_margin(ppu);
  int l = ppu_left_extent(ppu);
  int r = ppu_right_extent(ppu);
  // With the enable bit set, the bands reach through the whole margin, whatever the current
  // extents are.
  if ((ppu->widescreen.widescreen & 0x80) && margin) l = r = margin;
  if (!l && !r) return false;
  ppu_band_spans(spans, x0, x1, l, r);
  return true;
}

void ppu_band_spans(PpuSpanList* spans, int x0, int x1, int l, int r) {
  // The outer parts move outward by l and r while the band stays in place. With x0 100, x1 150 and
  // 64 on both sides, the edges are -64, 36, 100, 150, 214 and 320.
  const int edges[6] = {-l, x0 - l, x0, x1, x1 + r, 256 + r};
  // The shift from a span's columns back to picture columns: in the same example -64..35 plus 64
  // is 0..99, and 214..319 minus 64 is 150..255, so spans 0, 2 and 4 together cover the picture
  // once.
  const int adjust[5] = {l, 0, 0, 0, -r};
  for (int i = 0; i < 6; i++) spans->edges[i] = static_cast<int16_t>(edges[i]);
  for (int i = 0; i < 5; i++) spans->adjust[i] = static_cast<int16_t>(adjust[i]);
  spans->count = 5;
  // Bits 1 and 3 mask the two gaps beside the band, as if they lay inside a window.
  spans->mask = 0x0A;
}

//-----------------------------------------------------------------------------
// [SECTION] Reshaping a private line
//-----------------------------------------------------------------------------

namespace {

// Keeps the higher of the two entries, so the rank in the upper bits decides and the order of
// merging does not matter.
inline void merge_entry(uint16_t* target, int x, uint16_t entry) {
  uint16_t& slot = target[x + kPpuLineOrigin];
  if (slot < entry) slot = entry;
}

inline uint16_t picture_entry(const uint16_t* line, int x) { return line[x + kPpuLineOrigin]; }

bool in_repeat_range(const PpuLayerExtension& ext, int layer, int line) {
  return line_in(ext.repeat_y0[layer], ext.repeat_y1[layer], line);
}

bool in_stretch_range(const PpuLayerExtension& ext, int layer, int line) {
  return line_in(ext.stretch_y0[layer], ext.stretch_y1[layer], line);
}

}  // namespace

// True when ppu_reshape_layer_line has work to do. Such a layer needs its own line first, because
// reshaping reads columns other than the ones it writes.
bool ppu_layer_reshaped(const PpuState* ppu, int layer, int line) {
  const PpuLayerExtension& ext = ppu->layer_extension;
  const uint8_t bit = static_cast<uint8_t>(1u << layer);
  return ((ext.mirror_fill_mask | ext.repeat_fill_mask) & bit) || in_repeat_range(ext, layer, line) ||
         in_stretch_range(ext, layer, line) || ppu_layer_stretch_rule(ppu, layer, line) >= 0 ||
         ppu_layer_mirror_rule(ppu, layer, line) >= 0;
}

void ppu_reshape_layer_line(const PpuState* ppu, const uint16_t* private_line, uint16_t* target, int layer, int line) {
  // The segment and mirror rules cannot meet a full stretch or a fill: those cut the layer's
  // extent to 0, and both rule lookups then return -1. Between the two, segments come before
  // mirroring.
  const int stretch_rule = ppu_layer_stretch_rule(ppu, layer, line);
  if (stretch_rule >= 0) return ppu_stretch_segments(ppu, private_line, target, layer, stretch_rule);
  const int mirror_rule = ppu_layer_mirror_rule(ppu, layer, line);
  if (mirror_rule >= 0) return ppu_mirror_layer(ppu, private_line, target, layer, line, mirror_rule);
  if (in_stretch_range(ppu->layer_extension, layer, line)) return ppu_stretch_full(ppu, private_line, target);
  // Reached when no other rule applies. A layer in the mirror fill mask lands here and is mirrored
  // because repeat stays false.
  ppu_margin_fill(ppu, private_line, target, layer, line);
}

void ppu_margin_fill(const PpuState* ppu, const uint16_t* private_line, uint16_t* target, int layer, int line) {
  const PpuLayerExtension& ext = ppu->layer_extension;
  const bool repeat_range = in_repeat_range(ext, layer, line);
  const bool repeat = repeat_range || ((ext.repeat_fill_mask >> layer) & 1);
  // The line range fills the whole margin, while the fill masks stop at the current extents.
  const int left = repeat_range ? ppu_margin(ppu) : ppu_left_extent(ppu);
  const int right = repeat_range ? ppu_margin(ppu) : ppu_right_extent(ppu);
  // Repeating has period 256; mirroring reflects at x 0 and 255 without
  // doubling them (x -1 reads 1, x 256 reads 254), period 510.
  auto source = [repeat](int x) {
    // The added 256 turns the negative remainder positive: x -1 reads 255, and x 256 reads 0.
    if (repeat) return ((x % 256) + 256) % 256;
    // For x -1 the remainder is 509, which folds back to 1; x 256 folds to 254.
    const int t = ((x % 510) + 510) % 510;
    return t > 255 ? 510 - t : t;
  };
  // The picture itself is merged unchanged; only the margins read from elsewhere.
  for (int x = 0; x < 256; x++) merge_entry(target, x, picture_entry(private_line, x));
  for (int x = -left; x < 0; x++) merge_entry(target, x, picture_entry(private_line, source(x)));
  for (int x = 256; x < 256 + right; x++) merge_entry(target, x, picture_entry(private_line, source(x)));
}

void ppu_stretch_full(const PpuState* ppu, const uint16_t* private_line, uint16_t* target) {
  const int margin = ppu_margin(ppu);
  for (int x = -margin; x < 256 + margin; x++) {
    // Spreads 256 source columns over the picture and both margins. With margin 64, 384 columns
    // read 256: x -64 reads 0, x 128 reads 128 and x 319 reads 255.
    const int s = std::min(((x + margin) * 256) / (2 * margin + 256), 255);
    merge_entry(target, x, picture_entry(private_line, s));
  }
}

void ppu_stretch_segments(const PpuState* ppu, const uint16_t* private_line, uint16_t* target, int layer, int rule) {
  const PpuLayerExtension& ext = ppu->layer_extension;
  const int entry = 4 * rule + layer;
  // Capped at 8 whatever the stored count says, as it bounds the index into the segment list.
  const int segments = std::min<int>(ext.stretch_rule_segments[entry], 8);
  const int first = -ppu_left_extent(ppu);
  const int end = 256 + ppu_right_extent(ppu);
  for (int i = 0; i < segments; i++) {
    const PpuStretchSegment& seg = ext.stretch_segments[entry][i];
    const int64_t s0 = seg.source_start, s1 = seg.source_end, t0 = seg.target_start, t1 = seg.target_end;
    // Skips empty or reversed segments, which also keeps the division by t1 - t0 below from
    // dividing by 0.
    if (s0 >= s1 || t0 >= t1) continue;
    // Clipping limits only the columns visited. The mapping still counts from t0, so a partly
    // hidden segment keeps its scale and position.
    const int from = static_cast<int>(std::max<int64_t>(t0, first));
    const int to = static_cast<int>(std::min<int64_t>(t1, end));
    // With source 0..4 stretched to target 0..8, target column 5 reads 11 * 4 / 16 = 2.
    for (int x = from; x < to; x++) {
      // The centre of each target column picks its source column.
      const int64_t s = s0 + ((2 * (x - t0) + 1) * (s1 - s0)) / (2 * (t1 - t0));
      // A segment may name source columns outside the picture; their target columns are left as
      // they were.
      if (s >= 0 && s <= 255) merge_entry(target, x, picture_entry(private_line, static_cast<int>(s)));
    }
  }
}

void ppu_mirror_layer(const PpuState* ppu, const uint16_t* private_line, uint16_t* target, int layer, int line, int rule) {
  const PpuLayerExtension& ext = ppu->layer_extension;
  const int entry = 4 * rule + layer;
  const int hofs = ppu->regs.bg_hofs[layer];
  // The mirror range is given in layer columns, so the scroll is taken off to get picture columns:
  // 300 with a scroll of 100 is x 200.
  const int lo = ext.mirror_x0[entry] - hofs;
  const int hi = ext.mirror_x1[entry] - hofs;
  const int left = ppu_left_extent(ppu);
  const int right = ppu_right_extent(ppu);
  // Sources in the margin are usable only as far as the layer was drawn there, which can differ
  // between the two sides.
  const int drawn_first = -ppu_layer_extent(ppu, layer, line, left);
  const int drawn_last = 255 + ppu_layer_extent(ppu, layer, line, right);
  for (int x = -left; x <= 255 + right; x++) {
    // Reflects at the edge between two columns, so the edge column appears twice: with lo 10, x 9
    // reads 10 and x 8 reads 11. This differs from the mirroring in ppu_margin_fill.
    const int s = x < lo ? 2 * lo - x - 1 : x >= hi ? 2 * hi - x - 1 : x;
    // A column is reflected once only; one further out than the range is wide finds no source and
    // is left alone.
    if (s < lo || s >= hi || s < drawn_first || s > drawn_last) continue;
    merge_entry(target, x, picture_entry(private_line, s));
  }
}

//-----------------------------------------------------------------------------
// [SECTION] Layer capture
//-----------------------------------------------------------------------------

bool ppu_capture_slot_active(const PpuState* ppu, int slot, int row) {
  // The slot needs a buffer, a line size and a rectangle with some area. The row counts from 0,
  // one less than the line number.
  const PpuCaptureRect& rect = ppu->capture_rects[slot];
  return ppu->capture_buffer[slot] && ppu->capture_line_size[slot] && rect.x0 < rect.x1 && rect.y0 < rect.y1 &&
         rect.y0 <= row && row < rect.y1;
}

static uint32_t* capture_row(const PpuState* ppu, int slot, int row) {
  return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(ppu->capture_buffer[slot]) +
                                     static_cast<uint64_t>(row) * ppu->capture_line_size[slot]);
}

void ppu_clear_capture_rows(PpuState* ppu, int line) {
  const int row = line - 1;
  if (row < 0 || row >= kLastVisibleLine) return;
  // Clears whole rows, not just the rectangle, so pixels from a capture that has since moved or
  // ended do not linger.
  for (int slot = 0; slot < kPpuCaptureSlots; slot++)
    if (ppu->capture_buffer[slot] && ppu->capture_line_size[slot])
      memset(capture_row(ppu, slot, row), 0, ppu->capture_line_size[slot]);
}

uint16_t* ppu_layer_buffer(PpuState* ppu, int line, int screen, int layer) {
  if (layer >= 0 && layer < 4 && ppu_capture_slot_active(ppu, layer, line - 1)) {
    // A captured layer is drawn apart from the others, so that its pixels can be told from theirs.
    // The buffer must then go to ppu_merge_layer, or the layer would be missing from the screen.
    uint16_t* scratch = ppu->line_buffers[kPpuCaptureScratchLine + layer];
    // The scratch line serves both screens and every line, so the previous contents have to go
    // before drawing.
    memset(scratch, 0, sizeof(ppu->line_buffers[0]));
    return scratch;
  }
  return ppu->line_buffers[screen];
}

void ppu_merge_layer(PpuState* ppu, int line, int screen, int layer, uint16_t* buffer) {
  uint16_t* screen_line = ppu->line_buffers[screen];
  // Without a capture the layer was drawn straight into the screen line, and nothing is left to
  // merge.
  if (buffer == screen_line) return;
  // Only the pass for screen 0 writes the capture, so a layer shown on both screens is captured
  // once.
  if (screen == 0) ppu_capture_layer_line(ppu, layer, line);
  const PpuCaptureRect& rect = ppu->capture_rects[layer];
  const bool cut = rect.flags & 1;
  int first, end;
  ppu_line_fill_range(ppu, &first, &end);
  for (int i = first; i < end; i++) {
    const int x = i - kPpuLineOrigin;
    // With flag bit 0 the captured columns are left out of the screen, and whatever lies behind
    // the layer shows there.
    if (cut && rect.x0 <= x && x < rect.x1) continue;
    if (screen_line[i] < buffer[i]) screen_line[i] = buffer[i];
  }
}

void ppu_capture_layer_line(PpuState* ppu, int slot, int line) {
  BRINDLE_ASSERT(slot >= 0 && slot < kPpuCaptureSlots);
  const int row = line - 1;
  if (row < 0 || row >= kLastVisibleLine || !ppu->capture_buffer[slot] || !ppu->capture_line_size[slot]) return;
  const PpuCaptureRect& rect = ppu->capture_rects[slot];
  // Signed: a line narrower than 256 pixels has no margin of its own.
  const int columns = static_cast<int>(ppu->capture_line_size[slot] / 4);
  // Half of the columns beyond 256 form the left margin: 384 columns give 64, and 200 columns give
  // 0.
  const int g = std::max((columns - 256) / 2, 0);
  // Inside the rectangle, the buffer's row and the line buffers.
  const int first = std::max({static_cast<int>(rect.x0), -g, -kPpuLineOrigin});
  const int end = std::min({static_cast<int>(rect.x1), columns - g, kPpuLineBufferSize - kPpuLineOrigin});
  if (first >= end) return;
  // Sprites have a capture line of their own, filled during sprite evaluation; backgrounds are
  // read from the scratch line given out by ppu_layer_buffer.
  const uint16_t* source = ppu->line_buffers[slot == kPpuCaptureObjSlot ? kPpuObjCaptureLine : kPpuCaptureScratchLine + slot];
  // Points at picture x 0, so out[x] takes negative x for the left margin; the lower bound -g
  // keeps it inside the row.
  uint32_t* out = capture_row(ppu, slot, row) + g;
  const uint8_t* levels = ppu->brightness_table;
  for (int x = first; x < end; x++) {
    const uint16_t tag = source[x + kPpuLineOrigin];
    const uint8_t index = static_cast<uint8_t>(tag);
    uint32_t pixel = 0;
    // Index 0 is transparent and gives an all-zero pixel, while an opaque black keeps alpha 0xFF
    // and stays distinct from it.
    if (index) {
      const uint16_t color = ppu->cgram[index];
      // Red is in the low five bits of the palette colour and moves to the high end of the pixel.
      // Each channel goes through the brightness table; colour math plays no part.
      pixel = 0xFF000000u | (static_cast<uint32_t>(levels[color & 31]) << 16) |
              (static_cast<uint32_t>(levels[(color >> 5) & 31]) << 8) | levels[(color >> 10) & 31];
    }
    out[x] = pixel;
  }
}

//-----------------------------------------------------------------------------
// [SECTION] Sprite and output widening
//-----------------------------------------------------------------------------

// The widescreen sprite rules hold on `line` (status sprites of the ranges
// are pushed into the margins there).
static bool sprite_rules_on_line(const PpuWidescreenConfig& ws, int line) {
  // Tests the line being output, whereas sprite_rules_apply in the sprite code tests the sprite's
  // own Y.
  return ws.line_limit && (line < ws.line_limit || line > kLastVisibleLine - 1) &&
         (ws.sprite_range1_count || ws.sprite_range2_count);
}

bool ppu_sprite_merge_widened(const PpuState* ppu, int line) {
  const PpuWidescreenConfig& ws = ppu->widescreen;
  return (ws.widescreen & 0x80) && ppu_margin(ppu) && sprite_rules_on_line(ws, line);
}

PpuOutputWidening ppu_output_widening(const PpuState* ppu, int line) {
  // Nothing widened; the -1 stands for no band layer.
  PpuOutputWidening w = {false, false, false, false, -1};
  const PpuWidescreenConfig& ws = ppu->widescreen;
  const PpuLayerExtension& ext = ppu->layer_extension;
  if (!ppu_margin(ppu)) return w;
  // The byte is shared: bit 7 is the enable bit, and the low seven bits are the first line without
  // the BG3 widening. A value of 20 covers lines below 20.
  const int bg3_limit = ws.widescreen & 0x7F;
  w.show_bg3 = bg3_limit && bg3_limit > line;
  w.show_obj = sprite_rules_on_line(ws, line);
  // The lowest layer with a usable band on this line is taken. Unlike ppu_layer_band_rule, this
  // still tries a layer's second entry when the first has no valid columns.
  for (int layer = 0; layer < 4 && w.band_layer < 0; layer++)
    for (int i = 0; i < 2; i++) {
      const int e = 4 * i + layer;
      if (line_in(ext.band_y0[e], ext.band_y1[e], line) && ext.band_x0[e] && ext.band_x0[e] < ext.band_x1[e]) {
        w.band_layer = static_cast<int8_t>(layer);
        break;
      }
    }
  // Only with the enable bit do sprites and bands widen the output, and only then must the spans
  // be worked out again.
  if ((ws.widescreen & 0x80) && (w.show_bg3 || w.show_obj || w.band_layer >= 0)) {
    w.widened = w.spans_again = true;
    return w;
  }
  bool range = false;
  for (int layer = 0; layer < 4; layer++) range = range || in_repeat_range(ext, layer, line) || in_stretch_range(ext, layer, line);
  // On this path spans_again stays false; BG3 or a repeat or stretch range is enough to widen the
  // line.
  w.widened = w.show_bg3 || range;
  return w;
}

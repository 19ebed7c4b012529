/*
 * Produces the n scaled rows of one source line by one of three routes: zeroing them, replicating
 * the finished frame row, or sampling the mode 7 plane again. ppu_output_line_scaled checks the
 * configuration, and resample_mode7 decides between the last two routes. The sampling route marks
 * which layers the windows let through at each column, takes plane positions from ppu_mode7_setup
 * and composes every texel with the sprite tags in the OBJ line buffer. It therefore needs the
 * registers, VRAM and sprite line still as they were when the line was drawn.
 */
#include "core/ppu/ppu_scaled_output.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "core/ppu/ppu.h"
#include "core/ppu/ppu_internal.h"
#include "core/ppu/ppu_render.h"
#include "core/ppu/ppu_windows.h"

namespace {

// Visibility bits of one picture x.
constexpr uint8_t kBg1Main = 1 << 0;
constexpr uint8_t kBg1Sub = 1 << 1;
constexpr uint8_t kObjMain = 1 << 2;
constexpr uint8_t kObjSub = 1 << 3;
constexpr uint8_t kInsideColorWindow = 1 << 4;

// Sprites take bit 4 in TM, TS, TMW and TSW, after the backgrounds at bits 0 to 3.
constexpr int kLayerObj = 4;
// Rank 5 in the top nibble puts the plane above sprites of priority 0 (rank 2) and below those of
// priority 1 (rank 6). The low byte is free for the texel, which is the palette index.
constexpr uint16_t kMode7Tag = 0x5000;

uint32_t* scaled_row(const PpuState* ppu, uint32_t row) {
  // The stride counts bytes, so the offset is applied to a byte pointer before the cast back to
  // pixels.
  return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(ppu->scaled_base) + row * ppu->scaled_stride);
}

void zero_rows(const PpuState* ppu, uint32_t first_row, uint32_t n) {
  const size_t bytes = static_cast<size_t>(n) * ppu->scaled_width * sizeof(uint32_t);
  for (uint32_t u = 0; u < n; u++) memset(scaled_row(ppu, first_row + u), 0, bytes);
}

bool capture_slot_active(const PpuState* ppu, int row) {
  for (int slot = 0; slot < kPpuCaptureSlots; slot++) {
    const PpuCaptureRect& rect = ppu->capture_rects[slot];
    if (ppu->capture_buffer[slot] && ppu->capture_line_size[slot] && rect.x0 < rect.x1 && rect.y0 < rect.y1 &&
        rect.y0 <= row && row < rect.y1)
      return true;
  }
  return false;
}

// Whether the line is drawn by the plain mode 7 plane alone, so sampling the
// plane again at the finer positions shows what the line renderer would.
bool resample_mode7(const PpuState* ppu, int line, uint32_t n) {
  const PpuRegisters& r = ppu->regs;
  // With n 1 the sample positions are the whole pixels the frame already holds, so a copy does.
  // INIDISP bit 7 is forced blank.
  if (n < 2 || (r.bgmode & 7) != 7 || (r.inidisp & 0x80)) return false;
  // The high nibble is the block size minus one: at 0 a mosaic block is a single pixel and changes
  // nothing.
  const bool bg1_mosaic = (r.mosaic & 1) && (r.mosaic >> 4) > 0;
  // SETINI bits 6, 3 and 0 are EXTBG, pseudo-hires and interlace; CGWSEL bit 0 is direct colour.
  if ((r.setini & (0x40 | 0x08 | 0x01)) || (r.cgwsel & 1) || bg1_mosaic) return false;
  if (ppu->post_compose_hook || (ppu->widescreen.widescreen & 0x80)) return false;
  return !capture_slot_active(ppu, line - 1);
}

// Sets `bit` over the picture x range of every span of `layer` that is drawn:
// outside the window region when `windowed`, else every span.
void mark_spans(const PpuState* ppu, uint8_t* visible, int layer, int line, bool windowed, uint8_t bit) {
  PpuSpanList spans;
  ppu_window_spans(ppu, &spans, layer, line, ppu_left_extent(ppu), ppu_right_extent(ppu));
  for (int i = 0; i < spans.count; i++) {
    // Mask bit i says that span i lies inside the window region, where a windowed layer is not
    // shown.
    if (windowed && ((spans.mask >> i) & 1)) continue;
    for (int x = spans.edges[i]; x < spans.edges[i + 1]; x++) visible[x + kPpuLineOrigin] |= bit;
  }
}

void mark_layer(const PpuState* ppu, uint8_t* visible, int layer, int line, uint8_t main_bit, uint8_t sub_bit) {
  const PpuRegisters& r = ppu->regs;
  const uint8_t bit = static_cast<uint8_t>(1u << layer);
  // A layer switched off here gets no bits, so its columns fall through to the backdrop in
  // mode7_rows.
  if (!(g_ppu_layer_mask & bit)) return;
  if (r.tm & bit) mark_spans(ppu, visible, layer, line, r.tmw & bit, main_bit);
  if (r.ts & bit) mark_spans(ppu, visible, layer, line, r.tsw & bit, sub_bit);
}

void color_window_bits(const PpuState* ppu, uint8_t* visible, int line) {
  PpuSpanList spans;
  // Here the spans with their mask bit set are the ones marked, the reverse of mark_spans.
  ppu_window_spans(ppu, &spans, kPpuWindowColor, line, ppu_left_extent(ppu), ppu_right_extent(ppu));
  for (int i = 0; i < spans.count; i++)
    if ((spans.mask >> i) & 1)
      for (int x = spans.edges[i]; x < spans.edges[i + 1]; x++) visible[x + kPpuLineOrigin] |= kInsideColorWindow;
}

// The texel at whole plane coordinates, 0 transparent. `inside` says whether
// both lie in the 1024 x 1024 field; x and y hold their low 10 bits.
uint8_t fetch_texel(const PpuState* ppu, const uint16_t* vram, uint32_t x, uint32_t y, bool inside) {
  const uint8_t m7sel = ppu->regs.m7sel;
  const uint32_t fine = (y & 7) * 8 + (x & 7);
  if (inside || !(m7sel & 0x80)) {
    // The map sits in the low bytes of the VRAM words, 128 tiles to a row, and the texels in the
    // high bytes, 64 words to a tile. Texel (13, 10) reads map word 1 * 128 + 1 = 129 and fine
    // offset 2 * 8 + 5 = 21.
    const uint32_t tile = vram[((y >> 3) * 128 + (x >> 3)) & 0x7FFF] & 0xFF;
    return static_cast<uint8_t>(vram[(tile * 64 + fine) & 0x7FFF] >> 8);
  }
  // Outside the field with wrapping off, M7SEL bit 6 chooses between tile 0 repeated and
  // transparency.
  return (m7sel & 0x40) ? static_cast<uint8_t>(vram[fine] >> 8) : 0;
}

// A coordinate far beyond the integer range: outside the field, and its low
// 10 bits from the floored value.
bool huge_coordinate(double value, uint32_t* low_bits) {
  // Infinity and NaN have no position in the plane; low_bits is left as it was.
  if (!std::isfinite(value)) return false;
  double wrapped = std::fmod(std::floor(value), 1024.0);
  // fmod keeps the sign of its first operand: -2147483649 leaves -1, which becomes 1023.
  if (wrapped < 0) wrapped += 1024.0;
  *low_bits = static_cast<uint32_t>(wrapped) & 1023;
  return true;
}

// NaN fails both comparisons and so counts as out of range, which keeps it away from the integer
// casts.
bool in_int_range(double value) { return value >= static_cast<double>(INT_MIN) && value <= static_cast<double>(INT_MAX); }

void mode7_rows(PpuState* ppu, int line, uint32_t n) {
  uint8_t visible[kPpuLineBufferSize] = {};
  mark_layer(ppu, visible, 0, line, kBg1Main, kBg1Sub);
  mark_layer(ppu, visible, kLayerObj, line, kObjMain, kObjSub);
  color_window_bits(ppu, visible, line);

  PpuMode7Params params;
  ppu_mode7_setup(&params, &ppu->regs, ppu->regs.m7sel, line);
  const uint16_t* vram = ppu->alternate_vram ? ppu->alternate_vram : ppu->vram;
  const uint16_t* obj_line = ppu->line_buffers[kPpuObjLine];
  const int margin = ppu_margin(ppu);
  // The scaled row is as wide as the frame's: extents beyond the margin
  // have no columns there.
  const int left = std::min(ppu_left_extent(ppu), margin);
  const int right = std::min(ppu_right_extent(ppu), margin);
  // The rightmost sample of a row; with right 0 and n 4 it is 255.75.
  const double last_x = 255 + right + static_cast<double>(n - 1) / n;

  for (uint32_t u = 0; u < n; u++) {
    const uint32_t row_index = static_cast<uint32_t>(line - 1) * n + u;
    uint32_t* row = scaled_row(ppu, row_index);
    // Columns between an extent and the margin are not visited below and keep this zero.
    memset(row, 0, static_cast<size_t>(n) * ppu->scaled_width * sizeof(uint32_t));
    // Row 0 samples the line's top edge; with n 4 the others lie 0.25, 0.5 and 0.75 of a line
    // further down.
    const double down = static_cast<double>(u) / n;
    const double row_x = params.start_x + down * params.x_step_y;
    const double row_y = params.start_y + down * params.y_step_y;
    // The integer path needs every sample of the row in range: the row's
    // two ends bound them all.
    const bool whole =
        in_int_range(row_x - left * params.x_step_x) && in_int_range(row_x + last_x * params.x_step_x) &&
        in_int_range(row_y - left * params.y_step_x) && in_int_range(row_y + last_x * params.y_step_x);
    // No coordinate in int range can floor to INT64_MIN, so the first sample always fetches its
    // texel.
    int64_t last_ix = INT64_MIN, last_iy = INT64_MIN;
    uint8_t texel = 0;
    // Neighbouring samples mostly share texel, layers and sprite: their
    // pixel is the same too.
    uint64_t last_key = UINT64_MAX;
    // Read only after a key match. A key fills 32 bits, so the initial UINT64_MAX cannot match and
    // the first sample is always composed.
    uint32_t last_pixel = 0;
    for (int x = -left; x <= 255 + right; x++) {
      const uint8_t bits = visible[x + kPpuLineOrigin];
      const uint16_t obj = obj_line[x + kPpuLineOrigin];
      uint32_t* out = row + static_cast<size_t>(n) * static_cast<size_t>(x + margin);
      for (uint32_t j = 0; j < n; j++) {
        const double along = x + static_cast<double>(j) / n;
        const double plane_x = row_x + along * params.x_step_x;
        const double plane_y = row_y + along * params.y_step_x;
        if (whole) {
          const int64_t ix = static_cast<int64_t>(std::floor(plane_x));
          const int64_t iy = static_cast<int64_t>(std::floor(plane_y));
          if (ix != last_ix || iy != last_iy) {
            last_ix = ix;
            last_iy = iy;
            const bool inside = ix >= 0 && ix < 1024 && iy >= 0 && iy < 1024;
            // The cast keeps the low bits of a negative coordinate, so -1 becomes 1023 and wraps
            // to the far edge.
            texel = fetch_texel(ppu, vram, static_cast<uint32_t>(ix) & 1023, static_cast<uint32_t>(iy) & 1023, inside);
          }
        } else {
          uint32_t low_x = 0, low_y = 0;
          bool inside = false;
          bool finite = true;
          // Each sample is tested by itself here, since a row may leave the int range part way
          // along. If either coordinate is out of range, inside stays false and M7SEL decides what
          // shows.
          if (in_int_range(plane_x) && in_int_range(plane_y)) {
            const int64_t ix = static_cast<int64_t>(std::floor(plane_x));
            const int64_t iy = static_cast<int64_t>(std::floor(plane_y));
            low_x = static_cast<uint32_t>(ix) & 1023;
            low_y = static_cast<uint32_t>(iy) & 1023;
            inside = ix >= 0 && ix < 1024 && iy >= 0 && iy < 1024;
          } else {
            if (in_int_range(plane_x))
              low_x = static_cast<uint32_t>(static_cast<int64_t>(std::floor(plane_x))) & 1023;
            else
              finite = huge_coordinate(plane_x, &low_x);
            if (in_int_range(plane_y))
              low_y = static_cast<uint32_t>(static_cast<int64_t>(std::floor(plane_y))) & 1023;
            else
              finite = huge_coordinate(plane_y, &low_y) && finite;
          }
          texel = finite ? fetch_texel(ppu, vram, low_x, low_y, inside) : 0;
        }
        const uint64_t key = texel | (uint64_t{bits} << 8) | (uint64_t{obj} << 16);
        if (key == last_key) {
          out[j] = last_pixel;
          continue;
        }
        last_key = key;
        const uint16_t mode7 = texel ? static_cast<uint16_t>(kMode7Tag + texel) : kPpuBackdropTag;
        uint16_t main = (bits & kBg1Main) ? mode7 : kPpuBackdropTag;
        // Tags compare as plain integers with the rank on top: sprite tag 0x2681 loses to texel
        // tag 0x5001, while 0x6681 wins.
        if ((bits & kObjMain) && obj > main) main = obj;
        uint16_t sub = (bits & kBg1Sub) ? mode7 : kPpuBackdropTag;
        if ((bits & kObjSub) && obj > sub) sub = obj;
        // The main tag goes in whole, with its layer bits; the sub pixel is cut down to its
        // palette index.
        last_pixel = ppu_color_to_pixel(ppu, main, static_cast<uint8_t>(sub), (bits & kInsideColorWindow) != 0);
        out[j] = last_pixel;
      }
    }
  }
}

void copy_rows(const PpuState* ppu, int line, uint32_t n) {
  const uint32_t* source = ppu_frame_row(ppu, line - 1);
  const uint32_t width = ppu->scaled_width;
  const uint32_t first = static_cast<uint32_t>(line - 1) * n;
  uint32_t* row = scaled_row(ppu, first);
  // Fills the first scaled row completely, because the rows below are copied from it. With n 3,
  // source pixel 10 fills columns 30 to 32.
  for (uint32_t x = 0; x < width; x++)
    for (uint32_t j = 0; j < n; j++) row[x * n + j] = source[x];
  for (uint32_t u = 1; u < n; u++) memcpy(scaled_row(ppu, first + u), row, static_cast<size_t>(n) * width * sizeof(uint32_t));
}

}  // namespace

void ppu_mode7_setup(PpuMode7Params* params, const PpuRegisters* regs, uint8_t m7sel, int line) {
  const double x0 = ppu_mode7_sign13(regs->m7x);
  const double y0 = ppu_mode7_sign13(regs->m7y);
  // The offset from the centre is taken after both values are sign-extended from 13 bits, and only
  // the difference is clipped.
  const double dx = ppu_mode7_clip10(ppu_mode7_sign13(regs->m7hofs) - ppu_mode7_sign13(regs->m7x));
  const double dy = ppu_mode7_clip10(ppu_mode7_sign13(regs->m7vofs) - ppu_mode7_sign13(regs->m7y));
  const double a = regs->m7a, b = regs->m7b, c = regs->m7c, d = regs->m7d;
  const double y = dy + ((m7sel & 2) ? 255 - line : line);
  // The matrix entries carry 8 fraction bits, hence the division by 256. Doubles keep the fraction
  // of the sum, which the finer sample positions need.
  params->start_x = (y * b + dx * a) / 256 + x0;
  params->start_y = (y * d + dx * c) / 256 + y0;
  params->x_step_x = a / 256;
  params->y_step_x = c / 256;
  params->x_step_y = b / 256;
  params->y_step_y = d / 256;
  params->m7sel = m7sel;
  if (m7sel & 1) {
    // A horizontal flip starts at the far end and walks back: with a = 256 the start moves 255
    // texels on, and picture x 255 lands on the unflipped start.
    params->x_step_x = -params->x_step_x;
    params->y_step_x = -params->y_step_x;
    params->start_x += 255 * a / 256;
    params->start_y += 255 * c / 256;
  }
  if (m7sel & 2) {
    params->x_step_y = -params->x_step_y;
    params->y_step_y = -params->y_step_y;
  }
}

void ppu_output_line_scaled(PpuState* ppu, int32_t line) {
  if (!ppu || !ppu->scaled_base || line < 1 || line > kLastVisibleLine) return;
  if (ppu->scaled_height < static_cast<uint32_t>(line)) return;
  const uint32_t n = ppu->scaled_scale;
  if (n == 0) return;
  const uint32_t width = ppu->scaled_width;
  // Both routes below rely on the frame's own row width for their columns, and the copy reads four
  // bytes for each pixel of it. Zeroing keeps an older picture from staying in these rows.
  if (!ppu->pixels || width != static_cast<uint32_t>(ppu_row_width(ppu)) || ppu->pitch < 4 * width) {
    zero_rows(ppu, static_cast<uint32_t>(line - 1) * n, n);
    return;
  }
  if (resample_mode7(ppu, line, n))
    mode7_rows(ppu, line, n);
  else
    copy_rows(ppu, line, n);
}

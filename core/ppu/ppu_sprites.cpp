/*
 * Turns OAM into tagged pixels in the OBJ line buffer, one row per call. ppu_evaluate_sprites
 * builds a 128-bit set of the sprites covering the row, rotates it into selection order, and
 * stores the chosen sprites with their final X. It then walks that list backwards and decodes each
 * eight-pixel column from VRAM. X passes through ppu_sprite_x first and ppu_sprite_edge_push
 * second, both steered by the widescreen settings. ppu_update_sprite_tracker maintains the motion
 * counters that decide whether a sprite may show while entering from the left.
 */
#include "core/ppu/ppu_sprites.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/machine/machine.h"
#include "core/ppu/ppu.h"
#include "core/ppu/ppu_internal.h"
#include "core/ppu/ppu_render.h"
#include "host/base/env_switch.h"

const PpuObjSize kPpuObjSizeTable[8][2] = {
    {{8, 8}, {16, 16}},   {{8, 8}, {32, 32}},   {{8, 8}, {64, 64}},   {{16, 16}, {32, 32}},
    {{16, 16}, {64, 64}}, {{32, 32}, {64, 64}}, {{16, 32}, {32, 64}}, {{16, 32}, {32, 32}},
};

namespace {

constexpr int kSpriteLimit = 32;
// Counts columns, not sprites: a 64-pixel sprite wholly in range uses 8 of the 34.
constexpr int kTileLimit = 34;

bool bit_of(const uint8_t* set, int sprite) { return (set[sprite >> 3] >> (sprite & 7)) & 1; }

// Each sprite has two OAM words: X (low byte) and Y (high byte) in the first, tile number and
// attributes in the second.
int sprite_y(const PpuState* ppu, int sprite) { return ppu->oam[sprite * 2] >> 8; }

PpuObjSize sprite_size(const PpuState* ppu, int sprite) {
  // The high table holds two bits a sprite, X bit 8 below the size bit. Sprite 5 has its size in
  // byte 1, bit 3.
  const bool large = (ppu->oam_high[sprite >> 2] >> (2 * (sprite & 3) + 1)) & 1;
  return kPpuObjSizeTable[(ppu->regs.obsel >> 5) & 7][large ? 1 : 0];
}

bool in_sprite_ranges(const PpuWidescreenConfig& ws, int sprite) {
  // A range covers start up to start + count - 1, so a count of 0 matches no sprite.
  const int start1 = ws.sprite_range1_start;
  const int start2 = ws.sprite_range2_start;
  return (sprite >= start1 && sprite < start1 + ws.sprite_range1_count) ||
         (sprite >= start2 && sprite < start2 + ws.sprite_range2_count);
}

// Whether the widescreen sprite rules apply to this sprite at all.
bool sprite_rules_apply(const PpuState* ppu, int sprite) {
  const PpuWidescreenConfig& ws = ppu->widescreen;
  // A line limit of 0 turns the rules off for every sprite.
  if (!ws.line_limit) return false;
  const int y = sprite_y(ppu, sprite);
  // A sprite with Y past the picture can wrap round and show at the top, so it counts as one of
  // the upper sprites.
  return (y < ws.line_limit || y >= kLastVisibleLine) && in_sprite_ranges(ws, sprite);
}

// Left and right limits: the extents, or the whole margin for status sprites.
void sprite_limits(const PpuState* ppu, int sprite, int* left, int* right) {
  *left = ppu_left_extent(ppu);
  *right = ppu_right_extent(ppu);
  if ((ppu->widescreen.widescreen & 0x80) && sprite_rules_apply(ppu, sprite)) *left = *right = ppu_margin(ppu);
}

bool moving(const PpuState* ppu, int sprite) {
  return ppu->tracker_enable && ppu->tracker_motion.counter[sprite] != 0;
}

// On unless BRINDLE_WS_OBJ_EDGE_CLIP begins with "0"; read at the first
// sprite column drawn in the process.
bool edge_clip_enabled() {
  // -1 means not read yet; once set, later changes to the environment have no effect.
  static int cached = -1;
  if (cached < 0) {
    const char* text = env_text("BRINDLE_WS_OBJ_EDGE_CLIP");
    cached = (text && text[0] == '0') ? 0 : 1;
  }
  return cached != 0;
}

// Bit s of the set (sprite s % 64 of word s / 64) for every sprite whose
// rows cover `row`; heights[1] for large sprites.
void sprites_covering_row(const PpuState* ppu, int row, const int heights[2], uint64_t set[2]) {
#if defined(__SSE2__)
  // Eight sprites a step: Y is the high byte of each even OAM word.
  const __m128i row_lanes = _mm_set1_epi16(static_cast<int16_t>(row));
  const __m128i small = _mm_set1_epi16(static_cast<int16_t>(heights[0]));
  const __m128i large = _mm_set1_epi16(static_cast<int16_t>(heights[1]));
  // Entry s is bit 2s + 1 of the group's size word, the size bit of its sprite s.
  const __m128i large_bits = _mm_setr_epi16(2, 8, 32, 128, 0x200, 0x800, 0x2000, static_cast<int16_t>(0x8000));
  const __m128i byte = _mm_set1_epi16(0xFF);
  for (int word = 0; word < 2; word++) {
    uint64_t bits = 0;
    for (int group = 8 * word; group < 8 * word + 8; group++) {
      const __m128i* words = reinterpret_cast<const __m128i*>(ppu->oam + 16 * group);
      // Each 32-bit lane is one sprite's two words. Shifting left by 16 and right by 24 leaves the
      // high byte of the first word, and values up to 255 pass the signed pack unchanged.
      const __m128i y = _mm_packs_epi32(_mm_srli_epi32(_mm_slli_epi32(_mm_loadu_si128(words), 16), 24),
                                        _mm_srli_epi32(_mm_slli_epi32(_mm_loadu_si128(words + 1), 16), 24));
      uint16_t size_bits;  // the eight sprites' two bits each
      memcpy(&size_bits, ppu->oam_high + 2 * group, sizeof size_bits);
      const __m128i is_large =
          _mm_cmpeq_epi16(_mm_and_si128(_mm_set1_epi16(static_cast<int16_t>(size_bits)), large_bits), large_bits);
      const __m128i height = _mm_or_si128(_mm_and_si128(is_large, large), _mm_andnot_si128(is_large, small));
      // The distance is taken modulo 256, so sprites wrap from the bottom to the top: row 3 with Y
      // 250 gives 9, the sprite's tenth line.
      const __m128i line_in_sprite = _mm_and_si128(_mm_sub_epi16(row_lanes, y), byte);
      const __m128i covers = _mm_cmplt_epi16(line_in_sprite, height);
      // Packing to bytes leaves one mask bit per sprite in bits 0 to 7; the zero half keeps the
      // bits above them clear.
      const uint32_t covering = static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(covers, _mm_setzero_si128())));
      bits |= static_cast<uint64_t>(covering) << (8 * (group & 7));
    }
    set[word] = bits;
  }
#else
  set[0] = set[1] = 0;
  for (int sprite = 0; sprite < 128; sprite++) {
    const int large = (ppu->oam_high[sprite >> 2] >> (2 * (sprite & 3) + 1)) & 1;
    // Same wrapping test as the vector path; both have to yield the same set.
    if (((row - sprite_y(ppu, sprite)) & 255) < heights[large]) set[sprite >> 6] |= uint64_t{1} << (sprite & 63);
  }
#endif
}

// Bit n of the set becomes bit (n + k) % 128 of the old one.
void rotate_right(uint64_t set[2], int k) {
  // Swapping the words is a rotation by 64, which leaves a shift below 64: k 70 becomes a swap and
  // a shift by 6.
  if (k >= 64) {
    const uint64_t low = set[0];
    set[0] = set[1];
    set[1] = low;
    k -= 64;
  }
  // With k 0 the shifts by 64 - k below would be undefined.
  if (!k) return;
  const uint64_t low = set[0];
  set[0] = (set[0] >> k) | (set[1] << (64 - k));
  set[1] = (set[1] >> k) | (low << (64 - k));
}

// Pixel j of `pixels` (byte j) as tag_base | colour over out[j] where it is
// not transparent.
inline void write_obj_column(uint16_t* out, uint64_t pixels, uint16_t tag_base) {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i colors = _mm_unpacklo_epi8(_mm_cvtsi64_si128(static_cast<int64_t>(pixels)), zero);
  const __m128i transparent = _mm_cmpeq_epi16(colors, zero);
  const __m128i tags = _mm_or_si128(colors, _mm_set1_epi16(static_cast<int16_t>(tag_base)));
  // All eight entries are loaded and stored, even under transparent pixels, so the caller must
  // make sure the whole column lies inside the buffer.
  const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                   _mm_or_si128(_mm_and_si128(transparent, old), _mm_andnot_si128(transparent, tags)));
#else
  for (int j = 0; j < 8; j++) {
    const int color = static_cast<int>(pixels >> (8 * j)) & 0xF;
    if (color) out[j] = static_cast<uint16_t>(tag_base | color);
  }
#endif
}

// A sprite chosen for the row, with X after the edge push, so that drawing uses the very position
// that selection tested.
struct Selected {
  uint8_t sprite;
  int16_t x;
};

}  // namespace

int ppu_sprite_x(const PpuState* ppu, int sprite) {
  const bool x_high = ppu->oam_high[sprite >> 2] >> (2 * (sprite & 3)) & 1;
  const int x9 = (ppu->oam[sprite * 2] & 0xFF) | (x_high ? 0x100 : 0);
  // With a right extent of 64, X 300 stays 300 and X 400 becomes -112. When wrap_flag is set, X
  // from 256 up stays on the right only for sprites marked in sprite_wrap; any other 300 becomes
  // -212.
  if (x9 < 256 + ppu_right_extent(ppu) && (!x_high || !ppu->wrap_flag || bit_of(ppu->sprite_wrap, sprite))) return x9;
  return x9 - 512;
}

int ppu_sprite_edge_push(const PpuState* ppu, int sprite, int x) {
  if (!sprite_rules_apply(ppu, sprite)) return x;
  const PpuWidescreenConfig& ws = ppu->widescreen;
  const bool enable = ws.widescreen & 0x80;
  const int left_push = enable ? ppu_margin(ppu) : ppu_left_extent(ppu);
  const int right_push = enable ? ppu_margin(ppu) : ppu_right_extent(ppu);
  // Only sprites near the screen edges move; those already in a margin keep their place. With a
  // low threshold of 16 and a push of 64, X 5 becomes -59.
  if (x >= 0 && x < ws.x_low_threshold) return x - left_push;
  if (x >= ws.x_high_threshold && x <= 255) return x + right_push;
  return x;
}

bool ppu_evaluate_sprites(PpuState* ppu, int32_t row) {
  const PpuRegisters& r = ppu->regs;
  const bool no_limits = ppu->render_flags & kPpuRenderNoSpriteLimits;
  const bool obj_interlace = r.setini & 2;
  const uint16_t* vram = ppu->alternate_vram ? ppu->alternate_vram : ppu->vram;

  // Room for all 128 sprites, since the limit of 32 may be lifted.
  Selected selected[128];
  int count = 0;
  // OAMADD counts words and a sprite takes two here, so the shift gives the sprite number: OAMADDL
  // 20 starts at sprite 10.
  const int first = (r.oamaddh & 0x80) ? (r.oamaddl >> 1) & 127 : 0;
  const PpuObjSize* sizes = kPpuObjSizeTable[(r.obsel >> 5) & 7];
  // With OBJ interlace a field shows every other sprite row, so a sprite covers half as many
  // lines.
  const int heights[2] = {obj_interlace ? sizes[0].height / 2 : sizes[0].height,
                          obj_interlace ? sizes[1].height / 2 : sizes[1].height};
  // False once the sprite limit ends the selection.
  auto select = [&](int sprite) {
    const int large = (ppu->oam_high[sprite >> 2] >> (2 * (sprite & 3) + 1)) & 1;
    const int width = sizes[large].width;
    int x = ppu_sprite_x(ppu, sprite);
    int left_limit, right_limit;
    sprite_limits(ppu, sprite, &left_limit, &right_limit);
    // Sprites parked just off the left edge stay hidden in the margin unless
    // they are moving in.
    if (ppu->hide_off_left && x < 0 && x + width <= 0 && x + width > -left_limit &&
        !bit_of(ppu->sprite_exempt, sprite) && !moving(ppu, sprite))
      return true;
    // The push follows the hiding test above, which must see the position the game set.
    x = ppu_sprite_edge_push(ppu, sprite, x);
    // A sprite wholly beyond the left limit is dropped before the count is checked, so it neither
    // uses a slot nor raises range-over.
    if (x + width <= -left_limit) return true;
    if (count == kSpriteLimit && !no_limits) {
      ppu->range_over = 1;
      return false;
    }
    selected[count++] = {static_cast<uint8_t>(sprite), static_cast<int16_t>(x)};
    return true;
  };
  uint64_t covering[2];
  sprites_covering_row(ppu, row, heights, covering);
  rotate_right(covering, first);
  // Bit n of the rotated set is sprite first + n: selection order.
  bool open = true;
  // Each step takes the lowest set bit and then clears it. The mask with 127 continues past the
  // last sprite: with first 126, bit 3 is sprite 1.
  for (int word = 0; word < 2 && open; word++)
    for (uint64_t bits = covering[word]; bits && open; bits &= bits - 1)
      open = select((first + 64 * word + std::countr_zero(bits)) & 127);

  uint16_t* obj_line = ppu->line_buffers[kPpuObjLine];
  uint16_t* capture_line = ppu->line_buffers[kPpuObjCaptureLine];
  const PpuCaptureRect& rect = ppu->capture_rects[kPpuCaptureObjSlot];
  const bool capture_row = ppu->capture_buffer[kPpuCaptureObjSlot] && ppu->capture_line_size[kPpuCaptureObjSlot] &&
                           rect.x0 < rect.x1 && rect.y0 < rect.y1 && rect.y0 <= row && row < rect.y1;
  int tiles = 0;
  bool drew = false;
  // Going backwards lets earlier selected sprites overwrite later ones. It also means that the
  // tile limit cuts off the earliest selected sprites.
  for (int s = count - 1; s >= 0; s--) {
    const int sprite = selected[s].sprite;
    const int x = selected[s].x;
    const PpuObjSize size = sprite_size(ppu, sprite);
    const uint16_t attributes = ppu->oam[sprite * 2 + 1];
    const int tile = attributes & 0xFF;
    const bool hflip = attributes & 0x4000;
    const bool vflip = attributes & 0x8000;
    const int palette = (attributes >> 9) & 7;
    const int priority = (attributes >> 12) & 3;
    // Priority 2 and palette 5 give 0xA000 | 0x400 | 0x80 | 0x50 = 0xA4D0; colour 3 then makes
    // 0xA4D3, whose low byte 211 is the CGRAM index.
    const uint16_t tag_base = static_cast<uint16_t>(((4 * priority + 2) << 12) | ((palette >= 4 ? 4 : 6) << 8) | 0x80 |
                                                    (palette << 4));
    int y = (row - sprite_y(ppu, sprite)) & 255;
    if (obj_interlace) y = ppu->interlace_field ? 2 * y : 2 * y + 1;
    // Flipped against the full height, so this has to come after the interlace doubling.
    if (vflip) y = size.height - 1 - y;
    uint32_t name_base = (r.obsel & 7) * 8192u;
    // Tile bit 8 selects the second table, 1 to 4 steps of 4096 words after the first, as OBSEL
    // bits 3 and 4 say.
    if (attributes & 0x100) name_base += (((r.obsel >> 3) & 3) + 1) * 4096u;
    int left_limit, right_limit;
    sprite_limits(ppu, sprite, &left_limit, &right_limit);
    const bool clip_left = ppu->hide_off_left && !bit_of(ppu->sprite_exempt, sprite) && !moving(ppu, sprite);
    const bool captured = capture_row && rect.sprite_count && sprite >= rect.first_sprite &&
                          sprite < rect.first_sprite + rect.sprite_count;

    for (int k = 0; k < size.width; k += 8) {
      const int column_x = x + k;
      // A column counts as soon as one of its pixels is in range: with a left limit of 0 the first
      // possible column is -7.
      if (!(column_x > -left_limit - 8 && column_x < 256 + right_limit)) continue;
      // Counted before the pixels are fetched, so transparent columns use up the limit as well.
      if (++tiles > kTileLimit && !no_limits) {
        ppu->time_over = 1;
        return drew;
      }
      drew = true;
      const bool clip = clip_left && edge_clip_enabled();
      // A flipped sprite takes its tiles from the right: at width 32, k 0 reads tile column 3.
      const int c = hflip ? (size.width - 1 - k) / 8 : k / 8;
      // Moving right wraps within a row of 16 tiles: tile 0x1F plus one column is 0x10, not 0x20.
      // Moving down adds 16 for every eight pixel rows.
      const uint32_t tile_word = static_cast<uint32_t>(((tile & 0xF0) + 16 * (y / 8)) + ((tile + c) & 0x0F));
      const uint32_t address = (name_base + 16 * tile_word + (y & 7)) & 0x7FFF;
      // A 16-colour tile keeps its second pair of bit planes eight words after the first.
      const uint16_t planes[2] = {vram[address], vram[(address + 8) & 0x7FFF]};
      const uint64_t pixels = ppu_tile_row_pixels(planes, 2, hflip);
      if (!pixels) continue;
      // The whole column may be stored at once only if it fits the buffer and needs neither
      // capture nor clipping; otherwise each pixel is tested below.
      if (!captured && column_x >= -kPpuLineOrigin && column_x + 8 <= kPpuLineBufferSize - kPpuLineOrigin &&
          !(clip && column_x < 0)) {
        write_obj_column(obj_line + column_x + kPpuLineOrigin, pixels, tag_base);
        continue;
      }
      for (int j = 0; j < 8; j++) {
        const int px = column_x + j;
        if (px < -kPpuLineOrigin || px >= kPpuLineBufferSize - kPpuLineOrigin) continue;
        if (clip && px < 0) continue;
        const int color = static_cast<int>(pixels >> (8 * j)) & 0xF;
        if (!color) continue;
        const uint16_t tag = static_cast<uint16_t>(tag_base | color);
        // Captured pixels go to the capture line too; flag bit 0 then keeps them off the normal
        // sprite line.
        if (captured && rect.x0 <= px && px < rect.x1) {
          capture_line[px + kPpuLineOrigin] = tag;
          if (rect.flags & 1) continue;
        }
        obj_line[px + kPpuLineOrigin] = tag;
      }
    }
  }
  return drew;
}

void ppu_update_sprite_tracker(PpuState* ppu) {
  PpuSpriteMotion& motion = ppu->tracker_motion;
  for (int sprite = 0; sprite < 128; sprite++) {
    const int x = ppu_sprite_x(ppu, sprite);
    const bool large = (ppu->oam_high[sprite >> 2] >> (2 * (sprite & 3) + 1)) & 1;
    // Size, tile, attributes and Y together identify what a sprite shows. A change in any of them
    // is taken as a new object and restarts its motion count, even if X moved by a small step.
    const uint32_t identity = (static_cast<uint32_t>(large) << 24) | (static_cast<uint32_t>(ppu->oam[sprite * 2 + 1]) << 8) |
                              static_cast<uint32_t>(sprite_y(ppu, sprite));
    const uint8_t bit = static_cast<uint8_t>(1u << (sprite & 7));
    if ((motion.seen[sprite >> 3] & bit) && ppu->tracker_identity[sprite] == identity) {
      const int step = x - ppu->tracker_x[sprite];
      // A jump of more than 31 pixels counts as a relocation, not as motion.
      if (step == 0 || step > 31 || step < -31) {
        if (motion.counter[sprite]) motion.counter[sprite]--;
      } else {
        // After its last small step a sprite still counts as moving for three standing frames; the
        // fourth brings the counter to 0.
        motion.counter[sprite] = 4;
      }
    } else {
      // The first frame of an object only records its X, so motion can be seen from the second
      // frame on.
      motion.counter[sprite] = 0;
      motion.seen[sprite >> 3] |= bit;
    }
    ppu->tracker_x[sprite] = static_cast<int16_t>(x);
    ppu->tracker_identity[sprite] = identity;
  }
}

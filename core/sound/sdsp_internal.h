// Private to the S-DSP and its tests: the Gaussian interpolation of one
// output sample and the echo's FIR filter, each in the portable form and,
// where the compiler targets SSE2, in the vector form the generator uses.
// Both give the same result for every input; the tests hold them to it.
#pragma once

#include <cstdint>

#include "core/sound/sdsp.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The four weights of each interpolation index i in the order of the taps,
// oldest sample first: table entries 255-i, 511-i, 256+i and i.
struct DspGaussTaps {
  alignas(8) int16_t weights[256][4];
};
extern const DspGaussTaps kDspGaussTaps;

// Clamping is rare: one comparison decides, the bound comes from the sign.
inline int dsp_clamp16(int value) { return static_cast<int16_t>(value) == value ? value : (value >> 31) ^ 0x7FFF; }

// The interpolated sample over s[0..3] at interpolation index `index` (0-255):
// the first three taps wrap at 16 bits; only the last one is clamped.
inline int dsp_interpolate_portable(const int16_t* s, unsigned index) {
  const int16_t* w = kDspGaussTaps.weights[index];
  int sum = ((s[0] * w[0]) >> 10) + ((s[1] * w[1]) >> 10) + ((s[2] * w[2]) >> 10);
  sum = static_cast<int16_t>(sum);
  sum += (s[3] * w[3]) >> 10;
  return dsp_clamp16(sum) >> 1;
}

inline int dsp_interpolate(const int16_t* s, unsigned index) {
#if defined(__SSE2__)
  // All four products at once, each tap's (s x w) >> 10 kept to 16 bits from
  // the high and low halves of the product. That is the wrapped sum's own
  // arithmetic for the first three; the last one always fits, its weight being
  // at most 370, so a saturating add is the clamp.
  const __m128i samples = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s));
  const __m128i weights = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kDspGaussTaps.weights[index]));
  const __m128i high = _mm_mulhi_epi16(samples, weights);
  const __m128i low = _mm_mullo_epi16(samples, weights);
  const __m128i taps = _mm_or_si128(_mm_slli_epi16(high, 6), _mm_srli_epi16(low, 10));
  __m128i sum = _mm_add_epi16(taps, _mm_shufflelo_epi16(taps, 1));
  sum = _mm_add_epi16(sum, _mm_shufflelo_epi16(taps, 2));
  sum = _mm_adds_epi16(sum, _mm_shufflelo_epi16(taps, 3));
  return static_cast<int16_t>(_mm_cvtsi128_si32(_mm_srai_epi16(sum, 1)));
#else
  return dsp_interpolate_portable(s, index);
#endif
}

// The FIR filter of both echo channels over their histories (slot `index`
// the newest): tap k weighs slot (index + 1 + k) & 7 with coefficient k, so
// tap 7 is the newest. Taps 0-6 wrap at 16 bits, the newest is added without
// wrap; each result clamped, bit 0 cleared.
struct DspFirResult {
  int left, right;
};

inline DspFirResult dsp_fir_portable(const int8_t* c, const int16_t* left, const int16_t* right, unsigned index) {
  int sum_left = 0;
  int sum_right = 0;
  for (unsigned k = 0; k < 7; k++) {
    const unsigned slot = (index + 1 + k) & 7;
    sum_left += (c[k] * left[slot]) >> 6;
    sum_right += (c[k] * right[slot]) >> 6;
  }
  sum_left = static_cast<int16_t>(sum_left) + ((c[7] * left[index]) >> 6);
  sum_right = static_cast<int16_t>(sum_right) + ((c[7] * right[index]) >> 6);
  return {dsp_clamp16(sum_left) & ~1, dsp_clamp16(sum_right) & ~1};
}

inline DspFirResult dsp_fir(const int8_t* c, const int16_t* left, const int16_t* right, unsigned index) {
#if defined(__SSE2__)
  // A wrapped sum does not depend on the order of its terms: each slot is
  // weighed in place, the coefficients rotated to the slots. Twice over in a
  // row of 16, with the newest tap's weight 0 (it is added apart), the eight
  // weights of slots 0-7 start at entry 7 - index.
  const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(c));
  const __m128i taps = _mm_srai_epi16(_mm_unpacklo_epi8(bytes, bytes), 8);
  const __m128i older_taps = _mm_and_si128(taps, _mm_set_epi16(0, -1, -1, -1, -1, -1, -1, -1));
  alignas(16) int16_t rotated[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(rotated), older_taps);
  _mm_store_si128(reinterpret_cast<__m128i*>(rotated + 8), older_taps);
  const __m128i weights = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rotated + 7 - index));
  // (c x h) >> 6 to 16 bits from the high and low halves of each product.
  const auto terms = [&weights](const int16_t* history) {
    const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(history));
    return _mm_or_si128(_mm_slli_epi16(_mm_mulhi_epi16(h, weights), 10),
                        _mm_srli_epi16(_mm_mullo_epi16(h, weights), 6));
  };
  const __m128i ones = _mm_set1_epi16(1);
  const __m128i pairs_left = _mm_madd_epi16(terms(left), ones);
  const __m128i pairs_right = _mm_madd_epi16(terms(right), ones);
  __m128i sums = _mm_add_epi32(_mm_unpacklo_epi64(pairs_left, pairs_right), _mm_unpackhi_epi64(pairs_left, pairs_right));
  sums = _mm_add_epi32(sums, _mm_shuffle_epi32(sums, _MM_SHUFFLE(2, 3, 0, 1)));
  const int older_left = static_cast<int16_t>(_mm_cvtsi128_si32(sums));
  const int older_right = static_cast<int16_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums)));
  const int sum_left = older_left + ((c[7] * left[index]) >> 6);
  const int sum_right = older_right + ((c[7] * right[index]) >> 6);
  return {dsp_clamp16(sum_left) & ~1, dsp_clamp16(sum_right) & ~1};
#else
  return dsp_fir_portable(c, left, right, index);
#endif
}

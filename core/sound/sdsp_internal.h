// Private to the S-DSP and its tests: the Gaussian interpolation of one
// output sample, in the portable form and, where the compiler targets SSE2,
// in the vector form the generator uses. Both give the same result for every
// input; the tests hold them to it.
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

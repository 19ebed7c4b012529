// Index of this file
// [SECTION] Fixed-point helpers
// [SECTION] Sine, cosine, inverse, square root
// [SECTION] Simple commands
// [SECTION] Projection group

#include "coprocessors/dsp1_maths.h"

#include <algorithm>
#include <cmath>
#include <numbers>

//-----------------------------------------------------------------------------
// [SECTION] Fixed-point helpers
//-----------------------------------------------------------------------------

namespace {

// Every intermediate is formed in 64 bits and cut where the chip's register
// would cut it, so no step can overflow whatever the inputs.
int16_t low16(int64_t value) { return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(value))); }
int32_t low32(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value))); }

// x * y >> 15, kept to 16 bits.
int16_t mul15(int64_t x, int64_t y) { return low16((x * y) >> 15); }

// Clear bits from bit 14 down before the first set one, of the value with a
// negative one complemented first (0-15): the shift that normalises it.
int lead16(int16_t value) {
  // Complementing makes -1 count like 0, giving 15 for both, and $4000 gives 0. The shift then
  // brings the top significant bit to bit 14 without touching the sign.
  const uint16_t v = static_cast<uint16_t>(value < 0 ? ~value : value);
  int n = 0;
  for (int bit = 14; bit >= 0 && !((v >> bit) & 1); bit--) n++;
  return n;
}

// The same for a 32-bit value, counted from bit 29 (0-30).
int lead32(int32_t value) {
  // Bit 29 is the start because scale32 shifts down by 15, which lands that bit on bit 14 of its
  // 16-bit result.
  const uint32_t v = static_cast<uint32_t>(value < 0 ? ~value : value);
  int n = 0;
  for (int bit = 29; bit >= 0 && !((v >> bit) & 1); bit--) n++;
  return n;
}

// A 32-bit difference normalised by `lead` and cut to its top 16 bits; at a
// lead of 4 the chip takes off a correction from the low bits.
int16_t scale32(int32_t d, int lead) {
  // For d = $12345 the lead is 13, and the shifted $2468A000 gives $48D1. The shift is unsigned so
  // negative differences are well defined; a copy of their sign ends up in bit 15.
  const uint32_t shifted = static_cast<uint32_t>(d) << lead;
  int16_t value = low16(shifted >> 15);
  // At this lead the low four bits of `value` are bits 11-14 of d, exactly what is subtracted, so
  // they end up clear: d = $02007800 gives $400F and then $4000.
  if (lead == 4) value = low16(value - (((static_cast<uint32_t>(d) & 0xFFFF) >> 11) & 15));
  return value;
}

int16_t shift_left16(int16_t value, int by) { return low16(static_cast<int64_t>(value) * (int64_t{1} << by)); }

// A coefficient brought back to exponent 0: saturated when the exponent is
// positive, shifted down when it is negative.
int16_t denormalize(int16_t b, int exponent) {
  if (exponent > 0) return b > 0 ? 32767 : b < 0 ? -32767 : 0;
  // The limit at 16 makes far too small values 0 of either sign, where shifting a negative one
  // would leave -1. Within it, $4000 at exponent -3 gives $0800.
  if (exponent < 0) return -exponent >= 16 ? 0 : static_cast<int16_t>(b >> -exponent);
  return b;
}

Dsp1Scaled normalize(int16_t a, int exponent) {
  // The value is kept while its form changes: $0100 at exponent 0 has a lead of 6 and becomes
  // $4000 at exponent -6. Zero stays 0 with the exponent lowered by 15.
  const int n = lead16(a);
  return {shift_left16(a, n), low16(exponent - n)};
}

//-----------------------------------------------------------------------------
// [SECTION] Sine, cosine, inverse, square root
//-----------------------------------------------------------------------------

// The sine at the angle's high byte, from which the chip interpolates.
int32_t sin_coarse(uint16_t angle) {
  // A full turn is 65536, so $4000 is a quarter turn; its sine of 1.0 does not fit 1.15 and is
  // capped at 32767.
  const int16_t s = static_cast<int16_t>(angle & 0xFF00);
  const double x = std::sin(s * std::numbers::pi / 32768.0) * 32768.0;
  if (x >= 32767.0) return 32767;
  if (x <= -32768.0) return -32768;
  return static_cast<int32_t>(x);
}

// The interpolation step between two high bytes, in 1.15.
int32_t fine_step(uint16_t angle) { return ((angle & 0xFF) * 102944) >> 15; }

}  // namespace

int16_t dsp1_sin(uint16_t angle) {
  // Uses sin(-a) = -sin(a), so the rest handles only the upper half turn. $8000 is its own
  // negative and would recurse without end, hence the separate case.
  if (angle & 0x8000) {
    if (angle == 0x8000) return 0;
    return low16(-dsp1_sin(static_cast<uint16_t>(-angle)));
  }
  // Adds cosine times the remaining angle to the coarse sine. For angle $0080 the coarse sine is
  // 0, the cosine 32767 and the step 402, which gives 401.
  const int32_t r = sin_coarse(angle) + ((sin_coarse(static_cast<uint16_t>(angle + 0x4000)) * fine_step(angle)) >> 15);
  return static_cast<int16_t>(std::min(r, 32767));
}

int16_t dsp1_cos(uint16_t angle) {
  // Cosine is even, so a negative angle is just negated. $8000 cannot be and returns the exact
  // -1.0.
  if (angle & 0x8000) {
    if (angle == 0x8000) return -32768;
    angle = static_cast<uint16_t>(-angle);
  }
  int32_t r = sin_coarse(static_cast<uint16_t>(angle + 0x4000)) - ((sin_coarse(angle) * fine_step(angle)) >> 15);
  // Near the half turn the interpolation can pass -1.0: $7FFF gives -32758 - 19 = -32777, which
  // becomes -32767.
  if (r < -32768) r = -32767;
  return low16(r);
}

Dsp1Scaled dsp1_inverse(int16_t m, int16_t e) {
  // Zero has no inverse; the exponent of 47 is large enough that the denormalize calls in the
  // projection group still saturate after subtracting two leads of up to 15.
  if (m == 0) return {32767, 47};
  const int64_t sign = m < 0 ? -1 : 1;
  // -32768 has no positive 16-bit counterpart and is taken as 32767.
  int64_t v = m < 0 ? (m == -32768 ? 32767 : -static_cast<int64_t>(m)) : m;
  int64_t exponent = e;
  while (v < 0x4000) {
    v *= 2;
    exponent--;
  }
  int64_t c;
  // Exactly one half has an inverse of 2, whose coefficient 1.0 does not fit. The positive case
  // uses 32767 at exponent 1; the negative one uses $C000, or -0.5, one exponent higher, so -$4000
  // at exponent 0 gives -0.5 x 4 = -2.
  if (v == 0x4000) {
    c = m > 0 ? 32767 : static_cast<int16_t>(0xC000);
    if (m < 0) exponent--;
  } else {
    const int64_t d = v & ~int64_t{0x7F};
    // The first estimate is half the reciprocal, rounded, from v without its low seven bits; the
    // exponent in the result makes up for the half. For m = $6000, or 0.75, it is 21845, the steps
    // settle at 21846, and with exponent 1 that reads 1.3333.
    c = std::min<int64_t>(((d >> 1) + 0x20000000) / d, 32767);
    // Two Newton steps, c = c x (2 - c x v), in the chip's 1.15 arithmetic.
    for (int step = 0; step < 2; step++) {
      const int64_t correction = low16((-(((c * v) >> 15) * c)) >> 15);
      c = low16((c + correction) * 2);
    }
    c = low16(c * sign);
  }
  return {static_cast<int16_t>(c), low16(1 - exponent)};
}

int16_t dsp1_sqrt_table(int32_t v) {
  // The floating-point root is only a starting point: the two loops correct it to the exact
  // integer root, whatever the rounding. v = 16 gives 16383 and v = 64 gives 32767, the largest
  // result that fits.
  const uint64_t radicand = static_cast<uint64_t>(v) * 0x3FFF0005u / 64;
  uint64_t root = static_cast<uint64_t>(std::sqrt(static_cast<double>(radicand)));
  while (root * root > radicand) root--;
  while ((root + 1) * (root + 1) <= radicand) root++;
  return low16(static_cast<int64_t>(root));
}

namespace {

//-----------------------------------------------------------------------------
// [SECTION] Simple commands
//-----------------------------------------------------------------------------

int16_t word(const uint16_t* inputs, int index) { return static_cast<int16_t>(inputs[index]); }
void put(uint16_t* outputs, int index, int64_t value) { outputs[index] = static_cast<uint16_t>(low16(value)); }

int64_t square(int16_t x) { return static_cast<int64_t>(x) * x; }

// The chip sums squares in a 32-bit accumulator pair: three of them can pass
// 2^31 and wrap.
int32_t sum_of_squares(const uint16_t* in) { return low32(square(word(in, 0)) + square(word(in, 1)) + square(word(in, 2))); }

bool distance(const uint16_t* in, uint16_t* out) {
  const int32_t s = sum_of_squares(in);
  // A zero sum cannot be normalised: it would fail the range test below and stop the engine
  // instead of returning 0.
  if (s == 0) {
    put(out, 0, 0);
    return true;
  }
  const int l = lead32(s);
  int16_t f = scale32(s, l);
  // An odd shift is evened out, so that the root can be scaled back by half of it. For inputs 256,
  // 0, 0 the sum 65536 has a lead of 13, f becomes $2000, v is 16, and 16383 >> 6 gives 255.
  if (l & 1) f = static_cast<int16_t>(f >> 1);
  const int v = f >> 9;
  // Keeps v + 1 at 64 or less, where dsp1_sqrt_table still fits 16 bits. False makes run_command
  // stop the engine.
  if (v < 16 || v > 63) return false;
  const int32_t g = dsp1_sqrt_table(v);
  const int32_t h = dsp1_sqrt_table(v + 1);
  int32_t w = (((h - g) * (f & 0x1FF)) >> 9) + g;
  if (v & 1) w += g - h;
  put(out, 0, w >> (l >> 1));
  return true;
}

//-----------------------------------------------------------------------------
// [SECTION] Projection group
//-----------------------------------------------------------------------------

bool parameter(Dsp1Math* s, const uint16_t* in, uint16_t* out) {
  const int16_t fx = word(in, 0), fy = word(in, 1), fz = word(in, 2);
  const int16_t lf = word(in, 3), ls = word(in, 4);
  const uint16_t angle_a = in[5], angle_z = in[6];
  // Cleared first, so a rejected $02 cannot leave $06 and $0A working from an older view.
  s->parameters_valid = 0;
  // Accepts angles from -$3800 to $3800 with one unsigned comparison: $3801 becomes $7001 and is
  // refused. This keeps the cosine, which is divided by below, away from zero.
  if (static_cast<uint16_t>(angle_z + 0x3800) > 0x7000) return false;

  s->sin_a = dsp1_sin(angle_a);
  s->cos_a = dsp1_cos(angle_a);
  s->sin_z = dsp1_sin(angle_z);
  s->cos_z = dsp1_cos(angle_z);
  s->g = mul15(s->cos_a, s->sin_z);
  s->e = mul15(s->cos_z, 32767);
  s->h = mul15(s->sin_z, -s->sin_a);

  // (h, g, e) is the view's direction. The point moves along it by `lf` and then back by `ls`, and
  // the result in cx0, cy0, cz0 is the origin that projection subtracts.
  int16_t cx = low16(fx + mul15(lf, s->h));
  s->cx0 = low16(cx - mul15(s->h, ls));
  int16_t cy = low16(fy + mul15(s->g, lf));
  s->cy0 = low16(cy - mul15(s->g, ls));
  // This local `g` is the height of the moved point, unlike `s->g`, the direction's second
  // component.
  const int16_t g = low16(fz + mul15(s->e, lf));
  s->cz0 = low16(g - mul15(s->e, ls));

  s->ls = ls;
  const Dsp1Scaled ls_scaled = normalize(ls, 0);
  s->ls_coefficient = ls_scaled.coefficient;
  s->ls_exponent = ls_scaled.exponent;

  const int h = lead16(g);
  s->g_coefficient = shift_left16(g, h);
  s->g_exponent = low16(-h);

  Dsp1Scaled inverse = dsp1_inverse(s->cos_z, 0);
  const int16_t p = mul15(inverse.coefficient, s->g_coefficient);
  const int r = lead16(p);
  // The height divided by cos_z: the distance along the view to height 0. Going that far from (cx,
  // cy) below gives outputs 2 and 3.
  const int16_t o = denormalize(shift_left16(p, r), inverse.exponent - r - h);

  s->u = mul15(s->cos_z, ls);
  const int16_t v_offset = mul15(s->sin_z, o);
  cx = low16(cx + mul15(s->sin_a, v_offset));
  cy = low16(cy - mul15(s->cos_a, v_offset));

  inverse = dsp1_inverse(s->sin_z, 0);
  const int v = lead16(s->u);
  const int16_t w = mul15(inverse.coefficient, shift_left16(s->u, v));
  const int a = lead16(w);
  // Minus u / sin_z, the line at which raster's divisor sin_z x line + u reaches zero. When sin_z
  // is 0, the exponent of 47 saturates it, unless u is 0 too.
  const int16_t vy = denormalize(low16(-shift_left16(w, a)), inverse.exponent - v - a);

  put(out, 0, 0);
  put(out, 1, vy);
  put(out, 2, cx);
  put(out, 3, cy);
  inverse = dsp1_inverse(s->cos_z, 0);
  s->cos_z_inverse_coefficient = inverse.coefficient;
  s->cos_z_inverse_exponent = inverse.exponent;
  s->parameters_valid = 1;
  return true;
}

// One coordinate of the point relative to the view, normalised.
struct Relative {
  int lead;
  int16_t value;
};

Relative relative(int16_t coordinate, int16_t origin) {
  // Formed in 32 bits because two 16-bit coordinates can differ by up to 65535.
  const int32_t d = static_cast<int32_t>(coordinate) - origin;
  const int lead = lead32(d);
  return {lead, static_cast<int16_t>(scale32(d, lead) >> 1)};
}

// The coordinate brought to the common scale of the three.
int16_t to_common_scale(const Relative& r, int u) {
  // u is one less than the smallest lead, so the largest coordinate is not shifted and the others
  // lose the difference: leads of 20, 22 and 25 give u = 19 and shifts of 0, 2 and 5.
  const int shift = r.lead - u - 1;
  if (shift <= 0) return mul15(r.value, 32767);
  if (shift < 16) return static_cast<int16_t>(r.value >> shift);
  return 0;
}

bool projection(const Dsp1Math* s, const uint16_t* in, uint16_t* out) {
  if (!s->parameters_valid) return false;
  const Relative rx = relative(word(in, 0), s->cx0);
  const Relative ry = relative(word(in, 1), s->cy0);
  const Relative rz = relative(word(in, 2), s->cz0);
  const int u = std::min({rx.lead, ry.lead, rz.lead}) - 1;
  const int16_t p = to_common_scale(rx, u);
  const int16_t t = to_common_scale(ry, u);
  const int16_t v = to_common_scale(rz, u);

  const int n = 16 - u;
  // The negated projection of the point on the view's direction. The common scale is undone by 15
  // - u bits; `n` is one more, which the halving of `w` takes back.
  const int16_t depth = low16(-(mul15(s->e, v) + mul15(s->g, t) + mul15(s->h, p)));
  int64_t w = n >= 0 ? depth * (int64_t{1} << n) : depth >> -n;
  // Halving -1 with a right shift would leave -1 and take one from the distance.
  if (w == -1) w = 0;
  // The distance along the view, in the chip's 32-bit accumulator pair.
  const int32_t distance = low32(static_cast<uint16_t>(s->ls) + (w >> 1));

  const int l = lead32(distance);
  const Dsp1Scaled inverse = dsp1_inverse(scale32(distance, l), 0);
  const int e_prime = 15 - l;
  const int16_t b = mul15(inverse.coefficient, s->ls_coefficient);

  // Turns the point by the first angle only, as this axis stays level; `up` below also takes in
  // the height through sin_z.
  const int16_t across = low16(mul15(t, mul15(s->sin_a, 32767)) + mul15(p, mul15(s->cos_a, 32767)));
  int16_t c = mul15(b, across);
  int d = lead16(c);
  put(out, 0, denormalize(shift_left16(c, d), s->ls_exponent + n - d - e_prime));

  const int16_t up = low16(mul15(v, mul15(-s->sin_z, 32767)) + mul15(p, mul15(s->cos_z, -s->sin_a)) +
                           mul15(t, mul15(s->cos_z, s->cos_a)));
  c = mul15(b, up);
  d = lead16(c);
  put(out, 1, denormalize(shift_left16(c, d), s->ls_exponent + n - d - e_prime));

  // The scale at this point, ls over distance. When both are $0100, b is 16383, which normalises
  // to 32766 at exponent -7 and gives 255.
  d = lead16(b);
  put(out, 2, denormalize(shift_left16(b, d), s->ls_exponent + inverse.exponent - d - e_prime - 7));
  return true;
}

bool raster(const Dsp1Math* s, const uint16_t* in, uint16_t* out) {
  if (!s->parameters_valid) return false;
  const int16_t line = word(in, 0);
  // On the line where the divisor is 0, dsp1_inverse returns its exponent of 47, and the scales
  // below saturate rather than fail.
  const Dsp1Scaled inverse = dsp1_inverse(low16(mul15(s->sin_z, line) + s->u), 7);
  const int16_t w = mul15(s->g_coefficient, inverse.coefficient);
  const int r = lead16(w);
  const int16_t o = denormalize(shift_left16(w, r), inverse.exponent + s->g_exponent - r);
  put(out, 0, mul15(o, s->cos_a));
  put(out, 2, mul15(o, s->sin_a));
  // Outputs 1 and 3 are divided by cos_z once more, using the inverse that parameter saved. It
  // starts from the normalised `w` and not from `o`, which may already be saturated.
  const int16_t b = mul15(s->cos_z_inverse_coefficient, w);
  const int r2 = lead16(b);
  const int16_t t =
      denormalize(shift_left16(b, r2), inverse.exponent + s->g_exponent + s->cos_z_inverse_exponent - r2);
  put(out, 1, mul15(t, -s->sin_a));
  put(out, 3, mul15(t, s->cos_a));
  return true;
}

}  // namespace

bool dsp1_compute(Dsp1Math* math, uint8_t command, const uint16_t* in, uint16_t* out) {
  switch (command) {
    case 0x00: put(out, 0, mul15(word(in, 0), word(in, 1))); return true;
    // Differs from $00 only in setting the lowest bit, so a product of 0 reads back as 1.
    case 0x20: put(out, 0, mul15(word(in, 0), word(in, 1)) | 1); return true;
    case 0x04:
      put(out, 0, mul15(word(in, 1), dsp1_sin(in[0])));
      put(out, 1, mul15(word(in, 1), dsp1_cos(in[0])));
      return true;
    case 0x10: {
      const Dsp1Scaled inverse = dsp1_inverse(word(in, 0), word(in, 1));
      put(out, 0, inverse.coefficient);
      put(out, 1, inverse.exponent);
      return true;
    }
    case 0x08: {
      // Doubled as unsigned, so passing 32 bits wraps cleanly. The low word comes first: 256, 0, 0
      // gives $20000, read as $0000 and $0002.
      const uint32_t doubled = static_cast<uint32_t>(sum_of_squares(in)) * 2u;
      out[0] = static_cast<uint16_t>(doubled);
      out[1] = static_cast<uint16_t>(doubled >> 16);
      return true;
    }
    case 0x18:
      // The sum is cut to 32 bits before the shift, so an overflow wraps just as in
      // sum_of_squares.
      put(out, 0, low32(square(word(in, 0)) + square(word(in, 1)) + square(word(in, 2)) - square(word(in, 3))) >> 15);
      return true;
    case 0x0C: {
      const int16_t sin = dsp1_sin(in[0]), cos = dsp1_cos(in[0]);
      put(out, 0, mul15(word(in, 1), cos) + mul15(sin, word(in, 2)));
      put(out, 1, mul15(cos, word(in, 2)) - mul15(sin, word(in, 1)));
      return true;
    }
    case 0x28: return distance(in, out);
    case 0x02: return parameter(math, in, out);
    case 0x06: return projection(math, in, out);
    case 0x0A: return raster(math, in, out);
    case 0x80: return true;
    // The cases must match the table in dsp1_command_counts: a command added there alone would
    // take its parameters and then stop the engine here.
    default: return false;
  }
}

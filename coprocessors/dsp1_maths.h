// The DSP-1 command engine's arithmetic: the fixed-point results of the
// chip's commands, bit for bit as its firmware gives them (games compare
// them).
//
// Values are 16-bit two's complement; x * y >> 15 is the arithmetic shift of
// the product, kept to 16 bits. The sums of squares of $08, $18 and $28, the
// differences of the projection and its distance term are 32-bit as on the
// chip: they are formed wide and their low 32 bits taken as signed, so that
// a sum past 2^31 wraps as the chip's accumulator pair does instead of
// overflowing. Sums of 16-bit terms are cut to 16 bits.
//
// The projection group shares a state: $02 (parameters) sets it, $06
// (projection) and $0A (raster) read it and fail until a $02 has succeeded.
#pragma once

#include <cstddef>
#include <cstdint>

// The projection group's state (38 bytes, saved at the start of the command
// engine block).
struct Dsp1Math {
  int16_t sin_a, cos_a, sin_z, cos_z;
  int16_t h, g, e;
  int16_t cx0, cy0, cz0;
  int16_t ls_coefficient, ls_exponent, ls;
  int16_t g_coefficient, g_exponent;
  int16_t u;
  int16_t cos_z_inverse_coefficient, cos_z_inverse_exponent;
  uint8_t parameters_valid;
  uint8_t spare;
};
static_assert(sizeof(Dsp1Math) == 38);

// A coefficient and exponent: c x 2^exponent.
struct Dsp1Scaled {
  int16_t coefficient;
  int16_t exponent;
};

// Sine and cosine of a 16-bit angle ($10000 is a full turn), in 1.15.
int16_t dsp1_sin(uint16_t angle);
int16_t dsp1_cos(uint16_t angle);
// The reciprocal of m x 2^e as a coefficient and exponent.
Dsp1Scaled dsp1_inverse(int16_t m, int16_t e);
// floor(sqrt(floor(v x $3FFF0005 / 64))) for v from 16 to 64.
int16_t dsp1_sqrt_table(int32_t v);

// Computes `command` from `inputs` into `outputs` (up to 4 words). False
// when the command fails: not one of the engine's, $06 or $0A before a good
// $02, a $02 angle out of range, a $28 sum the table cannot take.
bool dsp1_compute(Dsp1Math* math, uint8_t command, const uint16_t* inputs, uint16_t* outputs);

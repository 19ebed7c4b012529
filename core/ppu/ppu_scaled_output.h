// Scaled output: a second, n-times larger picture filled line by line beside
// the normal frame buffer. Every finished line is copied into it as an n x n
// block per pixel, except mode 7 lines, which are rendered again with
// floating-point plane coordinates at n x n sample positions per pixel, so
// that a rotated or scaled mode 7 plane looks smooth at the higher resolution.
//
// The game code configures it through the scaled-output descriptors of
// `PpuState` (base, row stride in bytes, width in source pixels, height in
// source lines, scale n; `ppu_reset` keeps them). Source line l (1..224) fills
// scaled rows (l - 1) n .. (l - 1) n + n - 1, and picture x fills scaled
// columns n (x + margin) .. n (x + margin) + n - 1. The buffer must hold
// height x n rows of at least n x width pixels.
//
// A configuration that does not fit the frame (no frame buffer, a width other
// than the frame's row width, a frame pitch too small for it) zeroes the
// line's scaled rows instead.
//
// Mode 7 is re-rendered only where the plain plane is all there is to draw:
// not with EXTBG, interlace, direct colour, pseudo-hires, BG1 mosaic, a
// post-compose hook, the widescreen enable bit, or an active capture slot on
// the line; those lines are copied.
#pragma once

#include <cstdint>

struct PpuState;
struct PpuRegisters;

// One line's mode 7 sampling in plane texels: the position of picture x 0 at
// the line's top edge and its steps along and down the line.
struct PpuMode7Params {
  double start_x, start_y;
  double x_step_x, y_step_x;  // dX/dx = M7A / 256, dY/dx = M7C / 256
  double x_step_y, y_step_y;  // dX/dy = M7B / 256, dY/dy = M7D / 256
  uint8_t m7sel;
};

// Writes the n scaled rows of line `line` (1..224); called after each line when
// the scaled output's base pointer is set. Line 0 and lines beyond the
// configured height write nothing.
void ppu_output_line_scaled(PpuState* ppu, int32_t line);

// The sampling parameters of `line` from the mode 7 registers, with `m7sel`'s
// mirror bits applied (bit 0 flips the steps along the line, bit 1 the line
// and the steps down it).
void ppu_mode7_setup(PpuMode7Params* params, const PpuRegisters* regs, uint8_t m7sel, int line);

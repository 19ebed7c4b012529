// Scaled output: a second, n-times larger picture filled line by line, with
// mode 7 lines re-rendered at n x n sample positions per pixel. Configured by
// the game code through the scaled-output descriptors of `PpuState`.
//
// Not built yet: the line call does nothing.
#pragma once

#include <cstdint>

struct PpuState;

// Writes the n scaled rows of line `line` (1..224); called after each line when
// the scaled output's base pointer is set.
void ppu_output_line_scaled(PpuState* ppu, int32_t line);

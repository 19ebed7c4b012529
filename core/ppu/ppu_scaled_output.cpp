#include "core/ppu/ppu_scaled_output.h"

void ppu_output_line_scaled(PpuState*, int32_t) {}

#include "coprocessors/superfx_internal.h"

// Not built yet: nothing is plotted.
uint8_t gsu_bits_per_pixel(const GsuState*) { return 2; }
uint32_t gsu_screen_address(const GsuState*, uint8_t, uint8_t) { return 0x700000; }
void gsu_flush_pixel_cache(GsuState*, GsuPixelCache*) {}
void gsu_plot(GsuState*) {}
void gsu_rpix(GsuState*) {}

#include "coprocessors/superfx_internal.h"

// Not built yet: the GSU idles.
void gsu_step(GsuState* gsu) { gsu_tick(gsu, 6); }
uint8_t gsu_fetch(GsuState*, uint16_t) { return 1; }

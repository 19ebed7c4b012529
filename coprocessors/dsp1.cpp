#include "coprocessors/dsp1.h"

uint8_t dsp1_read(Dsp1State*, uint8_t) { return 0; }
void dsp1_write(Dsp1State*, uint8_t, uint8_t) {}
void dsp1_run(Dsp1State*, uint64_t) {}
void dsp1_reset(Dsp1State*) {}
void dsp1_serialize(Dsp1State*, StateStream*) {}

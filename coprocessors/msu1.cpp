#include "coprocessors/msu1.h"

#include "core/machine/machine.h"

bool msu1_active() { return false; }
uint8_t msu1_read(uint16_t) { return 0; }
void msu1_write(uint16_t, uint8_t) {}
void msu1_mix(int16_t*, int32_t) {}

const SnesMsu1Ops kMsu1Ops = {
    .active = msu1_active,
    .read = msu1_read,
    .write = msu1_write,
    .mix = msu1_mix,
};

#include "coprocessors/cx4.h"

uint8_t cx4_cpu_read(Cx4State*, uint16_t) { return 0; }
void cx4_cpu_write(Cx4State*, uint16_t, uint8_t) {}
uint8_t cx4_read_vector(Cx4State*, uint16_t) { return 0; }
bool cx4_busy(const Cx4State*) { return false; }
void cx4_reset(Cx4State*) {}
void cx4_serialize(Cx4State*, StateStream*) {}
void cx4_run(Cx4State*, uint64_t) {}
bool cx4_irq_pending(const Cx4State*) { return false; }

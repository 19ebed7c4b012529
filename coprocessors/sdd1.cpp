#include "coprocessors/sdd1.h"

uint8_t sdd1_read_register(Sdd1State*, uint16_t) { return 0; }
void sdd1_write_register(Sdd1State*, uint16_t, uint8_t) {}
int32_t sdd1_map_lorom(Sdd1State*, uint8_t, uint16_t) { return -1; }
int32_t sdd1_map_hirom(Sdd1State*, uint32_t) { return -1; }
uint8_t sdd1_read_rom(Sdd1State*, uint32_t) { return 0; }
bool sdd1_cpu_read_decompressed(Sdd1State*, uint32_t, uint8_t*) { return false; }
void sdd1_reset(Sdd1State*) {}
void sdd1_serialize(Sdd1State*, StateStream*) {}

#include "coprocessors/superfx.h"

uint8_t gsu_read_register(GsuState*, uint16_t) { return 0; }
void gsu_write_register(GsuState*, uint16_t, uint8_t) {}
uint8_t gsu_cpu_read_ram(GsuState*, uint32_t, uint8_t) { return 0; }
void gsu_cpu_write_ram(GsuState*, uint32_t, uint8_t) {}
uint8_t gsu_cpu_read_rom(GsuState*, uint32_t) { return 0; }
void gsu_reset(GsuState*) {}
void gsu_serialize(GsuState*, StateStream*) {}
void gsu_run(GsuState*, uint64_t) {}
bool gsu_irq_read_flag(const GsuState*) { return false; }

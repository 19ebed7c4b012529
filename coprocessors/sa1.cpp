#include "coprocessors/sa1.h"

uint8_t sa1_cpu_read(Sa1State*, uint8_t, uint16_t, uint8_t open_bus) { return open_bus; }
void sa1_cpu_write(Sa1State*, uint8_t, uint16_t, uint8_t) {}
uint8_t* sa1_rom_pointer(Sa1State*, uint8_t, uint16_t) { return nullptr; }
void sa1_set_cpu_bus_address(Sa1State*, uint32_t) {}
void sa1_run(Sa1State*, uint64_t) {}
void sa1_reset(Sa1State*) {}
void sa1_serialize(Sa1State*, StateStream*) {}
bool sa1_irq_to_cpu(const Sa1State*) { return false; }

// Private to the SA-1's files.
#pragma once

#include "coprocessors/sa1.h"

// The record when it can act; null for a null record and for a CPU without
// a bus, which is reported once.
Sa1State* sa1_usable(Sa1State* sa1);

// A 24-bit address of the register block (the DMA addresses).
inline uint32_t sa1_reg24(const Sa1State* sa1, uint8_t offset) {
  return static_cast<uint32_t>(sa1->regs[offset] | sa1->regs[offset + 1] << 8 | sa1->regs[offset + 2] << 16);
}

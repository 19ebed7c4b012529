// The DSP-1: the cartridge's maths coprocessor behind two host ports.
//
// Not built yet: only the operations the cartridge map routes to exist, and
// they treat every record as absent (reads give 0, writes, reset and save
// state do nothing).
#pragma once

#include <cstdint>

struct Dsp1State;
struct CartChipOps;
struct StateStream;

// Selector bit 0 picks the status register (1) or the data register (0).
uint8_t dsp1_read(Dsp1State* dsp1, uint8_t selector);
void dsp1_write(Dsp1State* dsp1, uint8_t selector, uint8_t value);
// Catches the DSP-1 up to a master-clock value.
void dsp1_run(Dsp1State* dsp1, uint64_t master_clock);
void dsp1_reset(Dsp1State* dsp1);
void dsp1_serialize(Dsp1State* dsp1, StateStream* stream);

// The chip's operations table for the cartridge (core/cart/cart_chips.h).
extern const CartChipOps kDsp1ChipOps;

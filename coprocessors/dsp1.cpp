#include "coprocessors/dsp1.h"

#include "core/cart/cart_chips.h"

uint8_t dsp1_read(Dsp1State*, uint8_t) { return 0; }
void dsp1_write(Dsp1State*, uint8_t, uint8_t) {}
void dsp1_run(Dsp1State*, uint64_t) {}
void dsp1_reset(Dsp1State*) {}
void dsp1_serialize(Dsp1State*, StateStream*) {}

// The cartridge map reaches the chip only through this table.
namespace {

void dsp1_chip_run(void* chip, uint64_t clock) { dsp1_run(static_cast<Dsp1State*>(chip), clock); }
void dsp1_chip_reset(void* chip) { dsp1_reset(static_cast<Dsp1State*>(chip)); }
void dsp1_chip_serialize(void* chip, StateStream* stream) { dsp1_serialize(static_cast<Dsp1State*>(chip), stream); }
// Address bit 12 picks the status port (1) or the data port (0).
uint8_t dsp1_chip_read(void* chip, uint32_t address, uint8_t) {
  return dsp1_read(static_cast<Dsp1State*>(chip), static_cast<uint8_t>((address >> 12) & 1));
}
void dsp1_chip_write(void* chip, uint32_t address, uint8_t value) {
  dsp1_write(static_cast<Dsp1State*>(chip), static_cast<uint8_t>((address >> 12) & 1), value);
}

}  // namespace

const CartChipOps kDsp1ChipOps = {
    .name = "DSP-1",
    .run = dsp1_chip_run,
    .reset = dsp1_chip_reset,
    .serialize = dsp1_chip_serialize,
    .irq_line = nullptr,
    .read = dsp1_chip_read,
    .write = dsp1_chip_write,
    .read_memory = nullptr,
    .write_memory = nullptr,
    .read_rom = nullptr,
    .override_read = nullptr,
    .map_rom = nullptr,
    .pointer = nullptr,
    .set_bus_address = nullptr,
};

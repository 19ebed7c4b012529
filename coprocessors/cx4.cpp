#include "coprocessors/cx4.h"

#include "core/cart/cart_chips.h"
#include "core/machine/address.h"

uint8_t cx4_cpu_read(Cx4State*, uint16_t) { return 0; }
void cx4_cpu_write(Cx4State*, uint16_t, uint8_t) {}
uint8_t cx4_read_vector(Cx4State*, uint16_t) { return 0; }
bool cx4_busy(const Cx4State*) { return false; }
void cx4_reset(Cx4State*) {}
void cx4_serialize(Cx4State*, StateStream*) {}
void cx4_run(Cx4State*, uint64_t) {}
bool cx4_irq_pending(const Cx4State*) { return false; }

// The cartridge map reaches the chip only through this table.
namespace {

void cx4_chip_run(void* chip, uint64_t clock) { cx4_run(static_cast<Cx4State*>(chip), clock); }
void cx4_chip_reset(void* chip) { cx4_reset(static_cast<Cx4State*>(chip)); }
void cx4_chip_serialize(void* chip, StateStream* stream) { cx4_serialize(static_cast<Cx4State*>(chip), stream); }
bool cx4_chip_irq(const void* chip) { return cx4_irq_pending(static_cast<const Cx4State*>(chip)); }
uint8_t cx4_chip_read(void* chip, uint32_t address, uint8_t) {
  return cx4_cpu_read(static_cast<Cx4State*>(chip), snes_offset_of(address));
}
void cx4_chip_write(void* chip, uint32_t address, uint8_t value) {
  cx4_cpu_write(static_cast<Cx4State*>(chip), snes_offset_of(address), value);
}
// The vectors at $FFC0-$FFFF come from the chip only while it works.
bool cx4_chip_vector(void* chip, uint32_t address, uint8_t* value) {
  Cx4State* cx4 = static_cast<Cx4State*>(chip);
  if (!cx4_busy(cx4)) return false;
  *value = cx4_read_vector(cx4, snes_offset_of(address));
  return true;
}

}  // namespace

const CartChipOps kCx4ChipOps = {
    .name = "Cx4",
    .run = cx4_chip_run,
    .reset = cx4_chip_reset,
    .serialize = cx4_chip_serialize,
    .irq_line = cx4_chip_irq,
    .read = cx4_chip_read,
    .write = cx4_chip_write,
    .read_memory = nullptr,
    .write_memory = nullptr,
    .read_rom = nullptr,
    .override_read = cx4_chip_vector,
    .map_rom = nullptr,
    .pointer = nullptr,
    .set_bus_address = nullptr,
    .rebase = nullptr,
};

/*
 * Connects the SA-1 entry points to the cartridge's chip table. The table's functions receive the
 * chip as an untyped pointer, cast it to Sa1State, split the address into bank and offset where
 * needed and pass the call on. The entry points keep no state: reads return the open bus value,
 * and the rest do nothing or report none.
 */
#include "coprocessors/sa1.h"

#include "core/cart/cart_chips.h"
#include "core/machine/address.h"

uint8_t sa1_cpu_read(Sa1State*, uint8_t, uint16_t, uint8_t open_bus) { return open_bus; }
void sa1_cpu_write(Sa1State*, uint8_t, uint16_t, uint8_t) {}
uint8_t* sa1_rom_pointer(Sa1State*, uint8_t, uint16_t) { return nullptr; }
void sa1_set_cpu_bus_address(Sa1State*, uint32_t) {}
void sa1_run(Sa1State*, uint64_t) {}
void sa1_reset(Sa1State*) {}
// Adds nothing to the stream, so the chip takes no room in a save state.
void sa1_serialize(Sa1State*, StateStream*) {}
bool sa1_irq_to_cpu(const Sa1State*) { return false; }

// The cartridge map reaches the chip only through this table.
namespace {

// The pointer must be the Sa1State registered with this table, as the cast checks nothing.
void sa1_chip_run(void* chip, uint64_t clock) { sa1_run(static_cast<Sa1State*>(chip), clock); }
void sa1_chip_reset(void* chip) { sa1_reset(static_cast<Sa1State*>(chip)); }
void sa1_chip_serialize(void* chip, StateStream* stream) { sa1_serialize(static_cast<Sa1State*>(chip), stream); }
bool sa1_chip_irq(const void* chip) { return sa1_irq_to_cpu(static_cast<const Sa1State*>(chip)); }
uint8_t sa1_chip_read(void* chip, uint32_t address, uint8_t open_bus) {
  return sa1_cpu_read(static_cast<Sa1State*>(chip), snes_bank_of(address), snes_offset_of(address), open_bus);
}
void sa1_chip_write(void* chip, uint32_t address, uint8_t value) {
  sa1_cpu_write(static_cast<Sa1State*>(chip), snes_bank_of(address), snes_offset_of(address), value);
}
uint8_t* sa1_chip_pointer(void* chip, uint32_t address) {
  return sa1_rom_pointer(static_cast<Sa1State*>(chip), snes_bank_of(address), snes_offset_of(address));
}
void sa1_chip_bus_address(void* chip, uint32_t address) { sa1_set_cpu_bus_address(static_cast<Sa1State*>(chip), address); }

}  // namespace

// Designated initialisers must follow the member order of CartChipOps. The null entries are hooks
// this chip does not supply.
const CartChipOps kSa1ChipOps = {
    .name = "SA-1",
    .run = sa1_chip_run,
    .reset = sa1_chip_reset,
    .serialize = sa1_chip_serialize,
    .irq_line = sa1_chip_irq,
    .read = sa1_chip_read,
    .write = sa1_chip_write,
    .read_memory = nullptr,
    .write_memory = nullptr,
    .read_rom = nullptr,
    .override_read = nullptr,
    .map_rom = nullptr,
    .pointer = sa1_chip_pointer,
    .set_bus_address = sa1_chip_bus_address,
    .rebase = nullptr,
};

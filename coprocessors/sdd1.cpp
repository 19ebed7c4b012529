/*
 * Connects the SDD-1 to the cartridge through a table of callbacks, each casting the untyped chip
 * pointer to `Sdd1State` and forwarding to the typed operation. The operations defined here ignore
 * their arguments and give constant results, so they neither touch the record nor depend on call
 * order.
 */
#include "coprocessors/sdd1.h"

#include "core/cart/cart_chips.h"
#include "core/machine/address.h"

uint8_t sdd1_read_register(Sdd1State*, uint16_t) { return 0; }
void sdd1_write_register(Sdd1State*, uint16_t, uint8_t) {}
// -1 means no ROM offset; 0 could not say so, being the offset of the first byte.
int32_t sdd1_map_lorom(Sdd1State*, uint8_t, uint16_t) { return -1; }
int32_t sdd1_map_hirom(Sdd1State*, uint32_t) { return -1; }
uint8_t sdd1_read_rom(Sdd1State*, uint32_t) { return 0; }
// On false nothing is stored through the pointer, so the caller's byte keeps its old value.
bool sdd1_cpu_read_decompressed(Sdd1State*, uint32_t, uint8_t*) { return false; }
void sdd1_reset(Sdd1State*) {}
void sdd1_serialize(Sdd1State*, StateStream*) {}

// The cartridge map reaches the chip only through this table.
namespace {

void sdd1_chip_reset(void* chip) { sdd1_reset(static_cast<Sdd1State*>(chip)); }
void sdd1_chip_serialize(void* chip, StateStream* stream) { sdd1_serialize(static_cast<Sdd1State*>(chip), stream); }
uint8_t sdd1_chip_read(void* chip, uint32_t address, uint8_t) {
  return sdd1_read_register(static_cast<Sdd1State*>(chip), snes_offset_of(address));
}
void sdd1_chip_write(void* chip, uint32_t address, uint8_t value) {
  sdd1_write_register(static_cast<Sdd1State*>(chip), snes_offset_of(address), value);
}
uint8_t sdd1_chip_read_rom(void* chip, uint32_t address) { return sdd1_read_rom(static_cast<Sdd1State*>(chip), address); }
bool sdd1_chip_stream(void* chip, uint32_t address, uint8_t* value) {
  return sdd1_cpu_read_decompressed(static_cast<Sdd1State*>(chip), address, value);
}
// Banks $C0-$FF go through the HiROM bank registers, the others through the
// LoROM mapping.
int32_t sdd1_chip_map(void* chip, uint32_t address) {
  Sdd1State* sdd1 = static_cast<Sdd1State*>(chip);
  const uint8_t bank = snes_bank_of(address);
  // $C12345 goes on whole, since its bank selects the block; $808000 is split into bank $80 and
  // offset $8000.
  return bank >= 0xC0 ? sdd1_map_hirom(sdd1, address) : sdd1_map_lorom(sdd1, bank, snes_offset_of(address));
}

}  // namespace

// The header's `extern` declaration gives this const table external linkage. Designated
// initializers must follow the member order of `CartChipOps`.
const CartChipOps kSdd1ChipOps = {
    .name = "SDD-1",
    .run = nullptr,
    .reset = sdd1_chip_reset,
    .serialize = sdd1_chip_serialize,
    .irq_line = nullptr,
    .read = sdd1_chip_read,
    .write = sdd1_chip_write,
    .read_memory = nullptr,
    .write_memory = nullptr,
    .read_rom = sdd1_chip_read_rom,
    .override_read = sdd1_chip_stream,
    .map_rom = sdd1_chip_map,
    .pointer = nullptr,
    .set_bus_address = nullptr,
    .rebase = nullptr,
};

#include "coprocessors/superfx.h"

#include "core/cart/cart_chips.h"
#include "core/machine/address.h"

uint8_t gsu_read_register(GsuState*, uint16_t) { return 0; }
void gsu_write_register(GsuState*, uint16_t, uint8_t) {}
uint8_t gsu_cpu_read_ram(GsuState*, uint32_t, uint8_t) { return 0; }
void gsu_cpu_write_ram(GsuState*, uint32_t, uint8_t) {}
uint8_t gsu_cpu_read_rom(GsuState*, uint32_t) { return 0; }
void gsu_reset(GsuState*) {}
void gsu_serialize(GsuState*, StateStream*) {}
void gsu_run(GsuState*, uint64_t) {}
bool gsu_irq_read_flag(const GsuState*) { return false; }
uint32_t gsu_copy_go_events(GsuGoEvent*, int32_t) { return 0; }

// The cartridge map reaches the chip only through this table.
namespace {

void superfx_chip_run(void* chip, uint64_t clock) { gsu_run(static_cast<GsuState*>(chip), clock); }
void superfx_chip_reset(void* chip) { gsu_reset(static_cast<GsuState*>(chip)); }
void superfx_chip_serialize(void* chip, StateStream* stream) { gsu_serialize(static_cast<GsuState*>(chip), stream); }
bool superfx_chip_irq(const void* chip) { return gsu_irq_read_flag(static_cast<const GsuState*>(chip)); }
uint8_t superfx_chip_read(void* chip, uint32_t address, uint8_t) {
  return gsu_read_register(static_cast<GsuState*>(chip), snes_offset_of(address));
}
void superfx_chip_write(void* chip, uint32_t address, uint8_t value) {
  gsu_write_register(static_cast<GsuState*>(chip), snes_offset_of(address), value);
}
uint8_t superfx_chip_read_ram(void* chip, uint32_t offset, uint8_t open_bus) {
  return gsu_cpu_read_ram(static_cast<GsuState*>(chip), offset, open_bus);
}
void superfx_chip_write_ram(void* chip, uint32_t offset, uint8_t value) {
  gsu_cpu_write_ram(static_cast<GsuState*>(chip), offset, value);
}
uint8_t superfx_chip_read_rom(void* chip, uint32_t offset) { return gsu_cpu_read_rom(static_cast<GsuState*>(chip), offset); }

}  // namespace

const CartChipOps kSuperFxChipOps = {
    .name = "SuperFX",
    .run = superfx_chip_run,
    .reset = superfx_chip_reset,
    .serialize = superfx_chip_serialize,
    .irq_line = superfx_chip_irq,
    .read = superfx_chip_read,
    .write = superfx_chip_write,
    .read_memory = superfx_chip_read_ram,
    .write_memory = superfx_chip_write_ram,
    .read_rom = superfx_chip_read_rom,
    .override_read = nullptr,
    .map_rom = nullptr,
    .pointer = nullptr,
    .set_bus_address = nullptr,
    .rebase = nullptr,
    .clocks_to_irq = nullptr,
};

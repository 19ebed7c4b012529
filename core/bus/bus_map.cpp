#include "core/bus/bus_map.h"

#include "core/machine/address.h"
#include "host/base/assert.h"

namespace {

constexpr uint8_t page_bank(uint32_t index) { return static_cast<uint8_t>(index >> (16 - kBusPageShift)); }
constexpr uint16_t page_first(uint32_t index) { return static_cast<uint16_t>(index << kBusPageShift); }

constexpr uint8_t page_clocks(uint32_t index, bool fastrom) {
  const uint32_t first = index << kBusPageShift;
  const uint32_t clocks = snes_access_cycles_with(first, fastrom);
  for (uint32_t address = first; address < first + kBusPageSize; address += 0x100)
    if (snes_access_cycles_with(address, fastrom) != clocks) return 0;
  return static_cast<uint8_t>(clocks);
}

uint32_t g_no_cart_bus_address = 0;

// The timing the table always carries, whatever machine it is built for.
constexpr BusMap clocks_only_map() {
  BusMap map{};
  map.last_bus_address = &g_no_cart_bus_address;
  for (uint32_t i = 0; i < kBusPageCount; i++) {
    map.pages[i].clocks[0] = page_clocks(i, false);
    map.pages[i].clocks[1] = page_clocks(i, true);
  }
  return map;
}

// Reads the bridge observes (its rule for the I/O observation cache): the
// system banks' WRAM mirror and, on an SDD-1 cartridge, everything outside
// the system banks. The pages below $2000 are wholly one or the other.
bool page_observed(uint8_t bank, uint16_t first, uint8_t mapper) {
  if (!snes_is_system_bank(bank)) return mapper == kMapperSdd1;
  return first < 0x2000;
}

// SRAM the CPU bus finds in the page, from the core's SRAM globals as the bus
// reads them. Every board's SRAM window starts and ends on a page boundary.
bool page_has_cpu_sram(uint8_t bank, uint16_t first) {
  return snes_sram_offset(bank, first) >= 0 || snes_sram_offset(bank, static_cast<uint16_t>(first + kBusPageMask)) >= 0;
}

// The SRAM offset of a page the CPU bus maps one to one onto battery RAM, or
// -1: on a plain board with 8 KiB of SRAM or more (a smaller one repeats
// inside the page).
int32_t linear_sram_page(uint8_t mapper, uint8_t bank, uint16_t first) {
  if (mapper != kMapperLoRom && mapper != kMapperHiRom) return -1;
  const int32_t base = snes_sram_offset(bank, first);
  if (base < 0) return -1;
  // The offset is the address's low bits or'ed with the bank's and masked
  // with the size: one to one when the last byte lands 8 KiB - 1 on.
  if (snes_sram_offset(bank, static_cast<uint16_t>(first + kBusPageMask)) != base + static_cast<int32_t>(kBusPageMask))
    return -1;
  return base;
}

}  // namespace

BusMap g_bus_map = clocks_only_map();

void snes_bus_map_clear() {
  g_bus_map.machine = nullptr;
  g_bus_map.wram = nullptr;
  g_bus_map.last_bus_address = &g_no_cart_bus_address;
  for (BusPage& page : g_bus_map.pages) {
    page.base = nullptr;
    page.flags = 0;
  }
}

void snes_bus_map_rebuild() {
  snes_bus_map_clear();
  SnesState* machine = g_snes;
  uint8_t* wram = g_cpu.wram;
  CartState* cart = machine ? machine->cart : nullptr;
  const uint8_t mapper = cart ? cart->mapper_type : 0;
  g_bus_map.machine = machine;
  g_bus_map.wram = wram;
  if (cart) g_bus_map.last_bus_address = &cart->last_bus_address;
  for (uint32_t i = 0; i < kBusPageCount; i++) {
    BusPage& page = g_bus_map.pages[i];
    const uint8_t bank = page_bank(i);
    const uint16_t first = page_first(i);
    const uint8_t observed = page_observed(bank, first, mapper) ? kBusPageObserved : 0;
    const int32_t wram_offset = snes_wram_offset(bank, first);
    if (wram_offset >= 0) {
      if (!wram) continue;
      page.base = wram + wram_offset;
      page.flags = kBusPageRead | kBusPageWrite | observed;
      if (wram_offset <= 0x1E79 && wram_offset + kBusPageMask >= 0x1E72) page.flags |= kBusPageLowWramWatch;
      continue;
    }
    // The I/O area of the system banks is dispatch, never memory.
    if (snes_is_system_bank(bank) && first >= 0x2000 && first < 0x6000) continue;
    if (const int32_t sram_offset = linear_sram_page(mapper, bank, first); sram_offset >= 0) {
      page.base = g_sram + sram_offset;
      page.flags = kBusPageRead | kBusPageWrite | observed;
      continue;
    }
    uint8_t* rom = cart_plain_rom_page(cart, bank, first);
    if (rom && !page_has_cpu_sram(bank, first)) {
      page.base = rom;
      page.flags = kBusPageRead | kBusPageWriteDropped | observed;
    }
  }
  // The bridge's direct paths count a page's clocks without the address.
  for (const BusPage& page : g_bus_map.pages) BRINDLE_ASSERT(!page.flags || (page.clocks[0] && page.clocks[1]));
}

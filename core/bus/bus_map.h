// The CPU bus's page table: the 24-bit space in 2048 pages of 8 KiB, each
// with the host memory the CPU bus reaches there directly (or none), the
// master clocks of an access by FastROM, and what else an access there means.
//
// The table is a shortcut through the CPU bus (core/bus/bus.h), never a second
// map: a page is direct only where the bus would read and write host memory
// and do nothing else besides recording the cartridge's last bus address and
// the open-bus byte. Those pages are WRAM (banks $7E/$7F and the system banks'
// mirror of the first 8 KiB), and on plain LoROM and HiROM cartridges the ROM
// outside every SRAM window, whose writes reach nothing, and SRAM of 8 KiB or
// more, which fills a page one to one. Everything else, I/O, smaller SRAM
// (repeated inside a page), open bus, unmapped space and whatever a
// coprocessor cartridge maps (vector substitution, bank registers,
// decompression, chip-owned ROM), goes the way the bus spells out.
//
// The table is built for one machine and one WRAM buffer: `snes_bus_map_rebuild`
// runs when the machine is wired, unwired, power-cycled or loaded from a state.
// A direct path is taken only while `g_snes` and the CPU state's WRAM pointer
// are the ones it was built for, so a machine swapped in by hand just takes
// the long way; a cartridge whose mapper, ROM or SRAM changes in place is
// wired again, as a new one would be. The clocks depend only on the address and FastROM, which the
// page keeps both ways, so they hold for any machine and need no rebuild when
// MEMSEL changes.
//
// A page holding the WRAM bytes the low-WRAM watcher hears of writes the long
// way while a watcher is installed. The bridge's observed reads are marked
// too, so the bridge counts them without leaving the direct path.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/bus/bus.h"
#include "core/cart/cart.h"
#include "core/machine/machine.h"

inline constexpr uint32_t kBusPageShift = 13;
inline constexpr uint32_t kBusPageSize = 1u << kBusPageShift;
inline constexpr uint32_t kBusPageMask = kBusPageSize - 1;
inline constexpr uint32_t kBusPageCount = 0x1000000u >> kBusPageShift;

enum BusPageFlag : uint8_t {
  kBusPageRead = 1,            // reads give base[offset]
  kBusPageWrite = 2,           // writes store into base[offset]
  kBusPageWriteDropped = 4,    // writes reach nothing (ROM)
  kBusPageLowWramWatch = 8,    // holds $1E72-$1E79 of WRAM, which the low-WRAM watcher hears of
  kBusPageObserved = 16,       // the bridge observes reads here
};

struct BusPage {
  uint8_t* base;      // host memory of the page's first byte when direct, else null
  uint8_t clocks[2];  // master clocks per access without and with FastROM; 0 where they vary inside the page
  uint8_t flags;      // BusPageFlag
};

// The pages come first: an access finds its page's fields at fixed offsets
// from the table's address and the page's index.
struct BusMap {
  BusPage pages[kBusPageCount];
  const SnesState* machine;  // the machine and WRAM the direct pages belong to
  const uint8_t* wram;
  // The cartridge's last bus address, or a word nobody reads without one.
  uint32_t* last_bus_address;
};
static_assert(offsetof(BusMap, pages) == 0 && sizeof(BusPage) == 16);

extern BusMap g_bus_map;

// Builds the table for the machine `g_snes` and the WRAM of `g_cpu`; without
// a machine only the WRAM pages are direct.
void snes_bus_map_rebuild();
// Leaves no page direct, so every access takes the long way (the clocks stay).
void snes_bus_map_clear();

inline const BusPage& snes_bus_page(uint32_t address) {
  return g_bus_map.pages[(address >> kBusPageShift) & (kBusPageCount - 1)];
}

// Master clocks of an access, as `snes_access_cycles` counts them.
inline uint32_t snes_bus_page_clocks(const BusPage& page, uint32_t address) {
  const bool fastrom = g_fastrom != 0;
  const uint32_t clocks = page.clocks[fastrom];
  return clocks ? clocks : snes_access_cycles_with(address, fastrom);
}

inline bool snes_bus_map_current(const CpuState* cpu) {
  return g_bus_map.machine == g_snes && g_bus_map.wram == cpu->wram;
}

// Only while the table is current for the access.
inline void snes_bus_note_address(uint32_t address) { *g_bus_map.last_bus_address = address & 0xFFFFFF; }

// The CPU bus's read of a direct page: the byte, with the last bus address and
// the open bus recorded. False (nothing done) where the page is not direct.
inline bool snes_bus_direct_read8(CpuState* cpu, const BusPage& page, uint32_t address, uint8_t* value) {
  if (!(page.flags & kBusPageRead) || !snes_bus_map_current(cpu)) return false;
  const uint8_t byte = page.base[address & kBusPageMask];
  snes_bus_note_address(address);
  cpu->open_bus = byte;
  *value = byte;
  return true;
}

// The CPU bus's write to a direct page; false (nothing done) where the page
// is not direct or its watcher wants to hear of the write.
inline bool snes_bus_direct_write8(CpuState* cpu, const BusPage& page, uint32_t address, uint8_t value) {
  const uint8_t flags = page.flags;
  if (!(flags & (kBusPageWrite | kBusPageWriteDropped)) || !snes_bus_map_current(cpu)) return false;
  if ((flags & kBusPageLowWramWatch) && g_low_wram_watcher) return false;
  snes_bus_note_address(address);
  cpu->open_bus = value;
  if (flags & kBusPageWrite) page.base[address & kBusPageMask] = value;
  return true;
}

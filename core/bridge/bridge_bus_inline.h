// The bridge's bus callbacks as inline functions on the `CpuState`:
// `bridge_read8` ... `bridge_write16` wrap `bridge_bus_read8` ...
// `bridge_bus_write16`, and an interpreter built around the bridge's bus can
// inline these into its instructions instead of calling through pointers.
//
// A byte access the page table serves directly (core/bus/bus_map.h), while no
// diagnostic switch asks to see it, stays inline. It does what the callback
// does, in the same order: it counts the access and its clocks while an
// instruction runs, loads or stores the host byte, records the last bus
// address and the open bus, takes the instruction's opcode from its first
// read, observes a read of an observed page and counts a write as progress.
// Every other byte access (I/O and the sound ports, smaller SRAM, a
// coprocessor's map, a table built for another machine, a watched low-WRAM
// page, the switches not yet read) goes out of line to the `_long`
// functions, and a served word (only in the I/O area) to the `_io` ones,
// which do what bridge_bus.h describes.
//
// The word callbacks decline a word in WRAM or ROM, and the interpreter then
// makes the two byte accesses. `bridge_bus_read16_direct` and
// `bridge_bus_write16_direct` do those two at once where both bytes share a
// direct page, with the same effects; an interpreter that inlines this bus
// offers a word to them after the word callback's function declines it.
//
// Each comes in two forms. The callbacks' (`bridge_bus_read8` ...) may be
// called by anyone, so they ask the page table whether it is the one of the
// machine and the CPU state at hand. The step's (`bridge_step_read8` ...)
// serve the instruction the bridge executes, whose run noted the answer
// beforehand (`bridge_bus_note_direct`).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/bridge/bridge_internal.h"
#include "core/bus/bus_map.h"
#include "core/machine/address.h"
#include "host/base/assert.h"

// Forced: an interpreter's instruction handlers are large, and left to itself
// the compiler calls these from them instead of inlining them.
#define BRIDGE_BUS_INLINE [[gnu::always_inline]] inline

// Nonzero while a direct access or a flush must take the long way: until the
// bridge's switches have been read, and for good while BRINDLE_REGWRITE_DIAG
// or BRINDLE_INTERP_NOAPU is set.
extern uint8_t g_bridge_bus_rare;
// Reads the switches into the rare byte now; the long ways do it on their
// first call (and a bus reset for tests forgets it).
void bridge_bus_read_switches();

// Notes for a step's direct paths whether the page table serves `cpu`
// (`BridgeBusState::direct_reads`, `direct_writes`). Only other code can
// change that: the long ways call it before they return, a run at its start
// and after a body or hook ran.
void bridge_bus_note_direct(const CpuState* cpu);
// True when the noted flags let no access go direct that the table would not
// serve for `cpu` (the step loop asserts it).
bool bridge_bus_direct_noted(const CpuState* cpu);

// The callbacks' long ways, for addresses the direct paths do not take.
uint8_t bridge_read8_long(CpuState* cpu, uint32_t address);
void bridge_write8_long(CpuState* cpu, uint32_t address, uint8_t value);

// Word accesses are served as words only in the I/O area of a system bank;
// elsewhere the word callbacks decline.
inline bool bridge_word_access_served(uint32_t low, uint32_t high) {
  const uint16_t offset = snes_offset_of(low);
  return high == low + 1 && offset >= 0x2000 && offset <= 0x5FFE && snes_is_system_bank(snes_bank_of(low));
}
// A served word's work: out of line, as every I/O access is.
uint16_t bridge_read16_io(CpuState* cpu, uint32_t low, uint32_t high);
void bridge_write16_io(CpuState* cpu, uint32_t low, uint32_t high, uint16_t value);

// The cache slot of an observed read: a fill or a new value counts a change.
BRIDGE_BUS_INLINE void bridge_observe(uint32_t address, uint8_t value) {
  BridgeObservation& slot = g_bridge_bus.cache[bridge_observation_slot(address)];
  if (!slot.valid || slot.address != address || slot.value != value) {
    g_bridge_bus.observation_changes++;
    slot = {address, value, 1};
  }
}

// Whether a direct path may take an access to a page with these flags: the
// step's form trusts what its run noted, the callbacks' asks the table.
template <bool kInStep>
BRIDGE_BUS_INLINE bool bridge_direct_read(const CpuState* cpu, uint8_t flags) {
  if constexpr (kInStep)
    return flags & g_bridge_bus.direct_reads;
  else
    return (flags & kBusPageRead) && snes_bus_map_current(cpu);
}

template <bool kInStep>
BRIDGE_BUS_INLINE bool bridge_direct_write(const CpuState* cpu, uint8_t flags) {
  bool direct;
  if constexpr (kInStep)
    direct = flags & g_bridge_bus.direct_writes;
  else
    direct = (flags & (kBusPageWrite | kBusPageWriteDropped)) && !g_bridge_bus_rare && snes_bus_map_current(cpu);
  return direct && !((flags & kBusPageLowWramWatch) && g_low_wram_watcher);
}

// A direct page's clocks never vary inside it (the table's build holds to
// it), and FastROM is one bit.
inline uint32_t bridge_direct_clocks(const BusPage& page) {
  BRINDLE_ASSERT(g_fastrom <= 1);
  return page.clocks[g_fastrom];
}

inline void bridge_count_direct_access(uint32_t clocks) {
  g_bridge_bus.access_count++;
  g_bridge_bus.access_clocks += clocks;
}

// The instruction-in-progress word and the opcode-pending word lie together,
// so one load tells the common read of a callback: inside an instruction
// with its opcode taken.
static_assert(offsetof(BridgeBusState, opcode_pending) == offsetof(BridgeBusState, inside_instruction) + 4);
static_assert(std::endian::native == std::endian::little);
inline constexpr uint64_t kBridgeBusCounting = 1;

// A read. The callbacks' form looks at where in an instruction it is called
// (counting only inside one, giving the step's first read to the bridge as
// its opcode); the step's knows it: a plain step (`bridge_cpu_step`) is
// inside its instruction throughout, and it takes its opcode from the fetch.
template <bool kInStep>
BRIDGE_BUS_INLINE uint8_t bridge_bus_read8_as(CpuState* cpu, uint32_t address) {
  const BusPage& page = snes_bus_page(address);
  const uint8_t flags = page.flags;
  if (!bridge_direct_read<kInStep>(cpu, flags)) [[unlikely]]
    return bridge_read8_long(cpu, address);
  const uint8_t value = page.base[address & kBusPageMask];
  const uint32_t clocks = bridge_direct_clocks(page);
  snes_bus_note_address(address);
  cpu->open_bus = value;
  if constexpr (kInStep) {
    bridge_count_direct_access(clocks);
  } else {
    uint64_t state;
    std::memcpy(&state, &g_bridge_bus.inside_instruction, sizeof state);
    if (state == kBridgeBusCounting) [[likely]] {
      bridge_count_direct_access(clocks);
    } else {
      if (g_bridge_bus.inside_instruction) bridge_count_direct_access(clocks);
      if (g_bridge_bus.opcode_pending) {
        g_bridge_bus.opcode_pending = 0;
        g_bridge_bus.opcode = value;
      }
    }
  }
  if (flags & kBusPageObserved) {
    g_bridge_bus.io_read_counter++;
    bridge_observe(address, value);
  }
  return value;
}

BRIDGE_BUS_INLINE uint8_t bridge_bus_read8(CpuState* cpu, uint32_t address) {
  return bridge_bus_read8_as<false>(cpu, address);
}

BRIDGE_BUS_INLINE uint8_t bridge_step_read8(CpuState* cpu, uint32_t address) {
  return bridge_bus_read8_as<true>(cpu, address);
}

// A plain step's opcode fetch, direct or the long way: the bridge classifies
// the step by the byte (no opcode is pending in a plain step).
BRIDGE_BUS_INLINE uint8_t bridge_step_fetch8(CpuState* cpu, uint32_t address) {
  const uint8_t value = bridge_bus_read8_as<true>(cpu, address);
  g_bridge_bus.opcode = value;
  return value;
}

template <bool kInStep>
BRIDGE_BUS_INLINE void bridge_bus_write8_as(CpuState* cpu, uint32_t address, uint8_t value) {
  const BusPage& page = snes_bus_page(address);
  const uint8_t flags = page.flags;
  if (!bridge_direct_write<kInStep>(cpu, flags)) [[unlikely]]
    return bridge_write8_long(cpu, address, value);
  if (kInStep || g_bridge_bus.inside_instruction) [[likely]]
    bridge_count_direct_access(bridge_direct_clocks(page));
  g_bridge_bus.progress_counter++;
  snes_bus_note_address(address);
  cpu->open_bus = value;
  if (flags & kBusPageWrite) page.base[address & kBusPageMask] = value;
}

BRIDGE_BUS_INLINE void bridge_bus_write8(CpuState* cpu, uint32_t address, uint8_t value) {
  bridge_bus_write8_as<false>(cpu, address, value);
}

BRIDGE_BUS_INLINE void bridge_step_write8(CpuState* cpu, uint32_t address, uint8_t value) {
  bridge_bus_write8_as<true>(cpu, address, value);
}

BRIDGE_BUS_INLINE bool bridge_bus_read16(CpuState* cpu, uint32_t low, uint32_t high, uint16_t* value) {
  if (!bridge_word_access_served(low, high)) return false;
  *value = bridge_read16_io(cpu, low, high);
  return true;
}

// A read-modify-write stores its high byte first; the byte path keeps that
// order.
BRIDGE_BUS_INLINE bool bridge_bus_write16(CpuState* cpu, uint32_t low, uint32_t high, uint16_t value, bool high_first) {
  if (high_first || !bridge_word_access_served(low, high)) return false;
  bridge_write16_io(cpu, low, high, value);
  return true;
}

// A word whose bytes share a direct page, for a caller that would make the
// two byte accesses itself once the word callback declines: what
// `bridge_bus_read8` of the low address and then of the high one would do,
// at once. False, with nothing done, where that is not so plain (another
// page, the long way, an opcode fetch, outside an instruction).
template <bool kInStep>
BRIDGE_BUS_INLINE bool bridge_bus_read16_direct_as(CpuState* cpu, uint32_t low, uint32_t high, uint16_t* value) {
  const BusPage& page = snes_bus_page(low);
  const uint8_t flags = page.flags;
  // A step's word reads come after its opcode fetch.
  bool counting = true;
  if constexpr (!kInStep) {
    uint64_t state;
    std::memcpy(&state, &g_bridge_bus.inside_instruction, sizeof state);
    counting = state == kBridgeBusCounting;
  }
  if (high != low + 1 || (low & kBusPageMask) == kBusPageMask || !counting || !bridge_direct_read<kInStep>(cpu, flags))
    return false;
  const uint8_t* bytes = page.base + (low & kBusPageMask);
  const uint8_t low_byte = bytes[0];
  const uint8_t high_byte = bytes[1];
  const uint32_t clocks = bridge_direct_clocks(page);
  g_bridge_bus.access_count += 2;
  g_bridge_bus.access_clocks += 2 * clocks;
  snes_bus_note_address(high);
  cpu->open_bus = high_byte;
  if (flags & kBusPageObserved) {
    g_bridge_bus.io_read_counter += 2;
    bridge_observe(low, low_byte);
    bridge_observe(high, high_byte);
  }
  *value = static_cast<uint16_t>(low_byte | high_byte << 8);
  return true;
}

BRIDGE_BUS_INLINE bool bridge_bus_read16_direct(CpuState* cpu, uint32_t low, uint32_t high, uint16_t* value) {
  return bridge_bus_read16_direct_as<false>(cpu, low, high, value);
}

BRIDGE_BUS_INLINE bool bridge_step_read16_direct(CpuState* cpu, uint32_t low, uint32_t high, uint16_t* value) {
  return bridge_bus_read16_direct_as<true>(cpu, low, high, value);
}

// The same for a word store: what `bridge_bus_write8` of the two bytes would
// do in the order asked (high byte first for a read-modify-write).
template <bool kInStep>
BRIDGE_BUS_INLINE bool bridge_bus_write16_direct_as(CpuState* cpu, uint32_t low, uint32_t high, uint16_t value,
                                                    bool high_first) {
  const BusPage& page = snes_bus_page(low);
  const uint8_t flags = page.flags;
  if (high != low + 1 || (low & kBusPageMask) == kBusPageMask || !bridge_direct_write<kInStep>(cpu, flags))
    return false;
  if (kInStep || g_bridge_bus.inside_instruction) {
    g_bridge_bus.access_count += 2;
    g_bridge_bus.access_clocks += 2 * bridge_direct_clocks(page);
  }
  g_bridge_bus.progress_counter += 2;
  const uint8_t low_byte = static_cast<uint8_t>(value);
  const uint8_t high_byte = static_cast<uint8_t>(value >> 8);
  snes_bus_note_address(high_first ? low : high);
  cpu->open_bus = high_first ? low_byte : high_byte;
  if (flags & kBusPageWrite) {
    uint8_t* bytes = page.base + (low & kBusPageMask);
    bytes[0] = low_byte;
    bytes[1] = high_byte;
  }
  return true;
}

BRIDGE_BUS_INLINE bool bridge_bus_write16_direct(CpuState* cpu, uint32_t low, uint32_t high, uint16_t value,
                                                 bool high_first) {
  return bridge_bus_write16_direct_as<false>(cpu, low, high, value, high_first);
}

BRIDGE_BUS_INLINE bool bridge_step_write16_direct(CpuState* cpu, uint32_t low, uint32_t high, uint16_t value,
                                                  bool high_first) {
  return bridge_bus_write16_direct_as<true>(cpu, low, high, value, high_first);
}

// The 24-bit memory map, seen from three sides.
//
// The CPU bus (`snes_cpu_read8` and friends, taking the `CpuState`) is what
// translated bodies, the interpreter bridge and the interpreter floor run on:
// WRAM directly, the I/O dispatch of $2000-$5FFF in the system banks, the
// coprocessor windows, SRAM and ROM. Every CPU-bus access leaves its byte in
// the open-bus byte. Where an access only loads or stores memory (WRAM, plain
// ROM and SRAM) it goes through the page table of core/bus/bus_map.h, which
// the bridge's callbacks also use inline. The A-bus and B-bus accessors (`snes_read`, `snes_write`,
// `snes_read_bbus`, `snes_write_bbus`) are the machine's own, used by DMA and
// the interrupt entry; they differ from the CPU bus in a few places the console
// relies on (an A-bus read of $2181 is 0, not open bus; $420D written by DMA
// does not switch FastROM). DMA itself keeps its A-bus side off the I/O
// registers, as the console does (core/bus/dma.h).
//
// System banks, WRAM offsets and 24-bit addresses are core/machine/address.h's.
// All of this runs on the emulation thread; no access fails.
#pragma once

#include <cstdint>

struct CpuState;
struct SnesState;

uint8_t snes_cpu_read8(CpuState* cpu, uint8_t bank, uint16_t address);
uint16_t snes_cpu_read16(CpuState* cpu, uint8_t bank, uint16_t address);
void snes_cpu_write8(CpuState* cpu, uint8_t bank, uint16_t address, uint8_t value);
void snes_cpu_write16(CpuState* cpu, uint8_t bank, uint16_t address, uint16_t value);

// The same accesses by the memory map alone, for a caller that has already
// found that the page table does not serve the address directly (the page is
// not direct there, or the table is not the machine's): what the four above
// do then, without looking at the table again.
uint8_t snes_cpu_read8_mapped(CpuState* cpu, uint8_t bank, uint16_t address);
uint16_t snes_cpu_read16_mapped(CpuState* cpu, uint8_t bank, uint16_t address);
void snes_cpu_write8_mapped(CpuState* cpu, uint8_t bank, uint16_t address, uint8_t value);
void snes_cpu_write16_mapped(CpuState* cpu, uint8_t bank, uint16_t address, uint16_t value);

// Reads what the CPU bus would give for memory (WRAM, SRAM, ROM) without any
// side effect: no open-bus change, no counters, no catch-up. I/O and
// coprocessor windows, whose reads may change state, give the open-bus byte.
uint8_t snes_cpu_peek8(const CpuState* cpu, uint8_t bank, uint16_t address);

uint8_t snes_io_read8(uint16_t address, uint8_t open_bus);
uint16_t snes_io_read16(uint16_t address);
void snes_io_write8(uint16_t address, uint8_t value);
void snes_io_write16(uint16_t address, uint16_t value);

// $4016/$4017 and $4200-$421F of the machine.
uint8_t snes_cpu_io_read(uint16_t address);
void snes_cpu_io_write(uint16_t address, uint8_t value);

uint8_t snes_read(SnesState* machine, uint32_t address);
void snes_write(SnesState* machine, uint32_t address, uint8_t value);
uint8_t snes_read_bbus(SnesState* machine, uint8_t b_address);
void snes_write_bbus(SnesState* machine, uint8_t b_address, uint8_t value);

// CPU-to-sound-unit port write: hooks first, then queued on the sound unit's
// timeline (or applied at once before the first frame).
void snes_apu_port_write(uint16_t address, uint8_t value);

// Pointer into the ROM image (or the Cx4 data RAM) for a 24-bit address; never
// null: an unmapped address gives the first ROM byte. The image is padded so
// that the byte after any returned pointer is readable.
const uint8_t* snes_rom_pointer(uint32_t address);
// 6, 8 or 12 master clocks per access.
uint32_t snes_access_cycles(uint32_t address);
// The same with FastROM given: the rule the bus's page table is built from.
inline constexpr uint32_t snes_access_cycles_with(uint32_t address, bool fastrom) {
  const uint8_t bank = static_cast<uint8_t>(address >> 16);
  const uint16_t offset = static_cast<uint16_t>(address);
  if (bank >= 0x40 && bank <= 0x7F) return 8;
  if (bank >= 0xC0) return fastrom ? 6 : 8;
  if (offset < 0x2000) return 8;
  if (offset < 0x4000) return 6;
  if (offset < 0x4200) return 12;
  if (offset < 0x6000) return 6;
  if (offset < 0x8000) return 8;
  return (bank & 0x80) && fastrom ? 6 : 8;
}

// FastROM: bit 0 of the last CPU write to $420D.
extern uint8_t g_fastrom;
// Raised by 256 for every CPU-bus access to $2000-$5FFF of a system bank.
extern uint64_t g_main_cycles;
// Set by the first ROM lookup that found nothing; never cleared.
extern uint8_t g_off_rails;

// Optional hooks; null or empty unless the game code installs them.
using SnesApuPortWriteHook = int (*)(uint16_t address, uint8_t value);
using SnesWramWatcher = void (*)(uint32_t offset, uint8_t value, const char* tag);
using SnesLowWramWatcher = void (*)(uint32_t offset, uint32_t instruction_address);
inline constexpr int kApuPortWriteHookSlots = 8;
extern SnesApuPortWriteHook g_apu_port_write_hooks[kApuPortWriteHookSlots];
extern int g_apu_port_write_hook_count;
extern SnesWramWatcher g_wram_write_watcher;
// The mod system's APU-port entry (`mods_on_apu_port_write`), filled by the
// host; the I/O write dispatch offers every CPU write to $2140-$217F to it
// before the core's own port hooks, and a nonzero answer consumes the write.
using SnesModsPortWrite = int (*)(uint16_t address, uint8_t value);
extern SnesModsPortWrite g_mods_apu_port_write;
extern SnesLowWramWatcher g_low_wram_watcher;

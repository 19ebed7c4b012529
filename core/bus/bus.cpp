// Index of this file
// [SECTION] State and helpers
// [SECTION] CPU bus
// [SECTION] I/O dispatch
// [SECTION] A-bus and B-bus
// [SECTION] ROM pointer and timing

#include "core/bus/bus.h"

#include <cstdio>

#include "core/bus/beam.h"
#include "core/bus/bus_map.h"
#include "core/bus/write_log.h"
#include "core/bus/dma.h"
#include "core/bus/io_regs.h"
#include "core/cart/cart.h"
#include "core/cpu/interp.h"
#include "core/machine/address.h"
#include "core/machine/machine.h"
#include "core/ppu/ppu.h"
#include "core/ppu/ppu_write_log.h"
#include "core/sound/apu.h"
#include "core/sound/audio_diag.h"
#include "host/base/audio_lock.h"
#include "host/base/callstack.h"
#include "host/base/env_switch.h"

//-----------------------------------------------------------------------------
// [SECTION] State and helpers
//-----------------------------------------------------------------------------

uint8_t g_fastrom = 0;
uint64_t g_main_cycles = 0;
uint8_t g_off_rails = 0;
SnesApuPortWriteHook g_apu_port_write_hooks[kApuPortWriteHookSlots] = {};
int g_apu_port_write_hook_count = 0;
SnesModsPortWrite g_mods_apu_port_write = nullptr;
SnesWramWatcher g_wram_write_watcher = nullptr;
SnesLowWramWatcher g_low_wram_watcher = nullptr;

namespace {

// Read when there is no ROM at all, so the ROM pointer is never null.
const uint8_t kNoRom[2] = {0, 0};

// Null both before a machine exists and when the machine has no cartridge, so the callers here
// test the result before they use the cartridge.
inline CartState* bus_cart() { return g_snes ? g_snes->cart : nullptr; }
inline uint8_t bus_mapper() {
  CartState* cart = bus_cart();
  return cart ? cart->mapper_type : 0;
}

// Charged per call, not per byte: the word paths call it once, with the first byte's address. A
// word at $2140 adds 256 to each counter, while a word at $213F adds nothing to the touch counter
// although its second byte is a sound port.
inline void count_io_access(uint16_t address) {
  g_main_cycles += 256;
  if (snes_in_range(address, 0x2140, 0x217F)) g_apu_touch_counter += 256;
}

// The coprocessor windows the CPU bus hands to the cartridge, after WRAM and
// the I/O range have been taken out.
bool in_coprocessor_window(uint8_t mapper, uint8_t bank, uint16_t address) {
  // With a Super FX or SA-1 the answer is yes for any address, so callers must take out WRAM and
  // I/O themselves, and the SRAM and ROM branches below this test are not reached. For the DSP-1
  // the mask folds the upper banks onto the lower ones: bank $95 becomes $15 and is inside, bank
  // $A0 becomes $20 and is not.
  switch (mapper) {
    case kMapperSuperFx:
    case kMapperSa1:
      return true;
    case kMapperCx4:
      return snes_is_system_bank(bank) && snes_in_range(address, 0x6000, 0x7FFF);
    case kMapperDsp1LoRom:
    case kMapperDsp1HiRom:
      return (bank & 0x7F) < 0x20 && snes_in_range(address, 0x6000, 0x7FFF);
    default:
      return false;
  }
}

// The WRAM byte a CPU-bus address reaches, or null. This, the peek and the
// A-bus accessors spell out snes_wram_offset's rule: through the helper GCC 12
// lays several of their paths out longer.
inline uint8_t* cpu_wram_byte(CpuState* cpu, uint8_t bank, uint16_t address) {
  // The result points into one flat array, so $7F:0010 is offset 0x10010, and $00:1E74 and
  // $7E:1E74 give the same pointer. Callers may subtract the array's start to get an offset that
  // no longer depends on the mirror used.
  if (bank == 0x7E) return cpu->wram + address;
  if (bank == 0x7F) return cpu->wram + 0x10000 + address;
  if (snes_is_system_bank(bank) && address < 0x2000) return cpu->wram + address;
  return nullptr;
}

// A word at $2140-$217E is two sound ports, read together; the byte after
// $217F is WMDATA.
inline bool both_sound_ports(uint16_t address) { return snes_in_range(address, 0x2140, 0x217E); }

inline bool is_io(uint8_t bank, uint16_t address) {
  return snes_is_system_bank(bank) && snes_in_range(address, 0x2000, 0x5FFF);
}

// The ROM byte after `p`: the image wraps to its first byte at its end.
inline uint8_t rom_next_byte(const uint8_t* p) {
  // Only a pointer to the image's last byte wraps. Any other pointer, such as the one to kNoRom,
  // simply reads its neighbour, which is why kNoRom holds two bytes.
  CartState* cart = bus_cart();
  if (cart && cart->rom && cart->rom_size && p == cart->rom + cart->rom_size - 1) return cart->rom[0];
  return p[1];
}

void note_low_wram_write(uint32_t offset, uint32_t reported) {
  // Callers store first and report afterwards, so the watcher finds the new contents in WRAM. It
  // is given the interpreter's current instruction address and not the value written.
  if (g_low_wram_watcher && offset >= 0x1E72 && offset <= 0x1E79) g_low_wram_watcher(reported, g_interp_current_pc);
}

// The four ports repeat through the whole range, but the hooks get the full address: `low` 0x7E
// reads port 2 and is reported as $217E. The sync, the read and the hooks all run under one hold
// of the audio lock.
uint8_t apu_port_read(SnesState* machine, uint8_t low) {
  host_audio_lock();
  apu_sync_for_port();
  int port = low & 3;
  uint8_t value = machine->apu ? machine->apu->output_ports[port] : 0;
  value = apu_run_port_read_hooks(static_cast<uint16_t>(0x2100 + low), value);
  audio_diag_note_cpu_port_read(port, value);
  host_audio_unlock();
  return value;
}

// The port address moves on after the read and wraps from the last WRAM byte to offset 0, so
// repeated reads walk through both WRAM banks. Because a read changes state, it must happen once
// per bus access.
uint8_t wmdata_read(SnesState* machine) {
  uint8_t value = machine->wram[machine->wram_port_address & kWramMask];
  machine->wram_port_address = (machine->wram_port_address + 1) & kWramMask;
  return value;
}

void wmdata_write(SnesState* machine, uint8_t value) {
  uint32_t offset = machine->wram_port_address & kWramMask;
  machine->wram[offset] = value;
  // The watcher is called after the store but before the port address moves on, so a watcher that
  // looks at wram_port_address still sees the offset it was given.
  if (g_wram_write_watcher) g_wram_write_watcher(offset, value, "wmdata");
  machine->wram_port_address = (offset + 1) & kWramMask;
}

// Each register replaces its own bits and keeps the others, so the three may be written in any
// order. From 0, writing $34 to $2181, $12 to $2182 and $01 to $2183 gives 0x34, 0x1234 and then
// 0x11234. Only bit 0 of the $2183 value counts, which keeps the address within 17 bits.
void wmadd_write(SnesState* machine, uint8_t b_address, uint8_t value) {
  uint32_t wmadd = machine->wram_port_address;
  if (b_address == 0x81) wmadd = (wmadd & 0x1FF00) | value;
  if (b_address == 0x82) wmadd = (wmadd & 0x100FF) | (static_cast<uint32_t>(value) << 8);
  if (b_address == 0x83) wmadd = (wmadd & 0x0FFFF) | (static_cast<uint32_t>(value & 1) << 16);
  machine->wram_port_address = wmadd;
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] CPU bus
//-----------------------------------------------------------------------------

// The CPU bus by the memory map, for every access the page table does not
// serve directly; out of line, so that the direct path needs no stack frame.
[[gnu::noinline]] uint8_t snes_cpu_read8_mapped(CpuState* cpu, uint8_t bank, uint16_t address) {
  CartState* cart = bus_cart();
  // The cartridge is given the address before the access is decoded, so it also hears of accesses
  // that end in WRAM or I/O.
  if (cart) cart_set_bus_address(cart, bank, address);
  uint8_t value;
  // I/O first: it never overlaps WRAM, and most WRAM accesses never get here.
  if (is_io(bank, address)) {
    count_io_access(address);
    // The open-bus byte passed in is still the one left by the previous access; registers that do
    // not answer return it. It is replaced only after the value is known.
    value = snes_io_read8(address, cpu->open_bus);
  } else if (uint8_t* wram = cpu_wram_byte(cpu, bank, address)) {
    value = *wram;
  } else if (in_coprocessor_window(bus_mapper(), bank, address)) {
    value = cart_read(cart, bank, address);
  } else if (int32_t offset = snes_sram_offset(bank, address); offset >= 0) {
    value = g_sram[offset];
  } else if (bus_mapper() == kMapperLoRom && snes_is_system_bank(bank) && snes_in_range(address, 0x6000, 0x7FFF)) {
    // SRAM mapped into this range has already been served by the branch above. What is left reads
    // as open bus and is kept away from snes_rom_pointer, where a failed lookup would set
    // g_off_rails.
    value = cpu->open_bus;
  } else {
    value = *snes_rom_pointer(snes_address24(bank, address));
  }
  cpu->open_bus = value;
  return value;
}

// The first byte's address picks the branch, and the second byte is decoded again where it may lie
// in another region. The second address wraps inside the bank. Before a nested byte read the low
// byte goes into open_bus, because an unmapped high byte must read back as the low one.
[[gnu::noinline]] uint16_t snes_cpu_read16_mapped(CpuState* cpu, uint8_t bank, uint16_t address) {
  CartState* cart = bus_cart();
  if (cart) cart_set_bus_address(cart, bank, address);
  const uint16_t next = static_cast<uint16_t>(address + 1);
  uint8_t low, high;
  if (bank == 0x7E || bank == 0x7F) {
    // The 16-bit `next` keeps the word in its bank: at $7E:FFFF the high byte comes from $7E:0000,
    // not from the start of bank $7F.
    const uint8_t* base = cpu->wram + (bank == 0x7F ? 0x10000 : 0);
    low = base[address];
    high = base[next];
  } else if (snes_is_system_bank(bank) && address < 0x2000) {
    low = cpu->wram[address];
    cpu->open_bus = low;  // the bus holds the low byte when the high one comes from I/O
    high = next < 0x2000 ? cpu->wram[next] : snes_cpu_read8(cpu, bank, next);
  } else if (is_io(bank, address)) {
    count_io_access(address);
    if (both_sound_ports(address)) {
      uint16_t word = snes_io_read16(address);
      cpu->open_bus = static_cast<uint8_t>(word >> 8);
      return word;
    }
    low = snes_io_read8(address, cpu->open_bus);
    // The low byte is handed over as the open bus, since cpu->open_bus still holds the byte from
    // before this word.
    high = snes_io_read8(next, low);
  } else if (uint8_t mapper = bus_mapper(); in_coprocessor_window(mapper, bank, address)) {
    low = cart_read(cart, bank, address);
    cpu->open_bus = low;
    // For the Super FX and SA-1 the window test is always true, so WRAM and I/O must be excluded
    // by hand here. At $00:FFFF the next address is $0000, which is WRAM and has to go back
    // through the general byte read.
    high = in_coprocessor_window(mapper, bank, next) && !is_io(bank, next) && !cpu_wram_byte(cpu, bank, next)
               ? cart_read(cart, bank, next)
               : snes_cpu_read8(cpu, bank, next);
  } else if (int32_t offset = snes_sram_offset(bank, address); offset >= 0) {
    low = g_sram[offset];
    cpu->open_bus = low;
    // The second byte gets its own lookup because the next address may leave SRAM or wrap, so its
    // offset need not be offset + 1.
    int32_t next_offset = snes_sram_offset(bank, next);
    high = next_offset >= 0 ? g_sram[next_offset] : snes_cpu_read8(cpu, bank, next);
  } else if (mapper == kMapperLoRom && snes_is_system_bank(bank) && snes_in_range(address, 0x6000, 0x7FFF)) {
    // Two full byte reads handle the upper edge: at $7FFF the low byte is open bus and the high
    // byte comes from $8000. The order matters, as the first read leaves the open-bus byte the
    // second may return.
    low = snes_cpu_read8(cpu, bank, address);
    high = snes_cpu_read8(cpu, bank, next);
  } else {
    // One lookup serves both bytes; the high one is the neighbour in the ROM image, not a second
    // decoding of the next address.
    const uint8_t* p = snes_rom_pointer(snes_address24(bank, address));
    low = p[0];
    high = rom_next_byte(p);
  }
  cpu->open_bus = high;
  return static_cast<uint16_t>(low | (high << 8));
}

namespace {

// A byte of a word the word path splits: the write logs heard of the word.
void write8_unlogged(CpuState* cpu, uint8_t bank, uint16_t address, uint8_t value) {
  const uint32_t address24 = snes_address24(bank, address);
  if (snes_bus_direct_write8(cpu, snes_bus_page(address24), address24, value)) return;
  snes_cpu_write8_mapped(cpu, bank, address, value);
}

}  // namespace

// Unlike a read, a write puts its byte on the open bus before it is dispatched, so the handlers
// already run with the new value there. An address that matches no branch, such as plain ROM,
// changes nothing else.
[[gnu::noinline]] void snes_cpu_write8_mapped(CpuState* cpu, uint8_t bank, uint16_t address, uint8_t value) {
  CartState* cart = bus_cart();
  if (cart) cart_set_bus_address(cart, bank, address);
  cpu->open_bus = value;
  if (is_io(bank, address)) {
    count_io_access(address);
    snes_io_write8(address, value);
  } else if (uint8_t* wram = cpu_wram_byte(cpu, bank, address)) {
    *wram = value;
    // Working the offset out from the pointer makes the watcher see the same number for a
    // system-bank mirror and for bank $7E.
    uint32_t offset = static_cast<uint32_t>(wram - cpu->wram);
    note_low_wram_write(offset, offset);
  } else if (in_coprocessor_window(bus_mapper(), bank, address)) {
    cart_write(cart, bank, address, value);
  } else if (int32_t offset = snes_sram_offset(bank, address); offset >= 0) {
    g_sram[offset] = value;
  }
}

[[gnu::noinline]] void snes_cpu_write16_mapped(CpuState* cpu, uint8_t bank, uint16_t address, uint16_t value) {
  CartState* cart = bus_cart();
  if (cart) cart_set_bus_address(cart, bank, address);
  const uint16_t next = static_cast<uint16_t>(address + 1);
  const uint8_t low = static_cast<uint8_t>(value);
  const uint8_t high = static_cast<uint8_t>(value >> 8);
  // Both bytes are resolved before anything is stored. In banks $7E and $7F both are always found,
  // since the address wraps in the bank; in a system bank the pair breaks at $1FFF, whose second
  // byte is $2000 and therefore I/O.
  uint8_t* wram_low = cpu_wram_byte(cpu, bank, address);
  uint8_t* wram_high = cpu_wram_byte(cpu, bank, next);
  if (wram_low && wram_high) {
    *wram_low = low;
    *wram_high = high;
    uint32_t offset = static_cast<uint32_t>(wram_low - cpu->wram);
    // Both bytes are stored before the watcher hears of the word once.
    bool touches = (offset >= 0x1E72 && offset <= 0x1E79) || (offset + 1 >= 0x1E72 && offset + 1 <= 0x1E79);
    // A word gives one report, normally with its first offset, even for 0x1E71, where only the
    // second byte is in the watched range. Words at 0x1E74 and 0x1E78 are reported as 0x1E75 and
    // 0x1E79 instead.
    if (g_low_wram_watcher && touches)
      g_low_wram_watcher(offset == 0x1E74 || offset == 0x1E78 ? offset + 1 : offset, g_interp_current_pc);
  } else if (wram_low) {
    write8_unlogged(cpu, bank, address, low);
    write8_unlogged(cpu, bank, next, high);
  } else if (is_io(bank, address)) {
    // Counted once for the word. The order in which the two bytes reach the registers is left to
    // snes_io_write16, because it differs for the sound ports.
    count_io_access(address);
    snes_io_write16(address, value);
  } else if (uint8_t mapper = bus_mapper(); in_coprocessor_window(mapper, bank, address)) {
    cart_write(cart, bank, address, low);
    if (in_coprocessor_window(mapper, bank, next) && !is_io(bank, next) && !cpu_wram_byte(cpu, bank, next))
      cart_write(cart, bank, next, high);
    else
      write8_unlogged(cpu, bank, next, high);
  } else if (int32_t offset = snes_sram_offset(bank, address); offset >= 0) {
    g_sram[offset] = low;
    int32_t next_offset = snes_sram_offset(bank, next);
    if (next_offset >= 0)
      g_sram[next_offset] = high;
    else
      write8_unlogged(cpu, bank, next, high);
  }
  // Set again at the end because a nested byte write may have left another byte there. It also
  // holds when the word went nowhere.
  cpu->open_bus = high;
}

uint8_t snes_cpu_read8(CpuState* cpu, uint8_t bank, uint16_t address) {
  const uint32_t address24 = snes_address24(bank, address);
  uint8_t value;
  if (snes_bus_direct_read8(cpu, snes_bus_page(address24), address24, &value)) return value;
  return snes_cpu_read8_mapped(cpu, bank, address);
}

uint16_t snes_cpu_read16(CpuState* cpu, uint8_t bank, uint16_t address) {
  const uint32_t address24 = snes_address24(bank, address);
  // Both bytes in one direct page: the word is two neighbouring host bytes.
  if (const BusPage& page = snes_bus_page(address24);
      (page.flags & kBusPageRead) && (address & kBusPageMask) != kBusPageMask && snes_bus_map_current(cpu)) {
    // The page-edge test above matters here: at the last byte of a page, bytes[1] would lie
    // outside it, and the following address may belong to a different page, so such a word takes
    // the mapped path.
    const uint8_t* bytes = page.base + (address & kBusPageMask);
    snes_bus_note_address(address24);
    cpu->open_bus = bytes[1];
    return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
  }
  return snes_cpu_read16_mapped(cpu, bank, address);
}

// The log entry is made here, ahead of the store, and the rest is left to the unlogged helper.
// Splitting a word through this function instead would log its halves a second time.
void snes_cpu_write8(CpuState* cpu, uint8_t bank, uint16_t address, uint8_t value) {
  if (g_wlog_active) [[unlikely]]
    wlog_cpu_write(bank, address, value, 1);
  write8_unlogged(cpu, bank, address, value);
}

// The direct path never calls the low-WRAM watcher, so a page marked for watching is sent to the
// mapped path while a watcher is installed. Without one, the same page is written directly.
void snes_cpu_write16(CpuState* cpu, uint8_t bank, uint16_t address, uint16_t value) {
  if (g_wlog_active) [[unlikely]]
    wlog_cpu_write(bank, address, value, 2);
  const uint32_t address24 = snes_address24(bank, address);
  if (const BusPage& page = snes_bus_page(address24);
      (page.flags & (kBusPageWrite | kBusPageWriteDropped)) && (address & kBusPageMask) != kBusPageMask &&
      snes_bus_map_current(cpu) && !((page.flags & kBusPageLowWramWatch) && g_low_wram_watcher)) {
    snes_bus_note_address(address24);
    // A page whose writes are dropped still takes this path: nothing is stored, but the address is
    // noted and the open bus gets the high byte as for any other write.
    if (page.flags & kBusPageWrite) {
      uint8_t* bytes = page.base + (address & kBusPageMask);
      bytes[0] = static_cast<uint8_t>(value);
      bytes[1] = static_cast<uint8_t>(value >> 8);
    }
    cpu->open_bus = static_cast<uint8_t>(value >> 8);
    return;
  }
  snes_cpu_write16_mapped(cpu, bank, address, value);
}

uint8_t snes_cpu_peek8(const CpuState* cpu, uint8_t bank, uint16_t address) {
  if (bank == 0x7E) return cpu->wram[address];
  if (bank == 0x7F) return cpu->wram[0x10000 + address];
  if (snes_is_system_bank(bank) && address < 0x2000) return cpu->wram[address];
  // This test comes before the SRAM and ROM lookups, as in the real read, so an address owned by a
  // coprocessor is not mistaken for plain memory.
  if (is_io(bank, address) || in_coprocessor_window(bus_mapper(), bank, address)) return cpu->open_bus;
  if (int32_t offset = snes_sram_offset(bank, address); offset >= 0) return g_sram[offset];
  if (bus_mapper() == kMapperLoRom && snes_is_system_bank(bank) && snes_in_range(address, 0x6000, 0x7FFF)) return cpu->open_bus;
  CartState* cart = bus_cart();
  // The cartridge is asked directly instead of through snes_rom_pointer, because a failed lookup
  // there sets g_off_rails and may print a report, which a peek must not do.
  const uint8_t* p = cart ? cart_rom_pointer(cart, bank, address) : nullptr;
  if (p) return *p;
  return g_rom ? g_rom[0] : 0;
}

//-----------------------------------------------------------------------------
// [SECTION] I/O dispatch
//-----------------------------------------------------------------------------

uint8_t snes_io_read8(uint16_t address, uint8_t open_bus) {
  SnesState* machine = g_snes;
  if (!machine) return open_bus;
  const uint8_t mapper = bus_mapper();
  if (mapper == kMapperSa1 && (snes_in_range(address, 0x2200, 0x23FF) || snes_in_range(address, 0x3000, 0x37FF))) {
    // The cartridge is caught up before its register is read, so the answer belongs to the present
    // moment and not to its last run. Bank 0 is passed because this dispatch is given no bank: the
    // registers look alike from all system banks.
    cart_catch_up_now(bus_cart());
    return cart_read(machine->cart, 0, address);
  }
  if (snes_in_range(address, 0x2000, 0x2007)) return g_msu1_ops && g_msu1_ops->active() ? g_msu1_ops->read(address) : open_bus;
  if (address == 0x2137) {
    // Reading $2137 latches the H and V counters, so the beam must first reach the CPU's clock;
    // otherwise the latched position would be an old one.
    snes_catch_up(machine, g_cpu.master_clock);
    return ppu_read(machine->ppu, 0x37);
  }
  if (mapper == kMapperSuperFx && snes_in_range(address, 0x3000, 0x32FF)) {
    cart_catch_up_now(bus_cart());
    return cart_read(machine->cart, 0, address);
  }
  if (snes_in_range(address, 0x2100, 0x213F)) return ppu_read(machine->ppu, static_cast<uint8_t>(address));
  // Taking the machine's own accessor sends this through snes_read_bbus to apu_port_read, so CPU
  // and DMA reads of a sound port share one path.
  if (snes_in_range(address, 0x2140, 0x217F)) return snes_read(machine, address);
  if (address == 0x2180) return snes_read_bbus(machine, 0x80);
  if (address == 0x4016 || address == 0x4017 || snes_in_range(address, 0x4200, 0x421F))
    return snes_io_reg_read(machine, address, open_bus);
  if (snes_in_range(address, 0x4300, 0x437F)) return dma_read_register(machine->dma, address);
  if (mapper == kMapperSdd1 && snes_in_range(address, 0x4800, 0x4807)) {
    cart_catch_up_now(bus_cart());
    return cart_read(machine->cart, 0, address);
  }
  return open_bus;
}

uint16_t snes_io_read16(uint16_t address) {
  SnesState* machine = g_snes;
  const uint16_t next = static_cast<uint16_t>(address + 1);
  if (machine && both_sound_ports(address)) {
    // Both ports are sampled under one hold of the lock, so the word cannot mix values from before
    // and after a change. Each byte picks its own port: a word at $2143 reads port 3 and then port
    // 0. The hooks run after the lock is released, low byte first.
    host_audio_lock();
    apu_sync_for_port();
    uint8_t low = machine->apu ? machine->apu->output_ports[address & 3] : 0;
    uint8_t high = machine->apu ? machine->apu->output_ports[next & 3] : 0;
    host_audio_unlock();
    low = apu_run_port_read_hooks(address, low);
    high = apu_run_port_read_hooks(next, high);
    g_cpu.open_bus = high;
    return static_cast<uint16_t>(low | (high << 8));
  }
  uint8_t low = snes_io_read8(address, g_cpu.open_bus);
  uint8_t high = snes_io_read8(next, low);
  g_cpu.open_bus = high;
  return static_cast<uint16_t>(low | (high << 8));
}

void snes_io_write8(uint16_t address, uint8_t value) {
  SnesState* machine = g_snes;
  if (!machine) return;
  // The beam is brought up to the CPU's clock before any register changes, so that what lies
  // before the write is still run with the old value. The scanline handed to the line capture
  // below depends on this too.
  snes_catch_up(machine, g_cpu.master_clock);
  const uint8_t mapper = bus_mapper();
  if (mapper == kMapperSa1 && (snes_in_range(address, 0x2200, 0x23FF) || snes_in_range(address, 0x3000, 0x37FF))) {
    cart_catch_up_now(bus_cart());
    cart_write(machine->cart, 0, address, value);
  } else if (snes_in_range(address, 0x2000, 0x2007)) {
    if (g_msu1_ops && g_msu1_ops->active()) g_msu1_ops->write(address, value);
  } else if (mapper == kMapperSuperFx && snes_in_range(address, 0x3000, 0x32FF)) {
    cart_catch_up_now(bus_cart());
    cart_write(machine->cart, 0, address, value);
  } else if (snes_in_range(address, 0x2100, 0x213F)) {
    ppu_write(machine->ppu, static_cast<uint8_t>(address), value);
    ppu_capture_line_write(address, machine->scanline, value);
  } else if (snes_in_range(address, 0x2140, 0x217F)) {
    if (g_mods_apu_port_write && g_mods_apu_port_write(address, value)) return;
    snes_apu_port_write(address, value);
  } else if (snes_in_range(address, 0x2180, 0x2183)) {
    snes_write_bbus(machine, static_cast<uint8_t>(address), value);
  } else if (address == 0x4016) {
    snes_io_reg_write(machine, address, value);
  } else if (snes_in_range(address, 0x4200, 0x421F)) {
    // Both special cases also fall through to the register write. $420D takes bit 0 alone, so
    // writing 3 sets g_fastrom to 1. A word written to $420C reaches both, since it arrives as two
    // byte writes, $420C first.
    if (address == 0x420C) {
      g_last_hdmaen = value;
      ppu_capture_line_write(address, machine->scanline, value);
    } else if (address == 0x420D) {
      g_fastrom = value & 1;
    }
    snes_io_reg_write(machine, address, value);
  } else if (snes_in_range(address, 0x4300, 0x437F)) {
    dma_write_register(machine->dma, address, value);
  } else if (mapper == kMapperSdd1 && snes_in_range(address, 0x4800, 0x4807)) {
    cart_catch_up_now(bus_cart());
    cart_write(machine->cart, 0, address, value);
  }
}

void snes_io_write16(uint16_t address, uint16_t value) {
  const uint16_t next = static_cast<uint16_t>(address + 1);
  // A word for the VRAM data port goes to the PPU in one call. Other words are split into two
  // passes through snes_io_write8.
  if (address == 0x2118) {
    if (g_snes) ppu_write_vram_word(g_snes->ppu, value);
  } else if (snes_in_range(address, 0x2140, 0x217F)) {
    // The sound CPU sees port n+1 before port n.
    snes_io_write8(next, static_cast<uint8_t>(value >> 8));
    // Writing $1234 to $2140 puts $12 in port 1 and then $34 in port 0, so sound code that waits
    // for port 0 to change finds port 1 already in place.
    snes_io_write8(address, static_cast<uint8_t>(value));
  } else {
    snes_io_write8(address, static_cast<uint8_t>(value));
    snes_io_write8(next, static_cast<uint8_t>(value >> 8));
  }
}

uint8_t snes_cpu_io_read(uint16_t address) { return g_snes ? snes_io_reg_read(g_snes, address, g_cpu.open_bus) : 0; }

// Goes straight to the register handler, without the beam catch-up, the $420C capture or the
// FastROM switch of snes_io_write8: a $420D write made here leaves g_fastrom alone.
void snes_cpu_io_write(uint16_t address, uint8_t value) {
  if (g_snes) snes_io_reg_write(g_snes, address, value);
}

void snes_apu_port_write(uint16_t address, uint8_t value) {
  bool consumed = false;
  // Every installed hook is called even after one has consumed the write, so a hook may rely on
  // seeing all of them. Empty slots are skipped, and the count is held to the array's size.
  for (int i = 0; i < g_apu_port_write_hook_count && i < kApuPortWriteHookSlots; i++)
    if (g_apu_port_write_hooks[i] && g_apu_port_write_hooks[i](address, value)) consumed = true;
  if (consumed || !g_snes) return;
  ApuState* apu = g_snes->apu;
  const int port = address & 3;
  host_audio_lock();
  apu_settle(apu);
  const bool frame_clock = apu_frame_clock_active();
  // With no frame clock there is no timeline to queue on, so the cycles the sound unit is owed are
  // run first. Applying the byte before that would let the sound program see it too early.
  if (!frame_clock) {
    apu_accrue_touch_cycles();
    snes_flush_apu_owed(g_snes);
  }
  audio_diag_note_cpu_port_write(port, value);
  // When the queue refuses the write, the sound unit is stepped one cycle and the write is offered
  // again, with the target cycle asked for anew each time. The loop ends only when the write is
  // accepted, so none is lost.
  if (frame_clock) {
    while (!apu_queue_port_write(apu, port, value, apu_target_cycle())) apu_step_cycle(apu);
  } else {
    apu_write_port_now(apu, port, value);
  }
  host_audio_unlock();
}

//-----------------------------------------------------------------------------
// [SECTION] A-bus and B-bus
//-----------------------------------------------------------------------------

uint8_t snes_read(SnesState* machine, uint32_t address) {
  const uint8_t bank = snes_bank_of(address);
  const uint16_t offset = snes_offset_of(address);
  // The mask keeps bit 16, which is the lowest bit of the bank: $7E:0010 becomes 0x00010 and
  // $7F:0010 becomes 0x10010.
  if (bank == 0x7E || bank == 0x7F) return machine->wram[address & kWramMask];
  if (snes_is_system_bank(bank)) {
    if (offset < 0x2000) return machine->wram[offset];
    if (snes_in_range(offset, 0x2100, 0x21FF)) return snes_read_bbus(machine, static_cast<uint8_t>(offset));
    if (offset == 0x4016 || offset == 0x4017 || snes_in_range(offset, 0x4200, 0x421F))
      return snes_io_reg_read(machine, offset, g_cpu.open_bus);
    if (snes_in_range(offset, 0x4300, 0x437F)) return dma_read_register(machine->dma, offset);
  }
  // Also reached by system-bank addresses no test above claimed, such as $2000-$20FF, so the
  // cartridge decides what they read.
  return cart_read(machine->cart, bank, offset);
}

void snes_write(SnesState* machine, uint32_t address, uint8_t value) {
  const uint8_t bank = snes_bank_of(address);
  const uint16_t offset = snes_offset_of(address);
  if (bank == 0x7E || bank == 0x7F) {
    uint32_t wram_offset = address & kWramMask;
    machine->wram[wram_offset] = value;
    if (g_wram_write_watcher) g_wram_write_watcher(wram_offset, value, "snes_write");
  } else if (snes_is_system_bank(bank)) {
    if (offset < 0x2000) {
      machine->wram[offset] = value;
      if (g_wram_write_watcher) g_wram_write_watcher(offset, value, "snes_write_mirror");
    } else if (snes_in_range(offset, 0x2100, 0x21FF)) {
      snes_write_bbus(machine, static_cast<uint8_t>(offset), value);
    } else if (offset == 0x4016 || snes_in_range(offset, 0x4200, 0x421F)) {
      snes_io_reg_write(machine, offset, value);
    } else if (snes_in_range(offset, 0x4300, 0x437F)) {
      dma_write_register(machine->dma, offset, value);
    }
  }
  // None of the branches above returns, so the cartridge is offered every A-bus write, including
  // those already stored in WRAM or sent to a register. A read differs: it goes to the cartridge
  // only when nothing else answered.
  cart_write(machine->cart, bank, offset, value);
}

uint8_t snes_read_bbus(SnesState* machine, uint8_t b_address) {
  if (b_address < 0x40) return ppu_read(machine->ppu, b_address);
  if (b_address < 0x80) return apu_port_read(machine, b_address);
  if (b_address == 0x80) return wmdata_read(machine);
  return 0;
}

void snes_write_bbus(SnesState* machine, uint8_t b_address, uint8_t value) {
  if (b_address < 0x40)
    ppu_write(machine->ppu, b_address, value);
  else if (b_address < 0x80)
    snes_apu_port_write(static_cast<uint16_t>(0x2100 + b_address), value);
  else if (b_address == 0x80)
    wmdata_write(machine, value);
  else if (b_address <= 0x83)
    wmadd_write(machine, b_address, value);
}

//-----------------------------------------------------------------------------
// [SECTION] ROM pointer and timing
//-----------------------------------------------------------------------------

const uint8_t* snes_rom_pointer(uint32_t address) {
  const uint8_t bank = snes_bank_of(address);
  CartState* cart = bus_cart();
  if (cart) {
    const uint8_t* p = cart_rom_pointer(cart, bank, snes_offset_of(address));
    // A pointer the cartridge gives for a WRAM bank is refused and treated like a failed lookup,
    // as those banks are not ROM.
    if (p && !snes_is_wram_bank(bank)) return p;
  }
  // Only the first failed lookup gets in here, so at most one report is printed. The flag is set
  // whether or not the environment switch asks for the text, and later failures go straight to the
  // fallback pointer.
  if (!g_off_rails) {
    if (env_value_switch("BRINDLE_OFFRAILS_STDERR")) {
      fprintf(stderr, "[off-rails-romptr] addr=$%06X PB=$%02X DB=$%02X S=$%04X func=%s interp=$%06X\n",
              address & 0xFFFFFF, g_cpu.PB, g_cpu.DB, g_cpu.S,
              report_callstack_current(), g_interp_current_pc & 0xFFFFFF);
    }
    g_off_rails = 1;
  }
  return g_rom ? g_rom : kNoRom;
}

// With FastROM on, $80:8000 costs 6 clocks while its twin $00:8000 still costs 8, because only
// banks with the top bit set speed up; $00:4016 costs 12 either way.
uint32_t snes_access_cycles(uint32_t address) { return snes_access_cycles_with(address, g_fastrom != 0); }

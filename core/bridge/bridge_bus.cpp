// Index of this file
// [SECTION] State and helpers
// [SECTION] Read callbacks
// [SECTION] Write callbacks
// [SECTION] Sound flush
// [SECTION] Side-effect-free peek

#include "core/bridge/bridge_bus.h"

#include <cstdio>

#include "core/bridge/bridge_bus_inline.h"
#include "core/bridge/bridge_internal.h"
#include "core/bridge/bridge_snapshot.h"
#include "core/bus/bus.h"
#include "core/bus/bus_map.h"
#include "core/bus/dma.h"
#include "core/bus/io_regs.h"
#include "core/bus/write_log.h"
#include "core/cart/cart.h"
#include "core/machine/address.h"
#include "core/machine/machine.h"
#include "core/sound/apu.h"
#include "host/base/audio_lock.h"

//-----------------------------------------------------------------------------
// [SECTION] State and helpers
//-----------------------------------------------------------------------------

BridgeBusState g_bridge_bus = {};
uint8_t g_bridge_bus_rare = 1;

namespace {

// Sound-unit cycles per master clock: 17088 a frame of 357368.
constexpr double kApuCyclesPerMasterClock = static_cast<double>(kApuCyclesPerFrame) / kClocksPerFrame;
constexpr uint32_t kPortWriteDiagLimit = 131072;
constexpr uint32_t kPortReadDiagLimit = 256;

uint32_t g_port_write_diag_count = 0;
uint32_t g_port_read_diag_count = 0;
uint16_t g_port_read_diag_last = 0xFFFF;

inline bool is_sound_port(uint32_t address) {
  const uint16_t offset = snes_offset_of(address);
  return snes_is_system_bank(snes_bank_of(address)) && offset >= 0x2140 && offset <= 0x217F;
}

inline void count_access(const BusPage& page, uint32_t address) {
  if (!g_bridge_bus.inside_instruction) return;
  g_bridge_bus.access_count++;
  g_bridge_bus.access_clocks += snes_bus_page_clocks(page, address);
}

inline void count_access(uint32_t address) { count_access(snes_bus_page(address), address); }

// On an SA-1 cartridge also the chip's registers, I-RAM and BW-RAM: the
// other CPU writes them, so a loop polling them waits for it and is no spin.
inline bool sa1_shared_in_system_bank(uint16_t offset) {
  return snes_in_range(offset, 0x2200, 0x23FF) || snes_in_range(offset, 0x3000, 0x37FF) ||
         snes_in_range(offset, 0x6000, 0x7FFF);
}

// The rule of bridge_observed_io, inline for the long ways, which ask it at
// every access.
inline bool observed_at(uint32_t address) {
  const uint8_t bank = snes_bank_of(address);
  const uint16_t offset = snes_offset_of(address);
  if (!snes_is_system_bank(bank))
    return (g_snes && g_snes->cart && g_snes->cart->mapper_type == kMapperSdd1) ||
           (g_bridge_bus.sa1_cartridge && bank >= 0x40 && bank <= 0x4F);
  return offset < 0x2000 || (offset >= 0x2134 && offset <= 0x217F) || (offset >= 0x3000 && offset <= 0x32FF) ||
         offset == 0x4016 || offset == 0x4017 || offset == 0x4212 ||
         (g_bridge_bus.sa1_cartridge && sa1_shared_in_system_bank(offset));
}

// Reads the bridge's switches on first use and notes in the rare byte those
// the direct paths and the flush must leave to the long way.
const BridgeSwitches& bus_switches() {
  const BridgeSwitches& switches = bridge_switches();
  g_wlog_history_printer = bridge_dump_recent;
  g_bridge_bus_rare = switches.regwrite_diag || switches.no_apu || wlog_watching();
  return switches;
}

// While the frame clock runs, the sound unit follows the master clock itself
// on the anchored cycle clock and on an SA-1 cartridge.
inline bool flush_by_clock(const SnesState* machine) {
  if (!machine) return false;
  if (g_apu_pacing.cycle_clock && machine->apu && machine->apu->anchored) return true;
  const CartState* cart = machine->cart;
  return cart && cart->mapper_type == kMapperSa1 && cart->sa1;
}

// A port write under one take of the audio lock: the booked cycles run
// before the CPU bus queues the write, and the sound unit then sees the write
// on its own timeline.
void write_sound_port(CpuState* cpu, uint32_t address, const uint16_t* word, uint8_t value) {
  host_audio_lock();
  bridge_flush_apu(cpu);
  SnesState* machine = g_snes;
  if (machine) apu_settle(machine->apu);
  // The sound ports are I/O, never a direct page.
  if (word)
    snes_cpu_write16_mapped(cpu, snes_bank_of(address), snes_offset_of(address), *word);
  else
    snes_cpu_write8_mapped(cpu, snes_bank_of(address), snes_offset_of(address), value);
  if (machine && machine->apu) apu_sync_for_port();
  host_audio_unlock();
}

}  // namespace

bool bridge_observed_io(uint32_t address) { return observed_at(address); }

void bridge_bus_note_direct(const CpuState* cpu) {
  const bool current = snes_bus_map_current(cpu);
  g_bridge_bus.direct_reads = current ? kBusPageRead : 0;
  g_bridge_bus.direct_writes = current && !g_bridge_bus_rare ? kBusPageWrite | kBusPageWriteDropped : 0;
}

// The rare byte only ever clears while a run lasts, so the write flags may
// lag behind it (the long way then does what the direct path would), never
// run ahead.
bool bridge_bus_direct_noted(const CpuState* cpu) {
  const bool current = snes_bus_map_current(cpu);
  const bool reads = g_bridge_bus.direct_reads == (current ? kBusPageRead : 0);
  const bool writes = !g_bridge_bus.direct_writes || (current && !g_bridge_bus_rare);
  return reads && writes;
}

void bridge_bus_read_switches() { bus_switches(); }

void bridge_bus_reset_for_tests() {
  g_bridge_bus = {};
  g_bridge_bus_rare = 1;
  g_port_write_diag_count = 0;
  g_port_read_diag_count = 0;
  g_port_read_diag_last = 0xFFFF;
}

uint64_t bridge_owed_apu_clocks() { return g_bridge_bus.owed_apu_clocks; }
void bridge_set_owed_apu_clocks(uint64_t clocks) { g_bridge_bus.owed_apu_clocks = clocks; }
uint64_t bridge_progress_counter() { return g_bridge_bus.progress_counter; }
uint64_t bridge_io_read_counter() { return g_bridge_bus.io_read_counter; }
uint64_t bridge_observation_changes() { return g_bridge_bus.observation_changes; }

//-----------------------------------------------------------------------------
// [SECTION] Read callbacks
//-----------------------------------------------------------------------------

// Reads the page table does not serve directly (the inline path takes those).
[[gnu::noinline]] uint8_t bridge_read8_long(CpuState* cpu, uint32_t address) {
  bridge_owed_before_access();
  count_access(address);
  const bool observed = observed_at(address);
  if (observed) g_bridge_bus.io_read_counter++;
  if (is_sound_port(address)) bridge_flush_apu(cpu);
  const uint8_t value = snes_cpu_read8_mapped(cpu, snes_bank_of(address), snes_offset_of(address));
  if (observed) bridge_observe(address, value);
  if (g_bridge_bus.opcode_pending) {
    g_bridge_bus.opcode_pending = 0;
    g_bridge_bus.opcode = value;
  }
  bridge_bus_note_direct(cpu);
  return value;
}

uint8_t bridge_read8(void* context, uint32_t address) {
  return bridge_bus_read8(static_cast<CpuState*>(context), address);
}

uint16_t bridge_read16_io(CpuState* cpu, uint32_t low, uint32_t high) {
  bridge_owed_before_access();
  count_access(low);
  count_access(high);
  const bool low_observed = observed_at(low);
  const bool high_observed = observed_at(high);
  if (low_observed || high_observed) g_bridge_bus.io_read_counter++;
  if (is_sound_port(low)) bridge_flush_apu(cpu);
  // The I/O area is never a direct page.
  const uint16_t word = snes_cpu_read16_mapped(cpu, snes_bank_of(low), snes_offset_of(low));
  if (snes_offset_of(low) == 0x2140 && bridge_switches().apu_port_diag && word != g_port_read_diag_last) {
    if (g_port_read_diag_count++ < kPortReadDiagLimit) {
      std::fprintf(stderr, "[apu_port] read $2140=%04X pc-master=%llu pending=%llu\n", word,
                   static_cast<unsigned long long>(cpu->master_clock),
                   static_cast<unsigned long long>(g_bridge_bus.owed_apu_clocks));
      g_port_read_diag_last = word;
    }
  }
  if (low_observed) bridge_observe(low, static_cast<uint8_t>(word));
  if (high_observed) bridge_observe(high, static_cast<uint8_t>(word >> 8));
  bridge_bus_note_direct(cpu);
  return word;
}

bool bridge_read16(void* context, uint32_t low, uint32_t high, uint16_t* value) {
  return bridge_bus_read16(static_cast<CpuState*>(context), low, high, value);
}

//-----------------------------------------------------------------------------
// [SECTION] Write callbacks
//-----------------------------------------------------------------------------

namespace {

[[gnu::noinline]] void write8_sound_port(CpuState* cpu, uint32_t address, uint8_t value) {
  if (bridge_switches().apu_port_diag && g_port_write_diag_count < kPortWriteDiagLimit) {
    g_port_write_diag_count++;
    std::fprintf(stderr, "[apu_port] write $%04X=%02X master=%llu\n", snes_offset_of(address), value,
                 static_cast<unsigned long long>(cpu->master_clock));
  }
  write_sound_port(cpu, address, nullptr, value);
}

inline void write8_counted(CpuState* cpu, uint32_t address, uint8_t value) {
  const BusPage& page = snes_bus_page(address);
  count_access(page, address);
  g_bridge_bus.progress_counter++;
  if (snes_bus_direct_write8(cpu, page, address, value)) return;
  bridge_owed_before_access();
  if (is_sound_port(address)) [[unlikely]]
    return write8_sound_port(cpu, address, value);
  snes_cpu_write8_mapped(cpu, snes_bank_of(address), snes_offset_of(address), value);
}

// Offsets $2100-$43FF in any bank, which the register-write diagnostics
// report around the write.
[[gnu::noinline]] void write8_rare(CpuState* cpu, uint32_t address, uint8_t value) {
  const uint16_t offset = snes_offset_of(address);
  if (g_wlog_active) wlog_cpu_write(snes_bank_of(address), offset, value, 1);
  if (!bus_switches().regwrite_diag || offset < 0x2100 || offset > 0x43FF) return write8_counted(cpu, address, value);
  std::fprintf(stderr, "[regwrite] -> $%04X = %02X\n", offset, value);
  write8_counted(cpu, address, value);
  std::fprintf(stderr, "[regwrite]    $%04X done\n", offset);
}

}  // namespace

// Also the direct pages while the switches are unread or a diagnostic is on.
[[gnu::noinline]] void bridge_write8_long(CpuState* cpu, uint32_t address, uint8_t value) {
  if (g_bridge_bus_rare) [[unlikely]]
    write8_rare(cpu, address, value);
  else
    write8_counted(cpu, address, value);
  bridge_bus_note_direct(cpu);
}

void bridge_write8(void* context, uint32_t address, uint8_t value) {
  bridge_bus_write8(static_cast<CpuState*>(context), address, value);
}

void bridge_write16_io(CpuState* cpu, uint32_t low, uint32_t high, uint16_t value) {
  if (g_wlog_active) [[unlikely]]
    wlog_cpu_write(snes_bank_of(low), snes_offset_of(low), value, 2);
  bridge_owed_before_access();
  count_access(low);
  count_access(high);
  g_bridge_bus.progress_counter++;
  if (!is_sound_port(low)) {
    snes_cpu_write16_mapped(cpu, snes_bank_of(low), snes_offset_of(low), value);
    bridge_bus_note_direct(cpu);
    return;
  }
  if (bridge_switches().apu_port_diag && g_port_write_diag_count < kPortWriteDiagLimit) {
    g_port_write_diag_count++;
    std::fprintf(stderr, "[apu_port] writew $%04X=%04X master=%llu\n", snes_offset_of(low), value,
                 static_cast<unsigned long long>(cpu->master_clock));
  }
  write_sound_port(cpu, low, &value, 0);
  bridge_bus_note_direct(cpu);
}

bool bridge_write16(void* context, uint32_t low, uint32_t high, uint16_t value, bool high_first) {
  return bridge_bus_write16(static_cast<CpuState*>(context), low, high, value, high_first);
}

//-----------------------------------------------------------------------------
// [SECTION] Sound flush
//-----------------------------------------------------------------------------

// The sound unit only books the cycles here; they run in one batch when
// something looks (a port access, the frame end, a save), so this needs no
// audio lock.
void bridge_flush_apu(CpuState* cpu) {
  if (g_bridge_bus_rare && bus_switches().no_apu) {
    g_bridge_bus.owed_apu_clocks = 0;
    return;
  }
  const uint64_t owed = g_bridge_bus.owed_apu_clocks;
  if (owed == 0) return;
  SnesState* machine = g_snes;
  if (g_apu_pacing.frame_clock_active && flush_by_clock(machine)) {
    g_apu_pacing.last_touch_clock = cpu->master_clock;
    apu_owe_sync_for_port();
  } else if (machine) {
    machine->apu_owed_cycles += static_cast<double>(owed) * kApuCyclesPerMasterClock;
    g_apu_pacing.last_touch_clock = cpu->master_clock;
    apu_owe_flush_and_sync(machine);
  } else {
    apu_owe_sync_for_port();
  }
  g_bridge_bus.owed_apu_clocks = 0;
}

//-----------------------------------------------------------------------------
// [SECTION] Side-effect-free peek
//-----------------------------------------------------------------------------

// The poll gates and the code checks look at bytes the program is about to
// read; looking must not clear RDNMI or TIMEUP, move the WMDATA address, shift
// the pads or run the sound unit. I/O without a side-effect-free value gives
// the open-bus byte.
uint8_t bridge_peek8(const CpuState* cpu, uint32_t address) {
  const uint8_t bank = snes_bank_of(address);
  const uint16_t offset = snes_offset_of(address);
  SnesState* machine = g_snes;
  if (snes_is_system_bank(bank) && offset >= 0x2000 && offset <= 0x5FFF) {
    if (!machine) return cpu->open_bus;
    if (offset >= 0x2140 && offset <= 0x217F) {
      // The port as a read would find it: booked cycles run first.
      apu_settle_now();
      return machine->apu ? machine->apu->output_ports[offset & 3] : 0;
    }
    if (offset == 0x2180) return machine->wram[machine->wram_port_address & kWramMask];
    if (offset >= 0x4210 && offset <= 0x421F) return snes_io_reg_peek(machine, offset, cpu->open_bus);
    if (offset >= 0x4300 && offset <= 0x437F) return dma_read_register(machine->dma, offset);
    return cpu->open_bus;
  }
  // ROM first: the SuperFX and SA-1 maps route everything through their chips,
  // whose reads the generic peek cannot preview.
  if (snes_wram_offset(bank, offset) < 0) {
    if (const uint8_t* rom = machine ? cart_rom_pointer(machine->cart, bank, offset) : nullptr) return *rom;
  }
  return snes_cpu_peek8(cpu, bank, offset);
}

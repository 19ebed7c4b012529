// Index of this file
// [SECTION] Helpers
// [SECTION] Super MMC
// [SECTION] Main-CPU reads and writes
// [SECTION] Registers
// [SECTION] Reset, re-base and save state
// [SECTION] Chip table

#include "coprocessors/sa1.h"

#include <cstdio>
#include <cstring>

#include "coprocessors/sa1_internal.h"
#include "core/cart/cart_chips.h"
#include "core/cpu/interp.h"
#include "core/machine/address.h"
#include "host/base/state_stream.h"

//-----------------------------------------------------------------------------
// [SECTION] Helpers
//-----------------------------------------------------------------------------

namespace {

inline bool is_power_of_two(uint32_t n) { return n && (n & (n - 1)) == 0; }
inline uint32_t wrap(uint32_t offset, uint32_t size) {
  return is_power_of_two(size) ? offset & (size - 1) : offset % size;
}

// The BW-RAM offset of a main-CPU address, or -1 outside BW-RAM: banks
// $40-$4F linearly, and the 8 KiB block of $2224 at $6000-$7FFF of the
// system banks.
int32_t cpu_bwram_offset(const Sa1State* sa1, uint8_t bank, uint16_t address) {
  if (bank >= 0x40 && bank <= 0x4F) return static_cast<int32_t>((uint32_t{bank} & 0x0F) << 16 | address);
  if (snes_is_system_bank(bank) && snes_in_range(address, 0x6000, 0x7FFF))
    return static_cast<int32_t>(uint32_t{sa1->regs[kSa1RegBwramBlock]} * 0x2000 + (address & 0x1FFF));
  return -1;
}

inline bool in_registers(uint8_t bank, uint16_t address) {
  return snes_is_system_bank(bank) && snes_in_range(address, 0x2200, 0x23FF);
}
inline bool in_iram(uint8_t bank, uint16_t address) {
  return snes_is_system_bank(bank) && snes_in_range(address, 0x3000, 0x37FF);
}

uint8_t status_byte(const Sa1State* sa1) {
  const uint8_t* r = sa1->regs;
  return static_cast<uint8_t>(r[kSa1RegSa1IrqFlag] << 7 | r[kSa1RegIrqVectorSwitch] << 6 |
                              r[kSa1RegCharIrqFlag] << 5 | r[kSa1RegNmiVectorSwitch] << 4 |
                              (r[kSa1RegMessageToCpu] & 0x0F));
}

// The linear ROM offset of the MMC for (bank, address), or -1 for open bus.
int64_t mmc_offset(const Sa1State* sa1, uint8_t bank, uint16_t address) {
  uint32_t offset;
  if (snes_is_system_bank(bank) && address >= 0x8000) {
    const uint32_t linear = (uint32_t{bank} >> 7) * 0x200000 + (uint32_t{bank} & 0x3F) * 0x8000 + (address & 0x7FFF);
    const uint32_t window = linear >> 20;
    offset = sa1->regs[kSa1RegRomMapped + window]
                 ? (uint32_t{sa1->regs[kSa1RegRomBlock + window]} << 20) + (linear & 0xFFFFF)
                 : linear;
  } else if (bank >= 0xC0) {
    const uint32_t window = (bank >> 4) & 3;
    offset = (uint32_t{sa1->regs[kSa1RegRomBlock + window]} << 20) + (snes_address24(bank, address) & 0xFFFFF);
  } else {
    return -1;
  }
  return wrap(offset & 0x7FFFFF, sa1->rom_size);
}

// The main CPU's vectors the SA-1 side has replaced, or -1.
int32_t replaced_vector_byte(const Sa1State* sa1, uint8_t bank, uint16_t address) {
  if ((bank != 0x00 && bank != 0x80) || address < 0xFFEA || address > 0xFFEF) return -1;
  if (sa1->regs[kSa1RegNmiVectorSwitch] && (address == 0xFFEA || address == 0xFFEB))
    return sa1->regs[kSa1RegCpuNmiVector + (address & 1)];
  if (sa1->regs[kSa1RegIrqVectorSwitch] && (address == 0xFFEE || address == 0xFFEF))
    return sa1->regs[kSa1RegCpuIrqVector + (address & 1)];
  return -1;
}

void report_no_bus(Sa1State* sa1) {
  if (sa1->no_bus_reported) return;
  sa1->no_bus_reported = 1;
  fputs("[sa1] the cartridge set-up gave the SA-1 CPU no bus: the chip is treated as absent\n", stderr);
}

}  // namespace

Sa1State* sa1_usable(Sa1State* sa1) {
  if (!sa1) return nullptr;
  if (sa1_cpu_ready(sa1)) return sa1;
  report_no_bus(sa1);
  return nullptr;
}

bool sa1_cpu_ready(const Sa1State* sa1) { return sa1 && sa1->cpu && sa1->cpu->read8 && sa1->cpu->write8; }

bool sa1_bwram_writable(const Sa1State* sa1, uint32_t offset) {
  const uint8_t* r = sa1->regs;
  if (r[kSa1RegBwramWriteCpu] || r[kSa1RegBwramWriteSa1]) return true;
  return (offset & 0x3FFFF) >= (256u << r[kSa1RegBwramProtect]);
}

//-----------------------------------------------------------------------------
// [SECTION] Super MMC
//-----------------------------------------------------------------------------

uint8_t sa1_mmc_rom_read(Sa1State* sa1, uint8_t bank, uint16_t address, uint8_t open_bus) {
  if (!sa1) return open_bus;
  if (const int32_t vector = replaced_vector_byte(sa1, bank, address); vector >= 0) return static_cast<uint8_t>(vector);
  if (!sa1->rom || !sa1->rom_size) return open_bus;
  const int64_t offset = mmc_offset(sa1, bank, address);
  return offset < 0 ? open_bus : sa1->rom[offset];
}

uint8_t* sa1_mmc_rom_pointer(Sa1State* sa1, uint8_t bank, uint16_t address) {
  if (!sa1 || !sa1->rom || !sa1->rom_size || replaced_vector_byte(sa1, bank, address) >= 0) return nullptr;
  const int64_t offset = mmc_offset(sa1, bank, address);
  return offset < 0 ? nullptr : sa1->rom + offset;
}

uint8_t* sa1_rom_pointer(Sa1State* sa1, uint8_t bank, uint16_t address) {
  if (!sa1_usable(sa1)) return nullptr;
  if (in_iram(bank, address)) return sa1->iram + (address & 0x7FF);
  if (const int32_t offset = cpu_bwram_offset(sa1, bank, address); offset >= 0) {
    // The reads wrap the offset; a pointer may not, as its user reads on from it.
    if (!sa1->bwram || static_cast<uint32_t>(offset) >= sa1->bwram_size) return nullptr;
    return sa1->bwram + offset;
  }
  return sa1_mmc_rom_pointer(sa1, bank, address);
}

//-----------------------------------------------------------------------------
// [SECTION] Main-CPU reads and writes
//-----------------------------------------------------------------------------

uint8_t sa1_cpu_read(Sa1State* sa1, uint8_t bank, uint16_t address, uint8_t open_bus) {
  if (!sa1_usable(sa1)) return open_bus;
  sa1->open_bus = open_bus;
  uint8_t value = open_bus;
  if (in_registers(bank, address)) {
    if (address == 0x2300) value = status_byte(sa1);
  } else if (in_iram(bank, address)) {
    value = sa1->iram[address & 0x7FF];
  } else if (const int32_t offset = cpu_bwram_offset(sa1, bank, address); offset >= 0) {
    if (sa1->conversion_active)
      value = sa1_char_conversion_read(sa1, static_cast<uint32_t>(offset));
    else if (sa1->bwram && sa1->bwram_size)
      value = sa1->bwram[wrap(static_cast<uint32_t>(offset), sa1->bwram_size)];
  } else {
    value = sa1_mmc_rom_read(sa1, bank, address, open_bus);
  }
  sa1->open_bus = value;
  return value;
}

void sa1_cpu_write(Sa1State* sa1, uint8_t bank, uint16_t address, uint8_t value) {
  if (!sa1_usable(sa1)) return;
  sa1->open_bus = value;
  if (in_registers(bank, address)) {
    sa1_write_register(sa1, address, value);
  } else if (in_iram(bank, address)) {
    if (sa1->regs[kSa1RegIramWriteMask] >> ((address >> 8) & 7) & 1) sa1->iram[address & 0x7FF] = value;
  } else if (const int32_t offset = cpu_bwram_offset(sa1, bank, address); offset >= 0) {
    if (sa1->bwram && sa1->bwram_size && sa1_bwram_writable(sa1, static_cast<uint32_t>(offset)))
      sa1->bwram[wrap(static_cast<uint32_t>(offset), sa1->bwram_size)] = value;
  }
  // Everything else is ROM.
}

//-----------------------------------------------------------------------------
// [SECTION] Registers
//-----------------------------------------------------------------------------

namespace {

// $2200 with bit 5 clear after it was set: the SA-1 CPU starts at its reset
// vector in bank 0.
void leave_reset(Sa1State* sa1) {
  InterpCpu* cpu = sa1->cpu;
  cpu_reset(cpu);
  cpu->PC = sa1_reg16(sa1, kSa1RegResetVector);
  cpu->PB = 0;
  cpu->DB = 0;
  cpu->waiting = 0;
  cpu->stopped = 0;
  sa1->regs[kSa1RegLeftReset] = 0;
}

}  // namespace

void sa1_write_register(Sa1State* sa1, uint16_t address, uint8_t value) {
  if (!sa1_usable(sa1)) return;
  uint8_t* r = sa1->regs;
  const auto bit = [value](int n) { return static_cast<uint8_t>(value >> n & 1); };
  switch (address) {
    case 0x2200:
      if (r[kSa1RegReset] && !bit(5)) leave_reset(sa1);
      r[kSa1RegReset] = bit(5);
      r[kSa1RegMessageToSa1] = value & 0x0F;
      r[kSa1RegNmiRequest] = bit(4);
      r[kSa1RegWait] = bit(6);
      r[kSa1RegIrqRequest] = bit(7);
      if (bit(7)) r[kSa1RegCpuIrqFlag] = 1;
      if (bit(4)) r[kSa1RegNmiFlag] = 1;
      break;
    case 0x2201:
      r[kSa1RegSa1IrqEnable] = bit(7);
      r[kSa1RegCharIrqEnable] = bit(5);
      break;
    case 0x2202:
      if (bit(5)) r[kSa1RegCharIrqFlag] = 0;
      if (bit(7)) r[kSa1RegSa1IrqFlag] = 0;
      break;
    case 0x2203: case 0x2204: case 0x2205: case 0x2206: case 0x2207: case 0x2208:
      r[kSa1RegResetVector + (address - 0x2203)] = value;
      break;
    case 0x2220: case 0x2221: case 0x2222: case 0x2223:
      r[kSa1RegRomMapped + (address - 0x2220)] = bit(7);
      r[kSa1RegRomBlock + (address - 0x2220)] = value & 0x07;
      break;
    case 0x2224: r[kSa1RegBwramBlock] = value & 0x1F; break;
    case 0x2226: r[kSa1RegBwramWriteCpu] = bit(7); break;
    case 0x2228: r[kSa1RegBwramProtect] = value & 0x0F; break;
    case 0x2229: r[kSa1RegIramWriteMask] = value; break;
    default:
      if (address >= 0x2231 && address <= 0x2237) sa1_write_dma_register(sa1, address, value);
      break;
  }
}

void sa1_set_cpu_bus_address(Sa1State* sa1, uint32_t address) {
  if (sa1) sa1->cpu_bus_address = address & 0xFFFFFF;
}

bool sa1_irq_to_cpu(const Sa1State* sa1) {
  if (!sa1_cpu_ready(sa1)) return false;
  const uint8_t* r = sa1->regs;
  return (r[kSa1RegSa1IrqEnable] && r[kSa1RegSa1IrqFlag]) || (r[kSa1RegCharIrqEnable] && r[kSa1RegCharIrqFlag]);
}

//-----------------------------------------------------------------------------
// [SECTION] Reset, re-base and save state
//-----------------------------------------------------------------------------

void sa1_reset(Sa1State* sa1) {
  if (!sa1_usable(sa1)) return;
  memset(sa1->regs, 0, sizeof sa1->regs);
  memset(sa1->iram, 0, sizeof sa1->iram);
  cpu_reset(sa1->cpu);
  cpu_set_brk_ignored(sa1->cpu, 0);
  sa1->regs[kSa1RegReset] = 1;
  for (uint8_t window = 0; window < 4; window++) sa1->regs[kSa1RegRomBlock + window] = window;
  sa1->regs[kSa1RegBwramProtect] = 15;
  sa1->regs[kSa1RegSetupInit] = 16;
  sa1->clock = 0;
  sa1->step_count = 0;
  sa1->timer_h = 0;
  sa1->timer_v = 0;
  sa1->spare = 0;
  sa1->conversion_active = 0;
  sa1->dma_cycles = 0;
  sa1->cpu_bus_address = 0;
  sa1->open_bus = 0xFF;
  sa1->interrupt_kind = 0;
}

void sa1_rebase(Sa1State* sa1, uint64_t master_clock) {
  // The chip's lead over the master clock is under one pass; the block keeps
  // no master clock to measure it against, so it starts afresh here.
  if (sa1) sa1->clock = master_clock;
}

void sa1_serialize(Sa1State* sa1, StateStream* stream) {
  if (!sa1 || !stream) return;
  // Without a CPU the block keeps its size: the registers are zeros.
  InterpCpu no_cpu{};
  cpu_serialize(sa1->cpu ? sa1->cpu : &no_cpu, stream);
  stream->transfer(stream, sa1->regs, sizeof sa1->regs);
  stream->transfer(stream, sa1->iram, sizeof sa1->iram);
  state_transfer(stream, &sa1->clock);
  state_transfer(stream, &sa1->step_count);
  state_transfer(stream, &sa1->timer_h);
  state_transfer(stream, &sa1->timer_v);
  state_transfer(stream, &sa1->spare);
  state_transfer(stream, &sa1->conversion_active);
  state_transfer(stream, &sa1->open_bus);
  state_transfer(stream, &sa1->interrupt_kind);
  state_transfer(stream, &sa1->dma_cycles);
  state_transfer(stream, &sa1->cpu_bus_address);
}

//-----------------------------------------------------------------------------
// [SECTION] Chip table
//-----------------------------------------------------------------------------

// The cartridge map reaches the chip only through this table.
namespace {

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
void sa1_chip_rebase(void* chip, uint64_t clock) { sa1_rebase(static_cast<Sa1State*>(chip), clock); }
uint64_t sa1_chip_clocks_to_irq(void* chip, uint64_t clock, uint64_t limit) {
  return sa1_run_to_cpu_irq(static_cast<Sa1State*>(chip), clock, limit);
}

}  // namespace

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
    .rebase = sa1_chip_rebase,
    .clocks_to_irq = sa1_chip_clocks_to_irq,
};

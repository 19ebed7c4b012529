// The Cx4: the cartridge's 24-bit processor (an HG51B with its S169 data
// ROM) beside the main CPU.
//
// The chip runs code from the cartridge ROM through a program cache of two
// 256-word pages, works on 3 KiB of data RAM, moves bytes by DMA and raises
// the main CPU's IRQ when it halts. The main CPU sees it at $6000-$7FFF of
// the system banks: data RAM at $6000-$6BFF (mirrored at $7000-$7BFF) and the
// register window at $6C00-$6FFF / $7C00-$7FFF, whose registers sit at
// $7F40-$7FFF (DMA, program base, start, waits, IRQ mask, status, vectors and
// the sixteen general registers). While the chip is busy the main CPU's
// vectors at $FFC0-$FFFF of banks $00/$80 come from $7F40-$7F7F.
//
// The chip side (`cx4_bus_read`, `cx4_bus_write`) decodes a 24-bit address
// as the board does: ROM in the upper half of the system banks and in banks
// $C0-$FF, battery RAM by the board's layout, the chip's own window at
// $6000-$7FFF. Its instruction set, cache, DMA and data-ROM reads live in
// coprocessors/cx4_instructions.cpp.
//
// The chip runs 20,000,000 cycles a second against the 21,477,272 Hz master
// clock; `cx4_run` converts the master clocks since its last catch-up and
// keeps the fraction, exactly at any distance. After a reset or a state load
// the cartridge re-bases the chip's clock on the master clock
// (`cx4_rebase_clock`) so that it never runs the time the machine was up.
//
// The data ROM is a dump of the real chip and is not part of this program:
// the cartridge set-up reads it from a file (`cx4_load_firmware`); without it
// RDROM reads 0, with a warning the first time.
//
// The save-state block is 4,337 bytes: program cache (1024), data RAM
// (3072), the registers from PB to the spare word after the GPRs (112), the
// control block from the lock to the bus address (84), the call stack (32),
// the IRQ line (1), owed steps (8) and the clock remainder (4). The data ROM,
// the bindings, the last master clock, the start log and the statistics are
// not saved.
#pragma once

#include <cstddef>
#include <cstdint>

struct CartChipOps;
struct StateStream;

inline constexpr uint32_t kCx4CachePageWords = 256;
inline constexpr uint32_t kCx4DataRomWords = 1024;
inline constexpr uint32_t kCx4DataRamSize = 3072;
inline constexpr uint32_t kCx4CallDepth = 8;
inline constexpr uint32_t kCx4StartLogSize = 4096;
inline constexpr uint64_t kCx4ClockHz = 20000000;
inline constexpr uint64_t kCx4MasterClockHz = 21477272;
// The data ROM as a file: 1024 words of three bytes, low byte first.
inline constexpr size_t kCx4DataRomFileSize = kCx4DataRomWords * 3;

struct Cx4StartLogEntry {
  uint32_t sequence;
  uint16_t pb;
  uint8_t pc;
  uint8_t spare;
  uint32_t program_base;
};

// How the program used the data ROM, for finding out which constants a game
// needs.
struct Cx4RdromStats {
  uint32_t count;
  uint32_t warning_count;
  uint8_t address_bitmap[kCx4DataRomWords / 8];  // bit (a & 7) of byte a >> 3
  uint32_t page_counts[4];                       // per 256-word page
  uint32_t lowest, highest;
  uint32_t seen;
};

struct Cx4State {
  uint16_t cache[2][kCx4CachePageWords];
  uint32_t data_rom[kCx4DataRomWords];  // 24-bit words
  uint8_t data_ram[kCx4DataRamSize];
  // ---- registers, saved from here to `spare_word` (112 bytes) ----
  uint16_t pb;  // 15 bits: the cache loads from pb x 512 + program_base
  uint8_t pc;   // word index within the current page
  uint8_t n, z, c, v;
  uint8_t irq_flag;
  uint32_t a;  // 24 bits
  uint16_t p;  // 15 bits: the PB of far jumps and calls
  uint16_t spare_half;
  uint64_t mul;  // 48 bits
  uint32_t mdr;
  uint32_t rom_data;  // 24 bits, from RDROM
  uint32_t ram_data;  // 3 bytes used, byte 3 kept 0
  uint32_t mar;       // 24 bits
  uint32_t dpr;
  uint32_t gpr[16];  // 24 bits each
  uint32_t spare_word;
  // ---- control block, saved from here to `bus_address` (84 bytes) ----
  uint8_t lock;  // a DMA was refused; the chip idles until $7F53
  uint8_t halted;
  uint8_t irq_mask;  // 1: no IRQ on halt
  uint8_t rom_bit;   // $7F52, stored only
  uint8_t vectors[32];  // $7F60-$7F7F
  uint8_t rom_wait, ram_wait;  // extra cycles of a ROM and an SRAM access
  uint8_t suspend_enable, suspend_duration;
  uint8_t cache_load_pending;
  uint8_t cache_page;  // 0 or 1
  uint8_t page_lock[2];
  uint32_t page_tag[2];  // bus address each page was loaded from
  uint32_t program_base;  // 24 bits
  uint16_t start_pb;
  uint8_t start_pc;
  uint8_t spare_byte;
  uint8_t dma_active;
  uint8_t spare_dma[3];
  uint32_t dma_source, dma_target;  // 24 bits
  uint16_t dma_length;
  uint8_t spare_length[2];
  uint8_t bus_enable, bus_reading, bus_writing;
  uint8_t bus_pending;  // cycles until the access completes
  uint32_t bus_address;
  // ---- end of the control block ----
  uint32_t call_stack[kCx4CallDepth];  // (PB << 8 | PC), entry 0 the latest
  const uint8_t* rom;
  uint32_t rom_size;
  uint8_t* sram;
  uint32_t sram_size;
  uint8_t hirom;  // the board decodes its chip-side addresses as HiROM
  uint8_t irq_line;
  uint32_t data_rom_loaded;
  uint64_t last_master_clock;
  int64_t owed_steps;        // chip cycles still to run
  uint32_t clock_remainder;  // below kCx4MasterClockHz
  uint32_t reentry_guard;
  Cx4StartLogEntry start_log[kCx4StartLogSize];
  uint32_t start_count;  // next entry: start_count & 4095
  uint64_t instruction_count;
  Cx4RdromStats rdrom;
};

inline constexpr size_t kCx4RegisterBlockSize = 112;
inline constexpr size_t kCx4ControlBlockSize = 84;
inline constexpr size_t kCx4SaveBlockSize = 4337;
static_assert(offsetof(Cx4State, spare_word) + 4 - offsetof(Cx4State, pb) == kCx4RegisterBlockSize);
static_assert(offsetof(Cx4State, bus_address) + 4 - offsetof(Cx4State, lock) == kCx4ControlBlockSize);
static_assert(offsetof(Cx4State, lock) == offsetof(Cx4State, spare_word) + 4, "the two blocks are adjacent");
static_assert(sizeof(Cx4State::cache) + kCx4DataRamSize + kCx4RegisterBlockSize + kCx4ControlBlockSize +
                  sizeof(Cx4State::call_stack) + sizeof(uint8_t) + sizeof(int64_t) + sizeof(uint32_t) ==
              kCx4SaveBlockSize);
static_assert(sizeof(Cx4StartLogEntry) == 12);

// ---- Main-CPU side (a null record reads 0 and ignores writes) --------------

// $6000-$6BFF and $7000-$7BFF: data RAM; $6C00-$6FFF and $7C00-$7FFF: the
// register window at address & $3FF; anything else reads 0.
uint8_t cx4_cpu_read(Cx4State* cx4, uint16_t address);
void cx4_cpu_write(Cx4State* cx4, uint16_t address, uint8_t value);
// The register byte at $7F40 + (address & $3F): the vector the main CPU sees
// at $FFC0-$FFFF of banks $00/$80 while the chip is busy.
uint8_t cx4_read_vector(Cx4State* cx4, uint16_t address);
// A cache load, a DMA or a chip-bus access is pending.
bool cx4_busy(const Cx4State* cx4);
// The chip's IRQ line to the main CPU.
bool cx4_irq_pending(const Cx4State* cx4);
// Data RAM behind a main-CPU address of the data-RAM windows, null elsewhere.
uint8_t* cx4_data_ram_pointer(Cx4State* cx4, uint16_t address);

// ---- Chip side ----------------------------------------------------------------

uint8_t cx4_bus_read(Cx4State* cx4, uint32_t address);
void cx4_bus_write(Cx4State* cx4, uint32_t address, uint8_t value);
// Chip cycles one access to `address` takes: ROM wait + 1 for ROM, RAM wait
// + 1 for battery RAM, 1 otherwise.
uint32_t cx4_access_cost(const Cx4State* cx4, uint32_t address);

// ---- Clock, reset, save state -------------------------------------------------

// Chip cycles for `master_clocks` master clocks on top of `*remainder`
// (below kCx4MasterClockHz), which takes what is left over. Exact for any
// distance: no product passes 2^64.
uint64_t cx4_cycles_for(uint64_t master_clocks, uint32_t* remainder);
// Catches the chip up to a master-clock value. A target at or before the
// last one runs nothing but is recorded.
void cx4_run(Cx4State* cx4, uint64_t master_clock);
// Puts the chip's clock on `master_clock` without running it; owed steps and
// the remainder stay.
void cx4_rebase_clock(Cx4State* cx4, uint64_t master_clock);
// Registers, cache, data RAM and the clock cleared; halted, ROM bit 1, both
// waits 3. The data ROM, the bindings, the start log and the statistics stay.
void cx4_reset(Cx4State* cx4);
// The 4,337-byte block, saved or loaded by the stream's direction.
void cx4_serialize(Cx4State* cx4, StateStream* stream);
// Fills the data ROM from a file image of kCx4DataRomFileSize bytes (1024
// words, three bytes each, low byte first) and marks it loaded. False, with
// nothing changed, for any other size.
bool cx4_load_firmware(Cx4State* cx4, const uint8_t* bytes, size_t size);

// The chip's operations table for the cartridge (core/cart/cart_chips.h).
extern const CartChipOps kCx4ChipOps;

// The SA-1's record for a cartridge that carries the chip, and the SA-1
// CPU's own view of memory: the set-up side of the chip.
//
// `sa1_setup_create` binds the cartridge's ROM and battery RAM (the chip's
// BW-RAM) and gives the SA-1 CPU its bus, `sa1_setup_bind_bus`:
// - banks $00-$3F and $80-$BF: I-RAM at $0000-$07FF and $3000-$37FF, the
//   SA-1's registers at $2200-$23FF, its BW-RAM window at $6000-$7FFF ($2225:
//   8 KiB block, bit 7 the bitmap view), ROM through the Super MMC from $8000,
//   with the SA-1's own vectors at $00:FFEA (NMI), $00:FFEE (IRQ) and
//   $00:FFFC (reset) read from the register block;
// - banks $40-$4F: BW-RAM; $60-$6F: BW-RAM as a bitmap of 4-bit pixels (2-bit
//   with bit 7 of $223F), a pixel an address; $C0-$FF: ROM through the MMC.
// Its registers: $2209 (IRQ to the main CPU, vector switches, message),
// $220A enables, $220B the interrupt clear, $220C-$220F the main CPU's
// replacement vectors, $2210-$2215 the timer (mode, restart, match values),
// $2225 the BW-RAM window, $2227 BW-RAM write enable, $222A the I-RAM write
// mask, $2230 DMA control, $2231-$2237 as the main CPU writes them (a DMA or
// conversion starts as there), $2238-$2239 the DMA count, $223F the bitmap
// depth, and the arithmetic unit at $2250-$2254 (multiply, divide, sum; it
// computes when $2254 is written). Reads: $2301 flags and message, $2302-$2305
// the timer, $2306-$230A the result, $230B the sum's overflow. I-RAM writes
// follow the $222A mask, BW-RAM writes the chip's protection.
//
// The set-up keeps its registers in the register block's bytes reserved for
// it (`Sa1SetupReg`), so they go with the chip's save block.
#pragma once

#include <cstdint>

struct InterpCpu;
struct Sa1State;

// Offsets of the set-up's registers in the chip's register block.
enum Sa1SetupReg : uint8_t {
  kSa1SetupIramWriteMask = 70,  // $222A
  kSa1SetupBwramWindow = 71,    // $2225
  kSa1SetupMathMode = 72,       // $2250
  kSa1SetupMathA = 73,          // 2 bytes, $2251-$2252
  kSa1SetupMathB = 75,          // 2 bytes, $2253-$2254
  kSa1SetupMathResult = 77,     // 5 bytes, $2306-$230A
  kSa1SetupMathOverflow = 82,   // $230B bit 7
  kSa1SetupBitmapDepth = 83,    // $223F bit 7: 2-bit pixels
  kSa1SetupOpenBus = 84,        // the SA-1 CPU's last bus value
};

// A new record with its CPU and bus, bound to the cartridge's ROM (size
// bytes) and battery RAM (null and 0 without); null when out of memory. The
// power cycle resets it.
Sa1State* sa1_setup_create(uint8_t* rom, uint32_t rom_size, uint8_t* bwram, uint32_t bwram_size);
// Frees a record `sa1_setup_create` made, with its CPU; nothing for null.
void sa1_setup_destroy(Sa1State* sa1);
// Gives `cpu` the SA-1's bus with `sa1` as its context.
void sa1_setup_bind_bus(InterpCpu* cpu, Sa1State* sa1);

// The SA-1: the cartridge's second 65816 with its 2 KiB of I-RAM, the
// battery RAM it calls BW-RAM, the Super MMC (four switchable 1 MiB ROM
// windows), a DMA unit, the character conversion and an H/V timer.
//
// `Sa1State` is everything the chip keeps. This file pair is the chip as the
// main CPU meets it: its registers at $2200-$23FF, I-RAM at $3000-$37FF,
// BW-RAM and the ROM through the MMC, the pointer service for translated code,
// reset and the save-state block; and the chip's own engine (sa1_run.cpp):
// the SA-1 CPU stepped against the master clock at half its rate, its
// interrupts, the timer, the normal DMA and the character conversion.
//
// The SA-1 CPU is an ordinary `InterpCpu`; its own view of memory (its bus
// callbacks, with its side of the registers) belongs to the cartridge set-up
// that builds the record (game/sa1_setup.h in this program). The registers
// and flags both sides share live in the 128-byte register block, whose
// offsets are part of the save state (`Sa1Reg`); the set-up keeps its own
// registers in the block's bytes reserved for it.
//
// Every operation accepts a null record: reads give the open-bus value they
// were given (pointers null), everything else does nothing. A record whose
// CPU has no bus callbacks is treated the same way, as a cartridge without
// the chip, and says so once on standard error.
#pragma once

#include <cstddef>
#include <cstdint>

struct CartChipOps;
struct InterpCpu;
struct StateStream;

inline constexpr uint32_t kSa1IramSize = 2048;
inline constexpr uint32_t kSa1RegisterBlockSize = 128;
// The save block: CPU registers (28), register block, I-RAM, clock, step
// count, timer H and V, spare, conversion active, open bus, interrupt kind,
// DMA cycles and the main CPU's bus address.
inline constexpr size_t kSa1SaveBlockSize = 28 + kSa1RegisterBlockSize + kSa1IramSize + 8 + 8 + 4 + 2 + 1 + 1 + 1 + 1 + 4 + 4;
static_assert(kSa1SaveBlockSize == 2238);

// Offsets into the register block. Flags are bytes holding 0 or 1. The
// SA-1-side values are written by the set-up's bus.
enum Sa1Reg : uint8_t {
  kSa1RegIrqRequest = 0,        // $2200 bit 7, last write
  kSa1RegWait = 1,              // $2200 bit 6
  kSa1RegReset = 2,             // $2200 bit 5; 1 after reset
  kSa1RegNmiRequest = 3,        // $2200 bit 4, last write
  kSa1RegMessageToSa1 = 4,      // $2200 bits 0-3
  kSa1RegSa1IrqEnable = 5,      // $2201 bit 7: SA-1 IRQ to the main CPU
  kSa1RegCharIrqEnable = 6,     // $2201 bit 5: conversion IRQ to the main CPU
  kSa1RegResetVector = 8,       // 2 bytes, $2203-$2204
  kSa1RegNmiVector = 10,        // 2 bytes, $2205-$2206
  kSa1RegIrqVector = 12,        // 2 bytes, $2207-$2208
  kSa1RegIrqVectorSwitch = 15,  // SA-1 side: main CPU's IRQ vector replaced
  kSa1RegNmiVectorSwitch = 16,  // SA-1 side: main CPU's NMI vector replaced
  kSa1RegMessageToCpu = 17,     // SA-1 side, 4 bits
  kSa1RegCpuIrqEnable = 18,     // SA-1 side: main CPU's IRQ to the SA-1
  kSa1RegTimerIrqEnable = 19,   // SA-1 side
  kSa1RegDmaIrqEnable = 20,     // SA-1 side
  kSa1RegNmiEnable = 21,        // SA-1 side: NMI to the SA-1
  kSa1RegCpuNmiVector = 22,     // 2 bytes, SA-1 side: the replacement NMI vector
  kSa1RegCpuIrqVector = 24,     // 2 bytes, SA-1 side: the replacement IRQ vector
  kSa1RegTimerLinear = 26,      // SA-1 side: 1 linear, 0 H/V
  kSa1RegTimerVMatch = 27,      // SA-1 side: V match enable
  kSa1RegTimerHMatch = 28,      // SA-1 side: H match enable
  kSa1RegTimerHValue = 30,      // 2 bytes, SA-1 side, in dots (H / 4)
  kSa1RegTimerVValue = 32,      // 2 bytes, SA-1 side
  kSa1RegRomMapped = 34,        // 4 bytes: bit 7 of $2220-$2223
  kSa1RegRomBlock = 38,         // 4 bytes: bits 0-2 of $2220-$2223
  kSa1RegBwramBlock = 42,       // $2224 bits 0-4: the main CPU's $6000 window
  kSa1RegBwramWriteCpu = 45,    // $2226 bit 7
  kSa1RegBwramWriteSa1 = 46,    // SA-1 side
  kSa1RegBwramProtect = 47,     // $2228 bits 0-3: protected area 256 << code bytes
  kSa1RegIramWriteMask = 48,    // $2229: main CPU's write enable, a bit per 256 bytes
  kSa1RegLeftReset = 49,        // cleared when the SA-1 leaves reset
  kSa1RegDmaEnable = 50,        // SA-1 side
  kSa1RegCharDma = 52,          // SA-1 side: character-conversion DMA selected
  kSa1RegCharType = 53,         // SA-1 side: 1 = conversion on main-CPU reads
  kSa1RegDmaDestination = 54,   // SA-1 side: 0 I-RAM, 1 BW-RAM
  kSa1RegDmaSource = 55,        // SA-1 side: 0 ROM, 1 BW-RAM, 2 I-RAM
  kSa1RegCharEnd = 56,          // $2231 bit 7
  kSa1RegCharWidth = 57,        // $2231 bits 2-4, 0-5
  kSa1RegCharDepth = 58,        // $2231 bits 0-1: 0 8 bpp, 1 4 bpp, 2 2 bpp
  kSa1RegDmaSourceAddress = 60,       // 4 bytes, 24-bit
  kSa1RegDmaDestinationAddress = 64,  // 4 bytes, 24-bit
  kSa1RegDmaCount = 68,               // 2 bytes, SA-1 side; 0 means 65,536
  kSa1RegSetup = 70,                  // 36 bytes the set-up keeps its registers in
  kSa1RegSetupInit = 106,             // 16 after reset, for the set-up's use
  kSa1RegSetupMore = 107,             // 5 more bytes for the set-up
  kSa1RegSa1IrqFlag = 112,      // SA-1 IRQ toward the main CPU
  kSa1RegCharIrqFlag = 113,     // conversion IRQ toward the main CPU
  kSa1RegCpuIrqFlag = 114,      // main CPU's IRQ toward the SA-1
  kSa1RegTimerIrqFlag = 115,
  kSa1RegDmaIrqFlag = 116,
  kSa1RegNmiFlag = 117,         // NMI toward the SA-1
  // The NMI input as the last pass saw it: the SA-1 takes its NMI on the
  // input's rising edge, not while it stays high.
  kSa1RegNmiLine = 118,
};

// What a PC hook is given.
struct Sa1HookInfo {
  uint32_t pc;  // 24-bit address of the instruction about to run
  uint64_t clock;
  uint8_t* iram;
  uint8_t* bwram;
  uint64_t iram_size;
  uint64_t bwram_size;
  uint16_t x;
};
using Sa1PcHook = void (*)(void* context, const Sa1HookInfo* info);

struct Sa1State {
  uint8_t* rom;  // the cartridge ROM as the chip maps it
  uint32_t rom_size;  // 0 or a null image: no ROM
  uint8_t* bwram;     // the battery RAM; null when absent
  uint32_t bwram_size;
  uint8_t iram[kSa1IramSize];
  InterpCpu* cpu;  // its callbacks and context belong to the set-up
  uint8_t regs[kSa1RegisterBlockSize];
  uint64_t clock;       // master clocks the SA-1 has been run up to
  uint64_t step_count;  // passes of the SA-1 CPU
  uint32_t timer_h;     // master clocks into the line
  uint16_t timer_v;
  uint8_t spare;  // saved and restored, otherwise untouched
  uint8_t conversion_active;
  uint8_t open_bus;        // the main CPU's side; $FF after reset
  uint8_t interrupt_kind;  // 0 none, 1 NMI, 2 IRQ: what the current pass raised
  uint32_t dma_cycles;     // SA-1 cycles DMA took during the current pass
  uint32_t cpu_bus_address;  // the main CPU's last 24-bit bus address
  Sa1PcHook pc_hook;         // optional, null: none
  void* pc_hook_context;
  uint32_t pc_hook_list[4];
  uint64_t pc_hook_count;
  uint8_t no_bus_reported;  // the message about a CPU without a bus was given
};

// A register-block word, little-endian.
inline uint16_t sa1_reg16(const Sa1State* sa1, uint8_t offset) {
  return static_cast<uint16_t>(sa1->regs[offset] | sa1->regs[offset + 1] << 8);
}
inline void sa1_set_reg16(Sa1State* sa1, uint8_t offset, uint16_t value) {
  sa1->regs[offset] = static_cast<uint8_t>(value);
  sa1->regs[offset + 1] = static_cast<uint8_t>(value >> 8);
}

// True when the record has a CPU that can run: a CPU with both byte
// callbacks. A record without one answers as an absent chip.
bool sa1_cpu_ready(const Sa1State* sa1);

// ---- The main CPU's side --------------------------------------------------

// Main-CPU read and write of everything the SA-1 cartridge maps (a read
// stores the open-bus value it is given first, and its result after).
uint8_t sa1_cpu_read(Sa1State* sa1, uint8_t bank, uint16_t address, uint8_t open_bus);
void sa1_cpu_write(Sa1State* sa1, uint8_t bank, uint16_t address, uint8_t value);
// The main CPU's register writes, $2200-$2237 (others ignored).
void sa1_write_register(Sa1State* sa1, uint16_t address, uint8_t value);
// ROM through the Super MMC, with the main CPU's vector replacements at
// $00/$80:FFEA-FFEB and FFEE-FFEF; and the same as a pointer (null for the
// replaced vectors, the open-bus cases and a missing ROM).
uint8_t sa1_mmc_rom_read(Sa1State* sa1, uint8_t bank, uint16_t address, uint8_t open_bus);
uint8_t* sa1_mmc_rom_pointer(Sa1State* sa1, uint8_t bank, uint16_t address);
// Direct-memory pointer for translated code: I-RAM, BW-RAM (null past its
// end: no mirror is made up) or ROM through the MMC; never converted.
uint8_t* sa1_rom_pointer(Sa1State* sa1, uint8_t bank, uint16_t address);
// BW-RAM as the main CPU and the DMA see it: false when the write at `offset`
// is dropped by the protection.
bool sa1_bwram_writable(const Sa1State* sa1, uint32_t offset);
// The main CPU's latest bus address, given before each run.
void sa1_set_cpu_bus_address(Sa1State* sa1, uint32_t address);
// The chip's IRQ line to the main CPU (SA-1 IRQ or character-conversion IRQ,
// each when enabled); false for a null record.
bool sa1_irq_to_cpu(const Sa1State* sa1);

// Register block and I-RAM cleared, the CPU reset and held in reset, clock,
// counters and timer 0, ROM blocks 0-3, protection code 15, open bus $FF.
// ROM, BW-RAM, the CPU and the PC hook stay.
void sa1_reset(Sa1State* sa1);
// Puts the chip's clock on a master-clock value without running it (after a
// reset or a state load); the timer and everything else stay.
void sa1_rebase(Sa1State* sa1, uint64_t master_clock);
// Saves or loads the 2,238-byte block by the stream's direction.
void sa1_serialize(Sa1State* sa1, StateStream* stream);

// ---- The chip's engine (sa1_run.cpp) ----------------------------------------

// Runs the SA-1 until its clock is no longer below `master_clock`: one pass
// is one SA-1 instruction (or interrupt entry) of 2 master clocks a cycle,
// longer by the DMA it started; held in reset or waiting, and with its CPU in
// WAI or stopped, time passes in one piece with the timer's flag as the
// passes would have raised it.
void sa1_run(Sa1State* sa1, uint64_t master_clock);
// Runs the SA-1 from its clock on, to `limit` master clocks past
// `master_clock` at most, stopping once its IRQ to the main CPU is raised;
// returns the master clocks from `master_clock` to that point (0 when the IRQ
// is raised already), or `limit` when none comes.
uint64_t sa1_run_to_cpu_irq(Sa1State* sa1, uint64_t master_clock, uint64_t limit);
// Advances the timer by `clocks` master clocks and raises its flag when a
// match falls among them.
void sa1_timer_advance(Sa1State* sa1, uint32_t clocks);
// The DMA and conversion registers $2231-$2237, from either CPU.
void sa1_write_dma_register(Sa1State* sa1, uint16_t address, uint8_t value);
// A whole normal DMA at once: its cycles go to `dma_cycles`, the DMA IRQ
// flag is raised.
void sa1_normal_dma(Sa1State* sa1);
// The main CPU's BW-RAM read while the conversion is active: the first byte
// of a tile converts the whole tile into I-RAM.
uint8_t sa1_char_conversion_read(Sa1State* sa1, uint32_t offset);

// The chip's operations table for the cartridge (core/cart/cart_chips.h).
extern const CartChipOps kSa1ChipOps;

// The cartridge's chip table: how the core reaches the enhancement chips.
//
// The chips live in coprocessors/, above the core, so the core never names
// them: the cartridge record keeps one record pointer per chip (null when the
// cartridge has no such chip) and this table keeps one operations table per
// chip kind, installed by the machine construction. Every operation takes the
// chip's record as its context word. A chip counts as present when both its
// record and its table are there; an absent chip answers as the console's
// open bus would let a program see no chip (reads 0, no mapping, no IRQ).
//
// The cartridge map (core/cart/cart.h) decodes the windows and calls the
// slots below in the order its mapper gives; the bridge reads the chips' IRQ
// lines through `cart_chip_irq_asserted`; the map and diagnostics read
// registers through `cart_chip_read`. Slots a chip does not have stay null.
#pragma once

#include <cstdint>

struct CartState;
struct StateStream;

enum CartChipKind : uint8_t {
  kCartChipSuperFx,
  kCartChipCx4,
  kCartChipDsp1,
  kCartChipSa1,
  kCartChipSdd1,
  kCartChipCount,
};

struct CartChipOps {
  const char* name;
  // Catch-up to a master-clock value (each chip keeps its own remainder); the
  // SDD-1 has no clock.
  void (*run)(void* chip, uint64_t master_clock);
  void (*reset)(void* chip);
  void (*serialize)(void* chip, StateStream* stream);
  // The chip's IRQ output, wired to the main CPU's IRQ input.
  bool (*irq_line)(const void* chip);
  // The chip's register or port window as the main CPU reads and writes it
  // (24-bit address; the DSP-1 selects its status or data port by bit 12).
  uint8_t (*read)(void* chip, uint32_t address, uint8_t open_bus);
  void (*write)(void* chip, uint32_t address, uint8_t value);
  // Memory the chip owns, seen by the main CPU: the SuperFX's RAM (at a RAM
  // offset, `open_bus` while the chip owns it) and the ROM the chip serves
  // (the SuperFX at a linear ROM offset, the SDD-1 at a 24-bit address).
  uint8_t (*read_memory)(void* chip, uint32_t offset, uint8_t open_bus);
  void (*write_memory)(void* chip, uint32_t offset, uint8_t value);
  uint8_t (*read_rom)(void* chip, uint32_t address);
  // A byte the chip puts on the bus in place of ROM: the SDD-1's
  // decompressed stream, the Cx4's vectors while it works. False: none.
  bool (*override_read)(void* chip, uint32_t address, uint8_t* value);
  // The ROM offset the chip's bank registers map a 24-bit address to, or -1.
  int32_t (*map_rom)(void* chip, uint32_t address);
  // Direct memory for a 24-bit address (the SA-1's ROM, I-RAM and BW-RAM,
  // the Cx4's data RAM, the SuperFX's ROM), or null.
  uint8_t* (*pointer)(void* chip, uint32_t address);
  // The main CPU's latest bus address, given to the SA-1 before it runs.
  void (*set_bus_address)(void* chip, uint32_t address);
  // Puts the chip's own clock on a master-clock value without running it,
  // keeping what it is owed and its remainder: after a reset or a state load
  // the master clock has gone on, and the chip must not run the whole time
  // since its old clock (or since 0). Null for a chip without a clock field.
  void (*rebase)(void* chip, uint64_t master_clock);
  // A chip that serves general DMA in place of the A-bus (the SDD-1): the
  // main CPU's writes of $4300-$437F, a channel's start (true: the chip
  // streams it) and the streamed channel's next byte (false: none). Chips
  // without them leave them out of their tables.
  void (*dma_register_written)(void* chip, uint16_t address, uint8_t value) = nullptr;
  bool (*dma_start)(void* chip, uint8_t channel, uint32_t source, uint16_t byte_count) = nullptr;
  bool (*dma_read)(void* chip, uint8_t channel, uint8_t* value) = nullptr;
  // After a successful state load: the state the chip's block leaves out.
  void (*state_loaded)(void* chip) = nullptr;
  // Master clocks from `master_clock` until the chip raises its IRQ to the
  // main CPU, at most `limit` (0: raised already). A chip that has to run to
  // know runs that far: the main CPU asks only while it waits and does
  // nothing else. Null for a chip without an IRQ output.
  uint64_t (*clocks_to_irq)(void* chip, uint64_t master_clock, uint64_t limit);
};

// The installed tables, by kind; null until the construction installs one.
extern const CartChipOps* g_cart_chip_ops[kCartChipCount];

// Installs (or, with null, removes) the table of one chip kind.
void cart_install_chip(CartChipKind kind, const CartChipOps* ops);

// The chip's record on this cartridge, null when it has none.
void* cart_chip_record(const CartState* cart, CartChipKind kind);
// The chip's table when the cartridge has the chip and its table is
// installed, else null.
const CartChipOps* cart_chip_present(const CartState* cart, CartChipKind kind);

// The chip's register window read, `open_bus` for an absent chip or slot.
uint8_t cart_chip_read(CartState* cart, CartChipKind kind, uint32_t address, uint8_t open_bus);
// True while any chip holds its IRQ output: SuperFX, Cx4, SA-1.
bool cart_chip_irq_asserted(const CartState* cart);

// The DMA slots of every present chip that has them. A general DMA start on
// `channel` returns true when a chip streams the channel; its bytes then come
// from `cart_chips_dma_read` while that returns true.
void cart_chips_dma_register_written(CartState* cart, uint16_t address, uint8_t value);
bool cart_chips_dma_start(CartState* cart, uint8_t channel, uint32_t source, uint16_t byte_count);
bool cart_chips_dma_read(CartState* cart, uint8_t channel, uint8_t* value);
// Tells every present chip that a state load succeeded.
void cart_chips_state_loaded(CartState* cart);
// Master clocks from `clock` until the first chip raises its IRQ output, at
// most `limit` (each chip's `clocks_to_irq`).
uint64_t cart_chip_clocks_to_irq(CartState* cart, uint64_t clock, uint64_t limit);

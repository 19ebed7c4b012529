// What the Cx4's two files share: the steps one pass of `cx4_run` takes.
#pragma once

#include <cstdint>

#include "coprocessors/cx4.h"

// Owed steps -= n; a pending chip-bus access that is due completes (a read
// into MDR, a write of MDR's low byte).
void cx4_tick(Cx4State* cx4, uint32_t cycles);
// Makes the page for PB x 512 + program base current, loading it into the
// page in use (the other one when that is locked) when neither page holds
// it. False when both pages are locked against the load.
bool cx4_cache_load(Cx4State* cx4);
// Fetches, counts and executes one instruction; halts when the fetch finds no
// page it may load.
void cx4_execute(Cx4State* cx4);
// The whole DMA transfer; a ROM-to-ROM or SRAM-to-SRAM pair locks the chip.
void cx4_dma(Cx4State* cx4);
// Halts the chip, raising the IRQ unless it is masked.
void cx4_halt(Cx4State* cx4);

// The ROM and SRAM rules of the chip-side bus, shared with the DMA's refusal.
bool cx4_is_rom_address(uint32_t address);
bool cx4_is_sram_address(const Cx4State* cx4, uint32_t address);

// The playable build's machine construction when no translated code exists:
// `SnesInit` (game/snes_init.h) builds the whole machine from any ROM image
// and the interpreter runs everything from the reset vector.
//
// The construction keeps its own copy of the cartridge's bytes (the caller's
// buffer may go right after the call), allocates every record of the machine,
// wires them together the way the core relies on, and leaves each part in its
// reset state with the CPU as the console's reset leaves it: emulation mode,
// 8-bit registers, interrupts disabled, S = $01FF, PB = DB = D = 0, about to
// run from the reset vector. An image it refuses (empty, implausible, or with
// a chip the core lacks) leaves any earlier machine untouched, prints
// "SnesInit: <reason>" on standard error and returns 0.
#pragma once

#include "game/snes_init.h"

struct RomLayout;

// Frees the machine `SnesInit` built and clears the core's pointers to it, so
// that another machine can be built in the same process. Nothing happens
// without one.
void snes_machine_destroy();

// The layout of the image the current machine was built from, its `image`
// pointing at the machine's own copy; null without a machine.
const RomLayout* snes_machine_rom_layout();

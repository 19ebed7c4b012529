// The SuperFX's record for a cartridge that carries the chip: the set-up
// side of the GSU.
//
// The GSU sees its ROM and RAM through masks, so both must be powers of two:
// a ROM image of another size is mirrored up to the next one (the largest
// power-of-two part once, the rest repeated, as a board wired for the bigger
// size shows it) in a copy the record owns, with the cartridge's padding
// after it; the RAM is the cartridge's battery RAM, which the construction
// sizes as a power of two (`rom_header_superfx_ram_size`), so it is saved
// with the battery file. The set-up uses no PC hooks, capture or widescreen
// replay. The power cycle resets the record.
#pragma once

#include <cstdint>

struct GsuState;

// A new record bound to the cartridge's ROM (`rom_size` bytes) and RAM (a
// power of two, `ram_size` bytes; null and 0 without); null when out of
// memory.
GsuState* superfx_setup_create(const uint8_t* rom, uint32_t rom_size, uint8_t* ram, uint32_t ram_size);
// Frees a record `superfx_setup_create` made, with its ROM copy; nothing for
// null.
void superfx_setup_destroy(GsuState* gsu);

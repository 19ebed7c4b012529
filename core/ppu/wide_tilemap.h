// The wide tilemap shadow: for BG1 and BG2, a large grid of every tilemap
// entry the game has written, placed by the camera at the time of the write,
// so that a widescreen margin can show tiles the game's 32- or 64-column map
// no longer holds.
//
// Only the feed exists so far: every VRAM data-port write is offered to it and
// dropped. The grid records, the lookup and the period guess arrive with the
// widescreen renderer.
#pragma once

#include <cstdint>

// Called by every VRAM data write (8-bit port writes and the 16-bit path) with
// the word address (already within 32768 words) and the word as it now stands.
void wide_mirror_vram_write(uint16_t address, uint16_t word);

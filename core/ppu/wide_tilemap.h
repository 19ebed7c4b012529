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

// Whether the shadow serves layer `layer` (0 BG1, 1 BG2).
bool wide_layer_enabled(int layer);
// The tilemap entry to draw for the tile at picture x `picture_x` (its left
// edge) on map row `map_y`, given the entry the renderer read at
// `entry_address` with horizontal scroll `hofs`: tiles off the screen may be
// replaced from the shadow.
uint16_t wide_tile_at(int layer, int picture_x, int map_y, uint16_t hofs, uint16_t entry_address, uint16_t entry);

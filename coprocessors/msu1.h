// The MSU-1 audio and data extension at $2000-$2007.
//
// Not built yet: it never reports itself active, so the bus leaves its
// registers to open bus.
#pragma once

#include <cstdint>

bool msu1_active();
uint8_t msu1_read(uint16_t address);
void msu1_write(uint16_t address, uint8_t value);
// Mixes the playing track into `count` stereo frames; with no track playing
// the frames are left as they are. Runs under the audio lock.
void msu1_mix(int16_t* frames, int32_t count);

// The MSU-1's table for the core (`g_msu1_ops`, core/machine/machine.h).
struct SnesMsu1Ops;
extern const SnesMsu1Ops kMsu1Ops;

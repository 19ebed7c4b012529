// The MSU-1: the streaming extension at $2000-$2007, a data file the game
// seeks in and reads byte by byte and numbered 44,100 Hz stereo PCM tracks it
// plays, repeats and sets the volume of.
//
// It is no mapper type but one global unit, off unless the environment
// variable BRINDLE_MSU1 is set (read once, at the first call of any function
// here or at `msu1_init`). Its value "1", "on", "auto" or "true" (any letter
// case) takes the file base from the ROM path (`msu1_set_rom_path`: the path
// without its extension); any other value is the base itself, and when it
// names a folder the pack inside is detected (the prefix with the most
// tracks). Either way the folder is listed once, so that each track opens
// under the spelling the folder gives it (see coprocessors/msu1_pack.h):
// "BASE.msu" is the data file, "BASE-N.pcm" track N.
//
// A track file may open with the 8-byte header "MSU1" + loop frame (u32,
// little-endian); then frames of 4 bytes (i16 left, i16 right, little-endian).
// A file without the header plays from its first byte with loop frame 0.
//
// Registers: reads of $2000 give the status (bit 0 revision 1, bit 3 track
// missing, bit 4 playing, bit 5 repeat), $2001 the next data byte, $2002-$2007
// "S-MSU1"; writes of $2000-$2003 set the data offset (seeking at $2003),
// $2004/$2005 select a track (at $2005), $2006 sets the volume (0-255), $2007
// repeat (bit 1) and play (bit 0). While the unit is off, or before a base is
// known, the bus leaves $2000-$2007 to open bus (`msu1_active`).
//
// The register accesses (emulation thread) and `msu1_mix` (audio thread)
// share the unit under the audio lock. Save states and the power cycle leave
// it alone.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t kMsu1BasePathMax = 1023;
inline constexpr size_t kMsu1TrackPathCapacity = 1056;

// Clears the unit (volume 255, files closed) and reads BRINDLE_MSU1 again.
void msu1_init();
// The ROM's path, which gives the base when BRINDLE_MSU1 asks for it; does
// nothing otherwise or once a base is known.
void msu1_set_rom_path(const char* path);
// On, with a base.
bool msu1_active();
uint8_t msu1_read(uint16_t address);
void msu1_write(uint16_t address, uint8_t value);
// Mixes the playing track into `count` stereo frames at `output_rate` Hz
// (below 1: 44,100), adding to what they hold; a stopped unit leaves them
// as they are. Runs under the audio lock.
void msu1_mix(int16_t* frames, int32_t count, double output_rate);

// The file base, empty while none is known.
const char* msu1_base_path();

// Optional: gives a track's path instead of "BASE-N.pcm"; nonzero with a
// NUL-terminated path inside `out` (capacity kMsu1TrackPathCapacity), 0 for a
// missing track. Null: none.
using Msu1TrackResolver = int (*)(void* context, const char* base_path, uint16_t track, char* out, size_t capacity);
void msu1_set_track_resolver(Msu1TrackResolver resolver, void* context);

// The MSU-1's table for the core (`g_msu1_ops`, core/machine/machine.h).
struct SnesMsu1Ops;
extern const SnesMsu1Ops kMsu1Ops;

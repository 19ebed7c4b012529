// Controller ports, pads and multitaps.
//
// `JoypadState` is one 58-byte global block, stored in save states as laid
// out: the pad words of up to eight seats, the multitap flags, the IOBit of
// each port, the latched words, the serial positions and the auto-read words.
// The host's two pad words per frame become pads 0 and 1.
//
// Each port has two data lines, D0 and D1. A plain pad drives D0 of its port;
// a multitap drives both lines and switches between two pairs of seats with
// the port's IOBit (WRIO bit 6 for port 1, bit 7 for port 2): IOBit 1 shows
// the first pair, IOBit 0 the second. Seats: 2 without multitaps, 5 with one,
// 8 with two.
//
// Pad words use the host's 12-bit layout: bit 0 B, 1 Y, 2 Select, 3 Start,
// 4 Up, 5 Down, 6 Left, 7 Right, 8 A, 9 X, 10 L, 11 R. Serial reads shift
// them out from bit 0 (B first); the auto-read registers hold them
// bit-reversed, as the console's JOY registers do.
#pragma once

#include <cstddef>
#include <cstdint>

struct SnesState;
struct StateStream;

inline constexpr int kJoypadSeats = 8;

struct JoypadState {
  uint16_t pad_words[8];
  uint8_t seat_present[8];
  uint8_t multitap[2];  // port 1, port 2
  uint8_t iobit[2];     // port 1 (WRIO bit 6), port 2 (WRIO bit 7)
  uint16_t latched_words[8];
  // Port 1 first pair, port 1 second pair, port 2 first pair, port 2 second pair.
  uint8_t serial_position[4];
  // $4218/$4219, $421A/$421B, $421C/$421D, $421E/$421F.
  uint16_t autoread_words[4];
  uint8_t autoread_valid;
  uint8_t reserved;
};

static_assert(sizeof(JoypadState) == 58);
static_assert(offsetof(JoypadState, pad_words) == 0);
static_assert(offsetof(JoypadState, seat_present) == 16);
static_assert(offsetof(JoypadState, multitap) == 24);
static_assert(offsetof(JoypadState, iobit) == 26);
static_assert(offsetof(JoypadState, latched_words) == 28);
static_assert(offsetof(JoypadState, serial_position) == 44);
static_assert(offsetof(JoypadState, autoread_words) == 48);
static_assert(offsetof(JoypadState, autoread_valid) == 56);
static_assert(offsetof(JoypadState, reserved) == 57);

extern JoypadState g_joypad;

// Stores word & $FFF as the pad of seat `index` (0..7); other indexes are ignored.
void joypad_set_pad(int index, uint16_t word);
// Switches the multitap of port 0 or 1 and marks the seats it brings present.
void joypad_set_multitap(int port, bool on);
// 1 when port 0 or 1 has a multitap, else 0.
int joypad_multitap_on(int port);
int joypad_seat_count();
// The pad behind a port's data line (0 = D0, 1 = D1) at the current IOBit, or
// -1 when nothing drives that line.
int joypad_pad_index(int port, int line);

// $4016 write: bit 0 is the strobe; the pads are latched while it is high and
// once more when it falls.
void joypad_write_strobe(SnesState* machine, uint8_t value);
// $4016 (port 0) or $4017 (port 1) read: D0 in bit 0, D1 in bit 1. $4017 also
// has bits 2-4 set: those lines are tied to ground on the console and read 1.
uint8_t joypad_serial_read(SnesState* machine, int port);
// The bit a data line shows at a serial position.
uint8_t joypad_line_bit(SnesState* machine, int port, int line, int position);

// WRIO ($4201) bits 6 and 7 are the two ports' IOBit; RDIO ($4213) reads them back.
void joypad_write_wrio(uint8_t value);
uint8_t joypad_read_rdio();

// The automatic read at the start of vblank, and its registers $4218-$421F.
void joypad_auto_read(SnesState* machine);
uint8_t joypad_read_autoread(SnesState* machine, uint16_t address);
// One byte of a pad word reversed over all 16 bits: the low byte (`odd` false,
// A X L R in bits 7..4) or the high byte (`odd` true, B Y Select Start Up
// Down Left Right from bit 7 down), as the even and odd JOY registers show.
uint8_t joypad_reverse_bits(uint16_t word, bool odd);

// Keeps the multitap flags; clears the pads and the port state, then marks the
// seats present. Both IOBits come out 1: WRIO is $FF after a console reset.
void joypad_reset();
// Transfers the 58-byte block.
void joypad_serialize(StateStream* stream);

// Applies "SNES_MULTITAP" ("off"/"none"/"0", "port1"/"1", "port2"/"2",
// "both"/"8"); the frame driver calls it once, on its first frame. Later calls
// do nothing.
void joypad_configure_from_env();
// The same for a given value (null or empty changes nothing); returns false
// for text it does not understand, after saying so on standard output.
bool joypad_configure_multitap(const char* value);

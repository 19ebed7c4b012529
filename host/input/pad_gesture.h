// Pad gestures: a button combination on player 1's gamepad that opens a host
// function, the rewind filmstrip ([Controller] RewindGesture, default
// "Select+R3") or, when the game offers it, the in-game launcher
// (LauncherGesture, default "Select+L3"). A gesture is two or more names
// joined by "+" (any case, blanks around the "+" allowed): b y select back
// start up down left right a x l r, and l3 and r3 for the stick clicks. It
// fires once per hold; letting go of any of its buttons re-arms it. "none"
// switches it off.
#pragma once

#include <cstdint>

struct PadGesture {
  uint16_t pad_mask;    // SNES pad bits of player 1 that must all be held
  uint32_t stick_mask;  // gamepad buttons of player 1's slot: 128 left stick click, 256 right
  uint8_t enabled;
  uint8_t latched;  // fired and not let go since
};

// Reads `text` (null or empty: `default_text`) into `gesture`. A text that
// names fewer than two buttons or an unknown one is reported and the default
// is used; "none" disables the gesture, with a message. `tag` ("rewind",
// "launcher") and `key_name` ("RewindGesture") name it in the messages.
void pad_gesture_parse(PadGesture* gesture, const char* text, const char* default_text, const char* tag,
                       const char* key_name);
// The buttons `text` names, or -1 when one is not in the table (reported).
int pad_gesture_parse_text(const char* text, PadGesture* gesture, const char* tag, const char* key_name);
// The edge test of every main-loop turn: true once when the combination
// starts being held.
bool pad_gesture_fired(PadGesture* gesture, uint32_t pad_bits, uint32_t slot_buttons);

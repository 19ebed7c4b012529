// Keyboard keys to host commands: a hash of 255 chains over a 13-bit key
// identity (the key code's low 9 bits, bit 9 for SDL's scancode-derived key
// codes, bit 10 Alt, bit 11 Shift, bit 12 Ctrl). A key code with any other
// bit set (SDL's extended keys) has no identity and is never bound.
#pragma once

#include <SDL3/SDL_keycode.h>

#include <cstddef>
#include <cstdint>
#include <vector>

struct KeyMapEntry {
  uint16_t key;      // key identity
  uint16_t command;
  uint16_t next;     // 1-based entry index; 0 ends the chain
};

constexpr int kKeyMapBuckets = 255;
constexpr size_t kKeyMapMaxEntries = 10000;

struct KeyMap {
  uint16_t heads[kKeyMapBuckets];  // 1-based entry index; 0: empty chain
  std::vector<KeyMapEntry> entries;
};

constexpr uint16_t kKeyAlt = 1 << 10;
constexpr uint16_t kKeyShift = 1 << 11;
constexpr uint16_t kKeyCtrl = 1 << 12;

// The identity of `key` with the modifier bits `modifiers` (kKeyAlt ...), or
// -1 when the key code uses bits outside the identity.
int key_identity(SDL_Keycode key, uint16_t modifiers);

void key_map_clear(KeyMap* map);

// The entry bound to `identity`, or null.
KeyMapEntry* key_map_find(KeyMap* map, uint16_t identity);

// Appends an entry to its chain. More than kKeyMapMaxEntries entries is
// fatal ("Too many keys"). Repeats are the caller's to refuse.
void key_map_add(KeyMap* map, uint16_t identity, uint16_t command);

// The command of a key event: `modifiers` is SDL's modifier state, of which
// either Ctrl, either Shift and either Alt count, except that a modifier key
// does not carry its own modifier. 0 when nothing is bound.
uint16_t key_map_command(const KeyMap* map, SDL_Keycode key, SDL_Keymod modifiers);

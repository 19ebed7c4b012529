/*
 * Keeps key bindings in one growing vector, chained by index from a fixed set of bucket heads.
 * Indexes rather than pointers keep the chains valid when the vector moves. Binding and lookup
 * must both build their number with key_identity, or they would search different chains.
 */
#include "host/input/key_map.h"

#include <cstring>

#include "host/base/fatal.h"

namespace {

constexpr uint32_t kIdentityKeyBits = 0x1FF;

}  // namespace

int key_identity(SDL_Keycode key, uint16_t modifiers) {
  if (key & ~(kIdentityKeyBits | SDLK_SCANCODE_MASK)) return -1;
  // Shift+F1 packs to 0xA3A: 0x3A from F1's code, 0x200 for a scancode-derived code and 0x800 for
  // Shift.
  return static_cast<int>((key & kIdentityKeyBits) | ((key & SDLK_SCANCODE_MASK) ? 0x200 : 0) | modifiers);
}

void key_map_clear(KeyMap* map) {
  memset(map->heads, 0, sizeof map->heads);
  map->entries.clear();
}

KeyMapEntry* key_map_find(KeyMap* map, uint16_t identity) {
  for (uint16_t at = map->heads[identity % kKeyMapBuckets]; at; at = map->entries[at - 1].next) {
    if (map->entries[at - 1].key == identity) return &map->entries[at - 1];
  }
  return nullptr;
}

void key_map_add(KeyMap* map, uint16_t identity, uint16_t command) {
  if (map->entries.size() >= kKeyMapMaxEntries) host_fatal("Too many keys");
  // Growth moves the entries, so a pointer from key_map_find is good only until the next add.
  if (map->entries.size() == map->entries.capacity()) map->entries.reserve(map->entries.size() + 256);
  map->entries.push_back({identity, command, 0});
  const uint16_t added = static_cast<uint16_t>(map->entries.size());
  uint16_t* link = &map->heads[identity % kKeyMapBuckets];
  while (*link) link = &map->entries[*link - 1].next;
  *link = added;
}

uint16_t key_map_command(const KeyMap* map, SDL_Keycode key, SDL_Keymod modifiers) {
  uint16_t held = 0;
  // Pressing Right Shift can also report Shift as held; counted, it would miss the plain "Right
  // Shift" binding.
  if ((modifiers & SDL_KMOD_CTRL) && key != SDLK_LCTRL && key != SDLK_RCTRL) held |= kKeyCtrl;
  if ((modifiers & SDL_KMOD_SHIFT) && key != SDLK_LSHIFT && key != SDLK_RSHIFT) held |= kKeyShift;
  if ((modifiers & SDL_KMOD_ALT) && key != SDLK_LALT && key != SDLK_RALT) held |= kKeyAlt;
  const int identity = key_identity(key, held);
  if (identity < 0) return 0;
  for (uint16_t at = map->heads[identity % kKeyMapBuckets]; at; at = map->entries[at - 1].next) {
    if (map->entries[at - 1].key == identity) return map->entries[at - 1].command;
  }
  return 0;
}

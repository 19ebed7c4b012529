/*
 * Keeps one linked chain per button inside a shared vector, using 1-based indexes so that 0 can
 * end a chain; insertion sorts by the number of required buttons, so lookup can take the first
 * match.
 */
#include "host/input/gamepad_map.h"

#include <bit>
#include <cstring>

#include "host/base/assert.h"
#include "host/base/fatal.h"

void gamepad_map_clear(GamepadMap* map) {
  memset(map->heads, 0, sizeof map->heads);
  map->entries.clear();
}

namespace {

void insert(GamepadMap* map, int button, uint32_t required, uint16_t command, bool behind_equals) {
  BRINDLE_ASSERT(button >= 0 && button < kGamepadMapChains);
  if (map->entries.size() >= kGamepadMapMaxEntries) host_fatal("Too many joypad keys");
  if (map->entries.size() == map->entries.capacity()) map->entries.reserve(map->entries.size() + 64);
  map->entries.push_back({required, command, 0});
  const uint16_t added = static_cast<uint16_t>(map->entries.size());
  const int weight = std::popcount(required);
  // The walk takes pointers into entries, so it starts only after push_back, which may move them.
  uint16_t* link = &map->heads[button];
  // In a chain of weights 2, 1, 1, 0, a new entry of weight 1 goes before both 1s, or after them
  // with behind_equals.
  const auto goes_before = [&](uint16_t at) {
    const int other = std::popcount(map->entries[at - 1].required);
    return behind_equals ? other < weight : other <= weight;
  };
  while (*link && !goes_before(*link)) link = &map->entries[*link - 1].next;
  map->entries[added - 1].next = *link;
  *link = added;
}

}  // namespace

void gamepad_map_add(GamepadMap* map, int button, uint32_t required, uint16_t command) {
  insert(map, button, required, command, false);
}

void gamepad_map_add_default(GamepadMap* map, int button, uint32_t required, uint16_t command) {
  insert(map, button, required, command, true);
}

uint16_t gamepad_map_command(const GamepadMap* map, int button, uint32_t held) {
  if (button < 0 || button >= kGamepadMapChains) return 0;
  for (uint16_t at = map->heads[button]; at; at = map->entries[at - 1].next) {
    const GamepadMapEntry& entry = map->entries[at - 1];
    // Extra held buttons do not matter: required 0x2 matches held 0x6, and required 0 matches
    // anything.
    if ((entry.required & held) == entry.required) return entry.command;
  }
  return 0;
}

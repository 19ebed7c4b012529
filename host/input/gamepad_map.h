// Gamepad buttons to host commands: one chain per button of each of the two
// pads (0-16 player 1, 17-33 player 2; SDL gamepad button numbers, with 15
// and 16 standing for the left and right trigger). An entry may require
// other buttons to be held with its own; each chain keeps the entries that
// require the most buttons first, so a combination wins over the plain
// button it contains.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct GamepadMapEntry {
  uint32_t required;  // buttons that must be held as well (bit n: button n)
  uint16_t command;
  uint16_t next;  // 1-based entry index; 0 ends the chain
};

constexpr int kGamepadButtons = 17;
constexpr int kGamepadMapChains = 2 * kGamepadButtons;
constexpr size_t kGamepadMapMaxEntries = 1000;

struct GamepadMap {
  uint16_t heads[kGamepadMapChains];
  std::vector<GamepadMapEntry> entries;
};

void gamepad_map_clear(GamepadMap* map);

// Binds `command` to `button` (0-33) with `required` held, before the
// entries that require as many buttons or fewer: a later line wins. More
// than kGamepadMapMaxEntries entries is fatal ("Too many joypad keys").
void gamepad_map_add(GamepadMap* map, int button, uint32_t required, uint16_t command);

// As gamepad_map_add, but behind the entries that require as many buttons:
// a built-in default never hides what a configuration line bound.
void gamepad_map_add_default(GamepadMap* map, int button, uint32_t required, uint16_t command);

// The first entry of the button's chain whose required buttons are all in
// `held`; 0 when none.
uint16_t gamepad_map_command(const GamepadMap* map, int button, uint32_t held);

// The command bindings the host reads from its configuration: the `[KeyMap]`
// section binds keyboard keys to command rows, the command rows of
// `[GamepadMap]` bind gamepad buttons. Rows a file does not name get their
// built-in defaults after the read.
//
// Keys are SDL 3 key names ("F1", "Keypad +", "Right Shift", "x") with any
// of the prefixes "Shift+", "Ctrl+", "Alt+"; "None", "(unbound)" or nothing
// binds nothing. A key bound twice is refused ("Duplicate key"), except that
// the save-state menu and rewind keys take a key from a load or save slot.
// Gamepad entries are button names (Back, Guide, Start, L3, R3, L1, R1,
// DpadUp, DpadDown, DpadLeft, DpadRight, L2, R2, Lb, Rb, A, B, X, Y; any
// case), several joined by "+" for a combination whose last button triggers
// it.
#pragma once

#include <SDL3/SDL_events.h>
#include <SDL3/SDL_keycode.h>

#include <cstdint>

#include "host/config/host_config.h"
#include "host/input/gamepad_map.h"
#include "host/input/host_commands.h"
#include "host/input/key_map.h"

struct InputBindings {
  KeyMap keys;
  GamepadMap pads;
  bool row_seen[kCommandRowCount];  // a [KeyMap] line named the row
  bool pad_row_given[2];            // Controls, ControlsP2 in [GamepadMap]
  bool f7_f8_hotkeys;               // the F7/F8 variant of the default hotkeys
  bool offer_launcher_key;          // OpenLauncher defaults to Ctrl+l
  bool volume_keys_migrated;        // VolumeUp/Down moved from Shift+= / Shift+- to the keypad
};

// Empties both maps and the bookkeeping; the two variant flags stay.
void input_bindings_clear(InputBindings* bindings);

// The variant switches, set before the configuration is read.
void input_use_f7_f8_hotkeys(InputBindings* bindings);
void input_offer_launcher_key(InputBindings* bindings);

// A `[KeyMap]` line: false when `row_name` is no command row. Bad keys
// print their message; the line is taken.
bool input_bind_key_row(InputBindings* bindings, const char* row_name, char* value);

// A command-row line of `[GamepadMap]`: false when `row_name` is no command
// row.
bool input_bind_gamepad_row(InputBindings* bindings, const char* row_name, char* value);

// Binds the built-in keys of every row no [KeyMap] line named (a key already
// taken is skipped silently) and the default pad buttons of a player whose
// row was not given.
void input_bind_defaults(InputBindings* bindings);

// config_load with the bindings read from the same files: clears the
// bindings, loads, binds the defaults and reports the volume-key migration
// to the configuration (so config_write rewrites those keys).
void input_load_config(InputBindings* bindings, HostConfig* config, const char* path, const char* overlay_path);

// Reads only the key map (or only the gamepad map) again from `path` and the
// overlay, as after the launcher changed them, and binds the defaults.
void input_reload_key_map(InputBindings* bindings, const char* path, const char* overlay_path);
void input_reload_gamepad_map(InputBindings* bindings, const char* path, const char* overlay_path);

// The command a key event or a gamepad button press triggers; 0 for none.
uint16_t input_key_command(const InputBindings* bindings, SDL_Keycode key, SDL_Keymod modifiers);
uint16_t input_pad_command(const InputBindings* bindings, int button, uint32_t held);

// The command a key event dispatches as pressed: input_key_command's for a
// key going down, except that SDL's auto-repeat of a held key (`repeat`)
// reaches only the pads' buttons (command_is_pad_button). 0 for a key going
// up.
uint16_t input_key_down_command(const InputBindings* bindings, const SDL_KeyboardEvent* event);

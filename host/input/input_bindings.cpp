/*
 * Turns the text of key and gamepad configuration lines into entries of two maps, then answers
 * which command a press triggers. The hooks handed to the configuration reader find a line's row,
 * mark it as given and bind its entries by position. Built-in bindings follow after the read,
 * because the marks tell which rows they may fill. The variant switches steer which keys get
 * bound, so they must be set earlier. Values are trimmed in place and must be writable.
 */
#include "host/input/input_bindings.h"

#include <SDL3/SDL_keyboard.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "host/base/ini_text.h"

namespace {

// The built-in keys of rows 1-20, as a [KeyMap] value.
const char* default_keys(const InputBindings* bindings, int row) {
  // Both slot rows hold twenty commands but their lists name ten keys, so slots 11-20 have no
  // default.
  switch (kCommandRows[row].first) {
    case kCommandPad1First: return "Up, Down, Left, Right, Right Shift, Return, x, z, s, a, c, v";
    case kCommandLoadFirst:
      return bindings->f7_f8_hotkeys ? "F1,F2,F3,F4,F5,F6,F11,F12,F9,F10" : "F1,F2,F3,F4,F5,F6,F7,F8,F9,F10";
    case kCommandSaveFirst:
      return "Shift+F1,Shift+F2,Shift+F3,Shift+F4,Shift+F5,Shift+F6,Shift+F7,Shift+F8,Shift+F9,Shift+F10";
    case kCommandFullscreen: return "Alt+Return";
    case kCommandReset: return "Ctrl+r";
    case kCommandPause: return "Shift+p";
    case kCommandPauseDimmed: return "p";
    case kCommandTurbo: return "Tab";
    case kCommandDisplayPerf: return "f";
    case kCommandToggleRenderer: return "r";
    case kCommandToggleWidescreen: return "Alt+w";
    case kCommandVolumeUp: return "Keypad +";
    case kCommandVolumeDown: return "Keypad -";
    // With f7_f8_hotkeys on, the default load list uses F11 and F12 for slots 7 and 8, which
    // leaves F7 and F8 to this row and Rewind.
    case kCommandSaveStateMenu: return bindings->f7_f8_hotkeys ? "F7" : "F11";
    case kCommandRewind: return bindings->f7_f8_hotkeys ? "F8" : "F12";
    case kCommandOpenLauncher: return bindings->offer_launcher_key ? "Ctrl+l" : "";
  }
  return "";  // ControlsP2, WindowBigger, WindowSmaller, Screenshot
}

// Same order as the Controls row: DpadUp goes to command 1, and B, the seventh name, to command 7,
// the pad's A.
const char kDefaultPadButtons[] = "DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, Rb";

void trim_end(char* text) {
  size_t length = strlen(text);
  while (length > 0 && (text[length - 1] == ' ' || text[length - 1] == '\t')) text[--length] = '\0';
}

bool binds_nothing(const char* entry) {
  return !*entry || text_equals_nocase(entry, "None") || text_equals_nocase(entry, "(unbound)");
}

// Binds one key; `silent` for the defaults, where a taken key is skipped.
void bind_key(InputBindings* bindings, uint16_t identity, uint16_t command, const char* name, bool silent) {
  KeyMapEntry* old = key_map_find(&bindings->keys, identity);
  if (!old) {
    key_map_add(&bindings->keys, identity, command);
    return;
  }
  const bool menu_key = command == kCommandSaveStateMenu || command == kCommandRewind;
  const bool old_menu_key = old->command == kCommandSaveStateMenu || old->command == kCommandRewind;
  // The slot's entry is taken over in place, even by a default over a key from the file: with
  // f7_f8_hotkeys off, F11 written in the Load row and no SaveStateMenu line, F11 ends up as the
  // menu key.
  if (menu_key && command_is_slot(old->command)) {
    old->command = command;
    return;
  }
  // The same rule for the other order: a slot asking for a key that the menu or rewind holds gives
  // way without a message, so the outcome does not depend on which line comes first.
  if (old_menu_key && command_is_slot(command)) return;
  if (!silent) fprintf(stderr, "Duplicate key: '%s'\n", name);
}

void bind_key_row(InputBindings* bindings, int row, char* value, bool silent) {
  const CommandRow& commands = kCommandRows[row];
  char* cursor = value;
  for (int index = 0; char* entry = text_next_token(&cursor, ','); index++) {
    // A thirteenth key on Controls would otherwise become command 13, the second player's Up. Rows
    // with a count of 0 or 1 go on and bind every key to their first command.
    if (commands.count > 1 && index >= commands.count) break;
    trim_end(entry);
    // The index still advances, so None keeps its place: in "Up, None, Left" the last key is bound
    // to command 3, Left.
    if (binds_nothing(entry)) continue;
    uint16_t modifiers = 0;
    const char* name = entry;
    // Prefixes may come in any order. "Right Shift" does not begin with "Shift+" and stays a key
    // name.
    for (;;) {
      if (const char* rest = text_starts_with_nocase(name, "Shift+")) {
        modifiers |= kKeyShift;
        name = rest;
      } else if (const char* rest = text_starts_with_nocase(name, "Ctrl+")) {
        modifiers |= kKeyCtrl;
        name = rest;
      } else if (const char* rest = text_starts_with_nocase(name, "Alt+")) {
        modifiers |= kKeyAlt;
        name = rest;
      } else {
        break;
      }
    }
    SDL_Keycode key = SDL_GetKeyFromName(name);
    // An unknown name ends the row: keys bound before it stay, and the rest of the line is not
    // read. Testing the identity here keeps the cast in the bind_key call from turning -1 into a
    // key.
    if (key == SDLK_UNKNOWN || key_identity(key, 0) < 0) {
      fprintf(stderr, "Unknown key: '%s'\n", name);
      return;
    }
    const uint16_t command = static_cast<uint16_t>(commands.count > 1 ? commands.first + index : commands.first);
    // Keys of former defaults move to today's.
    if (bindings->f7_f8_hotkeys && modifiers == 0) {
      // Slots 7 and 8 are commands 31 and 32. Left on F7 and F8, they would lose those keys to the
      // menu and rewind defaults.
      if (command == kCommandLoadFirst + 6 && key == SDLK_F7) key = SDLK_F11;
      if (command == kCommandLoadFirst + 7 && key == SDLK_F8) key = SDLK_F12;
    }
    if (modifiers == kKeyShift && ((command == kCommandVolumeUp && key == SDLK_EQUALS) ||
                                   (command == kCommandVolumeDown && key == SDLK_MINUS))) {
      key = command == kCommandVolumeUp ? SDLK_KP_PLUS : SDLK_KP_MINUS;
      modifiers = 0;
      bindings->volume_keys_migrated = true;
    }
    bind_key(bindings, static_cast<uint16_t>(key_identity(key, modifiers)), command, name, silent);
  }
}

// Button names in the order they are tried: a longer name before the name
// it begins with.
struct ButtonName {
  const char* name;
  int button;
};
constexpr ButtonName kButtonNames[] = {
    {"Back", 4},     {"Guide", 5},    {"Start", 6},     {"L3", 7},         {"R3", 8},
    {"L1", 9},       {"R1", 10},      {"DpadUp", 11},   {"DpadDown", 12},  {"DpadLeft", 13},
    {"DpadRight", 14}, {"L2", 15},    {"R2", 16},       {"Lb", 9},         {"Rb", 10},
    {"A", 0},        {"B", 1},        {"X", 2},         {"Y", 3},
};

// One entry such as "Back+Start": the required buttons and the bound one;
// false when a name is not a button.
bool parse_pad_entry(const char* entry, uint32_t* required, int* button) {
  *required = 0;
  // "Back+Start" matches Back first, and the plus sets bit 4, so `required` becomes 0x10; Start
  // then ends the text and is the button, 6. After a trailing plus no name matches and the entry
  // fails.
  const char* at = entry;
  for (;;) {
    while (*at == ' ' || *at == '\t') at++;
    const ButtonName* match = nullptr;
    for (const ButtonName& name : kButtonNames) {
      if (const char* rest = text_starts_with_nocase(at, name.name)) {
        match = &name;
        at = rest;
        break;
      }
    }
    if (!match) return false;
    while (*at == ' ' || *at == '\t') at++;
    if (*at == '+') {
      *required |= 1u << match->button;
      at++;
      continue;
    }
    if (*at) return false;
    *button = match->button;
    return true;
  }
}

void bind_pad_row(InputBindings* bindings, int row, char* value, bool defaults) {
  const CommandRow& commands = kCommandRows[row];
  const bool player2 = commands.first == kCommandPad2First;
  // A row of one command, or Null with its count of 0, reads just its first entry here, unlike a
  // key row. A second entry would be bound to the next command number, since the index is added to
  // the first command.
  const int used = commands.count > 1 ? commands.count : 1;
  char* cursor = value;
  for (int index = 0; index < used; index++) {
    char* entry = text_next_token(&cursor, ',');
    if (!entry) break;
    trim_end(entry);
    if (binds_nothing(entry)) continue;
    uint32_t required;
    int button;
    if (!parse_pad_entry(entry, &required, &button)) {
      fprintf(stderr, "Unknown gamepad button: '%s'\n", entry);
      continue;
    }
    // Both players share one map: the second player's Start, button 6, sits at kGamepadButtons +
    // 6. Rows other than ControlsP2 use the first block.
    const int chain = button + (player2 ? kGamepadButtons : 0);
    const uint16_t command = static_cast<uint16_t>(commands.first + index);
    if (defaults) {
      gamepad_map_add_default(&bindings->pads, chain, required, command);
    } else {
      gamepad_map_add(&bindings->pads, chain, required, command);
    }
  }
}

void bind_default_keys(InputBindings* bindings) {
  for (int row = 1; row < kCommandRowCount; row++) {
    // A row the file names stays as written even if it bound nothing, so `Turbo = None` leaves
    // turbo without a key.
    if (bindings->row_seen[row]) continue;
    // A copy, because bind_key_row writes into its text and the defaults are string literals.
    std::string keys = default_keys(bindings, row);
    bind_key_row(bindings, row, keys.data(), true);
  }
}

void bind_default_pads(InputBindings* bindings) {
  for (int player = 0; player < 2; player++) {
    if (bindings->pad_row_given[player]) continue;
    std::string buttons = kDefaultPadButtons;
    bind_pad_row(bindings, player == 0 ? 1 : 2, buttons.data(), true);
  }
}

struct LoadContext {
  InputBindings* bindings;
  HostConfig* config;  // null on a reload
};

bool keymap_hook(void* context, const char* key, char* value) {
  auto* load = static_cast<LoadContext*>(context);
  if (!input_bind_key_row(load->bindings, key, value)) return false;
  // A reload has no configuration to tell, so there the migration only shows in the bindings.
  if (load->config && load->bindings->volume_keys_migrated) load->config->volume_keys_migrated = true;
  return true;
}

bool gamepad_hook(void* context, const char* key, char* value) {
  return input_bind_gamepad_row(static_cast<LoadContext*>(context)->bindings, key, value);
}

// Reads `path` and, when it exists, the overlay with `hooks` into a scratch
// configuration: only the bindings are kept.
void read_bindings_only(const char* path, const char* overlay_path, const ConfigReadHooks* hooks) {
  HostConfig scratch{};
  config_set_defaults(&scratch);
  config_read_file(&scratch, path, ConfigSource::kFile, hooks);
  if (!overlay_path) overlay_path = "config.local.ini";
  struct stat info;
  // lstat looks at the entry itself, so a symbolic link whose target is missing still counts as
  // present.
  if (lstat(overlay_path, &info) == 0) config_read_file(&scratch, overlay_path, ConfigSource::kOverlay, hooks);
}

}  // namespace

void input_bindings_clear(InputBindings* bindings) {
  const bool f7_f8 = bindings->f7_f8_hotkeys;
  const bool launcher_key = bindings->offer_launcher_key;
  // The members are cleared one by one because the key map owns a std::vector, which a memset over
  // the whole struct would corrupt.
  key_map_clear(&bindings->keys);
  gamepad_map_clear(&bindings->pads);
  memset(bindings->row_seen, 0, sizeof bindings->row_seen);
  bindings->pad_row_given[0] = bindings->pad_row_given[1] = false;
  bindings->volume_keys_migrated = false;
  bindings->f7_f8_hotkeys = f7_f8;
  bindings->offer_launcher_key = launcher_key;
}

void input_use_f7_f8_hotkeys(InputBindings* bindings) { bindings->f7_f8_hotkeys = true; }
void input_offer_launcher_key(InputBindings* bindings) { bindings->offer_launcher_key = true; }

bool input_bind_key_row(InputBindings* bindings, const char* row_name, char* value) {
  const int row = command_row_find(row_name);
  if (row < 0) return false;
  // Marked before binding, so a line whose keys are all refused still keeps the row's defaults
  // out.
  bindings->row_seen[row] = true;
  bind_key_row(bindings, row, value, false);
  return true;
}

bool input_bind_gamepad_row(InputBindings* bindings, const char* row_name, char* value) {
  const int row = command_row_find(row_name);
  if (row < 0) return false;
  if (kCommandRows[row].first == kCommandPad1First) bindings->pad_row_given[0] = true;
  if (kCommandRows[row].first == kCommandPad2First) bindings->pad_row_given[1] = true;
  bind_pad_row(bindings, row, value, false);
  return true;
}

void input_bind_defaults(InputBindings* bindings) {
  bind_default_keys(bindings);
  bind_default_pads(bindings);
}

void input_load_config(InputBindings* bindings, HostConfig* config, const char* path, const char* overlay_path) {
  input_bindings_clear(bindings);
  LoadContext context{bindings, config};
  const ConfigReadHooks hooks{&context, keymap_hook, gamepad_hook};
  config_load(config, path, overlay_path, &hooks);
  input_bind_defaults(bindings);
}

// Each reload reads the other map's lines as well and ignores them.
void input_reload_key_map(InputBindings* bindings, const char* path, const char* overlay_path) {
  key_map_clear(&bindings->keys);
  memset(bindings->row_seen, 0, sizeof bindings->row_seen);
  LoadContext context{bindings, nullptr};
  const ConfigReadHooks hooks{&context, keymap_hook, nullptr};
  read_bindings_only(path, overlay_path, &hooks);
  bind_default_keys(bindings);
}

void input_reload_gamepad_map(InputBindings* bindings, const char* path, const char* overlay_path) {
  gamepad_map_clear(&bindings->pads);
  bindings->pad_row_given[0] = bindings->pad_row_given[1] = false;
  LoadContext context{bindings, nullptr};
  const ConfigReadHooks hooks{&context, nullptr, gamepad_hook};
  read_bindings_only(path, overlay_path, &hooks);
  bind_default_pads(bindings);
}

uint16_t input_key_command(const InputBindings* bindings, SDL_Keycode key, SDL_Keymod modifiers) {
  return key_map_command(&bindings->keys, key, modifiers);
}

uint16_t input_pad_command(const InputBindings* bindings, int button, uint32_t held) {
  return gamepad_map_command(&bindings->pads, button, held);
}

uint16_t input_key_down_command(const InputBindings* bindings, const SDL_KeyboardEvent* event) {
  if (!event->down) return 0;
  const uint16_t command = input_key_command(bindings, event->key, event->mod);
  // Holding "x" keeps giving command 7, the pad's A, on each repeat, while holding "p" gives
  // kCommandPauseDimmed once and then 0.
  return !event->repeat || command_is_pad_button(command) ? command : 0;
}

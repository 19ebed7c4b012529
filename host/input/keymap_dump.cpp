/*
 * Builds the key-map report by asking input_key_command about each probed key, bare and with Shift
 * or Ctrl, for one command after another. The tables fix the order of the lines and of the
 * probing.
 */
#include "host/input/keymap_dump.h"

#include <SDL3/SDL.h>

#include "host/input/host_commands.h"
#include "host/input/input_bindings.h"

std::string keymap_dump_text(const InputBindings* bindings) {
  static const struct {
    const char* name;
    uint16_t command;
  } kCommands[] = {
      {"VolumeUp", kCommandVolumeUp}, {"VolumeDown", kCommandVolumeDown}, {"SaveStateMenu", kCommandSaveStateMenu},
      {"Rewind", kCommandRewind},     {"Screenshot", kCommandScreenshot}, {"DisplayPerf", kCommandDisplayPerf},
      {"Pause", kCommandPause},       {"Reset", kCommandReset},           {"OpenLauncher", kCommandOpenLauncher}};
  static const SDL_Keycode kKeys[] = {SDLK_KP_PLUS, SDLK_KP_MINUS, SDLK_F11, SDLK_F12, SDLK_F, SDLK_P,
                                      SDLK_EQUALS,  SDLK_MINUS,    SDLK_F7,  SDLK_F8,  SDLK_R, SDLK_L};
  static const struct {
    SDL_Keymod modifier;
    const char* prefix;
  } kModifiers[] = {{SDL_KMOD_NONE, ""}, {SDL_KMOD_LSHIFT, "Shift+"}, {SDL_KMOD_LCTRL, "Ctrl+"}};
  std::string text;
  for (const auto& command : kCommands) {
    std::string binding = "(unbound among the probed keys)";
    for (SDL_Keycode key : kKeys) {
      // No match ends the search, so a later one overwrites an earlier one: if both Keypad + and =
      // give VolumeUp, the line shows =, which comes later in kKeys.
      for (const auto& modifier : kModifiers) {
        if (input_key_command(bindings, key, modifier.modifier) == command.command) {
          binding = std::string(modifier.prefix) + SDL_GetKeyName(key);
        }
      }
    }
    text += "[keymap] " + std::string(command.name) + " = " + binding + "\n";
  }
  return text;
}

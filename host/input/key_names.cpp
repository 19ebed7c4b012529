/*
 * Resolves a written key name to an SDL scancode, asking SDL first and then a short list of
 * aliases.
 */
#include "host/input/key_names.h"

#include <SDL3/SDL_keyboard.h>

#include "host/base/ini_text.h"

namespace {

struct KeyAlias {
  const char* name;
  int32_t scancode;
};

constexpr KeyAlias kKeyAliases[] = {
    {"enter", SDL_SCANCODE_RETURN},      {"return", SDL_SCANCODE_RETURN},      {"tab", SDL_SCANCODE_TAB},
    {"space", SDL_SCANCODE_SPACE},       {"lshift", SDL_SCANCODE_LSHIFT},      {"rshift", SDL_SCANCODE_RSHIFT},
    {"lctrl", SDL_SCANCODE_LCTRL},       {"rctrl", SDL_SCANCODE_RCTRL},        {"backslash", SDL_SCANCODE_BACKSLASH},
    {"escape", SDL_SCANCODE_ESCAPE},     {"esc", SDL_SCANCODE_ESCAPE},         {"backspace", SDL_SCANCODE_BACKSPACE},
};

}  // namespace

int32_t binds_key_from_name(const char* name) {
  if (name == nullptr || name[0] == '\0') return 0;
  const SDL_Scancode scancode = SDL_GetScancodeFromName(name);
  if (scancode != SDL_SCANCODE_UNKNOWN) return scancode;
  // Reached only for spellings SDL does not know, such as "lshift" for its "Left Shift".
  for (const KeyAlias& alias : kKeyAliases) {
    if (text_equals_nocase(name, alias.name)) return alias.scancode;
  }
  // "None" and a misspelt name both end here, so read_line compares the text itself to tell them
  // apart.
  return 0;
}

// Keys by name: every name SDL 3 gives a scancode reads back as that
// scancode in any case, the older spellings, and what names nothing.
#include "host/input/key_names.h"

#include <SDL3/SDL_keyboard.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <string>

namespace {

std::string with_case(std::string text, int (*change)(int)) {
  std::transform(text.begin(), text.end(), text.begin(), [change](char c) { return static_cast<char>(change(c)); });
  return text;
}

TEST(KeyNames, EverySdlScancodeNameInAnyCase) {
  std::map<std::string, int32_t> first_of_name;
  int named = 0;
  for (int code = 1; code < SDL_SCANCODE_COUNT; code++) {
    const std::string name = SDL_GetScancodeName(static_cast<SDL_Scancode>(code));
    if (name.empty()) continue;
    named++;
    first_of_name.emplace(name, code);
    // Two scancodes share a name in SDL ("Return" is 40 and 158); the name
    // reads as the first.
    const int32_t want = first_of_name[name];
    EXPECT_EQ(binds_key_from_name(name.c_str()), want) << name;
    EXPECT_EQ(binds_key_from_name(with_case(name, tolower).c_str()), want) << name;
    EXPECT_EQ(binds_key_from_name(with_case(name, toupper).c_str()), want) << name;
  }
  EXPECT_GT(named, 200);
}

TEST(KeyNames, OlderSpellingsAndNamesOfNothing) {
  struct Case {
    const char* name;
    int32_t scancode;
  };
  const Case cases[] = {
      {"enter", 40},     {"ENTER", 40},      {"return", 40},     {"tab", 43},      {"Space", 44},
      {"lshift", 225},   {"RShift", 229},    {"lctrl", 224},     {"rctrl", 228},   {"backslash", 49},
      {"escape", 41},    {"Esc", 41},        {"backspace", 42},  {"Left Shift", 225},
      {nullptr, 0},      {"", 0},            {"None", 0},        {"(unbound)", 0}, {"esc ", 0},
      {"lshiftx", 0},    {"Nope", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(binds_key_from_name(c.name), c.scancode) << (c.name ? c.name : "(null)");
  }
}

}  // namespace

// The key-map probe over the default bindings and a changed one.
#include "host/input/keymap_dump.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "host/input/input_bindings.h"

namespace {

// A command that none of the probed keys reaches still gets its line, with a note in place of a
// key, so an unbound command can be told from one that was left out.
TEST(KeymapDump, NamesTheProbedKeysOfEachCommand) {
  InputBindings bindings{};
  input_bind_defaults(&bindings);
  std::string text = keymap_dump_text(&bindings);
  EXPECT_NE(text.find("[keymap] VolumeUp = Keypad +\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[keymap] VolumeDown = Keypad -\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[keymap] OpenLauncher = (unbound among the probed keys)\n"), std::string::npos) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 9);

  // A writable array, not a literal. The lower-case r comes back as "Ctrl+R", the key's own name.
  char value[] = "Ctrl+r";
  ASSERT_TRUE(input_bind_key_row(&bindings, "Reset", value));
  text = keymap_dump_text(&bindings);
  EXPECT_NE(text.find("[keymap] Reset = Ctrl+R\n"), std::string::npos) << text;
}

}  // namespace

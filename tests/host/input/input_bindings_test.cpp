// The command bindings from configuration lines: the built-in keys and
// buttons, the key and button syntax, repeats and their exceptions, the
// migrations, and the capacities.
#include "host/input/input_bindings.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/host/config/config_test_support.h"

namespace {

// One load's results, with the maps value-initialised. The table tests build a new one per case,
// so a binding left by one case cannot satisfy the next.
struct Loaded {
  InputBindings bindings{};
  HostConfig config{};
  std::string said;  // standard error of the load
};

// Writes `text` as the main configuration and loads it into `loaded`, leaving standard error
// alone. The capacity death test needs this form: EXPECT_EXIT matches its pattern against the
// child's standard error, and a capture inside the child would divert the message. The second
// path, none.ini, is not written here.
void load_bindings_quietly(Loaded* loaded, const std::string& name, const std::string& text, bool f7_f8 = false,
                           bool launcher_key = false) {
  const std::string dir = config_scratch("bindings-" + name);
  put_file(dir + "/config.ini", text);
  // Both switches are set before the load, because the load is what fills in the built-in keys
  // they alter.
  if (f7_f8) input_use_f7_f8_hotkeys(&loaded->bindings);
  if (launcher_key) input_offer_launcher_key(&loaded->bindings);
  input_load_config(&loaded->bindings, &loaded->config, (dir + "/config.ini").c_str(),
                    (dir + "/none.ini").c_str());
}

// The usual entry for the tests: loads as above and also keeps the messages in `said`, so a case
// can demand exact text or silence.
void load_bindings(Loaded* loaded, const std::string& name, const std::string& text, bool f7_f8 = false,
                   bool launcher_key = false) {
  testing::internal::CaptureStderr();
  load_bindings_quietly(loaded, name, text, f7_f8, launcher_key);
  loaded->said = testing::internal::GetCapturedStderr();
  // Messages name the file by its path: keep only its name.
  const std::string folder = config_scratch_path("bindings-" + name) + "/";
  // Searches from the start again after each erase and ends when the folder is gone; a message
  // then begins "config.ini:2:" wherever the scratch directory lies.
  for (size_t at; (at = loaded->said.find(folder)) != std::string::npos;) loaded->said.erase(at, folder.size());
}

// One lookup and its expected answer. Command 0 means nothing is bound. Commands of a multi-entry
// row are consecutive: the load row starts at 25, so its fourth slot is 28.
struct KeyProbe {
  SDL_Keycode key;
  SDL_Keymod modifiers;
  uint16_t command;
};

// Looks the probes up through input_key_command, so it checks what a key press would resolve to
// and not how the map stores it. The trace prints key and modifiers in hex to identify a failing
// probe.
void expect_keys(const InputBindings& bindings, std::initializer_list<KeyProbe> probes) {
  for (const KeyProbe& probe : probes) {
    SCOPED_TRACE(testing::Message() << "key 0x" << std::hex << probe.key << " modifiers 0x" << probe.modifiers);
    EXPECT_EQ(input_key_command(&bindings, probe.key, probe.modifiers), probe.command);
  }
}

TEST(InputBindings, TheBuiltInKeysAndTheirVariants) {
  Loaded plain;
  load_bindings(&plain, "defaults", "[General]\n");
  EXPECT_EQ(plain.said, "");
  // Left and right modifiers count as the same one: Left Shift+F1 gives 45 and Right Shift+F10
  // gives 54, ten consecutive slots. Ctrl+L gives 0 here because the launcher key was not offered;
  // the variant below turns it on.
  expect_keys(plain.bindings, {
                                  {SDLK_UP, 0, 1},
                                  {SDLK_RSHIFT, SDL_KMOD_RSHIFT, 5},  // Select: the key itself carries no Shift
                                  {SDLK_RETURN, 0, 6},
                                  {SDLK_X, 0, 7},
                                  {SDLK_V, 0, 12},
                                  {SDLK_F1, 0, 25},
                                  {SDLK_F10, 0, 34},
                                  {SDLK_F1, SDL_KMOD_LSHIFT, 45},
                                  {SDLK_F10, SDL_KMOD_RSHIFT, 54},
                                  {SDLK_RETURN, SDL_KMOD_RALT, 65},
                                  {SDLK_R, SDL_KMOD_LCTRL, 66},
                                  {SDLK_R, SDL_KMOD_RCTRL, 66},
                                  {SDLK_P, SDL_KMOD_SHIFT, 67},
                                  {SDLK_P, 0, 68},
                                  {SDLK_TAB, 0, 69},
                                  {SDLK_F, 0, 72},
                                  {SDLK_R, 0, 73},
                                  {SDLK_W, SDL_KMOD_LALT, 74},
                                  {SDLK_KP_PLUS, 0, 75},
                                  {SDLK_KP_MINUS, 0, 76},
                                  {SDLK_F11, 0, 77},
                                  {SDLK_F12, 0, 78},
                                  {SDLK_L, SDL_KMOD_CTRL, 0},
                                  {SDLK_R, SDL_KMOD_LCTRL | SDL_KMOD_LSHIFT, 0},  // modifiers must match exactly
                                  {SDLK_P, SDL_KMOD_NUM, 68},                      // lock keys do not count
                              });
  Loaded variant;
  load_bindings(&variant, "variant", "[General]\n", true, true);
  // With the F7/F8 hotkeys, commands 77 and 78 leave F11 and F12, and the two load slots they push
  // out move there. F7 was slot 7, 25 + 6 = 31, which is now on F11; F9 keeps 33.
  expect_keys(variant.bindings, {
                                    {SDLK_F7, 0, 77},
                                    {SDLK_F8, 0, 78},
                                    {SDLK_F11, 0, 31},
                                    {SDLK_F12, 0, 32},
                                    {SDLK_F9, 0, 33},
                                    {SDLK_L, SDL_KMOD_LCTRL, 80},
                                });
}

// One [KeyMap] section and what must follow from it. `probes` only refers to its backing array;
// brace-initialising the case array in place keeps that array alive as long as the case, which
// copying a case into longer-lived storage would not.
struct KeyLineCase {
  const char* what;
  const char* keymap;  // the [KeyMap] section's lines
  std::initializer_list<KeyProbe> probes;
  const char* says;  // standard error, exactly
};

TEST(InputBindings, KeyMapLines) {
  // Two rules run through these cases. A row that appears in the section loses its built-in keys,
  // even where its line gives fewer: "Load = F1, Nope, F3" leaves F2 at 0. A row that does not
  // appear keeps them, so F1 still gives 25 beside the unparsed "Bogus". Among repeated keys the
  // first line wins, as Reset does over Pause, except that the save-state menu and rewind take a
  // slot's key.
  const KeyLineCase cases[] = {
      {"the save-state menu takes a slot's key, menu line first", "SaveStateMenu = F1\nLoad = F1, F2\n",
       {{SDLK_F1, 0, 77}, {SDLK_F2, 0, 26}, {SDLK_F11, 0, 0}}, ""},
      {"the save-state menu takes a slot's key, slot line first", "Load = F1, F2\nSaveStateMenu = F1\n",
       {{SDLK_F1, 0, 77}, {SDLK_F2, 0, 26}}, ""},
      {"rewind takes a save slot's key", "Save = Shift+F1\nRewind = Shift+F1\n", {{SDLK_F1, SDL_KMOD_SHIFT, 78}}, ""},
      {"any other repeat is refused, named without modifiers", "Reset = Ctrl+r\nPause = Ctrl+r\n",
       {{SDLK_R, SDL_KMOD_CTRL, 66}}, "Duplicate key: 'r'\n"},
      {"a modifier key alone", "Fullscreen = Left Shift\n", {{SDLK_LSHIFT, SDL_KMOD_LSHIFT, 65}}, ""},
      {"an unknown key ends the line", "Load = F1, Nope, F3\n",
       {{SDLK_F1, 0, 25}, {SDLK_F3, 0, 0}, {SDLK_F2, 0, 0}}, "Unknown key: 'Nope'\n"},
      {"skipped entries still advance", "Load = None, (UNBOUND), , F4\n", {{SDLK_F4, 0, 28}, {SDLK_F1, 0, 0}}, ""},
      {"entries beyond the row's count are ignored",
       "Controls = a,b,c,d,e,f,g,h,i,j,k,l,m\n", {{SDLK_L, 0, 12}, {SDLK_M, 0, 0}}, ""},
      {"a single-command row binds every entry", "Reset = Ctrl+Shift+r, ALT+t\n",
       {{SDLK_R, SDL_KMOD_CTRL | SDL_KMOD_SHIFT, 66}, {SDLK_T, SDL_KMOD_ALT, 66}, {SDLK_R, SDL_KMOD_CTRL, 0}}, ""},
      {"Null takes keys away from the defaults", "Null = F1, Tab\n",
       {{SDLK_F1, 0, 0}, {SDLK_TAB, 0, 0}, {SDLK_F2, 0, 26}}, ""},
      {"rows in any case, key names in SDL's", "volumeup = Keypad *\n",
       {{SDLK_KP_MULTIPLY, 0, 75}, {SDLK_KP_PLUS, 0, 0}}, ""},
      {"a key that is no command row", "Bogus = F1\n", {{SDLK_F1, 0, 25}}, "config.ini:2: Can't parse 'Bogus'\n"},
  };
  for (const KeyLineCase& c : cases) {
    SCOPED_TRACE(c.what);
    Loaded loaded;
    load_bindings(&loaded, "keys", std::string("[KeyMap]\n") + c.keymap);
    expect_keys(loaded.bindings, c.probes);
    // An exact comparison, so a case with an empty `says` also proves that the load printed
    // nothing.
    EXPECT_EQ(loaded.said, c.says);
  }
}

// Plain Tab is bound to 69 by default, so the 0 for Tab with the extended bit shows that the bit
// is not simply masked off. key_identity answers -1 for such a key, outside the 13-bit range of
// real identities.
TEST(InputBindings, ExtendedKeysAreNeverBound) {
  Loaded loaded;
  load_bindings(&loaded, "extended", "[General]\n");
  EXPECT_EQ(input_key_command(&loaded.bindings, SDLK_LEFT_TAB, 0), 0);
  EXPECT_EQ(input_key_command(&loaded.bindings, SDLK_TAB | SDLK_EXTENDED_MASK, 0), 0);
  EXPECT_EQ(key_identity(SDLK_LEFT_TAB, 0), -1);
}

// Shift+= and Shift+- were the volume keys once: they move to the keypad and
// the file is told, so the next write puts the new keys in.
TEST(InputBindings, TheFormerVolumeKeysMoveToTheKeypadAndTheFileFollows) {
  // Loads by hand and not through load_bindings, because the path is needed again for the write
  // and the second load.
  const std::string dir = config_scratch("bindings-volume");
  put_file(dir + "/config.ini", "[KeyMap]\nVolumeUp = Shift+=\nVolumeDown = Shift+-\nReset = Ctrl+r\n");
  Loaded loaded;
  testing::internal::CaptureStderr();
  input_load_config(&loaded.bindings, &loaded.config, (dir + "/config.ini").c_str(), (dir + "/none.ini").c_str());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(loaded.bindings.volume_keys_migrated);
  // config_write receives only the HostConfig, so the migration has to be recorded there as well
  // as in the bindings.
  EXPECT_TRUE(loaded.config.volume_keys_migrated);
  expect_keys(loaded.bindings, {{SDLK_KP_PLUS, 0, 75}, {SDLK_KP_MINUS, 0, 76}, {SDLK_EQUALS, SDL_KMOD_SHIFT, 0}});
  ASSERT_TRUE(config_write(&loaded.config, (dir + "/config.ini").c_str()));
  const std::string written = file_text(dir + "/config.ini");
  // Position 0 requires the file to begin with these lines: the two volume rows are rewritten in
  // place and the unrelated Reset row survives as it was. Text after them is not checked.
  EXPECT_EQ(written.find("[KeyMap]\nVolumeUp = Keypad +\nVolumeDown = Keypad -\nReset = Ctrl+r\n"), 0u) << written;

  // Once moved, nothing moves again: the next load writes nothing back.
  Loaded again;
  testing::internal::CaptureStderr();
  input_load_config(&again.bindings, &again.config, (dir + "/config.ini").c_str(), (dir + "/none.ini").c_str());
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(again.config.volume_keys_migrated);
}

// One gamepad lookup. Player 2's buttons are numbered from 17, so 17 + 11 is D-pad up on the
// second pad, but `held` is that pad's own mask and uses bit 11 without the offset. `held`
// includes the button being pressed.
struct PadProbe {
  int button;
  uint32_t held;
  uint16_t command;
};

constexpr uint32_t bit(int button) { return 1u << button; }

// Passes the held mask along with the button, since the same button can resolve differently:
// button 6 gives 66 with button 4 held and 6 alone when Back+Start is bound.
void expect_pads(const InputBindings& bindings, std::initializer_list<PadProbe> probes) {
  for (const PadProbe& probe : probes) {
    SCOPED_TRACE(testing::Message() << "button " << probe.button << " held 0x" << std::hex << probe.held);
    EXPECT_EQ(input_pad_command(&bindings, probe.button, probe.held), probe.command);
  }
}

// The [GamepadMap] counterpart of KeyLineCase, with the same lifetime rule for `probes`.
struct PadLineCase {
  const char* what;
  const char* lines;  // [GamepadMap] lines
  std::initializer_list<PadProbe> probes;
  const char* says;
};

TEST(InputBindings, GamepadMapLines) {
  // Several rules differ from the key map. Of two lines on one button the later wins, without a
  // message, where the key map keeps the first and complains. A single-command row takes just its
  // first entry, so in "Reset = A, B" button B keeps its default 7. Empty entries still advance:
  // R2, third in ControlsP2, gets 13 + 2 = 15. A combination with one unknown part is refused
  // whole, so "A+Bogus" leaves A at 8.
  const PadLineCase cases[] = {
      {"the default layout for both players", "",
       {{11, bit(11), 1}, {4, bit(4), 5}, {1, bit(1), 7}, {0, bit(0), 8}, {3, bit(3), 9}, {10, bit(10), 12},
        {17 + 11, bit(11), 13}, {17 + 0, bit(0), 20}},
       ""},
      {"a combination wins over the plain button, in either order", "Reset = Back+Start\n",
       {{6, bit(4) | bit(6), 66}, {6, bit(6), 6}}, ""},
      {"a plain binding after a combination", "Pause = Lb + RB\nTurbo = rb\n",
       {{10, bit(9) | bit(10), 67}, {10, bit(10), 69}}, ""},
      {"player 1's row given, player 2's left at its defaults", "Controls = A\n",
       {{0, bit(0), 1}, {11, bit(11), 0}, {17 + 11, bit(11), 13}}, ""},
      {"player 2's row moves to its own buttons", "ControlsP2 = DpadUp, , R2\n",
       {{17 + 11, bit(11), 13}, {17 + 16, bit(16), 15}, {11, bit(11), 1}}, ""},
      {"stick clicks and triggers", "Rewind = L3\nScreenshot = L2\n", {{7, bit(7), 78}, {15, bit(15), 79}}, ""},
      {"a single-command row takes one entry", "Reset = A, B\n", {{0, bit(0), 66}, {1, bit(1), 7}}, ""},
      {"a line hides a default on the same button; of two lines the later wins", "Pause = Start\nReset = Start\n",
       {{6, bit(6), 66}}, ""},
      {"an unknown button binds nothing", "Reset = Foo\nPause = A+Bogus\nTurbo = Ax\n",
       {{0, bit(0), 8}},
       "Unknown gamepad button: 'Foo'\nUnknown gamepad button: 'A+Bogus'\nUnknown gamepad button: 'Ax'\n"},
      {"the configuration's own keys are not command rows", "EnableGamepad1 = false\nGamepadDeadzone = 5000\n",
       {{11, bit(11), 1}}, ""},
  };
  for (const PadLineCase& c : cases) {
    SCOPED_TRACE(c.what);
    Loaded loaded;
    load_bindings(&loaded, "pads", std::string("[GamepadMap]\n") + c.lines);
    expect_pads(loaded.bindings, c.probes);
    EXPECT_EQ(loaded.said, c.says);
  }
}

// Both sections change on disk before either reload, so a reload that touched the other map would
// be noticed.
TEST(InputBindings, ReloadingOneMapLeavesTheOther) {
  const std::string dir = config_scratch("bindings-reload");
  Loaded loaded;
  put_file(dir + "/config.ini", "[KeyMap]\nReset = F5\n[GamepadMap]\nReset = Guide\n");
  input_load_config(&loaded.bindings, &loaded.config, (dir + "/config.ini").c_str(), (dir + "/local.ini").c_str());
  put_file(dir + "/config.ini", "[KeyMap]\nReset = F6\n[GamepadMap]\nReset = Back\n");
  // Written only after the first load, so Pause on F7 shows that the reload reads the second file
  // too.
  put_file(dir + "/local.ini", "[KeyMap]\nPause = F7\n");
  input_reload_key_map(&loaded.bindings, (dir + "/config.ini").c_str(), (dir + "/local.ini").c_str());
  // The old binding is gone and the built-in one is back: F5 returns to load slot 5, 25 + 4 = 29.
  // F6 goes to Reset instead of slot 6.
  expect_keys(loaded.bindings, {{SDLK_F5, 0, 29}, {SDLK_F6, 0, 66}, {SDLK_F7, 0, 67}, {SDLK_F1, 0, 25}});
  // Still the old pad layout, although the file now puts Reset on Back.
  expect_pads(loaded.bindings, {{5, bit(5), 66}, {4, bit(4), 5}});
  input_reload_gamepad_map(&loaded.bindings, (dir + "/config.ini").c_str(), (dir + "/local.ini").c_str());
  // Guide has no built-in command and falls to 0; Back changes from its default 5 to Reset.
  expect_pads(loaded.bindings, {{5, bit(5), 0}, {4, bit(4), 66}});
  expect_keys(loaded.bindings, {{SDLK_F6, 0, 66}});
}

// Reaching a capacity ends the process with code 1, so the overflowing code runs in EXPECT_EXIT's
// child process.
TEST(InputBindingsDeathTest, TheCapacitiesAreFatal) {
  std::string lines = "[GamepadMap]\n";
  // The <= gives one line more than the map can hold. Identical lines are enough, as a repeated
  // button is not refused.
  for (size_t i = 0; i <= kGamepadMapMaxEntries; i++) lines += "Reset = A\n";
  EXPECT_EXIT(
      {
        Loaded loaded;
        load_bindings_quietly(&loaded, "pad-capacity", lines);
      },
      testing::ExitedWithCode(1), "Error: Too many joypad keys");
  // Key identities are 13 bits, fewer than the key map's capacity, so only a
  // direct caller can fill it.
  EXPECT_EXIT(
      {
        KeyMap map{};
        for (size_t i = 0; i <= kKeyMapMaxEntries; i++) key_map_add(&map, static_cast<uint16_t>(i % 8192), 1);
      },
      testing::ExitedWithCode(1), "Error: Too many keys");
  // The other side of the limit: exactly kKeyMapMaxEntries additions succeed, so the next one is
  // the first fatal one. The modulo keeps identities within 0 to 8191 and makes them repeat; the
  // final size shows that key_map_add appends repeats and leaves refusing them to its callers.
  KeyMap map{};
  for (size_t i = 0; i < kKeyMapMaxEntries; i++) key_map_add(&map, static_cast<uint16_t>(i % 8192), 1);
  EXPECT_EQ(map.entries.size(), kKeyMapMaxEntries);
}

}  // namespace

namespace {

// A held key's auto-repeat reaches the pads' buttons only: holding Pause
// must not toggle it on every repeat, nor a save key save again and again.
TEST(InputBindings, AutoRepeatReachesOnlyPadButtons) {
  Loaded loaded;
  // Gives player 2 keys, so that the second pad's command range is probed too; k is the second
  // entry, hence kCommandPad2First + 1.
  load_bindings(&loaded, "repeat", "[KeyMap]\nControlsP2 = i, k\n");
  struct Case {
    SDL_Keycode key;
    SDL_Keymod modifiers;
    bool down, repeat;
    uint16_t command;
  };
  // The first two rows differ only in `repeat`, so the 0 in the second comes from the repeat and
  // not from a missing binding.
  const Case cases[] = {
      {SDLK_P, 0, true, false, kCommandPauseDimmed},
      {SDLK_P, 0, true, true, 0},
      {SDLK_P, SDL_KMOD_SHIFT, true, true, 0},
      {SDLK_TAB, 0, true, true, 0},                      // Turbo
      {SDLK_F1, SDL_KMOD_SHIFT, true, true, 0},          // save slot 1
      {SDLK_F1, 0, true, true, 0},                       // load slot 1
      {SDLK_RETURN, SDL_KMOD_ALT, true, true, 0},        // Fullscreen
      {SDLK_UP, 0, true, true, kCommandPad1First},       // player 1's Up
      {SDLK_V, 0, true, true, kCommandPad1First + 11},   // player 1's R
      {SDLK_K, 0, true, true, kCommandPad2First + 1},    // player 2's Down
      {SDLK_UP, 0, false, false, 0},                     // a key going up presses nothing
      {SDLK_P, 0, false, false, 0},
  };
  for (const Case& c : cases) {
    // Zero-initialised, then given just the fields that vary. `type` and `down` are set together
    // so that the event agrees with itself, as a real one from SDL does.
    SDL_KeyboardEvent event{};
    event.type = c.down ? SDL_EVENT_KEY_DOWN : SDL_EVENT_KEY_UP;
    event.key = c.key;
    event.mod = c.modifiers;
    event.down = c.down;
    event.repeat = c.repeat;
    EXPECT_EQ(input_key_down_command(&loaded.bindings, &event), c.command)
        << "key 0x" << std::hex << c.key << " modifiers 0x" << c.modifiers << " down " << c.down << " repeat "
        << c.repeat;
  }
}

}  // namespace

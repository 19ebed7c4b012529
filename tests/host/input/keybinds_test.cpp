// "keybinds.ini": the files the reader meets (missing, the defaults, every
// syntax case, names it does not know, repeats, files it must refuse), a
// round trip of every key name, the writer's failures, and the pad word.
#include "host/input/keybinds.h"

#include <SDL3/SDL_keyboard.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tests/host/config/config_test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_view_literals;

// The folder under the scratch area for one test. The tests over a table ask for the same name
// once per case, and the refused-files test then makes a pipe, a folder, a file and a link at one
// path in turn, so they rely on getting the folder back empty each time.
std::string keybinds_scratch(const std::string& name) { return test_scratch_dir("keybinds-scratch", name); }

// Zeroed before the defaults go in, so a field the setter leaves alone holds zero and not garbage.
// Most tests use the result as the expected value and change single keys in it.
KeyboardBindings defaults() {
  KeyboardBindings bindings{};
  keybinds_set_defaults(&bindings);
  return bindings;
}

// What one load gave: the bindings, and the two output streams kept apart, because a successful
// load reports on standard output and the warnings belong on standard error.
struct Loaded {
  KeyboardBindings bindings{};
  std::string out, err;
};

// Loads into zeroed bindings, not into the defaults, so a default key found afterwards was put
// there by keybinds_load itself. Both captures end before the return, since gtest allows one
// capture per stream at a time.
Loaded load_from(const std::string& folder) {
  Loaded loaded;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  keybinds_load(&loaded.bindings, folder.c_str());
  loaded.out = testing::internal::GetCapturedStdout();
  loaded.err = testing::internal::GetCapturedStderr();
  return loaded;
}

TEST(Keybinds, DefaultsAndTheirFile) {
  const KeyboardBindings bindings = defaults();
  // SDL scancodes by button index, the same for both players. 27 is X and 29 is Z, which the
  // format checks below see again as the lines for a and b; 229 is Right Shift, and 82 down to 79
  // are Up, Down, Left and Right.
  const int32_t want[kBindButtonCount] = {27, 29, 22, 4, 6, 25, 40, 229, 82, 81, 80, 79};
  for (int player = 0; player < kBindPlayers; player++) {
    for (int button = 0; button < kBindButtonCount; button++) {
      EXPECT_EQ(bindings.keys[player][button], want[button]) << player << " " << button;
    }
  }
  const std::string text = keybinds_format(&bindings);
  EXPECT_EQ(text.find("# SNES Controller Keybinds\n# Edit values to customize. Restart the game to apply.\n"), 0u);
  // Button names are padded to eight columns before the equals sign: "a" takes seven spaces,
  // "select" two.
  EXPECT_NE(text.find("rebind one if you do.\n\n[player1]\na       = X\nb       = Z\n"), std::string::npos);
  EXPECT_NE(text.find("select  = Right Shift\nup      = Up\n"), std::string::npos);
  EXPECT_NE(text.find("right   = Right\n\n[player2]\na       = X\n"), std::string::npos);
  // 17 characters are the last line (15), its line break and the blank line that closes a section,
  // so nothing may follow player 2's keys.
  EXPECT_EQ(text.substr(text.size() - 17), "right   = Right\n\n");
}

// A load that creates the file prints "Wrote" and no "Loaded", which is how the test sees that the
// new file was not read back. The second load passes the folder with a trailing slash and must
// arrive at the same path, without a doubled slash.
TEST(Keybinds, AMissingFileIsCreatedWithTheDefaultsAndNotReadBack) {
  const std::string folder = keybinds_scratch("missing");
  const Loaded loaded = load_from(folder);
  const std::string path = folder + "/keybinds.ini";
  // The path is filled in even though there was no file to read.
  EXPECT_STREQ(loaded.bindings.path, path.c_str());
  EXPECT_EQ(loaded.out, "[Keybinds] Wrote " + path + "\n");
  EXPECT_EQ(loaded.err, "");
  const KeyboardBindings want = defaults();
  EXPECT_EQ(file_text(path), keybinds_format(&want));
  EXPECT_EQ(memcmp(loaded.bindings.keys, want.keys, sizeof want.keys), 0);
  // The next start reads it.
  EXPECT_EQ(load_from(folder + "/").out, "[Keybinds] Loaded " + path + "\n");
}

// One file text and what a load should make of it. Only the differences from the defaults are
// listed, so a button that is not named must keep its default key.
struct FileCase {
  const char* what;
  std::string_view text;  // empty: the default file
  // Changes from the defaults: player (0, 1), button, scancode.
  std::vector<std::array<int, 3>> changes;
  const char* err;  // standard error, with the path cut to "keybinds.ini"
};

TEST(Keybinds, ReadingFiles) {
  const FileCase cases[] = {
      {"the default file", {}, {}, ""},
      {"comments, blanks, CRLF, any case",
       "# a comment\n; another\n\n   [Player1]  \r\n  START   =   q  \r\nSelect=w\n\t[PLAYER2]\nUP = Keypad 8\n",
       {{0, kBindStart, SDL_SCANCODE_Q}, {0, kBindSelect, SDL_SCANCODE_W}, {1, kBindUp, SDL_SCANCODE_KP_8}},
       ""},
      {"keys before a section and in an unknown one are ignored",
       "a = q\n[player1]\nb = w\n[player3]\nx = e\n[keys]\ny = r\n[player2]\nl = t\n",
       {{0, kBindB, SDL_SCANCODE_W}, {1, kBindL, SDL_SCANCODE_T}},
       ""},
      {"a section without its bracket selects nobody", "[player1]\na = q\n[player2\nb = w\n",
       {{0, kBindA, SDL_SCANCODE_Q}},
       ""},
      {"names nobody knows unbind, with a warning; None and nothing quietly",
       "[player1]\na = Nope\nb = None\nx =\ny = none\n",
       {{0, kBindA, 0}, {0, kBindB, 0}, {0, kBindX, 0}, {0, kBindY, 0}},
       "[Keybinds] keybinds.ini:2: unknown key 'Nope' for a; the button is left unbound\n"},
      {"unknown buttons and lines without = are ignored", "[player1]\nturbo = q\nstart\n= w\nab = e\n", {}, ""},
      {"a button given twice takes the later line; one key serves two buttons",
       "[player1]\na = q\na = w\nb = w\n[player2]\nx = e\n[player2]\ny = e\n",
       {{0, kBindA, SDL_SCANCODE_W}, {0, kBindB, SDL_SCANCODE_W}, {1, kBindX, SDL_SCANCODE_E},
        {1, kBindY, SDL_SCANCODE_E}},
       ""},
      {"older spellings", "[player2]\nstart = enter\nselect = LSHIFT\ny = esc\n",
       {{1, kBindStart, 40}, {1, kBindSelect, 225}, {1, kBindY, 41}},
       ""},
      {"names with the file's own signs", "[player1]\na = #\nb = ;\nx = =\ny = [\nl = Keypad = (AS400)\nr = ]\n",
       {{0, kBindA, SDL_SCANCODE_NONUSHASH}, {0, kBindB, SDL_SCANCODE_SEMICOLON}, {0, kBindX, SDL_SCANCODE_EQUALS},
        {0, kBindY, SDL_SCANCODE_LEFTBRACKET}, {0, kBindL, SDL_SCANCODE_KP_EQUALSAS400},
        {0, kBindR, SDL_SCANCODE_RIGHTBRACKET}},
       ""},
      {"a NUL byte ends only its line", "[player1]\na = q\0junk\nb = w\n"sv,
       {{0, kBindA, SDL_SCANCODE_Q}, {0, kBindB, SDL_SCANCODE_W}},
       ""},
      {"no final line break", "[player1]\nr = F12", {{0, kBindR, SDL_SCANCODE_F12}}, ""},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = keybinds_scratch("read");
    const std::string path = folder + "/keybinds.ini";
    KeyboardBindings want = defaults();
    // Taken from the untouched defaults, so it has to come before the case's changes are put into
    // the expected bindings.
    const std::string text = c.text.empty() ? keybinds_format(&want) : std::string(c.text);
    put_file(path, text);
    Loaded loaded = load_from(folder);
    // Cuts every "<folder>/" out of the messages, so the table can hold them without the scratch
    // path. Each turn shortens the text, so the loop ends.
    for (size_t at; (at = loaded.err.find(folder + "/")) != std::string::npos;) loaded.err.erase(at, folder.size() + 1);
    for (const auto& [player, button, scancode] : c.changes) want.keys[player][button] = scancode;
    // Both players are compared in full, so a key that lands on the wrong player fails twice: once
    // where it is missing and once where it turned up.
    for (int player = 0; player < kBindPlayers; player++) {
      for (int button = 0; button < kBindButtonCount; button++) {
        EXPECT_EQ(loaded.bindings.keys[player][button], want.keys[player][button]) << player << " " << button;
      }
    }
    EXPECT_EQ(loaded.out, "[Keybinds] Loaded " + path + "\n");
    EXPECT_EQ(loaded.err, c.err);
    // Holds for the cases with unknown names and ignored lines too: the reader does not tidy a
    // player's file.
    EXPECT_EQ(file_text(path), text) << "a read leaves the file alone";
  }
}

// Each case puts something at the path that is there but cannot be read as a bindings file. The
// load must fall back to the default keys, say why, and not treat the path as missing, which would
// make it write a new file.
TEST(Keybinds, FilesTheBoundedReaderRefusesAreLeftAlone) {
  struct Case {
    const char* what;
    void (*make)(const std::string& path);
    const char* err_part;
  };
  // Opening a pipe for reading normally waits for a writer, so a reader that did that would hang
  // here. The large file starts with a valid "a = q" and is 16 bytes over the limit; the key must
  // not be taken from it. The dangling link looks missing to a check that follows links, and a
  // write through it would create the ".gone" file. An ASSERT inside a maker leaves only that
  // lambda, not the test.
  const Case cases[] = {
      {"a named pipe no one writes to", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); },
       "not a regular file"},
      {"a folder", [](const std::string& path) { fs::create_directory(path); }, "not a regular file"},
      {"a file too large",
       [](const std::string& path) { put_file(path, "[player1]\na = q\n" + std::string(kKeybindsMaxFileBytes, '#')); },
       "larger"},
      {"a dangling symbolic link", [](const std::string& path) { fs::create_symlink(path + ".gone", path); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = keybinds_scratch("refused");
    const std::string path = folder + "/keybinds.ini";
    c.make(path);
    // symlink_status does not follow links, so the dangling link reports as a link and not as
    // missing. The same call after the load shows whether a regular file took its place.
    const auto before = fs::symlink_status(path).type();
    const Loaded loaded = load_from(folder);
    const KeyboardBindings want = defaults();
    EXPECT_EQ(memcmp(loaded.bindings.keys, want.keys, sizeof want.keys), 0);
    // Neither "Wrote" nor "Loaded" may appear.
    EXPECT_EQ(loaded.out, "");
    EXPECT_NE(loaded.err.find("[Keybinds] "), std::string::npos) << loaded.err;
    EXPECT_NE(loaded.err.find(c.err_part), std::string::npos) << loaded.err;
    EXPECT_NE(loaded.err.find("the keys stay as they were"), std::string::npos) << loaded.err;
    EXPECT_EQ(fs::symlink_status(path).type(), before) << "nothing was written over it";
    EXPECT_FALSE(fs::exists(path + ".gone"));
  }
}

// Packs all named scancodes into as many files as they need, one code per button, and compares
// each file after a write and a read.
TEST(Keybinds, EveryKeyNameSdlGivesSurvivesAWriteAndARead) {
  std::vector<int32_t> codes;
  for (int code = 1; code < SDL_SCANCODE_COUNT; code++) {
    // SDL gives an empty string, not null, for a scancode without a name, so the first character
    // can be tested directly.
    if (SDL_GetScancodeName(static_cast<SDL_Scancode>(code))[0] != '\0') codes.push_back(code);
  }
  const std::string folder = keybinds_scratch("round-trip");
  const std::string path = folder + "/keybinds.ini";
  // With two players of twelve buttons this is 24 codes a file.
  constexpr size_t kPerFile = kBindPlayers * kBindButtonCount;
  for (size_t first = 0; first < codes.size(); first += kPerFile) {
    KeyboardBindings written{};  // a code past the end stays 0: unbound, written "None"
    for (size_t at = first; at < first + kPerFile && at < codes.size(); at++) {
      // Offset 13 in a file, for example, is player index 13 / 12 = 1 and button 13 % 12 = 1.
      written.keys[(at - first) / kBindButtonCount][(at - first) % kBindButtonCount] = codes[at];
    }
    testing::internal::CaptureStdout();
    ASSERT_TRUE(keybinds_write(&written, path.c_str()));
    // Starts from the defaults on purpose: in the last file the unused buttons are written as
    // "None", and reading that must clear the default keys.
    KeyboardBindings read = defaults();
    ASSERT_TRUE(keybinds_read(&read, path.c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[Keybinds] Wrote " + path + "\n[Keybinds] Loaded " + path + "\n");
    for (int player = 0; player < kBindPlayers; player++) {
      for (int button = 0; button < kBindButtonCount; button++) {
        int32_t want = written.keys[player][button];
        if (want == SDL_SCANCODE_RETURN2) want = SDL_SCANCODE_RETURN;  // SDL names both "Return"
        EXPECT_EQ(read.keys[player][button], want)
            << SDL_GetScancodeName(static_cast<SDL_Scancode>(written.keys[player][button]));
      }
    }
  }
  // A scancode without a name is written "None".
  KeyboardBindings odd = defaults();
  odd.keys[0][kBindA] = 0;
  // Past the end of SDL's table, while the 0 above is inside it; both must come out as "None".
  // Player 2's a keeps X, so only the changed button is affected.
  odd.keys[1][kBindB] = SDL_SCANCODE_COUNT + 5;
  const std::string text = keybinds_format(&odd);
  EXPECT_NE(text.find("[player1]\na       = None\n"), std::string::npos);
  EXPECT_NE(text.find("[player2]\na       = X\nb       = None\n"), std::string::npos);
}

TEST(Keybinds, AWriteThatFailsSaysSoAndKeepsTheOldFile) {
  const std::string folder = keybinds_scratch("write-fails");
  const KeyboardBindings bindings = defaults();
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // A missing parent folder is not created: the write returns false, prints no "Wrote" and
  // explains itself on standard error.
  EXPECT_FALSE(keybinds_write(&bindings, (folder + "/no-such-folder/keybinds.ini").c_str()));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("[Keybinds] "), std::string::npos);

  // The old file is replaced whole, never truncated first: up to the rename
  // the name still holds the old text.
  static std::string replaced_path;
  // The hook lambda captures nothing, so it reaches the path and hands back its finding through
  // statics.
  static std::string text_before_rename;
  // Assigned here and not at the declaration, because a static is initialised only once and the
  // test may be repeated in one process.
  replaced_path = folder + "/keybinds.ini";
  // Stays in place if the hook never sees its step, so the check below fails instead of passing
  // unnoticed.
  text_before_rename = "(not reached)";
  put_file(replaced_path, "[player1]\na = q\n");
  g_file_write_step_hook = [](const char* step) {
    if (std::string(step) == "temp-synced") text_before_rename = file_text(replaced_path);
  };
  testing::internal::CaptureStdout();
  EXPECT_TRUE(keybinds_write(&bindings, replaced_path.c_str()));
  testing::internal::GetCapturedStdout();
  // The hook is global; left set, it would also run during the writes of later tests.
  g_file_write_step_hook = nullptr;
  EXPECT_EQ(text_before_rename, "[player1]\na = q\n");
  const std::string path = replaced_path;
  EXPECT_EQ(file_text(path), keybinds_format(&bindings));
}

TEST(Keybinds, ThePathInTheFolder) {
  struct Case {
    const char* folder;
    size_t size;
    const char* path;
  };
  // "/games/brindle/" is 15 characters and "keybinds.ini" 12, so the whole path needs 28 bytes
  // with its NUL. At 27 the result is the bare name and not a path cut short.
  const Case cases[] = {
      {"/games/brindle/", 64, "/games/brindle/keybinds.ini"},
      {"/games/brindle", 64, "/games/brindle/keybinds.ini"},
      {"/", 64, "/keybinds.ini"},
      {"", 64, "keybinds.ini"},
      {nullptr, 64, "keybinds.ini"},
      {"/games/brindle/", 27, "keybinds.ini"},  // one short of the whole
      {"/games/brindle/", 28, "/games/brindle/keybinds.ini"},
  };
  for (const Case& c : cases) {
    // The buffer is large enough for every case; the size passed along is what limits the
    // function.
    char out[64];
    keybinds_path(c.folder, out, c.size);
    EXPECT_STREQ(out, c.path) << (c.folder ? c.folder : "(null)") << " " << c.size;
  }
}

TEST(Keybinds, PadWordFromTheKeysHeld) {
  // Player 2 differs from player 1 in a and b only, so the cases can tell which player's keys were
  // used.
  KeyboardBindings bindings = defaults();
  bindings.keys[1][kBindA] = SDL_SCANCODE_K;
  bindings.keys[1][kBindB] = 0;  // unbound
  bindings.keys[0][kBindR] = 400;
  struct Case {
    std::vector<int> held;
    int player;
    int numkeys;
    uint16_t mask;
  };
  // Bits of the word do not follow the order of the key table: a comes first there but is bit 8
  // here, and b is bit 0. A, Right Shift and Return give bits 1 to 3, which is 0x000E; X, S and C
  // give bits 8 to 10, 0x0700.
  const Case cases[] = {
      {{}, 1, SDL_SCANCODE_COUNT, 0},
      {{SDL_SCANCODE_Z}, 1, SDL_SCANCODE_COUNT, 1 << 0},
      {{SDL_SCANCODE_A, SDL_SCANCODE_RSHIFT, SDL_SCANCODE_RETURN}, 1, SDL_SCANCODE_COUNT, 0x000E},
      {{SDL_SCANCODE_UP, SDL_SCANCODE_DOWN, SDL_SCANCODE_LEFT, SDL_SCANCODE_RIGHT}, 1, SDL_SCANCODE_COUNT, 0x00F0},
      {{SDL_SCANCODE_X, SDL_SCANCODE_S, SDL_SCANCODE_C}, 1, SDL_SCANCODE_COUNT, 0x0700},
      {{400}, 1, SDL_SCANCODE_COUNT, 1 << 11},
      {{400}, 1, 300, 0},  // beyond the state SDL gave
      {{SDL_SCANCODE_X}, 2, SDL_SCANCODE_COUNT, 0},  // player 2's a is K
      {{SDL_SCANCODE_K}, 2, SDL_SCANCODE_COUNT, 1 << 8},
      {{SDL_SCANCODE_K}, 0, SDL_SCANCODE_COUNT, 0},  // anything but 2 is player 1
      {{0}, 2, SDL_SCANCODE_COUNT, 0},               // the unbound button is no key
      {{SDL_SCANCODE_Z}, 2, SDL_SCANCODE_COUNT, 0},
  };
  for (const Case& c : cases) {
    // Indexed by scancode, like SDL's keyboard state. The case that holds key 0 sets state[0], so
    // an unbound button must be skipped and not looked up.
    bool state[SDL_SCANCODE_COUNT] = {};
    for (int key : c.held) state[key] = true;
    EXPECT_EQ(keybinds_pad_mask(&bindings, state, c.numkeys, c.player), c.mask)
        << "player " << c.player << " first key " << (c.held.empty() ? -1 : c.held[0]);
  }
  EXPECT_EQ(keybinds_pad_mask(&bindings, nullptr, SDL_SCANCODE_COUNT, 1), 0);
}

TEST(Keybinds, Trim) {
  struct Case {
    const char* text;
    const char* trimmed;
  };
  const Case cases[] = {{"  a b \t\r\n", "a b"}, {"", ""}, {" \t ", ""}, {"x", "x"}, {"\n\nLeft Shift", "Left Shift"}};
  for (const Case& c : cases) {
    std::string text = c.text;
    // Trims in place, so the std::string keeps its old length; the comparison goes through
    // c_str(), which stops at the new end. Spaces inside the text stay.
    keybinds_trim(text.data());
    EXPECT_STREQ(text.c_str(), c.trimmed) << '"' << c.text << '"';
  }
}

}  // namespace

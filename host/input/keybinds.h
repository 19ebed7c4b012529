// The twelve SNES buttons of both players on the keyboard: "keybinds.ini",
// a small INI file that names an SDL key (scancode) for each button, and the
// pad word a player on the keyboard gets from the keys held.
//
// The file lives in the folder the start-up anchored the working directory
// to (beside the executable when it may write there), where the launcher
// writes it too; the caller passes that folder, so the file is found however
// the program was started (a relative argv[0] means nothing once the working
// directory has moved). It is read at start-up and after the in-game
// launcher, and written with the defaults when nothing of its name exists;
// a file that exists but cannot be read (a folder, a named pipe, one larger
// than kKeybindsMaxFileBytes) is reported and left alone, and the defaults
// are used. Writes replace the file atomically.
//
// Format: "#" or ";" at the start of a line begins a comment; "[player1]" or
// "[player2]" (any case) selects the player whose buttons the following
// lines set, any other section the lines of none; `button = key` names a
// button (a, b, x, y, l, r, start, select, up, down, left, right; any case)
// and a key by its SDL scancode name or one of the older spellings of
// key_names.h. "None" unbinds the button; so does a key name nobody knows,
// with a warning. A button given twice takes the later line; one key may
// serve several buttons (both players have the same keys by default: only
// a player whose input source is the keyboard reads them).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Buttons in the file's order.
enum KeybindsButton : int {
  kBindA,
  kBindB,
  kBindX,
  kBindY,
  kBindL,
  kBindR,
  kBindStart,
  kBindSelect,
  kBindUp,
  kBindDown,
  kBindLeft,
  kBindRight,
  kBindButtonCount,
};

inline constexpr int kBindPlayers = 2;
inline constexpr size_t kKeybindsMaxFileBytes = 64 << 10;
inline constexpr size_t kKeybindsPathMax = 4096 + 16;

struct KeyboardBindings {
  int32_t keys[kBindPlayers][kBindButtonCount];  // SDL scancodes; 0: unbound
  char path[kKeybindsPathMax];                   // the file keybinds_load used
};

// Both players on the default keys: a X, b Z, x S, y A, l C, r V, start
// Return, select Right Shift, and the arrow keys.
void keybinds_set_defaults(KeyboardBindings* bindings);

// `folder` (with or without a final "/") followed by "keybinds.ini"; just
// "keybinds.ini", in the working directory, for a null or empty folder or
// when the whole does not fit in `size`.
void keybinds_path(const char* folder, char* out, size_t size);

// The defaults, then the file in `folder` (keybinds_path): read when it
// exists, created with the defaults when nothing of its name does.
void keybinds_load(KeyboardBindings* bindings, const char* folder);

// Reads the file at `path` over the current bindings ("[Keybinds] Loaded %s"
// on standard output). False, with a warning and the bindings unchanged, when
// it cannot be read as a regular file of at most kKeybindsMaxFileBytes.
bool keybinds_read(KeyboardBindings* bindings, const char* path);

// Replaces the file at `path` with the current bindings ("[Keybinds] Wrote
// %s"). False, with a warning, when it could not be written; the old file
// then stays whole.
bool keybinds_write(const KeyboardBindings* bindings, const char* path);

// The file's text for the current bindings: the comment header, then each
// player's section with one line per button, "None" for an unbound one.
std::string keybinds_format(const KeyboardBindings* bindings);

// The SNES pad bits of `player` (2 for player 2, anything else player 1)
// from SDL's keyboard state (`numkeys` entries, indexed by scancode): bit 0
// b, 1 y, 2 select, 3 start, 4 up, 5 down, 6 left, 7 right, 8 a, 9 x, 10 l,
// 11 r. An unbound button or a key beyond the state never counts; a null
// state gives 0. Opposite directions both count (the frame driver drops the
// pair).
uint16_t keybinds_pad_mask(const KeyboardBindings* bindings, const bool* state, int numkeys, int player);

// Removes trailing, then leading white space, moving the text to its start.
void keybinds_trim(char* text);

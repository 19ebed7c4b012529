/*
 * Keeps two players' keyboard bindings in a small text file and turns the live keyboard state into
 * a pad mask. Loading sets the defaults first, then either creates the file from them or reads the
 * existing one over them, so a button the file leaves out keeps its default. Reading and
 * formatting share the same name tables, so written text reads back to the same keys. Button order
 * is the common index of the names, default keys, pad bits and stored bindings.
 */
#include "host/input/keybinds.h"

#include <SDL3/SDL_keyboard.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/base/assert.h"
#include "host/base/file_io.h"
#include "host/base/ini_text.h"
#include "host/input/key_names.h"

namespace {

constexpr const char* kFileName = "keybinds.ini";

// The position in this list is the button number. kDefaultKeys and kPadBits follow the same order,
// so a change here must be made in all three.
constexpr const char* kButtonNames[kBindButtonCount] = {"a",     "b",      "x",  "y",    "l",    "r",
                                                        "start", "select", "up", "down", "left", "right"};
constexpr const char* kPlayerSections[kBindPlayers] = {"player1", "player2"};

constexpr int32_t kDefaultKeys[kBindButtonCount] = {
    SDL_SCANCODE_X,      SDL_SCANCODE_Z,      SDL_SCANCODE_S,  SDL_SCANCODE_A,    SDL_SCANCODE_C,    SDL_SCANCODE_V,
    SDL_SCANCODE_RETURN, SDL_SCANCODE_RSHIFT, SDL_SCANCODE_UP, SDL_SCANCODE_DOWN, SDL_SCANCODE_LEFT, SDL_SCANCODE_RIGHT,
};

// The console's pad bit of each button, in the file's order.
constexpr uint16_t kPadBits[kBindButtonCount] = {1 << 8, 1 << 0, 1 << 9, 1 << 1, 1 << 10, 1 << 11,
                                                 1 << 3, 1 << 2, 1 << 4, 1 << 5, 1 << 6,  1 << 7};

constexpr const char kHeader[] =
    "# SNES Controller Keybinds\n"
    "# Edit values to customize. Restart the game to apply.\n"
    "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
    "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
    "# Backspace, Escape, Backslash. Use \"None\" to leave a button unbound.\n"
    "#\n"
    "# Both players default to the same keys. Only a player whose Input\n"
    "# source is Keyboard reads them, so this is not a conflict unless you\n"
    "# put BOTH players on the keyboard -- rebind one if you do.\n"
    "\n";

int button_named(const char* name) {
  for (int button = 0; button < kBindButtonCount; button++) {
    if (text_equals_nocase(name, kButtonNames[button])) return button;
  }
  return -1;
}

const char* key_name(int32_t scancode) {
  // The range check comes before the cast to SDL_Scancode. An unbound, out-of-range or nameless
  // key is written as "None", which read_line takes back as unbound.
  if (scancode <= 0 || scancode >= SDL_SCANCODE_COUNT) return "None";
  const char* name = SDL_GetScancodeName(static_cast<SDL_Scancode>(scancode));
  return name != nullptr && name[0] != '\0' ? name : "None";
}

// The cast matters: isspace is undefined for negative values, which bytes above 127 become where
// char is signed.
bool is_space(char c) { return isspace(static_cast<unsigned char>(c)) != 0; }

// One line of the file; `player` is the selected player or -1.
void read_line(KeyboardBindings* bindings, const char* path, int line_number, char* line, int* player) {
  // Trimming also drops a carriage return, so files with Windows line ends read the same.
  keybinds_trim(line);
  if (line[0] == '\0' || line[0] == '#' || line[0] == ';') return;
  // A section line first deselects the player, so keys under an unknown or unclosed section are
  // ignored instead of changing the player before it.
  if (line[0] == '[') {
    *player = -1;
    char* close = strchr(line, ']');
    if (close == nullptr) return;
    *close = '\0';
    for (int p = 0; p < kBindPlayers; p++) {
      if (text_equals_nocase(line + 1, kPlayerSections[p])) *player = p;
    }
    return;
  }
  char* equals = strchr(line, '=');
  if (equals == nullptr || *player < 0) return;
  *equals = '\0';
  char* value = equals + 1;
  keybinds_trim(line);
  keybinds_trim(value);
  const int button = button_named(line);
  if (button < 0) return;
  const int32_t scancode = binds_key_from_name(value);
  // An empty value, "None" and an unknown name all store 0, which unbinds the button; only the
  // unknown name is worth a message.
  if (scancode == 0 && value[0] != '\0' && !text_equals_nocase(value, "None")) {
    fprintf(stderr, "[Keybinds] %s:%d: unknown key '%s' for %s; the button is left unbound\n", path, line_number,
            value, kButtonNames[button]);
  }
  // A later line for the same button replaces the earlier one.
  bindings->keys[*player][button] = scancode;
}

}  // namespace

void keybinds_set_defaults(KeyboardBindings* bindings) {
  BRINDLE_ASSERT(bindings != nullptr);
  for (int player = 0; player < kBindPlayers; player++) {
    memcpy(bindings->keys[player], kDefaultKeys, sizeof kDefaultKeys);
  }
}

void keybinds_path(const char* folder, char* out, size_t size) {
  // The size must hold at least the bare file name and its NUL, 13 bytes, so that the fallback at
  // the end fits.
  BRINDLE_ASSERT(out != nullptr && size > strlen(kFileName));
  if (folder != nullptr && folder[0] != '\0') {
    const size_t length = strlen(folder);
    const char* separator = folder[length - 1] == '/' ? "" : "/";
    const int written = snprintf(out, size, "%s%s%s", folder, separator, kFileName);
    // A path that was cut short is not used; the bare name, relative to the working directory,
    // replaces it.
    if (written > 0 && static_cast<size_t>(written) < size) return;
  }
  snprintf(out, size, "%s", kFileName);
}

void keybinds_load(KeyboardBindings* bindings, const char* folder) {
  keybinds_set_defaults(bindings);
  keybinds_path(folder, bindings->path, sizeof bindings->path);
  // Only a name nothing holds gets the defaults: a file that is there but
  // cannot be read is the player's, and stays.
  const std::string text = keybinds_format(bindings);
  char message[512] = "";
  // Creating and testing for the file are one step, so a file that appears in between is not
  // overwritten.
  switch (file_create_exclusive(bindings->path, text.data(), text.size(), message, sizeof message)) {
    case FileCreateResult::kCreated:
      printf("[Keybinds] Wrote %s\n", bindings->path);
      return;
    case FileCreateResult::kFailed:
      fprintf(stderr, "[Keybinds] %s; the default keys are used\n", message);
      return;
    case FileCreateResult::kExists:
      // The result can be ignored: if the read fails, the defaults set above stay in force.
      keybinds_read(bindings, bindings->path);
      return;
  }
}

bool keybinds_read(KeyboardBindings* bindings, const char* path) {
  char message[512] = "";
  size_t length = 0;
  char* text = file_read_all(path, kKeybindsMaxFileBytes, &length, message, sizeof message);
  if (text == nullptr) {
    fprintf(stderr, "[Keybinds] %s; the keys stay as they were\n", message);
    return false;
  }
  int player = -1;
  int line_number = 0;
  // Lines are cut by length, not by the first NUL, so a stray NUL byte ends
  // only its own line.
  for (char* line = text; line < text + length;) {
    char* end = static_cast<char*>(memchr(line, '\n', static_cast<size_t>(text + length - line)));
    // The last line may lack a newline. Its NUL then goes to text[length], so the buffer must have
    // a byte beyond the reported length.
    if (end == nullptr) end = text + length;
    *end = '\0';
    read_line(bindings, path, ++line_number, line, &player);
    line = end + 1;
  }
  // The buffer from file_read_all belongs to this function. Bindings hold scancodes, not pointers
  // into it.
  free(text);
  printf("[Keybinds] Loaded %s\n", path);
  return true;
}

std::string keybinds_format(const KeyboardBindings* bindings) {
  std::string text = kHeader;
  for (int player = 0; player < kBindPlayers; player++) {
    text += "[";
    text += kPlayerSections[player];
    text += "]\n";
    for (int button = 0; button < kBindButtonCount; button++) {
      char line[128];
      // Names are padded to seven columns to line up the equals signs; read_line trims the padding
      // off again.
      snprintf(line, sizeof line, "%-7s = %s\n", kButtonNames[button], key_name(bindings->keys[player][button]));
      text += line;
    }
    text += "\n";
  }
  return text;
}

bool keybinds_write(const KeyboardBindings* bindings, const char* path) {
  const std::string text = keybinds_format(bindings);
  char message[512] = "";
  if (!file_replace_atomic(path, text.data(), text.size(), message, sizeof message)) {
    fprintf(stderr, "[Keybinds] %s\n", message);
    return false;
  }
  printf("[Keybinds] Wrote %s\n", path);
  return true;
}

uint16_t keybinds_pad_mask(const KeyboardBindings* bindings, const bool* state, int numkeys, int player) {
  if (state == nullptr) return 0;
  // Players count from 1 here, while the stored rows count from 0. A number other than 2 reads the
  // first player's keys.
  const int32_t* keys = bindings->keys[player == 2 ? 1 : 0];
  uint16_t mask = 0;
  for (int button = 0; button < kBindButtonCount; button++) {
    const int32_t key = keys[button];
    // Unbound buttons hold 0 and are skipped, and a scancode beyond the state array is not looked
    // up. With the default keys, X and Return held give 1 << 8 for A plus 1 << 3 for Start, a mask
    // of 264.
    if (key > 0 && key < numkeys && state[key]) mask |= kPadBits[button];
  }
  return mask;
}

void keybinds_trim(char* text) {
  size_t length = strlen(text);
  while (length > 0 && is_space(text[length - 1])) text[--length] = '\0';
  size_t start = 0;
  while (start < length && is_space(text[start])) start++;
  // The regions overlap, hence memmove, and the extra byte carries the NUL. For "  up " the end is
  // cut first, leaving length 4; start is 2, so 3 bytes move.
  if (start > 0) memmove(text, text + start, length - start + 1);
}

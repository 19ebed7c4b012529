/*
 * Turns the text of a gesture into two bit masks and tests them against the buttons held on each
 * turn. pad_gesture_parse lowers the text, lets pad_gesture_parse_text fill the masks and falls
 * back to the default text when that fails. pad_gesture_fired reads the same record and keeps its
 * latch there, so the record must be set up before the first test.
 */
#include "host/input/pad_gesture.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

constexpr size_t kGestureTextMax = 63;
constexpr size_t kNameMax = 23;
constexpr uint32_t kLeftStickClick = 128;
constexpr uint32_t kRightStickClick = 256;

struct GestureButton {
  const char* name;
  uint16_t bit;
};
constexpr GestureButton kButtons[] = {{"b", 0x001},     {"y", 0x002},  {"select", 0x004}, {"back", 0x004},
                                      {"start", 0x008}, {"up", 0x010}, {"down", 0x020},   {"left", 0x040},
                                      {"right", 0x080}, {"a", 0x100},  {"x", 0x200},      {"l", 0x400},
                                      {"r", 0x800}};

// Cuts the text to size - 1 characters and always terminates it, so size must be at least 1.
void lower_copy(const char* text, char* out, size_t size) {
  size_t i = 0;
  for (; text[i] != '\0' && i + 1 < size; i++) out[i] = static_cast<char>(tolower(static_cast<unsigned char>(text[i])));
  out[i] = '\0';
}

}  // namespace

// Only adds bits to the masks, so the caller clears the gesture first, and matches names in lower
// case only.
int pad_gesture_parse_text(const char* text, PadGesture* gesture, const char* tag, const char* key_name) {
  int count = 0;
  bool unknown = false;
  const char* at = text;
  while (*at != '\0') {
    while (*at == ' ' || *at == '+') at++;
    if (*at == '\0') break;
    char name[kNameMax + 1];
    size_t length = 0;
    while (at[length] != '\0' && at[length] != '+' && at[length] != ' ') {
      if (length < kNameMax) name[length] = at[length];
      // Counting goes on past the buffer, so an overlong name is skipped whole; its 23 kept
      // characters match no table entry.
      length++;
    }
    name[length < kNameMax ? length : kNameMax] = '\0';
    at += length;
    while (*at != '\0' && *at != '+') at++;  // what follows a name up to the next "+" is ignored
    if (strcmp(name, "r3") == 0) {
      gesture->stick_mask |= kRightStickClick;
      count++;
    } else if (strcmp(name, "l3") == 0) {
      gesture->stick_mask |= kLeftStickClick;
      count++;
    } else {
      bool found = false;
      for (const GestureButton& button : kButtons) {
        if (strcmp(name, button.name) == 0) {
          gesture->pad_mask = static_cast<uint16_t>(gesture->pad_mask | button.bit);
          found = true;
        }
      }
      if (found) {
        count++;
      } else {
        fprintf(stderr, "[%s] unknown button \"%s\" in [Controller] %s\n", tag, name, key_name);
        unknown = true;
      }
    }
  }
  return unknown ? -1 : count;
}

void pad_gesture_parse(PadGesture* gesture, const char* text, const char* default_text, const char* tag,
                       const char* key_name) {
  *gesture = PadGesture{};
  if (text == nullptr || text[0] == '\0') text = default_text;
  char lowered[kGestureTextMax + 1];
  lower_copy(text, lowered, sizeof lowered);
  if (strcmp(lowered, "none") == 0) {
    fprintf(stderr, "[%s] pad gesture disabled ([Controller] %s = none)\n", tag, key_name);
    return;
  }
  // An unknown name gives -1, so this one test catches it as well as too few names.
  if (pad_gesture_parse_text(lowered, gesture, tag, key_name) < 2) {
    fprintf(stderr, "[%s] \"%s\" is not a usable gesture; using %s\n", tag, lowered, default_text);
    *gesture = PadGesture{};
    char fallback[kGestureTextMax + 1];
    // The default needs lowering too: "Select+R3" becomes "select+r3" and gives pad_mask 0x004 and
    // stick_mask 256.
    lower_copy(default_text, fallback, sizeof fallback);
    pad_gesture_parse_text(fallback, gesture, tag, key_name);
  }
  gesture->enabled = 1;
}

bool pad_gesture_fired(PadGesture* gesture, uint32_t pad_bits, uint32_t slot_buttons) {
  if (!gesture->enabled) return false;
  // Further buttons held do not matter, and a mask of 0 is always met, so a gesture without stick
  // clicks ignores slot_buttons.
  const bool held = (pad_bits & gesture->pad_mask) == gesture->pad_mask &&
                    (slot_buttons & gesture->stick_mask) == gesture->stick_mask;
  if (!held) {
    gesture->latched = 0;
    return false;
  }
  if (gesture->latched) return false;
  gesture->latched = 1;
  return true;
}

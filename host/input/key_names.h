// Keyboard keys by name, as the bindings files write them: SDL 3's scancode
// names ("Return", "Left Shift", "Keypad +", "F1", "A"), any case, and a few
// older spellings. The host's "keybinds.ini" reader uses this lookup, and the
// launcher's binding stores will use the same, so a name one of them accepts
// the other reads the same way.
#pragma once

#include <cstdint>

// The SDL scancode named `name`, or 0 (none) for a null, empty or unknown
// name. SDL's scancode names come first; then, in any case, "enter" and
// "return" (40), "tab" (43), "space" (44), "lshift" (225), "rshift" (229),
// "lctrl" (224), "rctrl" (228), "backslash" (49), "escape" and "esc" (41),
// "backspace" (42).
int32_t binds_key_from_name(const char* name);

// The key-map probe of automated runs (BRINDLE_KEYMAP_DUMP): which of a few
// likely keys each host command is bound to, as the bindings read it.
#pragma once

#include <string>

struct InputBindings;

// "[keymap] COMMAND = BINDING" lines for VolumeUp, VolumeDown, SaveStateMenu,
// Rewind, Screenshot, DisplayPerf, Pause, Reset and OpenLauncher: the last of
// the keys Keypad +, Keypad -, F11, F12, f, p, =, -, F7, F8, r and l, each
// bare, with Shift and with Ctrl, that gives the command ("Shift+"/"Ctrl+"
// and SDL's key name), or "(unbound among the probed keys)".
std::string keymap_dump_text(const InputBindings* bindings);

// The interpreter bridge: runs the game's code on the interpreter against the
// master clock and bounces into translated bodies where they exist.
#pragma once

#include <cstdint>

// 1 while the 65816 interpreter runs, 0 while a translated body runs.
extern uint8_t g_bridge_interp_running;

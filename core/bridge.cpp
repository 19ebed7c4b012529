/*
 * Stores the interpreter-running flag.
 */
#include "core/bridge.h"

// Each `interp_bridge` call restores its caller's value on return.
uint8_t g_bridge_interp_running = 0;

// The setup build links no translated game code: its machine construction
// only says so. The playable build replaces this file with the generated code.
#include "game/snes_init.h"

int SnesInit(const uint8_t*, size_t) { return 0; }

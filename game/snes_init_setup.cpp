// The setup build links no translated game code: its machine construction
// only says so. (Once the desktop host exists this ends the process through
// its fatal-error path.)
#include <cstdio>

#include "game/snes_init.h"

int SnesInit(const uint8_t*, size_t) {
  fprintf(stderr,
          "This is the setup build, without the game's translated code.\n"
          "Start it with \"--launcher\", use \"Generate & rebuild\" with your own ROM, then run the rebuilt "
          "executable under \"build/\".\n");
  return 0;
}

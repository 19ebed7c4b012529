// Entry point. The desktop host is not built yet: this reports what the
// executable is and runs the machine construction of this build.
#include <cstdio>

#include "game/snes_init.h"

int main() {
  printf("host_report: %s %s\n", "Dustfall", "0.1.0");
  if (!SnesInit(nullptr, 0)) {
    printf("This is the setup build without the game's translated code; the desktop host is not built yet.\n");
    return 0;
  }
  return 0;
}

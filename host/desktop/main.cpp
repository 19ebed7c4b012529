// Entry point: the desktop runtime with this game's descriptor.
#include "game/game_descriptor.h"
#include "host/desktop/desktop_main.h"

int main(int argc, char** argv) { return brindle_desktop_main(&kDustfallDescriptor, argc, argv); }

// Entry point. The desktop host (window, sound, input) is not built yet: with
// a ROM image this builds the machine and runs it headless for a number of
// frames, then reports where it stands.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/bus/bus.h"
#include "core/console/frame.h"
#include "core/machine/machine.h"
#include "game/dustfall_game.h"
#include "game/rom_image.h"
#include "game/snes_init.h"
#include "mods/mods.h"

int main(int argc, char** argv) {
  printf("host_report: %s %s\n", "Dustfall", "0");
  if (argc < 2) {
    printf("usage: %s ROM [FRAMES]\n", argv[0]);
    printf("Builds the machine from ROM and runs FRAMES frames (default 600) without a window.\n");
    return 0;
  }
  std::vector<uint8_t> rom;
  char message[512];
  if (!rom_image_read_file(argv[1], &rom, message, sizeof message)) {
    fprintf(stderr, "Error: %s\n", message);
    return 1;
  }
  long frames = argc > 2 ? strtol(argv[2], nullptr, 10) : 600;
  if (frames < 0) frames = 0;
  // The core reaches the mod system only through these two entries.
  g_mods_apu_port_write = mods_on_apu_port_write;
  g_mods_frame = mods_on_frame;
  snes_set_game_info(&kDustfallGameInfo);
  if (!SnesInit(rom.data(), rom.size())) {
    fprintf(stderr, "Error: the machine could not be built from %s\n", argv[1]);
    return 1;
  }
  for (long i = 0; i < frames && !snes_floor_stopped(); i++) snes_run_frame(0);
  printf("exit: ran %u frames, floor %s at $%06X\n", g_frame_counter, snes_floor_stopped() ? "stopped" : "running",
         snes_floor_resume_pc());
  return snes_floor_stopped() ? 1 : 0;
}

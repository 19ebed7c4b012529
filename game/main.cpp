// Entry point. The desktop host (window, sound, input) is not built yet: with
// a ROM image this builds the machine and runs it headless for a number of
// frames, then reports where it stands.
//
//   brindle ROM [FRAMES]
//
// Exit code 0 when the frames ran, 1 when the ROM cannot be read or the
// machine cannot be built from it or the interpreter stopped, 2 on a bad
// command line (no ROM, FRAMES not a whole number, an unknown option, extra
// arguments), after the usage text on standard error. --help or -h prints the
// usage on standard output and exits with 0.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/bus/bus.h"
#include "core/console/frame.h"
#include "core/machine/machine.h"
#include "game/dustfall_game.h"
#include "game/game_descriptor.h"
#include "game/rom_image.h"
#include "game/snes_init.h"
#include "host/base/whole_number.h"
#include "mods/mods.h"

namespace {

constexpr uint64_t kDefaultFrames = 600;
// The frame counter the run reports is 32 bits wide.
constexpr uint64_t kMaxFrames = UINT32_MAX;

void print_usage(FILE* out, const char* program) {
  fprintf(out, "usage: %s ROM [FRAMES]\n", program);
  fprintf(out, "Builds the machine from ROM and runs FRAMES frames (a whole number from 0 to %llu, default %llu) "
               "without a window.\n",
          static_cast<unsigned long long>(kMaxFrames), static_cast<unsigned long long>(kDefaultFrames));
}

int usage_error(const char* program, const char* problem) {
  fprintf(stderr, "%s: %s\n", program, problem);
  print_usage(stderr, program);
  return 2;
}

bool is_help(const char* arg) { return strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0; }

}  // namespace

int main(int argc, char** argv) {
  const char* program = argc > 0 && argv[0] ? argv[0] : "brindle";
  for (int i = 1; i < argc; i++) {
    if (is_help(argv[i])) {
      print_usage(stdout, program);
      return 0;
    }
  }
  if (argc < 2) return usage_error(program, "a ROM is needed");
  if (argc > 3) return usage_error(program, "too many arguments");
  // A lone "-" is no option; anything longer beginning with "-" is one.
  if (argv[1][0] == '-' && argv[1][1] != '\0') {
    char problem[256];
    snprintf(problem, sizeof problem, "unknown option %s", argv[1]);
    return usage_error(program, problem);
  }
  uint64_t frames = kDefaultFrames;
  if (argc > 2 && !whole_number_parse(argv[2], kMaxFrames, &frames)) {
    char problem[256];
    snprintf(problem, sizeof problem, "FRAMES must be a whole number from 0 to %llu, not \"%s\"",
             static_cast<unsigned long long>(kMaxFrames), argv[2]);
    return usage_error(program, problem);
  }

  printf("host_report: %s %s\n", kDustfallDescriptor.display_name, game_descriptor_version(&kDustfallDescriptor));
  std::vector<uint8_t> rom;
  char message[512];
  if (!rom_image_read_file(argv[1], &rom, message, sizeof message)) {
    fprintf(stderr, "Error: %s\n", message);
    return 1;
  }
  // The core reaches the mod system only through these two entries.
  g_mods_apu_port_write = mods_on_apu_port_write;
  g_mods_frame = mods_on_frame;
  snes_set_game_info(&kDustfallGameInfo);
  if (!SnesInit(rom.data(), rom.size())) {
    fprintf(stderr, "Error: the machine could not be built from %s\n", argv[1]);
    return 1;
  }
  for (uint64_t i = 0; i < frames && !snes_floor_stopped(); i++) snes_run_frame(0);
  printf("exit: ran %u frames, floor %s at $%06X\n", g_frame_counter, snes_floor_stopped() ? "stopped" : "running",
         snes_floor_resume_pc());
  return snes_floor_stopped() ? 1 : 0;
}

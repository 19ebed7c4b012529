// romshot: runs a ROM image headless and writes its last frame as a PNG.
//
//   romshot ROM FRAMES OUT.png [--dump-wram FILE] [--frame-at-once]
//
// Builds the machine from ROM as the playable build does without translated
// code (the interpreter runs everything), runs FRAMES frames with no input,
// and writes the last frame at 256 x 224 to OUT.png; with --dump-wram, also
// the 128 KiB of WRAM after the last frame to FILE. Each line is drawn when
// the beam reaches it, so changes a program makes during active display land
// on their lines; --frame-at-once draws the frame as the executable does,
// every line after the frame's run. With BRINDLE_MSU1 set, the MSU-1 finds
// its files from ROM's path as the program does. Exit code 0 on success,
// 1 when the ROM cannot be read or is refused or an output cannot be written
// whole (a regular file left incomplete, as on a full disk, is removed), 2 on
// a bad command line. Scripts depend on this command line: keep it.
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "coprocessors/msu1.h"
#include "game/rom_image.h"
#include "host/base/file_io.h"
#include "host/base/whole_number.h"
#include "tools/headless/rom_run.h"
#include "tools/romshot/frame_png.h"

namespace {

constexpr uint64_t kMaxFrames = 10000000;

struct RomshotArgs {
  const char* rom_path = nullptr;
  uint32_t frames = 0;
  const char* png_path = nullptr;
  const char* wram_path = nullptr;
  RomDriver driver = kRomDriverLines;
};

int usage(const char* problem) {
  fprintf(stderr, "romshot: %s\nusage: romshot ROM FRAMES OUT.png [--dump-wram FILE] [--frame-at-once]\n", problem);
  return 2;
}

bool parse_frames(const char* text, uint32_t* frames) {
  uint64_t value = 0;
  if (!whole_number_parse(text, kMaxFrames, &value) || value < 1) return false;
  *frames = static_cast<uint32_t>(value);
  return true;
}

// 0 when the arguments are good, else the exit code after the usage text.
int parse_args(int argc, char** argv, RomshotArgs* args) {
  const char* positional[3] = {};
  int positional_count = 0;
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--dump-wram") == 0) {
      if (i + 1 >= argc) return usage("--dump-wram needs a file name");
      args->wram_path = argv[++i];
    } else if (strcmp(argv[i], "--frame-at-once") == 0) {
      args->driver = kRomDriverFloor;
    } else if (argv[i][0] == '-' && argv[i][1] == '-') {
      char problem[256];
      snprintf(problem, sizeof problem, "unknown option %s", argv[i]);
      return usage(problem);
    } else if (positional_count < 3) {
      positional[positional_count++] = argv[i];
    } else {
      return usage("too many arguments");
    }
  }
  if (positional_count < 3) return usage("ROM, FRAMES and OUT.png are needed");
  args->rom_path = positional[0];
  args->png_path = positional[2];
  if (!parse_frames(positional[1], &args->frames)) {
    char problem[256];
    snprintf(problem, sizeof problem, "FRAMES must be a whole number from 1 to %llu, not \"%s\"",
             static_cast<unsigned long long>(kMaxFrames), positional[1]);
    return usage(problem);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  RomshotArgs args;
  if (const int code = parse_args(argc, argv, &args)) return code;

  std::vector<uint8_t> rom;
  char message[512];
  if (!rom_image_read_file(args.rom_path, &rom, message, sizeof message)) {
    fprintf(stderr, "romshot: %s\n", message);
    return 1;
  }
  msu1_set_rom_path(args.rom_path);
  std::unique_ptr<RomRun> run(new RomRun);
  if (!rom_run(rom.data(), rom.size(), args.frames, 0, run.get(), args.driver)) {
    fprintf(stderr, "romshot: %s is not a ROM the machine can run: %s\n", args.rom_path, run->message);
    return 1;
  }
  if (run->floor_stopped)
    fprintf(stderr, "romshot: execution stopped in frame %u of %u at $%06X; the picture is that frame's\n",
            run->frames_run, run->frames_requested, run->stop_pc);
  if (!rom_frame_write_png(run->frame, args.png_path, message, sizeof message) ||
      (args.wram_path && !file_write_all(args.wram_path, run->wram, kWramSize, message, sizeof message))) {
    fprintf(stderr, "romshot: %s\n", message);
    return 1;
  }
  return 0;
}

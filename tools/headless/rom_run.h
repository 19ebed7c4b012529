// Headless ROM runs: a ROM image from power-on to a picture, with no window,
// no sound device and no input, the way anyone checks a ROM from the shell
// (tools/romshot) or a test checks it against a reference picture.
//
// `rom_run` builds the machine from the image with the playable build's
// construction (`SnesInit`, so the interpreter runs everything), runs the
// requested number of frames as the host runs them (`snes_run_frame` with no
// input, then the game's render hook into a 256 x 224 frame buffer), keeps the
// last frame's picture and WRAM, and frees the machine again. It needs the ROM
// construction (brindle_snes_init_rom) linked in.
//
// Two frame drivers draw the picture. The floor's, which the executable uses,
// runs the whole frame and then draws every line with the state the CPU left
// at its end (HDMA applied line by line). The per-line driver draws each line
// when the beam reaches it, in step with the CPU and HDMA, so that what a
// program writes during active display (a colour or scroll change timed by an
// IRQ) lands on its line; a picture built that way differs under the floor's.
//
// `rom_frame_compare` applies the rule the reference pictures of the public
// test ROMs are made for: the console's colours have 5 bits per channel, so a
// channel matches when both values reduce to the same 5 bits (value >> 3) or
// lie at most 8 apart. It also draws a difference picture: the expected frame
// dimmed to a quarter, with every mismatching pixel in full magenta.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/machine/machine.h"

inline constexpr int kRomFrameWidth = 256;
inline constexpr int kRomFrameHeight = kLastVisibleLine;
inline constexpr int kRomFramePixels = kRomFrameWidth * kRomFrameHeight;
// A mismatching pixel in a difference picture; no test ROM draws this colour.
inline constexpr uint32_t kRomFrameDiffColour = 0x00FF00FF;

// One 256 x 224 picture; row r is SNES line r + 1, a pixel is 0x00RRGGBB.
struct RomFrame {
  uint32_t pixels[kRomFramePixels];
};
static_assert(sizeof(RomFrame) == 256 * 224 * 4);

enum RomDriver : uint8_t {
  kRomDriverFloor,  // the executable's: the frame's run, then every line at once
  kRomDriverLines,  // each line drawn when the beam reaches it
};

struct GameInfo;
// The game's runtime record with the frame hooks of `driver`.
const GameInfo* rom_driver_game_info(RomDriver driver);

// What one run left behind. Large (about 350 KiB): allocate it, do not put it
// on the stack.
struct RomRun {
  uint32_t frames_requested;
  uint32_t frames_run;       // frames run before the floor stopped, else frames_requested
  uint8_t floor_stopped;     // the interpreter floor stopped for good (its line went to standard error)
  uint32_t stop_pc;          // PB:PC where it stopped
  char message[160];         // why the machine could not be built; empty otherwise
  RomFrame frame;            // the last frame's picture
  uint8_t wram[kWramSize];   // WRAM after the last frame
};

// Builds the machine from `rom`, runs `frames` frames (at least 1) drawing
// each with `driver` and `render_flags` (`PpuRenderFlags`; 0 is the host's
// plain 256-pixel picture), and frees the machine. False, with `run->message`
// set, when the image is refused; a floor stop is not a failure (see
// `run->floor_stopped`). Any machine built before is gone afterwards.
bool rom_run(const uint8_t* rom, size_t size, uint32_t frames, uint32_t render_flags, RomRun* run,
             RomDriver driver = kRomDriverFloor);

// One frame with no input as the host runs it without widescreen, drawn by
// `driver` into `frame`; the machine and the driver's game info must be in
// place.
void rom_run_frame(RomFrame* frame, uint32_t render_flags, RomDriver driver);

// Pixels of `actual` that do not match `expected` under the rule above; fills
// `diff` with the difference picture when it is not null.
uint32_t rom_frame_compare(const RomFrame& actual, const RomFrame& expected, RomFrame* diff);

// Whether two 0x00RRGGBB pixels match under the rule above.
bool rom_pixel_matches(uint32_t actual, uint32_t expected);

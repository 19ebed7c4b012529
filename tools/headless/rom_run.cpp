/*
 * Runs a ROM image for a number of frames and compares pictures pixel by pixel. A run inspects the
 * image, registers the driver's hooks, builds the machine, then repeats one frame function until
 * the count is reached or the floor stops. The machine lives in globals, so WRAM is copied out
 * before it is destroyed, and each exit from a run destroys it. Comparison is separate and needs
 * no machine.
 */
#include "tools/headless/rom_run.h"

#include <cstdio>
#include <cstring>

#include "core/console/frame.h"
#include "core/ppu/ppu_render.h"
#include "game/dustfall_game.h"
#include "game/rom_image.h"
#include "game/snes_init_rom.h"
#include "host/base/assert.h"
#include "host/base/game_info.h"

namespace {

constexpr uint32_t kFramePitchBytes = kRomFrameWidth * sizeof(uint32_t);

// Copies the game's record and swaps only the two frame hooks, so every other setting is the same
// under both drivers.
GameInfo make_line_driven_info() {
  GameInfo info = kDustfallGameInfo;
  info.run_frame = snes_line_run_frame;
  info.render_frame = snes_line_render_frame;
  return info;
}
const GameInfo kLineDrivenGameInfo = make_line_driven_info();

void hand_over_frame(RomFrame* frame, uint32_t render_flags) {
  BRINDLE_ASSERT(g_snes && g_snes->ppu);
  ppu_begin_frame(g_snes->ppu, frame->pixels, kFramePitchBytes, render_flags);
  ppu_set_extra_margin(g_snes->ppu, 0);
}

// The operands are unsigned, so the smaller is taken from the larger to avoid wrapping. 0x10 and
// 0x18 match, being 8 apart; 0x10 and 0x19 do not.
bool channel_matches(uint32_t actual, uint32_t expected) {
  if ((actual >> 3) == (expected >> 3)) return true;
  return (actual > expected ? actual - expected : expected - actual) <= 8;
}

}  // namespace

const GameInfo* rom_driver_game_info(RomDriver driver) {
  return driver == kRomDriverLines ? &kLineDrivenGameInfo : &kDustfallGameInfo;
}

void rom_run_frame(RomFrame* frame, uint32_t render_flags, RomDriver driver) {
  if (driver == kRomDriverLines) {
    // The lines are drawn during the run: the buffer goes first.
    hand_over_frame(frame, render_flags);
    snes_run_frame(0);
    snes_line_render_frame();
    return;
  }
  // The floor draws after the run, as the host does.
  snes_run_frame(0);
  hand_over_frame(frame, render_flags);
  kDustfallGameInfo.render_frame();
}

bool rom_run(const uint8_t* rom, size_t size, uint32_t frames, uint32_t render_flags, RomRun* run, RomDriver driver) {
  memset(run, 0, sizeof *run);
  // A request for 0 frames becomes 1, so the loop below draws at least one picture.
  run->frames_requested = frames < 1 ? 1 : frames;
  // The refusal reason is the player-facing line of the image check; asking
  // it first keeps it without parsing what SnesInit prints.
  RomLayout layout;
  if (!rom_image_inspect(rom, size, &layout)) {
    snprintf(run->message, sizeof run->message, "%s", layout.message);
    snes_machine_destroy();
    return false;
  }
  snes_set_game_info(rom_driver_game_info(driver));
  if (!SnesInit(rom, size)) {
    snprintf(run->message, sizeof run->message, "the machine could not be built from the image");
    snes_machine_destroy();
    return false;
  }
  for (uint32_t i = 0; i < run->frames_requested; i++) {
    rom_run_frame(&run->frame, render_flags, driver);
    // The stopping frame counts: a stop in the third of ten frames leaves 3 here.
    run->frames_run = i + 1;
    // A stopped floor never runs again: later frames would show the same.
    if (snes_floor_stopped()) {
      run->floor_stopped = 1;
      run->stop_pc = snes_floor_resume_pc();
      break;
    }
  }
  memcpy(run->wram, g_wram, kWramSize);
  snes_machine_destroy();
  return true;
}

bool rom_pixel_matches(uint32_t actual, uint32_t expected) {
  // Shifts 0, 8 and 16 pick blue, green and red; the top byte is ignored.
  for (int shift = 0; shift <= 16; shift += 8)
    if (!channel_matches((actual >> shift) & 0xFF, (expected >> shift) & 0xFF)) return false;
  return true;
}

uint32_t rom_frame_compare(const RomFrame& actual, const RomFrame& expected, RomFrame* diff) {
  uint32_t mismatches = 0;
  for (int i = 0; i < kRomFramePixels; i++) {
    const bool match = rom_pixel_matches(actual.pixels[i], expected.pixels[i]);
    if (!match) mismatches++;
    // The mask clears bits shifted in from the neighbouring channel: 0x00FF8040 becomes
    // 0x003F2010.
    if (diff) diff->pixels[i] = match ? (expected.pixels[i] >> 2) & 0x003F3F3F : kRomFrameDiffColour;
  }
  return mismatches;
}

/*
 * Ties each configuration key to a run of consecutive command numbers through one constant table
 * of name, first command and count. The binding code looks a row up by name and adds an entry's
 * position to the row's first command, so the second key of `Load` is command 26.
 */
#include "host/input/host_commands.h"

#include "host/base/assert.h"
#include "host/base/ini_text.h"

// Order matters: the default pass skips row 0, and bind_default_pads passes 1 and 2 as literal row
// numbers for Controls and ControlsP2.
const CommandRow kCommandRows[kCommandRowCount] = {
    {"Null", 0, 0},
    {"Controls", kCommandPad1First, 12},
    {"ControlsP2", kCommandPad2First, 12},
    {"Load", kCommandLoadFirst, kSaveSlotCount},
    {"Save", kCommandSaveFirst, kSaveSlotCount},
    {"Fullscreen", kCommandFullscreen, 1},
    {"Reset", kCommandReset, 1},
    {"Pause", kCommandPause, 1},
    {"PauseDimmed", kCommandPauseDimmed, 1},
    {"Turbo", kCommandTurbo, 1},
    {"WindowBigger", kCommandWindowBigger, 1},
    {"WindowSmaller", kCommandWindowSmaller, 1},
    {"VolumeUp", kCommandVolumeUp, 1},
    {"VolumeDown", kCommandVolumeDown, 1},
    {"DisplayPerf", kCommandDisplayPerf, 1},
    {"ToggleRenderer", kCommandToggleRenderer, 1},
    {"ToggleWidescreen", kCommandToggleWidescreen, 1},
    {"SaveStateMenu", kCommandSaveStateMenu, 1},
    {"Rewind", kCommandRewind, 1},
    {"Screenshot", kCommandScreenshot, 1},
    {"OpenLauncher", kCommandOpenLauncher, 1},
};

int command_row_find(const char* name) {
  for (int row = 0; row < kCommandRowCount; row++) {
    if (text_equals_nocase(name, kCommandRows[row].name)) return row;
  }
  // Row 0 is a real match, so callers test for a negative result.
  return -1;
}

uint32_t command_pad_bit(uint16_t command) {
  // The pad bit of each button in the Controls rows' order: Up, Down, Left,
  // Right, Select, Start, A, B, X, Y, L, R.
  static constexpr uint8_t kPadBitOfButton[12] = {4, 5, 6, 7, 2, 3, 8, 0, 9, 1, 10, 11};
  BRINDLE_ASSERT(command_is_pad_button(command));
  const int player = command >= kCommandPad2First ? 1 : 0;
  const int button = command - (player ? kCommandPad2First : kCommandPad1First);
  return 1u << (kPadBitOfButton[button] + 12 * player);
}

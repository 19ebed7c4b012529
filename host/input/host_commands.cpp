#include "host/input/host_commands.h"

#include "host/base/ini_text.h"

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
  return -1;
}

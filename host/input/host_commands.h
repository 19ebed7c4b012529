// The host's command numbers, shared by the key map, the gamepad map and the
// command dispatcher: 1-24 the two pads' buttons, 25-44 load slot 1-20,
// 45-64 save slot 1-20, 65-80 the host commands. 0 is no command.
//
// A configuration line binds a command row: `Controls = Up, Down, ...` gives
// the row's commands one key each, in order; a row of one command binds every
// key of its line to it.
#pragma once

#include <cstdint>

enum HostCommand : uint16_t {
  kCommandNone = 0,
  kCommandPad1First = 1,   // Up, Down, Left, Right, Select, Start, A, B, X, Y, L, R
  kCommandPad2First = 13,
  kCommandLoadFirst = 25,  // load slot 1
  kCommandSaveFirst = 45,  // save slot 1
  kCommandFullscreen = 65,
  kCommandReset = 66,
  kCommandPause = 67,
  kCommandPauseDimmed = 68,
  kCommandTurbo = 69,
  kCommandWindowBigger = 70,
  kCommandWindowSmaller = 71,
  kCommandDisplayPerf = 72,
  kCommandToggleRenderer = 73,
  kCommandToggleWidescreen = 74,
  kCommandVolumeUp = 75,
  kCommandVolumeDown = 76,
  kCommandSaveStateMenu = 77,
  kCommandRewind = 78,
  kCommandScreenshot = 79,
  kCommandOpenLauncher = 80,
};

constexpr int kCommandCount = 81;
constexpr int kSaveSlotCount = 20;

struct CommandRow {
  const char* name;  // the configuration key
  uint16_t first;    // its first command
  uint16_t count;    // commands it binds
};

// Row 0, `Null`, binds its keys to command 0: they are taken and do nothing.
constexpr int kCommandRowCount = 21;
extern const CommandRow kCommandRows[kCommandRowCount];

// The row named `name` (any case), or -1.
int command_row_find(const char* name);

// The two pads' buttons: the only commands a held key's auto-repeat
// reaches. A repeated button press changes nothing; a repeated host command
// would toggle pause or fullscreen, or save a slot, again and again.
inline bool command_is_pad_button(uint16_t command) {
  return command >= kCommandPad1First && command < kCommandLoadFirst;
}

// The console's pad bit (0-11, within its player's 12) of a pad button
// command: the Controls order Up, Down, Left, Right, Select, Start, A, B, X,
// Y, L, R is bits 4, 5, 6, 7, 2, 3, 8, 0, 9, 1, 10, 11.
inline int command_pad_bit(uint16_t command) {
  constexpr uint8_t kPadBitOfButton[12] = {4, 5, 6, 7, 2, 3, 8, 0, 9, 1, 10, 11};
  return kPadBitOfButton[(command - kCommandPad1First) % 12];
}

// Load and save slot commands, the ones the save-state menu and rewind keys
// may take over.
inline bool command_is_slot(uint16_t command) {
  return command >= kCommandLoadFirst && command < kCommandSaveFirst + kSaveSlotCount;
}

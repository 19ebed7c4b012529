// The overlay self-test's virtual gamepad (BRINDLE_OVERLAY_SELFTEST_PAD = N):
// an SDL virtual gamepad, "brindle self-test pad", that opens both modal
// overlays through their pad gestures and closes them again from inside,
// the way a player's pad would, so a headless run proves the whole road from
// a button to an overlay and back.
//
// While it exists it is the only pad: the gamepads give it player 1 and
// close every other device (`Gamepads::exclusive`). The script, stepped by
// the main loop once each time the frame count moves on:
//   frame N       holds Back+Rb (Select+R: the save-state browser),
//   frame N + 60  holds Back+R3 (Select+R3: the rewind filmstrip),
//   frame N + 120 prints the verdict,
// and lets every button go on the other frames. Inside an overlay,
// `overlay_selftest_pad` runs once per pump: it notes the overlay as seen,
// lets the chord go, taps the d-pad (Down in the browser, Left in the
// filmstrip), then presses the south button (B with the default map), which
// closes either one; an overlay still open 40 pumps in is a failure, and
// the caller closes it.
//
// Lines go to standard output, "[overlay_selftest_pad] ..."; only the
// 40-pump failure goes to standard error. Main thread only.
#pragma once

#include <SDL3/SDL_joystick.h>

#include <cstdint>

struct Gamepads;

enum class SelftestPhase : uint8_t { kNone, kBrowser, kRewind };

inline constexpr uint8_t kSelftestSeenBrowser = 1;
inline constexpr uint8_t kSelftestSeenRewind = 2;
inline constexpr uint32_t kSelftestRewindFrames = 60;  // N to the rewind gesture
inline constexpr uint32_t kSelftestVerdictFrames = 120;  // N to the verdict
inline constexpr uint32_t kSelftestClosePumps = 40;      // pumps an overlay may stay open

struct SelftestPad {
  SDL_JoystickID instance;  // 0: not attached
  SDL_Joystick* joystick;   // the handle the script moves the buttons through
  uint64_t start_frame;     // N (beyond the frame counter's reach: never)
  bool checked;             // the frame count was looked at once
  uint32_t last_frame;      // the frame count at the last look
  SelftestPhase phase;
  uint8_t seen;  // kSelftestSeen* of the overlays that opened
  bool failed;
};

// Attaches and opens the virtual pad for a script starting at `start_frame`
// and makes it the only device `pads` takes; prints "virtual gamepad
// attached" or "FAILED to attach" (a failure marks the self-test failed).
// Call before the gamepads are enumerated. True when attached.
bool selftest_pad_attach(SelftestPad* pad, Gamepads* pads, uint64_t start_frame);

// Lets the pad go (a no-op when it is not attached) and lifts the pads'
// exclusivity.
void selftest_pad_detach(SelftestPad* pad, Gamepads* pads);

// One main-loop turn: acts only when `frame_count` differs from the last
// turn's (the first turn always acts).
void selftest_pad_step(SelftestPad* pad, uint32_t frame_count);

// One pump of a modal overlay, numbered from 0. `pad` may be null (no
// self-test). True when the overlay has stayed open too long and must be
// closed now.
bool overlay_selftest_pad(SelftestPad* pad, uint32_t pump);

// Buttons 0 to 14 released, when the pad is attached.
void selftest_pad_release_all(SelftestPad* pad);

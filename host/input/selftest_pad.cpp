/*
 * Plays a fixed script of button presses on an SDL virtual joystick and judges whether both
 * overlays reacted. selftest_pad_step presses the chords by frame count and sets the phase;
 * overlay_selftest_pad then acts by pump number for that phase and records what it saw in the
 * shared SelftestPad. The last step reads that record for the verdict. Attaching comes first,
 * since without a joystick handle the other functions do nothing.
 */
#include "host/input/selftest_pad.h"

#include <SDL3/SDL_error.h>
#include <SDL3/SDL_gamepad.h>

#include <cstdio>

#include "host/base/assert.h"
#include "host/input/gamepads.h"

namespace {

constexpr char kPadName[] = "brindle self-test pad";
constexpr int kReleasedButtons = 15;  // SDL's buttons 0-14, those the gamepads read

// Pumps of a modal overlay at which the pad acts.
constexpr uint32_t kPumpNoteSeen = 0;
constexpr uint32_t kPumpLetGo = 2;
constexpr uint32_t kPumpTapDpad = 6;
constexpr uint32_t kPumpUntapDpad = 9;
constexpr uint32_t kPumpClose = 14;

void press(const SelftestPad* pad, int button, bool down) {
  SDL_SetJoystickVirtualButton(pad->joystick, button, down);
}

// The d-pad button each overlay is tapped with: it moves the browser's
// selection and steps the filmstrip back, so the overlay handles a press
// before the one that closes it.
int tap_button(SelftestPhase phase) {
  return phase == SelftestPhase::kBrowser ? SDL_GAMEPAD_BUTTON_DPAD_DOWN : SDL_GAMEPAD_BUTTON_DPAD_LEFT;
}

// The format must hold exactly one %u. The flush makes the line appear at once even when the
// output is a pipe.
void say(const char* format, uint32_t frame) {
  printf(format, static_cast<unsigned>(frame));
  fflush(stdout);
}

}  // namespace

bool selftest_pad_attach(SelftestPad* pad, Gamepads* pads, uint64_t start_frame) {
  BRINDLE_ASSERT(pad != nullptr && pads != nullptr);
  *pad = SelftestPad{};
  pad->start_frame = start_frame;
  SDL_VirtualJoystickDesc desc;
  // Clears the description and fills in its version field, which SDL checks on attaching, so it
  // must come before the other fields are set.
  SDL_INIT_INTERFACE(&desc);
  desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
  desc.naxes = SDL_GAMEPAD_AXIS_COUNT;
  desc.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
  desc.name = kPadName;
  const SDL_JoystickID id = SDL_AttachVirtualJoystick(&desc);
  SDL_Joystick* joystick = id != 0 ? SDL_OpenJoystick(id) : nullptr;
  if (joystick == nullptr) {
    // The device may exist although opening it failed; it is removed so that no unusable pad stays
    // behind.
    if (id != 0) SDL_DetachVirtualJoystick(id);
    printf("[overlay_selftest_pad] virtual gamepad %s\n", "FAILED to attach");
    fflush(stdout);
    fprintf(stderr, "[overlay_selftest_pad] %s\n", SDL_GetError());
    pad->failed = true;
    return false;
  }
  pad->instance = id;
  pad->joystick = joystick;
  pads->exclusive = id;
  printf("[overlay_selftest_pad] virtual gamepad %s\n", "attached");
  fflush(stdout);
  return true;
}

void selftest_pad_detach(SelftestPad* pad, Gamepads* pads) {
  if (pad->joystick == nullptr) return;
  // The handle is closed before its device goes. Clearing the pointer afterwards makes a second
  // detach, and later steps, do nothing.
  SDL_CloseJoystick(pad->joystick);
  SDL_DetachVirtualJoystick(pad->instance);
  // Lifted only when it still names this pad, so another device's exclusivity is left alone.
  if (pads->exclusive == pad->instance) pads->exclusive = 0;
  pad->joystick = nullptr;
  pad->instance = 0;
}

void selftest_pad_step(SelftestPad* pad, uint32_t frame_count) {
  if (pad->joystick == nullptr) return;
  // Without `checked`, a first turn at frame 0 would look like a repeat, because last_frame also
  // starts at 0.
  if (pad->checked && frame_count == pad->last_frame) return;
  pad->checked = true;
  pad->last_frame = frame_count;
  // Widened to 64 bits so that the comparisons work on start_frame's full range. With N = 100 the
  // chords come at frames 100 and 160 and the verdict at 220.
  const uint64_t frame = frame_count;
  // Each chord is held for one frame only: the gesture fires on the turn
  // that sees it, and the release lets the overlay open with nothing held.
  if (frame == pad->start_frame) {
    say("[overlay_selftest_pad] frame %u: holding Select+R on the pad\n", frame_count);
    pad->phase = SelftestPhase::kBrowser;
    press(pad, SDL_GAMEPAD_BUTTON_BACK, true);
    press(pad, SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER, true);
    return;
  }
  if (frame == pad->start_frame + kSelftestRewindFrames) {
    say("[overlay_selftest_pad] frame %u: holding Select+R3 on the pad\n", frame_count);
    pad->phase = SelftestPhase::kRewind;
    press(pad, SDL_GAMEPAD_BUTTON_BACK, true);
    press(pad, SDL_GAMEPAD_BUTTON_RIGHT_STICK, true);
    return;
  }
  selftest_pad_release_all(pad);
  if (frame != pad->start_frame + kSelftestVerdictFrames) return;
  const uint8_t both = kSelftestSeenBrowser | kSelftestSeenRewind;
  if ((pad->seen & both) != both) {
    // Names one overlay only: rewind when the browser was seen, otherwise the browser, even if
    // both are missing.
    printf("[overlay_selftest_pad] FAIL: %s never opened from the pad gesture\n",
           (pad->seen & kSelftestSeenBrowser) != 0 ? "rewind" : "the save-state browser");
    pad->failed = true;
  }
  // `failed` may also have been set by an overlay that did not close in time, so a run that saw
  // both can still fail.
  printf("[overlay_selftest_pad] %s\n",
         pad->failed ? "FAIL" : "ok: browser and rewind both opened and closed from the pad");
  fflush(stdout);
}

bool overlay_selftest_pad(SelftestPad* pad, uint32_t pump) {
  if (pad == nullptr || pad->joystick == nullptr || pad->phase == SelftestPhase::kNone) return false;
  switch (pump) {
    case kPumpNoteSeen:
      pad->seen |= pad->phase == SelftestPhase::kBrowser ? kSelftestSeenBrowser : kSelftestSeenRewind;
      break;
    case kPumpLetGo:
      selftest_pad_release_all(pad);
      break;
    case kPumpTapDpad:
      press(pad, tap_button(pad->phase), true);
      break;
    case kPumpUntapDpad:
      press(pad, tap_button(pad->phase), false);
      break;
    case kPumpClose:
      // This press is not let go inside the overlay; the release in a later selftest_pad_step ends
      // it.
      press(pad, SDL_GAMEPAD_BUTTON_SOUTH, true);
      break;
    // Pumps count from 0, so 40 of them (0 to 39) have passed by now. The caller must close the
    // overlay when this returns true.
    case kSelftestClosePumps:
      fprintf(stderr, "[overlay_selftest_pad] FAIL: %s did not close from the pad within 40 pumps\n",
              pad->phase == SelftestPhase::kBrowser ? "save-state browser" : "rewind");
      fflush(stderr);
      pad->failed = true;
      return true;
    default:
      break;
  }
  return false;
}

void selftest_pad_release_all(SelftestPad* pad) {
  if (pad == nullptr || pad->joystick == nullptr) return;
  // The range covers every button the script presses, from south (0) to d-pad left (13), so no
  // caller needs to know which are down.
  for (int button = 0; button < kReleasedButtons; button++) press(pad, button, false);
}

// The two players' gamepads and joysticks. Each player has one pad slot,
// taken by a device when it is plugged in (or found at start-up) and freed
// when it is unplugged. A device SDL maps as a gamepad (its own mapping
// database) is a gamepad; any other is a raw joystick, whose buttons and
// axes are read by their numbers as if they were a gamepad's.
//
// A button going down is looked up in the gamepad map with the buttons held
// beside it (a combination wins over its last button alone); the command it
// finds is kept for the button's release. Pad-button commands (1-24) set and
// clear bits of the gamepads' pad word; any other goes to the host's command
// sink, except that a press made while a modal overlay holds the thread is
// dropped, and so is its release. A release whose press was delivered is
// always delivered, even while an overlay is open, so a held command such as
// turbo never sticks. A slot that loses its device (unplugged, or taken over
// by a pad that claims the player) releases every button it held first.
//
// The left stick doubles as the d-pad: past the deadzone it gives one of
// eight directions, 45 degrees wide around the axes and the diagonals. The
// analog triggers are buttons 15 and 16, pressed from kPadTriggerPress up
// and released below kPadTriggerRelease.
//
// Assignment: a gamepad goes to the player SDL numbers it (even when that
// slot is taken: the slot's old device is let go), else to player 1 and then
// player 2 when free; a raw joystick only to a free slot. A player whose
// EnableGamepad flag is off never gets a device. While the self-test pad
// exists (`exclusive`) it is the only device taken, and it counts as the
// pad SDL numbers player 1. Main thread only.
#pragma once

#include <SDL3/SDL_events.h>
#include <SDL3/SDL_gamepad.h>
#include <SDL3/SDL_joystick.h>

#include <cstdint>

#include "host/config/host_config.h"
#include "host/input/gamepad_map.h"

constexpr int kPadSlots = 2;
constexpr int kPadLeftTrigger = 15;  // the triggers as buttons, after SDL's 0-14
constexpr int kPadRightTrigger = 16;
constexpr int kPadTriggerPress = 16000;
constexpr int kPadTriggerRelease = 12000;

// SNES d-pad bits of the stick directions (the pad word's layout).
constexpr uint8_t kPadStickUp = 0x10;
constexpr uint8_t kPadStickDown = 0x20;
constexpr uint8_t kPadStickLeft = 0x40;
constexpr uint8_t kPadStickRight = 0x80;

struct PadSlot {
  SDL_JoystickID instance;  // 0 while free (SDL never hands out 0)
  SDL_Gamepad* gamepad;     // kept open while the slot holds it
  SDL_Joystick* joystick;   // raw joysticks only
  bool raw;
  uint32_t held;       // bit b: button b is down
  uint32_t delivered;  // bit b: button b's press reached the command sink, so its release is owed
  uint16_t command[kGamepadButtons];  // chosen when each button went down
  uint8_t stick_bits;                 // kPadStick* of the left stick
  int16_t stick_x;                    // SDL axis values, y positive downward
  int16_t stick_y;
};

// Where the host commands of gamepad buttons go, and whether a modal
// overlay holds the thread just now.
struct PadCommandSink {
  void* context;
  void (*command)(void* context, uint16_t command, bool pressed);
  bool (*modal_open)(void* context);  // null: never
};

struct Gamepads {
  PadSlot slots[kPadSlots];  // slot n drives player n + 1
  uint32_t pad_word;         // pad bits from buttons: player 1 in bits 0-11, player 2 in 12-23
  const GamepadMap* map;
  bool enabled[kPadSlots];  // [GamepadMap] EnableGamepad1, EnableGamepad2
  int32_t deadzone;         // the stick's dead radius in axis units
  PadCommandSink sink;
  SDL_JoystickID exclusive;  // the self-test pad (selftest_pad.h): player 1, every other device closed; 0: none
};

// Both slots free, with the map, the settings and the sink the pads use.
// The map must outlive the record.
void pads_init(Gamepads* pads, const GamepadMap* map, const HostConfig* config, const PadCommandSink* sink);

// Lists the joysticks SDL knows on standard output and assigns each, as at
// start-up.
void pads_enumerate(Gamepads* pads);

// Hands a joystick or gamepad event to its slot (events of devices in no
// slot are ignored) and follows hot-plugging. True for every joystick or
// gamepad event, handled or not; false for any other event.
bool pads_handle_event(Gamepads* pads, const SDL_Event* event);

// Opens and assigns a device by its instance id: a gamepad, or, for a
// device that is no gamepad, a raw joystick. Failures print their message
// and leave the slots as they were.
void pad_open_gamepad(Gamepads* pads, SDL_JoystickID id);
void pad_open_joystick(Gamepads* pads, SDL_JoystickID id);

// The per-slot handlers: button b (0-16) going down or up, and axis a
// (0, 1 the left stick; 4, 5 the triggers; others are ignored) at value v.
void pad_button(Gamepads* pads, int slot, int button, bool down);
void pad_axis(Gamepads* pads, int slot, int axis, int value);

// The stick direction of (x, y) outside a dead radius of `deadzone`.
uint8_t pad_stick_direction(int x, int y, int32_t deadzone);

// The pads' part of the frame's input word: the pad word and both players'
// stick directions (player 2's shifted by 12). A player who holds a d-pad
// direction in `keyboard_word` (the same layout) loses the stick's
// directions until the stick moves again.
uint32_t pads_input_bits(Gamepads* pads, uint32_t keyboard_word);

// A device drives `player` (0 or 1).
bool pads_player_present(const Gamepads* pads, int player);

#include "host/input/gamepads.h"

#include <SDL3/SDL_error.h>
#include <SDL3/SDL_stdinc.h>

#include <cmath>
#include <cstdio>

#include "host/base/assert.h"
#include "host/input/host_commands.h"

namespace {

constexpr int kSdlButtons = 15;  // SDL's gamepad buttons 0-14; the triggers come from axes
constexpr int kAxisLeftX = 0;
constexpr int kAxisLeftY = 1;
constexpr int kAxisLeftTrigger = 4;
constexpr int kAxisRightTrigger = 5;
constexpr uint32_t kPlayerDirections = 0xF0;  // Up, Down, Left, Right of one player's pad bits

int slot_of(const Gamepads* pads, SDL_JoystickID id) {
  for (int slot = 0; slot < kPadSlots; slot++) {
    if (id != 0 && pads->slots[slot].instance == id) return slot;
  }
  return -1;
}

bool slot_free(const Gamepads* pads, int slot) { return pads->slots[slot].instance == 0; }

// While the self-test pad runs its script no other device may press a
// button.
bool other_than_exclusive(const Gamepads* pads, SDL_JoystickID id) {
  return pads->exclusive != 0 && id != pads->exclusive;
}

bool modal_open(const Gamepads* pads) {
  return pads->sink.modal_open != nullptr && pads->sink.modal_open(pads->sink.context);
}

// Lets the slot's device go: its held buttons are released first (a pad bit
// or a held command must not outlive the device that held it), then its
// handle is closed and the slot is free.
void slot_let_go(Gamepads* pads, int slot_index) {
  PadSlot* slot = &pads->slots[slot_index];
  for (int button = 0; button < kGamepadButtons; button++) {
    if (slot->held & (1u << button)) pad_button(pads, slot_index, button, false);
  }
  if (slot->gamepad != nullptr) SDL_CloseGamepad(slot->gamepad);
  if (slot->joystick != nullptr) SDL_CloseJoystick(slot->joystick);
  *slot = PadSlot{};
}

const char* name_or_null(const char* name) { return name != nullptr ? name : "(null)"; }

}  // namespace

void pads_init(Gamepads* pads, const GamepadMap* map, const HostConfig* config, const PadCommandSink* sink) {
  *pads = Gamepads{};
  pads->map = map;
  pads->enabled[0] = config->enable_gamepad[0];
  pads->enabled[1] = config->enable_gamepad[1];
  pads->deadzone = config->gamepad_deadzone;
  pads->sink = *sink;
}

void pad_open_gamepad(Gamepads* pads, SDL_JoystickID id) {
  if (!SDL_IsGamepad(id)) {
    pad_open_joystick(pads, id);
    return;
  }
  SDL_Gamepad* gamepad = SDL_OpenGamepad(id);
  if (gamepad == nullptr) {
    fprintf(stderr, "Could not open gamepad %d: %s\n", static_cast<int>(id), SDL_GetError());
    return;
  }
  // Start-up enumerates the devices that SDL also announces as added.
  if (slot_of(pads, id) >= 0 || other_than_exclusive(pads, id)) {
    SDL_CloseGamepad(gamepad);
    return;
  }
  // The player SDL numbers the pad (its LED, its port) may take its slot
  // over; the fallbacks only take a free one.
  const int own = id == pads->exclusive ? 0 : SDL_GetGamepadPlayerIndex(gamepad);
  int player = -1;
  if (own >= 0 && own < kPadSlots && pads->enabled[own]) {
    player = own;
  } else if (pads->enabled[0] && slot_free(pads, 0)) {
    player = 0;
  } else if (pads->enabled[1] && slot_free(pads, 1)) {
    player = 1;
  }
  printf("Found controller '%s' assigning to player %d\n", name_or_null(SDL_GetGamepadName(gamepad)), player + 1);
  fflush(stdout);
  if (player < 0) {
    SDL_CloseGamepad(gamepad);
    return;
  }
  slot_let_go(pads, player);
  pads->slots[player].instance = id;
  pads->slots[player].gamepad = gamepad;
}

void pad_open_joystick(Gamepads* pads, SDL_JoystickID id) {
  if (SDL_IsGamepad(id)) return;
  SDL_Joystick* joystick = SDL_OpenJoystick(id);
  if (joystick == nullptr) {
    fprintf(stderr, "Could not open raw joystick %d: %s\n", static_cast<int>(id), SDL_GetError());
    return;
  }
  if (slot_of(pads, id) < 0 && !other_than_exclusive(pads, id)) {
    for (int player = 0; player < kPadSlots; player++) {
      if (!pads->enabled[player] || !slot_free(pads, player)) continue;
      PadSlot* slot = &pads->slots[player];
      *slot = PadSlot{};
      slot->instance = id;
      slot->joystick = joystick;
      slot->raw = true;
      printf("Found unmapped raw joystick '%s' assigning to player %d\n", name_or_null(SDL_GetJoystickName(joystick)),
             player + 1);
      fflush(stdout);
      return;
    }
  }
  SDL_CloseJoystick(joystick);
}

void pads_enumerate(Gamepads* pads) {
  int count = 0;
  SDL_JoystickID* ids = SDL_GetJoysticks(&count);
  if (ids == nullptr) count = 0;
  printf("[Gamepad] SDL reports %d joystick(s). enable_gamepad=[%d,%d]\n", count, pads->enabled[0] ? 1 : 0,
         pads->enabled[1] ? 1 : 0);
  for (int index = 0; index < count; index++) {
    const bool gamepad = SDL_IsGamepad(ids[index]);
    printf("[Gamepad]   #%d name=%s is_game_controller=%d\n", index, name_or_null(SDL_GetJoystickNameForID(ids[index])),
           gamepad ? 1 : 0);
    fflush(stdout);
    if (gamepad) {
      pad_open_gamepad(pads, ids[index]);
    } else {
      pad_open_joystick(pads, ids[index]);
    }
  }
  if (count == 0) {
    printf(
        "[Gamepad] No joysticks detected. On Windows, plug controller in BEFORE launching, or check that XInput "
        "drivers are installed.\n");
  }
  fflush(stdout);
  SDL_free(ids);
}

bool pads_handle_event(Gamepads* pads, const SDL_Event* event) {
  if (event->type < SDL_EVENT_JOYSTICK_AXIS_MOTION || event->type >= SDL_EVENT_FINGER_DOWN) return false;
  switch (event->type) {
    case SDL_EVENT_GAMEPAD_ADDED:
      pad_open_gamepad(pads, event->gdevice.which);
      break;
    case SDL_EVENT_JOYSTICK_ADDED:
      pad_open_joystick(pads, event->jdevice.which);
      break;
    case SDL_EVENT_GAMEPAD_REMOVED: {
      const int slot = slot_of(pads, event->gdevice.which);
      if (slot >= 0) slot_let_go(pads, slot);
      break;
    }
    case SDL_EVENT_JOYSTICK_REMOVED: {
      const int slot = slot_of(pads, event->jdevice.which);
      if (slot >= 0 && pads->slots[slot].raw) slot_let_go(pads, slot);
      break;
    }
    case SDL_EVENT_GAMEPAD_AXIS_MOTION: {
      const int slot = slot_of(pads, event->gaxis.which);
      if (slot >= 0) pad_axis(pads, slot, event->gaxis.axis, event->gaxis.value);
      break;
    }
    case SDL_EVENT_JOYSTICK_AXIS_MOTION: {
      const int slot = slot_of(pads, event->jaxis.which);
      if (slot >= 0 && pads->slots[slot].raw) pad_axis(pads, slot, event->jaxis.axis, event->jaxis.value);
      break;
    }
    case SDL_EVENT_GAMEPAD_BUTTON_DOWN:
    case SDL_EVENT_GAMEPAD_BUTTON_UP: {
      const int slot = slot_of(pads, event->gbutton.which);
      if (slot >= 0 && event->gbutton.button < kSdlButtons) {
        pad_button(pads, slot, event->gbutton.button, event->gbutton.down);
      }
      break;
    }
    case SDL_EVENT_JOYSTICK_BUTTON_DOWN:
    case SDL_EVENT_JOYSTICK_BUTTON_UP: {
      const int slot = slot_of(pads, event->jbutton.which);
      if (slot >= 0 && pads->slots[slot].raw && event->jbutton.button < kSdlButtons) {
        pad_button(pads, slot, event->jbutton.button, event->jbutton.down);
      }
      break;
    }
    default:
      break;
  }
  return true;
}

void pad_button(Gamepads* pads, int slot_index, int button, bool down) {
  BRINDLE_ASSERT(slot_index >= 0 && slot_index < kPadSlots);
  BRINDLE_ASSERT(button >= 0 && button < kGamepadButtons);
  PadSlot* slot = &pads->slots[slot_index];
  const uint32_t bit = 1u << button;
  if (((slot->held & bit) != 0) == down) return;
  slot->held ^= bit;
  // A combination binding needs its other buttons held when its last one
  // goes down; the command found then is the one the release ends.
  if (down) slot->command[button] = gamepad_map_command(pads->map, button + kGamepadButtons * slot_index, slot->held);
  const uint16_t command = slot->command[button];
  if (command == kCommandNone) return;
  if (command_is_pad_button(command)) {
    const uint32_t pad_bit = command_pad_bit(command);
    pads->pad_word = down ? pads->pad_word | pad_bit : pads->pad_word & ~pad_bit;
    return;
  }
  if (down) {
    if (modal_open(pads)) return;
    slot->delivered |= bit;
    pads->sink.command(pads->sink.context, command, true);
  } else if (slot->delivered & bit) {
    slot->delivered &= ~bit;
    pads->sink.command(pads->sink.context, command, false);
  }
}

void pad_axis(Gamepads* pads, int slot_index, int axis, int value) {
  BRINDLE_ASSERT(slot_index >= 0 && slot_index < kPadSlots);
  PadSlot* slot = &pads->slots[slot_index];
  if (axis == kAxisLeftX || axis == kAxisLeftY) {
    const int16_t clamped = static_cast<int16_t>(value < -32768 ? -32768 : (value > 32767 ? 32767 : value));
    (axis == kAxisLeftX ? slot->stick_x : slot->stick_y) = clamped;
    slot->stick_bits = pad_stick_direction(slot->stick_x, slot->stick_y, pads->deadzone);
  } else if (axis == kAxisLeftTrigger || axis == kAxisRightTrigger) {
    // Between the two thresholds the trigger keeps its state, so a trigger
    // resting near one of them does not chatter.
    const int button = axis == kAxisLeftTrigger ? kPadLeftTrigger : kPadRightTrigger;
    if (value >= kPadTriggerPress) {
      pad_button(pads, slot_index, button, true);
    } else if (value < kPadTriggerRelease) {
      pad_button(pads, slot_index, button, false);
    }
  }
}

uint8_t pad_stick_direction(int x, int y, int32_t deadzone) {
  const int64_t radius_squared = int64_t{x} * x + int64_t{y} * y;
  // The centre has no direction even without a deadzone.
  if (radius_squared == 0 || radius_squared < int64_t{deadzone} * deadzone) return 0;
  // A pseudo-angle in 256ths of a turn, clockwise from the right (y grows
  // downward): each quadrant maps its slope to 0-1 through q, whose
  // weighting keeps the sector borders within a degree of the exact 22.5
  // degree lines without a call to atan2.
  const float fx = static_cast<float>(x);
  const float fy = static_cast<float>(y);
  const float h = std::fabs(0.596227f * fx * fy);
  float q = (fy * fy + h) / (fx * fx + h + fy * fy + h + 0.000001f);
  if ((x < 0) != (y < 0)) q = -q;
  const float base = x < 0 ? 2.0f : (y < 0 ? 4.0f : 0.0f);
  const int sector = ((static_cast<int>((q + base) * 64.0f + 0.5f) + 80) % 256) / 32;
  static constexpr uint8_t kSectorBits[8] = {
      kPadStickUp,   kPadStickUp | kPadStickRight,  kPadStickRight, kPadStickDown | kPadStickRight,
      kPadStickDown, kPadStickDown | kPadStickLeft, kPadStickLeft,  kPadStickUp | kPadStickLeft,
  };
  return kSectorBits[sector];
}

uint32_t pads_input_bits(Gamepads* pads, uint32_t keyboard_word) {
  uint32_t bits = pads->pad_word;
  for (int player = 0; player < kPadSlots; player++) {
    PadSlot* slot = &pads->slots[player];
    if ((keyboard_word >> (12 * player)) & kPlayerDirections) slot->stick_bits = 0;
    bits |= uint32_t{slot->stick_bits} << (12 * player);
  }
  return bits;
}

bool pads_player_present(const Gamepads* pads, int player) {
  return player >= 0 && player < kPadSlots && !slot_free(pads, player);
}

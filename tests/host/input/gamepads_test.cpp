// Gamepads and joysticks on SDL's virtual joysticks: plugging and the
// assignment to players (the player SDL numbers a pad, the fallbacks, a
// disabled player, a pad that takes an occupied slot over, re-plugging),
// buttons through the gamepad map to pad bits and host commands, the
// release of everything a pad held when it goes away, commands around a
// modal overlay, the stick's directions and deadzone, the triggers, raw
// joysticks, and the start-up enumeration.
#include "host/input/gamepads.h"

#include <SDL3/SDL.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "host/input/input_bindings.h"

namespace {

using Dispatch = std::pair<uint16_t, bool>;  // command, pressed

// Pad bits of player 1 (the SNES layout).
constexpr uint32_t kBitB = 1u << 0;
constexpr uint32_t kBitY = 1u << 1;
constexpr uint32_t kBitSelect = 1u << 2;
constexpr uint32_t kBitStart = 1u << 3;
constexpr uint32_t kBitUp = 1u << 4;
constexpr uint32_t kBitDown = 1u << 5;
constexpr uint32_t kBitLeft = 1u << 6;
constexpr uint32_t kBitRight = 1u << 7;
constexpr uint32_t kBitA = 1u << 8;
constexpr uint32_t kBitX = 1u << 9;
constexpr uint32_t kBitL = 1u << 10;
constexpr uint32_t kBitR = 1u << 11;

class GamepadsTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_GAMEPAD)) << SDL_GetError();
    drop_events();
    bind_turbo("L3");
    config_set_defaults(&config_);
    config_.gamepad_deadzone = 8000;
    start_pads();
  }

  void TearDown() override {
    for (Plugged& plugged : plugged_) {
      if (plugged.attached) SDL_DetachVirtualJoystick(plugged.id);
    }
    drain();
    for (Plugged& plugged : plugged_) SDL_CloseJoystick(plugged.handle);
    SDL_QuitSubSystem(SDL_INIT_GAMEPAD);
  }

  // The default layout, with turbo on `button` and pause on the right
  // trigger.
  void bind_turbo(const char* button) {
    input_bindings_clear(&bindings_);
    std::string turbo = button;
    char pause[] = "R2";
    ASSERT_TRUE(input_bind_gamepad_row(&bindings_, "Turbo", turbo.data()));
    ASSERT_TRUE(input_bind_gamepad_row(&bindings_, "Pause", pause));
    input_bind_defaults(&bindings_);
  }

  // A fresh record on the current settings (the devices stay plugged).
  void start_pads() {
    const PadCommandSink sink{this, record_command, overlay_open};
    pads_init(&pads_, &bindings_.pads, &config_, &sink);
  }

  static void record_command(void* context, uint16_t command, bool pressed) {
    static_cast<GamepadsTest*>(context)->dispatched_.emplace_back(command, pressed);
  }
  static bool overlay_open(void* context) { return static_cast<GamepadsTest*>(context)->modal_; }

  static void drop_events() {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
    }
  }

  // Every pending event to the pads, as the main loop's pump does.
  std::string drain() {
    testing::internal::CaptureStdout();
    SDL_Event event;
    while (SDL_PollEvent(&event)) pads_handle_event(&pads_, &event);
    return testing::internal::GetCapturedStdout();
  }

  // A virtual device, attached; `said` gets what the pads printed on its
  // arrival. Returns its index in plugged_.
  int attach(const char* name, SDL_JoystickType type = SDL_JOYSTICK_TYPE_GAMEPAD) {
    SDL_VirtualJoystickDesc desc;
    SDL_INIT_INTERFACE(&desc);
    desc.type = static_cast<Uint16>(type);
    desc.naxes = SDL_GAMEPAD_AXIS_COUNT;
    desc.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
    desc.name = name;
    const SDL_JoystickID id = SDL_AttachVirtualJoystick(&desc);
    EXPECT_NE(id, 0u) << SDL_GetError();
    SDL_Joystick* handle = SDL_OpenJoystick(id);  // the test's own, to move its buttons
    EXPECT_NE(handle, nullptr) << SDL_GetError();
    plugged_.push_back({id, handle, true});
    return static_cast<int>(plugged_.size()) - 1;
  }

  int plug(const char* name, std::string* said = nullptr, SDL_JoystickType type = SDL_JOYSTICK_TYPE_GAMEPAD) {
    const int device = attach(name, type);
    const std::string out = drain();
    if (said != nullptr) *said = out;
    return device;
  }

  void unplug(int device) {
    plugged_[device].attached = false;
    EXPECT_TRUE(SDL_DetachVirtualJoystick(plugged_[device].id)) << SDL_GetError();
    drain();
  }

  void button(int device, int button, bool down) {
    EXPECT_TRUE(SDL_SetJoystickVirtualButton(plugged_[device].handle, button, down)) << SDL_GetError();
    drain();
  }

  void axis(int device, int axis, int16_t value) {
    EXPECT_TRUE(SDL_SetJoystickVirtualAxis(plugged_[device].handle, axis, value)) << SDL_GetError();
    drain();
  }

  SDL_JoystickID id(int device) const { return plugged_[device].id; }

  struct Plugged {
    SDL_JoystickID id;
    SDL_Joystick* handle;
    bool attached;
  };

  InputBindings bindings_{};
  HostConfig config_{};
  Gamepads pads_{};
  std::vector<Dispatch> dispatched_;
  bool modal_ = false;
  std::vector<Plugged> plugged_;
};

TEST_F(GamepadsTest, TheDefaultLayoutGivesEachButtonItsPadBit) {
  std::string said;
  const int pad = plug("Pad One", &said);
  EXPECT_EQ(said, "Found controller 'Pad One' assigning to player 1\n");
  EXPECT_EQ(pads_.slots[0].instance, id(pad));
  EXPECT_TRUE(pads_player_present(&pads_, 0));
  EXPECT_FALSE(pads_player_present(&pads_, 1));

  const struct {
    SDL_GamepadButton button;
    uint32_t bit;
  } cases[] = {
      {SDL_GAMEPAD_BUTTON_SOUTH, kBitB},          {SDL_GAMEPAD_BUTTON_EAST, kBitA},
      {SDL_GAMEPAD_BUTTON_WEST, kBitY},           {SDL_GAMEPAD_BUTTON_NORTH, kBitX},
      {SDL_GAMEPAD_BUTTON_BACK, kBitSelect},      {SDL_GAMEPAD_BUTTON_START, kBitStart},
      {SDL_GAMEPAD_BUTTON_DPAD_UP, kBitUp},       {SDL_GAMEPAD_BUTTON_DPAD_DOWN, kBitDown},
      {SDL_GAMEPAD_BUTTON_DPAD_LEFT, kBitLeft},   {SDL_GAMEPAD_BUTTON_DPAD_RIGHT, kBitRight},
      {SDL_GAMEPAD_BUTTON_LEFT_SHOULDER, kBitL},  {SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER, kBitR},
      {SDL_GAMEPAD_BUTTON_RIGHT_STICK, 0},        {SDL_GAMEPAD_BUTTON_MISC1, 0},  // unbound; beyond 14
  };
  for (const auto& probe : cases) {
    SCOPED_TRACE(testing::Message() << "button " << probe.button);
    button(pad, probe.button, true);
    EXPECT_EQ(pads_.pad_word, probe.bit);
    EXPECT_EQ(pads_input_bits(&pads_, 0), probe.bit);
    button(pad, probe.button, false);
    EXPECT_EQ(pads_.pad_word, 0u);
  }
  EXPECT_TRUE(dispatched_.empty());
}

TEST_F(GamepadsTest, AHostCommandIsPressedAndReleasedThroughTheSink) {
  const int pad = plug("Pad One");
  button(pad, SDL_GAMEPAD_BUTTON_LEFT_STICK, true);
  EXPECT_EQ(dispatched_, (std::vector<Dispatch>{{kCommandTurbo, true}}));
  button(pad, SDL_GAMEPAD_BUTTON_LEFT_STICK, false);
  EXPECT_EQ(dispatched_, (std::vector<Dispatch>{{kCommandTurbo, true}, {kCommandTurbo, false}}));
  EXPECT_EQ(pads_.pad_word, 0u);
}

TEST_F(GamepadsTest, UnpluggingReleasesEveryButtonAndReplugGetsThePlayerBack) {
  // SDL holds back Guide's release for a quarter second after its press and
  // drops it when the pad goes in between: only the pads can end that turbo.
  bind_turbo("Guide");
  const int first = plug("Pad One");
  const int second = plug("Pad Two");
  EXPECT_EQ(pads_.slots[1].instance, id(second));
  button(first, SDL_GAMEPAD_BUTTON_SOUTH, true);
  button(first, SDL_GAMEPAD_BUTTON_GUIDE, true);
  ASSERT_EQ(pads_.pad_word, kBitB);

  unplug(first);
  EXPECT_FALSE(pads_player_present(&pads_, 0));
  EXPECT_EQ(pads_.pad_word, 0u);
  EXPECT_EQ(dispatched_, (std::vector<Dispatch>{{kCommandTurbo, true}, {kCommandTurbo, false}}));
  EXPECT_EQ(pads_.slots[1].instance, id(second));

  // SDL numbers the returning pad player 1 again: the free slot is its own.
  std::string said;
  const int again = plug("Pad One", &said);
  EXPECT_EQ(said, "Found controller 'Pad One' assigning to player 1\n");
  EXPECT_EQ(pads_.slots[0].instance, id(again));
  EXPECT_EQ(pads_.slots[0].held, 0u);
  button(again, SDL_GAMEPAD_BUTTON_EAST, true);
  EXPECT_EQ(pads_.pad_word, kBitA);
}

TEST_F(GamepadsTest, APadThatClaimsAnOccupiedPlayerLetsTheOldOneGoWithItsButtons) {
  const int first = plug("Pad One");
  plug("Pad Two");
  button(first, SDL_GAMEPAD_BUTTON_SOUTH, true);
  button(first, SDL_GAMEPAD_BUTTON_LEFT_STICK, true);
  // The first pad is numbered player 4 now: SDL gives the next pad player 1,
  // whose slot the first pad still holds.
  ASSERT_TRUE(SDL_SetJoystickPlayerIndex(plugged_[first].handle, 3)) << SDL_GetError();

  std::string said;
  const int third = plug("Pad Three", &said);
  EXPECT_EQ(said, "Found controller 'Pad Three' assigning to player 1\n");
  EXPECT_EQ(pads_.slots[0].instance, id(third));
  EXPECT_EQ(pads_.pad_word, 0u);
  EXPECT_EQ(dispatched_, (std::vector<Dispatch>{{kCommandTurbo, true}, {kCommandTurbo, false}}));

  // The displaced pad drives nobody now.
  button(first, SDL_GAMEPAD_BUTTON_SOUTH, false);
  button(first, SDL_GAMEPAD_BUTTON_EAST, true);
  EXPECT_EQ(pads_.pad_word, 0u);
  button(third, SDL_GAMEPAD_BUTTON_SOUTH, true);
  EXPECT_EQ(pads_.pad_word, kBitB);
}

TEST_F(GamepadsTest, PadsBeyondTheFreePlayersOrForADisabledPlayerGetNoSlot) {
  plug("Pad One");
  const int second = plug("Pad Two");
  std::string said;
  const int third = plug("Pad Three", &said);
  // (SDL may announce a pad twice; a pad in no slot is tried each time.)
  EXPECT_THAT(said, testing::HasSubstr("Found controller 'Pad Three' assigning to player 0\n"));
  EXPECT_NE(pads_.slots[0].instance, id(third));
  EXPECT_EQ(pads_.slots[1].instance, id(second));

  // Player 2 disabled: the second pad stays out even with its slot free.
  unplug(third);
  unplug(second);
  config_.enable_gamepad[1] = false;
  start_pads();
  testing::internal::CaptureStdout();
  pads_enumerate(&pads_);
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(pads_player_present(&pads_, 0));
  plug("Pad Four", &said);
  EXPECT_THAT(said, testing::HasSubstr("Found controller 'Pad Four' assigning to player 0\n"));
  EXPECT_FALSE(pads_player_present(&pads_, 1));
}

// A command pressed before an overlay opened still ends when released while
// it is open (turbo must not stick); one pressed while it was open is
// dropped, and so is its release, wherever that falls.
TEST_F(GamepadsTest, AHostCommandAroundAModalOverlay) {
  const struct {
    const char* name;
    bool open_at_press;
    bool open_at_release;
    std::vector<Dispatch> dispatched;
  } cases[] = {
      {"closed throughout", false, false, {{kCommandTurbo, true}, {kCommandTurbo, false}}},
      {"opened while held", false, true, {{kCommandTurbo, true}, {kCommandTurbo, false}}},
      {"pressed while open, released after", true, false, {}},
      {"open throughout", true, true, {}},
  };
  const int pad = plug("Pad One");
  for (const auto& probe : cases) {
    SCOPED_TRACE(probe.name);
    dispatched_.clear();
    modal_ = probe.open_at_press;
    button(pad, SDL_GAMEPAD_BUTTON_LEFT_STICK, true);
    modal_ = probe.open_at_release;
    button(pad, SDL_GAMEPAD_BUTTON_LEFT_STICK, false);
    EXPECT_EQ(dispatched_, probe.dispatched);
  }
  // The overlay reads the pad's buttons meanwhile.
  modal_ = true;
  button(pad, SDL_GAMEPAD_BUTTON_SOUTH, true);
  EXPECT_EQ(pads_.pad_word, kBitB);
}

TEST_F(GamepadsTest, TheStickGivesADirectionPastTheDeadzoneOnly) {
  const int pad = plug("Pad One");
  axis(pad, SDL_GAMEPAD_AXIS_LEFTX, 32767);
  EXPECT_EQ(pads_input_bits(&pads_, 0), kBitRight);
  axis(pad, SDL_GAMEPAD_AXIS_LEFTY, -32768);  // y grows downward
  EXPECT_EQ(pads_input_bits(&pads_, 0), kBitUp | kBitRight);
  axis(pad, SDL_GAMEPAD_AXIS_LEFTX, 0);
  axis(pad, SDL_GAMEPAD_AXIS_LEFTY, 7000);
  EXPECT_EQ(pads_input_bits(&pads_, 0), 0u);
  axis(pad, SDL_GAMEPAD_AXIS_LEFTY, 9000);
  EXPECT_EQ(pads_input_bits(&pads_, 0), kBitDown);
  // The right stick is no d-pad.
  axis(pad, SDL_GAMEPAD_AXIS_RIGHTX, 32767);
  EXPECT_EQ(pads_input_bits(&pads_, 0), kBitDown);
  // A direction held on the keyboard silences the stick until it moves.
  EXPECT_EQ(pads_input_bits(&pads_, kBitLeft), 0u);
  EXPECT_EQ(pads_input_bits(&pads_, 0), 0u);
  axis(pad, SDL_GAMEPAD_AXIS_LEFTY, 10000);
  EXPECT_EQ(pads_input_bits(&pads_, 0), kBitDown);
  // Player 2's stick lands in player 2's bits.
  const int second = plug("Pad Two");
  axis(second, SDL_GAMEPAD_AXIS_LEFTX, -32768);
  EXPECT_EQ(pads_input_bits(&pads_, 0), kBitDown | kBitLeft << 12);
  EXPECT_EQ(pads_input_bits(&pads_, kBitUp << 12), kBitDown);
}

TEST(PadStickDirection, EightSectorsAroundTheAxesAndDiagonals) {
  const auto at_degrees = [](double degrees) {
    const double radians = degrees * M_PI / 180.0;
    return std::pair<int, int>{static_cast<int>(std::lround(30000 * std::cos(radians))),
                               static_cast<int>(std::lround(-30000 * std::sin(radians)))};
  };
  const struct {
    const char* name;
    std::pair<int, int> stick;
    int32_t deadzone;
    uint8_t bits;
  } cases[] = {
      {"inside the deadzone", {5000, -5000}, 8000, 0},
      {"on the deadzone's edge", {8000, 0}, 8000, kPadStickRight},
      {"centre without a deadzone", {0, 0}, 0, 0},
      {"fully up", {0, -32768}, 8000, kPadStickUp},
      {"fully down", {0, 32767}, 8000, kPadStickDown},
      {"fully left", {-32768, 0}, 8000, kPadStickLeft},
      {"right and down", {23170, 23170}, 8000, kPadStickDown | kPadStickRight},
      {"left and down", {-23170, 23170}, 8000, kPadStickDown | kPadStickLeft},
      {"left and up", {-23170, -23170}, 8000, kPadStickUp | kPadStickLeft},
      {"24 degrees above the horizontal", at_degrees(24), 8000, kPadStickUp | kPadStickRight},
      {"22 degrees above the horizontal", at_degrees(22), 8000, kPadStickRight},
      {"68 degrees", at_degrees(68), 8000, kPadStickUp | kPadStickRight},
      {"70 degrees", at_degrees(70), 8000, kPadStickUp},
      {"202 degrees", at_degrees(202), 8000, kPadStickLeft},
      {"204 degrees", at_degrees(204), 8000, kPadStickDown | kPadStickLeft},
      {"full corner without overflow", {-32768, -32768}, 32767, kPadStickUp | kPadStickLeft},
  };
  for (const auto& probe : cases) {
    SCOPED_TRACE(probe.name);
    EXPECT_EQ(pad_stick_direction(probe.stick.first, probe.stick.second, probe.deadzone), probe.bits);
  }
}

TEST_F(GamepadsTest, ATriggerPressesAboveOneLevelAndReleasesBelowAnother) {
  const int pad = plug("Pad One");
  const struct {
    int value;
    bool held;
  } steps[] = {{13000, false}, {17000, true}, {13000, true}, {12000, true}, {11999, false}, {16000, true}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.value);
    pad_axis(&pads_, 0, 5, step.value);
    EXPECT_EQ((pads_.slots[0].held >> kPadRightTrigger) & 1, step.held ? 1u : 0u);
  }
  pad_axis(&pads_, 0, 5, 0);
  EXPECT_EQ(dispatched_, (std::vector<Dispatch>{{kCommandPause, true},
                                                {kCommandPause, false},
                                                {kCommandPause, true},
                                                {kCommandPause, false}}));
  // Through SDL: a trigger pulled all the way.
  dispatched_.clear();
  axis(pad, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, 32767);
  EXPECT_EQ(dispatched_, (std::vector<Dispatch>{{kCommandPause, true}}));
}

TEST_F(GamepadsTest, ARawJoystickTakesAFreeSlotAndReadsLikeAGamepad) {
  std::string said;
  const int stick = plug("Flight Stick", &said, SDL_JOYSTICK_TYPE_FLIGHT_STICK);
  EXPECT_FALSE(SDL_IsGamepad(id(stick)));
  EXPECT_EQ(said, "Found unmapped raw joystick 'Flight Stick' assigning to player 1\n");
  ASSERT_TRUE(pads_.slots[0].raw);
  button(stick, 0, true);
  EXPECT_EQ(pads_.pad_word, kBitB);
  axis(stick, 0, -32768);
  EXPECT_EQ(pads_input_bits(&pads_, 0), kBitB | kBitLeft);
  button(stick, 7, true);  // L3 by its number
  unplug(stick);
  EXPECT_FALSE(pads_player_present(&pads_, 0));
  EXPECT_EQ(pads_input_bits(&pads_, 0), 0u);
  EXPECT_EQ(dispatched_, (std::vector<Dispatch>{{kCommandTurbo, true}, {kCommandTurbo, false}}));

  // With both slots taken a raw joystick gets none, and says nothing.
  plug("Pad One");
  plug("Pad Two");
  plug("Second Stick", &said, SDL_JOYSTICK_TYPE_FLIGHT_STICK);
  EXPECT_EQ(said, "");
}

TEST_F(GamepadsTest, TheStartUpListsAndAssignsTheDevicesOnce) {
  testing::internal::CaptureStdout();
  pads_enumerate(&pads_);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[Gamepad] SDL reports 0 joystick(s). enable_gamepad=[1,1]\n"
            "[Gamepad] No joysticks detected. On Windows, plug controller in BEFORE launching, or check that "
            "XInput drivers are installed.\n");

  const int pad = attach("Pad One");
  attach("Flight Stick", SDL_JOYSTICK_TYPE_FLIGHT_STICK);
  testing::internal::CaptureStdout();
  pads_enumerate(&pads_);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[Gamepad] SDL reports 2 joystick(s). enable_gamepad=[1,1]\n"
            "[Gamepad]   #0 name=Pad One is_game_controller=1\n"
            "Found controller 'Pad One' assigning to player 1\n"
            "[Gamepad]   #1 name=Flight Stick is_game_controller=0\n"
            "Found unmapped raw joystick 'Flight Stick' assigning to player 2\n");
  // SDL announces the same devices as added: they are known already.
  EXPECT_EQ(drain(), "");
  EXPECT_EQ(pads_.slots[0].instance, id(pad));
  EXPECT_TRUE(pads_.slots[1].raw);
}

TEST_F(GamepadsTest, OnlyJoystickAndGamepadEventsAreTheirs) {
  SDL_Event event{};
  event.type = SDL_EVENT_KEY_DOWN;
  EXPECT_FALSE(pads_handle_event(&pads_, &event));
  event.type = SDL_EVENT_QUIT;
  EXPECT_FALSE(pads_handle_event(&pads_, &event));
  // A device in no slot: taken, and ignored.
  event = SDL_Event{};
  event.type = SDL_EVENT_GAMEPAD_BUTTON_DOWN;
  event.gbutton.which = 12345;
  event.gbutton.button = SDL_GAMEPAD_BUTTON_SOUTH;
  event.gbutton.down = true;
  EXPECT_TRUE(pads_handle_event(&pads_, &event));
  EXPECT_EQ(pads_.pad_word, 0u);
  event.type = SDL_EVENT_JOYSTICK_BATTERY_UPDATED;
  EXPECT_TRUE(pads_handle_event(&pads_, &event));
}

}  // namespace

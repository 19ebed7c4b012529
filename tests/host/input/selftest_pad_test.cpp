// The overlay self-test's virtual pad on SDL's virtual joysticks: it is the
// only device the gamepads take, its script holds each chord for one frame,
// its presses inside an overlay reach player 1's buttons pump by pump, an
// overlay left open is a failure that closes it, and the verdict names the
// overlay that never opened.
#include "host/input/selftest_pad.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <string>

#include "host/input/gamepads.h"
#include "host/input/input_bindings.h"

namespace {

constexpr uint32_t kBitB = 1u << 0;
constexpr uint32_t kBitSelect = 1u << 2;
constexpr uint32_t kBitDown = 1u << 5;
constexpr uint32_t kBitLeft = 1u << 6;
constexpr uint32_t kBitR = 1u << 11;
constexpr uint32_t kRightStickClick = 1u << SDL_GAMEPAD_BUTTON_RIGHT_STICK;
constexpr uint64_t kStart = 5;

class SelftestPadTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_GAMEPAD)) << SDL_GetError();
    input_bindings_clear(&bindings_);
    input_bind_defaults(&bindings_);
    config_set_defaults(&config_);
    const PadCommandSink sink{this, ignore_command, nullptr};
    pads_init(&pads_, &bindings_.pads, &config_, &sink);
  }

  void TearDown() override {
    selftest_pad_detach(&pad_, &pads_);
    if (other_ != 0) SDL_DetachVirtualJoystick(other_);
    drain();
    SDL_QuitSubSystem(SDL_INIT_GAMEPAD);
  }

  static void ignore_command(void*, uint16_t, bool) {}

  // Every pending event to the pads, as the main loop's pump does; what
  // they printed.
  std::string drain() {
    testing::internal::CaptureStdout();
    SDL_Event event;
    while (SDL_PollEvent(&event)) pads_handle_event(&pads_, &event);
    return testing::internal::GetCapturedStdout();
  }

  void attach() {
    testing::internal::CaptureStdout();
    ASSERT_TRUE(selftest_pad_attach(&pad_, &pads_, kStart)) << SDL_GetError();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[overlay_selftest_pad] virtual gamepad attached\n");
    testing::internal::CaptureStdout();
    pads_enumerate(&pads_);
    testing::internal::GetCapturedStdout();
    drain();
  }

  // The script's turn at `frame`, then its presses through the event pump:
  // what the step printed.
  std::string step(uint64_t frame) {
    testing::internal::CaptureStdout();
    selftest_pad_step(&pad_, static_cast<uint32_t>(frame));
    const std::string said = testing::internal::GetCapturedStdout();
    drain();
    return said;
  }

  // Overlay pumps `first` to `last` with their events; true when one of
  // them asked for the overlay to close.
  bool pumps(uint32_t first, uint32_t last) {
    bool close = false;
    for (uint32_t pump = first; pump <= last; pump++) close |= overlay_selftest_pad(&pad_, pump);
    drain();
    return close;
  }

  InputBindings bindings_{};
  HostConfig config_{};
  Gamepads pads_{};
  SelftestPad pad_{};
  SDL_JoystickID other_ = 0;
};

TEST_F(SelftestPadTest, ItIsPlayerOneAndEveryOtherDeviceIsClosed) {
  SDL_VirtualJoystickDesc desc;
  SDL_INIT_INTERFACE(&desc);
  desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
  desc.naxes = SDL_GAMEPAD_AXIS_COUNT;
  desc.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
  desc.name = "Player Pad";
  other_ = SDL_AttachVirtualJoystick(&desc);
  ASSERT_NE(other_, 0u) << SDL_GetError();

  testing::internal::CaptureStdout();
  ASSERT_TRUE(selftest_pad_attach(&pad_, &pads_, kStart)) << SDL_GetError();
  pads_enumerate(&pads_);
  std::string said = testing::internal::GetCapturedStdout();
  said += drain();
  EXPECT_NE(said.find("Found controller 'brindle self-test pad' assigning to player 1\n"), std::string::npos)
      << said;
  EXPECT_EQ(said.find("Found controller 'Player Pad'"), std::string::npos) << said;
  EXPECT_EQ(pads_.slots[0].instance, pad_.instance);
  EXPECT_FALSE(pads_player_present(&pads_, 1));

  // Once it is gone, a pad is taken again.
  selftest_pad_detach(&pad_, &pads_);
  drain();
  pad_open_gamepad(&pads_, other_);
  EXPECT_EQ(pads_.slots[0].instance, other_);
}

TEST_F(SelftestPadTest, TheScriptHoldsEachChordForOneFrameThenTapsTheOverlay) {
  attach();
  EXPECT_EQ(step(kStart - 1), "");
  EXPECT_EQ(pads_.pad_word, 0u);
  EXPECT_EQ(step(kStart), "[overlay_selftest_pad] frame 5: holding Select+R on the pad\n");
  EXPECT_EQ(pads_.pad_word, kBitSelect | kBitR);
  EXPECT_EQ(step(kStart), "") << "a turn without a new frame does nothing";
  EXPECT_EQ(pads_.pad_word, kBitSelect | kBitR);

  // Inside the browser: the chord let go, Down tapped, B pressed.
  EXPECT_FALSE(pumps(0, 2));
  EXPECT_EQ(pads_.pad_word, 0u);
  EXPECT_FALSE(pumps(3, 6));
  EXPECT_EQ(pads_.pad_word, kBitDown);
  EXPECT_FALSE(pumps(7, 9));
  EXPECT_EQ(pads_.pad_word, 0u);
  EXPECT_FALSE(pumps(10, 14));
  EXPECT_EQ(pads_.pad_word, kBitB);
  step(kStart + 1);
  EXPECT_EQ(pads_.pad_word, 0u) << "the next frame lets go";

  EXPECT_EQ(step(kStart + 60), "[overlay_selftest_pad] frame 65: holding Select+R3 on the pad\n");
  EXPECT_EQ(pads_.pad_word, kBitSelect);
  EXPECT_EQ(pads_.slots[0].held & kRightStickClick, kRightStickClick);
  // Inside the filmstrip Left is the tap; its pump 0 was never run, so the
  // filmstrip counts as never seen.
  EXPECT_FALSE(pumps(2, 6));
  EXPECT_EQ(pads_.pad_word, kBitLeft);
  step(kStart + 61);
  EXPECT_EQ(pads_.slots[0].held, 0u);

  EXPECT_EQ(step(kStart + 120),
            "[overlay_selftest_pad] FAIL: rewind never opened from the pad gesture\n"
            "[overlay_selftest_pad] FAIL\n");
  EXPECT_TRUE(pad_.failed);
}

TEST_F(SelftestPadTest, AnOverlayStillOpenAfterFortyPumpsFailsAndIsClosed) {
  attach();
  EXPECT_FALSE(overlay_selftest_pad(&pad_, 0)) << "no overlay phase yet";
  step(kStart);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(pumps(0, 39));
  EXPECT_TRUE(overlay_selftest_pad(&pad_, 40));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[overlay_selftest_pad] FAIL: save-state browser did not close from the pad within 40 pumps\n");
  step(kStart + 60);
  EXPECT_FALSE(pumps(0, 14));
  // Both were seen, and still the verdict is a failure.
  EXPECT_EQ(step(kStart + 120), "[overlay_selftest_pad] FAIL\n");
}

TEST_F(SelftestPadTest, WithoutThePadNothingHappens) {
  EXPECT_FALSE(overlay_selftest_pad(nullptr, 40));
  EXPECT_FALSE(overlay_selftest_pad(&pad_, 40));
  selftest_pad_release_all(&pad_);
  EXPECT_EQ(step(kStart), "");
}

}  // namespace

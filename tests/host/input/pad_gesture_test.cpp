// Pad gestures: what each [Controller] text reads as, with its messages, and
// the once-per-hold firing.
#include "host/input/pad_gesture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Handed to each parse as the text to fall back on: null, empty and unusable texts all end up as
// this gesture, pad mask 0x004 and stick mask 256.
constexpr char kRewindDefault[] = "Select+R3";

TEST(PadGesture, TextsAndWhatTheyReadAs) {
  struct Case {
    const char* text;
    uint16_t pad_mask;
    uint32_t stick_mask;
    bool enabled;
    const char* says;  // on standard error; null: nothing
  };
  // Pad buttons and stick clicks go into separate masks. Select is 0x004 and R 0x800, together
  // 0x804; L3 is 128 and R3 256, together 384.
  const Case cases[] = {
      {nullptr, 0x004, 256, true, nullptr},
      {"", 0x004, 256, true, nullptr},
      {"select+r", 0x804, 0, true, nullptr},
      {"Select + R3", 0x004, 256, true, nullptr},
      {"back+r3", 0x004, 256, true, nullptr},
      {"L3+R3", 0, 384, true, nullptr},
      {"start", 0x004, 256, true, "[rewind] \"start\" is not a usable gesture; using Select+R3"},
      {"select r3", 0x004, 256, true, "[rewind] \"select r3\" is not a usable gesture; using Select+R3"},
      {"Select+Z", 0x004, 256, true, "[rewind] unknown button \"z\" in [Controller] RewindGesture"},
      {"NONE", 0, 0, false, "[rewind] pad gesture disabled ([Controller] RewindGesture = none)"},
  };
  for (const Case& c : cases) {
    PadGesture gesture{};
    testing::internal::CaptureStderr();
    pad_gesture_parse(&gesture, c.text, kRewindDefault, "rewind", "RewindGesture");
    const std::string said = testing::internal::GetCapturedStderr();
    const char* shown = c.text != nullptr ? c.text : "(null)";
    EXPECT_EQ(gesture.pad_mask, c.pad_mask) << shown;
    EXPECT_EQ(gesture.stick_mask, c.stick_mask) << shown;
    EXPECT_EQ(gesture.enabled != 0, c.enabled) << shown;
    // A message is matched as a part of the output, but a case without one must print nothing at
    // all.
    if (c.says != nullptr) {
      EXPECT_NE(said.find(c.says), std::string::npos) << shown << ": " << said;
    } else {
      EXPECT_EQ(said, "") << shown;
    }
  }
  PadGesture gesture{};
  // The unknown q makes the result -1, yet the r3 after it still sets its bit.
  EXPECT_EQ(pad_gesture_parse_text("select+q+r3", &gesture, "rewind", "RewindGesture"), -1) << "parsing goes on";
  EXPECT_EQ(gesture.stick_mask, 256u);
}

// The gesture remembers whether it is held, so the order of these calls matters. Both parts must
// be down, other buttons may be too (0x100 and 1 here), and letting go of one part is enough to
// arm it again.
TEST(PadGesture, FiresOncePerHold) {
  PadGesture gesture{};
  pad_gesture_parse(&gesture, nullptr, kRewindDefault, "rewind", "RewindGesture");
  EXPECT_FALSE(pad_gesture_fired(&gesture, 0x004, 0)) << "Select alone";
  EXPECT_TRUE(pad_gesture_fired(&gesture, 0x004 | 0x100, 256));
  EXPECT_FALSE(pad_gesture_fired(&gesture, 0x004 | 0x100, 256)) << "still held";
  EXPECT_FALSE(pad_gesture_fired(&gesture, 0x004, 0)) << "let go of the stick";
  EXPECT_TRUE(pad_gesture_fired(&gesture, 0x004, 256 | 1)) << "held again";
  // Its masks are zero, and any held buttons contain an empty mask, so only the enabled flag keeps
  // it quiet.
  PadGesture off{};
  EXPECT_FALSE(pad_gesture_fired(&off, 0xFFFF, 0xFFFF)) << "a disabled gesture never fires";
}

}  // namespace

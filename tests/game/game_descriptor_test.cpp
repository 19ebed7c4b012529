// The descriptor's defaults: what a null text, a zero rate or size, or a
// player count below 1 turns into, and which descriptors the host refuses.
#include "game/game_descriptor.h"

#include <gtest/gtest.h>

#include <string>

#include "game/dustfall_game.h"
#include "host/base/game_info.h"

namespace {

// Each refusal is provoked by one bad field while the other stays good, so a failure points at the
// check that broke. The zeroed GameInfo is enough for a pass: no field of it has to be filled in.
TEST(GameDescriptor, ValidNeedsADisplayNameAndAGameInfo) {
  const GameInfo info = {};
  GameDescriptor descriptor = {.display_name = "Game", .game_info = &info};
  EXPECT_TRUE(game_descriptor_valid(&descriptor));
  EXPECT_FALSE(game_descriptor_valid(nullptr));
  // An empty name is refused just as a null one is.
  descriptor.display_name = "";
  EXPECT_FALSE(game_descriptor_valid(&descriptor));
  descriptor.display_name = nullptr;
  EXPECT_FALSE(game_descriptor_valid(&descriptor));
  // The whole descriptor is assigned anew, which brings back a good name; only the null game_info
  // can cause this refusal.
  descriptor = {.display_name = "Game", .game_info = nullptr};
  EXPECT_FALSE(game_descriptor_valid(&descriptor));
  EXPECT_TRUE(game_descriptor_valid(&kDustfallDescriptor));
}

TEST(GameDescriptor, TitlesFallBackOnTheDisplayName) {
  char text[160];
  // Fields left out of the initializer are null or zero, so both titles and the version have to
  // come from their fallbacks.
  GameDescriptor descriptor = {.display_name = "Game"};
  game_descriptor_window_title(&descriptor, text, sizeof text);
  EXPECT_STREQ(text, "Game (Kestrelized)");
  game_descriptor_launcher_title(&descriptor, text, sizeof text);
  // The escapes are the UTF-8 bytes of an em dash. The space after \x94 matters, since a hex
  // escape takes in every hex digit that follows it.
  EXPECT_STREQ(text, "Game \xE2\x80\x94 Launcher");
  EXPECT_STREQ(game_descriptor_version(&descriptor), "dev");

  // Empty titles must give the same text as the null ones above.
  descriptor.window_title = "";
  descriptor.launcher_title = "";
  game_descriptor_window_title(&descriptor, text, sizeof text);
  EXPECT_STREQ(text, "Game (Kestrelized)");
  game_descriptor_launcher_title(&descriptor, text, sizeof text);
  EXPECT_STREQ(text, "Game \xE2\x80\x94 Launcher");

  game_descriptor_window_title(&kDustfallDescriptor, text, sizeof text);
  EXPECT_STREQ(text, "Dustfall");
  game_descriptor_launcher_title(&kDustfallDescriptor, text, sizeof text);
  EXPECT_STREQ(text, "Dustfall \xE2\x80\x94 Launcher");
  EXPECT_STREQ(game_descriptor_version(&kDustfallDescriptor), "0");

  // Five bytes hold four characters and the terminator, so "Game (Kestrelized)" is cut to "Game"
  // and stays terminated.
  char small[5];
  game_descriptor_window_title(&descriptor, small, sizeof small);
  EXPECT_STREQ(small, "Game");
}

TEST(GameDescriptor, NumbersBelowTheirRangeTakeTheDefaults) {
  struct Case {
    double sim_hz;
    int32_t fb_width, fb_height, widescreen, players;
    double want_hz;
    int32_t want_width, want_height, want_margin, want_players;
  };
  // The margin is half of what the width has beyond 256: (384 - 256) / 2 = 64. In the second row
  // widescreen is set, but the width of -5 first becomes 256, which leaves 0.
  const Case cases[] = {
      {0, 0, 0, 0, 0, kGameDefaultSimHz, 256, 224, 0, 1},      // every field unset
      {-1, -5, -5, 1, -3, kGameDefaultSimHz, 256, 224, 0, 1},  // below every range
      {50, 320, 240, 0, 2, 50, 320, 240, 0, 2},   // wide but not widescreen: no margin
      {50, 384, 224, 1, 4, 50, 384, 224, 64, 4},  // widescreen margins of 64 each side
      {50, 200, 224, 1, 1, 50, 200, 224, 0, 1},   // narrower than the console: no margin
  };
  for (const Case& c : cases) {
    const GameDescriptor descriptor = {.display_name = "Game",
                                       .players = c.players,
                                       .sim_hz = c.sim_hz,
                                       .fb_width = c.fb_width,
                                       .fb_height = c.fb_height,
                                       .widescreen = c.widescreen};
    // Names the row in a failure message by its raw inputs, before any default is applied.
    std::string what = "width ";
    what += std::to_string(c.fb_width);
    what += " players ";
    what += std::to_string(c.players);
    EXPECT_DOUBLE_EQ(game_descriptor_sim_hz(&descriptor), c.want_hz) << what;
    EXPECT_EQ(game_descriptor_fb_width(&descriptor), c.want_width) << what;
    EXPECT_EQ(game_descriptor_fb_height(&descriptor), c.want_height) << what;
    EXPECT_EQ(game_descriptor_widescreen_margin(&descriptor), c.want_margin) << what;
    EXPECT_EQ(game_descriptor_players(&descriptor), c.want_players) << what;
  }
  // Compares addresses: the descriptor must point at the shared object itself, not at an equal
  // copy.
  EXPECT_EQ(kDustfallDescriptor.game_info, &kDustfallGameInfo);
}

}  // namespace

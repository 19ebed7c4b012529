// The save-state browser driven by synthetic input on a running machine
// (the state_soak test ROM): opening and closing, the selection and its
// repeat, saving and loading slots, the thumbnails in the slot files and
// the canvas that shows them.
#include "host/overlay/overlay_browser.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/console/frame.h"
#include "core/machine/machine.h"
#include "game/dustfall_game.h"
#include "host/base/game_info.h"
#include "host/overlay/osd.h"
#include "host/overlay/overlay_canvas.h"
#include "host/saves/save_dir.h"
#include "host/saves/savestate_file.h"
#include "tests/game/rom_fixture.h"
#include "tests/host/overlay/overlay_test_support.h"
#include "tests/host/saves/saves_test_support.h"

namespace {

// Canvas colours carry 0xFF in the top byte and are compared as whole 32-bit values, so a pixel
// with the right colour but another top byte counts as different.
constexpr uint32_t kBackground = 0xFF0F1118;
constexpr uint32_t kGold = 0xFFFFD24D;

class SaveBrowser : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = test_scratch_dir("browser", testing::UnitTest::GetInstance()->current_test_info()->name());
    // The scratch directory is named after the running test, which keeps one test's slot files out
    // of another's. It is set up before save_dir_ensure because the tests reach their files by
    // relative paths such as saves/save2.sav.
    here_ = std::make_unique<WorkIn>(dir_);
    save_dir_ensure();
    snes_set_game_info(&kDustfallGameInfo);
    // If the build fails, this fatal assertion leaves SetUp and googletest skips the test body, so
    // no test goes on with an uninitialised browser.
    ASSERT_TRUE(machine_.build(load_test_rom("state_soak")));
    osd_init(osd_.get());
    overlay_browser_init(browser_.get(), osd_.get());
  }

  void run(int frames) {
    // Multiplies the running frame count by a constant with 32-bit wrap-around and keeps the upper
    // 24 bits, which gives varied but repeatable input: frame 0 gets 0, frame 1 gets 0x9E3779.
    // Since frame_ carries on between calls, a second run() continues the sequence instead of
    // replaying it.
    for (int i = 0; i < frames; i++) snes_run_frame((frame_++ * 0x9E3779B1u) >> 8 & 0xFFFFFF);
  }

  // A press and its release.
  void press(uint16_t buttons) {
    overlay_browser_on_pad(browser_.get(), buttons, now_);
    overlay_browser_on_pad(browser_.get(), 0, now_);
  }

  const uint32_t* canvas() {
    const uint32_t* pixels = nullptr;
    int width = 0, height = 0;
    // These are EXPECTs because googletest's fatal assertions need a function that returns void.
    // The browser has to be open here: when it is closed the pointer comes back null.
    EXPECT_TRUE(overlay_browser_get_canvas(browser_.get(), &pixels, &width, &height));
    EXPECT_EQ(width, kBrowserWidth);
    EXPECT_EQ(height, kBrowserHeight);
    return pixels;
  }

  std::string dir_;
  std::unique_ptr<WorkIn> here_;
  BuiltMachine machine_;
  uint32_t frame_ = 0;
  uint64_t now_ = 1000;
  // Declared before browser_, which is given this pointer in SetUp, so the browser is destroyed
  // first.
  std::unique_ptr<Osd> osd_ = std::make_unique<Osd>();
  std::unique_ptr<OverlayBrowser> browser_ = std::make_unique<OverlayBrowser>();
};

TEST_F(SaveBrowser, OpensOnANewSelectRAndHidesTheButtonsHeldAtTheCloseFromTheGame) {
  OverlayBrowser* b = browser_.get();
  EXPECT_FALSE(overlay_browser_try_open(b, kPadSelect));
  EXPECT_TRUE(overlay_browser_try_open(b, kPadSelect | kPadR));
  EXPECT_FALSE(overlay_browser_try_open(b, kPadSelect | kPadR)) << "already open";
  overlay_browser_on_pad(b, kPadSelect | kPadR, now_);
  EXPECT_TRUE(overlay_browser_is_open(b)) << "the chord that opened it is no new press";
  overlay_browser_on_pad(b, kPadSelect | kPadR | kPadB, now_);
  EXPECT_FALSE(overlay_browser_is_open(b)) << "B closes it";

  // The buttons held at the close stay hidden until each is released.
  EXPECT_EQ(overlay_browser_filter_buttons(b, kPadSelect | kPadR | kPadB), 0);
  // Each filter call also updates what is hidden. This one no longer reports B, which ends B's
  // hiding, while Select and R are still down and stay hidden; try_open therefore receives 0. The
  // next call can then let B through alone.
  EXPECT_FALSE(overlay_browser_try_open(b, overlay_browser_filter_buttons(b, kPadSelect | kPadR)))
      << "a held Select+R does not open it again";
  EXPECT_EQ(overlay_browser_filter_buttons(b, kPadSelect | kPadR | kPadB), kPadB) << "B came back after a release";
  EXPECT_EQ(overlay_browser_filter_buttons(b, 0), 0);
  EXPECT_TRUE(overlay_browser_try_open(b, overlay_browser_filter_buttons(b, kPadSelect | kPadR)));

  // Select+R pressed anew closes it too, and so do Escape and Backspace.
  overlay_browser_on_pad(b, 0, now_);
  overlay_browser_on_pad(b, kPadSelect | kPadR, now_);
  EXPECT_FALSE(overlay_browser_is_open(b));
  for (SDL_Keycode key : {SDLK_ESCAPE, SDLK_BACKSPACE}) {
    // Releases whatever the previous close left hidden. The first try_open below then sees no
    // buttons and returns false, so the chord in the second one is a fresh press.
    overlay_browser_filter_buttons(b, 0);
    ASSERT_TRUE(overlay_browser_try_open(b, 0) || overlay_browser_try_open(b, kPadSelect | kPadR));
    overlay_browser_on_key(b, key, true, now_);
    EXPECT_TRUE(overlay_browser_is_open(b)) << "a key's auto-repeat is ignored";
    overlay_browser_on_key(b, key, false, now_);
    EXPECT_FALSE(overlay_browser_is_open(b)) << key;
  }
  const uint32_t* pixels = nullptr;
  int width = 1, height = 1;
  EXPECT_FALSE(overlay_browser_get_canvas(b, &pixels, &width, &height));
  EXPECT_EQ(pixels, nullptr);
  EXPECT_EQ(width, 0);
}

TEST_F(SaveBrowser, KeysPickSlotsAndAHeldDirectionRepeatsAfterADelayAndWraps) {
  OverlayBrowser* b = browser_.get();
  ASSERT_TRUE(overlay_browser_try_open(b, kPadSelect | kPadR));
  overlay_browser_on_pad(b, 0, 0);
  // The digit keys count from one with 0 as the tenth, and minus and equals follow. Minus comes
  // last on purpose: it leaves index 10 selected, where the held-direction steps start.
  const struct {
    SDL_Keycode key;
    int slot;
  } keys[] = {{SDLK_1, 0}, {SDLK_9, 8}, {SDLK_0, 9}, {SDLK_EQUALS, 11}, {SDLK_MINUS, 10}};
  for (const auto& k : keys) {
    overlay_browser_on_key(b, k.key, false, now_);
    EXPECT_EQ(b->selected, k.slot) << k.key;
  }
  // Down held from slot 10 (index 10).
  const struct {
    // The press at 1000 moves at once, 10 to 11. The first repeat comes 350 later, at 1350, and
    // wraps from 11 to 0; further repeats come 90 apart, at 1440 and 1530. The entries for 1349
    // and 1439 pin both limits from just below.
    uint64_t at;
    int selected;
  } steps[] = {{1000, 11}, {1349, 11}, {1350, 0}, {1439, 0}, {1440, 1}, {1530, 2}};
  for (const auto& step : steps) {
    overlay_browser_on_pad(b, kPadDown, step.at);
    EXPECT_EQ(b->selected, step.selected) << step.at;
  }
  overlay_browser_on_pad(b, kPadUp, 1531);
  EXPECT_EQ(b->selected, 1) << "a new direction moves at once";
  overlay_browser_on_pad(b, 0, 1532);
  overlay_browser_on_pad(b, kPadUp, 1533);
  EXPECT_EQ(b->selected, 0) << "released and pressed again: at once";
  // 1533 + 350 = 1883, so the fresh press waits the full first delay again before it repeats.
  overlay_browser_on_pad(b, kPadUp, 1883);
  EXPECT_EQ(b->selected, 11) << "wraps upward";
}

TEST_F(SaveBrowser, TheVisibleSlotsFollowTheSelection) {
  OverlayBrowser* b = browser_.get();
  ASSERT_TRUE(overlay_browser_try_open(b, kPadSelect | kPadR));
  // Three of the twelve slots are visible, with the selection in the middle where possible: 5
  // gives first 4. At the ends the window is held within 0 to 9, so 0 gives 0 and 11 gives 9. The
  // range text counts from one.
  const struct {
    int selected, first;
    const char* range;
  } cases[] = {{0, 0, "01-03 / 12"}, {1, 0, "01-03 / 12"}, {5, 4, "05-07 / 12"}, {10, 9, "10-12 / 12"},
               {11, 9, "10-12 / 12"}};
  for (const auto& c : cases) {
    // The selection is written directly, bypassing the input calls, so the test has to mark the
    // canvas dirty itself.
    b->selected = c.selected;
    b->dirty = true;
    EXPECT_EQ(overlay_browser_first_visible(b), c.first) << c.selected;
    const uint32_t* pixels = canvas();
    EXPECT_TRUE(shows_text(pixels, kBrowserWidth, 20, 42, c.range, 0xFF7F8796, kBackground, 1)) << c.range;
    // The selected row's outline is gold, the others' are not.
    for (int row = 0; row < 3; row++) {
      // Rows start at y 52 and are 112 apart: 52, 164, 276. Comparing two booleans checks both
      // directions, so a gold edge on an unselected row fails as well.
      const uint32_t edge = pixels[(52 + 112 * row) * kBrowserWidth + 20];
      EXPECT_EQ(edge == kGold, c.first + row == c.selected) << c.selected << " row " << row;
    }
  }
}

TEST_F(SaveBrowser, SavesWithThePictureLoadsAndReportsAnEmptySlot) {
  OverlayBrowser* b = browser_.get();
  // A 256 x 224 frame whose pixel says where it is.
  std::vector<uint32_t> frame(256 * 224);
  // The top byte stays 0, so the checks also show that the capture sets it to 0xFF. Pixel (6, 2)
  // is 0x060204 and arrives in the half-size thumbnail as 0xFF060204.
  for (int y = 0; y < 224; y++) {
    for (int x = 0; x < 256; x++) frame[y * 256 + x] = static_cast<uint32_t>(x << 16 | y << 8 | (x ^ y));
  }
  run(20);
  overlay_browser_capture_thumb(b, frame.data(), 256, 224);
  ASSERT_NE(overlay_browser_thumbnail(b), nullptr);
  EXPECT_EQ(overlay_browser_thumbnail(b)[1 * 128 + 3], 0xFF000000u | frame[2 * 256 + 6])
      << "thumbnail (3, 1) is frame (6, 2)";

  ASSERT_TRUE(overlay_browser_try_open(b, kPadSelect | kPadR));
  overlay_browser_on_pad(b, 0, now_);
  // The temporary vector lives until the end of this statement, long enough for the call to read
  // it. Had the capture gone through, pixel 0 would be 0xFF123456 instead of 0xFF000000.
  overlay_browser_capture_thumb(b, std::vector<uint32_t>(256 * 224, 0x123456).data(), 256, 224);
  EXPECT_EQ(overlay_browser_thumbnail(b)[0], 0xFF000000u | frame[0]) << "no capture while open";

  // Slot index 2 is labelled 03.
  overlay_browser_on_key(b, SDLK_3, false, now_);
  // Keeps the save's console output out of the test log. googletest allows one stdout capture at a
  // time, so each must be ended before the next begins.
  testing::internal::CaptureStdout();
  press(kPadX);
  testing::internal::GetCapturedStdout();
  // The browser's status counts slots from one, while the toast and the file name use the index:
  // 03, 2 and save2.sav are the same slot.
  EXPECT_STREQ(b->status, "SAVED SLOT 03");
  EXPECT_STREQ(osd_->toast, "Slot 2 saved");
  EXPECT_TRUE(overlay_browser_is_open(b)) << "a save stays open";
  std::vector<uint32_t> stored(kSaveStateThumbPixels);
  ASSERT_TRUE(savestate_read_thumbnail("saves/save2.sav", stored.data()));
  EXPECT_EQ(0, memcmp(stored.data(), overlay_browser_thumbnail(b), stored.size() * 4));

  // The canvas shows the picture in slot 03's box (row 1, y 164), scaled to
  // 116 x 100, and the status in the footer.
  const uint32_t* pixels = canvas();
  const int box_x = 108, box_y = 164 + 3;
  for (const auto& [i, j] : {std::pair{10, 10}, std::pair{57, 50}, std::pair{114, 98}}) {
    // Multiplying before dividing gives the nearest source pixel: (57, 50) reads column 57 * 128 /
    // 116 = 62 and row 50 * 112 / 100 = 56. The samples avoid the border, where the outline covers
    // the picture.
    EXPECT_EQ(pixels[(box_y + j) * kBrowserWidth + box_x + i], stored[(j * 112 / 100) * 128 + i * 128 / 116])
        << i << "," << j;
  }
  EXPECT_EQ(pixels[box_y * kBrowserWidth + box_x], 0xFF3A4352u) << "the box's outline";
  EXPECT_TRUE(shows_text(pixels, kBrowserWidth, 20, 436, "SAVED SLOT 03", kGold, 0xFF171B25, 1));
  EXPECT_TRUE(shows_text(pixels, kBrowserWidth, 420, 164 + 84, "SELECT", kGold, 0xFF2B2830, 1));

  // Slot index 4 has no file.
  overlay_browser_on_key(b, SDLK_5, false, now_);
  EXPECT_STREQ(b->status, "") << "a new selection clears the status";
  press(kPadA);
  EXPECT_STREQ(b->status, "SLOT 05 IS EMPTY");
  EXPECT_STREQ(osd_->toast, "Slot 4 empty");
  EXPECT_TRUE(overlay_browser_is_open(b));

  // A file that does not load: the status says so and the browser stays.
  put_bytes("saves/save5.sav", Bytes(64, 0x5A));
  overlay_browser_on_key(b, SDLK_6, false, now_);
  testing::internal::CaptureStdout();
  press(kPadA);
  testing::internal::GetCapturedStdout();
  EXPECT_STREQ(b->status, "LOAD FAILED: SLOT 06");
  EXPECT_TRUE(overlay_browser_is_open(b));

  // Loading slot 03 brings the machine back and closes the browser.
  const Bytes wram(g_wram, g_wram + kWramSize);
  run(20);
  // Guards the comparison after the load, which would prove nothing if these frames had left the
  // memory unchanged. No frame ran between the save and the copy, so that comparison also shows
  // that the two failed loads left this memory alone.
  ASSERT_NE(Bytes(g_wram, g_wram + kWramSize), wram);
  overlay_browser_on_key(b, SDLK_3, false, now_);
  testing::internal::CaptureStdout();
  // A is pressed without press() and its release, because the last check needs it still held when
  // the browser closes.
  overlay_browser_on_pad(b, kPadA, now_);
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(overlay_browser_is_open(b));
  EXPECT_STREQ(osd_->toast, "Slot 2 loaded");
  EXPECT_EQ(Bytes(g_wram, g_wram + kWramSize), wram);
  EXPECT_EQ(overlay_browser_filter_buttons(b, kPadA), 0) << "the A that loaded does not reach the game";
}

TEST_F(SaveBrowser, AFileWithoutAThumbnailShowsSavedAndAMissingOneNew) {
  run(5);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(savestate_slot(kSlotSave, 0));  // the slot key's save before any picture: no block
  testing::internal::GetCapturedStdout();
  put_bytes("saves/save2.sav", Bytes{});  // empty: as good as none
  OverlayBrowser* b = browser_.get();
  // Slot 0 has a file without a picture, slot 1 has no file and slot 2 an empty one, so the three
  // visible rows cover the three cases.
  ASSERT_TRUE(overlay_browser_try_open(b, kPadSelect | kPadR));
  const uint32_t* pixels = canvas();
  EXPECT_TRUE(b->slot_saved[0]);
  EXPECT_FALSE(b->thumbnail_present[0]);
  EXPECT_EQ(pixels[(52 + 10) * kBrowserWidth + 110], 0xFF242A35u) << "the empty box";
  EXPECT_TRUE(shows_text(pixels, kBrowserWidth, 142, 52 + 46, "SAVED", 0xFF9AA3B2, 0xFF242A35, 1));
  // Row 0 is selected, so this looks for the text in the selected row's colours; with those of the
  // other rows it would be absent for the wrong reason.
  EXPECT_FALSE(shows_text(pixels, kBrowserWidth, 242, 52 + 42, "NEW SLOT", 0xFFFFFFFF, 0xFF2B2830, 1))
      << "a saved slot shows its date";
  for (int row : {1, 2}) {
    const int y = 52 + 112 * row;
    EXPECT_TRUE(shows_text(pixels, kBrowserWidth, 142, y + 46, "NEW", 0xFF707887, 0xFF242A35, 1)) << row;
    EXPECT_TRUE(shows_text(pixels, kBrowserWidth, 242, y + 42, "NEW SLOT", 0xFFB2B8C2, 0xFF191D27, 1)) << row;
  }
  EXPECT_TRUE(shows_text(pixels, kBrowserWidth, 20, 12, "SAVE STATES", kGold, 0xFF171B25, 2));
}

}  // namespace

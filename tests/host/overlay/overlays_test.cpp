// The overlays together: a modal overlay's picture composed into a plain
// buffer and presented through a backend table, the dimmed pause, the
// browser's modal loop driven by SDL events, the buttons it keeps from the
// game, and the slot keys' toasts.
#include "host/overlay/overlays.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/console/frame.h"
#include "game/dustfall_game.h"
#include "game/game_descriptor.h"
#include "host/base/game_info.h"
#include "host/config/host_config.h"
#include "host/input/input_bindings.h"
#include "host/saves/save_dir.h"
#include "host/video/frame_layout.h"
#include "host/video/output_backend.h"
#include "tests/game/rom_fixture.h"
#include "tests/host/overlay/overlay_test_support.h"
#include "tests/host/saves/saves_test_support.h"

namespace {

// A backend that hands out a buffer of its own, a pitch wider than asked.
struct FakeBackend {
  std::vector<std::string> calls;
  std::vector<uint32_t> buffer;
  int width = 0, height = 0, pitch_pixels = 0;
  bool give_pixels = true;
  uint32_t at(int x, int y) const { return buffer[static_cast<size_t>(y) * pitch_pixels + x]; }
};

void fake_begin(void* context, int width, int height, uint32_t** pixels, int* pitch) {
  auto* fake = static_cast<FakeBackend*>(context);
  fake->calls.push_back("begin " + std::to_string(width) + "x" + std::to_string(height));
  fake->width = width;
  fake->height = height;
  fake->pitch_pixels = width + 3;
  fake->buffer.assign(static_cast<size_t>(fake->pitch_pixels) * height, 0xDEADBEEF);
  *pixels = fake->give_pixels ? fake->buffer.data() : nullptr;
  *pitch = fake->give_pixels ? fake->pitch_pixels * 4 : 0;
}
void fake_end(void* context) { static_cast<FakeBackend*>(context)->calls.push_back("end"); }
void fake_size(void* context, int* width, int* height) {
  (void)context;
  *width = 640;
  *height = 480;
}

// A frame layout over the fake backend whose last presented frame is a
// 256 x 224 picture of `colour`.
struct PresentFixture {
  GameDescriptor descriptor{};
  HostConfig config{};
  FakeBackend fake;
  OutputBackend table{&fake, nullptr, nullptr, fake_size, fake_begin, fake_end, nullptr};
  FrameLayout layout{};
  explicit PresentFixture(uint32_t colour) {
    config_set_defaults(&config);
    frame_layout_init(&layout, &descriptor, &config, &table, nullptr, nullptr);
    for (int i = 0; i < 256 * 224; i++) layout.frame_buffer[i] = colour;
    frame_present(&layout);
    fake.calls.clear();
  }
};

TEST(OverlayCompose, TheLastFrameScaledUpWithTheCanvasOverItAndTheDisplayOnTop) {
  std::vector<uint32_t> last(256 * 224, 0x00102030);
  last[0] = 0x00FFFFFF;
  const std::vector<uint32_t> opaque(kBrowserWidth * kBrowserHeight, 0xFF445566);
  std::vector<uint32_t> half(4 * 2, 0x80FFFFFF);
  std::vector<uint32_t> output(512 * 448, 0xDEADBEEF);

  // A canvas over the whole output: an opaque one is all there is.
  overlay_compose(output.data(), 512 * 4, 512, 448, last.data(), 256, 224, opaque.data(), kBrowserWidth,
                  kBrowserHeight, OverlayPlacement::kWhole, nullptr, 0);
  EXPECT_EQ(output, opaque);

  // No canvas: the last frame doubled; none either: black.
  overlay_compose(output.data(), 512 * 4, 512, 448, last.data(), 256, 224, nullptr, 0, 0, OverlayPlacement::kWhole,
                  nullptr, 0);
  EXPECT_EQ(output[0], 0x00FFFFFFu);
  EXPECT_EQ(output[1 * 512 + 1], 0x00FFFFFFu);
  EXPECT_EQ(output[2], 0x00102030u);
  overlay_compose(output.data(), 512 * 4, 512, 448, nullptr, 0, 0, nullptr, 0, 0, OverlayPlacement::kWhole,
                  nullptr, 0);
  EXPECT_EQ(output, std::vector<uint32_t>(512 * 448, 0));

  // A strip along the bottom: 176 rows when that is at most half the
  // output, else a third of it.
  const struct {
    int height, strip;
  } strips[] = {{448, 176}, {352, 176}, {300, 100}};
  for (const auto& s : strips) {
    std::vector<uint32_t> out(512 * s.height, 0);
    overlay_compose(out.data(), 512 * 4, 512, s.height, last.data(), 256, 224, half.data(), 4, 2,
                    OverlayPlacement::kBottomStrip, nullptr, 0);
    EXPECT_EQ(out[(s.height - s.strip - 1) * 512 + 5], 0x00102030u) << s.height;
    EXPECT_EQ(out[(s.height - s.strip) * 512 + 5], canvas_blend_pixel(0x00102030, 0x80FFFFFF)) << s.height;
    EXPECT_EQ(out[(s.height - 1) * 512 + 511], canvas_blend_pixel(0x00102030, 0x80FFFFFF)) << s.height;
  }

  // The display is laid over at full size from 512 pixels of width, at half
  // size below.
  auto osd = std::make_unique<Osd>();
  osd_init(osd.get());
  osd_toast(osd.get(), 0, "A");
  overlay_compose(output.data(), 512 * 4, 512, 448, last.data(), 256, 224, opaque.data(), kBrowserWidth,
                  kBrowserHeight, OverlayPlacement::kWhole, osd.get(), 0);
  EXPECT_EQ(output[4 * 512 + 4], 0xFF202020u) << "the panel at (4, 4)";
  EXPECT_EQ(output[27 * 512 + 27], 0xFF202020u) << "24 x 24";
  EXPECT_EQ(output[28 * 512 + 28], 0xFF445566u);
  std::vector<uint32_t> small(256 * 224, 0);
  overlay_compose(small.data(), 256 * 4, 256, 224, last.data(), 256, 224, nullptr, 0, 0, OverlayPlacement::kWhole,
                  osd.get(), 0);
  EXPECT_EQ(small[2 * 256 + 2], 0xFF202020u) << "half size at (2, 2)";
  EXPECT_EQ(small[14 * 256 + 14], 0x00102030u);
}

TEST(OverlayPresent, GoesThroughTheBackendAtTwiceTheLastFramesSize) {
  PresentFixture f(0x00336699);
  const std::vector<uint32_t> canvas(kBrowserWidth * kBrowserHeight, 0x00000000);  // clear: the frame shows
  overlay_present(&f.layout, canvas.data(), kBrowserWidth, kBrowserHeight, OverlayPlacement::kWhole, nullptr);
  EXPECT_EQ(f.fake.calls, (std::vector<std::string>{"begin 512x448", "end"}));
  EXPECT_EQ(f.fake.at(0, 0), 0x00336699u);
  EXPECT_EQ(f.fake.at(511, 447), 0x00336699u);
  EXPECT_EQ(f.fake.at(512, 447), 0xDEADBEEFu) << "nothing past the width";

  f.fake.calls.clear();
  f.fake.give_pixels = false;
  overlay_present(&f.layout, canvas.data(), kBrowserWidth, kBrowserHeight, OverlayPlacement::kWhole, nullptr);
  EXPECT_EQ(f.fake.calls, (std::vector<std::string>{"begin 512x448", "end"})) << "no pixels: still ended";
}

TEST(OverlayPresent, TheDimmedPausePresentsTheLastFrameDarkenedOnce) {
  PresentFixture f(0x00FFFFFF);
  auto overlays = std::make_unique<HostOverlays>();
  const OverlayHost host{};
  overlays_init(overlays.get(), &f.layout, nullptr, &host);
  overlays_present_dimmed(overlays.get());
  EXPECT_EQ(f.fake.calls, (std::vector<std::string>{"begin 256x224", "end"}));
  // White under black at 0x9F: 255 * (255 - 159) / 255 = 96.
  EXPECT_EQ(f.fake.at(0, 0), 0xFF606060u);
  EXPECT_EQ(f.fake.at(255, 223), 0xFF606060u);
  EXPECT_EQ(f.layout.last_frame[0], 0x00FFFFFFu) << "the last frame itself stays as it was";

  // The display goes over the dimmed picture and over every present.
  overlays_toast(overlays.get(), "X");
  f.fake.calls.clear();
  frame_present(&f.layout);
  EXPECT_EQ(f.fake.at(2, 2), 0xFF202020u) << "the toast's panel on a normal present";
  EXPECT_EQ(f.layout.last_frame[2 * 256 + 2], 0x00FFFFFFu);
}

// ---- The modal loop on SDL events ----

// The host side: pad commands into a word, and at chosen pumps the next
// events of a script.
struct FakeHost {
  uint16_t word = 0;
  int polls = 0;
  std::vector<std::vector<SDL_Event>> script;  // events pushed at each poll of the buttons
  int modal_begins = 0, modal_ends = 0;
  uint16_t extra = 0;  // buttons held besides the keys' (a pad)
};

void host_command(void* context, uint16_t command, bool pressed) {
  auto* host = static_cast<FakeHost*>(context);
  if (command < kCommandPad1First || command >= kCommandPad2First) return;
  const uint16_t bit = static_cast<uint16_t>(1u << command_pad_bit(command));
  host->word = pressed ? host->word | bit : host->word & ~bit;
}
uint16_t host_buttons(void* context) {
  auto* host = static_cast<FakeHost*>(context);
  if (host->polls < static_cast<int>(host->script.size())) {
    for (SDL_Event event : host->script[host->polls]) SDL_PushEvent(&event);
  }
  host->polls++;
  return host->word | host->extra;
}
void host_begin(void* context) { static_cast<FakeHost*>(context)->modal_begins++; }
void host_end(void* context) { static_cast<FakeHost*>(context)->modal_ends++; }

SDL_Event key_event(SDL_Keycode key, bool down) {
  SDL_Event event{};
  event.type = down ? SDL_EVENT_KEY_DOWN : SDL_EVENT_KEY_UP;
  event.key.key = key;
  event.key.down = down;
  return event;
}

class ModalBrowser : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SDL_Init(SDL_INIT_EVENTS)) << SDL_GetError();
    SDL_Event stale;
    while (SDL_PollEvent(&stale)) {
    }
    dir_ = test_scratch_dir("overlays", testing::UnitTest::GetInstance()->current_test_info()->name());
    here_ = std::make_unique<WorkIn>(dir_);
    save_dir_ensure();
    snes_set_game_info(&kDustfallGameInfo);
    ASSERT_TRUE(machine_.build(load_test_rom("state_soak")));
    input_bindings_clear(&bindings_);
    input_bind_defaults(&bindings_);
    const OverlayHost table{&host_, host_command, host_buttons, nullptr, host_begin, host_end};
    overlays_init(overlays_.get(), &present_.layout, &bindings_, &table);
  }
  void TearDown() override { SDL_Quit(); }

  std::string dir_;
  std::unique_ptr<WorkIn> here_;
  BuiltMachine machine_;
  InputBindings bindings_{};
  FakeHost host_;
  PresentFixture present_{0x00202020};
  std::unique_ptr<HostOverlays> overlays_ = std::make_unique<HostOverlays>();
};

TEST_F(ModalBrowser, KeysMoveSaveAndCloseTheBrowserAndItsButtonsStayFromTheGame) {
  // Default keys: Down moves, S is the pad's X (save), Escape closes.
  host_.script = {
      {key_event(SDLK_DOWN, true)},
      {key_event(SDLK_DOWN, false)},
      {key_event(SDLK_S, true)},
      {key_event(SDLK_S, false)},
      {key_event(SDLK_ESCAPE, true)},
  };
  host_.extra = kPadB;  // a pad button held through the whole loop, from before the menu key
  ASSERT_TRUE(overlays_open_browser(overlays_.get(), kPadB, true)) << "the SaveStateMenu command opens it";
  testing::internal::CaptureStdout();
  EXPECT_TRUE(overlays_run_browser(overlays_.get()));
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(overlay_browser_is_open(&overlays_->browser));
  EXPECT_EQ(overlays_->browser.selected, 1);
  EXPECT_TRUE(file_exists("saves/save1.sav"));
  EXPECT_STREQ(overlays_->osd.toast, "Slot 1 saved");
  EXPECT_EQ(host_.modal_begins, 1);
  EXPECT_EQ(host_.modal_ends, 1);
  EXPECT_FALSE(overlays_->modal);
  EXPECT_GE(overlays_->pumps, 5u);
  // One present a pump, each at twice the last frame's size.
  EXPECT_EQ(present_.fake.calls.size(), 2 * overlays_->pumps);
  EXPECT_EQ(present_.fake.calls.front(), "begin 512x448");

  // The pad's B, held through the loop, stays from the game until released.
  EXPECT_EQ(overlays_filter_pad(overlays_.get(), kPadB | kPadA), kPadA);
  EXPECT_EQ(overlays_filter_pad(overlays_.get(), kPadA), kPadA);
  EXPECT_EQ(overlays_filter_pad(overlays_.get(), kPadB), kPadB);
}

TEST_F(ModalBrowser, AKeyPressedAndReleasedWithinOnePumpStillActs) {
  host_.script = {
      {key_event(SDLK_S, true), key_event(SDLK_S, false)},
      {key_event(SDLK_ESCAPE, true)},
  };
  ASSERT_TRUE(overlays_open_browser(overlays_.get(), 0, true));
  testing::internal::CaptureStdout();
  EXPECT_TRUE(overlays_run_browser(overlays_.get()));
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(file_exists("saves/save0.sav")) << "the tap of S saved slot 01";
}

TEST_F(ModalBrowser, AQuitClosesTheBrowserAndEndsTheLoop) {
  SDL_Event quit{};
  quit.type = SDL_EVENT_QUIT;
  host_.script = {{}, {quit}};
  ASSERT_TRUE(overlays_open_browser(overlays_.get(), kPadSelect | kPadR, false));
  EXPECT_FALSE(overlays_run_browser(overlays_.get()));
  EXPECT_FALSE(overlay_browser_is_open(&overlays_->browser));
  EXPECT_EQ(host_.modal_ends, 1);
}

TEST_F(ModalBrowser, SlotKeysToastTheirOutcome) {
  testing::internal::CaptureStdout();
  EXPECT_FALSE(overlays_slot_command(overlays_.get(), 0, 7));
  EXPECT_STREQ(overlays_->osd.toast, "Slot 7 empty");
  // A rendered frame gives the slot key's save its picture.
  for (int i = 0; i < 256 * 224; i++) present_.layout.frame_buffer[i] = 0x00ABCDEF;
  overlays_after_frame(overlays_.get(), false, true);
  EXPECT_TRUE(overlays_slot_command(overlays_.get(), kSlotSave, 7));
  EXPECT_STREQ(overlays_->osd.toast, "Slot 7 saved");
  EXPECT_TRUE(overlays_slot_command(overlays_.get(), 0, 7));
  EXPECT_STREQ(overlays_->osd.toast, "Slot 7 loaded");
  put_bytes("saves/save8.sav", Bytes(16, 0x55));
  EXPECT_FALSE(overlays_slot_command(overlays_.get(), 0, 8));
  EXPECT_STREQ(overlays_->osd.toast, "Slot 8 load failed");
  testing::internal::GetCapturedStdout();
  std::vector<uint32_t> picture(kSaveStateThumbPixels);
  ASSERT_TRUE(savestate_read_thumbnail("saves/save7.sav", picture.data()));
  EXPECT_EQ(picture[0], 0xFFABCDEFu);

  // Turbo shows on the performance line.
  overlays_after_frame(overlays_.get(), true, false);
  EXPECT_STREQ(overlays_->osd.perf, "TURBO");
}

}  // namespace

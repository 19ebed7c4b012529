// The rewind filmstrip over a ring of a running machine (the state_soak test
// ROM): which snapshots the strip shows, its time label and position bar, its
// picture, the modal loop driven by scripted events, buttons and clock (open,
// step back, step forward, select, cancel, quit) with the machine checked
// after the choice, the pad's hold-repeat, and the filmstrip as one of the
// host's modal overlays on SDL's events.
#include "host/overlay/rewind_filmstrip.h"

#include <SDL3/SDL.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/console/frame.h"
#include "core/console/machine_state.h"
#include "core/machine/machine.h"
#include "game/dustfall_game.h"
#include "game/game_descriptor.h"
#include "host/base/game_info.h"
#include "host/config/host_config.h"
#include "host/input/input_bindings.h"
#include "host/saves/savestate_file.h"
#include "host/video/frame_layout.h"
#include "host/video/output_backend.h"
#include "tests/game/rom_fixture.h"
#include "tests/host/overlay/overlay_test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes memory_image() {
  Bytes image(savestate_save_memory(nullptr, 0));
  EXPECT_EQ(savestate_save_memory(image.data(), image.size()), image.size());
  return image;
}

// A ring of ten snapshots, one a frame, each with a thumbnail of its own
// colour (snapshot j of the full ring has colour 0xFF000000 | (10 - j) * 0x111).
class Filmstrip : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"BRINDLE_REWIND", "BRINDLE_REWIND_DEPTH", "BRINDLE_REWIND_INTERVAL"}) unsetenv(name);
    snes_set_game_info(&kDustfallGameInfo);
    snes_set_state_version(kSnesStateVersion);
    ASSERT_TRUE(machine_.build(load_test_rom("state_soak")));
    ring_ = std::make_unique<RewindRing>();
    filmstrip_ = std::make_unique<RewindFilmstrip>();
    rewind_configure(ring_.get(), true, 10, 1);
    testing::internal::CaptureStderr();
    rewind_init(ring_.get());
    testing::internal::GetCapturedStderr();
    filmstrip_init(filmstrip_.get(), ring_.get());
  }
  void TearDown() override { rewind_reset(ring_.get()); }

  void frames(int n, bool thumbs = true) {
    testing::internal::CaptureStderr();
    for (int i = 0; i < n; i++) {
      snes_run_frame((frame_++ * 0x9E3779B1u) >> 8 & 0xFFFFFF);
      if (thumbs) {
        std::vector<uint32_t> picture(256 * 224, 0x00000111u * frame_);
        rewind_capture_thumb(ring_.get(), picture.data(), 256, 224);
      }
      rewind_capture(ring_.get());
      images_.push_back(memory_image());
    }
    testing::internal::GetCapturedStderr();
  }
  // The image of snapshot j, newest first.
  const Bytes& image_of(int j) const { return images_[images_.size() - 1 - j]; }

  BuiltMachine machine_;
  std::unique_ptr<RewindRing> ring_;
  std::unique_ptr<RewindFilmstrip> filmstrip_;
  std::vector<Bytes> images_;
  uint32_t frame_ = 0;
};

TEST_F(Filmstrip, TheStripShowsSixSnapshotsAroundTheBrowsedOne) {
  struct Case {
    int count, position, interval;
    int cells[kFilmstripCells];
    const char* label;
    int progress;
  };
  const Case cases[] = {
      {3, 0, 6, {-1, -1, -1, 2, 1, 0}, "-0.0S", 488},
      {10, 0, 6, {5, 4, 3, 2, 1, 0}, "-0.0S", 488},
      {10, 3, 6, {5, 4, 3, 2, 1, 0}, "-0.3S", 326},
      {10, 6, 6, {8, 7, 6, 5, 4, 3}, "-0.6S", 163},
      {10, 9, 6, {9, 8, 7, 6, 5, 4}, "-0.9S", 2},
      {11, 10, 6, {10, 9, 8, 7, 6, 5}, "-1.0S", 2},
      {20, 17, 7, {19, 18, 17, 16, 15, 14}, "-2.0S", 52},  // 1.983 s: the tenths round up into the seconds
      {240, 239, 60, {239, 238, 237, 236, 235, 234}, "-239.0S", 2},
      {2, 1, 1, {-1, -1, -1, -1, 1, 0}, "-0.0S", 2},
  };
  for (const Case& c : cases) {
    RewindRing ring;
    ring.count = c.count;
    ring.position = c.position;
    ring.interval = c.interval;
    for (int cell = 0; cell < kFilmstripCells; cell++) {
      EXPECT_EQ(filmstrip_cell_snapshot(&ring, cell), c.cells[cell])
          << c.count << " snapshots at " << c.position << ", cell " << cell;
    }
    char label[32];
    filmstrip_time_label(&ring, label, sizeof label);
    EXPECT_STREQ(label, c.label) << c.count << " snapshots at " << c.position;
    EXPECT_EQ(filmstrip_progress_width(&ring), c.progress) << c.count << " snapshots at " << c.position;
  }
}

TEST_F(Filmstrip, ThePictureFramesTheBrowsedSnapshotAndShowsEachThumbnail) {
  const uint32_t* pixels = nullptr;
  int width = -1, height = -1;
  frames(1, false);
  frames(2);
  EXPECT_FALSE(rewind_get_canvas(filmstrip_.get(), &pixels, &width, &height)) << "not browsing";
  EXPECT_EQ(pixels, nullptr);
  EXPECT_EQ(width, 0);
  ASSERT_TRUE(rewind_open_browse(ring_.get()));
  rewind_step(ring_.get(), -1);  // snapshot 1, in cell 4
  ASSERT_TRUE(rewind_get_canvas(filmstrip_.get(), &pixels, &width, &height));
  ASSERT_EQ(width, kFilmstripWidth);
  ASSERT_EQ(height, kFilmstripHeight);
  auto at = [&](int x, int y) { return pixels[y * kFilmstripWidth + x]; };

  EXPECT_EQ(at(0, 0), 0xE0101014u);
  EXPECT_EQ(at(5, 140), 0xFF171B25u) << "footer";
  EXPECT_EQ(at(12, 30), 0xFFE0E0E0u) << "bar, lit";
  EXPECT_EQ(at(12 + 243, 30), 0xFFE0E0E0u) << "half lit at the middle of three";
  EXPECT_EQ(at(12 + 244, 30), 0xFF303030u) << "bar, track";
  // Cells 0 to 2 hold nothing; cell 3 (x 245) the oldest, without a
  // thumbnail; cell 4 (x 323) the browsed one; cell 5 (x 401) the newest.
  EXPECT_EQ(at(11, 41), 0xE0101014u);
  EXPECT_EQ(at(167 + 10, 60), 0xE0101014u);
  EXPECT_EQ(at(245, 41), 0xFF404048u);
  EXPECT_EQ(at(246 + 30, 42 + 30), 0xFF202028u) << "no thumbnail";
  EXPECT_EQ(at(323, 41), 0xFFFFFFFFu);
  EXPECT_EQ(at(324, 42), 0xFFFFFFFFu) << "two pixels thick";
  EXPECT_EQ(at(323 + 30, 104), 0xFFFFFFFFu);
  EXPECT_EQ(at(323 + 30, 105), 0xFFFFFFFFu);
  EXPECT_EQ(at(325 + 30, 43 + 30), 0xFF000222u) << "thumbnail of frame 2";
  EXPECT_EQ(at(401, 41), 0xFF404048u);
  EXPECT_EQ(at(402, 42), 0xFF000333u) << "thumbnail of frame 3, one pixel in";
  EXPECT_EQ(at(402 + 30, 104), 0xFF000333u);
  EXPECT_EQ(at(402 + 30, 105), 0xFF404048u);
  EXPECT_EQ(at(401 + 74, 60), 0xE0101014u) << "nothing past the last cell";

  // The title, the label right-aligned at 500, the footer's help.
  constexpr uint32_t kPaper = 0xE0101014, kFooter = 0xFF171B25, kText = 0xFFE2E5EB;
  EXPECT_TRUE(shows_text(pixels, kFilmstripWidth, 12, 10, "REWIND", 0xFFFFD24D, kPaper, 2));
  EXPECT_TRUE(shows_text(pixels, kFilmstripWidth, 500 - 5 * 16, 10, "-0.0S", kText, kPaper, 2));
  EXPECT_TRUE(shows_text(pixels, kFilmstripWidth, 36, 150, "SELECT", kText, kFooter, 1));
  EXPECT_TRUE(shows_text(pixels, kFilmstripWidth, 144, 150, "BACK", kText, kFooter, 1));
  EXPECT_EQ(at(12 + 9, 145 + 9 - 9), 0xFF6BE06Bu) << "badge A";
  EXPECT_EQ(at(120 + 9, 145 + 9 - 9), 0xFFFF6B6Bu) << "badge B";
}

// ---- The modal loop, scripted ----

// One pump of the script: the keys pressed, the buttons held, the clock.
struct Pump {
  std::vector<SDL_Keycode> keys;
  uint32_t buttons;
  uint64_t now_ms;
  bool quit;
};

struct ScriptedHost {
  std::vector<Pump> script;
  uint32_t buttons_at_open;
  bool opened = false;
  size_t pump = 0;  // the pump the loop is in
  int presents = 0;
  uint32_t slept_ms = 0;
  bool ran_out = false;

  const Pump& current() {
    if (pump >= script.size()) {
      ran_out = true;
      static const Pump quit{{}, 0, 0, true};
      return quit;
    }
    return script[pump];
  }
};

bool scripted_pump(void* context, void (*on_key)(void*, SDL_Keycode), void* filmstrip) {
  ScriptedHost* host = static_cast<ScriptedHost*>(context);
  const Pump& step = host->current();
  for (SDL_Keycode key : step.keys) on_key(filmstrip, key);
  return !step.quit;
}
uint32_t scripted_buttons(void* context) {
  ScriptedHost* host = static_cast<ScriptedHost*>(context);
  if (!host->opened) {  // asked once as the loop opens
    host->opened = true;
    return host->buttons_at_open;
  }
  return host->current().buttons;
}
uint64_t scripted_now(void* context) { return static_cast<ScriptedHost*>(context)->current().now_ms; }
void scripted_present(void* context, const uint32_t* canvas, int width, int height) {
  EXPECT_NE(canvas, nullptr);
  EXPECT_EQ(width, kFilmstripWidth);
  EXPECT_EQ(height, kFilmstripHeight);
  static_cast<ScriptedHost*>(context)->presents++;
}
void scripted_sleep(void* context, uint32_t ms) {
  ScriptedHost* host = static_cast<ScriptedHost*>(context);
  host->slept_ms += ms;
  host->pump++;
}

constexpr uint32_t kLeft = kFilmstripPadLeft, kRight = kFilmstripPadRight, kA = kFilmstripPadA, kB = kFilmstripPadB;

TEST_F(Filmstrip, TheModalLoopScrubsAndLoadsTheChosenSnapshotOrLeavesTheMachine) {
  struct Case {
    const char* name;
    uint32_t buttons_at_open;
    std::vector<Pump> script;
    int chosen;  // the snapshot the machine is left at; -1: the machine as it was
    uint32_t pumps;
  };
  const Case cases[] = {
      {"B cancels", 0, {{{}, 0, 0, false}, {{}, kB, 8, false}}, -1, 2},
      {"Escape cancels after scrubbing", 0, {{{}, kLeft, 0, false}, {{SDLK_ESCAPE}, 0, 8, false}}, -1, 2},
      {"two steps back and A",
       0,
       {{{}, kLeft, 0, false}, {{}, 0, 8, false}, {{}, kLeft, 16, false}, {{}, 0, 24, false}, {{}, kA, 32, false}},
       2,
       5},
      {"back three, forward one on the keys, Enter",
       0,
       {{{SDLK_LEFT, SDLK_LEFT}, 0, 0, false}, {{SDLK_LEFT}, 0, 8, false}, {{SDLK_RIGHT, SDLK_RETURN}, 0, 16, false}},
       2,
       3},
      {"Space commits the newest", 0, {{{SDLK_SPACE}, 0, 0, false}}, 0, 1},
      {"back past the oldest stays at the oldest",
       0,
       {{{SDLK_LEFT, SDLK_LEFT, SDLK_LEFT, SDLK_LEFT, SDLK_LEFT, SDLK_LEFT, SDLK_LEFT, SDLK_LEFT, SDLK_LEFT, SDLK_LEFT,
          SDLK_LEFT, SDLK_LEFT},
         0,
         0,
         false},
        {{}, kA, 8, false}},
       9,
       2},
      {"an arrow key that drives the pad steps once",
       0,
       {{{SDLK_LEFT}, kLeft, 0, false}, {{SDLK_LEFT}, kLeft, 8, false}, {{}, 0, 16, false}, {{}, kA, 24, false}},
       1,
       4},
      {"A held as it opens is no press", kA, {{{}, kA, 0, false}, {{}, 0, 8, false}, {{}, kB, 16, false}}, -1, 3},
      {"a quit closes without a load", 0, {{{}, kLeft, 0, false}, {{}, 0, 8, true}}, -1, 1},
  };
  for (const Case& c : cases) {
    rewind_reset(ring_.get());
    testing::internal::CaptureStderr();
    rewind_init(ring_.get());
    testing::internal::GetCapturedStderr();
    images_.clear();
    frames(12);
    ASSERT_EQ(ring_->count, 10);
    const Bytes before = memory_image();
    const uint64_t epoch = snes_state_epoch();
    const int head = ring_->head;

    ScriptedHost host{c.script, c.buttons_at_open};
    const FilmstripHostOps ops{&host, scripted_pump, scripted_buttons, scripted_now, scripted_present, scripted_sleep};
    ASSERT_TRUE(rewind_open_browse(ring_.get())) << c.name;
    testing::internal::CaptureStderr();
    const bool loaded = rewind_run(filmstrip_.get(), &ops);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(host.ran_out) << c.name << ": the loop went on past its script";
    EXPECT_FALSE(rewind_is_browsing(ring_.get())) << c.name;
    EXPECT_EQ(filmstrip_->pumps, c.pumps) << c.name;
    EXPECT_EQ(loaded, c.chosen >= 0) << c.name;
    if (c.chosen >= 0) {
      EXPECT_TRUE(memory_image() == image_of(c.chosen)) << c.name << ": the machine of snapshot " << c.chosen;
      EXPECT_EQ(ring_->count, 10 - c.chosen) << c.name;
      EXPECT_EQ(snes_state_epoch(), epoch + 1) << c.name;
    } else {
      EXPECT_TRUE(memory_image() == before) << c.name << ": the machine as it was";
      EXPECT_EQ(ring_->count, 10) << c.name;
      EXPECT_EQ(ring_->head, head) << c.name;
      EXPECT_EQ(snes_state_epoch(), epoch) << c.name;
    }
    EXPECT_NE(said.find("rewind filmstrip OPEN - guest frozen until it closes (pad B, or Escape; Left/Right scrub, A "
                        "or Enter commits)"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("rewind filmstrip CLOSED after " + std::to_string(c.pumps) + " pumps - guest resuming"),
              std::string::npos)
        << said;
  }
}

// Left held: one step at once, the next after 350 ms, then one every 90 ms
// at most; Right and Left held together repeat nothing.
TEST_F(Filmstrip, AHeldDirectionRepeatsAfter350MsThenEvery90) {
  frames(12);
  ASSERT_TRUE(rewind_open_browse(ring_.get()));
  struct Step {
    uint32_t buttons;
    uint64_t now_ms;
    int position;
  };
  const Step steps[] = {
      // The press steps at once, then nothing before 350 ms.
      {kLeft, 1000, 1},
      {kLeft, 1008, 1},
      {kLeft, 1349, 1},
      // The first repeat, then one every 90 ms; a late pump steps once.
      {kLeft, 1350, 2},
      {kLeft, 1439, 2},
      {kLeft, 1440, 3},
      {kLeft, 1530, 4},
      {kLeft, 1700, 5},
      {kLeft, 1710, 5},
      // Right's press steps; both held repeat nothing.
      {kLeft | kRight, 1800, 4},
      {kLeft | kRight, 2500, 4},
      // Left alone again is a new hold.
      {kLeft, 2508, 4},
      {kLeft, 2857, 4},
      {kLeft, 2858, 5},
      {0, 2866, 5},
      {kRight, 2874, 4},
      {kRight, 3224, 3},
  };
  for (const Step& step : steps) {
    filmstrip_on_pad(filmstrip_.get(), step.buttons, step.now_ms);
    EXPECT_EQ(ring_->position, step.position) << "at " << step.now_ms;
  }
  rewind_close(ring_.get());
}

// ---- As one of the host's modal overlays ----

struct FakeBackend {
  std::vector<uint32_t> buffer;
  int width = 0, height = 0;
  int presents = 0;
};
void fake_begin(void* context, int width, int height, uint32_t** pixels, int* pitch) {
  auto* fake = static_cast<FakeBackend*>(context);
  fake->width = width;
  fake->height = height;
  fake->buffer.assign(static_cast<size_t>(width) * height, 0xDEADBEEF);
  *pixels = fake->buffer.data();
  *pitch = width * 4;
}
void fake_end(void* context) { static_cast<FakeBackend*>(context)->presents++; }
void fake_size(void*, int* width, int* height) {
  *width = 640;
  *height = 480;
}

// The host's side: the pads' keys into a word, a script of events pushed as
// the buttons are asked for.
constexpr uint8_t kPadBitOfButton[12] = {4, 5, 6, 7, 2, 3, 8, 0, 9, 1, 10, 11};
struct OverlayHostSide {
  uint16_t word = 0;
  uint16_t extra = 0;  // held on a pad through the whole loop
  size_t polls = 0;
  std::vector<std::vector<SDL_Event>> script;
  int begins = 0, ends = 0;
};
void side_command(void* context, uint16_t command, bool pressed) {
  auto* side = static_cast<OverlayHostSide*>(context);
  if (command < kCommandPad1First || command >= kCommandPad2First) return;
  const uint16_t bit = static_cast<uint16_t>(1u << kPadBitOfButton[command - kCommandPad1First]);
  side->word = pressed ? side->word | bit : side->word & ~bit;
}
uint16_t side_buttons(void* context) {
  auto* side = static_cast<OverlayHostSide*>(context);
  if (side->polls < side->script.size()) {
    for (SDL_Event event : side->script[side->polls]) SDL_PushEvent(&event);
  }
  side->polls++;
  return side->word | side->extra;
}
void side_begin(void* context) { static_cast<OverlayHostSide*>(context)->begins++; }
void side_end(void* context) { static_cast<OverlayHostSide*>(context)->ends++; }

SDL_Event key_event(SDL_Keycode key, bool down) {
  SDL_Event event{};
  event.type = down ? SDL_EVENT_KEY_DOWN : SDL_EVENT_KEY_UP;
  event.key.key = key;
  event.key.down = down;
  return event;
}

TEST_F(Filmstrip, AsAModalOverlayItTakesTheKeysAndKeepsHeldButtonsFromTheGame) {
  ASSERT_TRUE(SDL_Init(SDL_INIT_EVENTS)) << SDL_GetError();
  SDL_Event stale;
  while (SDL_PollEvent(&stale)) {
  }
  GameDescriptor descriptor{};
  HostConfig config{};
  config_set_defaults(&config);
  FakeBackend fake;
  const OutputBackend table{&fake, nullptr, nullptr, fake_size, fake_begin, fake_end, nullptr};
  FrameLayout layout{};
  frame_layout_init(&layout, &descriptor, &config, &table, nullptr, nullptr);
  for (int i = 0; i < 256 * 224; i++) layout.frame_buffer[i] = 0x00204060;
  frame_present(&layout);
  InputBindings bindings{};
  input_bindings_clear(&bindings);
  input_bind_defaults(&bindings);
  OverlayHostSide side;
  const OverlayHost host{&side, side_command, side_buttons, nullptr, side_begin, side_end};
  auto overlays = std::make_unique<HostOverlays>();
  overlays_init(overlays.get(), &layout, &bindings, &host);

  frames(12);
  // The arrow key is player 1's Left in the key map: each press is one step,
  // whether the pad or the key callback sees it first; Return commits.
  side.script = {
      {},
      {key_event(SDLK_LEFT, true)},
      {key_event(SDLK_LEFT, false)},
      {key_event(SDLK_LEFT, true), key_event(SDLK_LEFT, false)},
      {key_event(SDLK_RETURN, true)},
  };
  side.extra = kFilmstripPadB;  // held as the Rewind key went down: no press inside
  fake.presents = 0;
  ASSERT_TRUE(rewind_open_browse(ring_.get()));
  testing::internal::CaptureStderr();
  EXPECT_TRUE(overlays_run_filmstrip(overlays.get(), filmstrip_.get()));
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(rewind_is_browsing(ring_.get()));
  EXPECT_TRUE(memory_image() == image_of(2)) << "two snapshots back";
  EXPECT_EQ(ring_->count, 8);
  EXPECT_EQ(side.begins, 1);
  EXPECT_EQ(side.ends, 1);
  EXPECT_FALSE(overlays->modal);
  EXPECT_EQ(overlays->pumps, filmstrip_->pumps);
  EXPECT_EQ(fake.presents, static_cast<int>(filmstrip_->pumps) - 1) << "a present a pump but the last";
  ASSERT_EQ(fake.width, 512);
  ASSERT_EQ(fake.height, 448);
  EXPECT_EQ(fake.buffer[5 * 512 + 5], 0x00204060u) << "the last frame above the strip";
  EXPECT_EQ(fake.buffer[440 * 512 + 20], 0xFF171B25u) << "the strip's footer at the bottom";
  // B stays from the game until it is released.
  EXPECT_EQ(overlays_filter_pad(overlays.get(), kFilmstripPadB | kFilmstripPadA), kFilmstripPadA);
  EXPECT_EQ(overlays_filter_pad(overlays.get(), 0), 0);
  EXPECT_EQ(overlays_filter_pad(overlays.get(), kFilmstripPadB), kFilmstripPadB);

  // A quit ends it without a load.
  SDL_Event quit{};
  quit.type = SDL_EVENT_QUIT;
  side.script = {{}, {quit}};
  side.polls = 0;
  side.extra = 0;
  frames(3);
  const Bytes before = memory_image();
  ASSERT_TRUE(rewind_open_browse(ring_.get()));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(overlays_run_filmstrip(overlays.get(), filmstrip_.get()));
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(rewind_is_browsing(ring_.get()));
  EXPECT_TRUE(memory_image() == before);
  EXPECT_EQ(side.ends, 2);
  SDL_Quit();
}

}  // namespace

/*
 * Checks how the size of a game's frame is chosen and how the finished frame reaches the output.
 * The layout tests feed sizes through a descriptor hook and read back the layout and the picture
 * processor's target. The present tests replace the output with a fake table of callbacks that
 * logs begin and end and lends a buffer whose rows are wider than the frame. Presenting runs from
 * begin through compose or copy and the overlay to end, and keeps the last frame apart from the
 * overlay. The hooks are plain functions, so tests pass values to them through globals or a
 * context pointer.
 */
#include "host/video/frame_layout.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/ppu/ppu.h"
#include "game/game_descriptor.h"
#include "host/config/host_config.h"
#include "host/video/output_backend.h"

namespace {

// The frame size a descriptor's layout hook asks for.
int32_t g_hook_width, g_hook_height;
// Ignores the window size it is given, so the size asked for depends only on the table row under
// test.
void layout_hook(int32_t, int32_t, int32_t* width, int32_t* height) {
  *width = g_hook_width;
  *height = g_hook_height;
}

// A frame wider than 256 in widescreen gets half the extra width as margin on each side: (800 -
// 256) / 2 = 272, with a pitch of 800 * 4 = 3200 bytes. Sizes out of range fall back to 256x224,
// and the rows on either side of a limit, such as 800 and 801, pin down where it lies. Without
// widescreen the margin and flags stay 0 even for a 1024 wide frame, and the pitch stays 1024
// bytes.
TEST(FrameLayout, FrameSizeMarginAndThePictureProcessorsTarget) {
  struct Case {
    const char* what;
    bool widescreen;
    int32_t hook_width, hook_height;  // 0, 0: no hook
    bool new_renderer, no_sprite_limits;
    int width, height, margin;
    uint32_t pitch, flags;
  };
  const Case cases[] = {
      {"plain: flags 0 whatever the settings say", false, 0, 0, true, true, 256, 224, 0, 1024, 0},
      {"widescreen, 800 wide", true, 800, 224, false, false, 800, 224, 272, 3200, kPpuRenderOptimized},
      {"widescreen with the settings' flags", true, 512, 224, false, true, 512, 224, 128, 2048,
       kPpuRenderOptimized | kPpuRenderNoSpriteLimits},
      {"widescreen at 256: no margin", true, 256, 224, true, false, 256, 224, 0, 1024, kPpuRenderOptimized},
      {"widescreen too wide", true, 801, 224, true, true, 256, 224, 0, 1024,
       kPpuRenderOptimized | kPpuRenderNoSpriteLimits},
      {"widescreen narrower than the console", true, 200, 224, false, false, 256, 224, 0, 1024, 0},
      {"height 0", false, 256, 0, false, false, 256, 224, 0, 1024, 0},
      {"height 241", false, 256, 241, false, false, 256, 224, 0, 1024, 0},
      {"height 240", false, 256, 240, false, false, 256, 240, 0, 1024, 0},
      {"plain, 1024 wide", false, 1024, 224, false, false, 1024, 224, 0, 1024, 0},
      {"plain, 1025 wide", false, 1025, 224, false, false, 256, 224, 0, 1024, 0},
  };
  for (const Case& c : cases) {
    GameDescriptor descriptor{};
    descriptor.widescreen = c.widescreen;
    // One nonzero value is enough to install the hook, so that the height 0 row really asks for
    // 256x0 instead of running without a hook.
    if (c.hook_width != 0 || c.hook_height != 0) descriptor.layout = layout_hook;
    g_hook_width = c.hook_width;
    g_hook_height = c.hook_height;
    HostConfig config{};
    config_set_defaults(&config);
    config.new_renderer = c.new_renderer;
    config.no_sprite_limits = c.no_sprite_limits;
    auto ppu = std::make_unique<PpuState>();
    FrameLayout layout;
    // The backend table is null here, so a layout has to be worked out without an output to ask
    // for its size.
    frame_layout_init(&layout, &descriptor, &config, nullptr, nullptr, ppu.get());
    frame_layout(&layout);
    EXPECT_EQ(layout.width, c.width) << c.what;
    EXPECT_EQ(layout.height, c.height) << c.what;
    EXPECT_EQ(layout.margin, c.margin) << c.what;
    EXPECT_EQ(layout.margin_active, c.margin != 0) << c.what;
    EXPECT_EQ(ppu->pixels, layout.frame_buffer) << c.what;
    // The pitch is in bytes and follows the picture processor's row, not the layout's width: the
    // plain 1024 wide row still expects 256 * 4.
    EXPECT_EQ(ppu->pitch, c.pitch) << c.what;
    EXPECT_EQ(ppu->render_flags, c.flags) << c.what;
    EXPECT_EQ(ppu->margin, c.margin) << c.what;
    // The picture processor's widest row stays inside the host frame buffer.
    EXPECT_LE(static_cast<size_t>(c.height - 1) * c.pitch / 4 + 256 + 2 * c.margin,
              static_cast<size_t>(kHostFrameMaxPixels))
        << c.what;
  }
}

// A backend that records what it was asked and hands out a buffer of its
// own with a pitch wider than the frame.
struct FakeBackend {
  // Begin and end are logged as text in the order they arrive, so one vector comparison checks the
  // order, the count and the frame size.
  std::vector<std::string> calls;
  // When false, begin hands out a null pointer and a pitch of 0 but still logs the call.
  bool give_pixels = true;
  int output_width = 640, output_height = 480;
  int pitch_pixels = 0;
  std::vector<uint32_t> buffer;
};

void fake_size(void* context, int* width, int* height) {
  auto* fake = static_cast<FakeBackend*>(context);
  *width = fake->output_width;
  *height = fake->output_height;
}
void fake_begin(void* context, int width, int height, uint32_t** pixels, int* pitch) {
  auto* fake = static_cast<FakeBackend*>(context);
  fake->calls.push_back("begin " + std::to_string(width) + "x" + std::to_string(height));
  // Seven extra words per row, 263 for a 256 wide frame, make a copy that assumes tightly packed
  // rows land in the wrong place.
  fake->pitch_pixels = width + 7;
  // Refilled on every begin, so words the present did not write can be recognised and nothing
  // carries over from an earlier frame.
  fake->buffer.assign(static_cast<size_t>(fake->pitch_pixels) * height, 0xDEADBEEF);
  *pixels = fake->give_pixels ? fake->buffer.data() : nullptr;
  *pitch = fake->give_pixels ? fake->pitch_pixels * 4 : 0;
}
void fake_end(void* context) { static_cast<FakeBackend*>(context)->calls.push_back("end"); }

// The table keeps a pointer to the fake as its context, so the fake must outlive the table and any
// layout using it. The entries are positional, and the null ones are callbacks these tests supply
// no function for.
OutputBackend fake_table(FakeBackend* fake) {
  return OutputBackend{fake, nullptr, nullptr, fake_size, fake_begin, fake_end, nullptr};
}

int g_compose_answer;
// Paints the whole target before it answers, even when the answer is 0. The declining case
// therefore also proves that the plain frame replaces what a hook left behind.
int compose_hook(const GameComposeContext* context) {
  for (int row = 0; row < context->height; row++) {
    // The pitch counts bytes, so the row step is taken on a byte pointer before going back to
    // pixels.
    uint32_t* line = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(context->target) + row * context->pitch);
    for (int x = 0; x < context->width; x++) line[x] = 0x00123456;
  }
  return g_compose_answer;
}

TEST(FramePresent, CopiesTheFrameAtTheBackendsPitchAndKeepsIt) {
  struct Case {
    const char* what;
    bool hook;
    int answer;
    // Named for the origin but compared with every pixel of the frame.
    uint32_t expected_at_origin;  // 0: the frame's own pixel
  };
  const Case cases[] = {
      {"plain copy", false, 0, 0},
      {"compose hook that composes", true, 1, 0x00123456},
      {"compose hook that declines", true, 0, 0},
  };
  for (const Case& c : cases) {
    GameDescriptor descriptor{};
    if (c.hook) descriptor.compose = compose_hook;
    g_compose_answer = c.answer;
    HostConfig config{};
    config_set_defaults(&config);
    FakeBackend fake;
    const OutputBackend table = fake_table(&fake);
    FrameLayout layout;
    frame_layout_init(&layout, &descriptor, &config, &table, nullptr, nullptr);
    // The multiplier is odd, so the low 24 bits differ for all 57344 pixels and a shifted row or
    // column shows up. The mask clears the top byte, so no pixel can equal the buffer's 0xDEADBEEF
    // fill.
    for (int i = 0; i < 256 * 224; i++) layout.frame_buffer[i] = static_cast<uint32_t>(i * 2654435761u) & 0xFFFFFF;
    // Presented straight after init, without a call to frame_layout, so init alone must leave a
    // usable 256x224 layout.
    frame_present(&layout);
    ASSERT_EQ(fake.calls, (std::vector<std::string>{"begin 256x224", "end"})) << c.what;
    for (int row = 0; row < 224; row++) {
      for (int x = 0; x < 256; x++) {
        const uint32_t want = c.expected_at_origin != 0 ? c.expected_at_origin : layout.frame_buffer[row * 256 + x];
        // The two sides step rows differently: 263 words in the fake's buffer, 256 in the frame
        // buffer.
        ASSERT_EQ(fake.buffer[static_cast<size_t>(row) * fake.pitch_pixels + x], want)
            << c.what << " " << x << "," << row;
        // The kept frame is packed at 256 words a row and holds what was shown, which is the
        // hook's picture when it composed one.
        ASSERT_EQ(layout.last_frame[row * 256 + x], want) << c.what;
      }
      // Nothing beyond the frame's width is written.
      ASSERT_EQ(fake.buffer[static_cast<size_t>(row) * fake.pitch_pixels + 256], 0xDEADBEEF) << c.what;
    }
    EXPECT_EQ(layout.last_frame_width, 256);
    EXPECT_EQ(layout.last_frame_height, 224);
    EXPECT_EQ(layout.last_output_width, 640);
  }
}

// Marks the last pixel of each row it is handed.
void mark_rows(void* context, uint32_t* pixels, int pitch, int width, int height) {
  *static_cast<int*>(context) += 1;
  // Reaches each row through the pitch it was handed, so the marks land in the right column only
  // if that is the output's own pitch.
  for (int row = 0; row < height; row++) {
    reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(pixels) + row * pitch)[width - 1] = 0x00ABCDEF;
  }
}

// The overlay must be drawn after the last frame has been kept, or be kept out of it in some other
// way, because the kept copy has to show the game's picture alone.
TEST(FramePresent, TheOverlayHookDrawsOnTheOutputButNotOnTheLastFrame) {
  GameDescriptor descriptor{};
  HostConfig config{};
  config_set_defaults(&config);
  FakeBackend fake;
  const OutputBackend table = fake_table(&fake);
  FrameLayout layout;
  frame_layout_init(&layout, &descriptor, &config, &table, nullptr, nullptr);
  int calls = 0;
  layout.draw_overlay = mark_rows;
  layout.overlay_context = &calls;
  // Pixel 255 ends row 0, exactly where the overlay writes its mark, so the output and the kept
  // frame must differ there.
  layout.frame_buffer[255] = 0x00010203;
  frame_present(&layout);
  EXPECT_EQ(calls, 1);
  for (int row = 0; row < 224; row++) {
    ASSERT_EQ(fake.buffer[static_cast<size_t>(row) * fake.pitch_pixels + 255], 0x00ABCDEFu) << row;
  }
  EXPECT_EQ(layout.last_frame[255], 0x00010203u);
  // With a null pointer from begin the hook must not run, since it would write through that
  // pointer; the count stays at 1.
  fake.give_pixels = false;
  frame_present(&layout);
  EXPECT_EQ(calls, 1) << "no pixels, nothing to draw on";
}

// An output may have no pixels to give for a frame. Every begin still needs its end, and the kept
// frame stays at the last one that was really shown.
TEST(FramePresent, NoPixelsStillEndsTheFrameAndKeepsTheLastOne) {
  GameDescriptor descriptor{};
  HostConfig config{};
  config_set_defaults(&config);
  FakeBackend fake;
  const OutputBackend table = fake_table(&fake);
  FrameLayout layout;
  frame_layout_init(&layout, &descriptor, &config, &table, nullptr, nullptr);
  layout.frame_buffer[0] = 0x00010203;
  frame_present(&layout);
  ASSERT_EQ(layout.last_frame[0], 0x00010203u);
  // A new value in the frame buffer tells a kept frame from one copied again: the old 0x00010203
  // must remain.
  layout.frame_buffer[0] = 0x00FFFFFF;
  fake.give_pixels = false;
  frame_present(&layout);
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"begin 256x224", "end", "begin 256x224", "end"}));
  EXPECT_EQ(layout.last_frame[0], 0x00010203u);
}

TEST(FramePresent, TheLastPositiveOutputSizeStandsInForAnUnreadableOne) {
  g_hook_width = g_hook_height = 0;
  int32_t seen_width = -1, seen_height = -1;
  // A lambda without captures converts to a plain function pointer, but it cannot reach the test's
  // locals. Static storage needs no capture, so the addresses go through this array.
  static int32_t* seen[2];
  seen[0] = &seen_width;
  seen[1] = &seen_height;
  GameDescriptor descriptor{};
  // Records the window size and leaves the requested frame size unwritten.
  descriptor.layout = [](int32_t window_width, int32_t window_height, int32_t*, int32_t*) {
    *seen[0] = window_width;
    *seen[1] = window_height;
  };
  HostConfig config{};
  config_set_defaults(&config);
  FakeBackend fake;
  const OutputBackend table = fake_table(&fake);
  FrameLayout layout;
  frame_layout_init(&layout, &descriptor, &config, &table, nullptr, nullptr);
  // Gives the layout a positive size, 640x480, to remember before the output starts to report 0x0.
  frame_layout(&layout);
  EXPECT_EQ(seen_width, 640);
  fake.output_width = fake.output_height = 0;
  frame_layout(&layout);
  EXPECT_EQ(seen_width, 640);
  EXPECT_EQ(seen_height, 480);
}

}  // namespace

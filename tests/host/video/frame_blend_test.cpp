/*
 * Checks the blending of each frame with the one before it, from single pixel averages up to the
 * host's on/off setting. The average is checked first against hand-worked values, because the
 * helper that builds expected frames calls that same function. A blend state then takes frames
 * through advance, which blends and stores, and again, which blends and stores nothing; both
 * return 1 when they blended and 0 when the frame was left as it came. The later tests cover what
 * empties the store: a reset, a new frame size and a change of the setting.
 */
#include "host/video/frame_blend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "host/config/host_config.h"

namespace {

// Expected values are written out by hand so that they do not depend on the function. In the last
// row the bytes give (0x12 + 0xEE) / 2 = 0x80, (0xAB + 0x01) / 2 = 0x56 and (0x34 + 0x56) / 2 =
// 0x45.
TEST(FrameBlendAverage, HandComputedPixels) {
  struct Case {
    uint32_t a, b, expected;
  };
  const Case cases[] = {
      {0x00FF0000, 0x000000FF, 0x007F007F},
      {0x00010101, 0x00020202, 0x00010101},  // the fraction is dropped
      {0x00FFFFFF, 0x00FFFFFF, 0x00FFFFFF},  // full weight of both ends stays
      {0x00000000, 0x00000000, 0x00000000},
      {0x00FFFFFF, 0x00000000, 0x007F7F7F},  // no carry from one byte into the next
      {0xFF000000, 0x00000000, 0x7F000000},  // the top byte is averaged like the others
      {0x00010001, 0x00000100, 0x00000000},  // each odd 1 alone rounds down
      {0x00808080, 0x007F7F7F, 0x007F7F7F},
      {0x0012AB34, 0x00EE0156, 0x00805645},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(frame_blend_average(c.a, c.b), c.expected) << std::hex << c.a << " " << c.b;
    // Swapping the arguments must change nothing, so neither the stored nor the new frame is
    // favoured in rounding.
    EXPECT_EQ(frame_blend_average(c.b, c.a), c.expected) << std::hex << c.b << " " << c.a;
  }
}

// Runs all 65536 byte pairs in each of the four byte positions. ASSERT stops at the first mismatch
// instead of printing one for every pair that follows.
TEST(FrameBlendAverage, EveryBytePairInEveryLaneIsItsHalfSumRoundedDown) {
  for (int lane = 0; lane < 4; lane++) {
    const int shift = 8 * lane;
    for (uint32_t a = 0; a < 256; a++) {
      for (uint32_t b = 0; b < 256; b++) {
        // Neighbouring lanes hold 0xFF and 0x00, where a carry or a stray
        // bit would show.
        const uint32_t around = 0x00FF00FFu & ~(0xFFu << shift);
        // The shifts bind tighter than the bitwise or, so each side is a lane value merged with
        // its surroundings. The neighbours' expected bytes come from the function itself: for lane
        // 1 they are 0x007F007F, the halves of 0x00FF00FF.
        ASSERT_EQ(frame_blend_average(a << shift | around, b << shift),
                  ((a + b) / 2) << shift | frame_blend_average(around, 0))
            << lane << " " << a << " " << b;
      }
    }
  }
}

// Frees the state when the test scope ends, which includes the early return a failed ASSERT makes.
struct BlendDeleter {
  void operator()(FrameBlendState* state) const { frame_blend_destroy(state); }
};
using BlendPtr = std::unique_ptr<FrameBlendState, BlendDeleter>;

// Rows of seven pixels: one run of four blended together and three alone.
constexpr int kWidth = 7, kHeight = 2, kPitchPixels = 9;  // two padding words per row
// Fills the two words after each row. Comparing whole vectors then also catches a write past the
// seventh pixel.
constexpr uint32_t kPadding = 0xDEADBEEF;

// A frame of kWidth x kHeight pixels scrambled from `seed`, so that every
// byte, odd or even, differs from pixel to pixel and from one seed's frame
// to another's; rows kPitchPixels apart with padding after each.
std::vector<uint32_t> frame_of(uint32_t seed) {
  // Everything starts as padding and only the pixels are overwritten, which leaves words 7, 8, 16
  // and 17 of the 18 as they are.
  std::vector<uint32_t> frame(kPitchPixels * kHeight, kPadding);
  for (int row = 0; row < kHeight; row++) {
    for (int x = 0; x < kWidth; x++) {
      // Numbers the pixels without a gap across rows: row 1, x 0 gets seed + 8 but is stored at
      // index 9. The unsigned products wrap, which is well defined.
      const uint32_t n = seed + static_cast<uint32_t>(row * kWidth + x + 1);
      frame[row * kPitchPixels + x] = (n * 0x9E3779B1u) ^ (n * n * 0x85EBCA77u);
    }
  }
  return frame;
}

// Builds the expected blend of two frames, with fresh padding, so the result can be compared with
// a blended frame as a whole.
std::vector<uint32_t> averaged(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  std::vector<uint32_t> frame(a.size(), kPadding);
  for (int row = 0; row < kHeight; row++) {
    for (int x = 0; x < kWidth; x++) {
      frame[row * kPitchPixels + x] = frame_blend_average(a[row * kPitchPixels + x], b[row * kPitchPixels + x]);
    }
  }
  return frame;
}

// The pitch is passed in bytes, 9 * 4 = 36, while the row offsets in the helpers count words.
int advance(FrameBlendState* state, std::vector<uint32_t>* frame) {
  return frame_blend_advance(state, frame->data(), kWidth, kHeight, kPitchPixels * 4);
}
int again(FrameBlendState* state, std::vector<uint32_t>* frame) {
  return frame_blend_again(state, frame->data(), kWidth, kHeight, kPitchPixels * 4);
}

TEST(FrameBlend, AdvanceBlendsWithThePreviousFrameAndAgainLeavesTheStore) {
  BlendPtr state(frame_blend_create());
  ASSERT_NE(state, nullptr);
  const std::vector<uint32_t> first = frame_of(0x00200000), second = frame_of(0x00004000),
                              third = frame_of(0x00000060);

  std::vector<uint32_t> frame = first;
  // This call must not store the frame either, or the advance after it would find a predecessor
  // and return 1.
  EXPECT_EQ(again(state.get(), &frame), 0) << "nothing stored yet";
  EXPECT_EQ(advance(state.get(), &frame), 0) << "the first frame is shown as it is";
  EXPECT_EQ(frame, first);

  frame = second;
  EXPECT_EQ(advance(state.get(), &frame), 1);
  EXPECT_EQ(frame, averaged(first, second)) << "padding untouched, every pixel blended";

  // The store holds the second frame unblended: a re-present of it shows it
  // on its own, and a re-present of anything else blends with it.
  frame = second;
  // The average of a pixel with itself is that pixel, so blending the second frame with its stored
  // copy gives it back exactly.
  EXPECT_EQ(again(state.get(), &frame), 1);
  EXPECT_EQ(frame, second);
  frame = third;
  EXPECT_EQ(again(state.get(), &frame), 1);
  EXPECT_EQ(frame, averaged(second, third));

  frame = third;
  // Had the call to again stored the third frame, this would blend it with itself and return it
  // unchanged.
  EXPECT_EQ(advance(state.get(), &frame), 1);
  EXPECT_EQ(frame, averaged(second, third)) << "again did not disturb the store";

  frame_blend_reset(state.get());
  frame = first;
  EXPECT_EQ(again(state.get(), &frame), 0);
  EXPECT_EQ(advance(state.get(), &frame), 0) << "a reset starts over";
  EXPECT_EQ(frame, first);
}

// Each case makes one bad call to both functions on a state that already holds a frame, then
// proves with a good call that the stored frame survived. The pitch of 27 bytes is one less than
// seven pixels need. A width of 0x40000000 times 4 is 2 to the 32nd, which wraps to 0 in 32 bits
// and would then pass against a pitch of 0.
TEST(FrameBlend, ABadCallTouchesNothing) {
  struct Case {
    const char* what;
    bool null_state, null_pixels;
    int width, height, pitch;
  };
  const Case cases[] = {
      {"null state", true, false, kWidth, kHeight, kPitchPixels * 4},
      {"null pixels", false, true, kWidth, kHeight, kPitchPixels * 4},
      {"width 0", false, false, 0, kHeight, kPitchPixels * 4},
      {"height 0", false, false, kWidth, 0, kPitchPixels * 4},
      {"negative width", false, false, -1, kHeight, kPitchPixels * 4},
      {"pitch one byte short", false, false, kWidth, kHeight, kWidth * 4 - 1},
      {"pitch 4 x width overflows", false, false, 0x40000000, kHeight, 0},
  };
  for (const Case& c : cases) {
    BlendPtr state(frame_blend_create());
    std::vector<uint32_t> stored = frame_of(11);
    // Stores the frame with seed 11, so there is something a bad call could damage.
    ASSERT_EQ(advance(state.get(), &stored), 0);
    std::vector<uint32_t> frame = frame_of(23);
    FrameBlendState* used = c.null_state ? nullptr : state.get();
    uint32_t* pixels = c.null_pixels ? nullptr : frame.data();
    EXPECT_EQ(frame_blend_advance(used, pixels, c.width, c.height, c.pitch), 0) << c.what;
    EXPECT_EQ(frame_blend_again(used, pixels, c.width, c.height, c.pitch), 0) << c.what;
    EXPECT_EQ(frame, frame_of(23)) << c.what;
    // The stored frame and its size are as they were.
    EXPECT_EQ(state->width, kWidth) << c.what;
    EXPECT_EQ(state->valid, 1) << c.what;
    // Returning 1 shows that the store was still valid, and the comparison below that it still
    // held seed 11.
    EXPECT_EQ(advance(state.get(), &frame), 1) << c.what;
    EXPECT_EQ(frame, averaged(frame_of(11), frame_of(23))) << c.what;
  }
}

// Goes from narrow to wide and back. A change of size must not blend, since the stored pixels
// belong to other positions, and the buffer must not shrink on the way back.
TEST(FrameBlend, ANewFrameSizeStartsOverAndTheBufferOnlyGrows) {
  BlendPtr state(frame_blend_create());
  std::vector<uint32_t> narrow(256 * 224, 0x00404040), wide(512 * 224, 0x00808080);
  ASSERT_EQ(frame_blend_advance(state.get(), narrow.data(), 256, 224, 256 * 4), 0);
  ASSERT_EQ(frame_blend_advance(state.get(), narrow.data(), 256, 224, 256 * 4), 1);

  // Widescreen switched on: the first wide frame is shown unblended.
  EXPECT_EQ(frame_blend_advance(state.get(), wide.data(), 512, 224, 512 * 4), 0);
  EXPECT_EQ(wide[0], 0x00808080u);
  EXPECT_EQ(state->capacity, 512u * 224u);
  std::vector<uint32_t> next_wide(512 * 224, 0x00000000);
  EXPECT_EQ(frame_blend_advance(state.get(), next_wide.data(), 512, 224, 512 * 4), 1);
  // The last pixel shows that the blend reached the end of the larger buffer: (0x80 + 0x00) / 2 =
  // 0x40.
  EXPECT_EQ(next_wide[512 * 224 - 1], 0x00404040u);

  // And off again: the narrow frame starts over in the same buffer.
  const uint32_t* buffer = state->pixels;
  std::fill(narrow.begin(), narrow.end(), 0x00202020);
  // The store still holds the 512 wide frame, so again has nothing of this size to blend with, and
  // the advance that follows starts over too.
  EXPECT_EQ(frame_blend_again(state.get(), narrow.data(), 256, 224, 256 * 4), 0);
  EXPECT_EQ(frame_blend_advance(state.get(), narrow.data(), 256, 224, 256 * 4), 0);
  EXPECT_EQ(narrow[0], 0x00202020u);
  // The same pointer and a capacity of 512 * 224 pixels show that the larger buffer was reused;
  // only the recorded width went down.
  EXPECT_EQ(state->pixels, buffer);
  EXPECT_EQ(state->capacity, 512u * 224u);
  EXPECT_EQ(state->width, 256);
}

TEST(FrameBlend, TheSettingCreatesTheStateAndEveryChangeStartsOver) {
  HostConfig config{};
  config_set_defaults(&config);
  FrameBlendHost host{};

  config.frame_blend = false;
  frame_blend_configure(&host, &config);
  EXPECT_EQ(host.state, nullptr) << "off: no state is made";

  config.frame_blend = true;
  // The capture surrounds just the configure call, so the text searched below can only come from
  // switching the setting on.
  testing::internal::CaptureStderr();
  frame_blend_configure(&host, &config);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_NE(host.state, nullptr);
  EXPECT_NE(err.find("frame blending on ([Graphics] FrameBlend)"), std::string::npos) << err;
  EXPECT_TRUE(config.frame_blend);

  std::vector<uint32_t> frame = frame_of(0x00100000);
  // The last argument is the frame number. It is recorded even for a first frame that is returned
  // unblended.
  EXPECT_EQ(frame_blend_present(&host, frame.data(), kWidth, kHeight, kPitchPixels * 4, 7), 0);
  EXPECT_EQ(host.last_blended_frame, 7u);
  EXPECT_EQ(frame_blend_present(&host, frame.data(), kWidth, kHeight, kPitchPixels * 4, 8), 1);

  FrameBlendState* kept = host.state;
  // Switching off empties the store and clears the frame number but keeps the allocation, so the
  // pointer is compared with the one from before.
  config.frame_blend = false;
  frame_blend_configure(&host, &config);
  EXPECT_EQ(host.state, kept) << "off keeps the state until shutdown";
  EXPECT_EQ(host.state->valid, 0);
  EXPECT_EQ(host.last_blended_frame, 0u);

  config.frame_blend = true;
  frame_blend_configure(&host, &config);
  EXPECT_EQ(host.state, kept);
  frame_blend_present(&host, frame.data(), kWidth, kHeight, kPitchPixels * 4, 9);
  ASSERT_EQ(host.state->valid, 1);
  // Empties the store as a configure call does, without the setting having changed.
  frame_blend_restart(&host);
  EXPECT_EQ(host.state->valid, 0);
  EXPECT_EQ(host.last_blended_frame, 0u);

  // The host owns its state through a plain pointer, so the test releases it here, and the pointer
  // must be null afterwards.
  frame_blend_release(&host);
  EXPECT_EQ(host.state, nullptr);
}

}  // namespace

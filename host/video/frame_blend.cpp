/*
 * Averages each presented picture with the one before it, in place, using a store that holds the
 * previous picture unblended. Every present passes through `frame_blend_present`, which advances
 * the store for a new frame number and only reads it for a repeated one. Both paths first check
 * their arguments and fit the store to the frame size. The `valid` flag ties this together: a size
 * change or a reset clears it, and only a completed advance sets it, so stale pixels are never
 * mixed in.
 */
#include "host/video/frame_blend.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/config/host_config.h"
#include "host/diag/run_report.h"

namespace {

// The product is taken in 64 bits so that a huge width cannot overflow; a negative pitch fails the
// same test.
bool refused(const FrameBlendState* state, const uint32_t* pixels, int width, int height, int pitch) {
  return state == nullptr || pixels == nullptr || width < 1 || height < 1 || pitch < 4 * int64_t{width};
}

// Makes the store fit a width x height frame; false when it cannot grow,
// with the state as it was.
bool fit_store(FrameBlendState* state, int width, int height) {
  if (state->pixels != nullptr && state->width == width && state->height == height) return true;
  const uint64_t needed = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  // Capacity counts pixels, not a shape: after 400 x 224 (89,600), a 256 x 224 frame (57,344)
  // reuses the buffer.
  if (state->capacity < needed) {
    if (needed > SIZE_MAX / sizeof(uint32_t)) return false;
    // On failure `realloc` leaves the old block allocated, so the pointer and capacity change only
    // after the null check.
    void* grown = realloc(state->pixels, static_cast<size_t>(needed) * sizeof(uint32_t));
    if (grown == nullptr) return false;
    state->pixels = static_cast<uint32_t*>(grown);
    state->capacity = needed;
  }
  state->width = width;
  state->height = height;
  // Rows are packed at the stored width, so after a size change the old pixels no longer line up
  // with the new rows.
  state->valid = 0;
  return true;
}

uint32_t* row_of(uint32_t* pixels, int pitch, int row) {
  return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(pixels) + static_cast<ptrdiff_t>(row) * pitch);
}

// Four pixels at a time in one vector register; the build's optimisation
// level does not vectorise the plain loops by itself. The frame's rows and
// the store never overlap.
using PixelQuad = uint32_t __attribute__((vector_size(16)));
constexpr int kQuad = 4;

// Shared bits plus half of the differing ones; the mask drops the bit each byte's shift pushes
// into its lower neighbour. For bytes 0x03 and 0x06: 0x02 + (0x05 >> 1) = 0x04. It must give the
// same result as `frame_blend_average`, which handles the last columns of a row.
PixelQuad average_quad(PixelQuad a, PixelQuad b) { return (a & b) + (((a ^ b) >> 1) & 0x7F7F7F7Fu); }

// Copying through `memcpy` puts no alignment demand on the row, which a direct 16-byte vector load
// would.
PixelQuad load_quad(const uint32_t* pixels) {
  PixelQuad quad;
  memcpy(&quad, pixels, sizeof quad);
  return quad;
}

void store_quad(uint32_t* pixels, PixelQuad quad) { memcpy(pixels, &quad, sizeof quad); }

// `current` is read before the frame is overwritten, so the store receives the unblended pixel.
// With a width of 10, two quads cover columns 0 to 7 and the plain loop does 8 and 9.
void blend_and_store(uint32_t* __restrict frame, uint32_t* __restrict stored, int width) {
  int x = 0;
  for (; x + kQuad <= width; x += kQuad) {
    const PixelQuad current = load_quad(frame + x);
    store_quad(frame + x, average_quad(current, load_quad(stored + x)));
    store_quad(stored + x, current);
  }
  for (; x < width; x++) {
    const uint32_t current = frame[x];
    frame[x] = frame_blend_average(current, stored[x]);
    stored[x] = current;
  }
}

void blend_only(uint32_t* __restrict frame, const uint32_t* __restrict stored, int width) {
  int x = 0;
  for (; x + kQuad <= width; x += kQuad) {
    store_quad(frame + x, average_quad(load_quad(frame + x), load_quad(stored + x)));
  }
  for (; x < width; x++) frame[x] = frame_blend_average(frame[x], stored[x]);
}

}  // namespace

FrameBlendState* frame_blend_create() { return static_cast<FrameBlendState*>(calloc(1, sizeof(FrameBlendState))); }

void frame_blend_destroy(FrameBlendState* state) {
  if (state == nullptr) return;
  free(state->pixels);
  free(state);
}

void frame_blend_reset(FrameBlendState* state) {
  // The buffer and its size stay, so the next advance at that size needs no allocation.
  if (state != nullptr) state->valid = 0;
}

int frame_blend_advance(FrameBlendState* state, uint32_t* pixels, int width, int height, int pitch) {
  if (refused(state, pixels, width, height, pitch) || !fit_store(state, width, height)) return 0;
  // Taken after `fit_store`, which may have cleared it, and before it is set below; it describes
  // the frame that was stored until now.
  const int blended = state->valid;
  for (int row = 0; row < height; row++) {
    uint32_t* frame = row_of(pixels, pitch, row);
    uint32_t* stored = state->pixels + static_cast<size_t>(row) * width;
    if (blended) {
      blend_and_store(frame, stored, width);
    } else {
      memcpy(stored, frame, static_cast<size_t>(width) * sizeof(uint32_t));
    }
  }
  state->valid = 1;
  return blended;
}

int frame_blend_again(FrameBlendState* state, uint32_t* pixels, int width, int height, int pitch) {
  if (refused(state, pixels, width, height, pitch) || !fit_store(state, width, height)) return 0;
  // The store is not filled here, so after a size change re-presents stay unblended until the next
  // advance.
  if (!state->valid) return 0;
  for (int row = 0; row < height; row++) {
    blend_only(row_of(pixels, pitch, row), state->pixels + static_cast<size_t>(row) * width, width);
  }
  return 1;
}

void frame_blend_configure(FrameBlendHost* host, HostConfig* config) {
  host->last_blended_frame = 0;
  if (!config->frame_blend) {
    frame_blend_reset(host->state);
    return;
  }
  if (host->state == nullptr) host->state = frame_blend_create();
  if (host->state == nullptr) {
    fprintf(stderr, "[video] frame blending unavailable (out of memory)\n");
    // With the state still null, presents return 0 and leave the pixels alone.
    config->frame_blend = false;
    return;
  }
  frame_blend_reset(host->state);
  host_log("frame blending on ([Graphics] FrameBlend)");
}

void frame_blend_restart(FrameBlendHost* host) {
  frame_blend_reset(host->state);
  host->last_blended_frame = 0;
}

int frame_blend_present(FrameBlendHost* host, uint32_t* pixels, int width, int height, int pitch,
                        uint32_t frame_number) {
  // The blend is done in place, so a re-present must bring the unblended picture again; pixels
  // already blended would be averaged a second time.
  if (host->last_blended_frame == frame_number) {
    return frame_blend_again(host->state, pixels, width, height, pitch);
  }
  const int blended = frame_blend_advance(host->state, pixels, width, height, pitch);
  host->last_blended_frame = frame_number;
  return blended;
}

void frame_blend_release(FrameBlendHost* host) {
  frame_blend_destroy(host->state);
  // Cleared so that a second release does nothing and a later configure can create a new state.
  host->state = nullptr;
  host->last_blended_frame = 0;
}

// Frame blending: with [Graphics] FrameBlend on, each presented frame is the
// per-byte average of the current guest frame and the one before it, so the
// flicker some games use for transparency (a sprite drawn every other frame)
// shows as a steady half-transparent picture.
//
// `FrameBlendState` keeps the previous guest frame, unblended. Advance
// blends a new guest frame with it and stores the new one in its place;
// again blends a re-present of the same guest frame (the display refreshes
// faster than the guest runs) without touching the store. The store then
// holds that very frame, so a re-present averages the frame with itself and
// shows it as it is: at twice the guest rate each guest frame is presented
// once blended with its predecessor and once on its own.
//
// A frame of another size than the stored one (widescreen switched) starts
// over: it is shown unblended and fills the store. So does the first frame
// after a reset, which every break in the picture's continuity calls for (a
// console reset, a loaded state, a closed overlay).
//
// `FrameBlendHost` is what the present path keeps: the one state (null
// while blending was never on, or when it could not be created) and the
// guest frame it last advanced with, which tells a new guest frame from a
// re-present.
#pragma once

#include <cstdint>

struct HostConfig;

struct FrameBlendState {
  uint32_t* pixels;   // the previous guest frame, rows of `width` pixels; grown, never shrunk
  uint64_t capacity;  // pixels
  int width, height;  // the frame the buffer holds
  int valid;          // the buffer holds a previous frame of that size
};

struct FrameBlendHost {
  FrameBlendState* state;
  uint32_t last_blended_frame;  // host frame number of the last advance; 0 after a reset
};

// The average of two pixels, byte by byte, the fraction dropped.
inline uint32_t frame_blend_average(uint32_t a, uint32_t b) { return (a & b) + (((a ^ b) >> 1) & 0x7F7F7F7Fu); }

// A zeroed state, or null when there is no memory for it.
FrameBlendState* frame_blend_create();
// Frees the buffer and the record; null is allowed.
void frame_blend_destroy(FrameBlendState* state);
// The next frame is shown unblended and fills the store; null is allowed.
void frame_blend_reset(FrameBlendState* state);

// Both blend `pixels` (`height` rows of `width` pixels, `pitch` bytes
// apart) in place with the stored frame and return 1, or return 0 and leave
// the pixels as they are: for a null state or pixels, a size below 1 or a
// pitch below 4 x width (touching nothing), for a size other than the
// stored one (which restarts the store) and when no previous frame is
// stored. A buffer that cannot grow for a larger frame leaves the state as
// it was; the next call tries again.
//
// Advance then stores the frame as it was before blending.
int frame_blend_advance(FrameBlendState* state, uint32_t* pixels, int width, int height, int pitch);
// Again leaves the store as it is.
int frame_blend_again(FrameBlendState* state, uint32_t* pixels, int width, int height, int pitch);

// Applies [Graphics] FrameBlend: on creates the state when there is none
// and restarts it ("frame blending on ([Graphics] FrameBlend)" in the log);
// when it cannot be created, "[video] frame blending unavailable (out of
// memory)" on standard error and FrameBlend is switched off. Off restarts
// the state, which stays until `frame_blend_release`.
void frame_blend_configure(FrameBlendHost* host, HostConfig* config);

// The picture's continuity broke: the next present starts over.
void frame_blend_restart(FrameBlendHost* host);

// One present's blend of `pixels`: advance for a new guest frame
// (`frame_number` other than the last one advanced with), which it then
// records, again for a re-present. Returns what the blend returned.
int frame_blend_present(FrameBlendHost* host, uint32_t* pixels, int width, int height, int pitch,
                        uint32_t frame_number);

// Destroys the state (shutdown).
void frame_blend_release(FrameBlendHost* host);

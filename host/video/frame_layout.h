// Frame layout and present: what stands between the picture processor and
// the window.
//
// `frame_layout`, run before every render and every present, decides how
// large the frame is (the descriptor's size, or 256 x 224, which its layout
// hook may change for the output size), where the picture processor writes
// it (the host frame buffer, with a row pitch of the frame width for a
// widescreen descriptor and of 256 pixels otherwise) and how wide the
// widescreen margin is: (width - 256) / 2 on each side of the 256 columns
// the console draws. `frame_render` runs the game's render step for one
// guest frame around it. `frame_present` composes the frame buffer into the
// output backend's pixels (the descriptor's compose hook, or a plain copy),
// keeps a copy as the last presented frame for the overlays, draws the
// overlay hook over it, and shows it.
//
// The host frame buffer holds the largest accepted frame, 1024 x 240; a
// layout never hands out more (a frame that would not fit falls back to
// 256 x 224), so no hook can make the picture processor or a present run
// past it.
#pragma once

#include <cstdint>

struct GameDescriptor;
struct HostConfig;
struct OutputBackend;
struct PpuState;
struct SDL_Window;

inline constexpr int kHostFrameMaxWidth = 1024;
inline constexpr int kHostFrameMaxHeight = 240;
inline constexpr int kHostFrameMaxPixels = kHostFrameMaxWidth * kHostFrameMaxHeight;
// The widest frame of a widescreen descriptor: 272 columns on each side.
inline constexpr int kHostFrameMaxWideWidth = 800;

// What the descriptor's compose hook gets (`GameDescriptor::compose`): it
// writes the frame into `target` and returns non-zero, or returns 0 to let
// the plain copy run.
struct GameComposeContext {
  uint32_t* target;
  int pitch;  // bytes
  const uint32_t* frame;  // rows of `width` pixels
  int width, height;
  double alpha;  // the present's blend alpha
};

struct FrameLayout {
  const GameDescriptor* descriptor;
  const HostConfig* config;
  const OutputBackend* backend;  // the active output; null before it exists
  SDL_Window* window;            // its window; may be null
  PpuState* ppu;                 // the picture processor to hand the frame to; may be null
  uint32_t* frame_buffer;        // kHostFrameMaxPixels pixels
  int width, height;             // the frame, 256 x 224 before the first layout
  int margin;                    // columns on each side, 0..272
  bool margin_active;
  uint32_t render_flags;  // `PpuRenderFlags`: bit 0 from NewRenderer, bit 3 from NoSpriteLimits
  int last_output_width, last_output_height;  // the last positive output size seen
  double present_alpha;                       // set by the main loop before a present
  uint32_t* last_frame;                       // kHostFrameMaxPixels pixels
  int last_frame_width, last_frame_height;    // 0 until the first present
  // Drawn over each composed frame once the last-frame copy is taken, so
  // the copy stays clean for the modal overlays (the on-screen display
  // lives above this folder); null draws nothing. `pitch` is in bytes.
  void (*draw_overlay)(void* context, uint32_t* pixels, int pitch, int width, int height);
  void* overlay_context;
};

// Fills `layout` for the process's host frame buffer and last-frame copy
// (one pair of static buffers: one layout per process). Bit 0 of the render
// flags comes from NewRenderer.
void frame_layout_init(FrameLayout* layout, const GameDescriptor* descriptor, const HostConfig* config,
                       const OutputBackend* backend, SDL_Window* window, PpuState* ppu);

// Works out the frame size, margin and render flags again and hands the
// picture processor its target (`ppu_begin_frame`, `ppu_set_extra_margin`).
// A width below 1 or above the limit (800 for a widescreen descriptor,
// whose frame is also at least 256 wide, else 1024) becomes 256; a height
// outside 1..240 becomes 224. The picture processor's flags are the render
// flags for a widescreen descriptor and 0 otherwise, with bit 0 whenever
// there is a margin (only the optimized renderer draws one).
void frame_layout(FrameLayout* layout);

// One guest frame's render: the layout, the descriptor's pre-render hook,
// the game's render-frame hook, the descriptor's post-render hook.
void frame_render(FrameLayout* layout, uint32_t frame_number);

// Composes and shows the frame buffer through the backend. When the
// backend hands out no pixels nothing is composed, and its end frame still
// runs.
void frame_present(FrameLayout* layout);

// The desktop host's video output: every picture it shows goes through one
// `OutputBackend`, a table of six operations with a context word. Begin
// frame hands out a CPU pixel buffer in the frame buffer's format (32-bit
// words 0x00RRGGBB, `PpuRenderFlags`' picture as the PPU draws it); end
// frame puts that buffer on the window, letterboxed into the output. Every
// begin frame is paired with one end frame, on the main thread.
//
// Two backends fill the table: the SDL renderer backend (output_sdl.h), for
// the output methods "SDL" and "SDL-Software", and the OpenGL one
// (output_gl.h), for "OpenGL".
// The frame layout and present path (frame_present.h) and the overlays use
// only the table.
//
// The letterbox rule shared by the backends: the frame is shown at the
// display aspect's pixel shape (DisplayAspect 0 "4:3" widens each pixel by
// 7/6, 1 "8:7" keeps it square, 2 "1:1" narrows it by 7/8; a wider,
// widescreen frame keeps the factor and so shows wider), scaled to the
// largest size that fits, centred. A gap at an edge narrower than one frame
// pixel's worth of output is filled, so no thin stripe of clear colour shows.
#pragma once

#include <cstdint>

struct GameDescriptor;
struct HostConfig;
struct SDL_Window;

struct OutputBackend {
  void* context;
  // Builds the output on `window`; false when the host cannot present.
  bool (*init)(void* context, SDL_Window* window);
  // Releases what init built.
  void (*destroy)(void* context);
  // The output's size in pixels; 0 x 0 when it cannot be read.
  void (*drawable_size)(void* context, int* width, int* height);
  // A writable buffer of width x height pixels with its pitch in bytes;
  // null pixels when no buffer can be had (end frame must still follow).
  void (*begin_frame)(void* context, int width, int height, uint32_t** pixels, int* pitch);
  // Shows the pixels of the last begin frame.
  void (*end_frame)(void* context);
  // Takes the video settings again after they changed (vsync, filtering).
  void (*apply_settings)(void* context);
};

// A rectangle of the output, in pixels.
struct OutputRect {
  int x, y, w, h;
};

// The vsync interval a backend sets: 0 with DisableFrameDelay or a
// descriptor that paces its own presents (its present-rate hook gives a
// rate), else from `VSync`: 0 off, 2 adaptive as -1, otherwise 1.
// `descriptor` may be null.
int output_vsync_interval(const HostConfig* config, const GameDescriptor* descriptor);

// The pixel-aspect factor of DisplayAspect `aspect` as numerator and
// denominator (7/6, 1/1, 7/8); 3 and above count as 0.
void output_aspect_factor(int aspect, int* numerator, int* denominator);

// Where a `frame_width` x `frame_height` frame goes in an `output_width` x
// `output_height` output (the rule above). With `ignore_aspect`, or any size
// below 1, the whole output (at least 1 x 1). With `integer_scale`, a scale
// of 1 or more is cut to a whole number and no edge is filled.
OutputRect output_letterbox(int frame_width, int frame_height, int output_width, int output_height, int aspect,
                            bool ignore_aspect, bool integer_scale);

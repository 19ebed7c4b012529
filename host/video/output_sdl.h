// The SDL renderer backend: the `OutputBackend` for the output methods "SDL"
// (SDL chooses its renderer, or the one `renderer_list_apply` asked for) and
// "SDL-Software" (SDL's software renderer, which has no vsync).
//
// Each frame goes into one streaming texture of the frame's size in SDL's
// ARGB8888 format, whose memory layout is the frame buffer's (0x00RRGGBB in
// 32-bit little-endian words; the texture draws without blending, so the
// zero top byte is never read as transparency). Begin frame re-creates the
// texture when the frame size changes and locks it; end frame clears the
// output, copies the texture into the letterbox rectangle with the scale
// mode `LinearFiltering` asks for, and presents.
//
// Settings are read from the `HostConfig` the record points to, on init and
// on apply settings; the vsync interval is `output_vsync_interval`'s, and
// adaptive falls back to on where the driver refuses it.
#pragma once

#include <cstdint>

#include "host/video/output_backend.h"

struct SDL_Renderer;
struct SDL_Texture;
struct HostConfig;
struct GameDescriptor;

struct OutputSdl {
  const HostConfig* config;          // the settings; outlives the backend
  const GameDescriptor* descriptor;  // its output_rect hook may move the picture; may be null
  SDL_Renderer* renderer;
  SDL_Texture* texture;
  int source_width, source_height;  // the frame of the last begin frame
  OutputRect destination;           // where it goes, from the last begin frame
  bool locked;                      // begin frame's lock awaits end frame's unlock
};

// The table for `sdl`, which must outlive it; `sdl` gets the settings and
// is otherwise cleared.
OutputBackend output_sdl_backend(OutputSdl* sdl, const HostConfig* config, const GameDescriptor* descriptor);

// The six operations; `context` is the OutputSdl.
//
// Creates the renderer ("software" for SDL-Software; "Failed to create
// renderer: %s" on standard output) and a 256 x 224 texture ("Failed to
// create texture: %s"); false on either failure. A configured shader preset
// only draws a warning: presets need the OpenGL output.
bool output_sdl_init(void* context, SDL_Window* window);
void output_sdl_destroy(void* context);
void output_sdl_drawable_size(void* context, int* width, int* height);
// A texture that cannot be re-created for a new size is fatal ("SDL texture
// allocation failed"); a lock that fails prints "Failed to lock texture: %s"
// on standard output and hands out null pixels.
void output_sdl_begin_frame(void* context, int width, int height, uint32_t** pixels, int* pitch);
void output_sdl_end_frame(void* context);
void output_sdl_apply_settings(void* context);

// The OpenGL 3.3 output: the `OutputBackend` for `OutputMethod=OpenGL`,
// the one that runs shader presets and takes screenshots.
//
// It owns a 3.3 core context on the window (entry points through
// libepoxy). Begin frame hands out a CPU buffer of the frame's size (it only
// grows); end frame uploads it into one texture (in place while the size
// stays, a new image when it changes; the 0x00RRGGBB words go up as BGRA
// with reversed packing), clears the window to black and draws the texture
// into the letterbox rectangle, through the loaded shader preset
// (shader_preset_gl.h) or with the built-in textured program, filtered as
// `LinearFiltering` says. A preset that does not load, or whose run finds a
// framebuffer incomplete, is dropped with a message and the built-in program
// draws instead, so the window never stays black.
//
// A requested screenshot is read back from the window after the frame is
// drawn and before the swap (screenshot.h), and a white flash fades over the
// picture for 150 ms after it was saved.
//
// Settings come from the `HostConfig` the record points to: the swap
// interval is `output_vsync_interval`'s (adaptive falls back to on where the
// driver refuses it); the preset is `Shader`, loaded again only when the
// path changes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/video/output_backend.h"
#include "host/video/shader_preset_gl.h"

struct GameDescriptor;
struct HostConfig;
struct SDL_GLContextState;
struct SDL_Window;

inline constexpr double kScreenshotFlashSeconds = 0.15;

struct OutputGl {
  const HostConfig* config;          // the settings; outlives the backend
  const GameDescriptor* descriptor;  // its output_rect hook may move the picture; may be null
  SDL_Window* window;
  SDL_GLContextState* context;
  std::vector<uint32_t> pixels;     // handed out by begin frame; only grows
  int frame_width, frame_height;    // of the last begin frame
  ShaderFrameTexture frame;         // the uploaded frame; a preset's history may exchange it
  uint32_t vertex_array, vertex_buffer;
  uint32_t textured_program, flat_program;
  int32_t texture_uniform, color_uniform;
  ShaderPreset* preset;      // null: the built-in program draws
  std::string preset_path;   // the Shader path last loaded, whether it loaded or not
  bool preset_tried;         // a path has been loaded once
  bool screenshot_requested;
  double flash_start;  // seconds; negative while no flash runs
};

// Sets SDL's attributes for a 3.3 core context (before the window is
// made) and returns the table for `gl`, which must outlive it; `gl` gets
// the settings and is otherwise cleared.
OutputBackend output_gl_install(OutputGl* gl, const HostConfig* config, const GameDescriptor* descriptor);

// The six operations; `context` is the OutputGl.
//
// A context below 3.3, or none at all, is fatal ("You need OpenGL 3.3").
bool output_gl_init(void* context, SDL_Window* window);
// Nothing: the context and what it holds live until the process ends.
void output_gl_destroy(void* context);
void output_gl_drawable_size(void* context, int* width, int* height);
void output_gl_begin_frame(void* context, int width, int height, uint32_t** pixels, int* pitch);
void output_gl_end_frame(void* context);
// The swap interval again and the configured preset, when its path changed.
void output_gl_apply_settings(void* context);

// Takes a screenshot at the end of the next end frame.
void output_gl_request_screenshot(OutputGl* gl);

// The flash's white alpha `elapsed` seconds after a screenshot: 0.5 fading
// to 0 at kScreenshotFlashSeconds; negative once it is over.
double output_gl_flash_alpha(double elapsed);

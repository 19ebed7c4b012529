// The host's window and its output backend, opened together from the
// settings.
//
// `video_open` is the start-up's video step: the configured renderer is
// applied (renderer_list.h), the output method chooses the backend, the
// window is created at the configured size (WindowSize, or WindowScale
// steps of the frame's base size, 320 x 240 for a 256-pixel frame), resizable
// and fullscreen as `Fullscreen` says, and the backend is initialised on it:
// the SDL renderer (output_sdl.h) for "SDL" and "SDL-Software", the OpenGL
// output (output_gl.h) for `OutputMethod=OpenGL` (or `Renderer=opengl`).
//
// `video_take_screenshot` is the Screenshot command: only the OpenGL output
// takes screenshots.
//
// SDL's video must be initialised first.
#pragma once

#include <cstdint>

#include "host/video/output_backend.h"
#include "host/video/output_gl.h"
#include "host/video/output_sdl.h"

struct GameDescriptor;
struct HostConfig;
struct RendererList;
struct SDL_Window;

// What presents the picture.
enum class VideoBackend : uint8_t { kSdl, kSdlSoftware, kOpenGl };

// The backend's table points into the record: it stays where it is while
// open.
struct VideoOutput {
  SDL_Window* window;
  VideoBackend kind;
  OutputBackend backend;  // the active table
  OutputSdl sdl;          // the SDL renderer backend's state
  OutputGl gl;            // the OpenGL output's state
  double last_screenshot_command;  // seconds, of the last Screenshot command taken
};

// The backend that runs `config`'s output method.
VideoBackend video_backend_for(const HostConfig* config);

// The window's first size: `WindowSize` when it gives both numbers, else
// the scale (0 means 2, above 10 means 10) times the base size: the
// descriptor's window-size hooks, or (5 x frame width + 2) / 4 by 240.
void video_window_size(const HostConfig* config, const GameDescriptor* descriptor, int* width, int* height);

// SDL window flags: resizable, fullscreen for `Fullscreen` 1 or 2, and
// OpenGL for the OpenGL output.
uint64_t video_window_flags(const HostConfig* config);

// Applies the configured renderer from `list` (null: the process's list) to
// `config`, creates the window titled as the descriptor says and
// initialises the backend. False, with the window and backend released,
// after "Failed to create window: %s" or the backend's message on standard
// output.
bool video_open(VideoOutput* video, HostConfig* config, const GameDescriptor* descriptor,
                const RendererList* list);

// Releases the backend, then the window.
void video_close(VideoOutput* video);

// The Screenshot command at `now` (seconds): ignored within
// kScreenshotCommandSeconds of the last one taken; the OpenGL output then
// takes a screenshot at its next present, any other writes "Screenshots
// require OutputMethod = OpenGL in config.ini (shaders share the same
// limitation)." on standard error. True when a screenshot was requested.
inline constexpr double kScreenshotCommandSeconds = 0.5;
bool video_take_screenshot(VideoOutput* video, double now);

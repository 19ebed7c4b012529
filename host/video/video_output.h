// The host's window and its output backend, opened together from the
// settings.
//
// `video_open` is the start-up's video step: the configured renderer is
// applied (renderer_list.h), the output method chooses the backend, the
// window is created at the configured size (WindowSize, or WindowScale
// steps of the frame's base size, 320 x 240 for a 256-pixel frame), resizable
// and fullscreen as `Fullscreen` says, and the backend is initialised on it.
// The OpenGL output is not built yet: `OutputMethod=OpenGL` (or
// `Renderer=opengl`) runs the SDL renderer, after a message, and leaves the
// setting as it was so the configuration file keeps it.
//
// SDL's video must be initialised first.
#pragma once

#include <cstdint>

#include "host/video/output_backend.h"
#include "host/video/output_sdl.h"

struct GameDescriptor;
struct HostConfig;
struct RendererList;
struct SDL_Window;

// What presents the picture.
enum class VideoBackend : uint8_t { kSdl, kSdlSoftware };

// The backend's table points into the record: it stays where it is while
// open.
struct VideoOutput {
  SDL_Window* window;
  VideoBackend kind;
  OutputBackend backend;  // the active table
  OutputSdl sdl;          // the SDL renderer backend's state
};

// The backend that runs `config`'s output method; `fell_back` (may be null)
// tells whether it stands in for one this build lacks.
VideoBackend video_backend_for(const HostConfig* config, bool* fell_back);

// The window's first size: `WindowSize` when it gives both numbers, else
// the scale (0 means 2, above 10 means 10) times the base size: the
// descriptor's window-size hooks, or (5 x frame width + 2) / 4 by 240.
void video_window_size(const HostConfig* config, const GameDescriptor* descriptor, int* width, int* height);

// SDL window flags: resizable, and fullscreen for `Fullscreen` 1 or 2.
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

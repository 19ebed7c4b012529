/*
 * Chooses a backend, window size and flags from the settings, creates the window and starts the
 * backend on it. video_open applies the renderer first, because that step writes into the config
 * the choices are then read from. The backend table is filled before the window exists, but its
 * init needs the window and so comes last. After that, calls go through the table with its context
 * pointer, and video_close undoes the two in the opposite order.
 */
#include "host/video/video_output.h"

#include <SDL3/SDL.h>

#include <cstdio>

#include "game/game_descriptor.h"
#include "host/base/assert.h"
#include "host/config/host_config.h"
#include "host/diag/run_report.h"
#include "host/video/renderer_list.h"
#include "host/video/window_sizing.h"

namespace {

const char* backend_name(VideoBackend kind) {
  switch (kind) {
    case VideoBackend::kSdlSoftware: return "sdl-software";
    case VideoBackend::kOpenGl: return "opengl";
    // Leaves the switch for the shared return below, which also answers for a value outside the
    // enum. With no default case, compilers can warn when a new backend is not listed.
    case VideoBackend::kSdl: break;
  }
  return "sdl";
}

}  // namespace

VideoBackend video_backend_for(const HostConfig* config) {
  switch (config->output_method) {
    case 1: return VideoBackend::kSdlSoftware;
    case 2: return VideoBackend::kOpenGl;
    default: return VideoBackend::kSdl;
  }
}

void video_window_size(const HostConfig* config, const GameDescriptor* descriptor, int* width, int* height) {
  // Both numbers must be positive: 800 by 0 falls through to the scaled size.
  if (config->window_width > 0 && config->window_height > 0) {
    *width = config->window_width;
    *height = config->window_height;
    return;
  }
  const int scale = window_start_scale(config);
  int base_width, base_height;
  // A 256-pixel frame without hooks gives (1280 + 2) / 4 = 320 by 240, so scale 2 opens at 640 by
  // 480.
  window_base_size(descriptor, game_descriptor_fb_width(descriptor), &base_width, &base_height);
  *width = scale * base_width;
  *height = scale * base_height;
}

uint64_t video_window_flags(const HostConfig* config) {
  uint64_t flags = SDL_WINDOW_RESIZABLE;
  // Both values set the same flag; 2 differs only in video_open, which then picks a display mode.
  if (config->fullscreen == 1 || config->fullscreen == 2) flags |= SDL_WINDOW_FULLSCREEN;
  if (video_backend_for(config) == VideoBackend::kOpenGl) flags |= SDL_WINDOW_OPENGL;
  return flags;
}

bool video_open(VideoOutput* video, HostConfig* config, const GameDescriptor* descriptor,
                const RendererList* list) {
  BRINDLE_ASSERT(config != nullptr && descriptor != nullptr);
  *video = VideoOutput{};
  if (list == nullptr) list = renderer_list_global();
  renderer_list_apply(list, renderer_list_current(list, config), config);

  video->last_screenshot_command = -1e9;  // far in the past: the first command always counts
  video->kind = video_backend_for(config);
  if (video->kind == VideoBackend::kOpenGl) {
    video->backend = output_gl_install(&video->gl, config, descriptor);
  } else {
    video->backend = output_sdl_backend(&video->sdl, config, descriptor);
  }

  int width, height;
  video_window_size(config, descriptor, &width, &height);
  const uint64_t flags = video_window_flags(config);
  char title[128];
  game_descriptor_window_title(descriptor, title, sizeof title);
  video->window = SDL_CreateWindow(title, width, height, flags);
  if (video->window == nullptr) {
    host_log("SDL_CreateWindow FAILED: %s", SDL_GetError());
    printf("Failed to create window: %s\n", SDL_GetError());
    return false;
  }
  if (config->fullscreen == 2) {
    // A mode change: the display mode nearest the window's size, where the
    // display has one; otherwise the desktop's own.
    SDL_DisplayMode mode;
    // Refresh rate 0 asks for the desktop's rate, and false leaves out high-density modes. Finding
    // no match is not an error.
    if (SDL_GetClosestFullscreenDisplayMode(SDL_GetDisplayForWindow(video->window), width, height, 0, false,
                                            &mode)) {
      SDL_SetWindowFullscreenMode(video->window, &mode);
    }
  }
  host_log("window created: %dx%d flags=0x%x", width, height, static_cast<unsigned>(flags));
  if (!video->backend.init(video->backend.context, video->window)) {
    host_log("renderer init FAILED (output_method=%d)", config->output_method);
    SDL_DestroyWindow(video->window);
    video->window = nullptr;
    return false;
  }
  host_log("renderer initialized: %s", backend_name(video->kind));
  return true;
}

// The backend goes first, while the window it was initialised on still exists. Clearing both
// fields makes a second call do nothing.
void video_close(VideoOutput* video) {
  if (video->backend.destroy != nullptr) video->backend.destroy(video->backend.context);
  if (video->window != nullptr) SDL_DestroyWindow(video->window);
  video->window = nullptr;
  video->backend = OutputBackend{};
}

bool video_take_screenshot(VideoOutput* video, double now) {
  // After a command taken at 10.0, one at 10.3 is dropped and one at 10.5 passes. A dropped
  // command does not move the time, so a steady repeat still gets through.
  if (now - video->last_screenshot_command < kScreenshotCommandSeconds) return false;
  // Noted before the backend check, so the message below is held to the same rate.
  video->last_screenshot_command = now;
  if (video->kind != VideoBackend::kOpenGl) {
    fprintf(stderr, "Screenshots require OutputMethod = OpenGL in config.ini (shaders share the same limitation).\n");
    return false;
  }
  output_gl_request_screenshot(&video->gl);
  return true;
}

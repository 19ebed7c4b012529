/*
 * Presents frames through an SDL renderer and one streaming texture. Init makes both; begin frame
 * fits the texture to the frame, works out the destination and locks the texture, so the caller
 * writes straight into SDL's memory; end frame unlocks, draws and presents. The record carries the
 * sizes, the destination and the lock flag from one call to the other. Settings changes reach the
 * existing renderer and texture through the same helpers that init uses.
 */
#include "host/video/output_sdl.h"

#include <SDL3/SDL.h>

#include <cstdio>

#include "game/game_descriptor.h"
#include "host/base/assert.h"
#include "host/base/fatal.h"
#include "host/config/host_config.h"

namespace {

// Just a starting size: begin frame replaces the texture when a frame of another size arrives.
constexpr int kFirstTextureWidth = 256;
constexpr int kFirstTextureHeight = 224;

bool software_method(const OutputSdl* sdl) { return sdl->config->output_method == 1; }

void set_vsync(OutputSdl* sdl) {
  if (software_method(sdl)) return;
  const int interval = output_vsync_interval(sdl->config, sdl->descriptor);
  // A refused adaptive interval falls back to 1; other refusals are left alone.
  if (!SDL_SetRenderVSync(sdl->renderer, interval) && interval < 0) {
    SDL_SetRenderVSync(sdl->renderer, 1);
  }
}

SDL_ScaleMode scale_mode(const OutputSdl* sdl) {
  return sdl->config->linear_filtering ? SDL_SCALEMODE_LINEAR : SDL_SCALEMODE_NEAREST;
}

SDL_Texture* create_texture(OutputSdl* sdl, int width, int height) {
  SDL_Texture* texture =
      SDL_CreateTexture(sdl->renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, width, height);
  if (texture != nullptr) {
    SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_NONE);
    SDL_SetTextureScaleMode(texture, scale_mode(sdl));
  }
  return texture;
}

OutputSdl* sdl_of(void* context) {
  BRINDLE_ASSERT(context != nullptr);
  return static_cast<OutputSdl*>(context);
}

}  // namespace

OutputBackend output_sdl_backend(OutputSdl* sdl, const HostConfig* config, const GameDescriptor* descriptor) {
  BRINDLE_ASSERT(config != nullptr);
  *sdl = OutputSdl{};
  sdl->config = config;
  sdl->descriptor = descriptor;
  return OutputBackend{sdl,
                       output_sdl_init,
                       output_sdl_destroy,
                       output_sdl_drawable_size,
                       output_sdl_begin_frame,
                       output_sdl_end_frame,
                       output_sdl_apply_settings};
}

bool output_sdl_init(void* context, SDL_Window* window) {
  OutputSdl* sdl = sdl_of(context);
  if (!sdl->config->shader.empty()) {
    fprintf(stderr, "Warning: Shaders are supported only with the OpenGL backend\n");
  }
  // A null name leaves the choice to SDL, which honours a render driver hint set before this call.
  sdl->renderer = SDL_CreateRenderer(window, software_method(sdl) ? SDL_SOFTWARE_RENDERER : nullptr);
  if (sdl->renderer == nullptr) {
    printf("Failed to create renderer: %s\n", SDL_GetError());
    return false;
  }
  set_vsync(sdl);
  sdl->texture = create_texture(sdl, kFirstTextureWidth, kFirstTextureHeight);
  if (sdl->texture == nullptr) {
    printf("Failed to create texture: %s\n", SDL_GetError());
    // The renderer is released and cleared, so after a failed init the drawable size reads 0 x 0
    // and apply settings does nothing.
    SDL_DestroyRenderer(sdl->renderer);
    sdl->renderer = nullptr;
    return false;
  }
  sdl->source_width = kFirstTextureWidth;
  sdl->source_height = kFirstTextureHeight;
  return true;
}

void output_sdl_destroy(void* context) {
  OutputSdl* sdl = sdl_of(context);
  // The lock is given back first, and the texture goes before the renderer, because destroying an
  // SDL renderer also frees its textures. Clearing the pointers lets a second call pass without
  // releasing anything twice.
  if (sdl->locked) SDL_UnlockTexture(sdl->texture);
  sdl->locked = false;
  if (sdl->texture != nullptr) SDL_DestroyTexture(sdl->texture);
  if (sdl->renderer != nullptr) SDL_DestroyRenderer(sdl->renderer);
  sdl->texture = nullptr;
  sdl->renderer = nullptr;
}

void output_sdl_drawable_size(void* context, int* width, int* height) {
  OutputSdl* sdl = sdl_of(context);
  if (sdl->renderer == nullptr || !SDL_GetRenderOutputSize(sdl->renderer, width, height)) *width = *height = 0;
}

void output_sdl_begin_frame(void* context, int width, int height, uint32_t** pixels, int* pitch) {
  OutputSdl* sdl = sdl_of(context);
  // The lock check enforces the pairing: a second begin frame without an end frame between them
  // stops here.
  BRINDLE_ASSERT(sdl->renderer != nullptr && !sdl->locked && width >= 1 && height >= 1);
  *pixels = nullptr;
  *pitch = 0;
  float texture_width = 0, texture_height = 0;
  if (sdl->texture != nullptr) SDL_GetTextureSize(sdl->texture, &texture_width, &texture_height);
  // The texture must match the frame exactly, so a smaller frame also gets a new one, unlike a
  // buffer that only grows.
  if (sdl->texture == nullptr || static_cast<int>(texture_width) != width ||
      static_cast<int>(texture_height) != height) {
    if (sdl->texture != nullptr) SDL_DestroyTexture(sdl->texture);
    sdl->texture = create_texture(sdl, width, height);
    if (sdl->texture == nullptr) host_fatal("SDL texture allocation failed");
  }
  SDL_SetTextureBlendMode(sdl->texture, SDL_BLENDMODE_NONE);
  // The destination is fixed here and not in end frame, so a window resized between the two calls
  // is followed from the next frame on.
  int output_width = 0, output_height = 0;
  output_sdl_drawable_size(sdl, &output_width, &output_height);
  OutputRect rect = output_letterbox(width, height, output_width, output_height, sdl->config->display_aspect,
                                     sdl->config->ignore_aspect_ratio, false);
  if (sdl->descriptor != nullptr && sdl->descriptor->output_rect != nullptr) {
    GameRect hooked = {rect.x, rect.y, rect.w, rect.h};
    sdl->descriptor->output_rect(width, height, output_width, output_height, &hooked);
    rect = OutputRect{hooked.x, hooked.y, hooked.w, hooked.h};
  }
  sdl->source_width = width;
  sdl->source_height = height;
  sdl->destination = rect;
  const SDL_Rect region = {0, 0, width, height};
  void* locked = nullptr;
  // Locked memory is for writing only and need not hold the previous picture, so the caller has to
  // fill the whole frame. SDL sets the pitch, which may exceed 4 * width; rows must be stepped by
  // it.
  if (!SDL_LockTexture(sdl->texture, &region, &locked, pitch)) {
    printf("Failed to lock texture: %s\n", SDL_GetError());
    *pitch = 0;
    // The locked flag stays false, so the end frame that follows skips the unlock and presents
    // whatever the texture holds.
    return;
  }
  sdl->locked = true;
  *pixels = static_cast<uint32_t*>(locked);
}

void output_sdl_end_frame(void* context) {
  OutputSdl* sdl = sdl_of(context);
  BRINDLE_ASSERT(sdl->renderer != nullptr);
  // The unlock is what hands the written pixels to the renderer, so it must come before the
  // texture is drawn.
  if (sdl->locked) SDL_UnlockTexture(sdl->texture);
  sdl->locked = false;
  SDL_RenderClear(sdl->renderer);
  const SDL_FRect source = {0, 0, static_cast<float>(sdl->source_width), static_cast<float>(sdl->source_height)};
  const SDL_FRect destination = {static_cast<float>(sdl->destination.x), static_cast<float>(sdl->destination.y),
                                 static_cast<float>(sdl->destination.w), static_cast<float>(sdl->destination.h)};
  SDL_RenderTexture(sdl->renderer, sdl->texture, &source, &destination);
  SDL_RenderPresent(sdl->renderer);
}

void output_sdl_apply_settings(void* context) {
  OutputSdl* sdl = sdl_of(context);
  if (sdl->renderer == nullptr) return;
  set_vsync(sdl);
  // Scale mode is kept per texture. A texture made later takes it from the settings in
  // create_texture, but the present one has to be told.
  if (sdl->texture != nullptr) SDL_SetTextureScaleMode(sdl->texture, scale_mode(sdl));
}

/*
 * Chooses the frame size from the descriptor and the output, points the picture processor at a
 * static buffer, and carries that buffer to the backend. `frame_layout_init` must come first;
 * after it, both rendering and presenting run `frame_layout` again, so a resized output or a
 * changed sprite limit setting takes effect without a restart. Rendering fills the frame buffer
 * and presenting only reads it. The size checks in `frame_layout` are what keep the row copies
 * inside the two static buffers.
 */
#include "host/video/frame_layout.h"

#include <SDL3/SDL.h>

#include <cstring>

#include "core/machine/machine.h"
#include "core/ppu/ppu.h"
#include "core/ppu/ppu_render.h"
#include "game/game_descriptor.h"
#include "host/base/assert.h"
#include "host/base/game_info.h"
#include "host/config/host_config.h"
#include "host/video/output_backend.h"

namespace {

// Each holds 1024 x 240 = 245,760 pixels, or 983,040 bytes.
uint32_t g_host_frame_buffer[kHostFrameMaxPixels];
uint32_t g_last_presented_frame[kHostFrameMaxPixels];

// Both pitches are in bytes but `width` is in pixels. Rows are copied one by one because the
// pitches may differ, and padding at the end of a target row is left untouched.
void copy_rows(uint32_t* target, int target_pitch, const uint32_t* source, int source_pitch, int width,
               int height) {
  for (int row = 0; row < height; row++) {
    memcpy(reinterpret_cast<uint8_t*>(target) + static_cast<size_t>(row) * target_pitch,
           reinterpret_cast<const uint8_t*>(source) + static_cast<size_t>(row) * source_pitch,
           static_cast<size_t>(width) * 4);
  }
}

// Asks the backend, then the window, then falls back on the last good size. A window that reports
// 0 x 0 after 1280 x 720 still yields 1280 x 720; before any good size the result is 0 x 0, which
// the layout hook then receives.
void output_size(FrameLayout* layout, int* width, int* height) {
  *width = *height = 0;
  if (layout->backend != nullptr && layout->backend->drawable_size != nullptr) {
    layout->backend->drawable_size(layout->backend->context, width, height);
  }
  if ((*width <= 0 || *height <= 0) && layout->window != nullptr) {
    if (!SDL_GetWindowSizeInPixels(layout->window, width, height)) *width = *height = 0;
  }
  // The pair is replaced as a whole, so a good width is never combined with a remembered height.
  if (*width <= 0 || *height <= 0) {
    *width = layout->last_output_width;
    *height = layout->last_output_height;
  } else {
    layout->last_output_width = *width;
    layout->last_output_height = *height;
  }
}

}  // namespace

void frame_layout_init(FrameLayout* layout, const GameDescriptor* descriptor, const HostConfig* config,
                       const OutputBackend* backend, SDL_Window* window, PpuState* ppu) {
  BRINDLE_ASSERT(descriptor != nullptr && config != nullptr);
  *layout = FrameLayout{};
  layout->descriptor = descriptor;
  layout->config = config;
  layout->backend = backend;
  layout->window = window;
  layout->ppu = ppu;
  layout->frame_buffer = g_host_frame_buffer;
  layout->last_frame = g_last_presented_frame;
  layout->width = kGameDefaultFbWidth;
  layout->height = kGameDefaultFbHeight;
  // NewRenderer is read only here, whereas the sprite limit bit is refreshed by every layout.
  layout->render_flags = config->new_renderer ? kPpuRenderOptimized : 0;
  layout->present_alpha = 1.0;
}

void frame_layout(FrameLayout* layout) {
  const GameDescriptor* descriptor = layout->descriptor;
  int output_width, output_height;
  output_size(layout, &output_width, &output_height);

  int32_t width = game_descriptor_fb_width(descriptor);
  int32_t height = game_descriptor_fb_height(descriptor);
  // The hook edits values already set, so one that writes nothing keeps the descriptor's size.
  if (descriptor->layout != nullptr) descriptor->layout(output_width, output_height, &width, &height);
  const bool widescreen = descriptor->widescreen != 0;
  // A widescreen frame narrower than the console's 256 columns would ask
  // for a negative margin.
  const int32_t lowest = widescreen ? kGameDefaultFbWidth : 1;
  const int32_t widest = widescreen ? kHostFrameMaxWideWidth : kHostFrameMaxWidth;
  // An out-of-range size is replaced, not clamped, and each dimension on its own: a widescreen 900
  // x 224 becomes 256 x 224, which has no margin.
  if (width < lowest || width > widest) width = kGameDefaultFbWidth;
  if (height < 1 || height > kHostFrameMaxHeight) height = kGameDefaultFbHeight;
  layout->width = width;
  layout->height = height;
  // A width of 400 gives (400 - 256) / 2 = 72 columns on each side, and the widest, 800, gives
  // 272.
  layout->margin = widescreen ? (width - kGameDefaultFbWidth) / 2 : 0;
  layout->margin_active = layout->margin != 0;

  if (layout->config->no_sprite_limits) {
    layout->render_flags |= kPpuRenderNoSpriteLimits;
  } else {
    layout->render_flags &= ~kPpuRenderNoSpriteLimits;
  }
  // Size and margin are already stored by now, so presenting works without a picture processor.
  if (layout->ppu == nullptr) return;
  const uint32_t pitch = 4u * static_cast<uint32_t>(widescreen ? width : kGameDefaultFbWidth);
  uint32_t flags = widescreen ? layout->render_flags : 0;
  if (layout->margin != 0) flags |= kPpuRenderOptimized;
  ppu_begin_frame(layout->ppu, layout->frame_buffer, pitch, flags);
  ppu_set_extra_margin(layout->ppu, static_cast<uint16_t>(layout->margin));
}

void frame_render(FrameLayout* layout, uint32_t frame_number) {
  frame_layout(layout);
  const GameDescriptor* descriptor = layout->descriptor;
  // The layout has run by this point, so the hooks and the game's render step find the target and
  // margin set. The post-render hook can still change the frame buffer before a present reads it.
  if (descriptor->on_pre_render != nullptr) descriptor->on_pre_render(frame_number);
  if (g_game_info != nullptr && g_game_info->render_frame != nullptr) g_game_info->render_frame();
  if (descriptor->on_post_render != nullptr) descriptor->on_post_render(layout->frame_buffer, frame_number);
}

void frame_present(FrameLayout* layout) {
  BRINDLE_ASSERT(layout->backend != nullptr);
  const OutputBackend* backend = layout->backend;
  frame_layout(layout);
  const int width = layout->width, height = layout->height;
  // Starts as null so that a backend which hands out nothing is recognised below. In that case the
  // last presented frame keeps its earlier picture and size.
  uint32_t* pixels = nullptr;
  int pitch = 0;
  backend->begin_frame(backend->context, width, height, &pixels, &pitch);
  if (pixels == nullptr) {
    backend->end_frame(backend->context);
    return;
  }
  bool composed = false;
  if (layout->descriptor->compose != nullptr) {
    const GameComposeContext context = {pixels, pitch, layout->frame_buffer, width, height, layout->present_alpha};
    composed = layout->descriptor->compose(&context) != 0;
  }
  if (!composed) copy_rows(pixels, pitch, layout->frame_buffer, width * 4, width, height);
  // Copied from the backend's pixels rather than the frame buffer, so that it includes what the
  // compose hook drew; those pixels must therefore be readable. Rows are packed at the frame
  // width, so the copy can only be read with the size recorded next.
  copy_rows(layout->last_frame, width * 4, pixels, pitch, width, height);
  layout->last_frame_width = width;
  layout->last_frame_height = height;
  if (layout->draw_overlay != nullptr) layout->draw_overlay(layout->overlay_context, pixels, pitch, width, height);
  backend->end_frame(backend->context);
}

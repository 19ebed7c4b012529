/*
 * Connects the browser and the on-screen display to the host: it filters player 1's buttons, runs
 * the modal loop, reports slot commands and composes the output picture. During play, the layout
 * draws the display through a callback and overlays_after_frame supplies the browser's thumbnail.
 * While the browser is open, overlays_run_browser takes over, and each pass pumps events, feeds
 * the pad state to the browser, then presents its canvas over the last frame. Host callbacks are
 * optional and are tested for null before use. Buttons still held when the loop ends go into a
 * suppression mask that overlays_filter_pad applies until they are released.
 */
#include "host/overlay/overlays.h"

#include <SDL3/SDL.h>
#include <sys/stat.h>

#include <cstring>

#include "game/game_descriptor.h"
#include "host/base/assert.h"
#include "host/diag/crash_handlers.h"
#include "host/diag/run_report.h"
#include "host/input/input_bindings.h"
#include "host/overlay/overlay_canvas.h"
#include "host/video/frame_layout.h"
#include "host/video/output_backend.h"

namespace {

// Wait in milliseconds after each presented pass of the modal loop, which keeps it from spinning.
constexpr uint32_t kModalPumpMs = 8;
constexpr uint32_t kDimmed = 0x9F000000;  // black at alpha 0x9F
constexpr int kStripHeight = 176;
// The low twelve bits, which cover all the kPad constants up to kPadR (0x800).
constexpr uint16_t kPlayer1Mask = 0x0FFF;

// Layout callback; `context` must be the Osd that overlays_init stores in `overlay_context`, not
// the HostOverlays.
void draw_display(void* context, uint32_t* pixels, int pitch, int width, int height) {
  osd_compose(static_cast<Osd*>(context), SDL_GetTicks(), pixels, pitch, width, height, 2);
}

void browser_key(HostOverlays* overlays, SDL_Keycode key, bool repeat) {
  overlay_browser_on_key(&overlays->browser, key, repeat, SDL_GetTicks());
}

uint16_t held_buttons(const HostOverlays* overlays) {
  return overlays->host.player1_buttons != nullptr ? overlays->host.player1_buttons(overlays->host.context) & kPlayer1Mask
                                                   : 0;
}

void host_command(const HostOverlays* overlays, uint16_t command, bool pressed) {
  if (overlays->host.command != nullptr) overlays->host.command(overlays->host.context, command, pressed);
}

// The size a modal overlay is presented at, from the layout's last frame.
void modal_size(const FrameLayout* layout, int* width, int* height) {
  // Both dimensions must be positive for the last frame to count; until then the layout's own size
  // is used. A last frame of 256 x 224 gives 512 x 448, the browser canvas's own size.
  const bool have_last = layout->last_frame_width > 0 && layout->last_frame_height > 0;
  *width = 2 * (have_last ? layout->last_frame_width : layout->width);
  *height = 2 * (have_last ? layout->last_frame_height : layout->height);
}

}  // namespace

// The browser and the layout both keep a pointer to the `osd` inside `overlays`, so the record
// must stay at the same address and outlive their use of it. The host table is copied, while
// `layout` and `bindings` are kept as pointers. `bindings` may be null, in which case keys map to
// no command.
void overlays_init(HostOverlays* overlays, FrameLayout* layout, const InputBindings* bindings,
                   const OverlayHost* host) {
  BRINDLE_ASSERT(overlays != nullptr && layout != nullptr && host != nullptr);
  osd_init(&overlays->osd);
  overlay_browser_init(&overlays->browser, &overlays->osd);
  overlays->layout = layout;
  overlays->bindings = bindings;
  overlays->host = *host;
  overlays->modal = false;
  overlays->suppressed = 0;
  overlays->pumps = 0;
  overlays->selftest_pad = nullptr;
  layout->draw_overlay = draw_display;
  layout->overlay_context = &overlays->osd;
}

// Two masks apply: the browser's, taken from its last pad input, and this record's, taken when the
// modal loop ended. Each drops a bit once that button is up. With 0x100 suppressed, input 0x110
// gives 0x010, and 0x100 passes again after one call without it.
uint16_t overlays_filter_pad(HostOverlays* overlays, uint16_t buttons) {
  buttons &= kPlayer1Mask;
  const uint16_t seen = overlay_browser_filter_buttons(&overlays->browser, buttons) & ~overlays->suppressed;
  overlays->suppressed &= buttons;
  return seen;
}

bool overlays_open_browser(HostOverlays* overlays, uint16_t buttons, bool requested) {
  OverlayBrowser* browser = &overlays->browser;
  // This call also records the real buttons as the previous ones, which is what lets the second
  // call see the added chord as new.
  if (overlay_browser_try_open(browser, buttons)) return true;
  // The command stands in for the chord, on top of the buttons held: a
  // button held as the menu key goes down is no press inside the browser
  // (a held B would close it at once, a held A load a slot).
  if (requested && !browser->open) overlay_browser_try_open(browser, buttons | kPadSelect | kPadR);
  return browser->open;
}

// Blocks until the browser closes. Returns false when a quit was requested, true for any other way
// out.
bool overlays_run_browser(HostOverlays* overlays) {
  OverlayBrowser* browser = &overlays->browser;
  host_log("save-state browser OPEN - guest frozen until it closes (pad B, or Escape/Backspace on the keyboard)");
  overlays->modal = true;
  overlays->pumps = 0;
  // Paired with modal_end below; the quit and self-test exits use `break`, so they reach it too.
  if (overlays->host.modal_begin != nullptr) overlays->host.modal_begin(overlays->host.context);
  bool quit = false;
  while (browser->open) {
    const uint32_t pump = overlays->pumps++;
    // A key handled here may close the browser in mid-pass. The pad call then does nothing, the
    // canvas comes back null, and this pass presents the last frame with the display alone before
    // the loop ends.
    overlay_pump_events(overlays, &quit, browser_key);
    if (quit) {
      overlay_browser_close(browser);
      break;
    }
    if (overlay_selftest_pad(overlays->selftest_pad, pump)) {
      overlay_browser_close(browser);
      break;
    }
    // `tapped` adds keys that went down during this pump, so one pressed and released between two
    // polls still counts as a press.
    overlay_browser_on_pad(browser, held_buttons(overlays) | overlays->tapped, SDL_GetTicks());
    const uint32_t* canvas = nullptr;
    int width = 0, height = 0;
    overlay_browser_get_canvas(browser, &canvas, &width, &height);
    overlay_present(overlays->layout, canvas, width, height, OverlayPlacement::kWhole, &overlays->osd);
    SDL_Delay(kModalPumpMs);
  }
  overlays->modal = false;
  if (overlays->host.modal_end != nullptr) overlays->host.modal_end(overlays->host.context);
  // The browser's own mask holds the buttons of its last pad call. This adds what is held now,
  // such as a button pressed during the final delay or while a key closed the browser.
  overlays->suppressed |= held_buttons(overlays);
  host_log("save-state browser CLOSED after %u pumps - guest resuming", overlays->pumps);
  return !quit;
}

// The frame counter and turbo state are updated even for a frame that was not rendered; the
// thumbnail is not, so it keeps the last real picture.
void overlays_after_frame(HostOverlays* overlays, bool turbo, bool rendered) {
  osd_fps_tick(&overlays->osd, SDL_GetPerformanceCounter(), SDL_GetPerformanceFrequency());
  osd_set_turbo(&overlays->osd, turbo);
  if (!rendered) return;
  const FrameLayout* layout = overlays->layout;
  // The picture processor's rows are the frame's width apart for a
  // widescreen title, 256 pixels otherwise (frame_layout.h).
  const int width = layout->descriptor->widescreen != 0 ? layout->width : kGameDefaultFbWidth;
  overlay_browser_capture_thumb(&overlays->browser, layout->frame_buffer, width, layout->height);
}

bool overlays_slot_command(HostOverlays* overlays, int mode, int slot) {
  const bool save = mode == kSlotSave;
  char path[kSaveStatePathSize];
  savestate_slot_path(slot, path, sizeof path);
  struct stat info;
  // Looked up before the load so that a failure can be told apart: no file or an empty one gives
  // the empty toast, a file with content gives the load-failed one. A save skips the lookup.
  const bool had_file = save || (stat(path, &info) == 0 && info.st_size > 0);
  const bool worked = savestate_slot(mode, slot, save ? overlay_browser_thumbnail(&overlays->browser) : nullptr);
  OsdSlotToast kind = OsdSlotToast::kEmpty;
  if (save) {
    kind = worked ? OsdSlotToast::kSaved : OsdSlotToast::kSaveFailed;
  } else if (had_file) {
    kind = worked ? OsdSlotToast::kLoaded : OsdSlotToast::kLoadFailed;
  }
  osd_toast_slot(&overlays->osd, SDL_GetTicks(), kind, slot);
  // The browser's loaded pictures and dates no longer match the file just written, so its next
  // draw must read them again.
  if (save && worked) overlays->browser.thumbnails_loaded = false;
  return worked;
}

void overlays_show_volume(HostOverlays* overlays, int level) {
  osd_show_volume(&overlays->osd, SDL_GetTicks(), level);
}

void overlays_toast(HostOverlays* overlays, const char* text) { osd_toast(&overlays->osd, SDL_GetTicks(), text); }

// Shows the last frame darkened at its own size, or does nothing without a backend or a last
// frame.
void overlays_present_dimmed(HostOverlays* overlays) {
  FrameLayout* layout = overlays->layout;
  if (layout->backend == nullptr || layout->last_frame_width <= 0 || layout->last_frame_height <= 0) return;
  const OutputBackend* backend = layout->backend;
  const int width = layout->last_frame_width, height = layout->last_frame_height;
  uint32_t* pixels = nullptr;
  int pitch = 0;
  backend->begin_frame(backend->context, width, height, &pixels, &pitch);
  // `pixels` starts as null, so drawing is skipped if begin_frame supplies no buffer. end_frame is
  // still called to keep the pair balanced.
  if (pixels != nullptr) {
    canvas_scale_copy(pixels, pitch, width, height, layout->last_frame, width * 4, width, height);
    const uint32_t dim = kDimmed;
    // A single black pixel is stretched over the whole frame. Its alpha of 159 leaves 96/255 of
    // each channel, so 255 becomes 96. The display is composed after it and therefore keeps full
    // brightness.
    canvas_blit_alpha(pixels, pitch, width, height, &dim, 1, 1, 0, 0, width, height);
    osd_compose(&overlays->osd, SDL_GetTicks(), pixels, pitch, width, height, 2);
  }
  backend->end_frame(backend->context);
}

// Layers from the bottom up: the last frame or black, the overlay canvas if there is one, then the
// display if given. The order matters, as each layer covers or blends with what is already in
// `output`.
void overlay_compose(uint32_t* output, int pitch, int width, int height, const uint32_t* last_frame,
                     int last_width, int last_height, const uint32_t* canvas, int canvas_width, int canvas_height,
                     OverlayPlacement placement, Osd* osd, uint64_t now_ms) {
  if (output == nullptr || width <= 0 || height <= 0) return;
  if (last_frame == nullptr || last_width <= 0 || last_height <= 0) {
    for (int row = 0; row < height; row++) {
      // `pitch` is in bytes, hence the byte pointer. Just the visible pixels of each row are
      // cleared, not any padding after them.
      memset(reinterpret_cast<uint8_t*>(output) + static_cast<size_t>(row) * pitch, 0, static_cast<size_t>(width) * 4);
    }
  } else {
    // The last frame's rows are tightly packed, 4 bytes a pixel, so its pitch follows from its
    // width.
    canvas_scale_copy(output, pitch, width, height, last_frame, last_width * 4, last_width, last_height);
  }
  if (canvas != nullptr) {
    if (placement == OverlayPlacement::kWhole) {
      canvas_blit_alpha(output, pitch, width, height, canvas, canvas_width, canvas_height, 0, 0, width, height);
    } else {
      // The strip sits at the bottom edge and takes its full height only if that is at most half
      // the output. At height 448 it is 176 high from y 272; at 224 the limit is 112, so it
      // becomes 224 / 3 = 74 high from y 150.
      const int strip = kStripHeight <= height / 2 ? kStripHeight : height / 3;
      canvas_blit_alpha(output, pitch, width, height, canvas, canvas_width, canvas_height, 0, height - strip, width,
                        strip);
    }
  }
  // modal_size doubles the frame, so a 256-pixel-wide game is composed here at 512 and passes 1,
  // where the undoubled frame in overlays_present_dimmed passes 2.
  if (osd != nullptr) osd_compose(osd, now_ms, output, pitch, width, height, width < 512 ? 2 : 1);
}

// Needs a backend, unlike overlays_present_dimmed, which returns quietly without one.
void overlay_present(FrameLayout* layout, const uint32_t* canvas, int canvas_width, int canvas_height,
                     OverlayPlacement placement, Osd* osd) {
  BRINDLE_ASSERT(layout->backend != nullptr);
  const OutputBackend* backend = layout->backend;
  int width = 0, height = 0;
  modal_size(layout, &width, &height);
  uint32_t* pixels = nullptr;
  int pitch = 0;
  backend->begin_frame(backend->context, width, height, &pixels, &pitch);
  if (pixels != nullptr) {
    overlay_compose(pixels, pitch, width, height, layout->last_frame, layout->last_frame_width,
                    layout->last_frame_height, canvas, canvas_width, canvas_height, placement, osd, SDL_GetTicks());
  }
  backend->end_frame(backend->context);
}

// Empties the event queue. `quit` is set but never cleared, so the caller must start it as false.
// `tapped` covers this one pump and is reset at each call. `on_key` may be null, and otherwise
// gets each key press, including those that also map to a pad button.
void overlay_pump_events(HostOverlays* overlays, bool* quit,
                         void (*on_key)(HostOverlays* overlays, SDL_Keycode key, bool repeat)) {
  overlays->tapped = 0;
  SDL_Event event;
  while (SDL_PollEvent(&event)) {
    switch (event.type) {
      case SDL_EVENT_QUIT:
        *quit = true;
        break;
      case SDL_EVENT_KEY_DOWN: {
        const uint16_t command =
            overlays->bindings != nullptr ? input_key_command(overlays->bindings, event.key.key, event.key.mod) : 0;
        // The range is half-open and covers player 1's pad commands. Other commands bound to a key
        // are not passed to the host while a modal overlay pumps events.
        if (command >= kCommandPad1First && command < kCommandPad2First) {
          host_command(overlays, command, true);
          overlays->tapped |= static_cast<uint16_t>(command_pad_bit(command));
        }
        if (on_key != nullptr) on_key(overlays, event.key.key, event.key.repeat);
        break;
      }
      case SDL_EVENT_KEY_UP: {
        const uint16_t command =
            overlays->bindings != nullptr ? input_key_command(overlays->bindings, event.key.key, event.key.mod) : 0;
        // Wider than the key-down case: a pad or turbo key pressed before the overlay opened may
        // be released during it, and the host must hear of that or it would go on treating the key
        // as held.
        if (command_is_pad_button(command) || command == kCommandTurbo) host_command(overlays, command, false);
        break;
      }
      case SDL_EVENT_JOYSTICK_AXIS_MOTION:
      case SDL_EVENT_JOYSTICK_HAT_MOTION:
      case SDL_EVENT_JOYSTICK_BUTTON_DOWN:
      case SDL_EVENT_JOYSTICK_BUTTON_UP:
      case SDL_EVENT_JOYSTICK_ADDED:
      case SDL_EVENT_JOYSTICK_REMOVED:
      case SDL_EVENT_GAMEPAD_AXIS_MOTION:
      case SDL_EVENT_GAMEPAD_BUTTON_DOWN:
      case SDL_EVENT_GAMEPAD_BUTTON_UP:
      case SDL_EVENT_GAMEPAD_ADDED:
      case SDL_EVENT_GAMEPAD_REMOVED:
      case SDL_EVENT_GAMEPAD_REMAPPED:
        // The event lives on this function's stack and is overwritten by the next poll, so the
        // pointer is good only during the call.
        if (overlays->host.pad_event != nullptr) overlays->host.pad_event(overlays->host.context, &event);
        break;
      default:
        break;
    }
  }
  // Catches a quit requested by a route other than the SDL event queue.
  if (host_quit_requested()) *quit = true;
}

// The host's overlays together: the on-screen display laid over every
// present, and the modal overlays (today the save-state browser) with what
// they share: their event pump, their present and the buttons they keep
// from the game after they close.
//
// The desktop host owns one `HostOverlays` and reaches it with a few calls:
// `overlays_init` once the frame layout exists (it hooks the display into
// the present path), `overlays_filter_pad` on player 1's buttons before
// each guest frame, `overlays_open_browser` and `overlays_run_browser`
// while the main loop would run that frame, `overlays_after_frame` after
// it, and the toasts of the slot commands and the volume. What a modal loop
// needs of the host (the pad commands of keys, the buttons held, the audio
// and the pacer around it) comes through `OverlayHost`.
//
// A modal overlay is presented at twice the last presented frame's size:
// that frame scaled up, the overlay's canvas over it (the whole picture, or
// a strip along the bottom), then the on-screen display. The output goes
// through the frame layout's `OutputBackend` like every other present, so
// any backend that hands out pixels from begin frame shows it. The
// composing half, `overlay_compose`, draws into a plain buffer.
//
// Main thread only.
#pragma once

#include <SDL3/SDL_events.h>

#include <cstdint>

#include "host/input/selftest_pad.h"
#include "host/overlay/osd.h"
#include "host/overlay/overlay_browser.h"

struct FrameLayout;
struct InputBindings;

// What the desktop host lends its overlays.
struct OverlayHost {
  void* context;
  // A pad button (commands 1-24) or Turbo pressed or released by a key.
  void (*command)(void* context, uint16_t command, bool pressed);
  // Player 1's buttons held now (keys and pads), in the pad's bit order.
  uint16_t (*player1_buttons)(void* context);
  // A gamepad or joystick event while a modal overlay runs; null drops them.
  void (*pad_event)(void* context, const SDL_Event* event);
  // Around a modal loop: before it the audio device is paused; after it
  // audio is resynchronised and resumed unless the game is paused, and the
  // host does what follows a change of state (the descriptor's hook, the
  // frame blender, the pacer's schedule).
  void (*modal_begin)(void* context);
  void (*modal_end)(void* context);
};

struct HostOverlays {
  Osd osd;
  OverlayBrowser browser;
  FrameLayout* layout;
  const InputBindings* bindings;
  OverlayHost host;
  bool modal;           // a modal overlay runs: pad buttons bound to host commands do nothing
  uint16_t suppressed;  // player 1's buttons held when a modal overlay closed
  uint32_t pumps;       // event pumps of the last modal loop
  uint16_t tapped;      // player 1's buttons whose key went down in the last pump
  SelftestPad* selftest_pad;  // BRINDLE_OVERLAY_SELFTEST_PAD's pad, stepped once a pump; null: none
};

// Empties the overlays and hooks the display into `layout`'s presents.
void overlays_init(HostOverlays* overlays, FrameLayout* layout, const InputBindings* bindings,
                   const OverlayHost* host);

// Player 1's buttons (bits 0-11) as the game may see them: without those a
// closed overlay still hides, each forgotten once released.
uint16_t overlays_filter_pad(HostOverlays* overlays, uint16_t buttons);

// Opens the browser on a new Select+R in `buttons` (the filtered ones), or
// on `requested` (the SaveStateMenu command), which counts as Select+R
// pressed over `buttons`, so that a button held with the menu key does not
// act in the browser. True when it is open.
bool overlays_open_browser(HostOverlays* overlays, uint16_t buttons, bool requested);

// The browser's modal loop, until it closes: events, the pad, a present
// every 8 ms. False when a quit (an SDL quit event or a quit signal) ended
// it.
bool overlays_run_browser(HostOverlays* overlays);

// After each guest frame: the frame-rate meter, the turbo marker, and for
// a rendered frame the browser's picture of it.
void overlays_after_frame(HostOverlays* overlays, bool turbo, bool rendered);

// A slot key's save or load (`savestate_slot`, a save with the browser's
// picture) and its toast: "Slot %d saved", "Slot %d loaded", "Slot %d
// empty" for a missing file, or the failure. True when it worked.
bool overlays_slot_command(HostOverlays* overlays, int mode, int slot);

// The volume bar at `level` and the toast of a message; now is SDL's clock.
void overlays_show_volume(HostOverlays* overlays, int level);
void overlays_toast(HostOverlays* overlays, const char* text);

// Presents the last frame once more, darkened by black at alpha 0x9F, with
// the display over it: the picture of a dimmed pause.
void overlays_present_dimmed(HostOverlays* overlays);

// Where a modal overlay's canvas goes on the output.
enum class OverlayPlacement : uint8_t {
  kWhole,        // over the whole output
  kBottomStrip,  // the full width along the bottom: 176 high, or a third of the output when that is taller than half
};

// One modal overlay's picture into `output` (`width` x `height`, `pitch`
// bytes a row): the last frame (`last_width` x `last_height`; none clears
// to black) scaled to the whole output, the canvas placed over it, then the
// on-screen display at divisor 2 below 512 pixels of width and 1 from there.
// A null canvas leaves the frame and display alone.
void overlay_compose(uint32_t* output, int pitch, int width, int height, const uint32_t* last_frame,
                     int last_width, int last_height, const uint32_t* canvas, int canvas_width, int canvas_height,
                     OverlayPlacement placement, Osd* osd, uint64_t now_ms);

// `overlay_compose` through the layout's backend at twice the last
// presented frame's size (twice the frame size before the first present).
void overlay_present(FrameLayout* layout, const uint32_t* canvas, int canvas_width, int canvas_height,
                     OverlayPlacement placement, Osd* osd);

// Every pending SDL event while a modal overlay runs: a quit or a quit
// signal sets `*quit`; keys go through the key map, where the pads'
// buttons and Turbo reach the host's commands, and key presses then reach
// `on_key` (may be null); pad events go to the host's pad handler. Player
// 1's buttons whose key went down are kept in `tapped` as well, so that a
// key pressed and released within one pump still counts as a press.
void overlay_pump_events(HostOverlays* overlays, bool* quit,
                         void (*on_key)(HostOverlays* overlays, SDL_Keycode key, bool repeat));

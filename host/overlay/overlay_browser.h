// The save-state browser: a modal overlay over the twelve save-state slots.
//
// Select+R on the pad (or the SaveStateMenu command) opens it while the
// game runs; the guest stays frozen while it is open. It shows three slots
// at a time, each with the picture stored in its file's thumbnail block (a
// "SAVED" or "NEW" box for a file without one or no file), the file's date
// and a status line, and loads or saves the chosen slot:
//
//   pad                          keyboard
//   Up / Down (held: repeats)    the keys bound to those pad buttons
//   A load, X save               (default: arrows, X loads, S saves)
//   B or Select+R close          Escape or Backspace close
//                                1-9 slots 1-9, 0 slot 10, - 11, = 12
//
// A save stays open and shows "SAVED SLOT %02d"; a load that works closes
// it. The buttons held when it closes stay hidden from the game until they
// are released (`overlay_browser_filter_buttons`), so the B that closed it
// does not reach the game and a held Select+R does not open it again.
//
// The slots are slot files 0 to 11 (`savestate_slot_path`), the same files
// the slot keys use; the browser's labels count from 1. The picture saved
// with a slot is the last frame rendered before the browser opened
// (`overlay_browser_capture_thumb`), shrunk to 128 x 112.
//
// This record holds the browser's state and its 512 x 448 canvas; the
// modal loop that pumps events and presents it is in overlays.h. Times are
// SDL milliseconds passed in. Main thread only.
#pragma once

#include <SDL3/SDL_keycode.h>

#include <cstdint>
#include <ctime>

#include "host/saves/savestate_file.h"

struct Osd;

inline constexpr int kBrowserSlots = 12;
inline constexpr int kBrowserWidth = 512;
inline constexpr int kBrowserHeight = 448;
inline constexpr int kBrowserStatusSize = 48;
inline constexpr uint64_t kBrowserRepeatDelayMs = 350;
inline constexpr uint64_t kBrowserRepeatMs = 90;

// Player 1's pad bits as the console reads them.
inline constexpr uint16_t kPadB = 0x001;
inline constexpr uint16_t kPadSelect = 0x004;
inline constexpr uint16_t kPadUp = 0x010;
inline constexpr uint16_t kPadDown = 0x020;
inline constexpr uint16_t kPadA = 0x100;
inline constexpr uint16_t kPadX = 0x200;
inline constexpr uint16_t kPadR = 0x800;

struct OverlayBrowser {
  bool open;
  int selected;  // 0..11
  Osd* osd;      // where the toasts go; may be null

  uint32_t current_thumbnail[kSaveStateThumbPixels];  // the last rendered frame, shrunk
  bool current_captured;

  bool thumbnails_loaded;  // the slots below were read since the last open or save
  uint32_t thumbnails[kBrowserSlots][kSaveStateThumbPixels];
  bool thumbnail_present[kBrowserSlots];
  bool slot_saved[kBrowserSlots];  // the slot file exists and is not empty
  time_t slot_time[kBrowserSlots];  // its modification time

  bool dirty;  // the canvas must be redrawn
  char status[kBrowserStatusSize];

  uint16_t previous_buttons;
  int held_direction;  // -1, 0, +1
  uint64_t next_repeat_ms;
  uint16_t suppressed;  // held at the close: hidden from the game until released

  uint32_t canvas[kBrowserWidth * kBrowserHeight];
};

// Closed, slot 0 selected, no picture captured; toasts go to `osd`.
void overlay_browser_init(OverlayBrowser* browser, Osd* osd);

// Every guest frame with player 1's buttons as the game gets them: opens on
// a new press of Select+R (both held now, not both before). True when it
// opened.
bool overlay_browser_try_open(OverlayBrowser* browser, uint16_t buttons);

bool overlay_browser_is_open(const OverlayBrowser* browser);
void overlay_browser_close(OverlayBrowser* browser);

// Player 1's buttons while open, at `now_ms`: closes, loads, saves or moves
// the selection (a held direction moves at once, again after 350 ms, then
// every 90 ms; the selection wraps).
void overlay_browser_on_pad(OverlayBrowser* browser, uint16_t buttons, uint64_t now_ms);

// A key pressed while open; auto-repeats are ignored.
void overlay_browser_on_key(OverlayBrowser* browser, SDL_Keycode key, bool repeat, uint64_t now_ms);

// The canvas, redrawn when it changed; null, 0 x 0 and false when closed.
bool overlay_browser_get_canvas(OverlayBrowser* browser, const uint32_t** pixels, int* width, int* height);

// After each rendered frame while closed: the frame (rows of `width`
// pixels) shrunk nearest-neighbour to 128 x 112 with alpha 0xFF, the
// picture the next save stores.
void overlay_browser_capture_thumb(OverlayBrowser* browser, const uint32_t* pixels, int width, int height);

// The captured picture, or null before the first rendered frame.
const uint32_t* overlay_browser_thumbnail(const OverlayBrowser* browser);

// `buttons` without those held when the browser closed; a button released
// since is forgotten.
uint16_t overlay_browser_filter_buttons(OverlayBrowser* browser, uint16_t buttons);

// The first slot of the three shown: the one before the selected slot,
// kept within 0..9.
int overlay_browser_first_visible(const OverlayBrowser* browser);

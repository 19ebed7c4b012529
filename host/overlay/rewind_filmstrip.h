// The rewind filmstrip: the modal overlay over the rewind ring
// (host/saves/rewind_ring.h). Opened by the Rewind command with the guest
// frozen, it shows six snapshots at a time, older to the left, with the
// browsed one framed in white, how far back it lies ("-1.5S") and a bar for
// the position in the ring. The player scrubs with Left and Right and
// commits with A (Enter or Space on the keyboard), which loads the snapshot
// and drops every newer one, or leaves with B (Escape).
//
// The picture is a 512 x 176 canvas (overlay_canvas.h), laid across the
// bottom of the last presented frame at twice its size. The modal loop
// (`rewind_run`) reaches the host through a table with a context word: the
// event pump, player 1's buttons, the millisecond clock, the present and
// the sleep, so a test drives it with input and a clock of its own;
// `overlays_run_filmstrip` runs it as one of the host's modal overlays
// (overlays.h).
//
// Pad: a new press of Left steps older, of Right newer; Left or Right held
// alone repeats, the first time 350 ms after the press, then at most once
// every 90 ms (both held repeat nothing). Keys: Left and Right step at the
// keyboard's own repeat rate, except that a key that also drives player 1's
// pad (the arrow keys by default) steps through the pad alone, so one press
// is one step. The keys of one pump take effect after its buttons, the
// steps before a commit or close.
//
// Main thread only.
#pragma once

#include <SDL3/SDL_keycode.h>

#include <cstddef>
#include <cstdint>

#include "host/overlay/overlays.h"
#include "host/saves/rewind_ring.h"

inline constexpr int kFilmstripWidth = 512;
inline constexpr int kFilmstripHeight = 176;
inline constexpr int kFilmstripCells = 6;

// Player 1's pad bits the filmstrip reads.
inline constexpr uint32_t kFilmstripPadB = 0x001;
inline constexpr uint32_t kFilmstripPadLeft = 0x040;
inline constexpr uint32_t kFilmstripPadRight = 0x080;
inline constexpr uint32_t kFilmstripPadA = 0x100;

inline constexpr uint64_t kFilmstripFirstRepeatMs = 350;
inline constexpr uint64_t kFilmstripRepeatMs = 90;
inline constexpr uint32_t kFilmstripPumpSleepMs = 8;

enum class FilmstripKeyAction : uint8_t { kNone, kCommit, kClose };

struct RewindFilmstrip {
  RewindRing* ring;
  uint32_t previous_buttons;
  int held_direction;  // -1 Left, +1 Right, 0 none
  uint64_t next_repeat_ms;
  // The keys of this pump, applied after its buttons: Left and Right
  // presses, and the first of Enter, Space or Escape.
  int key_steps_older;
  int key_steps_newer;
  FilmstripKeyAction key_action;
  uint32_t pumps;
  bool committed;  // a snapshot was loaded in this run
  uint32_t canvas[kFilmstripWidth * kFilmstripHeight];
};

// What the modal loop needs of the host.
struct FilmstripHostOps {
  void* context;
  // Takes every pending event; each key press (repeats too) goes to
  // `on_key`. False when the host is to stop (a quit).
  bool (*pump_events)(void* context, void (*on_key)(void* filmstrip, SDL_Keycode key), void* filmstrip);
  // Player 1's buttons held now, keyboard and gamepads alike.
  uint32_t (*buttons)(void* context);
  uint64_t (*now_ms)(void* context);
  void (*present)(void* context, const uint32_t* canvas, int width, int height);
  void (*sleep_ms)(void* context, uint32_t ms);
};

// Attaches the filmstrip to `ring`, closed.
void filmstrip_init(RewindFilmstrip* filmstrip, RewindRing* ring);

// The snapshot shown in cell `cell` (0 leftmost) of the strip, or -1 for an
// empty cell: the six cells end at the newest snapshot, or move with the
// browsed one so that it sits third from the left.
int filmstrip_cell_snapshot(const RewindRing* ring, int cell);

// How far back the browsed snapshot lies, "-%d.%dS" in seconds and tenths
// (at 60 frames a second), into `out`.
void filmstrip_time_label(const RewindRing* ring, char* out, size_t size);

// The lit part of the 488-pixel position bar: full at the newest snapshot,
// at least 2 pixels at the oldest.
int filmstrip_progress_width(const RewindRing* ring);

// The filmstrip's canvas, drawn for the ring's present position; false, with
// null and 0 x 0, when the ring is not being browsed.
bool rewind_get_canvas(RewindFilmstrip* filmstrip, const uint32_t** pixels, int* width, int* height);

// One key press: Enter or Space commit, Escape closes, Right steps newer,
// Left older; noted here, applied by the pump's `filmstrip_on_pad`.
void overlay_rewind_on_key(RewindFilmstrip* filmstrip, SDL_Keycode key);

// Player 1's buttons at `now_ms`: new presses of Left and Right step, of A
// commit, of B close; a held direction repeats. Then the pump's keys.
void filmstrip_on_pad(RewindFilmstrip* filmstrip, uint32_t buttons, uint64_t now_ms);

// The modal loop for a ring already opened with `rewind_open_browse`: pumps
// until the filmstrip commits or closes, or the host stops (which closes
// it), sleeping 8 ms a pump. Logs "rewind filmstrip OPEN - ..." and "rewind
// filmstrip CLOSED after %u pumps - guest resuming". True when a snapshot
// was loaded. The caller pauses and resumes sound and the pacer around it.
bool rewind_run(RewindFilmstrip* filmstrip, const FilmstripHostOps* ops);

// The filmstrip as one of the host's modal overlays (overlays.h): their
// event pump, player 1's buttons and present (the strip along the bottom,
// the on-screen display over it), the host's modal begin and end around the
// loop, and the buttons still held as it closes kept from the game. False
// when a quit ended it.
bool overlays_run_filmstrip(HostOverlays* overlays, RewindFilmstrip* filmstrip);

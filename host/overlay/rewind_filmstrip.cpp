/*
 * Draws the strip of rewind snapshots and turns pad and key input into ring steps, a commit or a
 * close. In each pass `rewind_run` lets the event pump note keys in the filmstrip, hands the
 * buttons and the clock to `filmstrip_on_pad`, then draws from the ring's position and presents.
 * The ring holds the browsing state, and the loop ends when browsing does.
 * `overlays_run_filmstrip` supplies the host table, and `g_running_filmstrip` carries the
 * filmstrip to the shared pump's key callback, which has no context argument.
 */
#include "host/overlay/rewind_filmstrip.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "host/diag/run_report.h"
#include "host/overlay/overlay_canvas.h"

namespace {

constexpr uint32_t kBackground = 0xE0101014;  // lets the game show through
constexpr uint32_t kTitleColour = 0xFFFFD24D;
constexpr uint32_t kTextColour = 0xFFE2E5EB;
constexpr uint32_t kBarTrack = 0xFF303030;
constexpr uint32_t kBarLit = 0xFFE0E0E0;
constexpr uint32_t kFooter = 0xFF171B25;
constexpr uint32_t kBadgeA = 0xFF6BE06B;
constexpr uint32_t kBadgeB = 0xFFFF6B6B;
constexpr uint32_t kNoThumb = 0xFF202028;
constexpr uint32_t kSelectedFrame = 0xFFFFFFFF;
constexpr uint32_t kCellFrame = 0xFF404048;

// The bar runs from x 12 to 500. A picture is two pixels smaller than its cell each way, which
// leaves a one-pixel border for the frame.
constexpr int kBarX = 12, kBarY = 30, kBarWidth = 488, kBarHeight = 4;
constexpr int kCellX = 11, kCellStride = 78, kCellY = 41, kCellWidth = 74, kCellHeight = 65;
constexpr int kPictureWidth = 72, kPictureHeight = 63;

void draw_cell(const Canvas* canvas, const RewindRing* ring, int cell) {
  const int j = filmstrip_cell_snapshot(ring, cell);
  if (j < 0) return;
  const RewindSlot* slot = rewind_snapshot(ring, j);
  const int x = kCellX + kCellStride * cell;
  // Top left pixel of the picture, inside the border: cell 2 has x = 11 + 2 * 78 = 167, so its
  // picture starts at column 168 of row 42.
  uint32_t* picture = canvas->pixels + (kCellY + 1) * canvas->width + x + 1;
  if (slot->has_thumb) {
    canvas_scale_copy(picture, canvas->width * 4, kPictureWidth, kPictureHeight, slot->thumb, kRewindThumbWidth * 4,
                      kRewindThumbWidth, kRewindThumbHeight);
    // The canvas is laid over the game with its alpha, so the picture is made opaque whatever the
    // thumbnail's top byte holds.
    for (int r = 0; r < kPictureHeight; r++)
      for (int i = 0; i < kPictureWidth; i++) picture[r * canvas->width + i] |= 0xFF000000u;
  } else {
    canvas_fill_rect(canvas, x + 1, kCellY + 1, kPictureWidth, kPictureHeight, kNoThumb);
  }
  // The second ring of the white frame covers the picture's outermost pixels, so the frames have
  // to be drawn after the picture.
  if (j == ring->position) {
    canvas_frame_rect(canvas, x, kCellY, kCellWidth, kCellHeight, kSelectedFrame);
    canvas_frame_rect(canvas, x + 1, kCellY + 1, kCellWidth - 2, kCellHeight - 2, kSelectedFrame);
  } else {
    canvas_frame_rect(canvas, x, kCellY, kCellWidth, kCellHeight, kCellFrame);
  }
}

void draw_filmstrip(RewindFilmstrip* filmstrip) {
  const RewindRing* ring = filmstrip->ring;
  const Canvas canvas{filmstrip->canvas, kFilmstripWidth, kFilmstripHeight};
  canvas_fill_rect(&canvas, 0, 0, kFilmstripWidth, kFilmstripHeight, kBackground);
  canvas_draw_text(&canvas, 12, 10, "REWIND", kTitleColour, 2);
  char label[32];
  filmstrip_time_label(ring, label, sizeof label);
  // Right-aligned to the bar's end at x 500, with 16 pixels a character at scale 2: "-1.5S" starts
  // at 500 - 80 = 420.
  canvas_draw_text(&canvas, 500 - 16 * static_cast<int>(strlen(label)), 10, label, kTextColour, 2);
  canvas_fill_rect(&canvas, kBarX, kBarY, kBarWidth, kBarHeight, kBarTrack);
  if (ring->count > 1) canvas_fill_rect(&canvas, kBarX, kBarY, filmstrip_progress_width(ring), kBarHeight, kBarLit);
  canvas_fill_rect(&canvas, 0, 132, kFilmstripWidth, 44, kFooter);
  canvas_draw_badge(&canvas, 12, 145, 'A', kBadgeA);
  canvas_draw_text(&canvas, 36, 150, "SELECT", kTextColour, 1);
  canvas_draw_badge(&canvas, 120, 145, 'B', kBadgeB);
  canvas_draw_text(&canvas, 144, 150, "BACK", kTextColour, 1);
  for (int cell = 0; cell < kFilmstripCells; cell++) draw_cell(&canvas, ring, cell);
}

// The flag is only raised here, when the ring reports success; `rewind_run` lowers it at the start
// of a run.
void commit(RewindFilmstrip* filmstrip) {
  if (rewind_commit(filmstrip->ring)) filmstrip->committed = true;
}

void on_key_thunk(void* filmstrip, SDL_Keycode key) {
  overlay_rewind_on_key(static_cast<RewindFilmstrip*>(filmstrip), key);
}

}  // namespace

// The ring is borrowed and must outlive the filmstrip. The canvas is left unset, since
// `draw_filmstrip` fills all of it before it is handed out.
void filmstrip_init(RewindFilmstrip* filmstrip, RewindRing* ring) {
  filmstrip->ring = ring;
  filmstrip->previous_buttons = 0;
  filmstrip->held_direction = 0;
  filmstrip->next_repeat_ms = 0;
  filmstrip->key_steps_older = 0;
  filmstrip->key_steps_newer = 0;
  filmstrip->key_action = FilmstripKeyAction::kNone;
  filmstrip->pumps = 0;
  filmstrip->committed = false;
}

int filmstrip_cell_snapshot(const RewindRing* ring, int cell) {
  // Positions count back from the newest snapshot, 0. With 20 snapshots and position 10, `first`
  // is 7 and the cells show 12 down to 7, the browsed one in cell 2. At position 19 it stops at
  // 14, so the browsed one moves to cell 0. With 4 snapshots it is 0, and cells 0 and 1 stay
  // empty.
  const int first = std::max(0, std::min(ring->position - 3, ring->count - kFilmstripCells));
  const int j = first + kFilmstripCells - 1 - cell;
  return j >= 0 && j < ring->count ? j : -1;
}

void filmstrip_time_label(const RewindRing* ring, char* out, size_t size) {
  // Single precision, as the label has always been worked out.
  const float seconds = static_cast<float>(ring->interval * ring->position) / 60.0f;
  int whole = static_cast<int>(seconds);
  // Adding 0.5 rounds to the nearest tenth, which can give 10: 119 frames are 1.983 seconds, so 1
  // and 10 tenths, carried below to "-2.0S".
  int tenths = static_cast<int>((seconds - static_cast<float>(whole)) * 10.0f + 0.5f);
  if (tenths == 10) {
    whole++;
    tenths = 0;
  }
  snprintf(out, size, "-%d.%dS", whole, tenths);
}

int filmstrip_progress_width(const RewindRing* ring) {
  if (ring->count <= 1) return kBarWidth;
  // With 11 snapshots, position 5 gives 488 - 5 * 488 / 10 = 244. The early return above keeps a
  // ring of one snapshot from dividing by zero.
  return std::max(2, kBarWidth - ring->position * kBarWidth / (ring->count - 1));
}

bool rewind_get_canvas(RewindFilmstrip* filmstrip, const uint32_t** pixels, int* width, int* height) {
  if (!rewind_is_browsing(filmstrip->ring)) {
    *pixels = nullptr;
    *width = *height = 0;
    return false;
  }
  // The pixels handed out are the filmstrip's own canvas, redrawn in place by the next call.
  draw_filmstrip(filmstrip);
  *pixels = filmstrip->canvas;
  *width = kFilmstripWidth;
  *height = kFilmstripHeight;
  return true;
}

void overlay_rewind_on_key(RewindFilmstrip* filmstrip, SDL_Keycode key) {
  switch (key) {
    case SDLK_RETURN:
    case SDLK_SPACE:
      // The first action of a pump wins: Escape followed by Enter before the next
      // `filmstrip_on_pad` still closes.
      if (filmstrip->key_action == FilmstripKeyAction::kNone) filmstrip->key_action = FilmstripKeyAction::kCommit;
      break;
    case SDLK_ESCAPE:
      if (filmstrip->key_action == FilmstripKeyAction::kNone) filmstrip->key_action = FilmstripKeyAction::kClose;
      break;
    case SDLK_RIGHT:
      filmstrip->key_steps_newer++;
      break;
    case SDLK_LEFT:
      filmstrip->key_steps_older++;
      break;
    default:
      break;
  }
}

void filmstrip_on_pad(RewindFilmstrip* filmstrip, uint32_t buttons, uint64_t now_ms) {
  RewindRing* ring = filmstrip->ring;
  const uint32_t pressed = buttons & ~filmstrip->previous_buttons;
  filmstrip->previous_buttons = buttons;
  // A key whose direction the pad shows held is that pad press or its
  // repeat: the pad steps for it.
  const int key_older = buttons & kFilmstripPadLeft ? 0 : filmstrip->key_steps_older;
  // While the pad does not show the direction held, every noted press counts, so two presses of
  // Right within one pump make two steps.
  const int key_newer = buttons & kFilmstripPadRight ? 0 : filmstrip->key_steps_newer;
  const FilmstripKeyAction key_action = filmstrip->key_action;
  // Cleared before the browsing test, so that keys noted as the strip closes cannot act later.
  filmstrip->key_steps_older = filmstrip->key_steps_newer = 0;
  filmstrip->key_action = FilmstripKeyAction::kNone;
  if (!rewind_is_browsing(ring)) return;

  // The step's sign follows time, -1 older and +1 newer, while the ring's position grows towards
  // the older. Steps come before A, so Left and A pressed together commit the older snapshot.
  if (pressed & kFilmstripPadLeft) rewind_step(ring, -1);
  if (pressed & kFilmstripPadRight) rewind_step(ring, +1);
  // A is tested before B and wins when both are new. Either one returns at once, dropping the keys
  // taken from this pump.
  if (pressed & kFilmstripPadA) {
    commit(filmstrip);
    return;
  }
  if (pressed & kFilmstripPadB) {
    rewind_close(ring);
    return;
  }
  // Both directions held match neither comparison, giving 0, which also makes the one that stays
  // held wait the full first delay again.
  const uint32_t held = buttons & (kFilmstripPadLeft | kFilmstripPadRight);
  const int direction = held == kFilmstripPadLeft ? -1 : held == kFilmstripPadRight ? +1 : 0;
  if (direction == 0) {
    filmstrip->held_direction = 0;
  } else if (direction != filmstrip->held_direction || (pressed & held)) {
    filmstrip->held_direction = direction;
    // The press itself has already stepped above. Pressed at 1000 ms, the direction repeats in the
    // first pump from 1350 ms on.
    filmstrip->next_repeat_ms = now_ms + kFilmstripFirstRepeatMs;
  } else if (now_ms >= filmstrip->next_repeat_ms) {
    rewind_step(ring, direction);
    // Counted from this pump, not from the missed time, so a slow pump yields one step instead of
    // a burst.
    filmstrip->next_repeat_ms = now_ms + kFilmstripRepeatMs;
  }
  for (int i = 0; i < key_older; i++) rewind_step(ring, -1);
  for (int i = 0; i < key_newer; i++) rewind_step(ring, +1);
  if (key_action == FilmstripKeyAction::kCommit) commit(filmstrip);
  if (key_action == FilmstripKeyAction::kClose) rewind_close(ring);
}

bool rewind_run(RewindFilmstrip* filmstrip, const FilmstripHostOps* ops) {
  RewindRing* ring = filmstrip->ring;
  host_log(
      "rewind filmstrip OPEN - guest frozen until it closes (pad B, or Escape; Left/Right scrub, A or Enter "
      "commits)");
  filmstrip->pumps = 0;
  filmstrip->committed = false;
  filmstrip->key_steps_older = filmstrip->key_steps_newer = 0;
  filmstrip->key_action = FilmstripKeyAction::kNone;
  // With no direction recorded, one already held at opening does not step at once but starts the
  // first repeat delay in the first pump.
  filmstrip->held_direction = 0;
  // The buttons held as it opens are no new presses.
  filmstrip->previous_buttons = ops->buttons(ops->context);
  while (rewind_is_browsing(ring)) {
    // A quit closes the ring without a commit, and that pump is not counted.
    if (!ops->pump_events(ops->context, on_key_thunk, filmstrip)) {
      rewind_close(ring);
      break;
    }
    filmstrip->pumps++;
    filmstrip_on_pad(filmstrip, ops->buttons(ops->context), ops->now_ms(ops->context));
    const uint32_t* pixels = nullptr;
    int width = 0, height = 0;
    // After a commit or close has ended browsing there is no canvas, so the last pass presents
    // nothing.
    if (rewind_get_canvas(filmstrip, &pixels, &width, &height)) ops->present(ops->context, pixels, width, height);
    ops->sleep_ms(ops->context, kFilmstripPumpSleepMs);
  }
  host_log("rewind filmstrip CLOSED after %u pumps - guest resuming", filmstrip->pumps);
  return filmstrip->committed;
}

namespace {

// The filmstrip of the modal loop that runs now, for the shared event
// pump's key callback.
RewindFilmstrip* g_running_filmstrip = nullptr;

struct OverlayFilmstrip {
  HostOverlays* overlays;
  bool quit;
};

// The repeat flag is dropped, so a held key's repeats step as well.
void overlay_key(HostOverlays*, SDL_Keycode key, bool) {
  if (g_running_filmstrip != nullptr) overlay_rewind_on_key(g_running_filmstrip, key);
}

// The callback and filmstrip passed in go unused: the shared pump wants another signature, so keys
// arrive through `overlay_key`. A true result from the self-test pad closes the ring but is no
// quit.
bool overlay_pump(void* context, void (*)(void*, SDL_Keycode), void*) {
  OverlayFilmstrip* modal = static_cast<OverlayFilmstrip*>(context);
  overlay_pump_events(modal->overlays, &modal->quit, overlay_key);
  // The loop counts a pump once it is done: the count is this pump's number.
  if (!modal->quit && g_running_filmstrip != nullptr &&
      overlay_selftest_pad(modal->overlays->selftest_pad, g_running_filmstrip->pumps)) {
    rewind_close(g_running_filmstrip->ring);
  }
  return !modal->quit;
}

uint32_t overlay_buttons(void* context) {
  const OverlayHost* host = &static_cast<OverlayFilmstrip*>(context)->overlays->host;
  return host->player1_buttons != nullptr ? host->player1_buttons(host->context) & 0xFFFu : 0;
}

uint64_t overlay_now_ms(void*) { return SDL_GetTicks(); }

void overlay_show(void* context, const uint32_t* canvas, int width, int height) {
  HostOverlays* overlays = static_cast<OverlayFilmstrip*>(context)->overlays;
  overlay_present(overlays->layout, canvas, width, height, OverlayPlacement::kBottomStrip, &overlays->osd);
}

void overlay_sleep(void*, uint32_t ms) { SDL_Delay(ms); }

}  // namespace

bool overlays_run_filmstrip(HostOverlays* overlays, RewindFilmstrip* filmstrip) {
  OverlayFilmstrip modal{overlays, false};
  const FilmstripHostOps ops{&modal, overlay_pump, overlay_buttons, overlay_now_ms, overlay_show, overlay_sleep};
  overlays->modal = true;
  if (overlays->host.modal_begin != nullptr) overlays->host.modal_begin(overlays->host.context);
  g_running_filmstrip = filmstrip;
  // The result is not needed here, as a caller can read `committed` from the filmstrip.
  rewind_run(filmstrip, &ops);
  g_running_filmstrip = nullptr;
  overlays->modal = false;
  if (overlays->host.modal_end != nullptr) overlays->host.modal_end(overlays->host.context);
  // Read after the modal end, so a button still down then, such as the A that committed, is hidden
  // from the game. Or-ing keeps buttons an earlier overlay still hides.
  overlays->suppressed |= static_cast<uint16_t>(overlay_buttons(&modal));
  overlays->pumps = filmstrip->pumps;
  return !modal.quit;
}

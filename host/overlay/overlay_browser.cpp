/*
 * Runs a small state machine driven by pad and key input, and paints its result into a canvas held
 * in the same record. Input handlers change the selection, status or open flag and set `dirty`;
 * nothing is drawn until overlay_browser_get_canvas finds that flag, and the slot files are read
 * during that draw if `thumbnails_loaded` is false. While closed, overlay_browser_capture_thumb
 * keeps refreshing the picture a later save will store. `previous_buttons` links opening, input
 * and closing: it turns held buttons into presses and becomes the mask that
 * overlay_browser_filter_buttons applies afterwards.
 */
#include "host/overlay/overlay_browser.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "host/base/assert.h"
#include "host/diag/run_report.h"
#include "host/overlay/osd.h"
#include "host/overlay/overlay_canvas.h"
#include "host/saves/save_dir.h"

namespace {

constexpr uint32_t kBackground = 0xFF0F1118;
constexpr uint32_t kBar = 0xFF171B25;
constexpr uint32_t kGold = 0xFFFFD24D;
constexpr uint32_t kPale = 0xFFB8BDC8;
constexpr uint32_t kDim = 0xFF7F8796;
constexpr uint32_t kLabel = 0xFFE2E5EB;
constexpr uint32_t kWhite = 0xFFFFFFFF;
constexpr uint32_t kPanelSelected = 0xFF2B2830;
constexpr uint32_t kPanel = 0xFF191D27;
constexpr uint32_t kPanelEdge = 0xFF303746;
constexpr uint32_t kBoxEdge = 0xFF3A4352;
constexpr uint32_t kBoxEmpty = 0xFF242A35;
constexpr uint32_t kSavedText = 0xFF9AA3B2;
constexpr uint32_t kNewText = 0xFF707887;
constexpr uint32_t kDateText = 0xFFB2B8C2;
constexpr int kBoxWidth = 116, kBoxHeight = 100;

// `format` must take exactly one int. Text longer than the status buffer is cut and stays
// terminated.
void set_status(OverlayBrowser* browser, const char* format, int slot_label) {
  snprintf(browser->status, sizeof browser->status, format, slot_label);
  browser->dirty = true;
}

void clear_status(OverlayBrowser* browser) { browser->status[0] = '\0'; }

void toast(OverlayBrowser* browser, uint64_t now_ms, OsdSlotToast kind, int slot) {
  if (browser->osd != nullptr) osd_toast_slot(browser->osd, now_ms, kind, slot);
}

void select_slot(OverlayBrowser* browser, int slot) {
  browser->selected = slot;
  browser->dirty = true;
  clear_status(browser);
}

// The remainder is taken twice because C++ gives a negative result for a negative operand: from
// slot 0 with step -1, -1 % 12 is -1, adding 12 gives 11, and the last remainder keeps 11. From
// slot 11 with step 1 the result is 0.
void move_selection(OverlayBrowser* browser, int step) {
  select_slot(browser, ((browser->selected + step) % kBrowserSlots + kBrowserSlots) % kBrowserSlots);
}

// A slot counts as saved when its path is a regular file with at least one byte. `modified` is
// written on success alone, so read_slots sets the time to 0 beforehand.
bool slot_file_saved(const char* path, time_t* modified) {
  struct stat info;
  if (stat(path, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) return false;
  *modified = info.st_mtime;
  return true;
}

// Picture and file state are read separately, so a saved file without a thumbnail still gets its
// date and a "SAVED" box. This touches the disk for all twelve slots, which is why draw calls it
// once per open or save and not per redraw.
void read_slots(OverlayBrowser* browser) {
  for (int slot = 0; slot < kBrowserSlots; slot++) {
    char path[kSaveStatePathSize];
    savestate_slot_path(slot, path, sizeof path);
    browser->thumbnail_present[slot] = savestate_read_thumbnail(path, browser->thumbnails[slot]);
    browser->slot_time[slot] = 0;
    browser->slot_saved[slot] = slot_file_saved(path, &browser->slot_time[slot]);
  }
  browser->thumbnails_loaded = true;
}

void save_selected(OverlayBrowser* browser, uint64_t now_ms) {
  const int slot = browser->selected;
  save_dir_ensure();
  char path[kSaveStatePathSize];
  savestate_slot_path(slot, path, sizeof path);
  host_log("savestate save: %s (save-state browser)", path);
  // The thumbnail argument is null when no frame has been captured yet.
  if (!savestate_save_file_with_thumbnail(path, overlay_browser_thumbnail(browser))) {
    set_status(browser, "SAVE FAILED: SLOT %02d", slot + 1);
    return;
  }
  // Makes the next draw read the files again, so the row shows the new picture and date. A failed
  // save returns earlier and leaves the loaded rows as they were.
  browser->thumbnails_loaded = false;
  set_status(browser, "SAVED SLOT %02d", slot + 1);
  toast(browser, now_ms, OsdSlotToast::kSaved, slot);
}

// Failure leaves the browser open with a status line. Success closes it, which clears the status,
// so the toast is what reports the load.
void load_selected(OverlayBrowser* browser, uint64_t now_ms) {
  const int slot = browser->selected;
  save_dir_ensure();
  char path[kSaveStatePathSize];
  savestate_slot_path(slot, path, sizeof path);
  time_t ignored;
  // Checked before loading so that an empty slot is reported as empty and not as a failed load.
  if (!slot_file_saved(path, &ignored)) {
    set_status(browser, "SLOT %02d IS EMPTY", slot + 1);
    toast(browser, now_ms, OsdSlotToast::kEmpty, slot);
    return;
  }
  host_log("savestate load: %s (save-state browser)", path);
  if (!savestate_load_file(path)) {
    set_status(browser, "LOAD FAILED: SLOT %02d", slot + 1);
    return;
  }
  toast(browser, now_ms, OsdSlotToast::kLoaded, slot);
  overlay_browser_close(browser);
}

void draw_slot_row(OverlayBrowser* browser, const Canvas* canvas, int row, int slot) {
  // Rows start at y 52, 164 and 276. Each panel is 106 high, so the last ends at 382, above the
  // bottom bar at 388.
  const int y = 52 + 112 * row;
  const bool selected = slot == browser->selected;
  canvas_fill_rect(canvas, 20, y, 472, 106, selected ? kPanelSelected : kPanel);
  canvas_frame_rect(canvas, 20, y, 472, 106, selected ? kGold : kPanelEdge);
  char text[32];
  snprintf(text, sizeof text, "SLOT %02d", slot + 1);
  canvas_draw_text(canvas, 32, y + 14, text, selected ? kGold : kLabel, 1);

  const int box_x = 108, box_y = y + 3;
  if (browser->thumbnail_present[slot]) {
    const uint32_t* picture = browser->thumbnails[slot];
    for (int j = 0; j < kBoxHeight; j++) {
      // Nearest-neighbour shrink from 128 x 112 to 116 x 100: box row 99 reads picture row 99 *
      // 112 / 100 = 110, and box column 115 reads column 115 * 128 / 116 = 126, so both stay
      // inside the picture.
      const uint32_t* from = picture + static_cast<size_t>(j * static_cast<int>(kSaveStateThumbHeight) / kBoxHeight) *
                                           kSaveStateThumbWidth;
      // These writes go straight to the pixels without the clipping of the canvas routines. They
      // rely on the box lying inside the canvas: columns 108 to 223, and at most row 276 + 3 + 99
      // = 378.
      uint32_t* to = canvas->pixels + static_cast<size_t>(box_y + j) * canvas->width + box_x;
      for (int i = 0; i < kBoxWidth; i++) {
        // The alpha blit treats alpha 0 as transparent, so the byte is forced to 0xFF to make the
        // picture opaque.
        to[i] = from[i * static_cast<int>(kSaveStateThumbWidth) / kBoxWidth] | 0xFF000000u;
      }
    }
  } else {
    canvas_fill_rect(canvas, box_x, box_y, kBoxWidth, kBoxHeight, kBoxEmpty);
    const bool saved = browser->slot_saved[slot];
    canvas_draw_text(canvas, 142, y + 46, saved ? "SAVED" : "NEW", saved ? kSavedText : kNewText, 1);
  }
  // Drawn after the contents, because the outline lies on the box's own outermost pixels and would
  // otherwise be painted over.
  canvas_frame_rect(canvas, box_x, box_y, kBoxWidth, kBoxHeight, kBoxEdge);

  char date[32] = "NEW SLOT";
  if (browser->slot_saved[slot]) {
    struct tm local;
    // If the time cannot be converted or formatted, the buffer's contents can't be relied on, so
    // it is filled again with a plain "SAVED".
    if (localtime_r(&browser->slot_time[slot], &local) == nullptr ||
        strftime(date, sizeof date, "%Y-%m-%d %H:%M", &local) == 0) {
      snprintf(date, sizeof date, "SAVED");
    }
  }
  canvas_draw_text(canvas, 242, y + 42, date, selected ? kWhite : kDateText, 1);
  if (selected) canvas_draw_text(canvas, 420, y + 84, "SELECT", kGold, 1);
}

void draw(OverlayBrowser* browser) {
  const Canvas canvas{browser->canvas, kBrowserWidth, kBrowserHeight};
  canvas_fill_rect(&canvas, 0, 0, kBrowserWidth, kBrowserHeight, kBackground);
  canvas_fill_rect(&canvas, 0, 0, kBrowserWidth, 40, kBar);
  canvas_draw_text(&canvas, 20, 12, "SAVE STATES", kGold, 2);
  canvas_draw_text(&canvas, 384, 16, "SELECT+R MENU", kPale, 1);
  // Must come before the rows are drawn, since they use the arrays it fills.
  if (!browser->thumbnails_loaded) read_slots(browser);

  const int first = overlay_browser_first_visible(browser);
  char range[32];
  // Slot numbers are shown from 1: a first slot of 0 gives "01-03 / 12", and 9 gives "10-12 / 12".
  snprintf(range, sizeof range, "%02d-%02d / %02d", first + 1, first + 3, kBrowserSlots);
  canvas_draw_text(&canvas, 20, 42, range, kDim, 1);
  for (int row = 0; row < 3; row++) draw_slot_row(browser, &canvas, row, first + row);

  canvas_fill_rect(&canvas, 0, 388, kBrowserWidth, 60, kBar);
  canvas_draw_badge(&canvas, 20, 398, 'A', 0xFF6BE06B);
  canvas_draw_text(&canvas, 44, 402, "LOAD", kLabel, 1);
  canvas_draw_badge(&canvas, 116, 398, 'X', 0xFF5FA8FF);
  canvas_draw_text(&canvas, 140, 402, "SAVE", kLabel, 1);
  canvas_draw_badge(&canvas, 212, 398, 'B', 0xFFFF6B6B);
  canvas_draw_text(&canvas, 236, 402, "BACK", kLabel, 1);
  canvas_draw_text(&canvas, 316, 402, "UP DOWN SLOT", kDim, 1);
  canvas_draw_text(&canvas, 20, 422, "KEYS: ARROWS SLOT  X LOAD  S SAVE  ESC BACK  1-9 JUMP", kPale, 1);
  if (browser->status[0] != '\0') canvas_draw_text(&canvas, 20, 436, browser->status, kGold, 1);
  browser->dirty = false;
}

}  // namespace

void overlay_browser_init(OverlayBrowser* browser, Osd* osd) {
  BRINDLE_ASSERT(browser != nullptr);
  memset(browser, 0, sizeof *browser);
  browser->osd = osd;
  browser->dirty = true;
}

// The buttons are recorded even when nothing opens, because the next call needs them to tell a new
// chord from a held one. With Select (0x004) held before and 0x804 now, it opens; with 0x804 both
// times it does not. On opening, the chord is already in `previous_buttons`, so
// overlay_browser_on_pad does not take it for a closing press.
bool overlay_browser_try_open(OverlayBrowser* browser, uint16_t buttons) {
  const uint16_t previous = browser->previous_buttons;
  browser->previous_buttons = buttons;
  constexpr uint16_t kChord = kPadSelect | kPadR;
  if (browser->open || (buttons & kChord) != kChord || (previous & kChord) == kChord) return false;
  browser->open = true;
  // Slot files may have changed while the browser was closed, so the first draw reads them afresh.
  browser->thumbnails_loaded = false;
  browser->held_direction = 0;
  clear_status(browser);
  browser->dirty = true;
  return true;
}

bool overlay_browser_is_open(const OverlayBrowser* browser) { return browser->open; }

void overlay_browser_close(OverlayBrowser* browser) {
  browser->open = false;
  browser->held_direction = 0;
  // overlay_browser_on_pad stores the current buttons before it acts, so the mask includes the
  // very press that closed the browser.
  browser->suppressed = browser->previous_buttons;
  clear_status(browser);
  browser->dirty = true;
}

void overlay_browser_on_pad(OverlayBrowser* browser, uint16_t buttons, uint64_t now_ms) {
  if (!browser->open) return;
  // Bits set now but not in the previous call: actions fire once per press, while the direction
  // below uses the held bits so that it can repeat.
  const uint16_t pressed = buttons & ~browser->previous_buttons;
  browser->previous_buttons = buttons;
  constexpr uint16_t kChord = kPadSelect | kPadR;
  // The chord closes when both buttons are down and at least one of them is new, so the order in
  // which they are pressed does not matter. Closing is tested first and wins over a load or save
  // pressed in the same call.
  if (((pressed & kChord) != 0 && (buttons & kChord) == kChord) || (pressed & kPadB) != 0) {
    overlay_browser_close(browser);
    return;
  }
  if (pressed & kPadA) {
    load_selected(browser, now_ms);
    return;
  }
  if (pressed & kPadX) {
    save_selected(browser, now_ms);
    return;
  }
  // Down wins when both directions are held.
  const int direction = (buttons & kPadDown) ? 1 : (buttons & kPadUp) ? -1 : 0;
  if (direction == 0) {
    browser->held_direction = 0;
    return;
  }
  if (direction == browser->held_direction) {
    // A direction first seen at 1000 ms moves at once and next at 1350, then at 1440 if polled on
    // time. Each deadline counts from the current call, so a late poll yields one step and no
    // burst of missed ones.
    if (now_ms < browser->next_repeat_ms) return;
    browser->next_repeat_ms = now_ms + kBrowserRepeatMs;
  } else {
    browser->held_direction = direction;
    browser->next_repeat_ms = now_ms + kBrowserRepeatDelayMs;
  }
  move_selection(browser, direction);
}

// Handles closing and direct slot jumps. Moving, loading and saving by keyboard arrive as pad
// buttons through overlay_browser_on_pad.
void overlay_browser_on_key(OverlayBrowser* browser, SDL_Keycode key, bool repeat, uint64_t) {
  if (!browser->open || repeat) return;
  if (key == SDLK_ESCAPE || key == SDLK_BACKSPACE) {
    overlay_browser_close(browser);
  } else if (key >= SDLK_1 && key <= SDLK_9) {
    select_slot(browser, static_cast<int>(key - SDLK_1));
  } else if (key == SDLK_0) {
    select_slot(browser, 9);
  } else if (key == SDLK_MINUS) {
    select_slot(browser, 10);
  } else if (key == SDLK_EQUALS) {
    select_slot(browser, 11);
  }
}

// The returned pixels belong to the browser and are overwritten by the next redraw.
bool overlay_browser_get_canvas(OverlayBrowser* browser, const uint32_t** pixels, int* width, int* height) {
  *pixels = nullptr;
  *width = *height = 0;
  if (!browser->open) return false;
  if (browser->dirty) draw(browser);
  *pixels = browser->canvas;
  *width = kBrowserWidth;
  *height = kBrowserHeight;
  return true;
}

void overlay_browser_capture_thumb(OverlayBrowser* browser, const uint32_t* pixels, int width, int height) {
  // Frozen while open, so a save stores the game's picture and not a later frame.
  if (browser->open || pixels == nullptr || width <= 0 || height <= 0) return;
  constexpr int kWidth = static_cast<int>(kSaveStateThumbWidth), kHeight = static_cast<int>(kSaveStateThumbHeight);
  for (int y = 0; y < kHeight; y++) {
    // `width` is both the picture width and the row spacing in pixels. With a 256 x 224 frame,
    // thumbnail pixel (1, 1) takes frame pixel (2, 2).
    const uint32_t* from = pixels + static_cast<size_t>(y * height / kHeight) * width;
    uint32_t* to = browser->current_thumbnail + static_cast<size_t>(y) * kWidth;
    for (int x = 0; x < kWidth; x++) to[x] = from[x * width / kWidth] | 0xFF000000u;
  }
  browser->current_captured = true;
}

const uint32_t* overlay_browser_thumbnail(const OverlayBrowser* browser) {
  return browser->current_captured ? browser->current_thumbnail : nullptr;
}

uint16_t overlay_browser_filter_buttons(OverlayBrowser* browser, uint16_t buttons) {
  // The mask can only lose bits here. After closing with B (0x001), input 0x101 yields 0x100; once
  // B is released its bit is gone, and the next B press passes through.
  browser->suppressed &= buttons;
  return buttons & ~browser->suppressed;
}

// Slot 0 gives 0, slot 5 gives 4 so the selection sits in the middle row, and slot 11 gives 9.
int overlay_browser_first_visible(const OverlayBrowser* browser) {
  return std::min(std::max(browser->selected - 1, 0), kBrowserSlots - 3);
}

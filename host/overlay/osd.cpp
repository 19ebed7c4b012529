/*
 * Keeps the state of the on-screen display and draws its two canvases only when needed. The
 * setters store text, level and deadlines and mark a canvas dirty; osd_get_panel and
 * osd_get_volume drop what has expired by the caller's clock and redraw a dirty canvas, and
 * osd_compose blends the results over the frame. The frame-rate meter feeds the performance line
 * through rebuild_perf. osd_init must run before anything else.
 */
#include "host/overlay/osd.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "host/base/assert.h"
#include "host/overlay/overlay_canvas.h"

namespace {

constexpr uint32_t kPanelBackground = 0xFF202020;
constexpr uint32_t kWhite = 0xFFFFFFFF;
constexpr uint32_t kVolumeBackground = 0xC0202020;  // three quarters opaque
constexpr uint32_t kVolumeTrack = 0xFF505050;
constexpr uint32_t kVolumeTick = 0xFFC0C0C0;
constexpr int kTrackLeft = 22, kTrackWidth = 16, kTrackTop = 4, kTrackBottom = 131;

// Turbo shows its marker even with the performance display off. The panel is marked dirty only
// when the text really changed, so a steady frame rate costs no redraw.
void rebuild_perf(Osd* osd) {
  char text[kOsdTextSize] = "";
  if (osd->perf_display) {
    snprintf(text, sizeof text, osd->turbo ? "%d FPS  TURBO" : "%d FPS", osd_fps(osd));
  } else if (osd->turbo) {
    snprintf(text, sizeof text, "TURBO");
  }
  if (strcmp(text, osd->perf) == 0) return;
  memcpy(osd->perf, text, sizeof text);
  osd->perf_present = text[0] != '\0';
  osd->panel_dirty = true;
}

void clear_meter(Osd* osd) {
  memset(osd->samples, 0, sizeof osd->samples);
  osd->next_sample = 0;
  osd->samples_filled = false;
  osd->mean = 0;
  // Makes the next tick store its counter without taking a sample; otherwise the first sample
  // would span the time before the clearing.
  osd->previous_counter = 0;
}

void draw_panel(Osd* osd) {
  const int longest = std::min<int>(kOsdTextMaxChars,
                                    static_cast<int>(std::max(strlen(osd->perf), osd->toast_active ? strlen(osd->toast) : 0)));
  // Each character takes 16 pixels: "Slot 3 saved" has 12, giving 16 * 12 + 8 = 200.
  osd->panel_width = std::clamp(16 * longest + 8, 1, kOsdPanelMaxWidth);
  const int lines = (osd->perf_present ? 1 : 0) + (osd->toast_active ? 1 : 0);
  osd->panel_height = lines == 2 ? 42 : lines == 1 ? 24 : 8;
  const Canvas canvas{osd->panel, osd->panel_width, osd->panel_height};
  canvas_fill_rect(&canvas, 0, 0, canvas.width, canvas.height, kPanelBackground);
  if (osd->perf_present) osd_draw_text(&canvas, 2, 2, osd->perf, kWhite);
  if (osd->toast_active) osd_draw_text(&canvas, 2, osd->perf_present ? 11 : 2, osd->toast, kWhite);
  osd->panel_dirty = false;
}

void draw_volume(Osd* osd) {
  const Canvas canvas{osd->volume_canvas, kOsdVolumeWidth, kOsdVolumeHeight};
  canvas_fill_rect(&canvas, 0, 0, canvas.width, canvas.height, kVolumeBackground);
  canvas_fill_rect(&canvas, kTrackLeft, kTrackTop, kTrackWidth, kTrackBottom - kTrackTop + 1, kVolumeTrack);
  // Maps 0..100 to 0..64 steps, rounded, each two rows high, so 64 steps fill the track's 128
  // rows. At volume 50 this is 32 steps: 64 rows starting at row 132 - 64 = 68, level with the
  // middle tick. The outer ticks match 75 and 25 in the same way.
  const int filled = (osd->volume * 64 + 50) / 100;
  canvas_fill_rect(&canvas, kTrackLeft, kTrackBottom + 1 - 2 * filled, kTrackWidth, 2 * filled, kWhite);
  for (int row : {36, 68, 100}) {
    canvas_fill_rect(&canvas, 20, row, 2, 2, kVolumeTick);
    canvas_fill_rect(&canvas, 38, row, 2, 2, kVolumeTick);
  }
  char text[8];
  const int length = snprintf(text, sizeof text, "%d%%", osd->volume);
  // Centres the text in 30 units, half the canvas width, because it is drawn at scale 2: "50%"
  // starts at (30 - 24) / 2 = 3.
  osd_draw_text(&canvas, (30 - 8 * length) / 2, 69, text, kWhite);
  osd->volume_dirty = false;
}

}  // namespace

void osd_init(Osd* osd) {
  BRINDLE_ASSERT(osd != nullptr);
  memset(osd, 0, sizeof *osd);
  // Differs from every clamped level, so the first osd_show_volume draws the canvas even at level
  // 0.
  osd->volume = -1;
  osd->panel_dirty = true;
}

void osd_toast(Osd* osd, uint64_t now_ms, const char* text) {
  snprintf(osd->toast, sizeof osd->toast, "%s", text != nullptr ? text : "");
  osd->toast_active = true;
  osd->toast_deadline_ms = now_ms + kOsdToastMs;
  osd->panel_dirty = true;
}

void osd_toast_slot(Osd* osd, uint64_t now_ms, OsdSlotToast kind, int slot) {
  // Indexed by the value of OsdSlotToast, so the order here must follow the enum.
  static const char* const kFormats[] = {"Slot %d empty", "Slot %d loaded", "Slot %d saved", "Slot %d load failed",
                                         "Slot %d save failed"};
  char text[kOsdTextSize];
  snprintf(text, sizeof text, kFormats[static_cast<int>(kind)], slot);
  osd_toast(osd, now_ms, text);
}

void osd_show_volume(Osd* osd, uint64_t now_ms, int level) {
  level = std::clamp(level, 0, 100);
  // Compared after clamping. Showing the same level again only extends the deadline and keeps the
  // drawn canvas.
  if (level != osd->volume) osd->volume_dirty = true;
  osd->volume = level;
  osd->volume_shown = true;
  osd->volume_deadline_ms = now_ms + kOsdVolumeMs;
}

void osd_fps_tick(Osd* osd, uint64_t counter, uint64_t frequency) {
  // Requiring a larger counter also keeps the unsigned subtraction below from wrapping and the
  // division from meeting zero.
  if (osd->previous_counter != 0 && frequency != 0 && counter > osd->previous_counter) {
    const float sample = static_cast<float>(static_cast<double>(frequency) / static_cast<double>(counter - osd->previous_counter));
    // Swaps the oldest sample's share of the mean for the new one's, without summing the ring.
    // Unfilled slots hold 0, so they add nothing.
    osd->mean += (sample - osd->samples[osd->next_sample]) / kOsdMeterSamples;
    osd->samples[osd->next_sample] = sample;
    osd->next_sample = (osd->next_sample + 1) % kOsdMeterSamples;
    if (osd->next_sample == 0) osd->samples_filled = true;
    if (osd->perf_display) rebuild_perf(osd);
  }
  // Stored even when no sample was taken, so the next interval starts from this tick.
  osd->previous_counter = counter;
}

int osd_fps(const Osd* osd) {
  float value = 0;
  if (osd->samples_filled) {
    value = osd->mean;
  } else if (osd->next_sample != 0) {
    // The mean divides by 64 from the start, so it is scaled up to the samples present: one sample
    // of 60 gives a mean of 0.9375, and 0.9375 * 64 / 1 = 60.
    value = osd->mean * kOsdMeterSamples / static_cast<float>(osd->next_sample);
  }
  return static_cast<int>(value + 0.5f);
}

void osd_set_perf(Osd* osd, bool on) {
  if (on == osd->perf_display) return;
  osd->perf_display = on;
  // Must precede the rebuild, which then shows "0 FPS" until new samples arrive.
  if (on) clear_meter(osd);
  rebuild_perf(osd);
}

void osd_toggle_perf(Osd* osd) { osd_set_perf(osd, !osd->perf_display); }

void osd_set_turbo(Osd* osd, bool on) {
  if (on == osd->turbo) return;
  osd->turbo = on;
  rebuild_perf(osd);
}

bool osd_get_panel(Osd* osd, uint64_t now_ms, const uint32_t** pixels, int* width, int* height) {
  if (osd->toast_active && now_ms >= osd->toast_deadline_ms) {
    osd->toast_active = false;
    // A performance line may remain, and the panel must then shrink back to one line.
    osd->panel_dirty = true;
  }
  *pixels = nullptr;
  *width = *height = 0;
  // Leaves a dirty flag standing while nothing shows; the next visible panel is drawn then.
  if (!osd->toast_active && !osd->perf_present) return false;
  if (osd->panel_dirty) draw_panel(osd);
  *pixels = osd->panel;
  *width = osd->panel_width;
  *height = osd->panel_height;
  return true;
}

bool osd_get_volume(Osd* osd, uint64_t now_ms, const uint32_t** pixels, int* width, int* height) {
  // Needs no dirty flag: the canvas stays valid for its level and can be shown again as it is.
  if (osd->volume_shown && now_ms >= osd->volume_deadline_ms) osd->volume_shown = false;
  *pixels = nullptr;
  *width = *height = 0;
  if (!osd->volume_shown) return false;
  if (osd->volume_dirty) draw_volume(osd);
  *pixels = osd->volume_canvas;
  *width = kOsdVolumeWidth;
  *height = kOsdVolumeHeight;
  return true;
}

void osd_compose(Osd* osd, uint64_t now_ms, uint32_t* pixels, int pitch, int width, int height, int divisor) {
  BRINDLE_ASSERT(divisor >= 1);
  const uint32_t* canvas = nullptr;
  int canvas_width = 0, canvas_height = 0;
  if (osd_get_panel(osd, now_ms, &canvas, &canvas_width, &canvas_height)) {
    canvas_blit_alpha(pixels, pitch, width, height, canvas, canvas_width, canvas_height, 4 / divisor, 4 / divisor,
                      canvas_width / divisor, canvas_height / divisor);
  }
  if (osd_get_volume(osd, now_ms, &canvas, &canvas_width, &canvas_height)) {
    // On a 256 x 224 frame with divisor 2 the bar is 30 x 80, placed at x = 256 - 2 - 30 = 224 and
    // y = (224 - 80) / 2 = 72.
    canvas_blit_alpha(pixels, pitch, width, height, canvas, canvas_width, canvas_height,
                      width - 4 / divisor - canvas_width / divisor, (height - canvas_height / divisor) / 2,
                      canvas_width / divisor, canvas_height / divisor);
  }
}

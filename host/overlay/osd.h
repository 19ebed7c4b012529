// The on-screen display: small status pictures laid over the frame when it
// is presented. A panel in the top-left corner holds a performance line
// (frames per second and the turbo marker) above a short-lived message, the
// toast; a volume bar at the right edge shows for a moment after the volume
// changed.
//
// The main loop and the host commands feed the record (a toast, the volume,
// one tick per guest frame, the performance display and turbo flags); the
// present path lays it over each composed frame with `osd_compose`. Both
// canvases are drawn at twice the size they appear at on a 256-pixel frame
// (the present divides by 2), so their text is the display font at scale 2.
//
// Times are SDL milliseconds passed in by the caller, and the frame-rate
// meter takes the performance counter's value and frequency, so a test
// drives it all on a clock of its own. Main thread only.
#pragma once

#include <cstdint>

inline constexpr int kOsdTextSize = 64;  // 63 characters and the terminator
inline constexpr int kOsdMeterSamples = 64;
inline constexpr int kOsdPanelMaxWidth = 1032;
inline constexpr int kOsdPanelMaxHeight = 42;
inline constexpr int kOsdVolumeWidth = 60;
inline constexpr int kOsdVolumeHeight = 160;
inline constexpr uint64_t kOsdToastMs = 2000;
inline constexpr uint64_t kOsdVolumeMs = 1500;

struct Osd {
  char toast[kOsdTextSize];
  bool toast_active;
  uint64_t toast_deadline_ms;

  char perf[kOsdTextSize];
  bool perf_present;  // the performance text is not empty
  bool perf_display;  // the DisplayPerf toggle
  bool turbo;

  // The frame-rate meter: a ring of frames-per-second samples.
  float samples[kOsdMeterSamples];
  int next_sample;
  bool samples_filled;  // the ring has wrapped once
  float mean;           // the ring's sum / 64
  uint64_t previous_counter;  // 0 before the first tick

  uint32_t panel[kOsdPanelMaxWidth * kOsdPanelMaxHeight];
  int panel_width, panel_height;
  bool panel_dirty;

  int volume;  // 0..100; -1 before the first show
  bool volume_shown;
  uint64_t volume_deadline_ms;
  bool volume_dirty;
  uint32_t volume_canvas[kOsdVolumeWidth * kOsdVolumeHeight];
};

// Empties the record: no toast, no performance line, no volume bar.
void osd_init(Osd* osd);

// Shows `text` (its first 63 characters) as the toast until now + 2 s,
// replacing any toast before it.
void osd_toast(Osd* osd, uint64_t now_ms, const char* text);

// The save-state browser's and the slot keys' toasts, with the slot's index
// counted from 0: "Slot %d empty", "Slot %d loaded", "Slot %d saved", and
// for the slot keys' failures "Slot %d load failed", "Slot %d save failed".
enum class OsdSlotToast : uint8_t { kEmpty, kLoaded, kSaved, kLoadFailed, kSaveFailed };
void osd_toast_slot(Osd* osd, uint64_t now_ms, OsdSlotToast kind, int slot);

// Shows the volume bar at `level` (clamped to 0..100) until now + 1.5 s.
void osd_show_volume(Osd* osd, uint64_t now_ms, int level);

// Once per guest frame: one frame-rate sample from the counter's advance
// since the last tick (none on the first tick, with a zero frequency or a
// counter that did not move).
void osd_fps_tick(Osd* osd, uint64_t counter, uint64_t frequency);

// The performance display on or off; switching it on clears the meter.
void osd_set_perf(Osd* osd, bool on);
void osd_toggle_perf(Osd* osd);
void osd_set_turbo(Osd* osd, bool on);

// The frames per second the performance line shows: the ring's mean, or
// the mean of the samples so far before it filled, rounded; 0 without
// samples.
int osd_fps(const Osd* osd);

// The panel's canvas when a toast or a performance line is to be shown
// (an expired toast is dropped first), redrawn when it changed; else null,
// 0 x 0 and false. Its width is 16 per character of the longer text plus
// 8; its height 24 with one line and 42 with both.
bool osd_get_panel(Osd* osd, uint64_t now_ms, const uint32_t** pixels, int* width, int* height);

// The volume bar's 60 x 160 canvas while it shows; else null, 0 x 0 and
// false.
bool osd_get_volume(Osd* osd, uint64_t now_ms, const uint32_t** pixels, int* width, int* height);

// Lays both canvases over a frame of `width` x `height` pixels (`pitch`
// bytes a row), each at 1 / `divisor` of its size: the panel 4 / divisor
// pixels from the top-left corner, the bar as far from the right edge and
// centred in height.
void osd_compose(Osd* osd, uint64_t now_ms, uint32_t* pixels, int pitch, int width, int height, int divisor);

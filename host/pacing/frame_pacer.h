// The frame pacer: when the next guest frame and the next presentation are
// due, on one clock.
//
// The guest runs at the game's simulation rate (60.098811862 Hz for the NTSC
// console) while the display refreshes at its own. The pacer keeps two
// deadlines: the main loop runs a guest frame once `guest_due` has passed,
// presents once `present_due` has passed, and otherwise sleeps until the
// earlier of the two (`pacer_wait_until`). Deadlines advance by whole periods
// from the last deadline, not from the time the work was done, so rounding in
// the sleeps never adds up to drift.
//
// Falling behind is not caught up by running frames back to back: a guest
// deadline that has already passed when it is advanced starts afresh one
// period from now, and a present deadline skips the periods that passed
// without a presentation (they are counted). A game that asks to keep its
// phase (the descriptor's catch-up hook) gets the missed frames back only
// while the host is less than `kPacerMaxCatchUpSeconds` behind; after a
// longer stall (the process stopped, a debugger, a suspended machine) the
// pacer starts afresh as well instead of racing through seconds of frames.
//
// The clock and the sleep reach the pacer through `PacerClock`, so tests
// drive it with a fake clock; `pacer_sdl_clock` is SDL's performance counter
// and delay.
//
// Whether the loop paces at all, presents on its own deadline, throttles on
// the audio ring, and which vsync mode the presenter gets is decided by
// `pacing_mode.h` from the settings.
#pragma once

#include <cstdint>

struct SDL_Window;

inline constexpr double kPacerDefaultGuestHz = 60.098811862;
inline constexpr double kPacerDefaultPresentHz = 60.0;
// How far behind a phase-keeping guest may catch up with frames run back to
// back.
inline constexpr double kPacerMaxCatchUpSeconds = 0.25;

struct FramePacer {
  double guest_due;    // seconds on the pacer's clock
  double present_due;
  double guest_hz;
  double present_hz;
  uint64_t guest_frames;             // guest deadlines advanced
  uint64_t presents;                 // presentation deadlines advanced
  uint64_t skipped_present_periods;  // whole present periods that passed without a presentation
};

// The clock the pacer reads and the sleep it waits with.
struct PacerClock {
  void* context;
  // Seconds on a steady clock.
  double (*now)(void* context);
  // Sleeps about `milliseconds`; 0 gives the processor away once.
  void (*sleep_ms)(void* context, uint32_t milliseconds);
};

// SDL's performance counter over its frequency, in seconds.
double host_now_seconds();
// host_now_seconds and SDL_Delay.
PacerClock pacer_sdl_clock();

// Both deadlines to `now`, every counter to 0. A guest rate that is not a
// finite number above 0 becomes kPacerDefaultGuestHz, a present rate likewise
// kPacerDefaultPresentHz.
void pacer_reset(FramePacer* pacer, double now, double guest_hz, double present_hz);

bool pacer_guest_due(const FramePacer* pacer, double now);
bool pacer_present_due(const FramePacer* pacer, double now);
// The earlier of the two deadlines.
double pacer_next_wake(const FramePacer* pacer);

// How far the current guest period has run, 0 to 1: the weight of the newer
// of the last two guest frames when a presentation blends them.
double pacer_blend_alpha(const FramePacer* pacer, double now);

// After a guest frame: the guest deadline moves `ratio` periods on (the
// sound unit's clock ratio of the frame, so the guest follows the audio
// clock; not a finite number above 0 counts as 1). When the new deadline has
// already passed, it becomes one period from `now`, unless `keep_phase` is
// set and the host is less than kPacerMaxCatchUpSeconds behind. Returns the
// new deadline.
double pacer_advance_guest(FramePacer* pacer, double now, bool keep_phase, double ratio);

// After a presentation: the present deadline moves to the first period
// boundary after `now`, the whole periods that passed without a presentation
// counted as skipped. Returns the new deadline.
double pacer_advance_present(FramePacer* pacer, double now);

// A new presentation rate (the display changed): when it differs from the
// current one it is taken and the next presentation is due at `now`. A rate
// that is not a finite number above 0 is ignored.
void pacer_set_present_rate(FramePacer* pacer, double now, double present_hz);

// The refresh rate of the display that holds `window`, in its current mode;
// kPacerDefaultPresentHz without a window, a display or a mode that reports
// a rate.
double host_display_hz(SDL_Window* window);

// The presentation rate for a display refreshing at `display_hz`: the game's
// present-rate hook of it when there is one and it yields more than 0, else
// the guest rate.
double pacer_present_rate(double (*present_rate_hook)(double display_hz), double display_hz, double guest_hz);
// The hook's rate when asked with 0 (the game paces presentation itself when
// it is above 0), or 0 without a hook.
double pacer_present_rate_hint(double (*present_rate_hook)(double display_hz));

// Sleeps until the clock reaches `wake`: in whole milliseconds until 0.5 ms
// before it, then giving the processor away between readings, so the loop
// neither oversleeps a deadline nor spins for long.
void pacer_wait_until(const PacerClock* clock, double wake);

/*
 * Keeps the guest and present deadlines as plain arithmetic on seconds, with the current time
 * passed in by the caller. After `pacer_reset`, the loop asks which deadline is due, does that
 * work, advances that deadline, and passes `pacer_next_wake` to `pacer_wait_until`. Only the wait
 * and the display query reach outside. The remaining functions choose the rates the deadlines run
 * at.
 */
#include "host/pacing/frame_pacer.h"

#include <SDL3/SDL_timer.h>
#include <SDL3/SDL_video.h>

#include <algorithm>
#include <cmath>

#include "host/base/assert.h"

namespace {

// An infinite rate is refused too: its period would be 0, and `pacer_advance_present` divides by
// the period.
bool is_rate(double hz) { return std::isfinite(hz) && hz > 0.0; }

double sdl_now(void*) { return host_now_seconds(); }
void sdl_sleep(void*, uint32_t milliseconds) { SDL_Delay(milliseconds); }

}  // namespace

double host_now_seconds() {
  // Both counters become doubles first, since an integer division would lose the fraction of a
  // second.
  return static_cast<double>(SDL_GetPerformanceCounter()) / static_cast<double>(SDL_GetPerformanceFrequency());
}

PacerClock pacer_sdl_clock() { return PacerClock{nullptr, sdl_now, sdl_sleep}; }

void pacer_reset(FramePacer* pacer, double now, double guest_hz, double present_hz) {
  BRINDLE_ASSERT(pacer != nullptr);
  *pacer = FramePacer{};
  pacer->guest_hz = is_rate(guest_hz) ? guest_hz : kPacerDefaultGuestHz;
  pacer->present_hz = is_rate(present_hz) ? present_hz : kPacerDefaultPresentHz;
  pacer->guest_due = now;
  pacer->present_due = now;
}

bool pacer_guest_due(const FramePacer* pacer, double now) { return now >= pacer->guest_due; }

bool pacer_present_due(const FramePacer* pacer, double now) { return now >= pacer->present_due; }

double pacer_next_wake(const FramePacer* pacer) { return std::min(pacer->guest_due, pacer->present_due); }

double pacer_blend_alpha(const FramePacer* pacer, double now) {
  // At 50 Hz with the deadline 10 ms away this is 1 - 0.01 * 50 = 0.5. The clamp covers a late
  // guest (above 1) and a deadline more than a period away (below 0).
  return std::clamp(1.0 - (pacer->guest_due - now) * pacer->guest_hz, 0.0, 1.0);
}

double pacer_advance_guest(FramePacer* pacer, double now, bool keep_phase, double ratio) {
  // A ratio that is no rate would make the deadline NaN or hold it still, and
  // the loop would never run a frame again, or never stop running them.
  if (!is_rate(ratio)) ratio = 1.0;
  double next = pacer->guest_due + ratio / pacer->guest_hz;
  // At 50 Hz, due at 10.00 and now 10.03, the next deadline 10.02 has passed and becomes 10.05.
  // With `keep_phase` it stays 10.02 and is due at once; at 10.30 it would be 0.28 behind and
  // restart at 10.32.
  if (next < now && (!keep_phase || now - next >= kPacerMaxCatchUpSeconds)) next = now + 1.0 / pacer->guest_hz;
  pacer->guest_due = next;
  pacer->guest_frames++;
  return next;
}

double pacer_advance_present(FramePacer* pacer, double now) {
  const double period = 1.0 / pacer->present_hz;
  // At 50 Hz, due at 1.00 and presented at 1.05, two whole periods are skipped and the next
  // deadline is 1.06, still on the old grid. A call before the deadline counts as none skipped.
  const double periods = std::floor(std::max(0.0, now - pacer->present_due) / period);
  pacer->skipped_present_periods += static_cast<uint64_t>(periods);
  pacer->presents++;
  pacer->present_due += (periods + 1.0) * period;
  return pacer->present_due;
}

void pacer_set_present_rate(FramePacer* pacer, double now, double present_hz) {
  // An unchanged rate returns early, so repeated calls do not disturb the deadline.
  if (!is_rate(present_hz) || present_hz == pacer->present_hz) return;
  pacer->present_hz = present_hz;
  pacer->present_due = now;
}

double host_display_hz(SDL_Window* window) {
  if (window == nullptr) return kPacerDefaultPresentHz;
  const SDL_DisplayID display = SDL_GetDisplayForWindow(window);
  const SDL_DisplayMode* mode = display != 0 ? SDL_GetCurrentDisplayMode(display) : nullptr;
  if (mode == nullptr) return kPacerDefaultPresentHz;
  // The exact fraction where there is one: 59.94 Hz is 60000 / 1001.
  if (mode->refresh_rate_numerator > 0 && mode->refresh_rate_denominator > 0) {
    return static_cast<double>(mode->refresh_rate_numerator) / mode->refresh_rate_denominator;
  }
  // SDL reports 0 for an unspecified rate, which falls to the default.
  return is_rate(mode->refresh_rate) ? mode->refresh_rate : kPacerDefaultPresentHz;
}

double pacer_present_rate(double (*present_rate_hook)(double display_hz), double display_hz, double guest_hz) {
  if (present_rate_hook != nullptr) {
    const double hz = present_rate_hook(display_hz);
    if (is_rate(hz)) return hz;
  }
  return guest_hz;
}

double pacer_present_rate_hint(double (*present_rate_hook)(double display_hz)) {
  if (present_rate_hook == nullptr) return 0.0;
  const double hz = present_rate_hook(0.0);
  // Unusable answers become 0, so a caller need only test for above 0.
  return is_rate(hz) ? hz : 0.0;
}

void pacer_wait_until(const PacerClock* clock, double wake) {
  BRINDLE_ASSERT(clock != nullptr && clock->now != nullptr && clock->sleep_ms != nullptr);
  // A wake time already reached returns without sleeping. With 5.2 ms left it sleeps 4, then reads
  // the clock again.
  for (double now = clock->now(clock->context); now < wake; now = clock->now(clock->context)) {
    const double remaining_ms = (wake - now) * 1000.0;
    // A sleep may run a millisecond long: whole milliseconds only while more
    // than that is left, the last stretch given away reading by reading.
    // Deadlines are at most a few periods ahead, so the count fits.
    const uint32_t sleep_ms =
        remaining_ms > 1.5 ? static_cast<uint32_t>(std::min(remaining_ms - 0.5, 60000.0)) : 0;
    clock->sleep_ms(clock->context, sleep_ms);
  }
}

/*
 * Turns the settings and the state of the turn into a PacingMode, then answers the main loop's
 * timing questions from that mode and the pacer's two deadlines. Nothing is stored here, and only
 * taking a presentation or ending a guest frame changes the pacer. The vsync choice does not look
 * at turbo, so it stays the same while turbo switches the waits off and on.
 */
#include "host/pacing/pacing_mode.h"

#include "host/base/assert.h"

PacingMode pacing_mode(const HostConfig* config, bool turbo, double present_rate_hint, bool audio_open) {
  BRINDLE_ASSERT(config != nullptr);
  PacingMode mode{};
  mode.deadline_waits = !turbo && !config->disable_frame_delay;
  mode.paced_presentation = mode.deadline_waits && present_rate_hint > 0.0;
  // Kept under DisableFrameDelay: with the deadline waits gone it is what
  // holds the game to the sound device when vsync does not.
  mode.audio_throttle = !turbo && audio_open;
  return mode;
}

int host_vsync_mode(const HostConfig* config, double present_rate_hint) {
  BRINDLE_ASSERT(config != nullptr);
  if (present_rate_hint > 0.0 && !config->disable_frame_delay) return 0;
  switch (config->vsync) {
    case 0:
      return 0;
    case 2:
      return -1;
    default:
      return 1;
  }
}

bool pacing_turn_waits(const FramePacer* pacer, const PacingMode* mode, double now) {
  return mode->deadline_waits && !pacer_guest_due(pacer, now);
}

double pacing_wake_time(const FramePacer* pacer, const PacingMode* mode) {
  return mode->paced_presentation ? pacer_next_wake(pacer) : pacer->guest_due;
}

bool pacing_take_present(FramePacer* pacer, const PacingMode* mode, double now, PresentPoint point,
                         double* blend_alpha) {
  BRINDLE_ASSERT(blend_alpha != nullptr);
  const bool due = pacer_present_due(pacer, now);
  switch (point) {
    case PresentPoint::kWaiting:
      if (!mode->paced_presentation || !due) return false;
      break;
    case PresentPoint::kAfterGuestFrame:
      if (mode->paced_presentation && !due) return false;
      break;
    case PresentPoint::kLastFrame:
      break;
  }
  *blend_alpha = pacer->present_hz == pacer->guest_hz ? 1.0 : pacer_blend_alpha(pacer, now);
  // Runs whenever a presentation is taken, paced or not; the blend is worked out first, from the
  // pacer as it stood.
  pacer_advance_present(pacer, now);
  return true;
}

void pacing_end_guest_frame(FramePacer* pacer, const PacingMode* mode, double now, bool keep_phase, double ratio) {
  if (mode->deadline_waits) {
    pacer_advance_guest(pacer, now, keep_phase, ratio);
  } else {
    // Both rates are handed back unchanged, and `keep_phase` and `ratio` play no part on this
    // branch.
    pacer_reset(pacer, now, pacer->guest_hz, pacer->present_hz);
  }
}

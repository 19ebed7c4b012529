// What paces the game in a turn of the main loop, from the settings, and the
// decisions the loop takes with the frame pacer: whether a turn waits,
// until when, whether it presents and with what blend, and how the guest
// deadline moves after a frame.
//
// Three things can hold the guest to its rate: the pacer's deadline waits,
// the presenter's vsync, and the audio lock's throttle (a guest frame waits
// while the sound ring holds more than it should, host/base/audio_lock.h).
// Turbo turns all of them off but vsync, which the presenter keeps for the
// run. `DisableFrameDelay` turns off only the deadline waits: the game is
// then paced by vsync as `VSync` says (the setting is meant for a display
// at the game's rate, where vsync alone keeps time without the sleep) and,
// should it outrun the sound device (a faster display, vsync off or ignored
// by the driver), by the audio throttle. Nothing is left unpaced unless the
// player turns vsync off as well and runs without sound.
//
// A game whose present-rate hook yields a rate (`pacer_present_rate_hint`)
// presents on the pacer's own present deadline, blending the last two guest
// frames; vsync is then off, since the deadline does its work. Without the
// deadline waits that presentation pacing is off too, and vsync is back.
#pragma once

#include "host/config/host_config.h"
#include "host/pacing/frame_pacer.h"

struct PacingMode {
  bool deadline_waits;      // a turn sleeps until the guest frame is due
  bool paced_presentation;  // presentations follow the present deadline, blended
  bool audio_throttle;      // the audio lock's throttle is on during the guest frame
};

// This turn's mode: `turbo` held, the game's present-rate hint, whether an
// audio device is open.
PacingMode pacing_mode(const HostConfig* config, bool turbo, double present_rate_hint, bool audio_open);

// The vsync mode the presenter is set up with: 0 off, 1 on, -1 adaptive.
// Off when the game paces presentation itself (a hint above 0 and the
// deadline waits on); otherwise `VSync`: 0 off, 2 adaptive, else on.
int host_vsync_mode(const HostConfig* config, double present_rate_hint);

// True when this turn waits instead of running a guest frame: the deadline
// waits are on and the guest frame is not due yet.
bool pacing_turn_waits(const FramePacer* pacer, const PacingMode* mode, double now);
// Until when a waiting turn sleeps: the guest deadline, or the earlier of
// both deadlines under paced presentation.
double pacing_wake_time(const FramePacer* pacer, const PacingMode* mode);

// Where in the turn a presentation is offered.
enum class PresentPoint {
  kWaiting,          // a waiting turn, before its sleep
  kAfterGuestFrame,  // after a rendered guest frame
  kLastFrame,        // after the frame a frame limit ends the run with
};

// Whether to present now. A waiting turn presents only under paced
// presentation when the present deadline has passed; after a guest frame the
// loop presents every frame, except that paced presentation waits for its
// deadline (not on the last frame). When it presents, `*blend_alpha` is the
// weight of the newer guest frame (1 when both rates are equal) and the
// present deadline moves on.
bool pacing_take_present(FramePacer* pacer, const PacingMode* mode, double now, PresentPoint point,
                         double* blend_alpha);

// After a guest frame: with the deadline waits the guest deadline moves on
// (`pacer_advance_guest`), else the pacer starts afresh at `now` with its
// rates.
void pacing_end_guest_frame(FramePacer* pacer, const PacingMode* mode, double now, bool keep_phase, double ratio);

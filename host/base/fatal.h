// The host's fatal exit, for a failure the process cannot go on from.
//
// `host_fatal` prints the message on standard error, hands it to the run
// report (through a hook the report sets once it exists, so this leaf knows
// nothing of it), lets the host save battery RAM (another such hook), shows it in an error message box when a person can be
// there to close it, and ends the process with exit code 1.
//
// A message box waits for a click, so it is never shown in an unattended run:
// without a display (neither DISPLAY nor WAYLAND_DISPLAY set), with SDL's
// dummy or offscreen video driver (SDL_VIDEO_DRIVER, or the older
// SDL_VIDEODRIVER, naming it first), or with BRINDLE_NO_MESSAGE_BOX switched
// on, the message goes to standard error only.
#pragma once

// Receives the fatal message before the process ends (the run report records
// it). Null: none.
using HostFatalReportHook = void (*)(const char* message);

// Prints "Error: MESSAGE" on standard error, hands the message to the report
// hook, shows the message box where the rule above allows one and ends the
// process with exit code 1. A null message reads "(null)". Called again while
// it runs (from the hook or an exit handler) it prints and ends at once.
[[noreturn]] void host_fatal(const char* message);

// Sets the hook `host_fatal` calls first; null removes it.
void host_fatal_set_report_hook(HostFatalReportHook hook);

// Writes what the player must not lose (battery RAM) before the process
// ends; called once, after the report hook and before the message box.
// Null: none.
using HostFatalSaveHook = void (*)();
void host_fatal_set_save_hook(HostFatalSaveHook hook);

// The message box's title (the window title); copied, at most 127
// characters. Until it is set the title is "Brindle".
void host_fatal_set_title(const char* title);

// Whether no desktop can show a window the player must answer (a box, a
// dialog): no display, or SDL's dummy or offscreen video driver first. Read
// afresh at every call.
bool host_unattended();
// Whether the environment allows a message box now (the rule above). Read
// afresh at every call.
bool host_message_box_allowed();

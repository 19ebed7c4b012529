// The desktop runtime's whole life on the main thread: start-up, the main
// loop and shutdown.
//
// Start-up checks the descriptor, installs the crash handlers, parses the
// command line, anchors the working directory beside the executable, reads
// the configuration and its bindings, starts the mod system, chooses and
// checks the ROM (the launcher window is not built: its hand-off answers
// "no launcher window" and the ROM choice runs), initialises SDL, reads
// "keybinds.ini" from the anchored folder, lists and assigns the gamepads
// and joysticks plugged in, builds the machine from the ROM,
// opens the window with its output backend and the audio device, loads
// battery RAM, the autosave and a "--resume-state" file, and enters the
// main loop.
//
// Each turn of the loop pumps events into host commands and the gamepads,
// pauses, paces against the frame pacer's deadlines, reads the pads, runs
// one guest frame under the audio throttle, renders and presents it. The loop ends on a
// quit event, a quit signal (SIGHUP, SIGTERM, SIGINT) or the RUN_FRAMES
// limit; shutdown prints "exit: %s after %u frames", rewrites the
// configuration when the volume or fullscreen changed, writes battery RAM
// and then the autosave, and releases the audio device, the window and SDL.
//
// Exit codes: 0 normal end or "--help"; 1 a failed start (no ROM, a refused
// mod plan, SDL, window, renderer or audio device failure; a ROM that cannot
// be read or built through `host_fatal`) or an end whose battery RAM or
// autosave was not written (refused after a failed load, or a failed write);
// 2 an invalid descriptor or a bad command line; 3 an input script that
// failed (a wait that timed out, a bad turbo line).
#pragma once

struct GameDescriptor;

int brindle_desktop_main(const GameDescriptor* descriptor, int argc, char** argv);

// The host commands the key map dispatches (host/input/host_commands.h):
// `pressed` is the key's state. Main thread only, while the main loop runs.
void host_command(int command, bool pressed);
// Volume += steps x 5, clamped to 0..100, marks the configuration changed
// and sets the mixer's level.
void host_volume_step(int steps);
// Power-cycles the machine, keeping SRAM, and resynchronises the pacer.
void host_console_reset();

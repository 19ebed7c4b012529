// Index of this file:
// [SECTION] Run state
// [SECTION] Host commands
// [SECTION] Start-up
// [SECTION] Main loop
// [SECTION] Shutdown
#include "host/desktop/desktop_main.h"

#include <SDL3/SDL.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "coprocessors/msu1.h"
#include "core/bus/bus.h"
#include "core/console/frame.h"
#include "core/console/machine_state.h"
#include "core/machine/machine.h"
#include "core/sound/apu.h"
#include "game/game_descriptor.h"
#include "game/rom_image.h"
#include "game/snes_init.h"
#include "host/app/command_line.h"
#include "host/app/exe_dir.h"
#include "host/app/rom_choice.h"
#include "host/audio/audio_device.h"
#include "host/base/audio_lock.h"
#include "host/base/coverage.h"
#include "host/base/env_switch.h"
#include "host/base/fatal.h"
#include "host/base/game_info.h"
#include "host/base/whole_number.h"
#include "host/config/host_config.h"
#include "host/diag/crash_handlers.h"
#include "host/diag/frame_dump.h"
#include "host/diag/host_profile.h"
#include "host/diag/input_script.h"
#include "host/diag/run_report.h"
#include "host/diag/state_dump.h"
#include "host/input/gamepads.h"
#include "host/input/input_bindings.h"
#include "host/input/keybinds.h"
#include "host/input/keymap_dump.h"
#include "host/input/pad_gesture.h"
#include "host/input/selftest_pad.h"
#include "host/overlay/overlays.h"
#include "host/overlay/rewind_filmstrip.h"
#include "host/pacing/frame_pacer.h"
#include "host/pacing/pacing_mode.h"
#include "host/saves/battery_file.h"
#include "host/saves/runahead.h"
#include "host/saves/rewind_ring.h"
#include "host/saves/save_dir.h"
#include "host/saves/savestate_file.h"
#include "host/video/frame_blend.h"
#include "host/video/frame_layout.h"
#include "host/video/video_output.h"
#include "host/video/window_sizing.h"
#include "mods/mods.h"

// ---------------------------------------------------------------------------
// [SECTION] Run state
// ---------------------------------------------------------------------------

namespace {

// The presence bits sit above the two 12-bit button groups of the input word, which end at bit 23.
// The script's pad mask is shifted to the same two bits.
constexpr uint32_t kInputPlayer1Present = 1u << 30;
constexpr uint32_t kInputPlayer2Present = 1u << 31;
constexpr int kSourceKeyboard = 1;
// The display's rate is asked for again at most four times a second, so a window moved to another
// screen is noticed without a query in each pass.
constexpr double kDisplayQuerySeconds = 0.25;
constexpr uint32_t kPausedSleepMs = 16;
// About one log line a minute at 60 frames a second.
constexpr uint32_t kHeartbeatFrames = 3600;

// The whole state of one run. The single instance is static and starts zeroed, which release
// relies on when start-up fails early and parts were not yet set up.
struct DesktopRun {
  const GameDescriptor* descriptor;
  HostOptions options;
  HostConfig config;
  InputBindings bindings;
  KeyboardBindings keys;
  Gamepads pads;
  VideoOutput video;
  FrameLayout layout;
  FramePacer pacer;
  PacerClock clock;
  bool video_open;
  bool audio_open;

  bool running;
  const char* exit_reason;
  // Goes up by one per simulated frame and is not set back when a state is loaded. The input
  // script follows g_frame_counter instead.
  uint32_t frame_count;
  uint64_t presentations;
  uint32_t run_frames;  // 0: no limit
  double sim_hz;
  double present_rate_hint;
  bool paused;
  bool turbo;
  // Set when the game's state jumped. main_loop then restarts the pacer at the current time before
  // it decides whether a frame is due.
  bool resync_requested;
  // This and fullscreen_changed decide whether shut_down writes the configuration at all.
  bool volume_changed;
  bool fullscreen_changed;
  uint32_t command_pad_word;  // player 1 in bits 0-11, player 2 in 12-23, from the key map's pad rows
  bool modal_overlay;         // a modal overlay holds the thread: gamepad buttons' host commands wait
  // One-shot requests of overlays this build does not have yet.
  bool browser_requested;
  // Set by the key command or the pad gesture and taken by main_loop, which lets it through even
  // while the run is paused.
  bool rewind_requested;
  bool launcher_requested;
  InputScript script;  // "--script": entries, hooks into the run
  bool script_failed;  // an until timed out, or a bad turbo line: exit code 3
  WindowSizing sizing;
  int64_t volume_demo_frame;       // BRINDLE_VOLUME_DEMO: -1 off
  int64_t launcher_selftest_frame;  // BRINDLE_INGAME_LAUNCHER_SELFTEST: -1 off
  int64_t overlay_selftest_frame;   // BRINDLE_OVERLAY_SELFTEST: -1 off
  int64_t overlay_loadat_frame;     // BRINDLE_OVERLAY_SELFTEST_LOADAT: -1 off
  SelftestPad selftest_pad;         // BRINDLE_OVERLAY_SELFTEST_PAD's virtual gamepad
  PadGesture rewind_gesture;    // [Controller] RewindGesture: opens the filmstrip
  PadGesture launcher_gesture;  // [Controller] LauncherGesture, only with the in-game launcher
  HostOverlays overlays;
  RewindRing rewind;
  RewindFilmstrip filmstrip;
};

// For entry points that get no context, such as host_command and host_volume_step. It is null
// until brindle_desktop_main has begun, so they test it first.
DesktopRun* g_run = nullptr;

// To be called after a state was loaded into the machine. The game can refresh what it derives
// from memory, the blend starts over so pictures from before the jump are not mixed in, and the
// pacer is restarted at the loop's next turn.
void after_state_change(DesktopRun* run) {
  if (run->descriptor->on_state_changed != nullptr) run->descriptor->on_state_changed();
  frame_blend_restart(&run->layout.blend);
  run->resync_requested = true;
}

}  // namespace

// ---------------------------------------------------------------------------
// [SECTION] Host commands
// ---------------------------------------------------------------------------

void host_volume_step(int steps) {
  if (g_run == nullptr) return;
  // One step is 5 points and the result is held to 0..100: from 98 a step up gives 103 and ends at
  // 100, from 3 a step down gives -2 and ends at 0.
  int32_t volume = g_run->config.volume + steps * 5;
  if (volume < 0) volume = 0;
  if (volume > 100) volume = 100;
  g_run->config.volume = volume;
  // The new value reaches the file at shutdown, not here, so holding the key does not rewrite the
  // configuration again and again.
  g_run->volume_changed = true;
  host_audio_update_volume(&g_run->config.volume);
  host_log("volume: %d%%", static_cast<int>(g_run->config.volume));
  overlays_show_volume(&g_run->overlays, g_run->config.volume);
}

void host_console_reset() {
  host_log("console reset");
  // Battery RAM survives the reset. The cycle comes before the hook, so the game's hook sees the
  // machine as it is afterwards.
  snes_power_cycle(kPowerCycleKeepSram);
  if (g_run == nullptr) return;
  if (g_run->descriptor->on_state_changed != nullptr) g_run->descriptor->on_state_changed();
  frame_blend_restart(&g_run->layout.blend);
  g_run->resync_requested = true;
}

namespace {

void toggle_fullscreen(DesktopRun* run) {
  // Both fullscreen modes count as full. A run started in mode 2 goes to 0 and, on the next
  // toggle, to 1, so the mode change is not taken up again.
  const bool now_full = run->config.fullscreen == 0;
  // Without a window the setting still flips and is saved at shutdown.
  if (run->video.window != nullptr) {
    SDL_SetWindowFullscreen(run->video.window, now_full);
    if (now_full) {
      SDL_HideCursor();
    } else {
      SDL_ShowCursor();
    }
  }
  run->config.fullscreen = now_full ? 1 : 0;
  run->fullscreen_changed = true;
}

}  // namespace

// The common entry for commands from keys, gamepads and overlays. The tests depend on the
// numbering: pad buttons lie below kCommandLoadFirst, then come the load slots, then the save
// slots. Pad buttons and turbo follow press and release and so are handled before releases are
// dropped; the rest act once, on the press.
void host_command(int command, bool pressed) {
  DesktopRun* run = g_run;
  if (run == nullptr || command <= kCommandNone || command >= kCommandCount) return;
  if (command < kCommandLoadFirst) {
    const uint32_t bit = command_pad_bit(static_cast<uint16_t>(command));
    // The button's bit stays set from press to release, and keyboard_pad_word adds it to the input
    // of each frame in between.
    run->command_pad_word = pressed ? run->command_pad_word | bit : run->command_pad_word & ~bit;
    return;
  }
  if (command == kCommandTurbo) {
    run->turbo = pressed;
    return;
  }
  if (!pressed) return;
  if (command < kCommandSaveFirst) {
    // The state is treated as changed only when the slot command reports success; an unsuccessful
    // load must not restart the blend and the pacer.
    if (overlays_slot_command(&run->overlays, 0, command - kCommandLoadFirst)) after_state_change(run);
    return;
  }
  if (command < kCommandSaveFirst + kSaveSlotCount) {
    // Saving leaves the running state alone, so nothing has to be restarted and the result is not
    // needed.
    overlays_slot_command(&run->overlays, kSlotSave, command - kCommandSaveFirst);
    return;
  }
  switch (command) {
    case kCommandFullscreen:
      toggle_fullscreen(run);
      break;
    case kCommandReset:
      host_console_reset();
      break;
    case kCommandPause:
    case kCommandPauseDimmed:
      // Only the flag flips here. main_loop compares it with the former value and pauses or
      // resumes the audio itself.
      run->paused = !run->paused;
      // The dimmed picture is drawn on the way into the pause, not when the same key ends it.
      if (command == kCommandPauseDimmed && run->paused) overlays_present_dimmed(&run->overlays);
      break;
    case kCommandWindowBigger:
      window_scale_step(&run->sizing, +1);
      break;
    case kCommandWindowSmaller:
      window_scale_step(&run->sizing, -1);
      break;
    case kCommandDisplayPerf:
      osd_toggle_perf(&run->overlays.osd);
      break;
    case kCommandToggleRenderer:
      run->config.new_renderer = !run->config.new_renderer;
      printf("New renderer = %x\n", run->config.new_renderer ? 1u : 0u);
      fflush(stdout);
      overlays_toast(&run->overlays, run->config.new_renderer ? "New renderer = 1" : "New renderer = 0");
      break;
    case kCommandToggleWidescreen:
      printf("Widescreen is a per-title presentation setting; see the launcher's Mods page.\n");
      fflush(stdout);
      overlays_toast(&run->overlays, "Widescreen: see the launcher's Mods page");
      break;
    case kCommandVolumeUp:
      host_volume_step(+1);
      break;
    case kCommandVolumeDown:
      host_volume_step(-1);
      break;
    case kCommandSaveStateMenu:
      // The browser is not opened from here, because this may run inside the event pump. main_loop
      // opens it at the point where the next frame's input is ready.
      run->browser_requested = true;
      break;
    case kCommandRewind:
      run->rewind_requested = true;
      break;
    case kCommandScreenshot:
      video_take_screenshot(&run->video, host_now_seconds());
      break;
    case kCommandOpenLauncher:
      if (run->descriptor->offer_ingame_launcher) run->launcher_requested = true;
      break;
    default:
      break;
  }
}

namespace {

void pad_host_command(void* /*context*/, uint16_t command, bool pressed) { host_command(command, pressed); }

bool pad_modal_overlay(void* context) {
  const DesktopRun* run = static_cast<const DesktopRun*>(context);
  return run->modal_overlay || run->overlays.modal;
}

}  // namespace

// ---------------------------------------------------------------------------
// [SECTION] Start-up
// ---------------------------------------------------------------------------

namespace {

// A null or empty path counts as a file that does not open, so callers can pass unset paths.
bool file_opens(const char* path) {
  FILE* file = path != nullptr && path[0] != '\0' ? fopen(path, "rb") : nullptr;
  if (file == nullptr) return false;
  fclose(file);
  return true;
}

// The launcher window is not built: its hand-off always answers that there
// is no launcher window, and the ROM choice takes over.
enum class LauncherHandOff { kPlay, kQuit, kNoWindow, kRestart };

LauncherHandOff launcher_run_window() { return LauncherHandOff::kNoWindow; }

// Without a desktop (SDL's dummy video driver among others) there is no
// launcher to show either.
bool launcher_skipped(const HostOptions* options) {
  // One of these reasons is enough. A ROM on the command line skips the launcher unless the
  // launcher option is given too, but that option does not win over the others: with a script the
  // launcher is skipped in either case.
  const char* no_launcher = host_env("NO_LAUNCHER");
  return options->paused || options->script != nullptr || options->framedump != nullptr ||
         host_unattended() || options->no_launcher || no_launcher != nullptr ||
         (options->rom != nullptr && !options->launcher);
}

// The ROM the run plays: the launcher's decision, then the ROM choice.
// False after the messages when none was chosen.
bool resolve_rom(DesktopRun* run, const char* program, const RomIdentity* identity, char* rom, size_t size) {
  char cfg_path[kHostPathSize];
  rom_cfg_path(cfg_path, sizeof cfg_path);
  char default_rom[kHostPathSize] = "";
  const GameDescriptor* descriptor = run->descriptor;
  // The game's usual file name is tried just when the command line names no ROM, first beside the
  // executable and then in the working directory.
  if (run->options.rom == nullptr && descriptor->rom_file_name != nullptr && descriptor->rom_file_name[0] != '\0') {
    char beside[kHostPathSize];
    if (host_exe_relative_path(descriptor->rom_file_name, beside, sizeof beside) && file_opens(beside)) {
      snprintf(default_rom, sizeof default_rom, "%s", beside);
    } else if (file_opens(descriptor->rom_file_name)) {
      snprintf(default_rom, sizeof default_rom, "%s", descriptor->rom_file_name);
    }
  }
  if (!launcher_skipped(&run->options)) {
    char remembered[kHostPathSize];
    // The remembered ROM is taken only if it still opens. If it was moved or deleted, the normal
    // choice follows instead of a failed start. The launcher option overrides SkipLauncher.
    if (run->config.skip_launcher && !run->options.launcher && rom_cfg_read(cfg_path, remembered, sizeof remembered) &&
        file_opens(remembered)) {
      host_log("launcher skipped (SkipLauncher=1, cached rom)");
      snprintf(rom, size, "%s", remembered);
      return true;
    }
    host_log("launcher: opening GUI");
    if (launcher_run_window() == LauncherHandOff::kNoWindow) host_log("launcher: no launcher window");
  }
  // A ROM from the command line comes before the one found under the game's usual name. With
  // neither, known is null and the argument count below is 1, like a command line without a ROM.
  const char* known = run->options.rom != nullptr ? run->options.rom : (default_rom[0] != '\0' ? default_rom : nullptr);
  const char* arguments[2] = {program, known};
  const RomChoiceOps ops = rom_choice_defaults();
  // The checksum is handed over only when the descriptor's text parsed; otherwise null is passed
  // and not a half-filled digest.
  if (rom_choose(known != nullptr ? 2 : 1, arguments, rom, size, identity->parsed ? identity->sha256 : nullptr,
                 cfg_path, &ops)) {
    return true;
  }
  host_print_usage(program, "");
  fprintf(stderr, "\nYou must legally own a copy of %s.\n", descriptor->display_name);
  return false;
}

// Mods are optional at this point: on failure mods_on stays false, a message is printed and the
// run goes on. The caller then skips both preparing the ROM's plan and starting the runtime.
void start_mods(const DesktopRun* run, bool* mods_on) {
  *mods_on = false;
  const GameDescriptor* descriptor = run->descriptor;
  if (descriptor->title_id == nullptr || descriptor->title_id[0] == '\0') return;
  char root[kHostPathSize];
  // With a configuration file named on the command line the working directory was not anchored to
  // the program's folder, and the mods are looked for relative to where the run was started.
  if (run->options.config != nullptr) {
    snprintf(root, sizeof root, "mods/preloaded");
  } else if (!host_exe_relative_path("mods/preloaded", root, sizeof root)) {
    return;
  }
  const char* digest = descriptor->rom_sha256 != nullptr ? descriptor->rom_sha256 : "";
  if (mods_init(root, descriptor->title_id, digest)) {
    *mods_on = true;
  } else {
    fprintf(stderr, "mods: unavailable: %s\n", mods_last_error());
  }
}

// The ROM file into the machine; a ROM that cannot be read or built ends the
// process through the fatal exit.
void build_machine(const DesktopRun* run, const char* rom) {
  std::vector<uint8_t> bytes;
  char message[512];
  if (!rom_image_read_file(rom, &bytes, message, sizeof message)) {
    fprintf(stderr, "%s\n", message);
    host_fatal("unable to load rom");
  }
  host_log("rom loaded: %u bytes", static_cast<unsigned>(bytes.size()));
  // The game sees the file's bytes before SnesInit does. The buffer is local and is freed on
  // return, so the hook must not keep the pointer.
  if (run->descriptor->on_rom_loaded != nullptr) run->descriptor->on_rom_loaded(bytes.data(), bytes.size());
  // The core reaches the mod system only through these two entries.
  g_mods_apu_port_write = mods_on_apu_port_write;
  // Set whether or not mods were started, and before SnesInit, so the entries are in place from
  // the machine's first access.
  g_mods_frame = mods_on_frame;
  snes_set_game_info(run->descriptor->game_info);
  const bool built = SnesInit(bytes.data(), bytes.size()) != 0;
  host_log("SnesInit: %s", built ? "ok" : "FAILED");
  if (!built) host_fatal("unable to load rom");
}

// What the input script does to the run besides WRAM.
void script_load_slot(void* context, int slot) {
  if (savestate_slot(0, slot)) after_state_change(static_cast<DesktopRun*>(context));
}
void script_reset(void*) { host_console_reset(); }
void script_set_turbo(void* context, bool on) { static_cast<DesktopRun*>(context)->turbo = on; }
// The state dump of "dump NAME": the host's frame buffer, the 256-pixel core
// picture inside a widescreen one.
bool script_dump(void* context, const char* name) {
  const FrameLayout& layout = static_cast<DesktopRun*>(context)->layout;
  const char* folder = host_env("DUMP_DIR");
  // The core picture is centred, so the same number of pixels lies on both sides: a width of 352
  // gives an offset of 48, a width of 256 gives 0.
  const int offset = layout.width > 256 ? (layout.width - 256) / 2 : 0;
  // A row is four bytes per pixel wide. state_dump answers 0 for success, which the script's hook
  // reports as true.
  return state_dump(folder != nullptr ? folder : "", name, layout.frame_buffer, static_cast<size_t>(layout.width) * 4,
                    offset, layout.height, g_frame_counter) == 0;
}

void start_script(DesktopRun* run) {
  // The hooks are in place before the script is loaded, with the run as the context they cast
  // back.
  run->script.hooks = {run, script_load_slot, script_reset, script_set_turbo, script_dump};
  script_load(&run->script, run->options.script);
}

// The order decides which state wins: battery RAM first, then the autosave, then a state named on
// the command line, which replaces what the autosave loaded. The script and the frame dump start
// last and so see the state the run really begins with.
void load_saves(DesktopRun* run) {
  save_dir_ensure();
  const GameInfo* info = run->descriptor->game_info;
  if (battery_init(&g_host_battery, kSaveDir, info->short_name, g_sram, g_sram_size)) {
    battery_load(&g_host_battery);
    // Set only after the battery file has its path and contents. A fatal exit before that has
    // nothing to save through this hook.
    host_fatal_set_save_hook(host_save_battery_on_fatal);
  } else {
    fprintf(stderr, "[saves] the battery file's path does not fit; battery RAM is not kept in this run\n");
  }
  if (run->config.autosave && autosave_load(&g_host_battery) == AutosaveLoadResult::kLoaded) after_state_change(run);
  // Any result other than kFailed is taken as a changed state, so the blend and the pacer restart
  // also when the load was not a plain success.
  if (run->options.resume_state != nullptr &&
      resume_state_load(run->options.resume_state) != ResumeStateResult::kFailed) {
    after_state_change(run);
  }
  if (run->options.script != nullptr) start_script(run);
  if (run->options.framedump != nullptr) framedump_start(run->options.framedump);
}

// Zero means no limit, and it is also the answer for a missing or rejected text. A mistyped number
// therefore gives an endless run after the warning, not one that stops at once.
uint32_t read_run_frames() {
  const char* text = host_env("RUN_FRAMES");
  uint64_t frames = 0;
  if (text == nullptr) return 0;
  if (!whole_number_parse(text, UINT32_MAX, &frames)) {
    fprintf(stderr, "RUN_FRAMES: \"%s\" is no whole number from 0 to %u; ignored\n", text, UINT32_MAX);
    return 0;
  }
  return static_cast<uint32_t>(frames);
}

}  // namespace

// ---------------------------------------------------------------------------
// [SECTION] Main loop
// ---------------------------------------------------------------------------

namespace {

// This only marks the end. The pass goes on until its caller leaves it or the loop tests running
// again, and a later call would replace the reason.
void stop(DesktopRun* run, const char* reason) {
  run->running = false;
  run->exit_reason = reason;
}

// An event goes to the gamepads first, then to the window sizing, and only one that neither takes
// reaches the key handling. The queue is emptied even after a quit event.
void pump_events(DesktopRun* run) {
  SDL_Event event;
  while (SDL_PollEvent(&event)) {
    if (pads_handle_event(&run->pads, &event)) continue;
    if (window_sizing_event(&run->sizing, &event)) continue;
    switch (event.type) {
      case SDL_EVENT_QUIT:
        stop(run, "SDL_QUIT event");
        break;
      case SDL_EVENT_KEY_DOWN: {
        const uint16_t command = input_key_down_command(&run->bindings, &event.key);
        if (command != kCommandNone) host_command(command, true);
        break;
      }
      case SDL_EVENT_KEY_UP: {
        const uint16_t command = input_key_command(&run->bindings, event.key.key, event.key.mod);
        // Releases matter only to commands that are held. The others acted on the press, and
        // host_command would drop their release anyway.
        if (command_is_pad_button(command) || command == kCommandTurbo) host_command(command, false);
        break;
      }
      default:
        break;
    }
  }
  // Looked at after the queue, and only if nothing else ended the run, so the reason of a quit
  // event is kept.
  if (run->running && host_quit_requested()) stop(run, "quit signal");
}

// Builds the 24-bit button word from the keyboard. Pad buttons bound in the key map count whatever
// the source setting is, while the keys of keybinds.ini count for a player only when that player's
// source is the keyboard.
uint32_t keyboard_pad_word(const DesktopRun* run) {
  int numkeys = 0;
  const bool* state = SDL_GetKeyboardState(&numkeys);
  uint32_t word = run->command_pad_word;
  if (run->config.source[0] == kSourceKeyboard) word |= keybinds_pad_mask(&run->keys, state, numkeys, 1);
  if (run->config.source[1] == kSourceKeyboard) {
    // Widened before the shift, then moved to bits 12 to 23: player 2's lowest button, 0x001,
    // becomes 0x1000.
    word |= uint32_t{keybinds_pad_mask(&run->keys, state, numkeys, 2)} << 12;
  }
  return word;
}

// What the overlays' modal loop asks of the host.
void overlay_command(void*, uint16_t command, bool pressed) { host_command(command, pressed); }
// Player 1's buttons from the keys and the gamepads, as the game would get them.
uint16_t overlay_player1_buttons(void* context) {
  DesktopRun* run = static_cast<DesktopRun*>(context);
  const uint32_t keys = keyboard_pad_word(run);
  // The mask drops player 2's half, as the overlays are driven by player 1 alone.
  return static_cast<uint16_t>((keys | pads_input_bits(&run->pads, keys)) & 0xFFF);
}
// Gamepads plugged, unplugged or pressed while a modal overlay runs.
void overlay_pad_event(void* context, const SDL_Event* event) {
  pads_handle_event(&static_cast<DesktopRun*>(context)->pads, event);
}
void overlay_modal_begin(void*) { host_audio_set_paused(true); }
void overlay_modal_end(void* context) {
  DesktopRun* run = static_cast<DesktopRun*>(context);
  // The audio is brought back in step before it may run again. It stays paused if the run itself
  // was paused when the overlay opened.
  host_audio_resync();
  host_audio_set_paused(run->paused);
  frame_blend_restart(&run->layout.blend);
  // Done whether or not the overlay loaded a state: it held the thread for a while, and the resync
  // request keeps the pacer from counting that time.
  after_state_change(run);
}

void present(DesktopRun* run, double alpha) {
  run->layout.present_alpha = alpha;
  frame_present(&run->layout);
  run->presentations++;
  const double now = host_now_seconds();
  // The second value is the number of frames that should have been simulated by now: 10 seconds at
  // 60 Hz make 600.
  host_profile_present(now, (now - g_host_profile.start_time) * run->sim_hz);
}

// Run-ahead's capture: the real frame through the game's render hook before
// its snapshot, the frame shown through the host's render.
void show_run_ahead_frame(void* context, int32_t phase) {
  DesktopRun* run = static_cast<DesktopRun*>(context);
  if (phase == kRunAheadRenderReal) {
    if (g_game_info != nullptr && g_game_info->render_frame != nullptr) g_game_info->render_frame();
    return;
  }
  // Run-ahead calls this before main_loop has counted the frame, so one is added. The picture then
  // carries the same number as one drawn by main_loop after its count.
  frame_render(&run->layout, run->frame_count + 1);
}

// The frame-numbered test hooks, each once: a volume step down with its bar,
// and a request of the in-game launcher (only where the game offers one).
int64_t frame_hook(const char* name, const char* text) {
  uint64_t frame = 0;
  if (text == nullptr) return -1;
  if (!whole_number_parse(text, INT64_MAX, &frame)) {
    fprintf(stderr, "BRINDLE_%s: \"%s\" is no frame number; ignored\n", name, text);
    return -1;
  }
  return static_cast<int64_t>(frame);
}

// One pass of the save-state browser as its modal loop makes it, with the
// buttons the self-test holds.
void selftest_browser_pass(DesktopRun* run, uint16_t buttons) {
  OverlayBrowser* browser = &run->overlays.browser;
  overlay_browser_on_pad(browser, buttons, SDL_GetTicks());
  const uint32_t* canvas = nullptr;
  int width = 0, height = 0;
  if (overlay_browser_get_canvas(browser, &canvas, &width, &height)) {
    // Shown directly, without the pacer: these passes run one after the other, outside the main
    // loop's timing.
    overlay_present(&run->layout, canvas, width, height, OverlayPlacement::kWhole, &run->overlays.osd);
  }
}

void selftest_after(DesktopRun* run) {
  frame_blend_restart(&run->layout.blend);
  after_state_change(run);
}

// BRINDLE_OVERLAY_SELFTEST: the browser opened by its chord, 30 passes, a
// save (and a load) from the pad, closed again.
void overlay_selftest(DesktopRun* run) {
  OverlayBrowser* browser = &run->overlays.browser;
  printf("[overlay_selftest] opening save-state browser at frame %ld\n", static_cast<long>(run->frame_count));
  if (!overlay_browser_try_open(browser, kPadSelect | kPadR)) {
    printf("[overlay_selftest] FAILED: gesture did not open it\n");
    fflush(stdout);
    return;
  }
  for (int pass = 0; pass < 30; pass++) selftest_browser_pass(run, 0);
  // Save-only is tested first and wins when both variables are set.
  if (host_env("OVERLAY_SELFTEST_SAVEONLY") != nullptr) {
    printf("[overlay_selftest] pad X (save) only\n");
    selftest_browser_pass(run, kPadX);
    // The pass without buttons releases the one pressed before, so the next press counts as a new
    // one.
    selftest_browser_pass(run, 0);
  } else if (host_env("OVERLAY_SELFTEST_SAVELOAD") != nullptr) {
    printf("[overlay_selftest] pad X (save)...\n");
    selftest_browser_pass(run, kPadX);
    selftest_browser_pass(run, 0);
    printf("[overlay_selftest] pad A (load)...\n");
    selftest_browser_pass(run, kPadA);
    selftest_browser_pass(run, 0);
    printf("[overlay_selftest] after load, menu is %s\n", browser->open ? "open" : "closed");
  }
  overlay_browser_close(browser);
  printf("[overlay_selftest] pumped 30 present passes, closed: %s\n", browser->open ? "STILL OPEN" : "ok");
  fflush(stdout);
  selftest_after(run);
}

// BRINDLE_OVERLAY_SELFTEST_LOADAT: the slot the browser opens on loaded from
// the pad.
void overlay_selftest_loadat(DesktopRun* run) {
  OverlayBrowser* browser = &run->overlays.browser;
  printf("[overlay_selftest] loading the state saved earlier, at frame %ld\n", static_cast<long>(run->frame_count));
  if (overlay_browser_try_open(browser, kPadSelect | kPadR)) {
    selftest_browser_pass(run, kPadA);
    selftest_browser_pass(run, 0);
  }
  overlay_browser_close(browser);
  selftest_after(run);
  printf("[overlay_selftest] load issued\n");
  fflush(stdout);
}

// Called at the end of a pass, after the frame was counted, so frames 0 and 1 both fire after the
// first frame. The number is set to -1 before the hook acts, which makes it fire once. The load
// hook stands before the save hook: given the same frame, it loads what an earlier run saved.
void run_test_hooks(DesktopRun* run) {
  if (run->overlay_loadat_frame >= 0 && run->frame_count >= run->overlay_loadat_frame) {
    run->overlay_loadat_frame = -1;
    overlay_selftest_loadat(run);
  }
  if (run->overlay_selftest_frame >= 0 && run->frame_count >= run->overlay_selftest_frame) {
    run->overlay_selftest_frame = -1;
    overlay_selftest(run);
  }
  if (run->volume_demo_frame >= 0 && run->frame_count >= run->volume_demo_frame) {
    run->volume_demo_frame = -1;
    host_volume_step(-1);
  }
  if (run->launcher_selftest_frame >= 0 && run->frame_count >= run->launcher_selftest_frame) {
    run->launcher_selftest_frame = -1;
    if (run->descriptor->offer_ingame_launcher) {
      printf("[ingame_launcher_selftest] opening the launcher at frame %ld\n", static_cast<long>(run->frame_count));
      run->launcher_requested = true;
    }
  }
}

// One pass pumps events, reads gestures, then either sleeps, presents, opens an overlay or
// simulates one frame. Each early continue goes back to the top, so events are pumped before the
// next decision. The run flags are the interface: commands set them and this loop acts on them at
// a fixed point.
void main_loop(DesktopRun* run) {
  uint64_t epoch = snes_state_epoch();
  bool was_paused = false;
  double next_display_query = 0;
  rewind_init(&run->rewind);
  filmstrip_init(&run->filmstrip, &run->rewind);
  while (run->running) {
    // The machine's state was replaced since the last pass, by a load or a reset for instance. The
    // audio is brought back in step and the rewind history, which belongs to the former state, is
    // dropped and begun anew.
    if (snes_state_epoch() != epoch) {
      host_audio_resync();
      rewind_reset(&run->rewind);
      rewind_init(&run->rewind);
      epoch = snes_state_epoch();
    }
    crash_drill_tick();
    host_profile_tick(run->frame_count, host_now_seconds());
    const double pump_start = host_now_seconds();
    pump_events(run);
    host_profile_add(kStageEventPump, host_now_seconds() - pump_start);
    if (!run->running) break;
    selftest_pad_step(&run->selftest_pad, run->frame_count);
    {
      // Player 1's buttons from every source, and the stick clicks of the pad
      // that drives player 1.
      const uint32_t keys = keyboard_pad_word(run);
      const uint32_t held = (keys | pads_input_bits(&run->pads, keys)) & 0xFFF;
      // Gestures are read before the pause test below, so the filmstrip can be opened from a
      // paused game.
      if (pad_gesture_fired(&run->rewind_gesture, held, run->pads.slots[0].held)) run->rewind_requested = true;
      if (run->descriptor->offer_ingame_launcher &&
          pad_gesture_fired(&run->launcher_gesture, held, run->pads.slots[0].held)) {
        run->launcher_requested = true;
      }
    }
    // Acts on the difference alone, so the audio is not called in each pass, and two pause presses
    // within one pump cancel out.
    if (run->paused != was_paused) {
      host_audio_set_paused(run->paused);
      was_paused = run->paused;
    }
    if (run->paused && !run->rewind_requested) {
      // Restarted in each paused pass, so that no frames are owed for the pause when the game
      // resumes.
      pacer_reset(&run->pacer, host_now_seconds(), run->pacer.guest_hz, run->pacer.present_hz);
      SDL_Delay(kPausedSleepMs);
      continue;
    }
    // Worked out anew in each turn, because turbo can change between two passes.
    const PacingMode mode = pacing_mode(&run->config, run->turbo, run->present_rate_hint, run->audio_open);
    double now = host_now_seconds();
    // The first time is 0, so the display is asked at once, and the rate assumed at start-up lasts
    // no longer than the first turn that is not paused.
    if (now >= next_display_query) {
      next_display_query = now + kDisplayQuerySeconds;
      const double rate =
          pacer_present_rate(run->descriptor->present_rate, host_display_hz(run->video.window), run->sim_hz);
      pacer_set_present_rate(&run->pacer, now, rate);
    }
    if (run->resync_requested) {
      pacer_reset(&run->pacer, now, run->pacer.guest_hz, run->pacer.present_hz);
      run->resync_requested = false;
    }
    // No guest frame is due yet. A picture may still be, so one is presented if the pacer grants
    // it; the thread then sleeps until the pacer's wake time and starts a new pass to see new
    // input.
    if (pacing_turn_waits(&run->pacer, &mode, now)) {
      double alpha = 1.0;
      if (pacing_take_present(&run->pacer, &mode, now, PresentPoint::kWaiting, &alpha)) present(run, alpha);
      const double wait_start = host_now_seconds();
      pacer_wait_until(&run->clock, pacing_wake_time(&run->pacer, &mode));
      host_profile_add(kStageDeadlineWait, host_now_seconds() - wait_start);
      continue;
    }

    if (run->rewind_requested) {
      // Cleared before the attempt, so a request that cannot open the filmstrip is not repeated in
      // each pass.
      run->rewind_requested = false;
      if (rewind_open_browse(&run->rewind)) {
        if (!overlays_run_filmstrip(&run->overlays, &run->filmstrip)) stop(run, "SDL_QUIT event");
        epoch = snes_state_epoch();  // a commit's load keeps the ring
        continue;
      }
    }
    // Reached while paused only when a rewind request came through and the filmstrip did not open.
    // The game must not advance then.
    if (run->paused) continue;

    uint32_t input = keyboard_pad_word(run);
    input |= pads_input_bits(&run->pads, input);
    // The overlays see player 1's buttons first and can hold some back from the game. The filtered
    // word is also what the browser's chord is looked for in.
    const uint16_t pad1 = overlays_filter_pad(&run->overlays, static_cast<uint16_t>(input & 0xFFF));
    // Puts the filtered 12 bits in place of the raw ones and leaves player 2 as it was: 0x00A00F
    // with a filtered value of 0x001 becomes 0x00A001.
    input = (input & ~0xFFFu) | pad1;
    // Taken and cleared before the browser opens, so one press opens it once.
    const bool browser_asked = run->browser_requested;
    run->browser_requested = false;
    if (overlays_open_browser(&run->overlays, pad1, browser_asked)) {
      if (!overlays_run_browser(&run->overlays)) stop(run, "SDL_QUIT event");
      // No frame is simulated with the input gathered before the browser ran; the next pass reads
      // the buttons afresh.
      continue;
    }
    // A player on the keyboard counts as having a controller plugged in even without a gamepad.
    if (run->config.source[0] == kSourceKeyboard || pads_player_present(&run->pads, 0)) input |= kInputPlayer1Present;
    if (run->config.source[1] == kSourceKeyboard || pads_player_present(&run->pads, 1)) input |= kInputPlayer2Present;
    // The quit flag is tested too, so a script that has no entries but already asks to end is
    // still carried through.
    if (!run->script.entries.empty() || run->script.quit) {
      // The script's buttons are added to the live ones and do not replace them.
      input |= script_step(&run->script, g_frame_counter, g_wram);
      // Bit 0 of the mask marks player 1 as present and bit 1 player 2, which lands them on bits
      // 30 and 31.
      input |= run->script.pad_mask << 30;
      if (run->script.quit) {
        run->script_failed = run->script.failed;
        stop(run, run->script.failed ? "script until timed out" : "script quit");
        // Leaves before the frame is run, so nothing is simulated past the point where the script
        // ended.
        break;
      }
    }
    if (run->descriptor->on_pre_frame != nullptr) run->descriptor->on_pre_frame();
    const double frame_start = host_now_seconds();
    host_audio_set_throttle(mode.audio_throttle);
    // Turbo runs without run-ahead. A result of 0 means it did not run the frame, and the plain
    // call below does it, so the game advances in either case.
    const bool ran_ahead = !run->turbo && runahead_frame(input) != 0;
    if (!ran_ahead) snes_run_frame(input);
    // Done after the frame, so the script's values replace what the game just wrote and are what
    // its next frame reads.
    script_apply_forcepokes(&run->script, g_wram);
    run->frame_count++;
    const double guest_end = host_now_seconds();
    host_profile_add(kStageGuest, guest_end - frame_start);
    host_profile_trace_frame(run->frame_count);
    const double trace_end = host_now_seconds();
    host_profile_add(kStageStateTrace, trace_end - guest_end);
    if (run->descriptor->on_post_frame != nullptr) {
      GamePostFrameInfo info{run->frame_count, 0.0, trace_end - frame_start, 0};
      run->descriptor->on_post_frame(&info);
      host_profile_add(kStageGameHook, host_now_seconds() - trace_end);
    }
    if (run->frame_count == 1) host_log("first frame simulated");
    if (run->frame_count % kHeartbeatFrames == 0) host_log("heartbeat: frame=%u", run->frame_count);

    // Decided after the count has moved on. With turbo the frames 16, 32 and 48 are drawn and the
    // 15 between two of them are not; without turbo none is skipped.
    g_snes->skip_render = run->turbo && (run->frame_count & 15) != 0;
    const double render_start = host_now_seconds();
    if (!g_snes->skip_render) {
      // A frame run ahead was drawn by its capture.
      if (!ran_ahead) frame_render(&run->layout, run->frame_count);
      const int thumb_width = run->descriptor->widescreen ? run->layout.width : kGameDefaultFbWidth;
      rewind_capture_thumb(&run->rewind, run->layout.frame_buffer, thumb_width, run->layout.height);
    }
    host_profile_add(kStageRasterCapture, host_now_seconds() - render_start);
    overlays_after_frame(&run->overlays, run->turbo, !g_snes->skip_render);
    // Called for undrawn turbo frames too, although only a drawn one has handed over a new
    // thumbnail just above.
    rewind_capture(&run->rewind);
    // Throttling covers the simulated frame and its capture; it is off again for presenting,
    // waiting and events.
    host_audio_set_throttle(false);

    now = host_now_seconds();
    const bool keep_phase = run->descriptor->catch_up != nullptr && run->descriptor->catch_up() != 0;
    // Given the time after simulation and drawing, with the game's wish to keep its phase and the
    // sound clock's ratio, the pacer settles when the next frame is due.
    pacing_end_guest_frame(&run->pacer, &mode, now, keep_phase, apu_clock_ratio());
    const bool last_frame = run->run_frames != 0 && run->frame_count >= run->run_frames;
    if (!g_snes->skip_render) {
      double alpha = 1.0;
      // The final frame of a limited run is asked for under a point of its own, so the pacer can
      // tell that no later turn will show it.
      const PresentPoint point = last_frame ? PresentPoint::kLastFrame : PresentPoint::kAfterGuestFrame;
      if (pacing_take_present(&run->pacer, &mode, now, point, &alpha)) present(run, alpha);
    }
    run_test_hooks(run);
    // Stopped at the very end of the pass, so the last frame has been presented and the test hooks
    // set for it have run.
    if (last_frame) stop(run, "RUN_FRAMES reached");
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// [SECTION] Shutdown
// ---------------------------------------------------------------------------

namespace {

// Serves the failed starts as well as the normal end, so it may come before the audio lock exists
// or the blend is configured. The two open flags say whether audio and video have to be closed,
// and SDL itself goes last.
void release(DesktopRun* run) {
  runahead_free();
  selftest_pad_detach(&run->selftest_pad, &run->pads);
  // The device is closed before the lock is destroyed, the reverse of start-up, where the lock is
  // made first.
  if (run->audio_open) host_audio_close();
  run->audio_open = false;
  host_audio_lock_destroy();
  frame_blend_release(&run->layout.blend);
  if (run->video_open) video_close(&run->video);
  run->video_open = false;
  SDL_Quit();
}

// Settings and saves are written while the machine and SDL are still up; the parts are taken down
// after that. The result is the process's exit code.
int shut_down(DesktopRun* run, double start_seconds) {
  const double seconds = host_now_seconds() - start_seconds;
  host_log("exit: %s after %u frames", run->exit_reason, run->frame_count);
  host_profile_shutdown(run->frame_count, host_now_seconds());
  host_log("video totals: simulations=%u presentations=%llu seconds=%.3f", run->frame_count,
           static_cast<unsigned long long>(run->presentations), seconds);
  // Written only if volume or fullscreen was changed in this run. A null path stands for
  // config.ini.
  if (run->volume_changed || run->fullscreen_changed) config_write(&run->config, run->options.config);
  // A save that did not reach the disk is not a normal end.
  const bool saved = host_saves_at_exit(run->config.autosave);
  rewind_reset(&run->rewind);
  release(run);
  // A failed save comes before a failed script: with both, the exit code is 1 and not 3.
  if (!saved) return 1;
  return run->script_failed ? 3 : 0;
}

}  // namespace

// Starts the parts in the order they need each other: descriptor and environment, command line,
// configuration, mods and ROM, SDL and input, machine, video, audio, layout, saves. Returns 2 for
// an unusable descriptor, the command line's own code when it ends the run, 1 for a failed start,
// and otherwise what shut_down gives.
int brindle_desktop_main(const GameDescriptor* descriptor, int argc, char** argv) {
  if (!game_descriptor_valid(descriptor)) {
    fprintf(stderr, "brindle_desktop_main: descriptor needs display_name and game_info\n");
    return 2;
  }
  // Static, because it is too much state for the stack and g_run points to it for the rest of the
  // process.
  static DesktopRun run{};
  g_run = &run;
  run.descriptor = descriptor;
  run.exit_reason = "loop ended";
  // Has to come before the first host_env call, since the names looked up there are the ones
  // without the prefix.
  host_env_set_prefix(descriptor->env_prefix);
  char window_title[128];
  game_descriptor_window_title(descriptor, window_title, sizeof window_title);
  host_fatal_set_title(window_title);
  run.sim_hz = game_descriptor_sim_hz(descriptor);

  report_install_crash_handlers();
  static char out_buffer[4096];
  static char err_buffer[4096];
  // Both streams are now fully buffered, so a line shows up only after a flush or a full buffer,
  // which is why the commands that print call fflush. The buffers are static because the streams
  // still use them when the process ends after this function returns.
  setvbuf(stdout, out_buffer, _IOFBF, sizeof out_buffer);
  setvbuf(stderr, err_buffer, _IOFBF, sizeof err_buffer);
  host_report_set_identity(descriptor->display_name, game_descriptor_version(descriptor));

  const char* program = argc > 0 && argv[0] != nullptr ? argv[0] : "brindle";
  const int command_line = host_command_line(&argc, argv, &run.options);
  // A value of 0 or more is an exit code, from an option that finishes the run by itself; a
  // negative one means go on.
  if (command_line >= 0) return command_line;

  // A configuration named on the command line is used where it is: the working directory is not
  // moved and no default file is created.
  if (run.options.config == nullptr) {
    // Anchoring comes first because config.ini is created under its plain name in the working
    // directory.
    const bool anchored = host_anchor_working_directory();
    config_write_default(config_default_text(descriptor->config_text, descriptor->f7_f8_hotkeys != 0).c_str(),
                         program);
    char cwd[kHostCwdMax];
    host_log("config dir anchored: %s (exe-dir anchor: %s)", host_working_dir(cwd, sizeof cwd) ? cwd : "(unknown)",
             anchored ? "ok" : "declined");
  }
  if (descriptor->f7_f8_hotkeys) input_use_f7_f8_hotkeys(&run.bindings);
  if (descriptor->offer_ingame_launcher) input_offer_launcher_key(&run.bindings);
  // Set before loading: config_set_defaults keeps this flag through its reset, and config_write
  // leaves the [Rewind] rows out of the file without it.
  run.config.rewind_keys_owned = descriptor->offer_rewind != 0;
  input_load_config(&run.bindings, &run.config, run.options.config, nullptr);
  if (host_env("KEYMAP_DUMP") != nullptr) fputs(keymap_dump_text(&run.bindings).c_str(), stdout);
  if (descriptor->on_config_loaded != nullptr) descriptor->on_config_loaded();
  if (descriptor->offer_rewind) {
    rewind_configure(&run.rewind, run.config.rewind_enabled, run.config.rewind_depth, run.config.rewind_interval);
  }
  host_audio_update_volume(&run.config.volume);
  if (run.config.volume_keys_migrated) {
    host_log("config: VolumeUp/VolumeDown moved from Shift+= / Shift+- to Keypad + / Keypad - (rewriting config.ini)");
    config_write(&run.config, run.options.config);
  }
  // If both migrations happened, the first write has already stored both values and noted them as
  // loaded. This second call then finds nothing to change and leaves the file alone, or tries
  // again if the first one failed.
  if (run.config.deadzone_migrated) {
    host_log("config: GamepadDeadzone moved from the former default 10000 (30%%) to %d (10%%) (rewriting config.ini)",
             3277);
    config_write(&run.config, run.options.config);
  }
  coverage_configure(run.options.expose_coverage_mod || run.config.expose_coverage_mod, run.config.coverage_capture,
                     run.options.coverage_capture);
  host_log("config parsed: output=%d new_renderer=%d scale=%d fullscreen=%d audio=%d freq=%d samples=%d",
           run.config.output_method, run.config.new_renderer, run.config.window_scale, run.config.fullscreen,
           run.config.enable_audio, run.config.audio_freq, run.config.audio_samples);

  bool mods_on = false;
  start_mods(&run, &mods_on);
  RomIdentity identity{};
  rom_identity_parse(descriptor->rom_sha256, descriptor->rom_crc32, &identity);
  char rom[kHostPathSize];
  if (!resolve_rom(&run, program, &identity, rom, sizeof rom)) return 1;
  host_log("rom resolved: %s", rom);
  msu1_set_rom_path(rom);
  // A rejected plan ends the run here. SDL has not been started yet, so there is nothing to
  // release.
  if (mods_on && !mods_prepare_play(rom)) {
    fprintf(stderr, "mods: plan rejected: %s\n", mods_last_error());
    return 1;
  }
  // Done after the values were noted as loaded. An AudioFreq of 8000 becomes 44100 for this run
  // and differs from the noted text, so a later config_write puts 44100 into the file, while
  // start-up by itself does not.
  config_repair_audio(&run.config);

  // SDL reads this hint when its joystick part starts, so it is set before SDL_Init. Gamepads then
  // go on reporting while the window is not in front.
  SDL_SetHint("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1");
  if (!SDL_Init(SDL_INIT_AUDIO | SDL_INIT_VIDEO | SDL_INIT_GAMEPAD)) {
    host_log("SDL_Init FAILED: %s", SDL_GetError());
    printf("Failed to init SDL: %s\n", SDL_GetError());
    return 1;
  }
  const char* video_driver = SDL_GetCurrentVideoDriver();
  const char* audio_driver = SDL_GetCurrentAudioDriver();
  host_log("SDL init ok: video=%s audio=%s", video_driver ? video_driver : "(none)",
           audio_driver ? audio_driver : "(none)");
  report_note_sdl_drivers(video_driver, audio_driver);
  char folder[kKeybindsPathMax];
  keybinds_load(&run.keys, host_working_dir(folder, sizeof folder) ? folder : nullptr);
  pad_gesture_parse(&run.rewind_gesture, run.config.rewind_gesture, "Select+R3", "rewind", "RewindGesture");
  if (descriptor->offer_ingame_launcher) {
    pad_gesture_parse(&run.launcher_gesture, run.config.launcher_gesture, "Select+L3", "launcher", "LauncherGesture");
  }
  // Handed over by address and in scope until this function returns, which covers the whole main
  // loop.
  const PadCommandSink pad_sink{&run, pad_host_command, pad_modal_overlay};
  pads_init(&run.pads, &run.bindings.pads, &run.config, &pad_sink);
  const int64_t selftest_pad_frame = frame_hook("OVERLAY_SELFTEST_PAD", host_env("OVERLAY_SELFTEST_PAD"));
  // The virtual gamepad is attached before pads_enumerate, so it is already there when the pads
  // are looked for.
  if (selftest_pad_frame >= 0) {
    selftest_pad_attach(&run.selftest_pad, &run.pads, static_cast<uint64_t>(selftest_pad_frame));
  }
  pads_enumerate(&run.pads);

  build_machine(&run, rom);
  if (mods_on) mods_start_runtime();

  if (!video_open(&run.video, &run.config, descriptor, nullptr)) {
    host_log("renderer init FAILED (output_method=%d)", run.config.output_method);
    release(&run);
    return 1;
  }
  run.video_open = true;
  window_sizing_init(&run.sizing, run.video.window, &run.config, descriptor);
  // Made even when audio is disabled, and before the device opens.
  if (!host_audio_lock_create()) host_fatal("No mutex");
  // Audio switched off in the settings is no error: audio_open stays false and the pacing mode is
  // chosen with that in mind. A device that does not open ends the run.
  if (!run.config.enable_audio) {
    host_log("audio disabled in config");
  } else if (host_audio_open(run.config.audio_freq, run.config.audio_samples)) {
    run.audio_open = true;
  } else {
    printf("Failed to open audio device: %s\n", SDL_GetError());
    release(&run);
    return 1;
  }

  frame_layout_init(&run.layout, descriptor, &run.config, &run.video.backend, run.video.window, g_ppu);
  frame_layout(&run.layout);
  frame_blend_configure(&run.layout.blend, &run.config);
  const OverlayHost overlay_host{&run, overlay_command, overlay_player1_buttons, overlay_pad_event,
                                 overlay_modal_begin, overlay_modal_end};
  overlays_init(&run.overlays, &run.layout, &run.bindings, &overlay_host);
  run.overlays.selftest_pad = &run.selftest_pad;
  uint64_t osd_fps = 0;
  const char* osd_fps_text = host_env("OSD_FPS");
  // A text that is no number counts as 0, and the display then depends on the configuration alone.
  if (osd_fps_text != nullptr && !whole_number_parse(osd_fps_text, UINT32_MAX, &osd_fps)) osd_fps = 0;
  osd_set_perf(&run.overlays.osd, run.config.display_perf_in_title || osd_fps != 0);
  // Needs the built machine for its RAM and the configured blend, which a loaded state restarts.
  load_saves(&run);
  apu_use_cycle_clock();
  run.run_frames = read_run_frames();
  host_profile_init();
  run.volume_demo_frame = frame_hook("VOLUME_DEMO", host_env("VOLUME_DEMO"));
  run.launcher_selftest_frame = frame_hook("INGAME_LAUNCHER_SELFTEST", host_env("INGAME_LAUNCHER_SELFTEST"));
  run.overlay_selftest_frame = frame_hook("OVERLAY_SELFTEST", host_env("OVERLAY_SELFTEST"));
  run.overlay_loadat_frame = frame_hook("OVERLAY_SELFTEST_LOADAT", host_env("OVERLAY_SELFTEST_LOADAT"));
  runahead_set_frames(run.config.run_ahead);
  runahead_read_env();
  runahead_set_capture(show_run_ahead_frame, &run);

  run.clock = pacer_sdl_clock();
  const double start_seconds = host_now_seconds();
  run.present_rate_hint = pacer_present_rate_hint(descriptor->present_rate);
  // Without a hint from the descriptor the presentation rate starts out equal to the simulation
  // rate, until main_loop has asked the display.
  pacer_reset(&run.pacer, start_seconds, run.sim_hz, run.present_rate_hint > 0 ? run.present_rate_hint : run.sim_hz);
  // Loading a state in load_saves may have asked for a resync. The pacer was restarted just now,
  // so the request is already met.
  run.resync_requested = false;
  run.running = true;
  host_log("entering main loop");
  main_loop(&run);
  return shut_down(&run, start_seconds);
}

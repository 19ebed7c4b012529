/*
 * Holds the settings' default values, the table of keys the writer owns and the text of a fresh
 * configuration. A row number ties the parts together: it indexes the table, picks the value's
 * text and is the result of looking up a section and key, so the three have to agree. Defaults
 * come first, the reader overwrites them, and the values are then noted as text, against which
 * config_write later finds what changed. At start-up the default file is created before the
 * settings are read, and the audio repair follows once they are noted.
 */
#include "host/config/host_config.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "host/base/file_io.h"
#include "host/base/ini_text.h"
#include "host/config/config_rows_internal.h"

namespace {

// config_default_text finds its places in this text by the exact spelling of the SaveStateMenu
// line and of a line that starts with "Load =", and replaces what lies from one to the other. A
// change to those lines or their order has to be made there too.
const char kBuiltInDefaultText[] =
    "[General]\n# Automatically save state on quit and reload on start\nAutosave = 0\n\n# Disable the SDL_Delay "
    "that happens each frame (slightly better\n# perf if your display is set to exactly 60hz)\nDisableFrameDelay = "
    "0\n\n[Graphics]\n# Window size (Auto or WidthxHeight)\nWindowSize = Auto\n\n# Fullscreen mode (0=windowed, "
    "1=desktop fullscreen, 2=fullscreen w/mode change)\nFullscreen = 0\n\n# Window scale (1=100%, 2=200%, 3=300%, "
    "etc.)\nWindowScale = 3\n\n# Use the optimized SNES PPU implementation\nNewRenderer = 1\n\n# Don't keep the "
    "aspect ratio\nIgnoreAspectRatio = 0\n\n# Remove the sprite limits per scan line\nNoSpriteLimits = "
    "1\n\n[Sound]\nEnableAudio = 1\n# 0..100; VolumeUp / VolumeDown move it in 5% steps and show a bar.\nVolume = "
    "100\nAudioFreq = 32000\nAudioChannels = 2\nAudioSamples = 512\n\n[KeyMap]\n# This section is for system-level "
    "shortcuts (save/load state,\n# fullscreen, pause, etc.). The 12 SNES controller buttons live\n# in "
    "keybinds.ini next to the executable.\nFullscreen = Alt+Return\nReset = Ctrl+r\nPause = Shift+p\nPauseDimmed = "
    "p\nTurbo = Tab\nWindowBigger = Ctrl+Up\nWindowSmaller = Ctrl+Down\nVolumeUp = Keypad +\nVolumeDown = Keypad "
    "-\nDisplayPerf = f\nToggleRenderer = r\nSaveStateMenu = F11\nRewind = F12\nLoad =      F1,     F2,     F3,     "
    "F4,     F5,     F6,     F7,     F8,     F9,     F10\nSave = "
    "Shift+F1,Shift+F2,Shift+F3,Shift+F4,Shift+F5,Shift+F6,Shift+F7,Shift+F8,Shift+F9,Shift+F10\n\n[GamepadMap]\n# "
    "Enable each player's gamepad slot. SDL_GameController-compatible\n# controllers (Xbox, PlayStation, Switch "
    "Pro, etc.) auto-detect\n# when plugged in. Set to false to force keyboard-only.\nEnableGamepad1 = "
    "true\nEnableGamepad2 = true\n\n# Default Xbox-layout mapping. Order matches kKeys_Controls:\n#   Up, Down, "
    "Left, Right, Select, Start, A, B, X, Y, L, R\n# Edit + restart to rebind. Shoulder = L1/Lb (top), trigger = "
    "L2.\nControls =   DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, Rb\nControlsP2 = "
    "DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, Rb\n";

// snprintf cuts a text that is too long to size - 1 characters and still ends it with a null.
void copy_text(char* field, size_t size, const char* text) { snprintf(field, size, "%s", text); }

}  // namespace

// The position is the row number, which the cases of config_row_value, the ConfigRowIndex
// constants and the loaded and origin arrays also use. An entry put in the middle would shift the
// later ones out of step, for example GamepadDeadzone away from 12.
const ConfigRow kConfigRows[kConfigRowCount] = {
    {"Graphics", "WindowScale"},   {"Graphics", "Fullscreen"},     {"Graphics", "DisplayAspect"},
    {"Graphics", "OutputMethod"},  {"Graphics", "LinearFiltering"}, {"Graphics", "Shader"},
    {"Graphics", "Widescreen"},    {"Sound", "EnableAudio"},       {"Sound", "AudioFreq"},
    {"GamepadMap", "EnableGamepad1"}, {"GamepadMap", "EnableGamepad2"}, {"General", "SkipLauncher"},
    {"GamepadMap", "GamepadDeadzone"}, {"Netplay", "PlayerName"},  {"Graphics", "FrameBlend"},
    {"Graphics", "VSync"},         {"Graphics", "Renderer"},       {"General", "RunAhead"},
    {"Sound", "Volume"},           {"Controller", "SourceP1"},     {"Controller", "SourceP2"},
    {"Rewind", "Enabled"},         {"Rewind", "Depth"},            {"Rewind", "Interval"},
    {"KeyMap", "VolumeUp"},        {"KeyMap", "VolumeDown"},
};

// config_write compares this text with the loaded one to decide whether a key changed, so one
// setting must not have two spellings here. A choice outside its range falls to the last
// alternative: a display_aspect of 7 gives 4:3.
std::string config_row_value(const HostConfig& config, int row) {
  const auto number = [](long long value) { return std::to_string(value); };
  const auto flag = [](bool value) { return std::string(value ? "1" : "0"); };
  switch (row) {
    case 0: return number(config.window_scale ? config.window_scale : 3);
    case 1: return number(config.fullscreen);
    case 2: return config.display_aspect == 1 ? "8:7" : config.display_aspect == 2 ? "1:1" : "4:3";
    case 3: return config.output_method == 2 ? "OpenGL" : config.output_method == 1 ? "SDL-Software" : "SDL";
    case 4: return flag(config.linear_filtering);
    case 5: return config.shader;
    case 6: return flag(config.widescreen);
    case 7: return flag(config.enable_audio);
    case 8: return number(config.audio_freq);
    case 9: return config.enable_gamepad[0] ? "true" : "false";
    case 10: return config.enable_gamepad[1] ? "true" : "false";
    case 11: return flag(config.skip_launcher);
    case 12: return number(config.gamepad_deadzone);
    case 13: return config.player_name;
    case 14: return flag(config.frame_blend);
    case 15: return config.vsync == 2 ? "adaptive" : config.vsync == 1 ? "1" : "0";
    case 16: return config.renderer[0] ? config.renderer : "auto";
    case 17: return number(config.run_ahead);
    case 18: return number(config.volume);
    case 19: return number(config.source[0]);
    case 20: return number(config.source[1]);
    case 21: return flag(config.rewind_enabled);
    case 22: return number(config.rewind_depth);
    case 23: return number(config.rewind_interval);
    // The two volume key rows do not look at the config. Their text is what the migration moves
    // the keys to, and config_write skips both rows unless volume_keys_migrated is set.
    case 24: return "Keypad +";
    case 25: return "Keypad -";
  }
  return "";
}

int config_row_find(const char* section, const char* key) {
  // In these two sections just the alias names count and a miss ends the search: [Video]
  // WindowScale gives -1 although [Graphics] has that key.
  if (text_equals_nocase(section, "Video") || text_equals_nocase(section, "Emulation")) {
    // Here the section field holds the alias and key holds the row's own spelling. [Video]
    // LinearFilter leads to LinearFiltering and so to row 4.
    static const ConfigRow kAliases[] = {{"FrameBlend", "FrameBlend"}, {"Vsync", "VSync"},
                                         {"Renderer", "Renderer"},     {"LinearFilter", "LinearFiltering"},
                                         {"RunAhead", "RunAhead"}};
    for (const ConfigRow& alias : kAliases) {
      if (!text_equals_nocase(key, alias.section)) continue;
      for (int row = 0; row < kConfigRowCount; row++) {
        // The section is not compared, so the key name of an aliased row has to stay unique in the
        // table.
        if (strcmp(kConfigRows[row].key, alias.key) == 0) return row;
      }
    }
    return -1;
  }
  for (int row = 0; row < kConfigRowCount; row++) {
    if (text_equals_nocase(section, kConfigRows[row].section) && text_equals_nocase(key, kConfigRows[row].key)) {
      return row;
    }
  }
  return -1;
}

void config_set_defaults(HostConfig* config) {
  // The caller sets this before loading, and the reset below would turn it back to false.
  const bool rewind_keys_owned = config->rewind_keys_owned;
  *config = HostConfig{};
  config->rewind_keys_owned = rewind_keys_owned;
  config->enable_audio = true;
  config->audio_freq = 32040;
  config->audio_channels = 2;
  config->audio_samples = 512;
  config->coverage_capture = -1;
  config->vsync = 1;
  config->rewind_enabled = true;
  config->rewind_depth = 60;
  config->rewind_interval = 6;
  config->volume = 100;
  config->enable_gamepad[0] = config->enable_gamepad[1] = true;
  config->source[0] = 1;
  config->source[1] = 0;
  config->gamepad_deadzone = 3277;
  copy_text(config->renderer, sizeof config->renderer, "");
}

void config_note_loaded(HostConfig* config) {
  for (int row = 0; row < kConfigRowCount; row++) config->loaded[row] = config_row_value(*config, row);
  // A migration is a change the file has to take.
  if (config->deadzone_migrated) config->loaded[kRowGamepadDeadzone].clear();
  // The emptied text differs from the fixed text of these rows, so the next config_write takes
  // them as changed and rewrites their lines.
  if (config->volume_keys_migrated) {
    config->loaded[kRowVolumeUp].clear();
    config->loaded[kRowVolumeDown].clear();
  }
}

void config_repair_audio(HostConfig* config) {
  if (config->audio_freq < 11025 || config->audio_freq > 48000) config->audio_freq = 44100;
  if (config->audio_channels != 1 && config->audio_channels != 2) config->audio_channels = 2;
  const uint16_t samples = config->audio_samples;
  // A power of two has one bit set, so 512 & 511 is 0 and 512 stays, while 1000 & 999 is 992 and
  // becomes 2048. Zero would pass that test and is caught by itself.
  if (samples == 0 || (samples & (samples - 1)) != 0) config->audio_samples = 2048;
}

std::string config_default_text(const char* descriptor_text, bool f7_f8_hotkeys) {
  // A descriptor's own text is returned as it stands, whatever f7_f8_hotkeys says.
  if (descriptor_text && *descriptor_text) return descriptor_text;
  std::string text = kBuiltInDefaultText;
  if (!f7_f8_hotkeys) return text;
  const size_t menu = text.find("SaveStateMenu = F11\n");
  const size_t load = text.find("\nLoad =", menu);
  // load is the newline in front of the Load line, so the search starts one character later to
  // reach the end of that line.
  const size_t after_load = text.find('\n', load + 1);
  // SaveStateMenu, Rewind and Load are replaced as one block and the Save line behind them stays.
  // F7 and F8 now belong to the two commands, so the seventh and eighth load slots move to F11 and
  // F12.
  return text.substr(0, menu) + "SaveStateMenu = F7\nRewind = F8\nLoad = F1,F2,F3,F4,F5,F6,F11,F12,F9,F10\n" +
         text.substr(after_load + 1);
}

void config_write_default(const char* text, const char* argv0) {
  char message[512] = "";
  const size_t size = strlen(text);
  const FileCreateResult here = file_create_exclusive("config.ini", text, size, message, sizeof message);
  if (here == FileCreateResult::kExists) return;
  if (here == FileCreateResult::kCreated) {
    printf("[config.ini] Generated config.ini in the anchored directory\n");
    return;
  }
  fprintf(stderr, "Warning: %s\n", message);
  const char* slash = argv0 ? strrchr(argv0, '/') : nullptr;
  const char* backslash = argv0 ? strrchr(argv0, '\\') : nullptr;
  const char* last = slash > backslash ? slash : backslash;
  if (!last) return;
  const std::string folder(argv0, static_cast<size_t>(last - argv0));
  // The 12 is "/config.ini" with its ending null, so a folder of up to 1011 characters passes. A
  // program directly below the root gives an empty folder and ends here too.
  if (folder.empty() || folder.size() + 12 > 1023) return;
  const std::string path = folder + "/config.ini";
  const FileCreateResult there = file_create_exclusive(path.c_str(), text, size, message, sizeof message);
  if (there == FileCreateResult::kFailed) {
    fprintf(stderr, "Warning: could not write default config.ini to %s\n", path.c_str());
    return;
  }
  if (there == FileCreateResult::kCreated) printf("[config.ini] Generated %s\n", path.c_str());
  // This also happens when the file already existed there, so that the plain name config.ini leads
  // to it from now on.
  if (chdir(folder.c_str()) != 0) fprintf(stderr, "Warning: could not chdir to %s\n", folder.c_str());
}

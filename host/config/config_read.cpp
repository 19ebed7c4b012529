// The configuration reader: sections, key lines, includes, and the handlers
// of the host's own sections.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/base/file_io.h"
#include "host/base/ini_text.h"
#include "host/config/config_rows_internal.h"
#include "host/config/host_config.h"

namespace {

// Where the reader stands in a file. Under kNone each key line is reported; under kInvalid the
// header was reported already, so well-formed key lines are dropped in silence.
enum class Section {
  kNone,  // before the first header
  kInvalid,
  kKeyMap,
  kGraphics,
  kSound,
  kGeneral,
  kFeatures,
  kGamepadMap,
  kNetplay,
  kController,
  kControllerSub,  // [Controller.anything]
  kVideo,          // [Video] and [Emulation]
  kRewind,
  kDiagnostics,
};

struct SectionName {
  const char* header;
  Section section;
};

constexpr SectionName kSections[] = {
    {"[KeyMap]", Section::kKeyMap},         {"[Graphics]", Section::kGraphics},
    {"[Sound]", Section::kSound},           {"[General]", Section::kGeneral},
    {"[Features]", Section::kFeatures},     {"[GamepadMap]", Section::kGamepadMap},
    {"[Netplay]", Section::kNetplay},       {"[Controller]", Section::kController},
    {"[Video]", Section::kVideo},           {"[Emulation]", Section::kVideo},
    {"[Rewind]", Section::kRewind},         {"[Diagnostics]", Section::kDiagnostics},
};

// One load: the state shared by the files it reads.
struct ReadRun {
  HostConfig* config;
  const ConfigReadHooks* hooks;
  ConfigSource source;
  // Counts attempts to read a file, failed ones included, and never goes down: it bounds the
  // total, where `depth` bounds the nesting.
  int files_read;
};

// A handler's verdict on one key line.
enum class Verdict { kTaken, kIgnored, kRejected };

// kTaken makes read_file record where the setting came from, kRejected makes it print a warning,
// and kIgnored does neither.
Verdict taken_if(bool ok) { return ok ? Verdict::kTaken : Verdict::kRejected; }

bool read_bool(const char* value, bool* field) { return parse_bool(value, field); }

// A decimal number saturated to low..high; refused without digits.
template <typename Field>
bool read_number(const char* value, Field* field, int64_t low, int64_t high) {
  int64_t number;
  if (!text_parse_decimal(value, &number)) return false;
  *field = static_cast<Field>(text_clamp(number, low, high));
  return true;
}

// Out-of-range numbers saturate instead of failing: "300" gives 255 and "-5" gives 0, while "abc"
// is refused.
bool read_u8(const char* value, uint8_t* field) { return read_number(value, field, 0, UINT8_MAX); }
bool read_u16(const char* value, uint16_t* field) { return read_number(value, field, 0, UINT16_MAX); }
bool read_i32(const char* value, int32_t* field) { return read_number(value, field, INT32_MIN, INT32_MAX); }

bool key_is(const char* key, const char* name) { return text_equals_nocase(key, name); }

bool read_vsync(const char* value, uint8_t* field) {
  // Tested first because parse_bool knows neither word; "on" then gives 1 and "off" 0.
  if (text_equals_nocase(value, "adaptive") || strcmp(value, "2") == 0) {
    *field = 2;
    return true;
  }
  bool on;
  if (!parse_bool(value, &on)) return false;
  *field = on ? 1 : 0;
  return true;
}

// "Auto", or width and height joined by "x": the first token with a non-zero
// number is the width, the next one the height.
bool read_window_size(char* value, HostConfig* config) {
  if (text_equals_nocase(value, "Auto")) {
    config->window_width = config->window_height = 0;
    return true;
  }
  char* cursor = value;
  // For "1280x720" the first token is "1280" and the cursor moves to "720". Tokens that are zero
  // or no number are passed over, so "0x800x600" gives 800 by 600. The separator is a lower-case x
  // only.
  while (char* token = text_next_token(&cursor, 'x')) {
    int64_t width;
    if (!text_parse_decimal(token, &width) || width == 0) continue;
    char* height_token = text_next_token(&cursor, 'x');
    int64_t height;
    // A width alone, as in "1280", has no second token and is refused; the fields are written
    // after both numbers parse, so a refused line changes neither.
    if (!height_token || !text_parse_decimal(height_token, &height)) return false;
    config->window_width = static_cast<int32_t>(text_clamp(width, INT32_MIN, INT32_MAX));
    config->window_height = static_cast<int32_t>(text_clamp(height, INT32_MIN, INT32_MAX));
    return true;
  }
  return false;
}

bool read_display_aspect(const char* value, uint8_t* field) {
  static const char* const kNames[3][3] = {
      {"4:3", "CRT", "0"}, {"8:7", "SquarePixels", "1"}, {"1:1", "SquareFrame", "2"}};
  for (uint8_t aspect = 0; aspect < 3; aspect++) {
    for (const char* name : kNames[aspect]) {
      if (text_equals_nocase(value, name)) {
        *field = aspect;
        return true;
      }
    }
  }
  return false;
}

// `value` must be writable, because read_window_size cuts it into tokens. An unknown key is
// rejected and so draws a warning, unlike in the controller, video and rewind handlers.
Verdict graphics_line(HostConfig* c, const char* key, char* value) {
  if (key_is(key, "FrameBlend")) return taken_if(read_bool(value, &c->frame_blend));
  if (key_is(key, "VSync")) return taken_if(read_vsync(value, &c->vsync));
  if (key_is(key, "Renderer")) {
    snprintf(c->renderer, sizeof c->renderer, "%s", value);
    return Verdict::kTaken;
  }
  if (key_is(key, "WindowSize")) return taken_if(read_window_size(value, c));
  if (key_is(key, "NewRenderer")) return taken_if(read_bool(value, &c->new_renderer));
  if (key_is(key, "IgnoreAspectRatio")) return taken_if(read_bool(value, &c->ignore_aspect_ratio));
  if (key_is(key, "DisplayAspect")) return taken_if(read_display_aspect(value, &c->display_aspect));
  if (key_is(key, "Fullscreen")) return taken_if(read_u8(value, &c->fullscreen));
  if (key_is(key, "WindowScale")) return taken_if(read_u8(value, &c->window_scale));
  if (key_is(key, "OutputMethod")) {
    // An unknown method is no error: it selects 0.
    c->output_method = text_equals_nocase(value, "SDL-Software") ? 1 : text_equals_nocase(value, "OpenGL") ? 2 : 0;
    return Verdict::kTaken;
  }
  if (key_is(key, "LinearFiltering")) return taken_if(read_bool(value, &c->linear_filtering));
  if (key_is(key, "NoSpriteLimits")) return taken_if(read_bool(value, &c->no_sprite_limits));
  if (key_is(key, "Widescreen")) return taken_if(read_bool(value, &c->widescreen));
  if (key_is(key, "Shader")) {
    c->shader = value;
    return Verdict::kTaken;
  }
  return Verdict::kRejected;
}

Verdict sound_line(HostConfig* c, const char* key, char* value) {
  if (key_is(key, "Volume")) return taken_if(read_number(value, &c->volume, 0, 100));
  if (key_is(key, "EnableAudio")) return taken_if(read_bool(value, &c->enable_audio));
  if (key_is(key, "AudioFreq")) return taken_if(read_u16(value, &c->audio_freq));
  if (key_is(key, "AudioChannels")) return taken_if(read_u8(value, &c->audio_channels));
  if (key_is(key, "AudioSamples")) return taken_if(read_u16(value, &c->audio_samples));
  return Verdict::kRejected;
}

Verdict general_line(HostConfig* c, const char* key, char* value) {
  if (key_is(key, "RunAhead")) return taken_if(read_i32(value, &c->run_ahead));
  if (key_is(key, "Autosave")) {
    int64_t number;
    // Takes a number, not the boolean words: "1" and "-1" turn it on, "0" turns it off, and "on"
    // is rejected.
    if (!text_parse_decimal(value, &number)) return Verdict::kRejected;
    c->autosave = number != 0;
    return Verdict::kTaken;
  }
  if (key_is(key, "DisplayPerfInTitle")) return taken_if(read_bool(value, &c->display_perf_in_title));
  if (key_is(key, "DisableFrameDelay")) return taken_if(read_bool(value, &c->disable_frame_delay));
  if (key_is(key, "SkipLauncher")) return taken_if(read_bool(value, &c->skip_launcher));
  return Verdict::kRejected;
}

// The host's own three keys are taken here and never reach the hook; other keys go to it, or are
// ignored without a warning when there is none.
Verdict gamepad_map_line(ReadRun* run, const char* key, char* value) {
  HostConfig* c = run->config;
  if (key_is(key, "EnableGamepad1")) return taken_if(read_bool(value, &c->enable_gamepad[0]));
  if (key_is(key, "EnableGamepad2")) return taken_if(read_bool(value, &c->enable_gamepad[1]));
  if (key_is(key, "GamepadDeadzone")) {
    if (!read_i32(value, &c->gamepad_deadzone)) return Verdict::kRejected;
    // 10000 (30%) was the default once; 3277 (10%) is today's.
    if (c->gamepad_deadzone == 10000) {
      // Applies to that exact value alone, so 9999 stays as read; the flag records that the field
      // now differs from the file.
      c->gamepad_deadzone = 3277;
      c->deadzone_migrated = true;
    }
    return Verdict::kTaken;
  }
  if (!run->hooks || !run->hooks->gamepad_line) return Verdict::kIgnored;
  return taken_if(run->hooks->gamepad_line(run->hooks->context, key, value));
}

Verdict controller_line(HostConfig* c, const char* key, char* value) {
  if (key_is(key, "RewindGesture")) {
    snprintf(c->rewind_gesture, sizeof c->rewind_gesture, "%s", value);
    return Verdict::kTaken;
  }
  if (key_is(key, "LauncherGesture")) {
    snprintf(c->launcher_gesture, sizeof c->launcher_gesture, "%s", value);
    return Verdict::kTaken;
  }
  for (int player = 0; player < 2; player++) {
    if (!key_is(key, player == 0 ? "SourceP1" : "SourceP2")) continue;
    int64_t number;
    // Out-of-range numbers are rejected here rather than saturated, so "3" leaves the source as it
    // was and does not turn into 2.
    if (!text_parse_decimal(value, &number) || number < 0 || number > 2) return Verdict::kRejected;
    c->source[player] = static_cast<int32_t>(number);
    c->source_given[player] = true;
    return Verdict::kTaken;
  }
  return Verdict::kIgnored;
}

// Writes fields that graphics_line and general_line also write, in part under other key names such
// as LinearFilter, so whichever line is read last wins. Unlisted keys are ignored in silence.
Verdict video_line(HostConfig* c, const char* key, char* value) {
  if (key_is(key, "FrameBlend")) return taken_if(read_bool(value, &c->frame_blend));
  if (key_is(key, "Vsync")) return taken_if(read_vsync(value, &c->vsync));
  if (key_is(key, "Renderer")) {
    snprintf(c->renderer, sizeof c->renderer, "%s", value);
    return Verdict::kTaken;
  }
  if (key_is(key, "LinearFilter")) return taken_if(read_bool(value, &c->linear_filtering));
  if (key_is(key, "RunAhead")) return taken_if(read_i32(value, &c->run_ahead));
  return Verdict::kIgnored;
}

Verdict rewind_line(HostConfig* c, const char* key, char* value) {
  if (key_is(key, "Enabled")) return taken_if(read_bool(value, &c->rewind_enabled));
  if (key_is(key, "Depth")) return taken_if(read_i32(value, &c->rewind_depth));
  if (key_is(key, "Interval")) return taken_if(read_i32(value, &c->rewind_interval));
  return Verdict::kIgnored;
}

Verdict diagnostics_line(HostConfig* c, const char* key, char* value) {
  bool on;
  // The value is checked before the key, so every key of this section must be boolean; a key with
  // another kind of value needs its test above this line.
  if (!parse_bool(value, &on)) return Verdict::kRejected;
  if (key_is(key, "ExposeCoverageMod")) {
    c->expose_coverage_mod = on;
    return Verdict::kTaken;
  }
  if (key_is(key, "CoverageCapture")) {
    c->coverage_capture = on ? 1 : 0;
    return Verdict::kTaken;
  }
  return Verdict::kRejected;
}

Verdict key_line(ReadRun* run, Section section, const char* key, char* value) {
  HostConfig* c = run->config;
  switch (section) {
    case Section::kKeyMap:
      // Hooks are optional: without a keymap hook these lines are ignored, not rejected, so they
      // draw no warnings.
      if (!run->hooks || !run->hooks->keymap_line) return Verdict::kIgnored;
      return taken_if(run->hooks->keymap_line(run->hooks->context, key, value));
    case Section::kGraphics: return graphics_line(c, key, value);
    case Section::kSound: return sound_line(c, key, value);
    case Section::kGeneral: return general_line(c, key, value);
    // The header is accepted but every key under it is rejected, so each key line there draws a
    // warning.
    case Section::kFeatures: return Verdict::kRejected;
    case Section::kGamepadMap: return gamepad_map_line(run, key, value);
    case Section::kNetplay:
      if (!key_is(key, "PlayerName")) return Verdict::kRejected;
      snprintf(c->player_name, sizeof c->player_name, "%s", value);
      return Verdict::kTaken;
    case Section::kController: return controller_line(c, key, value);
    case Section::kControllerSub: return Verdict::kIgnored;
    case Section::kVideo: return video_line(c, key, value);
    case Section::kRewind: return rewind_line(c, key, value);
    case Section::kDiagnostics: return diagnostics_line(c, key, value);
    case Section::kNone:
    case Section::kInvalid: break;
  }
  return Verdict::kIgnored;
}

Section section_of(const char* line) {
  for (const SectionName& name : kSections) {
    if (text_equals_nocase(line, name.header)) return name.section;
  }
  // Only the beginning is compared. The dot keeps this apart from "[Controller]", which the table
  // has matched already.
  if (text_starts_with_nocase(line, "[Controller.")) return Section::kControllerSub;
  return Section::kInvalid;
}

// The name the row table knows a section by.
const char* row_section_name(Section section) {
  // A null result means that the lines of that section get no recorded origin, as with [Features],
  // [Diagnostics] and [Controller.x]. [Emulation] lines are recorded under "Video", since both
  // headers share one section.
  switch (section) {
    case Section::kKeyMap: return "KeyMap";
    case Section::kGraphics: return "Graphics";
    case Section::kSound: return "Sound";
    case Section::kGeneral: return "General";
    case Section::kGamepadMap: return "GamepadMap";
    case Section::kNetplay: return "Netplay";
    case Section::kController: return "Controller";
    case Section::kVideo: return "Video";
    case Section::kRewind: return "Rewind";
    default: return nullptr;
  }
}

void note_origin(ReadRun* run, Section section, const char* key, const char* path, const struct stat& info,
                 int line) {
  const char* name = row_section_name(section);
  if (!name) return;
  const int row = config_row_find(name, key);
  if (row < 0) return;
  // Overwritten by each later line taken for the same row, so an overlay's origin replaces that of
  // the main file.
  ConfigOrigin& origin = run->config->origin[row];
  origin.source = run->source;
  origin.path = path;
  origin.device = info.st_dev;
  origin.inode = info.st_ino;
  origin.line = static_cast<uint32_t>(line);
}

bool read_file(ReadRun* run, const char* path, int depth);

void include_file(ReadRun* run, const char* including_path, char* rest, int depth) {
  char* cursor = rest;
  const char* name = text_next_word(&cursor);
  // An absolute name stands for itself; any other is beside the file that
  // names it.
  char* path = name[0] == '/' ? strdup(name) : path_sibling(including_path, name);
  // The path is built before the limit is tested so that the warning can name it. A refused or
  // unreadable include only warns, and the including file is read on. A file that includes itself
  // recurses until this test or the file count in read_file stops it.
  if (depth > kConfigMaxIncludeDepth || !read_file(run, path, depth + 1)) {
    fprintf(stderr, "Warning: Unable to read %s\n", path);
  }
  free(path);
}

// Reads one file line by line and applies it. False means that no line was processed, because the
// file limit was reached or the text could not be read; bad lines only draw warnings and the
// result is still true.
bool read_file(ReadRun* run, const char* path, int depth) {
  if (run->files_read >= kConfigMaxFilesPerRead) return false;
  run->files_read++;
  char message[512];
  char* text = file_read_all(path, kConfigMaxFileBytes, nullptr, message, sizeof message);
  if (!text) return false;
  struct stat info {};
  stat(path, &info);
  LineReader reader{text};
  // Local to this call: an included file starts without a section, and the includer's section is
  // unchanged when it returns.
  Section section = Section::kNone;
  int number = 0;
  while (char* line = ini_next_line(&reader)) {
    // Counted before empty lines are skipped, so the messages give true line numbers.
    number++;
    if (!*line) continue;
    if (*line == '[') {
      section = section_of(line);
      if (section == Section::kInvalid) fprintf(stderr, "%s:%d: Invalid .ini section %s\n", path, number, line);
      continue;
    }
    // Tested before the section check, so an include may stand above the first header. The cast
    // gives back write access to `text`, which `rest` points into and text_next_word cuts.
    if (const char* rest = text_starts_with(line, "!include ")) {
      include_file(run, path, const_cast<char*>(rest), depth);
      continue;
    }
    if (section == Section::kNone) {
      fprintf(stderr, "%s:%d: Expecting [section]\n", path, number);
      continue;
    }
    // From here `line` holds the key alone; the handlers and the messages rely on that.
    char* value = ini_split_key_value(line);
    if (!value) {
      fprintf(stderr, "%s:%d: Expecting 'key=value'\n", path, number);
      continue;
    }
    // Comes after the split, so a line without "=" is reported even under an unknown header.
    if (section == Section::kInvalid) continue;
    const Verdict verdict = key_line(run, section, line, value);
    if (verdict == Verdict::kRejected) {
      fprintf(stderr, "%s:%d: Can't parse '%s'\n", path, number, line);
    } else if (verdict == Verdict::kTaken) {
      note_origin(run, section, line, path, info, number);
    }
  }
  // Keys and values point into this text, so whatever is kept beyond this point must be a copy.
  free(text);
  return true;
}

}  // namespace

bool config_read_file(HostConfig* config, const char* path, ConfigSource source, const ConfigReadHooks* hooks) {
  if (!path) path = "config.ini";
  // The file count starts at zero for each call, which gives the overlay its own allowance.
  ReadRun run{config, hooks, source, 0};
  if (read_file(&run, path, 0)) return true;
  fprintf(stderr, "Warning: Unable to read config file %s\n", path);
  return false;
}

// Later steps override earlier ones: defaults, main file, overlay. A main file that cannot be read
// only warns, and the defaults and overlay still apply.
void config_load(HostConfig* config, const char* path, const char* overlay_path, const ConfigReadHooks* hooks) {
  config_set_defaults(config);
  config_read_file(config, path, ConfigSource::kFile, hooks);
  if (!overlay_path) overlay_path = "config.local.ini";
  struct stat info;
  // An absent overlay is passed over in silence. lstat does not follow links, so a dangling link
  // counts as present and draws the warning.
  if (lstat(overlay_path, &info) == 0) config_read_file(config, overlay_path, ConfigSource::kOverlay, hooks);
  config_note_loaded(config);
}

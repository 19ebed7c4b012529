// The host's settings: "config.ini" (or the file named with --config),
// overlaid by "config.local.ini", parsed into one `HostConfig`.
//
// Reading. `config_load` sets every value to its default, reads the
// configuration file and then the overlay when it exists. A key the overlay
// does not set keeps the value the configuration file gave it. Each file is
// an INI text: sections, `key = value` lines, "#" comments, and
// `!include NAME` lines that read another file (resolved beside the file
// that names it) in place, down to a nesting depth of 11 below the top file.
// Every file read is a regular file of at most 1 MiB, and one load reads at
// most 256 files, so a FIFO, a device or an include loop named anywhere cannot
// stall start-up. Problems are warnings on standard error; the line is
// skipped and reading goes on. Numbers saturate to their field's type (an
// AudioFreq of 97536 reads as 65535, which the start-up repair turns into
// 44100) and a number without digits is refused.
//
// The `[KeyMap]` section and the command rows of `[GamepadMap]` belong to
// the input layer above, which takes them through `ConfigReadHooks`.
//
// Writing. `config_write` rewrites the configuration file keeping everything
// it does not own: comments, unknown keys, other sections, their order. Of
// its own 26 keys it changes only those whose value changed since the load
// (a migration counts as a change); a key no file set is added with its
// value, while a value that came from the overlay or an included file is
// never copied into the file unless it changed. A changed key is written to
// the line the reader takes its value from (the last, when a key is given
// twice); when that line was in the overlay or an included file, the
// configuration file gets the value as well and that line is changed too, so
// the next start sees the player's change and not a stale overlay value.
// Files are replaced atomically (file_replace_atomic): a failed or
// interrupted write leaves the old file.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

// Where an owned key's value came from.
enum class ConfigSource : uint8_t { kDefault, kFile, kOverlay };

// The line that gave an owned key its value (the last line read that set it).
struct ConfigOrigin {
  ConfigSource source;
  std::string path;  // the file that holds the line, as it was opened
  dev_t device;      // its identity, to tell whether it is the written file
  ino_t inode;
  uint32_t line;  // 1-based
};

// The keys config_write owns, in the order it appends them.
constexpr int kConfigRowCount = 26;

struct HostConfig {
  // [Graphics]
  int32_t window_width, window_height;  // 0, 0: "Auto"
  bool new_renderer;
  bool ignore_aspect_ratio;
  uint8_t display_aspect;  // 0 "4:3", 1 "8:7", 2 "1:1"
  uint8_t fullscreen;      // 0 windowed, 1 desktop fullscreen, 2 with a mode change
  uint8_t window_scale;    // 0 means 2 and above 10 means 10 where it is used
  bool linear_filtering;
  uint8_t output_method;  // 0 SDL renderer, 1 SDL software renderer, 2 OpenGL
  bool no_sprite_limits;
  bool widescreen;
  bool frame_blend;
  uint8_t vsync;  // 0 off, 1 on, 2 adaptive
  char renderer[32];
  std::string shader;  // preset path; empty: none
  // [Sound]
  bool enable_audio;
  uint16_t audio_freq;
  uint8_t audio_channels;
  uint16_t audio_samples;
  int32_t volume;  // 0..100
  // [General]
  bool autosave;
  bool display_perf_in_title;
  bool disable_frame_delay;
  bool skip_launcher;
  int32_t run_ahead;
  // [Diagnostics]
  bool expose_coverage_mod;
  int32_t coverage_capture;  // -1 not set, 0 off, 1 on
  // [Netplay]
  char player_name[64];
  // [Controller]
  char rewind_gesture[64];
  char launcher_gesture[64];
  int32_t source[2];  // per player: 0 none, 1 keyboard, 2 gamepad
  bool source_given[2];
  // [Rewind]
  bool rewind_enabled;
  int32_t rewind_depth;
  int32_t rewind_interval;
  // [GamepadMap]
  bool enable_gamepad[2];
  int32_t gamepad_deadzone;

  // Bookkeeping beside the values.
  bool deadzone_migrated;     // GamepadDeadzone 10000 was read as 3277
  bool volume_keys_migrated;  // set by the key map when it moved the volume keys
  // config_write writes the [Rewind] rows. config_set_defaults keeps it, so it
  // starts false even in a record that was not value-initialised.
  bool rewind_keys_owned = false;
  ConfigOrigin origin[kConfigRowCount];
  // Each owned key's value as written, taken at the end of config_load:
  // config_write writes the keys whose value differs.
  std::string loaded[kConfigRowCount];
};

// Called by the reader for the lines of the input layer. A hook returns
// false to reject the line ("Can't parse"). A null hook accepts and ignores
// the line.
struct ConfigReadHooks {
  void* context;
  // A `[KeyMap]` line.
  bool (*keymap_line)(void* context, const char* key, char* value);
  // A `[GamepadMap]` line other than EnableGamepad1, EnableGamepad2 and
  // GamepadDeadzone.
  bool (*gamepad_line)(void* context, const char* key, char* value);
};

// The limits of what one load reads.
constexpr size_t kConfigMaxFileBytes = 1 << 20;
constexpr int kConfigMaxIncludeDepth = 10;  // include lines are followed in files down to this depth
constexpr int kConfigMaxFilesPerRead = 256;

// Every value to its default (rewind_keys_owned is kept).
void config_set_defaults(HostConfig* config);

// Sets the defaults, reads `path` (null: "config.ini"; "Warning: Unable to
// read config file %s" when it cannot be read), then `overlay_path` (null:
// "config.local.ini") when something of that name exists, and takes the
// loaded values for config_write. `hooks` may be null.
void config_load(HostConfig* config, const char* path, const char* overlay_path, const ConfigReadHooks* hooks);

// Reads one file and its includes into `config` without setting defaults;
// `source` is recorded for the keys it sets. False, after the warning, when
// the file cannot be read.
bool config_read_file(HostConfig* config, const char* path, ConfigSource source, const ConfigReadHooks* hooks);

// Takes the current values as the loaded ones (config_load does).
void config_note_loaded(HostConfig* config);

// The start-up's repair of the audio settings: AudioFreq outside
// 11025..48000 becomes 44100, AudioChannels other than 1 or 2 becomes 2,
// AudioSamples 0 or not a power of two becomes 2048.
void config_repair_audio(HostConfig* config);

// The built-in default text, or `descriptor_text` when it is set and not
// empty; with `f7_f8_hotkeys` the built-in text's hotkey lines are those of
// the F7/F8 variant.
std::string config_default_text(const char* descriptor_text, bool f7_f8_hotkeys);

// Creates "config.ini" in the working directory with `text` when nothing of
// that name exists there; prints "[config.ini] Generated config.ini in the
// anchored directory". When it cannot be created there and `argv0` has a
// folder part, creates it there instead and changes into that folder. An
// existing file, readable or not, is never written.
void config_write_default(const char* text, const char* argv0);

// Rewrites `path` (null: "config.ini") as the header says and takes the
// written values as the loaded ones. False, after "Warning: unable to write
// config file %s", when it could not be written; the file is then unchanged.
bool config_write(HostConfig* config, const char* path);

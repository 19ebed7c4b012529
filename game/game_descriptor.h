// The built-in, constant description of the one game an executable runs, as
// `main` hands it to the desktop host: names, the expected ROM identity,
// presentation defaults, launcher options and optional hooks into the game
// code.
//
// A null text means the built-in default and a null hook means nothing is
// called (or the default behaviour the host names applies); integers and
// rates at 0 take the defaults too. The `game_descriptor_*` functions below
// are the one place those defaults are applied, so every reader of the
// record sees the same values.
#pragma once

#include <cstddef>
#include <cstdint>

struct GameInfo;
// Types of the host's parts that call the hooks; each part defines its own.
struct GameSoundPlayer;
struct ModOps;
struct LauncherDescriptor;
struct LauncherOption;
struct GameComposeContext;

inline constexpr double kGameDefaultSimHz = 60.098811862;
inline constexpr int32_t kGameDefaultFbWidth = 256;
inline constexpr int32_t kGameDefaultFbHeight = 224;

// What the post-frame hook is told after each guest frame.
struct GamePostFrameInfo {
  uint32_t frame_count;
  double seconds_since_start;
  double frame_seconds;
  uint32_t audio_rate;
};

// The letterbox rectangle an output backend draws the frame into.
struct GameRect {
  int32_t x, y, w, h;
};

struct GameDescriptor {
  const char* display_name = {};    // required
  const char* window_title = {};    // null or empty: "%s (Kestrelized)" of display_name
  const char* launcher_title = {};  // null or empty: "%s — Launcher" of display_name
  const char* region = {};
  const char* rom_file_name = {};  // default ROM, beside the executable or in the working directory
  const char* rom_sha256 = {};     // 64 hex digits of the image without a copier header
  const char* rom_crc32 = {};      // 8 hex digits
  const char* title_id = {};       // the mod system's game id; empty disables mods
  const char* version = {};        // null: "dev"
  const char* env_prefix = {};     // second prefix of the host's environment lookup
  const char* sram_path = {};      // battery-save path the launcher shows
  const char* config_text = {};    // default "config.ini"; null: the host's built-in text
  const GameInfo* game_info = {};  // required
  int32_t players = {};            // below 1 counts as 1
  int32_t launcher_flag_a = {};    // copied unchanged into the launcher descriptor
  int32_t launcher_flag_b = {};
  double sim_hz = {};       // <= 0: kGameDefaultSimHz
  int32_t fb_width = {};    // < 1: kGameDefaultFbWidth
  int32_t fb_height = {};   // < 1: kGameDefaultFbHeight
  int32_t widescreen = {};  // the frame buffer carries margins beside the 256 columns
  int32_t f7_f8_hotkeys = {};
  int32_t offer_aspect = {};
  int32_t offer_shader = {};
  GameSoundPlayer* (*sound_player_factory)() = {};
  const ModOps* (*mod_ops_provider)() = {};
  void (*on_config_loaded)() = {};
  void (*on_rom_loaded)(const uint8_t* bytes, size_t size) = {};
  void (*on_state_changed)() = {};
  void (*on_pre_frame)() = {};
  void (*on_post_frame)(const GamePostFrameInfo* info) = {};
  int (*catch_up)() = {};
  void (*layout)(int32_t window_width, int32_t window_height, int32_t* fb_width, int32_t* fb_height) = {};
  void (*on_pre_render)(uint32_t frame_number) = {};
  void (*on_post_render)(uint32_t* frame_buffer, uint32_t frame_number) = {};
  int (*compose)(const GameComposeContext* context) = {};
  double (*present_rate)(double display_refresh_hz) = {};
  int32_t (*window_width)(int32_t fb_width) = {};  // null: (width * 5 + 2) / 4
  int32_t (*window_height)() = {};                 // null: 240
  void (*output_rect)(int32_t frame_width, int32_t frame_height, int32_t output_width, int32_t output_height,
                      GameRect* letterbox) = {};
  const LauncherOption* aspect_options = {};
  int32_t aspect_option_count = {};
  const char* aspect_label = {};  // null: "Aspect ratio"
  const char* aspect_help = {};
  const LauncherOption* launcher_list = {};
  int32_t launcher_list_count = {};  // counts only when the list is set
  int32_t offer_rewind = {};
  int32_t offer_ingame_launcher = {};
  void (*finish_launcher_descriptor)(LauncherDescriptor* launcher) = {};
};

// This game's descriptor.
extern const GameDescriptor kDustfallDescriptor;

// True when the host can run from `descriptor`: it exists and has a
// non-empty display name and a `GameInfo`.
bool game_descriptor_valid(const GameDescriptor* descriptor);

// The window title: the descriptor's, or "%s (Kestrelized)" of the display
// name when it has none, truncated to `size` - 1 characters.
void game_descriptor_window_title(const GameDescriptor* descriptor, char* out, size_t size);
// The launcher's title: the descriptor's, or "%s — Launcher" of the display
// name.
void game_descriptor_launcher_title(const GameDescriptor* descriptor, char* out, size_t size);
// The version for the run report: the descriptor's, or "dev".
const char* game_descriptor_version(const GameDescriptor* descriptor);
// The guest frame rate in Hz.
double game_descriptor_sim_hz(const GameDescriptor* descriptor);
int32_t game_descriptor_fb_width(const GameDescriptor* descriptor);
int32_t game_descriptor_fb_height(const GameDescriptor* descriptor);
// Columns on each side of the 256 the console draws: (width - 256) / 2 for a
// widescreen frame buffer wider than 256, else 0.
int32_t game_descriptor_widescreen_margin(const GameDescriptor* descriptor);
// Players the launcher offers, at least 1.
int32_t game_descriptor_players(const GameDescriptor* descriptor);

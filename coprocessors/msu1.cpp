// Index of this file
// [SECTION] State
// [SECTION] Base path and pack
// [SECTION] Data file and tracks
// [SECTION] Registers
// [SECTION] Mixing

#include "coprocessors/msu1.h"

#include <strings.h>
#include <sys/types.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "coprocessors/msu1_pack.h"
#include "core/machine/machine.h"
#include "host/base/audio_lock.h"
#include "host/base/env_switch.h"

//-----------------------------------------------------------------------------
// [SECTION] State
//-----------------------------------------------------------------------------

namespace {

// Frames are read straight into the mix buffer.
static_assert(std::endian::native == std::endian::little);

// msu1_mix reads at most two frames past those it uses up, so eight are more than a call leaves
// over. The size of `carry` follows this constant.
constexpr int32_t kCarryFrames = 8;
constexpr double kTrackRate = 44100.0;

struct Msu1State {
  uint8_t enabled;
  uint8_t derive_from_rom;
  uint8_t base_known;
  char base_path[kMsu1BasePathMax + 1];
  FILE* track_file;
  uint32_t loop_frame;
  uint32_t data_offset;  // 8 with a header
  uint8_t playing;
  uint8_t repeat;
  uint8_t track_missing;
  uint8_t volume;
  uint8_t track_low;
  FILE* data_file;
  // Set at the first attempt, whether it opened or not, so a pack without a data file costs one
  // fopen and not one per read. Only msu1_init clears it.
  uint8_t data_open_tried;
  uint8_t seek[4];
  int16_t* mix_buffer;  // stereo frames
  int32_t mix_capacity;
  int32_t carried;
  // Position of the next output frame in source frames, counted from the first carried frame. It
  // can reach 1 or more when the output rate is below 44,100 Hz.
  double fraction;
  int16_t carry[kCarryFrames * 2];
  Msu1TrackResolver resolver;
  void* resolver_context;
};

Msu1State g_msu1 = {};
// The files of the pack as the folder spells them.
Msu1Pack g_pack;
bool g_initialised = false;

// msu1_init takes the audio lock itself, so callers run this before they lock.
void ensure_initialised() {
  if (!g_initialised) msu1_init();
}

bool is_rom_word(const char* value) {
  return strcasecmp(value, "1") == 0 || strcasecmp(value, "on") == 0 || strcasecmp(value, "auto") == 0 ||
         strcasecmp(value, "true") == 0;
}

// The base, copied only when it fits.
bool set_base(const char* base) {
  const size_t length = strlen(base);
  if (length > kMsu1BasePathMax) {
    fprintf(stderr, "[MSU-1] base path of %zu characters is longer than %zu: ignored\n", length, kMsu1BasePathMax);
    return false;
  }
  // The extra byte is the NUL. On the failing path above, the old base and `base_known` stay as
  // they were.
  memcpy(g_msu1.base_path, base, length + 1);
  g_msu1.base_known = 1;
  return true;
}

void close_files() {
  if (g_msu1.track_file) fclose(g_msu1.track_file);
  if (g_msu1.data_file) fclose(g_msu1.data_file);
  g_msu1.track_file = nullptr;
  g_msu1.data_file = nullptr;
}

//-----------------------------------------------------------------------------
// [SECTION] Base path and pack
//-----------------------------------------------------------------------------

// A base that names a folder becomes the pack inside it.
void detect_pack_in(const char* folder) {
  // Detected into a local, so that `g_pack` changes only together with a base that fitted. With no
  // folder or no tracks, both keep their values.
  Msu1Pack pack;
  if (!msu1_pack_detect(folder, &pack)) return;
  const std::string base = pack.folder == "/" ? "/" + pack.prefix : pack.folder + "/" + pack.prefix;
  if (!set_base(base.c_str())) return;
  g_pack = pack;
  printf("[MSU-1] pack base auto-detected: %s (%d tracks)\n", g_msu1.base_path, pack.track_count);
  fflush(stdout);
}

// The pack beside the ROM: its files named as the ROM (any letter case), or
// else the folder's own pack.
void find_pack_beside(const char* base) {
  // "/roms/game" splits into "/roms" and "game", "/game" into "/" and "game", and a bare "game" is
  // looked up in ".".
  const char* slash = strrchr(base, '/');
  const std::string folder = slash ? (slash == base ? std::string("/") : std::string(base, slash)) : std::string(".");
  const char* name = slash ? slash + 1 : base;
  Msu1Pack pack;
  if (msu1_pack_named(folder.c_str(), name, &pack)) {
    g_pack = pack;
    return;
  }
  detect_pack_in(folder.c_str());
}

}  // namespace

void msu1_init() {
  host_audio_lock();
  // The files and the buffer are released first because the reset below overwrites the only
  // pointers to them.
  close_files();
  delete[] g_msu1.mix_buffer;
  // The resolver outlives the reset, so one set before the first use of the unit is still there
  // afterwards.
  const Msu1TrackResolver resolver = g_msu1.resolver;
  void* resolver_context = g_msu1.resolver_context;
  g_msu1 = Msu1State{};
  g_msu1.resolver = resolver;
  g_msu1.resolver_context = resolver_context;
  g_msu1.volume = 255;
  g_pack = Msu1Pack{};
  g_initialised = true;
  const char* value = env_text("BRINDLE_MSU1");
  if (value && *value) {
    g_msu1.enabled = 1;
    if (is_rom_word(value)) {
      g_msu1.derive_from_rom = 1;
    } else if (set_base(value)) {
      // The value already stands as the base. If it names no folder with tracks, it stays so with
      // an empty pack, and paths are built from it.
      detect_pack_in(value);
    }
    printf("[MSU-1] enabled: base='%s'\n", g_msu1.base_known ? g_msu1.base_path : "(awaiting ROM path)");
    fflush(stdout);
  }
  host_audio_unlock();
}

void msu1_set_rom_path(const char* path) {
  ensure_initialised();
  // The first accepted ROM path wins: later ones are ignored until msu1_init clears `base_known`.
  if (!g_msu1.derive_from_rom || g_msu1.base_known || !path || !*path) return;
  // The extension goes when its dot lies after the last separator.
  const char* dot = strrchr(path, '.');
  const char* slash = strrchr(path, '/');
  const char* backslash = strrchr(path, '\\');
  const char* separator = std::max(slash, backslash);
  // "/roms/game.sfc" has its dot at 10 and is cut to "/roms/game"; in "/v1.2/game" the dot lies
  // before the last slash, so all 10 characters stay.
  const size_t length = dot && (!separator || dot > separator) ? static_cast<size_t>(dot - path) : strlen(path);
  if (length > kMsu1BasePathMax) {
    fprintf(stderr, "[MSU-1] base path of %zu characters is longer than %zu: ignored\n", length, kMsu1BasePathMax);
    return;
  }
  host_audio_lock();
  memcpy(g_msu1.base_path, path, length);
  g_msu1.base_path[length] = '\0';
  g_msu1.base_known = 1;
  // Runs after the base is stored, since a pack found under another prefix replaces it.
  find_pack_beside(g_msu1.base_path);
  host_audio_unlock();
}

bool msu1_active() {
  ensure_initialised();
  return g_msu1.enabled && g_msu1.base_known;
}

const char* msu1_base_path() {
  ensure_initialised();
  return g_msu1.base_known ? g_msu1.base_path : "";
}

void msu1_set_track_resolver(Msu1TrackResolver resolver, void* context) {
  host_audio_lock();
  g_msu1.resolver = resolver;
  g_msu1.resolver_context = context;
  host_audio_unlock();
}

//-----------------------------------------------------------------------------
// [SECTION] Data file and tracks
//-----------------------------------------------------------------------------

namespace {

void open_data_file() {
  g_msu1.data_open_tried = 1;
  if (!g_pack.data_path.empty()) {
    g_msu1.data_file = fopen(g_pack.data_path.c_str(), "rb");
    return;
  }
  // The longest base (1023), ".msu" and the NUL take 1028 of these 1031 bytes.
  char path[kMsu1BasePathMax + 8];
  if (snprintf(path, sizeof path, "%s.msu", g_msu1.base_path) >= static_cast<int>(sizeof path)) return;
  g_msu1.data_file = fopen(path, "rb");
}

// The path of `track` into `path`; false for a missing track.
bool track_path(uint16_t track, char* path, size_t capacity) {
  // A resolver has the last word: when it reports a missing track, neither the pack nor the built
  // name is tried.
  if (g_msu1.resolver) {
    if (!g_msu1.resolver(g_msu1.resolver_context, g_msu1.base_path, track, path, capacity)) return false;
    return path[0] != '\0' && memchr(path, '\0', capacity) != nullptr;
  }
  if (const char* listed = msu1_pack_track_path(&g_pack, track)) {
    // A listed name can be longer than the built one, for instance through leading zeros, so its
    // length is checked against the buffer.
    const size_t length = strlen(listed);
    if (length >= capacity) return false;
    memcpy(path, listed, length + 1);
    return true;
  }
  return snprintf(path, capacity, "%s-%u.pcm", g_msu1.base_path, track) < static_cast<int>(capacity);
}

void select_track(uint8_t high) {
  // Everything tied to the old track goes first, so a failed open cannot leave its carried frames
  // or position behind. Repeat and volume stay as the game set them.
  if (g_msu1.track_file) fclose(g_msu1.track_file);
  g_msu1.track_file = nullptr;
  g_msu1.playing = 0;
  g_msu1.fraction = 0;
  g_msu1.track_missing = 0;
  g_msu1.carried = 0;
  // $05 in $2004 and then $01 in $2005 select track $0105, which is 261.
  const uint16_t track = static_cast<uint16_t>((high << 8) | g_msu1.track_low);
  char path[kMsu1TrackPathCapacity];
  if (track_path(track, path, sizeof path)) g_msu1.track_file = fopen(path, "rb");
  if (!g_msu1.track_file) {
    g_msu1.track_missing = 1;
    return;
  }
  uint8_t header[8];
  if (fread(header, 1, 8, g_msu1.track_file) == 8 && memcmp(header, "MSU1", 4) == 0) {
    // The top byte is shifted as unsigned, because a value of $80 or more would reach the sign bit
    // of an int. The file now stands at byte 8, the first frame.
    g_msu1.loop_frame = static_cast<uint32_t>(header[4] | (header[5] << 8) | (header[6] << 16)) |
                        (static_cast<uint32_t>(header[7]) << 24);
    g_msu1.data_offset = 8;
  } else {
    g_msu1.loop_frame = 0;
    g_msu1.data_offset = 0;
    // The eight bytes read were audio, so playback must return to byte 0.
    rewind(g_msu1.track_file);
  }
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] Registers
//-----------------------------------------------------------------------------

uint8_t msu1_read(uint16_t address) {
  if (!msu1_active()) return 0;
  host_audio_lock();
  uint8_t value = 0;
  switch (address & 7) {
    case 0:
      // The remaining bits stay 0: a track selection or a seek is finished before its register
      // write returns.
      value = static_cast<uint8_t>(0x01 | (g_msu1.track_missing ? 0x08 : 0) | (g_msu1.playing ? 0x10 : 0) |
                                   (g_msu1.repeat ? 0x20 : 0));
      break;
    case 1: {
      if (!g_msu1.data_open_tried) open_data_file();
      const int byte = g_msu1.data_file ? fgetc(g_msu1.data_file) : EOF;
      // Past the end, or without a data file, the game reads 0. Each successful read moves the
      // file on by one byte.
      value = byte == EOF ? 0 : static_cast<uint8_t>(byte);
      break;
    }
    default:
      // $2002 gives index 0, "S", and $2007 index 5, "1".
      value = static_cast<uint8_t>("S-MSU1"[(address & 7) - 2]);
      break;
  }
  host_audio_unlock();
  return value;
}

void msu1_write(uint16_t address, uint8_t value) {
  if (!msu1_active()) return;
  host_audio_lock();
  switch (address & 7) {
    case 0:
    case 1:
    case 2:
      // Only latched: the file does not move until $2003 is written, which must therefore come
      // last.
      g_msu1.seek[address & 7] = value;
      break;
    case 3: {
      g_msu1.seek[3] = value;
      if (!g_msu1.data_open_tried) open_data_file();
      const uint32_t offset = static_cast<uint32_t>(g_msu1.seek[0] | (g_msu1.seek[1] << 8) | (g_msu1.seek[2] << 16)) |
                              (static_cast<uint32_t>(g_msu1.seek[3]) << 24);
      if (g_msu1.data_file) fseeko(g_msu1.data_file, static_cast<off_t>(offset), SEEK_SET);
      break;
    }
    case 4:
      g_msu1.track_low = value;
      break;
    case 5:
      select_track(value);
      break;
    case 6:
      g_msu1.volume = value;
      break;
    default:
      g_msu1.repeat = (value >> 1) & 1;
      // Play without an open track stays off. Clearing the bit leaves file position, carry and
      // fraction alone, so setting it again resumes where the track paused.
      g_msu1.playing = (value & 1) && g_msu1.track_file && !g_msu1.track_missing;
      break;
  }
  host_audio_unlock();
}

//-----------------------------------------------------------------------------
// [SECTION] Mixing
//-----------------------------------------------------------------------------

namespace {

// Counts whole frames only, so a cut-off frame at the end of a file is dropped. The track file
// must be open.
int32_t read_frames(int16_t* frames, int32_t count) {
  if (count <= 0) return 0;
  return static_cast<int32_t>(fread(frames, 4, static_cast<size_t>(count), g_msu1.track_file));
}

bool grow_mix_buffer(int32_t frames) {
  if (frames <= g_msu1.mix_capacity) return true;
  // The old contents are not copied, as fill_source writes the buffer from its start. Allocating
  // before freeing keeps the old buffer usable when memory runs out.
  int16_t* grown = new (std::nothrow) int16_t[static_cast<size_t>(frames) * 2];
  if (!grown) return false;
  delete[] g_msu1.mix_buffer;
  g_msu1.mix_buffer = grown;
  g_msu1.mix_capacity = frames;
  return true;
}

// The source frames of one chunk: the carried ones, then the track, once
// round the loop with repeat; silence after the end.
void fill_source(int16_t* buffer, int32_t need) {
  // Carried frames come before anything read now, since the file already stands behind them.
  int32_t have = std::min(g_msu1.carried, need);
  memcpy(buffer, g_msu1.carry, static_cast<size_t>(have) * 4);
  have += read_frames(buffer + have * 2, need - have);
  if (have < need && g_msu1.repeat) {
    // A loop point far into a long track lies past 4 GiB of the file.
    const uint64_t loop_offset = uint64_t{g_msu1.data_offset} + uint64_t{g_msu1.loop_frame} * 4;
    if (fseeko(g_msu1.track_file, static_cast<off_t>(loop_offset), SEEK_SET) == 0)
      have += read_frames(buffer + have * 2, need - have);
  }
  // Reached at the end without repeat, or when the part after the loop point is too short to fill
  // the chunk. The zeros keep old buffer contents out of the mix.
  if (have < need) {
    g_msu1.playing = 0;
    memset(buffer + have * 2, 0, static_cast<size_t>(need - have) * 4);
  }
}

inline int16_t saturate(int32_t value) { return static_cast<int16_t>(std::clamp(value, -32768, 32767)); }

}  // namespace

void msu1_mix(int16_t* frames, int32_t count, double output_rate) {
  // Takes no lock and does not initialise: the caller holds the audio lock, and until msu1_init
  // has run `enabled` is 0.
  if (!g_msu1.enabled || !g_msu1.base_known || !g_msu1.playing || !g_msu1.track_file || !frames || count <= 0) return;
  const double step = kTrackRate / (output_rate < 1 ? kTrackRate : output_rate);
  // The last output frame needs source frame k and its neighbour k + 1, hence the 2. For 512
  // frames at 48,000 Hz the step is 0.91875: 511 steps reach 469.48, so 471 frames are needed, 0
  // to 470.
  const double need_exact = std::trunc((count - 1) * step + g_msu1.fraction) + 2;
  const int32_t need = need_exact > (1 << 28) ? 2 : static_cast<int32_t>(need_exact);
  if (!grow_mix_buffer(need)) return;
  int16_t* buffer = g_msu1.mix_buffer;
  fill_source(buffer, need);

  const int32_t volume = g_msu1.volume;
  // Volume 0 skips only the sum. The frames were read and the position still moves, so a muted
  // track keeps its time.
  if (volume != 0) {
    for (int32_t i = 0; i < count; i++) {
      const double position = i * step + g_msu1.fraction;
      const int32_t k = static_cast<int32_t>(position);
      const double t = position - k;
      const int16_t* a = buffer + std::min(k, need - 1) * 2;
      const int16_t* b = buffer + std::min(k + 1, need - 1) * 2;
      for (int channel = 0; channel < 2; channel++) {
        // Linear interpolation between two neighbouring frames; as t is below 1, the result stays
        // within their range.
        const int32_t sample = static_cast<int32_t>(a[channel] + (b[channel] - a[channel]) * t);
        // Volume 255 passes the sample unchanged; 128 turns 10000 into 5019. The sum is formed in
        // 32 bits and then clamped, so loud passages clip instead of wrapping.
        frames[i * 2 + channel] = saturate(frames[i * 2 + channel] + volume * sample / 255);
      }
    }
  }
  const double end = count * step + g_msu1.fraction;
  // In the 48,000 Hz example the end is 470.4: 470 frames are used, frame 470 is carried and the
  // fraction is 0.4. At 11,025 Hz (step 4) ten frames need 38 but end at 40, so nothing is carried
  // and a fraction of 2 skips two frames next time.
  const int32_t used = std::min(need, static_cast<int32_t>(end));
  g_msu1.carried = std::min(need - used, kCarryFrames);
  // Copied out because the next call overwrites the mix buffer from its start.
  memcpy(g_msu1.carry, buffer + used * 2, static_cast<size_t>(g_msu1.carried) * 4);
  g_msu1.fraction = end - used;
}

// The extern declaration in the header gives this const table external linkage; without it the
// name would be local to this source.
const SnesMsu1Ops kMsu1Ops = {
    .active = msu1_active,
    .read = msu1_read,
    .write = msu1_write,
    .mix = msu1_mix,
};

// Index of this file:
// [SECTION] The setting
// [SECTION] Identity and paths
// [SECTION] Journal
// [SECTION] Manifest and tick
#include "host/base/coverage.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "host/base/coverage_internal.h"
#include "host/base/env_switch.h"
#include "host/base/file_io.h"
#include "host/base/sha256.h"

namespace {

constexpr size_t kPathSize = 1024;
constexpr size_t kExeBytesMax = 268435456;
constexpr size_t kJournalBuffer = 65536;
constexpr int kCheckpointSeconds = 4;

// The inputs of the setting are stored separately from the result, so coverage_resolve can work
// the result out afresh whenever one of them changes.
struct Capture {
  // The setting.
  int title_default;
  int mod_request;
  // -1 while unset, else 0 or 1; launch_value follows the same rule.
  int config_value;
  int launch_value;
  int expose;
  int enabled;
  const char* label;
  bool resolved;
  // The identity.
  bool identity_built;
  // The identity was built with capture off, so no folder was made and no executable hashed for
  // it; coverage_resolve discards it once capture is switched on.
  bool built_while_off;
  unsigned capture_sequence;
  char capture_id[160];
  char title[80];
  char rom_sha256[72];
  char build_digest[72];
  char manifest_path[kPathSize];
  char journal_path[kPathSize];
  // Files.
  FILE* journal;
  // Stays set until another identity is built; while it is set, coverage_open_journal returns
  // null.
  bool journal_failed;
  bool close_registered;
  // One counter for both site observations and manifests, so their numbers interleave.
  uint64_t row_sequence;
  time_t last_checkpoint;
  time_t last_flush;
  int verbose;  // -1 unread
};

// Zero would mean "off" for the configuration and launch values and "already read" for verbose, so
// these three need -1 on top of the zeroed struct.
Capture fresh_capture() {
  Capture capture{};
  capture.config_value = -1;
  capture.launch_value = -1;
  capture.label = "default";
  capture.verbose = -1;
  return capture;
}

Capture g_capture = fresh_capture();

// ---------------------------------------------------------------------------
// [SECTION] The setting
// ---------------------------------------------------------------------------

// 1 or 0 for a boolean word of 1 to 7 characters, -1 for no decision (with
// the message for a word that is not a boolean).
int environment_override() {
  const char* text = env_text("BRINDLE_TIER2_CAPTURE");
  // An empty BRINDLE_TIER2_CAPTURE counts as unset and lets BRINDLE_TIER2 decide.
  if (text == nullptr || text[0] == '\0') text = env_text("BRINDLE_TIER2");
  if (text == nullptr || text[0] == '\0') return -1;
  const size_t length = strlen(text);
  // Bounds the copy below: 7 characters and the terminator just fill word[8].
  if (length > 7) return -1;
  char word[8];
  for (size_t i = 0; i <= length; i++) word[i] = static_cast<char>(tolower(static_cast<unsigned char>(text[i])));
  for (const char* on : {"1", "true", "on", "yes"}) {
    if (strcmp(word, on) == 0) return 1;
  }
  for (const char* off : {"0", "false", "off", "no"}) {
    if (strcmp(word, off) == 0) return 0;
  }
  fprintf(stderr, "[coverage] invalid boolean '%s'; override ignored\n", text);
  return -1;
}

// "0" means no journal, like an empty value. Other text both switches capture on and serves as the
// journal's path in build_paths.
bool journal_from_environment() {
  const char* journal = env_text("BRINDLE_TIER2_JOURNAL");
  return journal != nullptr && journal[0] != '\0' && strcmp(journal, "0") != 0;
}

}  // namespace

// Works from the weakest source to the strongest, each one that is set overwriting both value and
// label. With a configuration value of 0, BRINDLE_TIER2=1 and no launch value, the result is 1
// with the label "environment".
void coverage_resolve() {
  Capture& c = g_capture;
  int enabled = c.title_default || c.mod_request;
  const char* label = c.mod_request ? "mod" : "default";
  if (c.config_value != -1) {
    enabled = c.config_value;
    label = "config";
  }
  const int environment = environment_override();
  // An explicit boolean wins over the journal variable: BRINDLE_TIER2=0 keeps capture off even
  // when a journal path is given.
  if (environment >= 0) {
    enabled = environment;
    label = "environment";
  } else if (journal_from_environment()) {
    enabled = 1;
    label = "journal environment";
  }
  if (c.launch_value != -1) {
    enabled = c.launch_value;
    label = "launch";
  }
  // On the change from on to off the buffered rows are pushed out here, because coverage_tick
  // returns early while capture is off and would no longer flush them.
  if (c.resolved && c.enabled && !enabled && c.journal != nullptr && fflush(c.journal) != 0) {
    fprintf(stderr, "[coverage] journal flush failed\n");
    c.journal_failed = true;
  }
  // Lets the next coverage_init_identity build again, this time with folders and digest. An
  // identity built while capture was on is kept through off and on, so the same journal goes on.
  if (enabled && c.identity_built && c.built_while_off) {
    c.identity_built = false;
    c.built_while_off = false;
  }
  c.enabled = enabled ? 1 : 0;
  c.label = label;
  c.resolved = true;
}

int coverage_enabled() {
  if (!g_capture.resolved) coverage_resolve();
  return g_capture.enabled;
}

int coverage_mod_exposed() { return g_capture.expose; }

const char* coverage_source_label() { return g_capture.label; }

void coverage_set_title_enabled(int on) {
  g_capture.title_default = on ? 1 : 0;
  coverage_resolve();
}

void coverage_set_mod_enabled(int on) {
  g_capture.mod_request = on ? 1 : 0;
  coverage_resolve();
}

void coverage_configure(int expose, int config_value, int launch_value) {
  g_capture.expose = expose ? 1 : 0;
  // Any negative number becomes -1 and any positive one 1, so coverage_resolve need only compare
  // with -1.
  g_capture.config_value = config_value < 0 ? -1 : (config_value ? 1 : 0);
  g_capture.launch_value = launch_value < 0 ? -1 : (launch_value ? 1 : 0);
  coverage_resolve();
}

// ---------------------------------------------------------------------------
// [SECTION] Identity and paths
// ---------------------------------------------------------------------------

namespace {

// `size` includes the terminator, so at most size - 1 characters are kept. Slashes and dots also
// become '_', which keeps the title a single path component: "My Game/2" gives "My_Game_2".
void sanitise_title(const char* name, char* out, size_t size) {
  const char* source = name != nullptr && name[0] != '\0' ? name : "unknown";
  size_t i = 0;
  for (; source[i] != '\0' && i + 1 < size; i++) {
    const char ch = source[i];
    out[i] = isalnum(static_cast<unsigned char>(ch)) || ch == '-' ? ch : '_';
  }
  out[i] = '\0';
}

// The own executable's SHA-256: the running file, wherever it was started
// from.
void hash_executable(char* hex) {
  std::vector<uint8_t> bytes;
  char message[256];
  // On failure `hex` is left untouched, so the build digest stays empty and the next identity
  // built with capture on tries again.
  if (!file_read_regular("/proc/self/exe", kExeBytesMax, &bytes, message, sizeof message) || bytes.empty()) return;
  uint8_t digest[kSha256DigestSize];
  sha256_compute(bytes.data(), bytes.size(), digest);
  sha256_to_hex(digest, hex);
}

// BRINDLE_COVERAGE_DIR, else the XDG data folder.
bool capture_folder(char* out, size_t size) {
  const char* folder = env_text("BRINDLE_COVERAGE_DIR");
  int length = 0;
  if (folder != nullptr && folder[0] != '\0') {
    length = snprintf(out, size, "%s", folder);
  } else if (const char* data = env_text("XDG_DATA_HOME"); data != nullptr && data[0] == '/') {
    length = snprintf(out, size, "%s/brindle-coverage", data);
  } else if (const char* home = env_text("HOME"); home != nullptr && home[0] != '\0') {
    length = snprintf(out, size, "%s/.local/share/brindle-coverage", home);
  } else {
    length = snprintf(out, size, "./brindle-coverage");
  }
  // snprintf returns the length it wanted to write, so a result of `size` or more means the path
  // was cut; it is refused instead of naming some other folder.
  return length > 0 && static_cast<size_t>(length) < size;
}

// Every folder of `path` made; an existing one is fine.
bool make_folders(const char* path) {
  char partial[kPathSize];
  const size_t length = strlen(path);
  if (length >= sizeof partial) return false;
  // Starting at 1 skips a leading slash, and running up to the terminator includes the last
  // component: "/a/b" makes "/a", then "/a/b".
  for (size_t i = 1; i <= length; i++) {
    if (path[i] != '/' && path[i] != '\0') continue;
    memcpy(partial, path, i);
    partial[i] = '\0';
    if (mkdir(partial, 0755) != 0 && errno != EEXIST) return false;
  }
  return true;
}

// Needs the title and capture id already filled in. A manifest path from the environment is taken
// as it is, with no folder made for it.
bool build_paths() {
  Capture& c = g_capture;
  const char* manifest = env_text("BRINDLE_TIER2_MANIFEST");
  if (manifest != nullptr && manifest[0] != '\0') {
    if (strlen(manifest) >= kPathSize) return false;
    snprintf(c.manifest_path, sizeof c.manifest_path, "%s", manifest);
  } else {
    char folder[kPathSize];
    char titled[kPathSize];
    if (!capture_folder(folder, sizeof folder)) return false;
    int length = snprintf(titled, sizeof titled, "%s/%s", folder, c.title);
    if (length < 0 || static_cast<size_t>(length) >= sizeof titled) return false;
    length = snprintf(c.manifest_path, sizeof c.manifest_path, "%s/%s.json", titled, c.capture_id);
    if (length < 0 || static_cast<size_t>(length) >= sizeof c.manifest_path) return false;
    // With capture off only the names are worked out and the disk is left alone.
    if (c.enabled && !make_folders(titled)) return false;
  }
  const char* journal = env_text("BRINDLE_TIER2_JOURNAL");
  // A journal path too long for the field falls through to the name derived from the manifest.
  if (journal_from_environment() && strlen(journal) < kPathSize) {
    snprintf(c.journal_path, sizeof c.journal_path, "%s", journal);
    return true;
  }
  const size_t length = strlen(c.manifest_path);
  std::string path(c.manifest_path);
  // "/x/run.json" becomes "/x/run.jsonl", and a path without that ending just gains ".jsonl". The
  // length test keeps length - 5 from wrapping below zero.
  if (length > 4 && path.compare(length - 5, 5, ".json") == 0) path.erase(length - 5);
  path += ".jsonl";
  if (path.size() >= kPathSize) return false;
  snprintf(c.journal_path, sizeof c.journal_path, "%s", path.c_str());
  return true;
}

}  // namespace

// Only the first call's name counts; later calls return at once until coverage_resolve or a test
// reset clears identity_built.
void coverage_init_identity(const char* name) {
  Capture& c = g_capture;
  if (c.identity_built) return;
  // The setting must be known first, since it decides built_while_off, the hashing and whether
  // folders are made.
  if (!c.resolved) coverage_resolve();
  // Set before the paths are tried, so a failure is reported once and not repeated on each call.
  c.identity_built = true;
  c.built_while_off = !c.enabled;
  if (c.enabled && c.build_digest[0] == '\0') hash_executable(c.build_digest);
  c.journal_failed = false;
  sanitise_title(name, c.title, sizeof c.title);
  // Tells apart identities built by one process within the same second. Title "Demo", time 1000,
  // process 42 and sequence 1 give "Demo_1000_p42_s1".
  c.capture_sequence++;
  // At most 79 + 41 characters: the title is cut first.
  const std::string id = std::string(c.title) + "_" + std::to_string(static_cast<long long>(time(nullptr))) + "_p" +
                         std::to_string(static_cast<long>(getpid())) + "_s" + std::to_string(c.capture_sequence);
  memcpy(c.capture_id, id.c_str(), std::min(id.size() + 1, sizeof c.capture_id - 1));
  c.capture_id[sizeof c.capture_id - 1] = '\0';
  c.manifest_path[0] = c.journal_path[0] = '\0';
  if (!build_paths()) {
    c.manifest_path[0] = c.journal_path[0] = '\0';
    // The flag stops coverage_open_journal, and the emptied manifest path makes
    // coverage_write_manifest return false.
    c.journal_failed = true;
    fprintf(stderr, "[coverage] cannot create capture directory/path\n");
  }
  fprintf(stderr, "[coverage] %s (%s); export: %s\n", c.enabled ? "enabled" : "disabled", c.label, c.manifest_path);
}

const char* coverage_manifest_path(const char* name) {
  coverage_init_identity(name);
  return g_capture.manifest_path;
}

const char* coverage_journal_path(const char* name) {
  coverage_init_identity(name);
  return g_capture.journal_path;
}

const char* coverage_capture_id() { return g_capture.capture_id; }

uint64_t coverage_next_sequence() { return ++g_capture.row_sequence; }

// Opens the JSON object and ends with a comma; the caller adds the remaining members and the
// closing brace. It prints the current sequence number without advancing it, so callers advance it
// first.
void coverage_append_header(std::string* out, const char* schema, const char* name) {
  const Capture& c = g_capture;
  std::string shown;
  for (const char* at = name != nullptr ? name : ""; *at != '\0' && shown.size() < 127; at++) {
    const unsigned char ch = static_cast<unsigned char>(*at);
    // Control characters, quotes and backslashes are replaced, so the name needs no JSON escaping.
    shown.push_back(ch < 32 || ch == '"' || ch == '\\' ? '_' : static_cast<char>(ch));
  }
  // The variable parts are bounded (capture id 159 characters, shown name 127, digests 71 each),
  // so with the short schema words used here the header fits.
  char text[1024];
  const int length = snprintf(
      text, sizeof text,
      "{\"schema\":\"brindle tier2 %s v2\",\"capture_id\":\"%s\",\"rom_title\":\"%s\",\"sequence\":%llu,\"identity\":{"
      "\"rom_sha256\":\"%s\",\"module_id\":\"main\",\"program_digest\":\"\",\"build_digest\":\"%s\","
      "\"generation_digest\":\"\",\"mapper\":\"unknown\"},",
      schema, c.capture_id, shown.c_str(), static_cast<unsigned long long>(c.row_sequence), c.rom_sha256,
      c.build_digest);
  if (length > 0) out->append(text, static_cast<size_t>(length) < sizeof text ? static_cast<size_t>(length) : 0);
}

// ---------------------------------------------------------------------------
// [SECTION] Journal
// ---------------------------------------------------------------------------

FILE* coverage_open_journal(const char* name) {
  Capture& c = g_capture;
  // Checked before the identity, so a disabled capture builds nothing here. The failure flag is
  // read only after it, because building an identity clears or sets that flag.
  if (!coverage_enabled()) return nullptr;
  coverage_init_identity(name);
  if (c.journal_failed) return nullptr;
  if (c.journal != nullptr) return c.journal;
  c.journal = fopen(c.journal_path, "a");
  if (c.journal == nullptr) {
    fprintf(stderr, "[coverage] cannot open journal: %s\n", c.journal_path);
    c.journal_failed = true;
    return nullptr;
  }
  // Must come before the first write to the stream. Rows then gather in a 64 KiB buffer and reach
  // the file when it fills, is flushed or is closed.
  setvbuf(c.journal, nullptr, _IOFBF, kJournalBuffer);
  // The journal can be closed and opened again, but the exit handler must be registered only once.
  if (!c.close_registered) {
    c.close_registered = true;
    atexit(coverage_close_journal);
  }
  return c.journal;
}

int coverage_journal_failed() { return g_capture.journal_failed ? 1 : 0; }

void coverage_flush_journal() {
  Capture& c = g_capture;
  if (c.journal != nullptr && fflush(c.journal) != 0) {
    fprintf(stderr, "[coverage] journal flush failed\n");
    c.journal_failed = true;
  }
}

void coverage_close_journal() {
  Capture& c = g_capture;
  if (c.journal == nullptr) return;
  if (fclose(c.journal) != 0) {
    c.journal_failed = true;
    fprintf(stderr, "[coverage] journal close failed\n");
  }
  // fclose ends the stream even when it reports an error, so the pointer is dropped either way; a
  // second close, such as the one at exit, then does nothing.
  c.journal = nullptr;
}

// Expects the sequence number to have been advanced already, as coverage_note_fallback does. The
// row is put together in memory and handed over in one write, one object per line.
void coverage_journal_row(const CoverageSite* record) {
  const char* name = coverage_game_name();
  FILE* journal = coverage_open_journal(name);
  if (journal == nullptr || record == nullptr) {
    coverage_count_row_failure();
    return;
  }
  std::string row;
  coverage_append_header(&row, "discovery", name);
  row += "\"row\":";
  coverage_append_site(&row, *record);
  row += "}\n";
  // The stream's error mark is not cleared here, so after one failed write the later rows on that
  // stream are counted as failures too.
  if (fwrite(row.data(), 1, row.size(), journal) != row.size() || ferror(journal)) coverage_count_row_failure();
}

// ---------------------------------------------------------------------------
// [SECTION] Manifest and tick
// ---------------------------------------------------------------------------

bool coverage_write_manifest(const char* path, const char* name) {
  if (!coverage_enabled() || path == nullptr || path[0] == '\0') return false;
  const CoverageCounts counts = coverage_counts();
  // Advanced before the header is built, so the manifest carries a number of its own.
  coverage_next_sequence();
  std::string text;
  coverage_append_header(&text, "coverage", name);
  char totals[256];
  // A failed journal adds one to the row failures: 3 lost rows and a failed journal are shown as
  // 4.
  snprintf(totals, sizeof totals,
           "\"total_tier_hits\":0,\"distinct_sites\":%d,\"overflowed_tuples\":%llu,\"journal_write_failures\":%llu,"
           "\"discoveries\":[",
           counts.distinct_sites, static_cast<unsigned long long>(counts.overflowed_tuples),
           static_cast<unsigned long long>(counts.journal_row_failures + (g_capture.journal_failed ? 1 : 0)));
  text += totals;
  coverage_append_sites(&text);
  snprintf(totals, sizeof totals, "],\"ram_routines_overflow\":%llu,\"ram_routines\":[",
           static_cast<unsigned long long>(counts.ram_routines_overflow));
  text += totals;
  coverage_append_routines(&text);
  text += "],";
  coverage_append_costs(&text);
  text += "\"checkpoint_complete\":true}\n";
  char message[512];
  const bool written = file_replace_atomic(path, text.data(), text.size(), message, sizeof message);
  if (!written) fprintf(stderr, "[coverage] checkpoint failed; previous export retained: %s (%s)\n", path, message);
  // Done whether or not the manifest was written, so the journal does not depend on it.
  coverage_flush_journal();
  return written;
}

void coverage_checkpoint(const char* name) {
  Capture& c = g_capture;
  if (!coverage_enabled()) return;
  coverage_init_identity(name);
  if (c.rom_sha256[0] == '\0') return;
  const char* path = coverage_manifest_path(name);
  coverage_write_manifest(path, name);
  // The variable is read at the first checkpoint and the answer is kept.
  if (c.verbose < 0) c.verbose = env_value_switch("BRINDLE_TIER2_VERBOSE") ? 1 : 0;
  if (c.verbose) fprintf(stderr, "[tier2] per-run coverage manifest: %s\n", path);
}

void coverage_tick() {
  Capture& c = g_capture;
  if (!coverage_enabled()) return;
  const time_t now = time(nullptr);
  // The first tick only starts the interval; nothing is written for it.
  if (c.last_checkpoint == 0) c.last_checkpoint = now;
  if (now != c.last_flush) {
    c.last_flush = now;
    coverage_flush_journal();
  }
  // Times are whole seconds and the test is strict: a difference of 4 does not trigger, 5 does.
  if (now - c.last_checkpoint > kCheckpointSeconds) {
    coverage_checkpoint(coverage_game_name());
    c.last_checkpoint = now;
  }
}

void coverage_set_rom_digest_for_tests(const char* hex) {
  snprintf(g_capture.rom_sha256, sizeof g_capture.rom_sha256, "%s", hex != nullptr ? hex : "");
}

void coverage_reset_for_tests() {
  // Must run before g_capture is overwritten, or the open stream would be lost with its buffered
  // rows.
  coverage_close_journal();
  // The executable does not change: its digest is kept.
  const Capture kept = g_capture;
  g_capture = fresh_capture();
  // The exit handler outlives the reset, so registering it again would only pile up handlers.
  g_capture.close_registered = kept.close_registered;
  memcpy(g_capture.build_digest, kept.build_digest, sizeof g_capture.build_digest);
  coverage_records_reset();
}

// Index of this file:
// [SECTION] Reading numbers, bytes and buttons
// [SECTION] Loading
// [SECTION] Stepping
#include "host/diag/input_script.h"

#include <cstdio>
#include <cstring>

#include "host/base/file_io.h"
#include "host/base/whole_number.h"

namespace {

constexpr uint32_t kWramBytes = 131072;
constexpr size_t kScriptFileMax = 16u << 20;
constexpr size_t kButtonNameMax = 31;

// ---------------------------------------------------------------------------
// [SECTION] Reading numbers, bytes and buttons
// ---------------------------------------------------------------------------

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One to eight hexadecimal digits, no prefix.
bool parse_hex(const std::string& text, uint32_t* value) {
  // Eight digits are exactly 32 bits, so the shifts below cannot lose any.
  if (text.empty() || text.size() > 8) return false;
  uint32_t result = 0;
  for (char c : text) {
    const int digit = hex_digit(c);
    if (digit < 0) return false;
    result = result << 4 | static_cast<uint32_t>(digit);
  }
  *value = result;
  return true;
}

bool parse_count(const std::string& text, int32_t* value) {
  uint64_t number = 0;
  if (!whole_number_parse(text.c_str(), INT32_MAX, &number)) return false;
  *value = static_cast<int32_t>(number);
  return true;
}

// Two digits make a byte, high half first: "0A1F" gives 0A, 1F. On a bad digit the vector keeps
// the bytes read so far, so a caller must drop the entry on false.
bool parse_hex_bytes(const std::string& text, std::vector<uint8_t>* bytes) {
  if (text.empty() || text.size() % 2 != 0 || text.size() > kScriptLineMax) return false;
  bytes->clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    const int high = hex_digit(text[i]);
    const int low = hex_digit(text[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes->push_back(static_cast<uint8_t>(high << 4 | low));
  }
  return true;
}

struct ButtonName {
  const char* name;
  uint8_t bit;
};
// The bit numbers are those of pad 1 in the pad word; pad 2 uses the same order 12 bits higher.
constexpr ButtonName kButtons[] = {{"b", 0},    {"y", 1},     {"select", 2}, {"start", 3}, {"up", 4}, {"down", 5},
                                   {"left", 6}, {"right", 7}, {"a", 8},      {"x", 9},     {"l", 10}, {"r", 11}};

// The bit of one name with its optional pad prefix: "p2:start" is bit 3 + 12 = 15, so 0x8000. An
// unknown name is reported and adds nothing, while the other names of the list still count.
uint32_t button_bits(const char* element) {
  int shift = 0;
  if (element[0] == 'p' && (element[1] == '1' || element[1] == '2') && element[2] == ':') {
    shift = element[1] == '2' ? 12 : 0;
    element += 3;
  }
  for (const ButtonName& button : kButtons) {
    if (strcmp(element, button.name) == 0) return 1u << (button.bit + shift);
  }
  fprintf(stderr, "script: unknown button '%s'\n", element);
  return 0;
}

bool is_separator(char c) { return c == '+' || c == ',' || c == '|'; }

}  // namespace

uint32_t script_parse_buttons(const char* text) {
  uint32_t word = 0;
  const char* at = text;
  while (*at != '\0') {
    size_t length = 0;
    while (at[length] != '\0' && !is_separator(at[length])) length++;
    // An empty element, as in "a++b", or one too long for the buffer voids the whole list,
    // including the names already read.
    if (length == 0 || length > kButtonNameMax) return 0;
    char element[kButtonNameMax + 1];
    memcpy(element, at, length);
    element[length] = '\0';
    word |= button_bits(element);
    at += length;
    if (*at != '\0') at++;  // a trailing separator ends the list
  }
  return word;
}

// ---------------------------------------------------------------------------
// [SECTION] Loading
// ---------------------------------------------------------------------------

namespace {

std::vector<std::string> words_of(const std::string& line) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '\v' || line[at] == '\f')) at++;
    size_t end = at;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\v' && line[end] != '\f') end++;
    if (end > at) words.push_back(line.substr(at, end - at));
    at = end;
  }
  return words;
}

// State carried from line to line while a script loads; `pending_wait` gathers the frames of
// `wait` lines until an entry takes them.
struct LineReader {
  InputScript* script;
  int32_t pending_wait;
  int line_number;
  std::string line;  // as written, without the comment
};

void report_bad(const LineReader& reader, const char* command) {
  fprintf(stderr, "script: bad %s line: %s (line %d)\n", command, reader.line.c_str(), reader.line_number);
}

// Adds the entry and hands it the gathered wait. A dropped line does not come here, so its wait
// passes to the next entry that reads; a wait with no entry after it has no effect.
void append(LineReader* reader, ScriptEntry entry) {
  entry.wait = reader->pending_wait;
  reader->pending_wait = 0;
  // The other kinds have a bit at 24 or above, so a smaller value is a press and its bits are
  // buttons: the low 12 for pad 1, the next 12 for pad 2.
  if (entry.kind < kScriptTurbo) {
    if (entry.kind & 0x000FFFu) reader->script->pad_mask |= 1;
    if (entry.kind & 0xFFF000u) reader->script->pad_mask |= 2;
  }
  reader->script->entries.push_back(std::move(entry));
}

ScriptEntry entry_of(uint32_t kind, int32_t duration) {
  ScriptEntry entry{};
  entry.kind = kind;
  entry.duration = duration;
  return entry;
}

// poke, pokefor and forcepoke: the address and the bytes, then pokefor's
// count.
bool read_poke(const std::vector<std::string>& words, ScriptEntry* entry) {
  uint32_t address = 0;
  if (words.size() < 3 || !parse_hex(words[1], &address) || !parse_hex_bytes(words[2], &entry->bytes)) return false;
  // The address is tested first so that the subtraction cannot wrap. One byte at 1FFFF fits; two
  // bytes there are refused.
  if (address > kWramBytes || entry->bytes.size() > kWramBytes - address) return false;
  entry->address = address;
  return true;
}

bool read_until(const std::vector<std::string>& words, uint8_t width, ScriptEntry* entry) {
  uint32_t address = 0, value = 0;
  if (words.size() < 4 || !parse_hex(words[1], &address) || !parse_hex(words[3], &value)) return false;
  // Keeps the whole operand inside WRAM: `until` may read 1FFFF, `until16` at most 1FFFE.
  // `until_holds` relies on this and checks no bounds itself.
  if (address > kWramBytes - width) return false;
  if (words[2] != "==" && words[2] != "!=") return false;
  entry->timeout = kScriptUntilTimeout;
  if (words.size() > 4 && !parse_count(words[4], &entry->timeout)) return false;
  entry->address = address;
  entry->width = width;
  entry->negate = words[2] == "!=";
  entry->value = static_cast<uint16_t>(value);
  return true;
}

// A dump name stays a file name inside the dump folder.
bool dump_name_ok(const std::string& name) {
  return !name.empty() && name.find('/') == std::string::npos && name.find("..") == std::string::npos &&
         name.size() <= 200;
}

void read_line(LineReader* reader, const std::vector<std::string>& words) {
  const std::string& command = words[0];
  const char* name = command.c_str();
  int32_t count = 0;
  if (command == "wait") {
    if (words.size() < 2 || !parse_count(words[1], &count)) {
      report_bad(*reader, name);
      return;
    }
    // Waits in a row add up: 10 and then 5 delay the next entry by 15 frames. Comparing with
    // INT32_MAX - count caps the sum without a signed overflow.
    reader->pending_wait = reader->pending_wait > INT32_MAX - count ? INT32_MAX : reader->pending_wait + count;
  } else if (command == "press") {
    count = 1;
    if (words.size() < 2 || (words.size() > 2 && !parse_count(words[2], &count))) {
      report_bad(*reader, name);
      return;
    }
    // A button list that yields 0 still becomes an entry, so it takes up its frames with nothing
    // held and later entries keep their timing.
    append(reader, entry_of(script_parse_buttons(words[1].c_str()) & 0xFFFFFFu, count));
  } else if (command == "turbo") {
    if (words.size() < 2 || (words[1] != "on" && words[1] != "off")) {
      fprintf(stderr, "script: expected 'turbo on' or 'turbo off': %s (line %d)\n", reader->line.c_str(),
              reader->line_number);
      reader->script->quit = true;
      reader->script->failed = true;
      return;
    }
    append(reader, entry_of(kScriptTurbo | (words[1] == "on" ? 1u : 0u), 0));
  } else if (command == "loadstate") {
    if (words.size() < 2 || !parse_count(words[1], &count)) {
      report_bad(*reader, name);
      return;
    }
    // Only the low four bits are kept, so 17 selects slot 1.
    append(reader, entry_of(kScriptLoadState | (static_cast<uint32_t>(count) & 15u), 1));
  } else if (command == "reset") {
    append(reader, entry_of(kScriptReset, 1));
  } else if (command == "poke" || command == "pokefor" || command == "forcepoke") {
    // `poke` and `pokefor` share a kind and differ in duration alone. A forcepoke lasts one frame
    // because running it merely registers it.
    ScriptEntry entry = entry_of(command == "forcepoke" ? kScriptForcePoke : kScriptPoke, 1);
    if (!read_poke(words, &entry) || (command == "pokefor" && words.size() > 3 && !parse_count(words[3], &count))) {
      report_bad(*reader, name);
      return;
    }
    // `count` is still 0 when the line gives none, so a missing count and a count of 0 both mean
    // one frame.
    if (command == "pokefor") entry.duration = count < 1 ? 1 : count;
    append(reader, std::move(entry));
  } else if (command == "until" || command == "until16") {
    ScriptEntry entry = entry_of(kScriptUntil, 0);
    if (!read_until(words, command == "until16" ? 2 : 1, &entry)) {
      report_bad(*reader, name);
      return;
    }
    append(reader, std::move(entry));
  } else if (command == "dump") {
    if (words.size() < 2 || !dump_name_ok(words[1])) {
      report_bad(*reader, name);
      return;
    }
    ScriptEntry entry = entry_of(kScriptDump, 0);
    entry.name = words[1];
    append(reader, std::move(entry));
  } else if (command == "quit") {
    append(reader, entry_of(kScriptQuit, 0));
  } else {
    fprintf(stderr, "script: unknown command '%s' (line %d)\n", name, reader->line_number);
  }
}

// Resets everything but the hooks, which belong to the host and must survive a reload.
void clear(InputScript* script) {
  const ScriptHooks hooks = script->hooks;
  *script = InputScript{};
  script->hooks = hooks;
}

}  // namespace

void script_load_text(InputScript* script, const std::string& text, const char* source) {
  clear(script);
  LineReader reader{script, 0, 0, {}};
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // The last line may lack its newline; `start` then moves past the end and the loop stops.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    reader.line_number++;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > static_cast<size_t>(kScriptLineMax)) {
      fprintf(stderr, "script: line %d is longer than %d characters; dropped\n", reader.line_number, kScriptLineMax);
      continue;
    }
    const size_t comment = line.find('#');
    if (comment != std::string::npos) line.erase(comment);
    const std::vector<std::string> words = words_of(line);
    // Blank and comment-only lines stop here, so `read_line` can rely on `words[0]`.
    if (words.empty()) continue;
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
    reader.line = line;
    read_line(&reader, words);
  }
  // Puts the first entry into its wait phase, as `next_entry` does for the later ones. With no
  // entries the index already equals the size and stepping returns 0.
  if (!script->entries.empty()) {
    script->index = 0;
    script->phase = 1;
    script->counter = script->entries[0].wait;
    fprintf(stderr, "script: loaded %d entries from '%s'\n", static_cast<int>(script->entries.size()), source);
  }
}

void script_load(InputScript* script, const char* path) {
  std::vector<uint8_t> bytes;
  char message[512];
  if (!file_read_regular(path, kScriptFileMax, &bytes, message, sizeof message)) {
    // Clearing here keeps a previously loaded script from running on after a failed load.
    clear(script);
    fprintf(stderr, "script: cannot open '%s'\n%s\n", path, message);
    return;
  }
  script_load_text(script, std::string(bytes.begin(), bytes.end()), path);
}

// ---------------------------------------------------------------------------
// [SECTION] Stepping
// ---------------------------------------------------------------------------

void script_apply_forcepokes(const InputScript* script, uint8_t* wram) {
  // Runs in the order the pokes were registered, so where two overlap the later one wins. The
  // bytes are looked up through the entry index, so `entries` must not be reordered or shortened
  // while pokes are registered.
  for (const ForcePoke& poke : script->forcepokes) {
    const std::vector<uint8_t>& bytes = script->entries[poke.entry].bytes;
    if (!bytes.empty() && poke.address <= kWramBytes && bytes.size() <= kWramBytes - poke.address) {
      memcpy(wram + poke.address, bytes.data(), bytes.size());
    }
  }
}

namespace {

// Moves on and starts the new entry's wait. Past the last entry only the index changes, which is
// what ends the loop in `script_step`.
void next_entry(InputScript* script) {
  script->index++;
  if (script->index < script->entries.size()) {
    script->phase = 1;
    script->counter = script->entries[script->index].wait;
  }
}

// The second comparison flips the result for "!=". With `until16`, bytes 34 12 in memory are seen
// as 1234.
bool until_holds(const ScriptEntry& entry, const uint8_t* wram) {
  uint16_t seen = wram[entry.address];
  if (entry.width == 2) seen = static_cast<uint16_t>(seen | wram[entry.address + 1] << 8);
  return (seen == entry.value) != (entry.negate != 0);
}

// An entry that runs within the frame; false while it is not finished.
bool run_immediate(InputScript* script, ScriptEntry* entry, uint32_t frame, const uint8_t* wram) {
  if (entry->kind & kScriptUntil) {
    if (!until_holds(*entry, wram)) {
      entry->waited++;
      // The timeout counts failed checks that are still allowed: with 2, the first two failures
      // wait and the third ends the run; with 0, the first failure does.
      if (entry->waited > entry->timeout) {
        fprintf(stderr, "script f=%u until %05X timed out after %d frames\n", frame, entry->address, entry->timeout);
        script->quit = true;
        script->failed = true;
      }
      return false;
    }
    fprintf(stderr, "script f=%u until %05X ok after %d frames\n", frame, entry->address, entry->waited);
  } else if (entry->kind & kScriptDump) {
    // Without a dump hook the entry still finishes, but it is logged as partial.
    const bool complete =
        script->hooks.dump != nullptr && script->hooks.dump(script->hooks.context, entry->name.c_str());
    fprintf(stderr, "script f=%u dump %s %s\n", frame, entry->name.c_str(), complete ? "ok" : "partial");
  } else if (entry->kind & kScriptTurbo) {
    const bool on = (entry->kind & 1) != 0;
    if (script->hooks.set_turbo != nullptr) script->hooks.set_turbo(script->hooks.context, on);
    fprintf(stderr, "script f=%u turbo %s\n", frame, on ? "on" : "off");
  } else {
    fprintf(stderr, "script f=%u quit\n", frame);
    script->quit = true;
  }
  return true;
}

}  // namespace

// Each call covers one guest frame. Immediate entries whose wait is over run one after another in
// the same call, until a wait, an unfinished `until`, a quit or an entry that lasts frames
// returns.
uint32_t script_step(InputScript* script, uint32_t frame, uint8_t* wram) {
  // Done before the current entry runs, so a forcepoke registered in this call is first written by
  // the next application, not at once.
  script_apply_forcepokes(script, wram);
  while (script->index < script->entries.size()) {
    ScriptEntry& entry = script->entries[script->index];
    // A wait of 0 falls straight through to the entry. A wait of 2 returns 0 for two calls and
    // starts the entry on the third.
    if (script->phase == 1) {
      if (script->counter > 0) {
        script->counter--;
        return 0;
      }
      script->counter = entry.duration;
      script->phase = 0;
    }
    if (entry.kind & kScriptImmediate) {
      // An unfinished `until` stays current in phase 0, so the next frame checks it again without
      // repeating its wait.
      if (!run_immediate(script, &entry, frame, wram)) return 0;
      next_entry(script);
      // Stops here so that entries after a quit do not run in the same frame.
      if (script->quit) return 0;
      continue;
    }
    // An entry with duration n does its work on n calls and uses one more to move on. "press a 2"
    // returns the button twice and then 0, so two presses in a row have a released frame between
    // them; "press a 0" uses just that empty frame.
    if (script->counter < 1) {
      next_entry(script);
      return 0;
    }
    script->counter--;
    if (entry.kind & kScriptLoadState) {
      if (script->hooks.load_slot != nullptr) script->hooks.load_slot(script->hooks.context, entry.kind & 15);
    } else if (entry.kind & kScriptReset) {
      if (script->hooks.reset != nullptr) script->hooks.reset(script->hooks.context);
    } else if (entry.kind & kScriptPoke) {
      // Needs no bounds check, as `read_poke` refused data that would pass the end of WRAM.
      memcpy(wram + entry.address, entry.bytes.data(), entry.bytes.size());
    } else if (entry.kind & kScriptForcePoke) {
      script->forcepokes.push_back({entry.address, script->index});
    } else {
      // What is left is a press, whose kind is the pad word itself.
      return entry.kind;
    }
    return 0;
  }
  return 0;
}

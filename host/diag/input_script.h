// The input script: a text file ("--script") that drives the game without a
// player, for reproducible test runs. Each line is a command and its
// arguments, separated by blanks; "#" starts a comment:
//
//   wait n                       n frames of nothing before the next entry
//   press BUTTONS [n]            hold the buttons for n frames (default 1)
//   turbo on | turbo off         fast-forward on or off
//   loadstate n                  load save-state slot n & 15
//   reset                        console reset
//   poke ADDR HEXBYTES           write the bytes into WRAM, for one frame
//   pokefor ADDR HEXBYTES n      ... on each of n frames
//   forcepoke ADDR HEXBYTES      ... before and after every frame from now on
//   until ADDR == VALUE [n]      wait until the WRAM byte equals the value
//   until ADDR != VALUE [n]      ... until it differs; give up after n frames
//   until16 ...                  the same on the little-endian word
//   dump NAME                    a state dump named NAME
//   quit                         end the run
//
// ADDR and VALUE are hexadecimal without a prefix (ADDR a WRAM offset, 0 to
// 1FFFF; only the value's low 16 bits are compared, so a byte never matches
// a value above FF); HEXBYTES is an even number of hexadecimal digits, one
// byte a pair, at most 254 of them; every count (n) is a decimal whole number
// from 0 to 2,147,483,647, and a count the line does not give takes its
// default. BUTTONS is one name or names joined by "+", "," or "|", each
// optionally "p1:" or "p2:" (pad 1 by default): b y select start up down
// left right a x l r.
//
// A line that does not read is dropped and reported on standard error with
// its number; the rest of the file still loads. A line longer than 255
// characters is dropped whole (a long comment's tail never runs as a
// command). "turbo" with another word, and an until that times out, end the
// run with the failure flag (exit code 3).
//
// The host loads the script once and asks it for one pad word per guest
// frame (`script_step`), which it adds to the player's input; what the
// script does to the run besides WRAM (loads, resets, dumps, turbo) goes
// through the table of `ScriptHooks`.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What a script entry does: a press holds its 24-bit pad word in the low
// bits; every other entry is one of these bits.
enum ScriptKind : uint32_t {
  kScriptLoadState = 1u << 31,  // slot in bits 0-3
  kScriptPoke = 1u << 30,       // poke and pokefor
  kScriptForcePoke = 1u << 29,
  kScriptReset = 1u << 28,
  kScriptUntil = 1u << 27,  // until and until16
  kScriptDump = 1u << 26,
  kScriptQuit = 1u << 25,
  kScriptTurbo = 1u << 24,  // bit 0: on
};
// Entries that run within the frame they start in.
inline constexpr uint32_t kScriptImmediate = kScriptUntil | kScriptDump | kScriptQuit | kScriptTurbo;
inline constexpr int kScriptLineMax = 255;
inline constexpr int32_t kScriptUntilTimeout = 36000;

struct ScriptEntry {
  uint32_t kind;
  int32_t duration;            // frames the entry lasts; 0 for the immediate ones
  int32_t wait;                // frames of nothing before it starts
  uint32_t address;            // WRAM offset of poke, forcepoke and until
  std::vector<uint8_t> bytes;  // poke and forcepoke data
  uint8_t width;               // until: 1, until16: 2
  uint8_t negate;              // "!="
  uint16_t value;
  int32_t timeout;
  int32_t waited;
  std::string name;  // dump
};

struct ScriptHooks {
  void* context;
  // Loads save-state slot `slot` (0-15) and does what the host does after a
  // load.
  void (*load_slot)(void* context, int slot);
  void (*reset)(void* context);
  void (*set_turbo)(void* context, bool on);
  // Writes the state dump `name`; false when a part of it is missing.
  bool (*dump)(void* context, const char* name);
};

struct ForcePoke {
  uint32_t address;
  size_t entry;  // the entry whose bytes it writes
};

struct InputScript {
  std::vector<ScriptEntry> entries;
  size_t index;
  int32_t phase;  // 1: counting down the wait before the current entry; 0: running it
  int32_t counter;
  uint32_t pad_mask;  // bit 0: some press uses pad 1; bit 1: pad 2
  bool quit;
  bool failed;
  std::vector<ForcePoke> forcepokes;
  ScriptHooks hooks;
};

// Reads the script at `path` into `script` (which keeps its hooks). A file
// that cannot be read leaves the script empty with a message; every line
// that does not read is reported and dropped.
void script_load(InputScript* script, const char* path);
// Parses script text as `script_load` parses a file's; `source` names it in
// the messages.
void script_load_text(InputScript* script, const std::string& text, const char* source);

// Advances the script by one guest frame (`frame`, the machine's frame
// counter, for the messages) over `wram` (131,072 bytes): the buttons to add
// to this frame's input.
uint32_t script_step(InputScript* script, uint32_t frame, uint8_t* wram);

// The pad word of a button list; 0 for a malformed list.
uint32_t script_parse_buttons(const char* text);

// Writes every force-poke into `wram`.
void script_apply_forcepokes(const InputScript* script, uint8_t* wram);

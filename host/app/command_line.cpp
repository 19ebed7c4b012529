/*
 * Sorts argv in one forward pass: each recognised option fills a field of `HostOptions`, and
 * whatever is left is packed down towards argv[0] for the unknown-option check. Paths are first
 * stored as pointers into argv and are made absolute only after the loop, when each pointer is
 * turned to a buffer inside the same record. A copied `HostOptions` therefore still points into
 * the original's buffers, and the original must outlive it. `host_command_line` runs the steps in
 * order and turns their results into an exit code or -1.
 */
#include "host/app/command_line.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

// Each option listed here has its own branch in `host_parse_options`, so the two have to change
// together.
constexpr char kUsageBody[] =
    "  <rom>                 ROM to run. Optional: the launcher or a\n"
    "                        cached rom.cfg supplies one otherwise.\n"
    "  --rom <path>          the same thing under a flag, for callers\n"
    "                        that build a command line programmatically.\n"
    "  --no-launcher         boot straight into the game.\n"
    "  --launcher            force the launcher even with a ROM given.\n"
    "  --config <path>       use this config.ini instead of anchoring to\n"
    "                        the executable's directory.\n"
    "  --expose-coverage-mod show the optional Coverage Capture mod.\n"
    "  --coverage-capture=on|off override capture for this run.\n"
    "  --paused              start paused.\n"
    "  --script <path>       run an input script.\n"
    "  --framedump <dir>     write frames to this directory.\n"
    "  --resume-state <path> load this save state before the first frame,\n"
    "                        then delete it (the in-game launcher's restart).\n"
    "  --help, -h            this message.\n";

// The array's size counts the terminator, so the parser uses `sizeof - 1` both to compare the
// prefix and to find the value after "=".
constexpr char kCoveragePrefix[] = "--coverage-capture=";

// A process can be started with an empty argument vector, so argv[0] is tested before use.
const char* program_name(int argc, char** argv) { return argc >= 1 && argv[0] != nullptr ? argv[0] : "<game>"; }

// The length must stay below both limits to leave room for the terminator: with 1024 bytes, 1023
// characters fit. `out` is untouched on failure.
bool copy_fits(const char* text, char* out, size_t size) {
  const size_t length = strlen(text);
  if (length >= size || length >= kHostPathSize) return false;
  memcpy(out, text, length + 1);
  return true;
}

// One path option: absolute into `storage`, or a message naming it.
bool make_absolute_option(const char* option, const char** value, char* storage) {
  // An option that was not given counts as success, so the chain of calls in `host_parse_options`
  // moves on to the next one.
  if (*value == nullptr) return true;
  if (path_make_absolute(*value, storage, kHostPathSize)) {
    *value = storage;
    return true;
  }
  // The message needs the original text, so the pointer is cleared only afterwards.
  fprintf(stderr, "%s %s: the path cannot be made absolute from the working directory\n", option, *value);
  *value = nullptr;
  return false;
}

}  // namespace

bool path_make_absolute(const char* path, char* out, size_t size) {
  if (path == nullptr || path[0] == '\0' || out == nullptr || size == 0) return false;
  char resolved[PATH_MAX];
  // `realpath` also resolves symlinks and "..". When the resolved path is too long the answer is
  // false, with no second try on the unresolved text.
  if (realpath(path, resolved) != nullptr) return copy_fits(resolved, out, size);
  if (path[0] == '/') return copy_fits(path, out, size);
  // A file about to be created (a frame-dump folder, a script's output)
  // cannot be resolved: the working directory joined with the argument
  // names the same file at any later working directory.
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd) == nullptr) return false;
  // A very long argument may be cut in this buffer, but what remains is still longer than
  // `kHostPathSize`, so `copy_fits` refuses it.
  char joined[2 * PATH_MAX];
  // From "/home/u", "out" becomes "/home/u/out"; from "/" it becomes "/out", without a doubled
  // slash.
  snprintf(joined, sizeof joined, "%s%s%s", cwd, strcmp(cwd, "/") == 0 ? "" : "/", path);
  return copy_fits(joined, out, size);
}

void host_print_usage(const char* program, const char* extra) {
  fprintf(stderr, "usage: %s [options] [<rom>]\n\n", program);
  fputs(kUsageBody, stderr);
  if (extra != nullptr && extra[0] != '\0') fputs(extra, stderr);
}

bool host_parse_options(int* argc, char** argv, HostOptions* options) {
  if (argc == nullptr || argv == nullptr || options == nullptr) return false;
  *options = HostOptions{};
  // Zero already means "off", so "not given" needs a value of its own.
  options->coverage_capture = -1;
  const char* program = program_name(*argc, argv);
  const char* positional_rom = nullptr;
  const char* flag_rom = nullptr;
  // The next slot to keep an argument in. It never passes `i`, so only entries already read are
  // overwritten. With "--paused -x a.sfc b.sfc", "-x" moves to argv[1], "b.sfc" to argv[2], and
  // argc becomes 3.
  int kept = 1;
  for (int i = 1; i < *argc; i++) {
    const char* arg = argv[i];
    if (arg == nullptr) continue;
    if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
      options->help = 1;
    } else if (strcmp(arg, "--no-launcher") == 0) {
      options->no_launcher = 1;
    } else if (strcmp(arg, "--launcher") == 0) {
      options->launcher = 1;
    } else if (strcmp(arg, "--paused") == 0) {
      options->paused = 1;
    } else if (strcmp(arg, "--expose-coverage-mod") == 0) {
      options->expose_coverage_mod = 1;
    } else if (strncmp(arg, kCoveragePrefix, sizeof kCoveragePrefix - 1) == 0) {
      const char* value = arg + sizeof kCoveragePrefix - 1;
      if (strcmp(value, "on") == 0) {
        options->coverage_capture = 1;
      } else if (strcmp(value, "off") == 0) {
        options->coverage_capture = 0;
      } else {
        fprintf(stderr, "--coverage-capture requires on or off\n\n");
        host_print_usage(program, "");
        // Leaving inside the loop skips the final update of argc and the null terminator, so after
        // a failure argv may be partly packed.
        return false;
      }
    } else if (strcmp(arg, "--rom") == 0 || strcmp(arg, "--config") == 0 || strcmp(arg, "--script") == 0 ||
               strcmp(arg, "--framedump") == 0 || strcmp(arg, "--resume-state") == 0) {
      if (i + 1 >= *argc || argv[i + 1] == nullptr || argv[i + 1][0] == '\0') {
        fprintf(stderr, "%s requires a path\n\n", arg);
        host_print_usage(program, "");
        return false;
      }
      // Steps over the value so that the loop does not see it as a positional ROM. It is taken
      // even when it begins with "-", and a repeated option keeps its last value.
      const char* value = argv[++i];
      if (strcmp(arg, "--rom") == 0) flag_rom = value;
      if (strcmp(arg, "--config") == 0) options->config = value;
      if (strcmp(arg, "--script") == 0) options->script = value;
      if (strcmp(arg, "--framedump") == 0) options->framedump = value;
      if (strcmp(arg, "--resume-state") == 0) options->resume_state = value;
    } else if (positional_rom == nullptr && arg[0] != '-' && arg[0] != '\0') {
      positional_rom = arg;
    } else {
      // Lands here: an unknown option, a second bare argument, a lone "-" or an empty string.
      argv[kept++] = argv[i];
    }
  }
  argv[kept] = nullptr;
  *argc = kept;

  // Help wins over the conflict and path checks below. The path fields may then still hold the
  // relative text from argv.
  if (options->help) return true;
  if (options->launcher && options->no_launcher) {
    fprintf(stderr, "--launcher and --no-launcher are mutually exclusive\n\n");
    host_print_usage(program, "");
    return false;
  }
  // The same text given both ways passes without a note; different text is reported but is not an
  // error.
  if (flag_rom != nullptr && positional_rom != nullptr && strcmp(flag_rom, positional_rom) != 0) {
    fprintf(stderr, "note: --rom %s overrides the positional ROM %s\n", flag_rom, positional_rom);
  }
  options->rom = flag_rom != nullptr ? flag_rom : positional_rom;
  // The first failure ends the chain, so at most one path message is printed.
  return make_absolute_option(flag_rom != nullptr ? "--rom" : "<rom>", &options->rom, options->rom_abs) &&
         make_absolute_option("--config", &options->config, options->config_abs) &&
         make_absolute_option("--script", &options->script, options->script_abs) &&
         make_absolute_option("--framedump", &options->framedump, options->framedump_abs) &&
         make_absolute_option("--resume-state", &options->resume_state, options->resume_abs);
}

bool host_reject_unknown(int argc, char** argv, const char* program, const char* extra) {
  for (int i = 1; i < argc; i++) {
    const char* arg = argv[i];
    // Leftover bare arguments and a lone "-" pass.
    if (arg != nullptr && arg[0] == '-' && arg[1] != '\0') {
      fprintf(stderr, "unknown option: %s\n\n", arg);
      host_print_usage(program, extra);
      return false;
    }
  }
  return true;
}

int host_command_line(int* argc, char** argv, HostOptions* options) {
  const char* program = program_name(*argc, argv);
  if (!host_parse_options(argc, argv, options)) return 2;
  // Tested before the unknown options, so "--help --bogus" prints the usage once and returns 0.
  if (options->help) {
    host_print_usage(program, "");
    return 0;
  }
  return host_reject_unknown(*argc, argv, program, "") ? -1 : 2;
}

// The desktop host's command line, parsed once at start-up into a
// `HostOptions` record. Recognised options are taken out of the argument
// vector, so only the arguments nobody claimed remain; a second pass refuses
// any of those that looks like an option. The in-game launcher's restart
// passes the same options.
//
// Every path is made absolute from the working directory at parse time,
// before the start-up anchoring may move it to the executable's folder: a
// relative path given in a shell means the shell's folder. A path that
// cannot be made absolute (the working directory is gone, the result is too
// long) is a bad command line, never a relative path read later against
// another folder.
//
// Failures print on standard error; the start-up exits with code 2 after
// them (`host_command_line` does the whole step).
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t kHostPathSize = 1024;

struct HostOptions {
  const char* rom;           // absolute, in rom_abs; null when none was given
  const char* config;        // "--config", absolute
  const char* script;        // "--script", absolute
  const char* framedump;     // "--framedump" folder, absolute
  const char* resume_state;  // "--resume-state", absolute
  int32_t paused;            // "--paused"
  int32_t launcher;          // "--launcher"
  int32_t no_launcher;       // "--no-launcher"
  int32_t expose_coverage_mod;
  int32_t coverage_capture;  // -1 not given, 0 "off", 1 "on"
  int32_t help;              // "--help" or "-h"
  char rom_abs[kHostPathSize];
  char config_abs[kHostPathSize];
  char script_abs[kHostPathSize];
  char framedump_abs[kHostPathSize];
  char resume_abs[kHostPathSize];
};

// Parses argv[1..argc-1] into `options` (zeroed first) and leaves in argv,
// after argv[0], only the arguments no option took (argc shrinks to match,
// argv[argc] becomes null). False after a message for a bad option, a path
// option without a path (or with an empty one) or a path that cannot be made
// absolute; also for null arguments.
bool host_parse_options(int* argc, char** argv, HostOptions* options);

// False after "unknown option: %s" and the usage text when a remaining
// argument (argv[1..argc-1]) begins with "-" and is longer than "-".
bool host_reject_unknown(int argc, char** argv, const char* program, const char* extra);

// The usage text on standard error, then `extra` when it is not empty.
void host_print_usage(const char* program, const char* extra);

// The start-up's whole command-line step: parse, help, unknown options.
// Returns -1 to go on, 0 after the usage text for "--help", 2 after a
// message and the usage text.
int host_command_line(int* argc, char** argv, HostOptions* options);

// `out` = `path` made absolute against the working directory: the resolved
// path when the file exists, else the working directory joined with a
// relative `path` (a file about to be created has no resolved path yet).
// False for a null or empty path, a null output or size 0, an unreadable
// working directory, or a result that does not fit in `size` and in
// kHostPathSize.
bool path_make_absolute(const char* path, char* out, size_t size);

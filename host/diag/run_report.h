// The run report, the breadcrumb log and the crash context they share.
//
// Every run leaves "last_run_report.json" in the working directory, written
// when the process ends normally or through exit (reason "atexit") and when
// a crash signal ends it (reason "signal"): the time, the build and system,
// the loaded modules, the last 160 breadcrumbs, a fatal message when there
// was one, the signal's context, the emulated CPU and a few WRAM areas, the
// diagnostic call stack and the current thread's backtrace with the ids of
// the other threads. After a crash or a fatal message the report is also
// copied to "crash_report_<UTC time>.json". There is no minidump on Linux;
// the backtrace and a core dump (when the system keeps one) take its place.
//
// `host_log` is also the host's general log: each breadcrumb is printed on
// standard error with the time since the first one. It may be called from
// the audio thread as well as the main thread; the breadcrumb ring has its
// own lock.
//
// The report is written without the C library's stdio or the heap and
// without waiting on a lock for long, so the crash handlers
// (crash_handlers.h) can write it from a signal handler: every buffer is
// fixed, every write is write(2), and a lock another thread (or the crashed
// code itself) holds is given up on after a bounded wait.
#pragma once

#include <signal.h>

#include <cstddef>
#include <cstdint>

inline constexpr int kBreadcrumbCount = 160;
inline constexpr size_t kBreadcrumbMessageSize = 192;
inline constexpr size_t kReportFatalSize = 512;
inline constexpr size_t kReportIdentitySize = 64;
inline constexpr char kRunReportName[] = "last_run_report.json";

// What a crash signal handed its handler; null members where unknown.
struct CrashContext {
  int signal_number;
  const siginfo_t* info;
  const void* ucontext;  // ucontext_t
};

// Adds a breadcrumb (formatted, cut to 191 characters) and prints
// "[host +%u.%03us] %s" on standard error; flushes standard output and error.
void host_log(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Records the fatal message ("(null)" for none) and logs "FATAL: %s".
void host_report_fatal(const char* message);
bool host_report_has_fatal();
// Sets the game name and version of the report's "build" section (each only
// when not null, cut to 63 characters) and logs "host_report: %s %s".
void host_report_set_identity(const char* game, const char* version);

// Writes the report for `reason` ("atexit", "signal", ...). With a crash
// context (or a fatal message recorded) the report is also copied beside
// it. Safe to call from a signal handler.
void post_mortem(const char* reason, const CrashContext* crash);

// Gathers the parts of the report that only a normal context may ask for
// (the system's version, the processor, the SDL version); the crash handlers
// call it when they are installed. Without it the report gathers them
// itself, outside a signal.
void report_prepare();

// Escapes `text` for a JSON string into `out` of `size` bytes: backslash and
// quote get a backslash, newline, return and tab become \n, \r and \t, other
// bytes below 32 become \u00XX; it stops before the next character once more
// than `size` - 7 bytes are written. Always terminated (size >= 8).
void report_json_escape(const char* text, char* out, size_t size);

// Notes SDL's video and audio driver names for the report's "sdl" section
// (the host calls it after SDL_Init): a crash cannot ask SDL. "(none)" until
// then and for a null name.
void report_note_sdl_drivers(const char* video, const char* audio);

// "  CpuState: A=%04X X=%04X ..." on standard error, with write(2).
void report_print_cpu();

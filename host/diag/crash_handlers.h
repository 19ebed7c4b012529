// The crash handlers and the process's other signals.
//
// Installed once at start-up: SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT
// print a banner, the CPU line, the diagnostic call stack and a backtrace on
// standard error, write the run report (run_report.h) with the signal's
// context and its copy, and end the process at once with exit code 128 +
// the signal number (134 for abort), without exit hooks. On the thread that
// installed them (the main thread) the handler runs on an alternate stack,
// so a stack overflow there is reported too. The handler does only
// what a signal handler may: fixed buffers, write(2), no heap, no stdio, no
// lock it waits on for long. A second fault while the report is written
// leaves a minimal report and ends the process with the first signal's
// code; a report that hangs (a lock held by a thread that will never give
// it back) is cut by an alarm after a few seconds, which leaves a minimal
// report and ends the process with `kCrashAlarmExitCode`.
//
// At every other exit (return from main, exit()) the exit hook writes the
// report with reason "atexit". SIGPIPE is ignored (a closed pipe is a
// failed write, not a reason to die). SIGHUP, SIGTERM and SIGINT ask for the
// normal quit, so the session's saves are written: the main loop reads
// `host_quit_requested`. A second such signal, when the first was not
// acted on, ends the process the default way.
#pragma once

// Exit code when the crash report did not finish within the alarm's time.
inline constexpr int kCrashAlarmExitCode = 125;
inline constexpr unsigned kCrashAlarmSeconds = 10;

// Installs the handlers above and the exit hook, and makes `host_fatal`
// record its message in the run report; the second call does nothing.
void report_install_crash_handlers();

// True once SIGHUP, SIGTERM or SIGINT arrived.
bool host_quit_requested();

// The exit hook: the report with reason "atexit".
void report_on_exit();

// Once per frame from the main loop: with BRINDLE_CRASH_TEST set and not
// empty (read once), the 120th call logs "BRINDLE_CRASH_TEST firing
// (mode=%s)" and then, for the value "die", records the fatal message
// "BRINDLE_CRASH_TEST=die drill" and exits with code 1; any other value
// makes an invalid memory access, which the crash handler reports.
void crash_drill_tick();

// Tests: the alarm's time in seconds.
void report_set_crash_alarm_for_tests(unsigned seconds);

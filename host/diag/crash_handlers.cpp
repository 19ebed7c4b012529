/*
 * Turns fatal signals into a run report with a fixed exit code, and quit signals into a flag that
 * the main loop polls. Installation prepares the report and the alternate stack, then registers
 * the signal handlers, the exit hook and the fatal-message hook. A crash marks its thread as
 * reporting, arms an alarm, prints to standard error and hands over to `post_mortem`; a second
 * fault on that thread, or the alarm, falls back to `report_write_minimal`.
 */
#include "host/diag/crash_handlers.h"

#include <execinfo.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "core/bridge/bridge.h"
#include "host/base/callstack.h"
#include "host/base/env_switch.h"
#include "host/base/fatal.h"
#include "host/diag/diag_internal.h"
#include "host/diag/run_report.h"

namespace {

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kQuitSignals[] = {SIGHUP, SIGTERM, SIGINT};
constexpr int kDrillFrame = 120;

// Room for the handler, backtrace's unwinder and the report's buffers.
alignas(16) char g_alternate_stack[256 * 1024];
bool g_installed = false;
std::atomic<int> g_quit{0};
// First crash signal of the process, 0 while there is none. It is global, unlike
// `t_reporting_signal`, because SIGALRM may be delivered to a thread that did not crash.
std::atomic<int> g_crash_signal{0};
unsigned g_alarm_seconds = kCrashAlarmSeconds;
// The signal this thread is reporting; set, a fault in the report itself.
thread_local int t_reporting_signal = 0;

// The buffer holds the 20 digits of the largest 64-bit value and the terminator. A negative value
// would print as its huge unsigned equivalent.
void say_number(long value) {
  char digits[21];
  report_format_u64(static_cast<uint64_t>(value), digits);
  report_say(digits);
}

// Walks from the highest index down but numbers the lines from 0: at depth 3, entry 2 prints as
// [0] and entry 0 as [2].
void print_callstack() {
  const int depth = report_callstack_depth();
  report_say("Kestrel call stack (");
  say_number(depth);
  report_say(" deep):\n");
  for (int i = depth - 1; i >= 0; i--) {
    report_say("  [");
    say_number(depth - 1 - i);
    report_say("] ");
    const char* name = report_callstack_name(i);
    report_say(name != nullptr ? name : "?");
    report_say("\n");
  }
}

void on_crash_signal(int signal_number, siginfo_t* info, void* ucontext) {
  if (t_reporting_signal != 0) {
    report_say("\n*** fault while writing the crash report (signal ");
    say_number(signal_number);
    report_say(") ***\n");
    report_write_minimal("signal", t_reporting_signal, "nested fault");
    _exit(128 + t_reporting_signal);
  }
  t_reporting_signal = signal_number;
  int expected = 0;
  // The exchange succeeds only from 0, so a later crash on another thread does not replace the
  // signal `on_alarm` reports.
  g_crash_signal.compare_exchange_strong(expected, signal_number);
  // Armed before the first step that could hang, so the time limit covers the whole report.
  alarm(g_alarm_seconds);

  report_say("\n*** CRASH (signal ");
  say_number(signal_number);
  report_say(") in kestrel func: ");
  const int depth = report_callstack_depth();
  report_say(depth > 0 ? report_callstack_current() : "(unknown)");
  report_say(" ***\n");
  // The interpreter keeps the registers of a running slice to itself.
  bridge_publish_registers_in_crash();
  report_print_cpu();
  print_callstack();
  // A fixed array and the `_fd` variant keep the symbol text off the heap; frames beyond 32 are
  // dropped.
  void* frames[32];
  backtrace_symbols_fd(frames, backtrace(frames, 32), 2);

  const CrashContext crash = {signal_number, info, ucontext};
  post_mortem("signal", &crash);
  _exit(128 + signal_number);
}

void on_alarm(int) {
  report_say("\n*** the crash report did not finish in time ***\n");
  report_write_minimal("signal", g_crash_signal.load(), "alarm");
  _exit(kCrashAlarmExitCode);
}

void on_quit_signal(int) { g_quit.store(1); }

// The empty mask leaves SIGALRM deliverable while a crash handler runs; blocking it would disable
// the time limit.
void install(int signal_number, void (*handler)(int, siginfo_t*, void*), int flags) {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_sigaction = handler;
  action.sa_flags = SA_SIGINFO | flags;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
}

void install_plain(int signal_number, void (*handler)(int), int flags) {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = handler;
  action.sa_flags = flags;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
}

// Not sanitised: the sanitizers would report the access instead of letting
// it fault.
__attribute__((noinline, no_sanitize_address, no_sanitize_undefined)) void invalid_access() {
  // The pointer itself is volatile, so the compiler must load it and cannot assume it is null and
  // drop the store.
  volatile int* volatile nowhere = nullptr;
  *nowhere = 1;
}

}  // namespace

void report_install_crash_handlers() {
  if (g_installed) return;
  g_installed = true;
  report_prepare();
  stack_t stack;
  stack.ss_sp = g_alternate_stack;
  stack.ss_size = sizeof g_alternate_stack;
  stack.ss_flags = 0;
  // Must precede the SA_ONSTACK handlers being relied on: without a registered stack they would
  // run on the faulting one.
  sigaltstack(&stack, nullptr);
  // SA_NODEFER: a fault inside the handler enters it again (and ends the
  // process) instead of meeting a blocked signal, which the kernel answers
  // by killing the process without a report.
  for (int signal_number : kCrashSignals) install(signal_number, on_crash_signal, SA_ONSTACK | SA_NODEFER);
  install_plain(SIGALRM, on_alarm, SA_ONSTACK);
  install_plain(SIGPIPE, SIG_IGN, 0);
  // SA_RESETHAND: the second of these ends a process whose loop is stuck.
  for (int signal_number : kQuitSignals) install_plain(signal_number, on_quit_signal, SA_RESETHAND);
  atexit(report_on_exit);
  host_fatal_set_report_hook(host_report_fatal);
}

bool host_quit_requested() { return g_quit.load() != 0; }

void report_on_exit() { post_mortem("atexit", nullptr); }

void report_set_crash_alarm_for_tests(unsigned seconds) { g_alarm_seconds = seconds; }

void crash_drill_tick() {
  static const char* mode = nullptr;
  static bool read = false;
  static int calls = 0;
  if (!read) {
    read = true;
    mode = env_text("BRINDLE_CRASH_TEST");
    if (mode != nullptr && mode[0] == '\0') mode = nullptr;
  }
  // The count advances only when a mode is set: calls 1 to 119 return here and the 120th goes on.
  if (mode == nullptr || ++calls < kDrillFrame) return;
  host_log("BRINDLE_CRASH_TEST firing (mode=%s)", mode);
  if (strcmp(mode, "die") == 0) {
    host_fatal("BRINDLE_CRASH_TEST=die drill");
  }
  invalid_access();
}

// The crash handlers in child processes that fault on purpose: each crash
// signal leaves a report and its copy and ends the process with 128 + the
// signal; a fault inside the report's writer, a breadcrumb lock held at the
// crash and a writer that hangs still end the process with a report in
// bounded time. Also the exit hook's report, the fatal message and its copy,
// the breadcrumb ring past its size, the quit signals and the crash drill.
// The children's time limit is a hang guard, not a timing check.
#include "host/diag/crash_handlers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "host/base/callstack.h"
#include "host/base/fatal.h"
#include "host/diag/diag_internal.h"
#include "host/diag/run_report.h"
#include "tests/host/diag/report_test_support.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/self_child.h"

namespace {

// The pointer itself is volatile, so the compiler has to load it and do the store instead of
// reasoning about a known null. The attributes keep the function a frame of its own and stop the
// sanitizers from reporting the store first. The write goes to address 0, which the segv case
// later reads back as the fault address.
__attribute__((noinline, no_sanitize_address, no_sanitize_undefined)) void write_nowhere() {
  volatile int* volatile nowhere = nullptr;
  *nowhere = 1;
}

// Volatile operands keep the division from being worked out or dropped at compile time. With b = 0
// an x86 integer division traps, and the kernel delivers that as SIGFPE.
__attribute__((noinline, no_sanitize_address, no_sanitize_undefined)) int divide(int a, int b) {
  volatile int numerator = a;
  volatile int denominator = b;
  return numerator / denominator;
}

// O_TRUNC leaves the file with length zero. Mapping a page of it still succeeds, and the failure
// comes at the first access.
__attribute__((noinline, no_sanitize_address, no_sanitize_undefined)) void touch_past_the_file(const char* dir) {
  const std::string path = std::string(dir) + "/empty.bin";
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  volatile char* page = static_cast<volatile char*>(mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
  page[0] = 1;  // no byte of the file behind it: SIGBUS
}

// Deep enough to overflow any stack; the bound only keeps the compiler from
// calling it infinite.
volatile int g_recursion_limit = 1 << 30;

// The frame[0] added after the call keeps this from being a tail call that could become a loop,
// and the volatile array makes each level use at least 256 bytes. At 1 << 30 levels that would be
// 256 GiB of stack, so the overflow comes long before the limit.
__attribute__((noinline, no_sanitize_address, no_sanitize_undefined)) int recurse_forever(int depth) {
  volatile char frame[256];
  frame[0] = static_cast<char>(depth);
  if (depth >= g_recursion_limit) return frame[0];
  return recurse_forever(depth + 1) + frame[0];
}

// Installed as the section hook, it faults a second time while the report of the first fault is
// being written. Sections other than "machine" pass through untouched.
void fault_in_section(const char* section) {
  if (strcmp(section, "machine") == 0) write_nowhere();
}

// pause returns after a signal handler has run, so the loop is what keeps the writer stuck for
// good.
void hang_in_section(const char* section) {
  if (strcmp(section, "threads") == 0) {
    for (;;) pause();
  }
}

// Child: installs the handlers in BRINDLE_TEST_REPORT_DIR and does what
// BRINDLE_TEST_REPORT_MODE says.
TEST(CrashChild, DISABLED_Run) {
  // Both variables are set by run_crash, which names this test explicitly. The DISABLED_ prefix
  // keeps it out of ordinary runs, where they would be missing and mode could not be built from a
  // null pointer.
  const char* dir = getenv("BRINDLE_TEST_REPORT_DIR");
  const std::string mode = getenv("BRINDLE_TEST_REPORT_MODE");
  // The report and its copy are looked for in this directory, so the child has to be in it before
  // anything can be written.
  ASSERT_EQ(chdir(dir), 0);
  report_install_crash_handlers();
  // Setting the identity leaves a breadcrumb of its own, "host_report: Dustfall 0". The locked
  // case expects it as event 0, and the atexit-200 case counts it as the first of 201.
  host_report_set_identity("Dustfall", "0");
  // Pushed and not popped, so every report of this child should show a call stack one deep with
  // this name.
  report_callstack_push("title_screen");
  if (mode == "atexit-200") {
    // The quote, backslash and tab are characters that JSON must escape, so each crumb also tests
    // the report's string writer.
    for (int i = 1; i <= 200; i++) host_log("crumb %d \"q\" \\ \t", i);
  } else if (mode == "fatal") {
    host_fatal("unable to load rom");
  } else if (mode == "segv") {
    write_nowhere();
  } else if (mode == "abort") {
    abort();
  } else if (mode == "fpe") {
    // Printing the result gives the call a use, so it cannot be discarded.
    printf("%d\n", divide(1, 0));
  } else if (mode == "ill") {
    __builtin_trap();
  } else if (mode == "bus") {
    touch_past_the_file(dir);
  } else if (mode == "overflow") {
    printf("%d\n", recurse_forever(0));
  } else if (mode == "other-thread") {
    // The lambda names its own thread, and the pause before the fault gives it time to do so.
    // Without that wait the report could be written before the name is set.
    std::thread sleeper([] {
      pthread_setname_np(pthread_self(), "sleeper");
      for (;;) pause();
    });
    sleeper.detach();
    usleep(100000);
    write_nowhere();
  } else if (mode == "nested") {
    g_report_section_hook_for_tests = fault_in_section;
    write_nowhere();
  } else if (mode == "locked") {
    // The lock is taken by the same thread that then faults and is not released. A report writer
    // that simply waited for it would wait forever.
    report_lock(report_breadcrumb_lock_for_tests());
    write_nowhere();
  } else if (mode == "hang") {
    // The alarm and the hook both have to be set before the fault, because nothing after
    // write_nowhere runs.
    report_set_crash_alarm_for_tests(1);
    g_report_section_hook_for_tests = hang_in_section;
    write_nowhere();
  } else if (mode == "quit") {
    // The default action of SIGPIPE ends the process, so reaching the next line is the proof that
    // it is ignored.
    raise(SIGPIPE);
    printf("before=%d\n", host_quit_requested() ? 1 : 0);
    // raise returns after the handler has run in this thread, so the query on the next line
    // already sees the request.
    raise(SIGTERM);
    printf("after=%d\n", host_quit_requested() ? 1 : 0);
  } else if (mode == "quit-twice") {
    raise(SIGINT);
    raise(SIGINT);
  } else if (mode == "drill") {
    // 200 ticks go well past the drill's 120th frame. The line after the loop is reached when the
    // drill is off.
    for (int frame = 0; frame < 200; frame++) crash_drill_tick();
    printf("drill did not fire\n");
  }
}

// What one child left behind. The report member is the path of the JSON file, not its text.
struct Crash {
  int exit_code;
  std::string out, err, dir, report;
};

// Runs the child test in a process of its own, since a crash ends the process it happens in. Extra
// variables from the caller, such as the drill's mode, go in beside the two that CrashChild reads.
Crash run_crash(const std::string& mode, std::vector<std::pair<std::string, std::string>> env = {}) {
  Crash crash;
  crash.dir = test_scratch_dir("crash-scratch", mode);
  ChildRun run;
  run.env = std::move(env);
  run.env.push_back({"BRINDLE_TEST_REPORT_DIR", crash.dir});
  run.env.push_back({"BRINDLE_TEST_REPORT_MODE", mode});
  run.timeout_seconds = 90;
  const ChildResult result = run_self_test(self_program_path(), "CrashChild.DISABLED_Run", run, crash.dir);
  crash.exit_code = result.exit_code;
  crash.out = result.out;
  crash.err = result.err;
  crash.report = crash.dir + "/last_run_report.json";
  return crash;
}

TEST(CrashHandlers, EachCrashSignalLeavesAReportAndExitsWith128PlusTheSignal) {
  struct Case {
    const char* mode;
    int signal_number;
  };
  const Case cases[] = {
      {"segv", SIGSEGV}, {"abort", SIGABRT}, {"fpe", SIGFPE}, {"ill", SIGILL}, {"bus", SIGBUS},
  };
  for (const Case& c : cases) {
    const Crash crash = run_crash(c.mode);
    EXPECT_EQ(crash.exit_code, 128 + c.signal_number) << c.mode << ": " << crash.err;
    std::string banner = "*** CRASH (signal ";
    banner += std::to_string(c.signal_number);
    // The banner is compared up to "A=", so the register values after it are left open. For segv
    // it begins "*** CRASH (signal 11)", and the exit code is 128 + 11 = 139.
    banner += ") in kestrel func: title_screen ***\n  CpuState: A=";
    EXPECT_NE(crash.err.find(banner), std::string::npos) << c.mode << ": " << crash.err;
    EXPECT_NE(crash.err.find("Kestrel call stack (1 deep):\n  [0] title_screen\n"), std::string::npos) << c.mode;
    ASSERT_TRUE(report_json_valid(crash.report)) << c.mode << ": " << child_read_text(crash.report);
    // The query is a Python expression over the parsed report r, and its answer comes back as
    // Python prints it. That is why expected values here use single quotes, True and None.
    EXPECT_EQ(report_json_query(crash.report, "r['reason']"), "signal") << c.mode;
    EXPECT_EQ(report_json_query(crash.report, "r['os']['platform']"), "linux") << c.mode;
    EXPECT_EQ(report_json_query(crash.report, "r['seh']['code']"), std::to_string(c.signal_number)) << c.mode;
    EXPECT_EQ(report_json_query(crash.report, "r['seh']['last_kestrel_func']"), "title_screen") << c.mode;
    EXPECT_EQ(report_json_query(crash.report, "r['kestrel_stack']['frames']"), "['title_screen']") << c.mode;
    EXPECT_EQ(report_json_query(crash.report, "r['build']"), "{'game': 'Dustfall', 'version': '0', 'pe_timestamp': 0}")
        << c.mode;
    // The first entry of threads is the one that crashed. A substring is enough, so the full
    // spelling of the symbol does not matter.
    EXPECT_EQ(report_json_query(crash.report, "any('post_mortem' in f['name'] for f in r['threads'][0]['frames'])"),
              "True")
        << c.mode << ": the backtrace names our functions";
    EXPECT_TRUE(report_has_copy(crash.dir)) << c.mode;
  }
  // The access kind and address are checked for segv alone, where write_nowhere's store through
  // null makes them known.
  const Crash segv = run_crash("segv");
  EXPECT_EQ(report_json_query(segv.report, "(r['seh']['access'], r['seh']['fault_addr'])"), "('write', 0)");
}

// After an overflow the thread's own stack has no room for a handler's frame. Without an alternate
// stack the kernel would end the process with no report at all.
TEST(CrashHandlers, AStackOverflowIsReportedFromTheAlternateStack) {
  const Crash crash = run_crash("overflow");
  EXPECT_EQ(crash.exit_code, 128 + SIGSEGV) << crash.err;
  ASSERT_TRUE(report_json_valid(crash.report)) << child_read_text(crash.report);
  EXPECT_EQ(report_json_query(crash.report, "(r['reason'], r['seh']['code'], 'incomplete' in r)"),
            "('signal', 11, False)");
}

TEST(CrashHandlers, OtherThreadsAreListedByIdAndName) {
  const Crash crash = run_crash("other-thread");
  EXPECT_EQ(crash.exit_code, 128 + SIGSEGV) << crash.err;
  ASSERT_TRUE(report_json_valid(crash.report)) << child_read_text(crash.report);
  // The slice skips the crashing thread, which is listed first.
  EXPECT_EQ(report_json_query(crash.report, "'sleeper' in [t['name'] for t in r['threads'][1:]]"), "True");
  // A set drops repeats, so equal lengths mean that no thread id is listed twice.
  EXPECT_EQ(report_json_query(crash.report, "len(set(t['tid'] for t in r['threads'])) == len(r['threads'])"),
            "True");
}

TEST(CrashHandlers, AFaultInsideTheWriterStillEndsWithAReport) {
  const Crash crash = run_crash("nested");
  EXPECT_EQ(crash.exit_code, 128 + SIGSEGV) << crash.err;
  EXPECT_NE(crash.err.find("*** fault while writing the crash report"), std::string::npos) << crash.err;
  // Even a report cut short by the second fault has to be closed into valid JSON, marked
  // incomplete and with the reason it ended.
  ASSERT_TRUE(report_json_valid(crash.report)) << child_read_text(crash.report);
  EXPECT_EQ(report_json_query(crash.report, "(r['reason'], r['incomplete'], r['ended_by'], r['seh']['code'])"),
            "('signal', True, 'nested fault', 11)");
}

TEST(CrashHandlers, ABreadcrumbLockHeldAtTheCrashDoesNotStopTheReport) {
  const Crash crash = run_crash("locked");
  EXPECT_EQ(crash.exit_code, 128 + SIGSEGV) << crash.err;
  ASSERT_TRUE(report_json_valid(crash.report)) << child_read_text(crash.report);
  EXPECT_EQ(report_json_query(crash.report, "r['breadcrumbs']['events'][0]['msg']"), "host_report: Dustfall 0");
  EXPECT_EQ(report_json_query(crash.report, "'incomplete' in r"), "False");
}

TEST(CrashHandlers, AWriterThatHangsIsCutByTheAlarm) {
  const Crash crash = run_crash("hang");
  // The exit code is the alarm's own instead of 128 + 11, while the report below still names the
  // original signal.
  EXPECT_EQ(crash.exit_code, kCrashAlarmExitCode) << crash.err;
  EXPECT_NE(crash.err.find("did not finish in time"), std::string::npos) << crash.err;
  ASSERT_TRUE(report_json_valid(crash.report)) << child_read_text(crash.report);
  EXPECT_EQ(report_json_query(crash.report, "(r['ended_by'], r['seh']['code'])"), "('alarm', 11)");
}

TEST(CrashHandlers, TheExitHookWritesTheLast160BreadcrumbsOldestFirst) {
  const Crash crash = run_crash("atexit-200");
  EXPECT_EQ(crash.exit_code, 0) << crash.err;
  ASSERT_TRUE(report_json_valid(crash.report)) << child_read_text(crash.report);
  EXPECT_EQ(report_json_query(crash.report, "(r['reason'], r['seh'])"), "('atexit', None)");
  // The identity's breadcrumb and 200 more: 201 written, the last 160 kept.
  EXPECT_EQ(report_json_query(crash.report, "r['breadcrumbs']['write_idx']"), "201");
  EXPECT_EQ(report_json_query(crash.report, "len(r['breadcrumbs']['events'])"), "160");
  // Crumb i is the event with index i, because the identity took index 0. The oldest one kept is
  // 201 - 160 = 41.
  EXPECT_EQ(report_json_query(crash.report, "r['breadcrumbs']['events'][0]['msg']"), "crumb 41 \"q\" \\ \t");
  EXPECT_EQ(report_json_query(crash.report, "r['breadcrumbs']['events'][-1]['msg']"), "crumb 200 \"q\" \\ \t");
  // The queries see decoded strings, so the raw text is searched to check the escapes themselves.
  EXPECT_NE(child_read_text(crash.report).find("crumb 200 \\\"q\\\" \\\\ \\t"), std::string::npos);
  EXPECT_NE(crash.err.find("] crumb 200 \"q\""), std::string::npos) << "each breadcrumb is printed";
  EXPECT_EQ(report_json_query(crash.report, "'fatal' in r"), "False");
  EXPECT_FALSE(report_has_copy(crash.dir));
}

TEST(CrashHandlers, AFatalMessageIsInTheReportAndItsCopy) {
  const Crash crash = run_crash("fatal");
  EXPECT_EQ(crash.exit_code, 1) << crash.err;
  ASSERT_TRUE(report_json_valid(crash.report)) << child_read_text(crash.report);
  // A fatal message ends through the normal exit hook, so the reason is atexit and the fatal field
  // tells it from an ordinary exit.
  EXPECT_EQ(report_json_query(crash.report, "(r['reason'], r['fatal'])"), "('atexit', 'unable to load rom')");
  EXPECT_EQ(report_json_query(crash.report, "r['breadcrumbs']['events'][-1]['msg']"), "FATAL: unable to load rom");
  EXPECT_TRUE(report_has_copy(crash.dir));
  EXPECT_NE(crash.err.find("[post_mortem] crash report preserved: ./crash_report_"), std::string::npos);
}

TEST(CrashHandlers, QuitSignalsAskForTheNormalQuitAndSigpipeIsIgnored) {
  const Crash quit = run_crash("quit");
  EXPECT_EQ(quit.exit_code, 0) << quit.err;
  EXPECT_NE(quit.out.find("before=0\nafter=1\n"), std::string::npos) << quit.out;
  EXPECT_EQ(report_json_query(quit.report, "r['reason']"), "atexit");
  // A second one, while the first was not acted on, ends the process.
  const Crash twice = run_crash("quit-twice");
  // (The time limit's wrapper reports a child killed by SIGINT as 130.)
  EXPECT_TRUE(twice.exit_code == -1 || twice.exit_code == 128 + SIGINT) << twice.exit_code;
  EXPECT_EQ(twice.out.find("after="), std::string::npos);
}

TEST(CrashHandlers, TheCrashDrillFiresAtThe120thFrame) {
  // "die" ends through the fatal path with exit code 1, while "1" below ends in a real fault with
  // 139.
  const Crash die = run_crash("drill", {{"BRINDLE_CRASH_TEST", "die"}});
  EXPECT_EQ(die.exit_code, 1) << die.err;
  EXPECT_NE(die.err.find("BRINDLE_CRASH_TEST firing (mode=die)"), std::string::npos) << die.err;
  EXPECT_NE(die.err.find("Error: BRINDLE_CRASH_TEST=die drill"), std::string::npos) << die.err;
  EXPECT_EQ(report_json_query(die.report, "r['fatal']"), "BRINDLE_CRASH_TEST=die drill");
  EXPECT_TRUE(report_has_copy(die.dir));

  const Crash fault = run_crash("drill", {{"BRINDLE_CRASH_TEST", "1"}});
  EXPECT_EQ(fault.exit_code, 128 + SIGSEGV) << fault.err;
  EXPECT_EQ(report_json_query(fault.report, "r['reason']"), "signal");

  // An empty value counts as off, so the child runs through all its ticks and exits normally.
  const Crash off = run_crash("drill", {{"BRINDLE_CRASH_TEST", ""}});
  EXPECT_EQ(off.exit_code, 0) << off.err;
  EXPECT_NE(off.out.find("drill did not fire"), std::string::npos);
}

}  // namespace

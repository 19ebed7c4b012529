// Index of this file:
// [SECTION] Host report state and breadcrumbs
// [SECTION] Facts gathered outside a signal
// [SECTION] Report sections
// [SECTION] Threads
// [SECTION] post_mortem and the minimal report
#include "host/diag/run_report.h"

#include <SDL3/SDL.h>
#include <cpuid.h>
#include <dirent.h>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/bus/bus.h"
#include "core/machine/machine.h"
#include "host/base/callstack.h"
#include "host/diag/diag_internal.h"

// Collects facts while the program runs and turns them into one JSON file when it ends. host_log
// fills a ring of timed messages under one lock, and report_prepare gathers system facts ahead of
// time, so that the crash path mostly reads fixed globals. post_mortem lets one thread at a time
// through, opens the file and calls the write_* functions in a fixed order. Each appends its own
// text to a shared ReportOut, so the commas and brackets only match in that order.
// report_write_minimal writes a much shorter report without the lock, the ring or the gathered
// facts.
void (*g_report_section_hook_for_tests)(const char* section) = nullptr;

//-----------------------------------------------------------------------------
// [SECTION] Host report state and breadcrumbs
//-----------------------------------------------------------------------------

namespace {

// One slot of the ring. The time counts from the first breadcrumb of the run, not from the start
// of the process.
struct Breadcrumb {
  uint32_t t_ms;
  char message[kBreadcrumbMessageSize];
};

// Guards the ring, its write index and base time, and the fatal message. A normal caller waits for
// it without limit; a crash report waits kCrashLockWaitMs at most.
ReportLock g_report_lock{{0}};
Breadcrumb g_breadcrumbs[kBreadcrumbCount];
// Counts all breadcrumbs ever added and is not wrapped to the ring size; the slot is this value
// modulo kBreadcrumbCount. The report needs the full count to tell how many old entries were
// overwritten.
uint32_t g_breadcrumb_write_index = 0;
// Negative means no breadcrumb has been logged yet; the first host_log call sets it, so that
// breadcrumb has time 0.
int64_t g_breadcrumb_base_ms = -1;
char g_fatal[kReportFatalSize];
bool g_has_fatal = false;
char g_game[kReportIdentitySize] = "unknown";
char g_version[kReportIdentitySize] = "dev";

// The lock is given up on after this long in a crash: the thread holding it
// may be the one that crashed.
constexpr int kCrashLockWaitMs = 200;

// Uses the monotonic clock, so setting the system's time does not make breadcrumb times jump or
// run backwards. Fractions of a millisecond are dropped.
int64_t monotonic_ms() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Cuts the text to fit and always terminates it. `size` must be at least 1, since the last byte is
// kept for the terminator, and `text` must not be null: callers test for that first.
void copy_text(char* out, size_t size, const char* text) {
  size_t length = strlen(text);
  if (length >= size) length = size - 1;
  memcpy(out, text, length);
  out[length] = '\0';
}

// Runs just before a section is written, which lets a test act or fail at a known point of the
// report. Does nothing while the pointer is null.
void section_hook(const char* section) {
  if (g_report_section_hook_for_tests != nullptr) g_report_section_hook_for_tests(section);
}

}  // namespace

// Hands out the very lock host_log takes: while a test holds it, host_log blocks and a crash
// report has to go through its bounded wait.
ReportLock* report_breadcrumb_lock_for_tests() { return &g_report_lock; }

// Formats into a local buffer before taking the lock, so the lock covers only the copy into the
// ring. Printing comes after the unlock; lines from two threads may therefore reach standard error
// in another order than they have in the ring.
void host_log(const char* format, ...) {
  char message[kBreadcrumbMessageSize];
  va_list args;
  va_start(args, format);
  vsnprintf(message, sizeof message, format, args);
  va_end(args);
  report_lock(&g_report_lock);
  const int64_t now = monotonic_ms();
  if (g_breadcrumb_base_ms < 0) g_breadcrumb_base_ms = now;
  const uint32_t t_ms = static_cast<uint32_t>(now - g_breadcrumb_base_ms);
  // Once the ring is full this is the oldest entry, which is overwritten: with 160 slots,
  // breadcrumb number 160 (counted from 0) lands in slot 0 again.
  Breadcrumb* slot = &g_breadcrumbs[g_breadcrumb_write_index % kBreadcrumbCount];
  slot->t_ms = t_ms;
  memcpy(slot->message, message, sizeof message);
  g_breadcrumb_write_index++;
  report_unlock(&g_report_lock);
  // Seconds and milliseconds are split from one value: 12345 ms prints as "+12.345s".
  fprintf(stderr, "[host +%u.%03us] %s\n", t_ms / 1000, t_ms % 1000, message);
  fflush(stdout);
  fflush(stderr);
}

// A later call replaces the earlier message. The full text, up to 511 characters, is kept apart
// from the ring because the breadcrumb cuts it shorter and may be overwritten by later ones.
void host_report_fatal(const char* message) {
  report_lock(&g_report_lock);
  copy_text(g_fatal, sizeof g_fatal, message != nullptr ? message : "(null)");
  g_has_fatal = true;
  // Must come before host_log, which takes the same lock itself.
  report_unlock(&g_report_lock);
  host_log("FATAL: %s", message != nullptr ? message : "(null)");
}

// Once true it stays true for the rest of the run. post_mortem uses the same flag to decide
// whether a report without a crash is also copied.
bool host_report_has_fatal() { return g_has_fatal; }

void host_report_set_identity(const char* game, const char* version) {
  if (game != nullptr) copy_text(g_game, sizeof g_game, game);
  if (version != nullptr) copy_text(g_version, sizeof g_version, version);
  host_log("host_report: %s %s", g_game, g_version);
}

//-----------------------------------------------------------------------------
// [SECTION] Facts gathered outside a signal
//-----------------------------------------------------------------------------

namespace {

// Filled once by report_prepare and only read by the report writers, so a signal handler need not
// make these calls itself.
struct ReportFacts {
  bool prepared;
  char os_version[32];
  char arch[65];
  long cpus;
  char cpu_brand[49];
  int sdl_linked;
  // backtrace_symbols_fd writes symbol lines here, to be read back into the
  // report: it is the one symbol lookup that needs no heap.
  int symbol_pipe[2];
};
// These defaults are what a crash before report_prepare reports. The JSON stays well formed with
// them, and the -1 pipe ends make write_frames leave out the symbol lookup.
ReportFacts g_facts = {false, "0.0.0", "", 0, "", 0, {-1, -1}};

// "6.1.0" of a release such as "6.1.0-18-amd64".
void kernel_version(const char* release, char* out, size_t size) {
  size_t used = 0;
  int dots = 0;
  for (const char* c = release; *c != '\0' && used + 1 < size; c++) {
    if (*c == '.' && dots < 2) {
      dots++;
    } else if (*c < '0' || *c > '9') {
      break;
    }
    out[used++] = *c;
  }
  out[used] = '\0';
  if (used == 0) copy_text(out, size, "0.0.0");
}

}  // namespace

// Must run in a normal context. Later calls return at once, so the pipe is opened only once; a
// step that fails leaves its default in place and does not stop the others.
void report_prepare() {
  if (g_facts.prepared) return;
  utsname system;
  if (uname(&system) == 0) {
    kernel_version(system.release, g_facts.os_version, sizeof g_facts.os_version);
    copy_text(g_facts.arch, sizeof g_facts.arch, system.machine);
  }
  g_facts.cpus = sysconf(_SC_NPROCESSORS_ONLN);
#if defined(__x86_64__) || defined(__i386__)
  unsigned int leaves[12];
  unsigned int highest = __get_cpuid_max(0x80000000u, nullptr);
  // The brand string is spread over three cpuid leaves, 0x80000002 to 0x80000004, so the processor
  // must support the last of them. Each leaf gives four 4-byte registers, 16 characters, and three
  // make the 48 bytes copied below. Otherwise the brand stays empty.
  if (highest >= 0x80000004u) {
    for (unsigned int i = 0; i < 3; i++) {
      __get_cpuid(0x80000002u + i, &leaves[4 * i], &leaves[4 * i + 1], &leaves[4 * i + 2], &leaves[4 * i + 3]);
    }
    memcpy(g_facts.cpu_brand, leaves, 48);
    g_facts.cpu_brand[48] = '\0';
  }
#endif
  g_facts.sdl_linked = SDL_GetVersion();
  // Non-blocking, because the same thread writes and reads this pipe. A blocking read of the empty
  // pipe, or a write to a full one, would hang the crash handler for good. Both ends are set to -1
  // when no pipe can be made.
  if (pipe2(g_facts.symbol_pipe, O_CLOEXEC | O_NONBLOCK) != 0) g_facts.symbol_pipe[0] = g_facts.symbol_pipe[1] = -1;
  // The first backtrace loads the unwinder library; a crash must not be
  // the first.
  void* frames[4];
  backtrace(frames, 4);
  g_facts.prepared = true;
}

//-----------------------------------------------------------------------------
// [SECTION] Report sections
//-----------------------------------------------------------------------------

namespace {

// Returns string literals, so it needs no buffer and can be used in a signal handler. The names
// hold nothing to escape, which is why callers put them between quotes as plain text.
const char* signal_name(int signal_number) {
  switch (signal_number) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return "other";
  }
}

// Opens the JSON object that the caller closes at the very end, so it has to be the first section.
// A null reason is written as "unknown".
void write_head(ReportOut* out, const char* reason) {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  char stamp[24];
  report_format_utc(now.tv_sec, true, stamp);
  report_out_text(out, "{\n  \"reason\": ");
  report_out_json(out, reason != nullptr ? reason : "unknown", 128);
  report_out_text(out, ",\n  \"timestamp\": \"");
  report_out_text(out, stamp);
  report_out_text(out, "\",\n");
}

void write_build(ReportOut* out) {
  // No PE header on Linux: the link time stamp stays 0.
  report_out_text(out, "  \"build\": {\"game\": ");
  report_out_json(out, g_game, 128);
  report_out_text(out, ", \"version\": ");
  report_out_json(out, g_version, 128);
  report_out_text(out, ", \"pe_timestamp\": 0},\n");
}

// Memory is asked for at the time of the report, unlike the other values, which come from g_facts.
// If sysinfo fails both sizes are written as 0.
void write_os(ReportOut* out) {
  struct sysinfo memory = {};
  const bool have_memory = sysinfo(&memory) == 0;
  // sysinfo counts memory in units of mem_unit bytes. The 64-bit type makes the products below
  // 64-bit too: 2097152 units of 4096 bytes give 8192 MB.
  const uint64_t unit = have_memory ? memory.mem_unit : 0;
  report_out_text(out, "  \"os\": {\"platform\": \"linux\", \"version\": \"");
  report_out_text(out, g_facts.os_version);
  report_out_text(out, "\", \"arch\": ");
  report_out_json(out, g_facts.arch, 128);
  report_out_text(out, ", \"cpus\": ");
  report_out_i64(out, g_facts.cpus);
  report_out_text(out, ", \"cpu_brand\": ");
  report_out_json(out, g_facts.cpu_brand, 128);
  report_out_text(out, ", \"ram_total_mb\": ");
  report_out_u64(out, have_memory ? memory.totalram * unit / (1024 * 1024) : 0);
  report_out_text(out, ", \"ram_avail_mb\": ");
  // Free memory plus buffers only; the page cache is not counted, so this can be far below what
  // the system could still hand out.
  report_out_u64(out, have_memory ? (memory.freeram + memory.bufferram) * unit / (1024 * 1024) : 0);
  report_out_text(out, "},\n");
}

// SDL packs its version as major * 1000000 + minor * 1000 + patch: 3002010 is written as 3.2.10.
// The value 0, left when report_prepare has not run, gives 0.0.0.
void write_version(ReportOut* out, int version) {
  report_out_i64(out, version / 1000000);
  report_out_text(out, ".");
  report_out_i64(out, version / 1000 % 1000);
  report_out_text(out, ".");
  report_out_i64(out, version % 1000);
}

// SDL's driver names, noted after SDL_Init: a crash cannot ask SDL.
char g_sdl_video[64] = "(none)";
char g_sdl_audio[64] = "(none)";

void write_sdl(ReportOut* out) {
  report_out_text(out, "  \"sdl\": {\"compiled\": \"");
  write_version(out, SDL_VERSION);
  report_out_text(out, "\", \"linked\": \"");
  write_version(out, g_facts.sdl_linked);
  report_out_text(out, "\", \"video_driver\": ");
  report_out_json(out, g_sdl_video, 64);
  report_out_text(out, ", \"audio_driver\": ");
  report_out_json(out, g_sdl_audio, 64);
  report_out_text(out, "},\n");
}

// Moves `*at` past the digits and leaves it on the first character that is not one, so the caller
// can test the separator. Only lowercase letters count, as /proc/self/maps prints them: "7f1c-"
// gives 32540 and stops at the dash.
uint64_t parse_hex_field(const char** at) {
  uint64_t value = 0;
  for (;; (*at)++) {
    const char c = **at;
    if (c >= '0' && c <= '9') {
      value = value << 4 | static_cast<uint64_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      value = value << 4 | static_cast<uint64_t>(c - 'a' + 10);
    } else {
      return value;
    }
  }
}

// The state carried from one map line to the next. While `open` is set, `base`, `end` and `path`
// describe a module still being gathered that is not in the report yet.
struct ModuleScan {
  ReportOut* out;
  int written;
  bool open;
  uint64_t base, end;
  char path[1024];
};

// Writes the gathered module and clears `open`, so a second call writes nothing. `written` decides
// whether a comma goes in front.
void emit_module(ModuleScan* scan) {
  if (!scan->open) return;
  report_out_text(scan->out, scan->written == 0 ? "\n    {\"base\": " : ",\n    {\"base\": ");
  report_out_u64(scan->out, scan->base);
  report_out_text(scan->out, ", \"size\": ");
  report_out_u64(scan->out, scan->end - scan->base);
  report_out_text(scan->out, ", \"path\": ");
  report_out_json(scan->out, scan->path, 1024);
  report_out_text(scan->out, "}");
  scan->written++;
  scan->open = false;
}

// One line of /proc/self/maps: "start-end perms offset dev inode path".
void scan_map_line(ModuleScan* scan, const char* line) {
  const char* at = line;
  const uint64_t start = parse_hex_field(&at);
  if (*at != '-') return;
  at++;
  const uint64_t end = parse_hex_field(&at);
  // Skips perms, offset, dev and inode. What is left after the spaces is the path, taken to the
  // end of the line so that spaces within it are kept.
  for (int field = 0; field < 4; field++) {
    while (*at == ' ') at++;
    while (*at != ' ' && *at != '\0') at++;
  }
  while (*at == ' ') at++;
  if (*at != '/') return;  // anonymous memory, the stack, the vdso
  // A library is mapped in several pieces with the same path, which are merged into one entry.
  // Pieces at 0x1000-0x2000 and 0x3000-0x4000 give base 4096 and size 12288, the gap included.
  // Anonymous lines between them returned above and do not end the module.
  if (scan->open && strcmp(scan->path, at) == 0) {
    if (end > scan->end) scan->end = end;
    return;
  }
  // Another path begins, so the module gathered so far is complete and must be written before its
  // fields are overwritten.
  emit_module(scan);
  // At most 256 modules are listed. `open` is already false here, so the lines that follow add
  // nothing.
  if (scan->written >= 256) return;
  scan->open = true;
  scan->base = start;
  scan->end = end;
  copy_text(scan->path, sizeof scan->path, at);
}

// Reads the map in fixed chunks and builds the lines by hand, with no stdio and no heap. A line
// may span two chunks, which is why `line_used` lives outside the read loop.
void write_modules(ReportOut* out) {
  const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    report_out_text(out, "  \"modules\": [],\n");
    return;
  }
  report_out_text(out, "  \"modules\": [");
  ModuleScan scan = {out, 0, false, 0, 0, {}};
  char chunk[4096];
  char line[1200];
  size_t line_used = 0;
  for (;;) {
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (ssize_t i = 0; i < got; i++) {
      if (chunk[i] == '\n') {
        line[line_used] = '\0';
        scan_map_line(&scan, line);
        line_used = 0;
      } else if (line_used + 1 < sizeof line) {
        line[line_used++] = chunk[i];
      }
    }
  }
  close(fd);
  // The last module has no following path to push it out, so it is written here.
  emit_module(&scan);
  report_out_text(out, "\n  ],\n");
}

void write_breadcrumbs(ReportOut* out, bool in_crash) {
  // In a crash the lock may be held by the thread that crashed: after a
  // bounded wait the ring is read as it stands.
  const bool locked = in_crash ? report_lock_try(&g_report_lock, kCrashLockWaitMs) : (report_lock(&g_report_lock), true);
  const uint32_t total = g_breadcrumb_write_index;
  report_out_text(out, "  \"breadcrumbs\": {\"write_idx\": ");
  report_out_u64(out, total);
  report_out_text(out, ", \"events\": [");
  // Oldest entry first. With 200 breadcrumbs logged, the loop runs from 40 to 199: slots 40 to
  // 159, then 0 to 39. With fewer than 160 it starts at 0.
  const uint32_t first = total > kBreadcrumbCount ? total - kBreadcrumbCount : 0;
  for (uint32_t i = first; i < total; i++) {
    const Breadcrumb* crumb = &g_breadcrumbs[i % kBreadcrumbCount];
    char message[kBreadcrumbMessageSize];
    memcpy(message, crumb->message, sizeof message);
    // Without the lock a slot may be read while it is being written; the forced terminator keeps
    // the read inside the copy.
    message[sizeof message - 1] = '\0';
    report_out_text(out, i == first ? "\n    {\"t_ms\": " : ",\n    {\"t_ms\": ");
    report_out_u64(out, crumb->t_ms);
    report_out_text(out, ", \"msg\": ");
    report_out_json(out, message, 384);
    report_out_text(out, "}");
  }
  report_out_text(out, "\n  ]},\n");
  if (g_has_fatal) {
    report_out_text(out, "  \"fatal\": ");
    report_out_json(out, g_fatal, 1024);
    report_out_text(out, ",\n");
  }
  // Only when the lock was really obtained: after a timed-out wait it still belongs to another
  // holder.
  if (locked) report_unlock(&g_report_lock);
}

// Writes null for a report without a crash. On x86-64 the instruction pointer and the page-fault
// error code come from the saved registers; elsewhere, or without a context, the address is 0.
void write_seh(ReportOut* out, const CrashContext* crash) {
  if (crash == nullptr) {
    report_out_text(out, "  \"seh\": null,\n");
    return;
  }
  uint64_t address = 0;
  uint64_t error_code = 0;
  const ucontext_t* context = static_cast<const ucontext_t*>(crash->ucontext);
#if defined(__x86_64__)
  if (context != nullptr) {
    address = static_cast<uint64_t>(context->uc_mcontext.gregs[REG_RIP]);
    error_code = static_cast<uint64_t>(context->uc_mcontext.gregs[REG_ERR]);
  }
#else
  (void)context;
#endif
  report_out_text(out, "  \"seh\": {\n    \"code\": ");
  report_out_i64(out, crash->signal_number);
  report_out_text(out, ",\n    \"signal\": \"");
  report_out_text(out, signal_name(crash->signal_number));
  report_out_text(out, "\",\n    \"si_code\": ");
  report_out_i64(out, crash->info != nullptr ? crash->info->si_code : 0);
  report_out_text(out, ",\n    \"address\": ");
  report_out_u64(out, address);
  report_out_text(out, ",\n    \"last_kestrel_func\": ");
  report_out_json(out, report_callstack_current(), 256);
  // For these two signals si_addr is the faulting address; for others the field is left out. The
  // kind of access is given for SIGSEGV only.
  if ((crash->signal_number == SIGSEGV || crash->signal_number == SIGBUS) && crash->info != nullptr) {
    if (crash->signal_number == SIGSEGV) {
#if defined(__x86_64__)
      // The page-fault error code: bit 1 a write, bit 4 an instruction fetch.
      const char* access = (error_code & 0x10) ? "execute" : (error_code & 0x2) ? "write" : "read";
#else
      const char* access = "unknown";
#endif
      report_out_text(out, ",\n    \"access\": \"");
      report_out_text(out, access);
      report_out_text(out, "\"");
    }
    report_out_text(out, ",\n    \"fault_addr\": ");
    report_out_u64(out, reinterpret_cast<uint64_t>(crash->info->si_addr));
  }
  report_out_text(out, "\n  },\n");
}

// `offset` and `count` must stay inside g_wram; there is no check here. `last` leaves out the
// comma that JSON forbids after the final member.
void write_byte_list(ReportOut* out, const char* label, uint32_t offset, uint32_t count, bool last) {
  report_out_text(out, label);
  report_out_text(out, "[");
  for (uint32_t i = 0; i < count; i++) {
    if (i > 0) report_out_text(out, ",");
    report_out_u64(out, g_wram[offset + i]);
  }
  report_out_text(out, last ? "]\n" : "],\n");
}

// Reads the emulated machine's globals as they are at this moment. In a crash that may be in the
// middle of an emulated instruction, so the values need not belong together.
void write_machine(ReportOut* out) {
  report_out_text(out, "  \"status\": {\n    \"frame\": ");
  report_out_i64(out, static_cast<int32_t>(g_frame_counter));
  report_out_text(out, ",\n    \"main_cycles\": ");
  report_out_u64(out, g_main_cycles);
  report_out_text(out, ",\n    \"trace_write_idx\": 0,\n    \"dbpb_write_idx\": 0\n  },\n");

  const CpuState* cpu = &g_cpu;
  report_out_text(out, "  \"cpu\": {\n    \"A\": ");
  report_out_u64(out, cpu->A);
  report_out_text(out, ", \"X\": ");
  report_out_u64(out, cpu->X);
  report_out_text(out, ", \"Y\": ");
  report_out_u64(out, cpu->Y);
  report_out_text(out, ", \"S\": ");
  report_out_u64(out, cpu->S);
  report_out_text(out, ", \"D\": ");
  report_out_u64(out, cpu->D);
  report_out_text(out, ",\n    \"DB\": ");
  report_out_u64(out, cpu->DB);
  report_out_text(out, ", \"PB\": ");
  report_out_u64(out, cpu->PB);
  report_out_text(out, ", \"P\": ");
  report_out_u64(out, cpu->P);
  report_out_text(out, ",\n    \"m_flag\": ");
  report_out_u64(out, cpu->m);
  report_out_text(out, ", \"x_flag\": ");
  report_out_u64(out, cpu->x);
  report_out_text(out, ", \"emulation\": ");
  report_out_u64(out, cpu->e);
  report_out_text(out, "\n  },\n");

  report_out_text(out, "  \"wram\": {\n");
  write_byte_list(out, "    \"GameMode_0100\": ", 0x0100, 16, false);
  write_byte_list(out, "    \"DP_0080\": ", 0x0080, 32, false);
  write_byte_list(out, "    \"DP_low_0000\": ", 0x0000, 32, false);
  write_byte_list(out, "    \"sprite_type_009E\": ", 0x009E, 12, false);
  write_byte_list(out, "    \"sprite_status_14C8\": ", 0x14C8, 12, false);
  write_byte_list(out, "    \"player_state_1925\": ", 0x1925, 32, false);
  write_byte_list(out, "    \"init_sig_7F8000\": ", 0x18000, 4, true);
  report_out_text(out, "  },\n");
}

// Lists the highest index first, so the most recent entry leads, and stops after
// kCallstackCapacity names. A missing name is written as "?".
void write_callstack(ReportOut* out) {
  const int depth = report_callstack_depth();
  report_out_text(out, "  \"kestrel_stack\": {\n    \"top\": ");
  report_out_i64(out, depth);
  report_out_text(out, ",\n    \"last_func\": ");
  report_out_json(out, report_callstack_current(), 256);
  report_out_text(out, ",\n    \"frames\": [");
  for (int i = depth - 1, listed = 0; i >= 0 && listed < kCallstackCapacity; i--, listed++) {
    if (listed > 0) report_out_text(out, ",");
    const char* name = report_callstack_name(i);
    report_out_json(out, name != nullptr ? name : "?", 256);
  }
  report_out_text(out, "]\n  },\n");
}

// Constant text that reads no state. It ends with a comma, so another section has to follow it.
void write_disabled_sections(ReportOut* out) {
  report_out_text(out,
                  "  \"stack_balance\": [],\n"
                  "  \"stack_balance_disabled\": true,\n"
                  "  \"unresolved_abandons\": {\n    \"total_hits\": 0,\n    \"distinct_sites\": 0,\n"
                  "    \"overflowed_hits\": 0,\n    \"sites\": [\n    ]\n  },\n"
                  "  \"dispatch_log\": {\"disabled\":true,\"total\":0,\"shown\":0,\"events\":[]},\n"
                  "  \"ppu_frames\": {\"disabled\":true,\"snaps\":[]},\n"
                  "  \"wram_probes\": {\"disabled\":true},\n"
                  "  \"dma_events\": {\"disabled\":true,\"events\":[]},\n"
                  "  \"trace_recent\": {\"disabled\": true},\n"
                  "  \"dbpb_recent\": {\"disabled\": true},\n"
                  "  \"scoped_tripwire\": {\"disabled\": true},\n"
                  "  \"px_tripwire\": {\"disabled\": true},\n");
}

}  // namespace

// Copies both names, so the caller's strings need not live until the report is written. The
// buffers have no lock.
void report_note_sdl_drivers(const char* video, const char* audio) {
  copy_text(g_sdl_video, sizeof g_sdl_video, video != nullptr ? video : "(none)");
  copy_text(g_sdl_audio, sizeof g_sdl_audio, audio != nullptr ? audio : "(none)");
}

//-----------------------------------------------------------------------------
// [SECTION] Threads
//-----------------------------------------------------------------------------

namespace {

// Bounds both the backtrace and the text buffer in write_frames, which grows with it: 24 * 320 is
// 7680 bytes.
constexpr int kBacktraceFrames = 24;

// The thread's name from /proc/self/task/<tid>/comm, without its newline.
void thread_name(long tid, char* out, size_t size) {
  char path[64] = "/proc/self/task/";
  // The prefix "/proc/self/task/" is 16 characters long, so the digits start at path + 16; the 6
  // bytes copied next include the terminator. Thread 1234 gives "/proc/self/task/1234/comm".
  const size_t digits = report_format_u64(static_cast<uint64_t>(tid), path + 16);
  memcpy(path + 16 + digits, "/comm", 6);
  // Leaves an empty name when the file cannot be opened or read, for example because the thread
  // has ended meanwhile.
  out[0] = '\0';
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ssize_t got;
  do {
    got = read(fd, out, size - 1);
  } while (got < 0 && errno == EINTR);
  close(fd);
  if (got <= 0) return;
  out[got] = '\0';
  if (got > 0 && out[got - 1] == '\n') out[got - 1] = '\0';
}

// Leaves the "frames" array and the thread's object open: the caller adds frames, if it has them,
// and must then write "]}".
void write_thread_head(ReportOut* out, long tid, uint64_t rip, uint64_t rsp, uint64_t rbp) {
  char name[128];
  thread_name(tid, name, sizeof name);
  report_out_text(out, "    {\"tid\":");
  report_out_i64(out, tid);
  report_out_text(out, ",\"name\":");
  report_out_json(out, name, 256);
  report_out_text(out, ",\"rip\":");
  report_out_u64(out, rip);
  report_out_text(out, ",\"rsp\":");
  report_out_u64(out, rsp);
  report_out_text(out, ",\"rbp\":");
  report_out_u64(out, rbp);
  report_out_text(out, ",\"frames\":[");
}

// The symbol lines backtrace_symbols_fd wrote into the pipe, one per frame:
// "module(symbol+offset) [address]".
void write_frames(ReportOut* out, void* const* frames, int count) {
  const int read_end = g_facts.symbol_pipe[0];
  const int write_end = g_facts.symbol_pipe[1];
  char lines[kBacktraceFrames * 320];
  size_t length = 0;
  if (read_end >= 0) {
    char drain[512];
    // Empties what an earlier, interrupted report may have left in the pipe. Old lines would shift
    // the pairing of lines and frames below.
    while (read(read_end, drain, sizeof drain) > 0) {
    }
    backtrace_symbols_fd(frames, count, write_end);
    for (;;) {
      const ssize_t got = read(read_end, lines + length, sizeof lines - 1 - length);
      // Ends on the empty pipe, where the non-blocking read fails, as well as on a full buffer,
      // where the size asked for is 0.
      if (got <= 0) break;
      length += static_cast<size_t>(got);
    }
  }
  lines[length] = '\0';
  char* line = lines;
  for (int i = 0; i < count; i++) {
    // Lines and frames are paired by order. When the text runs out early, `line` becomes null and
    // the remaining frames keep their address with "?" for the names.
    char* end = line != nullptr ? strchr(line, '\n') : nullptr;
    if (end != nullptr) *end = '\0';
    // "module(symbol+offset) [address]": the module, and the symbol when
    // the executable exports it (-rdynamic).
    char module[512] = "?";
    char symbol[256] = "?";
    if (line != nullptr && *line != '\0') {
      const char* open_paren = strchr(line, '(');
      const char* close_paren = open_paren != nullptr ? strchr(open_paren, ')') : nullptr;
      const char* module_end = open_paren != nullptr ? open_paren : strchr(line, ' ');
      const size_t module_length = module_end != nullptr ? static_cast<size_t>(module_end - line) : strlen(line);
      if (module_length > 0 && module_length < sizeof module) {
        memcpy(module, line, module_length);
        module[module_length] = '\0';
      }
      // A frame without an exported symbol reads "module(+0x1f)" and keeps "?". For
      // "./app(main+0x1f) [0x4011af]" the module is "./app" and the symbol "main+0x1f", its offset
      // included.
      if (close_paren != nullptr && close_paren > open_paren + 1 && open_paren[1] != '+') {
        const size_t symbol_length = static_cast<size_t>(close_paren - open_paren - 1);
        if (symbol_length < sizeof symbol) {
          memcpy(symbol, open_paren + 1, symbol_length);
          symbol[symbol_length] = '\0';
        }
      }
    }
    report_out_text(out, i == 0 ? "{\"i\":" : ",{\"i\":");
    report_out_i64(out, i);
    report_out_text(out, ",\"pc\":");
    report_out_u64(out, reinterpret_cast<uint64_t>(frames[i]));
    report_out_text(out, ",\"name\":");
    report_out_json(out, symbol, 256);
    report_out_text(out, ",\"file\":\"?\",\"line\":0,\"module\":");
    report_out_json(out, module, 512);
    report_out_text(out, "}");
    line = end != nullptr ? end + 1 : nullptr;
  }
}

// The last section of the report: neither way out ends with a comma. The current thread comes
// first, with the crash's registers when there are any, else zeros.
void write_threads(ReportOut* out, const CrashContext* crash) {
  const int task_dir = open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (task_dir < 0) {
    report_out_text(out, "  \"threads\": [],\n  \"threads_error\": \"snapshot_failed\"\n");
    return;
  }
  const long self = syscall(SYS_gettid);
  uint64_t rip = 0, rsp = 0, rbp = 0;
#if defined(__x86_64__)
  if (crash != nullptr && crash->ucontext != nullptr) {
    const ucontext_t* context = static_cast<const ucontext_t*>(crash->ucontext);
    rip = static_cast<uint64_t>(context->uc_mcontext.gregs[REG_RIP]);
    rsp = static_cast<uint64_t>(context->uc_mcontext.gregs[REG_RSP]);
    rbp = static_cast<uint64_t>(context->uc_mcontext.gregs[REG_RBP]);
  }
#else
  (void)crash;
#endif
  report_out_text(out, "  \"threads\": [\n");
  write_thread_head(out, self, rip, rsp, rbp);
  void* frames[kBacktraceFrames];
  // Walks the stack of the thread writing the report, so the first frames are those of the report
  // code itself, and in a crash the handler's.
  const int count = backtrace(frames, kBacktraceFrames);
  write_frames(out, frames, count);
  report_out_text(out, "]}");
  // The other threads by id: their stacks would need them stopped and
  // walked from outside.
  char entries[4096];
  for (;;) {
    // The raw system call fills a buffer on the stack; opendir would take its own from the heap,
    // which a crash may have left broken.
    const long got = syscall(SYS_getdents64, task_dir, entries, sizeof entries);
    if (got <= 0) break;
    for (long at = 0; at < got;) {
      const dirent64* entry = reinterpret_cast<const dirent64*>(entries + at);
      at += entry->d_reclen;
      long tid = 0;
      const char* c = entry->d_name;
      for (; *c >= '0' && *c <= '9'; c++) tid = tid * 10 + (*c - '0');
      // Skips "." and "..", which are not numbers, and the current thread, which is already
      // listed.
      if (*c != '\0' || c == entry->d_name || tid == self) continue;
      report_out_text(out, ",\n");
      write_thread_head(out, tid, 0, 0, 0);
      report_out_text(out, "]}");
    }
  }
  close(task_dir);
  report_out_text(out, "\n  ]\n");
}

//-----------------------------------------------------------------------------
// [SECTION] post_mortem and the minimal report
//-----------------------------------------------------------------------------

// The thread writing the report, so two crashing threads write one after
// the other.
std::atomic<long> g_writer{0};
constexpr int kWriterWaitMs = 5000;

// Replaces the file of an earlier run. The open fails when the last part of the path is a symbolic
// link.
int open_report(const char* path) {
  return open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0644);
}

void say_cannot_write(const char* path) {
  // Saved first, because the writes below may change errno.
  const int error = errno;
  report_say("[post_mortem] cannot write ");
  report_say(path);
  report_say(": ");
  // Returns a fixed, untranslated string, or null for an unknown number, without the heap or
  // locale work strerror may do.
  const char* text = strerrordesc_np(error);
  report_say(text != nullptr ? text : "unknown error");
  report_say("\n");
}

// Copies the report to "./crash_report_<UTC time>.json".
void preserve_copy() {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  char stamp[24];
  report_format_utc(now.tv_sec, false, stamp);
  char path[64] = "./crash_report_";
  const size_t prefix = strlen(path);
  const size_t stamp_length = strlen(stamp);
  memcpy(path + prefix, stamp, stamp_length);
  memcpy(path + prefix + stamp_length, ".json", 6);
  const int from = open(kRunReportName, O_RDONLY | O_CLOEXEC);
  if (from < 0) return;
  const int to = open_report(path);
  if (to < 0) {
    close(from);
    return;
  }
  char chunk[4096];
  bool ok = true;
  for (;;) {
    const ssize_t got = read(from, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    if (!report_write_all(to, chunk, static_cast<size_t>(got))) {
      ok = false;
      break;
    }
  }
  close(from);
  // Some file systems report a failed write only at close, so its result counts too.
  if (close(to) != 0) ok = false;
  if (!ok) {
    unlink(path);
    return;
  }
  report_say("[post_mortem] crash report preserved: ");
  report_say(path);
  report_say("\n");
}

}  // namespace

// If the thread that is writing crashes and comes here again, it finds its own id, does not wait,
// and starts the file over. Any other thread waits for the writer, about 5 seconds at most, and
// then gives up without touching the file.
void post_mortem(const char* reason, const CrashContext* crash) {
  const long self = syscall(SYS_gettid);
  long expected = 0;
  for (int waited = 0; !g_writer.compare_exchange_strong(expected, self); waited++) {
    if (expected == self || waited >= kWriterWaitMs) break;
    // A failed exchange stores the current holder in `expected`; it must be 0 again or the next
    // try would replace the other thread's id.
    expected = 0;
    const timespec one_ms = {0, 1000000};
    nanosleep(&one_ms, nullptr);
  }
  const bool owner = expected == 0 || expected == self;
  if (!owner) {
    // The report's buffer is the writer's: a second writer would tear it.
    report_say("[post_mortem] another thread is still writing the report\n");
    return;
  }
  // Only outside a crash: the calls in there are not meant for a signal handler. A crash report
  // uses whatever was gathered before.
  if (crash == nullptr) report_prepare();
  const int fd = open_report(kRunReportName);
  if (fd < 0) {
    say_cannot_write(kRunReportName);
  } else {
    static ReportOut out;  // not on the stack: a crashed thread's stack may be nearly full
    report_out_open(&out, fd);
    write_head(&out, reason);
    write_build(&out);
    write_os(&out);
    write_sdl(&out);
    section_hook("modules");
    write_modules(&out);
    section_hook("breadcrumbs");
    write_breadcrumbs(&out, crash != nullptr);
    write_seh(&out, crash);
    section_hook("machine");
    write_machine(&out);
    write_callstack(&out);
    write_disabled_sections(&out);
    section_hook("threads");
    write_threads(&out, crash);
    report_out_text(&out, "}\n");
    const bool written = report_out_flush(&out);
    if (close(fd) != 0 || !written) say_cannot_write(kRunReportName);
    // Runs while this thread is still the writer, so no waiting thread can truncate the report
    // before it has been copied.
    if (crash != nullptr || g_has_fatal) preserve_copy();
  }
  if (owner) g_writer.store(0);
}

// Truncates whatever a full report had written so far and marks the result "incomplete". It does
// not wait for g_writer, so the caller must make sure that no other thread is still writing. It
// has its own static buffer, apart from post_mortem's, and makes no copy.
void report_write_minimal(const char* reason, int signal_number, const char* ended_by) {
  const int fd = open_report(kRunReportName);
  if (fd < 0) {
    say_cannot_write(kRunReportName);
    return;
  }
  static ReportOut out;
  report_out_open(&out, fd);
  write_head(&out, reason);
  write_build(&out);
  report_out_text(&out, "  \"os\": {\"platform\": \"linux\"},\n  \"incomplete\": true,\n  \"ended_by\": ");
  report_out_json(&out, ended_by, 128);
  report_out_text(&out, ",\n  \"seh\": {\"code\": ");
  report_out_i64(&out, signal_number);
  report_out_text(&out, ", \"signal\": \"");
  report_out_text(&out, signal_name(signal_number));
  report_out_text(&out, "\", \"last_kestrel_func\": ");
  report_out_json(&out, report_callstack_current(), 256);
  report_out_text(&out, "}\n}\n");
  report_out_flush(&out);
  close(fd);
}

// Builds the line in a local ReportOut on descriptor 2, so it shares no buffer with a report being
// written. The flush at the end is needed to send out text still held in the buffer.
void report_print_cpu() {
  const CpuState* cpu = &g_cpu;
  ReportOut out;
  report_out_open(&out, 2);
  report_out_text(&out, "  CpuState: A=");
  report_out_hex(&out, cpu->A, 4);
  report_out_text(&out, " X=");
  report_out_hex(&out, cpu->X, 4);
  report_out_text(&out, " Y=");
  report_out_hex(&out, cpu->Y, 4);
  report_out_text(&out, " S=");
  report_out_hex(&out, cpu->S, 4);
  report_out_text(&out, " D=");
  report_out_hex(&out, cpu->D, 4);
  report_out_text(&out, " DB=");
  report_out_hex(&out, cpu->DB, 2);
  report_out_text(&out, " PB=");
  report_out_hex(&out, cpu->PB, 2);
  report_out_text(&out, " P=");
  report_out_hex(&out, cpu->P, 2);
  report_out_text(&out, " m=");
  report_out_u64(&out, cpu->m);
  report_out_text(&out, " x=");
  report_out_u64(&out, cpu->x);
  report_out_text(&out, " e=");
  report_out_u64(&out, cpu->e);
  report_out_text(&out, "\n");
  report_out_flush(&out);
}

// Private to host/diag: the report's writer, which a signal handler may use.
//
// `ReportOut` is a fixed buffer in front of a file descriptor; numbers are
// formatted by hand, because the C library's printf family may take locks
// and allocate.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "host/diag/run_report.h"

struct ReportOut {
  int fd;
  size_t used;
  bool failed;
  char buffer[4096];
};

void report_out_open(ReportOut* out, int fd);
void report_out_bytes(ReportOut* out, const char* bytes, size_t length);
void report_out_text(ReportOut* out, const char* text);
void report_out_u64(ReportOut* out, uint64_t value);
void report_out_i64(ReportOut* out, int64_t value);
// The decimal digits of `value` into `out` (21 bytes), terminated; the length.
size_t report_format_u64(uint64_t value, char* out);
// `value` as `digits` upper-case hex digits.
void report_out_hex(ReportOut* out, uint64_t value, int digits);
// `text` escaped into a buffer of `size` (report_json_escape), between quotes.
void report_out_json(ReportOut* out, const char* text, size_t size);
// Writes what is buffered; false once any write failed.
bool report_out_flush(ReportOut* out);

// Writes all of `length` bytes with write(2), through EINTR.
bool report_write_all(int fd, const char* bytes, size_t length);
// The same for a NUL-terminated text, on standard error.
void report_say(const char* text);

// The UTC time of `seconds` as "%Y-%m-%dT%H:%M:%SZ" (`iso` true) or
// "%Y%m%d_%H%M%S" into `out` of at least 21 bytes.
void report_format_utc(int64_t seconds, bool iso, char* out);

// A spin lock that a signal handler may try: `report_lock_try` gives up
// after about `wait_ms` milliseconds.
struct ReportLock {
  std::atomic<int> held;
};
void report_lock(ReportLock* lock);
bool report_lock_try(ReportLock* lock, int wait_ms);
void report_unlock(ReportLock* lock);

// The breadcrumb ring's lock, for the tests that crash while it is held.
ReportLock* report_breadcrumb_lock_for_tests();
// Called between the report's sections (null: nothing), for the tests that
// fault or hang inside the writer.
extern void (*g_report_section_hook_for_tests)(const char* section);

// A minimal report (reason, time, build, the signals) for when the full one
// could not be finished: a fault inside the writer or a writer that hangs.
// `ended_by` says which ("nested fault", "alarm").
void report_write_minimal(const char* reason, int signal_number, const char* ended_by);

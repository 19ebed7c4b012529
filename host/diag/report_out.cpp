// The report's async-signal-safe pieces: the buffered writer, number and
// time formatting, the JSON escape and the spin lock.
#include <errno.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "host/diag/diag_internal.h"

// A write may take part of the data, so the loop continues after what was taken: 60 of 100 bytes
// leaves 40. An interrupted call is repeated; a result of 0 counts as failure, which rules out an
// endless loop.
bool report_write_all(int fd, const char* bytes, size_t length) {
  while (length > 0) {
    const ssize_t put = write(fd, bytes, length);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    bytes += put;
    length -= static_cast<size_t>(put);
  }
  return true;
}

void report_say(const char* text) { report_write_all(2, text, strlen(text)); }

void report_out_open(ReportOut* out, int fd) {
  out->fd = fd;
  out->used = 0;
  // A negative descriptor makes the writer discard its output instead of failing at each call.
  out->failed = fd < 0;
}

// The buffer is emptied even on failure, so `report_out_bytes` finds room again and its loop ends.
// `failed` stays set until the next open.
bool report_out_flush(ReportOut* out) {
  if (!out->failed && out->used > 0 && !report_write_all(out->fd, out->buffer, out->used)) out->failed = true;
  out->used = 0;
  return !out->failed;
}

// Flushes only when the buffer is full, so the caller must flush once more at the end.
void report_out_bytes(ReportOut* out, const char* bytes, size_t length) {
  while (length > 0) {
    if (out->used == sizeof out->buffer) report_out_flush(out);
    const size_t room = sizeof out->buffer - out->used;
    const size_t take = length < room ? length : room;
    memcpy(out->buffer + out->used, bytes, take);
    out->used += take;
    bytes += take;
    length -= take;
  }
}

void report_out_text(ReportOut* out, const char* text) { report_out_bytes(out, text, strlen(text)); }

// `out` needs 21 bytes: 20 digits for the largest value and the terminator. Digits fill the
// scratch buffer from its end, so 507 takes the last three places; the do loop makes 0 come out as
// "0".
size_t report_format_u64(uint64_t value, char* out) {
  char digits[20];
  size_t count = 0;
  do {
    digits[sizeof digits - 1 - count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  memcpy(out, digits + sizeof digits - count, count);
  out[count] = '\0';
  return count;
}

void report_out_u64(ReportOut* out, uint64_t value) {
  char digits[21];
  report_out_bytes(out, digits, report_format_u64(value, digits));
}

void report_out_i64(ReportOut* out, int64_t value) {
  if (value < 0) {
    report_out_bytes(out, "-", 1);
    // Negates in unsigned arithmetic, as the smallest int64_t has no positive counterpart.
    report_out_u64(out, ~static_cast<uint64_t>(value) + 1);
  } else {
    report_out_u64(out, static_cast<uint64_t>(value));
  }
}

// Fixed width, at most 16 digits: 0x1A3 gives "01A3" with four and "A3" with two.
void report_out_hex(ReportOut* out, uint64_t value, int digits) {
  char text[16];
  for (int i = digits - 1; i >= 0; i--) {
    text[i] = "0123456789ABCDEF"[value & 15];
    value >>= 4;
  }
  report_out_bytes(out, text, static_cast<size_t>(digits));
}

void report_json_escape(const char* text, char* out, size_t size) {
  size_t used = 0;
  if (size < 8) {
    if (size > 0) out[0] = '\0';
    return;
  }
  // Starting no later than size - 7 leaves room for the longest escape, six bytes, and the
  // terminator. Long text is thus cut between escapes, not inside one.
  for (const unsigned char* next = reinterpret_cast<const unsigned char*>(text != nullptr ? text : "");
       *next != '\0' && used <= size - 7; next++) {
    const unsigned char c = *next;
    if (c == '\\' || c == '"') {
      out[used++] = '\\';
      out[used++] = static_cast<char>(c);
    } else if (c == '\n' || c == '\r' || c == '\t') {
      out[used++] = '\\';
      out[used++] = c == '\n' ? 'n' : c == '\r' ? 'r' : 't';
    } else if (c < 32) {
      memcpy(out + used, "\\u00", 4);
      out[used + 4] = "0123456789abcdef"[c >> 4];
      out[used + 5] = "0123456789abcdef"[c & 15];
      used += 6;
    } else {
      out[used++] = static_cast<char>(c);
    }
  }
  out[used] = '\0';
}

void report_out_json(ReportOut* out, const char* text, size_t size) {
  char escaped[2048];
  if (size > sizeof escaped) size = sizeof escaped;
  report_json_escape(text, escaped, size);
  report_out_bytes(out, "\"", 1);
  report_out_text(out, escaped);
  report_out_bytes(out, "\"", 1);
}

namespace {

void put_number(char* at, int64_t value, int digits) {
  for (int i = digits - 1; i >= 0; i--) {
    at[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

}  // namespace

void report_format_utc(int64_t seconds, bool iso, char* out) {
  // Days since 1970-01-01 to a civil date (the proleptic Gregorian
  // calendar), without gmtime and its time-zone lock.
  int64_t days = seconds / 86400;
  int64_t rest = seconds % 86400;
  // Division truncates toward zero, so times before 1970 need a borrow: -1 becomes day -1, second
  // 86399, which is 23:59:59.
  if (rest < 0) {
    rest += 86400;
    days--;
  }
  // Counts from 0000-03-01 instead; with years starting in March the leap day comes last. Day 0
  // becomes 719468: era 4, year 369 of it, day 306, month index 10, hence 1 January 1970.
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t day_of_era = days - era * 146097;
  const int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const int64_t month_index = (5 * day_of_year + 2) / 153;
  const int64_t day = day_of_year - (153 * month_index + 2) / 5 + 1;
  const int64_t month = month_index < 10 ? month_index + 3 : month_index - 9;
  const int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  // The layouts have four year digits. The copied lengths, here and below, include the terminator.
  if (year < 0 || year > 9999) {
    memcpy(out, iso ? "?" : "unknown", iso ? 2 : 8);
    return;
  }
  if (iso) {
    memcpy(out, "0000-00-00T00:00:00Z", 21);
    put_number(out, year, 4);
    put_number(out + 5, month, 2);
    put_number(out + 8, day, 2);
    put_number(out + 11, rest / 3600, 2);
    put_number(out + 14, rest / 60 % 60, 2);
    put_number(out + 17, rest % 60, 2);
  } else {
    memcpy(out, "00000000_000000", 16);
    put_number(out, year, 4);
    put_number(out + 4, month, 2);
    put_number(out + 6, day, 2);
    put_number(out + 9, rest / 3600, 2);
    put_number(out + 11, rest / 60 % 60, 2);
    put_number(out + 13, rest % 60, 2);
  }
}

void report_lock(ReportLock* lock) {
  int expected = 0;
  while (!lock->held.compare_exchange_weak(expected, 1, std::memory_order_acquire)) {
    // A failed exchange stores the value it saw in `expected`; left at 1, the next try would
    // succeed on a held lock.
    expected = 0;
    sched_yield();
  }
}

// Tries wait_ms + 1 times with a sleep of about 1 ms between, so 0 means a single try.
bool report_lock_try(ReportLock* lock, int wait_ms) {
  for (int waited = 0;; waited++) {
    int expected = 0;
    if (lock->held.compare_exchange_strong(expected, 1, std::memory_order_acquire)) return true;
    if (waited >= wait_ms) return false;
    const timespec one_ms = {0, 1000000};
    nanosleep(&one_ms, nullptr);
  }
}

void report_unlock(ReportLock* lock) { lock->held.store(0, std::memory_order_release); }

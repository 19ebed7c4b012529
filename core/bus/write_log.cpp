// Index of this file:
// [SECTION] Settings
// [SECTION] Address write log
// [SECTION] Per-call write log
#include "core/bus/write_log.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/bus/bus.h"
#include "core/cpu/interp.h"
#include "core/machine/address.h"
#include "core/machine/machine.h"
#include "host/base/callstack.h"
#include "host/base/env_switch.h"

// Only the unread bit is set at start, so the first wlog_cpu_write or wlog_watching loads the
// address settings; without an address log or a running call the value then drops to 0.
uint8_t g_wlog_active = kWlogUnread;
void (*g_wlog_history_printer)(int32_t count, FILE* file) = nullptr;

namespace {

constexpr size_t kPathMax = 511;
constexpr uint64_t kDefaultCap = 2000000;
constexpr int kDefaultMaxCalls = 3;
constexpr char kDefaultPrefix[] = "vram_payload_handler_M";
constexpr int32_t kHaltHistorySteps = 512;
constexpr int kHaltExitCode = 42;

// ---------------------------------------------------------------------------
// [SECTION] Settings
// ---------------------------------------------------------------------------

struct AddressLog {
  FILE* file;
  // Both bounds are inclusive and compared without the bank: with low 2100, a write to 00:2100 and
  // one to 80:2100 both match.
  uint16_t low, high;
  uint64_t cap;
  // Counts every write in range, also those past the cap, which are counted but not printed.
  uint64_t matched;
  bool state;
  int32_t halt_offset;  // -1: no halt
  // A threshold, not an exact match: with 80 here, a byte of 80 or FF stops the program and 7F
  // does not.
  uint8_t halt_value;
};

// Holds the settings and the call being recorded. The registers and the name are saved when the
// call begins and kept until its first write, because only then is it known that the call deserves
// a header.
struct CallLog {
  bool read;
  FILE* file;
  int max_calls;
  // Rises when a call that wrote something ends. It is also the number printed in the CALL and
  // EXIT lines, so the first logged call is 0.
  int logged_calls;
  bool active;
  bool in_call;
  // Doubles as the sign that the call has written something; wlog_call_end counts the call only
  // when this is set.
  bool header_written;
  bool prefix_read;
  char prefix[80];
  uint16_t a, x, y;
  uint8_t m, xf, db, pb;
  char name[80];
};

AddressLog g_address{};
CallLog g_call{};

// Base 0 lets the prefix choose the notation: "0x10" is 16, "010" is 8. Text after the digits is
// ignored, while text without digits or a number that overflows gives the fallback. errno is
// cleared first because strtoull sets it on overflow but never resets it.
uint64_t number_or(const char* text, uint64_t fallback) {
  if (text == nullptr || text[0] == '\0') return fallback;
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = strtoull(text, &end, 0);
  return end == text || errno != 0 ? fallback : value;
}

// Two hexadecimal numbers and the rest, split at the first two colons.
bool split_range(const char* text, unsigned long* low, unsigned long* high, const char** rest) {
  // "2100:213F:out.txt" gives 0x2100, 0x213F and "out.txt". Further colons stay part of the rest.
  // On false the numbers may already be changed, so the caller must not use them.
  char* end = nullptr;
  *low = strtoul(text, &end, 16);
  if (end == text || *end != ':') return false;
  const char* second = end + 1;
  *high = strtoul(second, &end, 16);
  if (end == second || *end != ':') return false;
  *rest = end + 1;
  return true;
}

// Mode "w" empties an existing log. On failure the reason goes to stderr and the caller gets null,
// which it takes as the log being off.
FILE* open_log(const char* variable, const char* path, bool unbuffered) {
  FILE* file = fopen(path, "w");
  if (file == nullptr) {
    fprintf(stderr, "%s: cannot open '%s': %s; the log is off\n", variable, path, strerror(errno));
    return nullptr;
  }
  // setvbuf must come before any other operation on the stream. Without a buffer, each line has
  // left the program even if it dies right after.
  if (unbuffered) setvbuf(file, nullptr, _IONBF, 0);
  return file;
}

}  // namespace

// ---------------------------------------------------------------------------
// [SECTION] Address write log
// ---------------------------------------------------------------------------

void wlog_addr_init() {
  // The unread bit goes first and stays cleared even if the log cannot be opened, so the settings
  // are not read again on every write. The bit of a running call is left alone.
  g_wlog_active &= static_cast<uint8_t>(~(kWlogUnread | kWlogAddressOn));
  g_address = AddressLog{};
  // Zero would be a valid WRAM offset, so the cleared struct needs an explicit -1 here.
  g_address.halt_offset = -1;
  const char* text = env_text("BRINDLE_WLOG_ADDR");
  unsigned long low = 0, high = 0;
  const char* path = nullptr;
  if (text != nullptr && split_range(text, &low, &high, &path) && path[0] != '\0') {
    if (strlen(path) > kPathMax) {
      fprintf(stderr, "BRINDLE_WLOG_ADDR: the path is longer than %zu characters; the log is off\n", kPathMax);
    } else if ((g_address.file = open_log("BRINDLE_WLOG_ADDR", path, true)) != nullptr) {
      g_address.low = static_cast<uint16_t>(low);
      g_address.high = static_cast<uint16_t>(high);
      g_wlog_active |= kWlogAddressOn;
    }
  }
  g_address.cap = number_or(env_text("BRINDLE_WLOG_ADDR_CAP"), kDefaultCap);
  g_address.state = env_presence("BRINDLE_WLOG_STATE");
  // "1F00:80" stops on a byte of at least 0x80 at WRAM offset 0x1F00. A missing number or an
  // offset beyond WRAM leaves halt_offset at -1, hence no halt.
  if (const char* halt = env_text("BRINDLE_WLOG_ADDR_HALT")) {
    char* end = nullptr;
    const unsigned long offset = strtoul(halt, &end, 16);
    if (end != halt && *end == ':') {
      const char* second = end + 1;
      const unsigned long value = strtoul(second, &end, 16);
      if (end != second && offset < kWramSize) {
        g_address.halt_offset = static_cast<int32_t>(offset);
        g_address.halt_value = static_cast<uint8_t>(value);
      }
    }
  }
}

namespace {

// Registers and direct-page words, read without side effects: with D in the
// I/O page a read through the bus would change the machine.
void write_state(FILE* file) {
  const CpuState& cpu = g_cpu;
  // The sum is cut to 16 bits, so direct-page reads wrap inside bank 0: D=FFF0 with offset 36
  // reads 0026.
  const auto byte = [&cpu](uint16_t offset) {
    return static_cast<unsigned>(snes_cpu_peek8(&cpu, 0, static_cast<uint16_t>(cpu.D + offset)));
  };
  const auto word = [&byte](uint16_t offset) { return byte(offset) | byte(static_cast<uint16_t>(offset + 1)) << 8; };
  // p34 is a 24-bit pointer printed bank first: the bytes 00 80 7E at 34 to 36 appear as 7E8000.
  fprintf(file,
          " A=%04X X=%04X Y=%04X S=%04X D=%04X DB=%02X M=%u Xf=%u IPC=%06X p34=%02X%04X p38=%04X p3C=%04X p3E=%04X "
          "p42=%02X p46=%02X p4A=%02X p4E=%02X p52=%02X p53=%02X p54=%04X p56=%02X p57=%02X",
          cpu.A, cpu.X, cpu.Y, cpu.S, cpu.D, cpu.DB, cpu.m, cpu.x, g_interp_current_pc & 0xFFFFFF, byte(0x36),
          word(0x34), word(0x38), word(0x3C), word(0x3E), byte(0x42), byte(0x46), byte(0x4A), byte(0x4E), byte(0x52),
          byte(0x53), word(0x54), byte(0x56), byte(0x57));
}

// Checks both bytes of a word. When 8012 is written one byte below the watched offset, the high
// byte 80 lands on it and is the one compared. Addresses outside WRAM have a negative offset and
// never halt.
void halt_check(uint8_t bank, uint16_t address, uint16_t value, int width) {
  const int32_t offset = snes_wram_offset(bank, address);
  if (offset < 0) return;
  int byte = -1;
  if (offset == g_address.halt_offset) {
    byte = value & 0xFF;
  } else if (width == 2 && offset + 1 == g_address.halt_offset) {
    byte = value >> 8;
  }
  if (byte < 0 || byte < g_address.halt_value) return;
  const char* function = report_callstack_current();
  fprintf(stderr,
          "[wlog_addr] HALT: write of %02X to g_ram[%04lX] at frame=%d func=%s IPC=%06X -- exiting for post-mortem\n",
          byte, static_cast<long>(g_address.halt_offset), static_cast<int>(g_frame_counter),
          function != nullptr ? function : "?", g_interp_current_pc & 0xFFFFFF);
  if (g_wlog_history_printer != nullptr) g_wlog_history_printer(kHaltHistorySteps, stderr);
  // Writes out all open logs, including the buffered per-call log, before exit starts running its
  // handlers.
  fflush(nullptr);
  exit(kHaltExitCode);
}

}  // namespace

void wlog_addr_record(uint8_t bank, uint16_t address, uint16_t value, int width) {
  if (g_address.file == nullptr || address < g_address.low || address > g_address.high) return;
  // With a cap of 2 the first two matches are printed and the third returns here. Returning also
  // skips the halt check, so only a logged write can stop the program.
  if (g_address.matched++ >= g_address.cap) return;
  const char* function = report_callstack_current();
  // Two hex digits for each byte of width; the mask keeps a stray high byte out of a one-byte
  // write.
  fprintf(g_address.file, "f%-6u %02X:%04X=%0*X w%d %s", g_frame_counter, bank, address, 2 * width,
          width == 1 ? value & 0xFF : value, width, function != nullptr ? function : "?");
  if (g_address.state) write_state(g_address.file);
  fputc('\n', g_address.file);
  // Comes after the newline, so the line of the write that halts is complete in the log.
  if (g_address.halt_offset >= 0) halt_check(bank, address, value, width);
}

// ---------------------------------------------------------------------------
// [SECTION] Per-call write log
// ---------------------------------------------------------------------------

void wlog_call_init() {
  // The flag is set before the file is opened, so a failed open is reported once and not tried
  // again until wlog_reset_for_tests.
  if (g_call.read) return;
  g_call.read = true;
  const char* path = env_text("BRINDLE_WLOG");
  if (path != nullptr && path[0] != '\0') g_call.file = open_log("BRINDLE_WLOG", path, false);
  g_call.max_calls = static_cast<int>(number_or(env_text("BRINDLE_WLOG_MAXCALLS"), kDefaultMaxCalls));
}

bool wlog_call_armed() {
  wlog_call_init();
  return g_call.file != nullptr && g_call.logged_calls < g_call.max_calls;
}

namespace {

// Copies the prefix on first use and cuts it to 79 characters; later changes of the variable have
// no effect until the reset.
const char* call_prefix() {
  if (!g_call.prefix_read) {
    g_call.prefix_read = true;
    const char* prefix = env_text("BRINDLE_WLOG_FUNC_PREFIX");
    snprintf(g_call.prefix, sizeof g_call.prefix, "%s",
             prefix != nullptr && prefix[0] != '\0' ? prefix : kDefaultPrefix);
  }
  return g_call.prefix;
}

const CallstackCallLog kCallLog = {wlog_call_armed, call_prefix, wlog_call_begin, wlog_call_end};

// The call stack reaches the per-call log through this table.
const bool g_call_log_installed = (g_callstack_call_log = &kCallLog, true);

}  // namespace

// Saves the entry state but prints nothing, so a call without writes leaves no trace. Once the
// limit is reached it clears the active bit instead, and wlog_cpu_write stops passing writes on to
// this log.
void wlog_call_begin(const char* name) {
  wlog_call_init();
  if (g_call.file == nullptr) return;
  if (g_call.logged_calls >= g_call.max_calls) {
    g_call.active = false;
    g_wlog_active &= static_cast<uint8_t>(~kWlogCallActive);
    return;
  }
  g_call.a = g_cpu.A;
  g_call.x = g_cpu.X;
  g_call.y = g_cpu.Y;
  g_call.m = g_cpu.m ? 1 : 0;
  g_call.xf = g_cpu.x ? 1 : 0;
  g_call.db = g_cpu.DB;
  g_call.pb = g_cpu.PB;
  snprintf(g_call.name, sizeof g_call.name, "%s", name);
  g_call.in_call = true;
  g_call.header_written = false;
  g_call.active = true;
  g_wlog_active |= kWlogCallActive;
}

void wlog_call_record(uint8_t bank, uint16_t address, uint16_t value, int width) {
  if (!g_call.active || g_call.file == nullptr) return;
  if (!g_call.header_written) {
    g_call.header_written = true;
    fprintf(g_call.file, "# CALL %d %s A=%04X X=%04X Y=%04X M=%d Xf=%d DB=%02X PB=%02X\n", g_call.logged_calls,
            g_call.name, g_call.a, g_call.x, g_call.y, g_call.m, g_call.xf, g_call.db, g_call.pb);
  }
  fprintf(g_call.file, "%02X:%04X=%0*X w%d\n", bank, address, 2 * width, width == 1 ? value & 0xFF : value, width);
}

void wlog_call_end() {
  if (!g_call.in_call) return;
  g_call.in_call = false;
  g_call.active = false;
  g_wlog_active &= static_cast<uint8_t>(~kWlogCallActive);
  // A call that wrote nothing returns before the count rises, so it does not use up one of the
  // allowed calls.
  if (!g_call.header_written || g_call.file == nullptr) return;
  fprintf(g_call.file, "# EXIT %d A=%04X X=%04X Y=%04X M=%d Xf=%d DB=%02X\n", g_call.logged_calls, g_cpu.A, g_cpu.X,
          g_cpu.Y, g_cpu.m ? 1 : 0, g_cpu.x ? 1 : 0, g_cpu.DB);
  // Raised only after the EXIT line, so that CALL and EXIT carry the same number.
  g_call.logged_calls++;
  fflush(g_call.file);
}

// ---------------------------------------------------------------------------
// The write paths' entry
// ---------------------------------------------------------------------------

void wlog_cpu_write(uint8_t bank, uint16_t address, uint16_t value, int width) {
  // The per-call record comes before the address record because the latter may end the program,
  // and the halting write would then be missing from this log. The address bit is tested after the
  // settings are read, so the very first write is logged too.
  if (g_wlog_active & kWlogCallActive) wlog_call_record(bank, address, value, width);
  if (g_wlog_active & kWlogUnread) wlog_addr_init();
  if (g_wlog_active & kWlogAddressOn) wlog_addr_record(bank, address, value, width);
}

bool wlog_watching() {
  if (g_wlog_active & kWlogUnread) wlog_addr_init();
  wlog_call_init();
  return (g_wlog_active & kWlogAddressOn) != 0 || g_call.file != nullptr;
}

// The files are closed before the structs are cleared, since the structs hold the only handles to
// them. Setting the unread bit makes the next write load the settings again.
void wlog_reset_for_tests() {
  if (g_address.file != nullptr) fclose(g_address.file);
  if (g_call.file != nullptr) fclose(g_call.file);
  g_address = AddressLog{};
  g_call = CallLog{};
  g_wlog_active = kWlogUnread;
  (void)g_call_log_installed;
}

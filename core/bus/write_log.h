// Write logs: which code wrote a byte, while the game runs.
//
// The address write log (BRINDLE_WLOG_ADDR=lo:hi:path) records every CPU
// write whose 16-bit address lies in lo..hi, in any bank, with the frame, the
// value and the running function of the diagnostic call stack
// (host/base/callstack.h); BRINDLE_WLOG_STATE adds the registers and a few
// direct-page words, BRINDLE_WLOG_ADDR_HALT=offset:value stops the program
// (exit code 42) when a logged write puts a byte of at least the value into
// WRAM at the offset. The per-call write log (BRINDLE_WLOG=path) records all
// CPU writes of the first BRINDLE_WLOG_MAXCALLS calls that write anything of
// functions whose names begin with BRINDLE_WLOG_FUNC_PREFIX.
//
// Both are fed by the CPU bus's byte and word writes (core/bus/bus.h) and by
// the interpreter bridge's, which take their long way while a log is set.
// With both logs off a write costs one test of `g_wlog_active`. A log file
// that cannot be opened is reported once, and its log stays off.
#pragma once

#include <cstdint>
#include <cstdio>

// Bit 0: the address log's settings are unread; bit 1: the address log is
// on; bit 2: a per-call log is recording a call.
inline constexpr uint8_t kWlogUnread = 1;
inline constexpr uint8_t kWlogAddressOn = 2;
inline constexpr uint8_t kWlogCallActive = 4;
extern uint8_t g_wlog_active;

// Prints the interpreter's last `count` steps; set by the interpreter bridge.
extern void (*g_wlog_history_printer)(int32_t count, FILE* file);

// What a CPU write does for the logs, before the write itself: `value` holds
// the byte (width 1) or the word (width 2).
void wlog_cpu_write(uint8_t bank, uint16_t address, uint16_t value, int width);

// True when a write log is set up (the address log on, or a per-call log
// file open), after reading the settings if they were unread: the bridge then
// sends its writes the long way.
bool wlog_watching();

void wlog_addr_init();
void wlog_addr_record(uint8_t bank, uint16_t address, uint16_t value, int width);
void wlog_call_init();
bool wlog_call_armed();
void wlog_call_begin(const char* name);
void wlog_call_record(uint8_t bank, uint16_t address, uint16_t value, int width);
void wlog_call_end();

// Forgets every setting and closes the files, for tests that change the
// variables between runs.
void wlog_reset_for_tests();

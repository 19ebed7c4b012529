// The diagnostic call stack: the names of the translated functions and
// interpreter spans that are running, innermost on top.
//
// The interpreter bridge and the translated game code push a name on entry
// and pop it on return; the crash reports print the stack. Names are not
// copied, so a pushed text must outlive its entry. The stack holds 64 names;
// a push onto a full stack only changes the current-function name. The frame
// driver empties it at every frame start. Main thread only.
//
// A push onto a full stack with BRINDLE_STACK_CAP_ABORT set prints the stack
// and aborts, for a hunt after runaway nesting.
#pragma once

inline constexpr int kCallstackCapacity = 64;

// The per-call write log's side of a push and a pop (core/bus/write_log.h,
// which installs it): a push of a function whose name begins with the prefix
// starts a logged call while none runs and the log is armed; the pop back to
// the depth it started at ends it.
struct CallstackCallLog {
  bool (*armed)();
  const char* (*prefix)();
  void (*begin)(const char* name);
  void (*end)();
};
extern const CallstackCallLog* g_callstack_call_log;

// Pushes a name; it becomes the current-function name.
void report_callstack_push(const char* name);
// Pops the top name; the current-function name becomes the new top, or
// "(none)" once the stack is empty.
void report_callstack_pop();
// Empties the stack.
void report_callstack_clear();
// Names on the stack, 0..64.
int report_callstack_depth();
// The name stored at `index` (0 the bottom, depth - 1 the top), or null.
const char* report_callstack_name(int index);
// The name of the running function, "(none)" when nothing is running.
const char* report_callstack_current();
// Puts a saved current-function name back (null means "(none)").
void report_callstack_set_current(const char* name);
// "Kestrel call stack (%d deep):" and one line per name, top first, on
// standard error.
void report_callstack_print();

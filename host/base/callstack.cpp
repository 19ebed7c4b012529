/*
 * Keeps a fixed array of name pointers for the functions now running, and starts or ends a logged
 * call as names are pushed and popped. A push stores its name before offering it to the log, and a
 * pop looks for the end of a logged call before it lowers the depth. The current name is held
 * apart from the array, so it can differ from the top entry.
 */
#include "host/base/callstack.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/base/env_switch.h"

const CallstackCallLog* g_callstack_call_log = nullptr;

namespace {

constexpr const char* kNone = "(none)";

const char* g_names[kCallstackCapacity] = {};
int g_depth = 0;
const char* g_current = kNone;
int g_trigger_depth = -1;  // depth the logged call was pushed at, -1 while none is logged

void start_logged_call(const char* name, int depth_before) {
  const CallstackCallLog* log = g_callstack_call_log;
  if (log == nullptr || g_trigger_depth >= 0 || !log->armed()) return;
  const char* prefix = log->prefix();
  if (name == nullptr || strncmp(name, prefix, strlen(prefix)) != 0) return;
  g_trigger_depth = depth_before;
  log->begin(name);
}

}  // namespace

void report_callstack_push(const char* name) {
  if (g_depth < kCallstackCapacity) {
    g_names[g_depth++] = name;
    start_logged_call(name, g_depth - 1);
  } else if (env_presence("BRINDLE_STACK_CAP_ABORT")) {
    std::fprintf(stderr, "\n[kestrel-stack-cap] next=%s depth=%d\n", name != nullptr ? name : "(null)", g_depth);
    report_callstack_print();
    std::fflush(stderr);
    std::abort();
  }
  g_current = name;
}

void report_callstack_pop() {
  if (g_depth > 0) {
    // A call pushed at depth 2 sets g_trigger_depth to 2 and leaves g_depth at 3, so 3 == 2 + 1
    // marks its own pop; pops of deeper entries do not match.
    if (g_depth == g_trigger_depth + 1) {
      if (g_callstack_call_log != nullptr) g_callstack_call_log->end();
      g_trigger_depth = -1;
    }
    g_depth--;
  }
  g_current = g_depth > 0 ? g_names[g_depth - 1] : kNone;
}

void report_callstack_clear() {
  g_depth = 0;
  g_current = kNone;
}

int report_callstack_depth() { return g_depth; }

const char* report_callstack_name(int index) { return index >= 0 && index < g_depth ? g_names[index] : nullptr; }

const char* report_callstack_current() { return g_current; }

void report_callstack_set_current(const char* name) { g_current = name ? name : kNone; }

void report_callstack_print() {
  std::fprintf(stderr, "Kestrel call stack (%d deep):\n", g_depth);
  for (int i = g_depth - 1; i >= 0; i--) std::fprintf(stderr, "  [%d] %s\n", g_depth - 1 - i, g_names[i]);
}

#include "host/base/callstack.h"

#include <cstdio>

namespace {

constexpr const char* kNone = "(none)";

const char* g_names[kCallstackCapacity] = {};
int g_depth = 0;
const char* g_current = kNone;

}  // namespace

void report_callstack_push(const char* name) {
  if (g_depth < kCallstackCapacity) g_names[g_depth++] = name;
  g_current = name;
}

void report_callstack_pop() {
  if (g_depth > 0) g_depth--;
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

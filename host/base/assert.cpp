/*
 * Prints the failed condition and its place, flushes, then aborts the process.
 */
#include "host/base/assert.h"

#include <cstdio>
#include <cstdlib>

void brindle_assert_fail(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: assertion failed: %s\n", file, line, condition);
  std::fflush(stderr);
  std::abort();
}

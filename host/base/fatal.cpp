#include "host/base/fatal.h"

#include <cstdio>
#include <cstdlib>

void host_fatal(const char* message) {
  std::fprintf(stderr, "Error: %s\n", message);
  std::fflush(stderr);
  std::exit(1);
}

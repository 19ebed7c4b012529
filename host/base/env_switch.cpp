#include "host/base/env_switch.h"

#include <cstdlib>

bool env_presence(const char* name) { return std::getenv(name) != nullptr; }

bool env_value_switch(const char* name) {
  const char* value = std::getenv(name);
  return value && *value && *value != '0';
}

const char* env_text(const char* name) { return std::getenv(name); }

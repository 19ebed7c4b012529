/*
 * Looks settings up in the process environment; host_env tries its fixed prefix first, then the
 * one stored by host_env_set_prefix.
 */
#include "host/base/env_switch.h"

#include <cstdio>
#include <cstdlib>

namespace {

char g_host_env_prefix[32] = "";

const char* non_empty(const char* value) { return value && *value ? value : nullptr; }

}  // namespace

bool env_presence(const char* name) { return std::getenv(name) != nullptr; }

bool env_value_switch(const char* name) {
  const char* value = std::getenv(name);
  // Only the first character counts: "01" is off, "no" is on.
  return value && *value && *value != '0';
}

const char* env_text(const char* name) { return std::getenv(name); }

void host_env_set_prefix(const char* prefix) {
  snprintf(g_host_env_prefix, sizeof g_host_env_prefix, "%s", prefix ? prefix : "");
}

const char* host_env(const char* name) {
  char variable[96];
  int length = snprintf(variable, sizeof variable, "BRINDLE_%s", name);
  // snprintf returns the untruncated length, so 96 or more means a cut name, which could match
  // another variable; a shorter game prefix may still fit below.
  if (length > 0 && static_cast<size_t>(length) < sizeof variable) {
    if (const char* value = non_empty(std::getenv(variable))) return value;
  }
  if (!g_host_env_prefix[0]) return nullptr;
  length = snprintf(variable, sizeof variable, "%s_%s", g_host_env_prefix, name);
  if (length <= 0 || static_cast<size_t>(length) >= sizeof variable) return nullptr;
  return non_empty(std::getenv(variable));
}

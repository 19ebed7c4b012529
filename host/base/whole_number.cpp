/*
 * Parses a decimal count digit by digit, refusing it before it can exceed the caller's limit or
 * overflow.
 */
#include "host/base/whole_number.h"

bool whole_number_parse(const char* text, uint64_t max, uint64_t* value) {
  if (!text || !*text) return false;
  uint64_t number = 0;
  for (const char* p = text; *p; p++) {
    if (*p < '0' || *p > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(*p - '0');
    // With max 255, "256" stops at its last digit: 25 > (255 - 6) / 10 = 24.
    if (digit > max || number > (max - digit) / 10) return false;  // number * 10 + digit > max
    number = number * 10 + digit;
  }
  *value = number;
  return true;
}

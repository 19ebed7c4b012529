// A flag byte holds exactly 0 or 1: flags are packed, compared and saved as
// bytes, so whatever a caller or a state file hands in is brought to that form.
#pragma once

#include <cstdint>

inline constexpr uint8_t flag_byte(bool on) { return on ? 1 : 0; }

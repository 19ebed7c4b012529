// The keys config_write owns, shared by the reader (which notes where each
// got its value) and the writer.
#pragma once

#include <string>

#include "host/config/host_config.h"

struct ConfigRow {
  const char* section;  // as written in its header, without the brackets
  const char* key;
};

extern const ConfigRow kConfigRows[kConfigRowCount];

enum ConfigRowIndex {
  kRowRewindEnabled = 21,
  kRowRewindDepth = 22,
  kRowRewindInterval = 23,
  kRowVolumeUp = 24,
  kRowVolumeDown = 25,
  kRowGamepadDeadzone = 12,
};

// The row's value as config_write writes it.
std::string config_row_value(const HostConfig& config, int row);

// The row that a line of `section` (a header name, any case) with `key` (any
// case) sets, or -1. The [Video] and [Emulation] spellings of Graphics and
// General keys count as the same row.
int config_row_find(const char* section, const char* key);

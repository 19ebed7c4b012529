// Whole numbers typed by a user (a frame count on a command line): plain
// decimal digits and nothing else. strtoul would take leading blanks, a sign
// (and negate "-1" into a huge count) and stop quietly at junk; here any of
// that is a refusal the caller reports.
#pragma once

#include <cstdint>

// True, with `*value` set, when `text` is one or more ASCII digits whose value
// is at most `max`. No sign, blanks, base prefix or trailing characters.
bool whole_number_parse(const char* text, uint64_t max, uint64_t* value);

// Whole numbers from the command line: only plain digits within the bound.
#include "host/base/whole_number.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// Runs whole_number_parse over a table of texts, each with its upper bound and the expected
// outcome. The bound is inclusive, leading zeros are allowed, and signs, blanks, prefixes and
// trailing characters are refused. In the refused rows the value column is not looked at.
struct Case {
  const char* text;
  uint64_t max;
  bool ok;
  uint64_t value;
};

constexpr Case kCases[] = {
    {"0", 10, true, 0},
    {"600", 1000, true, 600},
    {"007", 10, true, 7},
    {"10", 10, true, 10},
    {"11", 10, false, 0},
    {"7", 5, false, 0},
    {"4294967295", UINT32_MAX, true, UINT32_MAX},
    {"4294967296", UINT32_MAX, false, 0},
    {"18446744073709551615", UINT64_MAX, true, UINT64_MAX},
    {"18446744073709551616", UINT64_MAX, false, 0},
    {"99999999999999999999999", UINT64_MAX, false, 0},
    {"", 10, false, 0},
    {"abc", 10, false, 0},
    {"5x", 10, false, 0},
    {"-1", 10, false, 0},
    {"+1", 10, false, 0},
    {" 1", 10, false, 0},
    {"1 ", 10, false, 0},
    {"0x5", 10, false, 0},
    {"1.0", 10, false, 0},
};

TEST(WholeNumber, TakesPlainDigitsUpToTheBound) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    // A start value that no row expects, so a refusal that wrote anything to the output would
    // show.
    uint64_t value = 12345;
    EXPECT_EQ(whole_number_parse(c.text, c.max, &value), c.ok);
    EXPECT_EQ(value, c.ok ? c.value : 12345u) << "a refusal leaves the value alone";
  }
  // A null text is refused like an empty one.
  uint64_t value = 0;
  EXPECT_FALSE(whole_number_parse(nullptr, 10, &value));
}

}  // namespace

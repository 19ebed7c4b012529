// The programmer-error assertion: on in debug and sanitizer builds, where a
// false condition aborts with its place and text; compiled out elsewhere,
// where the condition is not even evaluated.
#include <gtest/gtest.h>

#include "host/base/assert.h"

namespace {

TEST(BrindleAssert, EvaluatesItsConditionOnlyWhenOn) {
  int evaluations = 0;
  BRINDLE_ASSERT(++evaluations == 1);
  EXPECT_EQ(evaluations, BRINDLE_ASSERT_ENABLED);
}

#if BRINDLE_ASSERT_ENABLED
TEST(BrindleAssertDeathTest, AFalseConditionAbortsWithItsPlaceAndText) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const int seats = 2;
  EXPECT_DEATH(BRINDLE_ASSERT(seats > 8), "assert_test\\.cpp:[0-9]+: assertion failed: seats > 8");
}
#endif

}  // namespace

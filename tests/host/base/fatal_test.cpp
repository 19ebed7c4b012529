#include "host/base/fatal.h"

#include <gtest/gtest.h>

namespace {

TEST(HostFatalDeathTest, PrintsTheMessageAndExitsWithCodeOne) {
  EXPECT_EXIT(host_fatal("No mutex"), testing::ExitedWithCode(1), "^Error: No mutex\n$");
}

}  // namespace

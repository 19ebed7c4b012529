// The three readings of one variable across the values that tell the kinds
// apart.
#include "host/base/env_switch.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

constexpr const char* kName = "BRINDLE_ENV_SWITCH_TEST";

struct Case {
  const char* value;  // null: unset
  bool presence;
  bool value_switch;
};

constexpr Case kCases[] = {
    {nullptr, false, false},
    {"", true, false},
    {"0", true, false},
    {"0x", true, false},
    {"1", true, true},
    {"yes", true, true},
    {" 0", true, true},  // only a leading "0" switches off
};

TEST(EnvSwitch, EachKindReadsTheVariableItsOwnWay) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    if (c.value) {
      setenv(kName, c.value, 1);
    } else {
      unsetenv(kName);
    }
    EXPECT_EQ(env_presence(kName), c.presence);
    EXPECT_EQ(env_value_switch(kName), c.value_switch);
    const char* text = env_text(kName);
    if (c.value) {
      ASSERT_NE(text, nullptr);
      EXPECT_STREQ(text, c.value);
    } else {
      EXPECT_EQ(text, nullptr);
    }
  }
  unsetenv(kName);
}

TEST(EnvSwitch, EveryCallSeesTheCurrentEnvironment) {
  setenv(kName, "1", 1);
  EXPECT_TRUE(env_value_switch(kName));
  setenv(kName, "0", 1);
  EXPECT_FALSE(env_value_switch(kName));
  unsetenv(kName);
  EXPECT_FALSE(env_presence(kName));
}

}  // namespace

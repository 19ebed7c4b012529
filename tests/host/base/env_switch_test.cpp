// The three readings of one variable across the values that tell the kinds
// apart.
#include "host/base/env_switch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Sets real process variables and checks what the readers return for them. The first two tests
// share the variable named here; the third builds a pair from one suffix and two prefixes. Each
// table row sets or unsets its variables before reading, so no row depends on the one before. The
// tests unset them again at the end, because the environment outlives a test.
constexpr const char* kName = "BRINDLE_ENV_SWITCH_TEST";

struct Case {
  const char* value;  // null: unset
  bool presence;
  bool value_switch;
};

// An empty value counts as present but switched off, which separates the two kinds. The switch
// looks at the first character alone: "0x" is off although it is not zero, and " 0" is on because
// it starts with a blank.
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
  // A reader that kept its first answer would still report on here.
  setenv(kName, "0", 1);
  EXPECT_FALSE(env_value_switch(kName));
  unsetenv(kName);
  EXPECT_FALSE(env_presence(kName));
}

struct HostEnvCase {
  const char* what;
  const char* own;       // BRINDLE_HOSTENV_TEST; null: unset
  const char* prefixed;  // DUSTFALL_HOSTENV_TEST; null: unset
  const char* prefix;
  const char* expected;  // null: unset
};

TEST(HostEnv, TakesTheHostNameThenTheGamePrefixAndSkipsEmptyValues) {
  const HostEnvCase cases[] = {
      {"neither set", nullptr, nullptr, "DUSTFALL", nullptr},
      {"own name", "1", "2", "DUSTFALL", "1"},
      {"own empty: the prefixed one", "", "2", "DUSTFALL", "2"},
      {"only prefixed", nullptr, "2", "DUSTFALL", "2"},
      {"both empty", "", "", "DUSTFALL", nullptr},
      {"no prefix", nullptr, "2", "", nullptr},
      {"null prefix", nullptr, "2", nullptr, nullptr},
  };
  for (const HostEnvCase& c : cases) {
    SCOPED_TRACE(c.what);
    const auto put = [](const char* name, const char* value) {
      if (value) {
        setenv(name, value, 1);
      } else {
        unsetenv(name);
      }
    };
    put("BRINDLE_HOSTENV_TEST", c.own);
    put("DUSTFALL_HOSTENV_TEST", c.prefixed);
    host_env_set_prefix(c.prefix);
    const char* value = host_env("HOSTENV_TEST");
    if (c.expected) {
      ASSERT_NE(value, nullptr);
      EXPECT_STREQ(value, c.expected);
    } else {
      EXPECT_EQ(value, nullptr);
    }
  }
  // A name that cannot fit the variable-name buffer reads as unset.
  const std::string long_name(100, 'A');
  // The prefix and the 100 letters make 108 characters. The variable is really set, so the null
  // below comes from the length and not from a missing variable.
  setenv(("BRINDLE_" + long_name).c_str(), "1", 1);
  EXPECT_EQ(host_env(long_name.c_str()), nullptr);
  unsetenv(("BRINDLE_" + long_name).c_str());
  unsetenv("BRINDLE_HOSTENV_TEST");
  unsetenv("DUSTFALL_HOSTENV_TEST");
  host_env_set_prefix(nullptr);
}

}  // namespace

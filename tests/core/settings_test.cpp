// Settings take documented values only; anything else is named once on
// standard error and the default is used.
#include "core/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "scoped_env.h"

namespace pelidor {
namespace {

using test::ScopedEnv;

// Unset and empty both give no value without a warning. "2" gives no value either but warns, which
// keeps a misunderstood setting apart from an absent one.
TEST(Settings, SwitchTakesTheDocumentedWordsInAnyCase) {
  const struct {
    const char* value;
    std::optional<bool> expected;
    bool warns;
  } cases[] = {
      {nullptr, std::nullopt, false}, {"", std::nullopt, false}, {"1", true, false},    {"0", false, false},
      {"YES", true, false},           {"no", false, false},      {"True", true, false}, {"off", false, false},
      {"On", true, false},            {"FALSE", false, false},   {"2", std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "(unset)" : c.value);
    // A fresh name per case: the line is written once per setting.
    const std::string name = std::string("PELIDOR_TEST_SWITCH_") + (c.value == nullptr ? "UNSET" : c.value);
    ScopedEnv env(name.c_str(), c.value);
    testing::internal::CaptureStderr();
    EXPECT_EQ(SwitchSetting(name.c_str()), c.expected);
    const std::string err = testing::internal::GetCapturedStderr();
    if (c.warns) {
      EXPECT_EQ(err, "pelidor: " + name + "=" + c.value +
                         " is not understood (1, 0, yes, no, true, false, on or off); the default is used\n");
    } else {
      EXPECT_EQ(err, "");
    }
  }
}

// 63 lies one below the minimum of 64. The capture spans both calls, so the exact comparison fails
// if the second call writes the line again.
TEST(Settings, NumberWithinItsRangeAndOneLinePerProcess) {
  ScopedEnv env("PELIDOR_TEST_NUMBER", "63");
  testing::internal::CaptureStderr();
  EXPECT_EQ(NumberSetting("PELIDOR_TEST_NUMBER", 64, 1024), std::nullopt);
  EXPECT_EQ(NumberSetting("PELIDOR_TEST_NUMBER", 64, 1024), std::nullopt);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "pelidor: PELIDOR_TEST_NUMBER=63 is not understood (a whole number from 64 to 1024); the default is used\n");
  // In turn: one above the maximum, trailing letters, a sign, a leading space, and 23 digits,
  // which no 64-bit number can hold. Only the result is checked here, as the warning for this name
  // was already spent above.
  for (const char* bad : {"1025", "12k", "-64", " 64", "99999999999999999999999"}) {
    ScopedEnv other("PELIDOR_TEST_NUMBER", bad);
    EXPECT_EQ(NumberSetting("PELIDOR_TEST_NUMBER", 64, 1024), std::nullopt) << bad;
  }
  // The upper bound itself is accepted, so the range is inclusive at this end.
  ScopedEnv good("PELIDOR_TEST_NUMBER", "1024");
  EXPECT_EQ(NumberSetting("PELIDOR_TEST_NUMBER", 64, 1024), 1024u);
  // An empty number counts as no setting, as it does for a switch.
  ScopedEnv empty("PELIDOR_TEST_NUMBER", "");
  EXPECT_EQ(NumberSetting("PELIDOR_TEST_NUMBER", 64, 1024), std::nullopt);
}

}  // namespace
}  // namespace pelidor

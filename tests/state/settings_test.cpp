/*
 * Checks the service address, the key prefix and the daily budget through the functions that use
 * them, not by reading constants. The address tests change VELMAR_BASE_URL inside the process and
 * then ask for the base, host, key page and chat URLs, which must all follow it. The variable is
 * shared by the whole process, so the fixture clears it after each test. The last test needs a
 * temporary home, because charging a day works on a data folder.
 */
#include "state/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "state/budget.h"
#include "state/config.h"
#include "support/temp_home.h"

namespace {

// Sets VELMAR_BASE_URL for one test and removes it afterwards.
class BaseURLEnv : public ::testing::Test {
 protected:
  void TearDown() override { ::unsetenv("VELMAR_BASE_URL"); }
};

TEST_F(BaseURLEnv, DefaultsWhenUnsetOrEmpty) {
  ::unsetenv("VELMAR_BASE_URL");
  EXPECT_EQ(baseURL(), "https://velmar.dev");
  EXPECT_EQ(hostName(), "velmar.dev");
  EXPECT_EQ(keyPageURL(), "https://velmar.dev/api");
  EXPECT_EQ(chatURL(), "https://velmar.dev/v1/chat/completions");

  ::setenv("VELMAR_BASE_URL", "", 1);
  EXPECT_EQ(baseURL(), "https://velmar.dev");
  EXPECT_EQ(chatURL(), "https://velmar.dev/v1/chat/completions");
}

TEST_F(BaseURLEnv, EnvironmentReplacesTheBaseAndEverythingFollows) {
  ::setenv("VELMAR_BASE_URL", "http://127.0.0.1:8123", 1);
  EXPECT_EQ(baseURL(), "http://127.0.0.1:8123");
  EXPECT_EQ(hostName(), "127.0.0.1:8123");
  EXPECT_EQ(keyPageURL(), "http://127.0.0.1:8123/api");
  EXPECT_EQ(chatURL(), "http://127.0.0.1:8123/v1/chat/completions");
}

// Both URLs are the base plus a path that starts with a slash, so a kept trailing slash would give
// "//v1".
TEST_F(BaseURLEnv, TrailingSlashesDoNotDoubleUp) {
  ::setenv("VELMAR_BASE_URL", "https://staging.velmar.dev/", 1);
  EXPECT_EQ(chatURL(), "https://staging.velmar.dev/v1/chat/completions");
  EXPECT_EQ(keyPageURL(), "https://staging.velmar.dev/api");
  EXPECT_EQ(hostName(), "staging.velmar.dev");
}

TEST(HostOf, Table) {
  struct Case {
    const char* url;
    const char* host;
  };
  // A port stays part of the host, while user info, path, query and fragment are cut off. The
  // scheme may be absent.
  const Case cases[] = {
      {"https://velmar.dev", "velmar.dev"},
      {"https://velmar.dev/", "velmar.dev"},
      {"https://velmar.dev/some/path", "velmar.dev"},
      {"http://localhost:9000", "localhost:9000"},
      {"https://user:pw@velmar.dev/x", "velmar.dev"},
      {"https://velmar.dev?q=1", "velmar.dev"},
      {"https://velmar.dev#frag", "velmar.dev"},
      {"velmar.dev/api", "velmar.dev"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(hostOf(c.url), c.host) << "url: " << c.url;
}

// The key prefix is what sign-in accepts and what a masked key keeps; the
// daily budget is where a day's count stops and what the limit note names.
TEST(Settings, KeyPrefixAndDailyBudgetAreWhatTheProgramHolds) {
  const std::string tail(24, 'a');
  EXPECT_TRUE(validKey("vk-velmar-" + tail));
  EXPECT_FALSE(validKey("vk-other-" + tail));
  EXPECT_FALSE(validKey(tail));
  EXPECT_EQ(maskKey("vk-velmar-" + tail).rfind("vk-velmar-", 0), 0u);

  testsupport::TempHome home{"settings"};
  ASSERT_TRUE(home.ok());
  const std::string dir = makeDataDir();
  EXPECT_EQ(chargeDay(dir, "2026-01-05", 34000, 999).first, 34999);
  // 34000 + 5000 would be 39000, so the count stops at 35000; the day before, 34999 stayed just
  // under it.
  EXPECT_EQ(chargeDay(dir, "2026-01-06", 34000, 5000).first, 35000);
  EXPECT_NE(limitNote().find("(35k)"), std::string::npos) << limitNote();
}

}  // namespace

#include "state/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>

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

TEST(Settings, Constants) {
  EXPECT_EQ(keyPrefix, "vk-velmar-");
  EXPECT_EQ(dailyBudget, 35000);
}

}  // namespace

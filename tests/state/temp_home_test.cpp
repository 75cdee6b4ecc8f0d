// The throwaway home every test stands in: when no folder can be made the
// test fails and HOME names nothing, so no test runs against the real home.
#include "support/temp_home.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

void restore(const char* name, const std::optional<std::string>& was) {
  if (was)
    ::setenv(name, was->c_str(), 1);
  else
    ::unsetenv(name);
}

// TMPDIR naming a folder that is gone, and one that cannot hold a new folder.
TEST(TheThrowawayHome, NoFolderFailsTheTestAndLeavesHomePointingNowhere) {
  for (const char* tmp : {"/nonexistent/velmar-tmp", "/proc/self"}) {
    SCOPED_TRACE(tmp);
    const auto home = env("HOME"), tmpdir = env("TMPDIR");
    ::setenv("TMPDIR", tmp, 1);
    std::optional<std::string> homeInside;
    EXPECT_NONFATAL_FAILURE(
        {
          testsupport::TempHome h("probe");
          if (!h.ok()) homeInside = env("HOME");
        },
        "no temporary folder could be made");
    restore("TMPDIR", tmpdir);
    ASSERT_TRUE(homeInside.has_value());
    EXPECT_EQ(*homeInside, "/nonexistent/velmar-test-home");
    EXPECT_EQ(env("HOME"), home) << "HOME is given back";
  }
}

}  // namespace

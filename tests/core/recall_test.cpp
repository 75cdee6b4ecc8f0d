#include "core/recall.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

TEST(Recall, WalksBackAndForthAndGivesTheDraftBack) {
  Recall r;
  r.reset({"one", "two", "three"});
  EXPECT_EQ(r.newer(), std::nullopt);  // no walk yet
  EXPECT_EQ(r.older("draft"), "three");
  EXPECT_EQ(r.older("three"), "two");
  EXPECT_EQ(r.older("two"), "one");
  EXPECT_EQ(r.older("one"), std::nullopt);  // the oldest stays
  EXPECT_EQ(r.newer(), "two");
  EXPECT_EQ(r.newer(), "three");
  EXPECT_EQ(r.newer(), "draft");
  EXPECT_EQ(r.newer(), std::nullopt);
  // A new set of lines (a line was sent) starts the next walk at the newest.
  EXPECT_EQ(r.older(""), "three");
  r.reset({"one", "two", "three", "four"});
  EXPECT_EQ(r.older("x"), "four");
}

TEST(Recall, NothingToWalkWithoutLines) {
  Recall r;
  EXPECT_EQ(r.older("typed"), std::nullopt);
  EXPECT_EQ(r.newer(), std::nullopt);
}

}  // namespace

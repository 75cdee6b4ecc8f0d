// The running token estimate of a growing text equals the estimate of the
// whole text after every fragment.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "state/budget.h"

namespace {

TEST(EstTokensGrowing, EqualsTheWholeEstimateAfterEveryFragment) {
  // Leading and trailing blanks (ASCII and wider ones), code points of every
  // length split between fragments, invalid bytes.
  const std::vector<std::string> pieces = {
      " ", "\n", "\t", "\xc2\xa0", "\xe3\x80\x80", "\xe2\x80\x80", "a", "word ", "é",
      "漢", "🙂", "\xe2\x82", "\xac", "\xff", "\x80", "\xf0\x9f", "\x99\x82", "\r\n", "x  "};
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    std::mt19937 rng(seed);
    std::string pool;
    const int count = static_cast<int>(rng() % 60);
    for (int i = 0; i < count; ++i) pool += pieces[rng() % pieces.size()];
    StreamTally tally;
    std::string text;
    for (size_t at = 0; at < pool.size();) {
      const size_t n = std::min<size_t>(pool.size() - at, 1 + rng() % 5);
      text += pool.substr(at, n);
      at += n;
      ASSERT_EQ(estTokensGrowing(tally, text), estTokens(text))
          << "seed " << seed << " after " << at << " bytes";
    }
  }
}

TEST(EstTokensGrowing, StartsOverWhenGivenAShorterText) {
  StreamTally tally;
  EXPECT_EQ(estTokensGrowing(tally, "one two three four five"), 6);
  EXPECT_EQ(estTokensGrowing(tally, "hi"), 1);
}

}  // namespace

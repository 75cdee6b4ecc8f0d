/*
 * Runs tables of UTF-8 samples, broken byte sequences included, through the trimming and the code
 * point counting of the state text helpers.
 */
#include "state/text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Blanks are matched as whole code points, not bytes: c2 85 at the start is U+0085 and goes, while
// a lone 85 is an invalid byte and stays.
TEST(TrimSpace, Table) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"empty", "", ""},
      {"only blanks", " \t\r\n\v\f", ""},
      {"ASCII both ends", "  key \r\n", "key"},
      {"inner blanks stay", " a b ", "a b"},
      {"no-break spaces", "\xc2\xa0key\xc2\xa0", "key"},
      {"ideographic and thin spaces", "\xe3\x80\x80key\xe2\x80\x89", "key"},
      {"next line and line separator", "\xc2\x85key\xe2\x80\xa8", "key"},
      {"zero-width space is not white space", "\xe2\x80\x8bkey", "\xe2\x80\x8bkey"},
      {"raw 0x85 byte is not U+0085", "key\x85", "key\x85"},
      {"invalid tail kept", "key \xe2\x80", "key \xe2\x80"},
      {"accented letters kept", " \xc3\xa9t\xc3\xa9 ", "\xc3\xa9t\xc3\xa9"},
  };
  for (const auto& c : cases) EXPECT_EQ(statetext::trimSpace(c.in), c.out) << c.name;
}

// A byte outside any valid sequence counts as one. So "a" and the cut-off f0 9f 98 give 1 + 3 = 4,
// and f4 90 80 80, past the last code point, gives 4 as well.
TEST(CountCodePoints, Table) {
  struct Case {
    const char* name;
    std::string in;
    int64_t n;
  };
  const Case cases[] = {
      {"empty", "", 0},
      {"ASCII", "abc", 3},
      {"two-byte", "\xc3\xa9\xc3\xa9", 2},
      {"four-byte", "\xf0\x9f\x98\x80", 1},
      {"overlong slash", "\xc0\xaf", 2},
      {"above U+10FFFF", "\xf4\x90\x80\x80", 4},
      {"stray continuation", "a\x80" "b", 3},
      {"cut short at end", "a\xf0\x9f\x98", 4},
  };
  for (const auto& c : cases) EXPECT_EQ(statetext::countCodePoints(c.in), c.n) << c.name;
}

}  // namespace

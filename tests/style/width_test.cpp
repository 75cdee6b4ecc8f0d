/*
 * Checks how text is measured, stripped and split into units for a terminal. displayWidth and
 * stripAnsi are called once per table row and compared with the wanted cell count or text, while
 * nextUnit is walked over one mixed string from front to back. The tests share no state, so they
 * can run in any order.
 */
#include <gtest/gtest.h>

#include <string>

#include "style/style.h"
#include "style/text.h"

namespace {

TEST(DisplayWidth, CountsCellsOfEveryKindOfText) {
  struct Case {
    const char* name;
    std::string text;
    int want;
  };
  // Some literals lean on the length of their escapes: a lower-case u escape takes exactly four
  // hex digits, so the b after the ideograph in the mixed row is a letter, and an octal escape
  // takes at most three, so the 7 in the cursor save row is text after ESC. A joined cluster
  // counts once (the family of three emoji is 2 cells, not 6), an undecodable byte counts one
  // cell, and several rows give the widest: ab, abcd and x make 4.
  const Case cases[] = {
      {"empty", "", 0},
      {"ascii", "hello world", 11},
      {"cjk", "\u4e2d\u6587", 4},
      {"cjk mixed with ascii", "a\u4e2db", 4},
      {"fullwidth latin", "\uff21", 2},
      {"hangul syllable", "\uac00", 2},
      {"hangul jamo cluster", "\u1100\u1161\u11a8", 2},
      {"emoji", "\U0001F600", 2},
      {"emoji skin tone", "\U0001F44D\U0001F3FD", 2},
      {"emoji zwj family", "\U0001F468\u200D\U0001F469\u200D\U0001F467", 2},
      {"emoji zwj with skin tones",
       "\U0001F9D1\U0001F3FB\u200D\U0001F91D\u200D\U0001F9D1\U0001F3FF", 2},
      {"flag", "\U0001F1FA\U0001F1F8", 2},
      {"two flags", "\U0001F1FA\U0001F1F8\U0001F1EB\U0001F1F7", 4},
      {"heart text presentation", "\u2764", 1},
      {"heart with vs16", "\u2764\uFE0F", 2},
      {"keycap", "1\uFE0F\u20E3", 2},
      {"combining acute", "e\u0301", 1},
      {"several combining marks", "a\u0301\u0323\u0308b", 2},
      {"lone combining mark", "\u0301", 0},
      {"zero width space", "a\u200Bb", 2},
      {"sgr", "\x1b[1;38;2;255;0;0mred\x1b[0m", 3},
      {"sgr around cjk", "\x1b[1m\u4e2d\x1b[0m", 2},
      // An escape ends a cluster: the joiner no longer joins across it.
      {"sgr inside a zwj sequence", "\U0001F469\x1b[1m\u200D\U0001F49F", 4},
      {"osc hyperlink bel", "\x1b]8;;http://x\x07link\x1b]8;;\x07", 4},
      {"osc hyperlink st", "\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\", 4},
      {"charset select", "\x1b(Bab", 2},
      {"cursor save", "\0337ab", 2},
      {"unterminated csi", "ab\x1b[12", 2},
      {"lone escape at end", "ab\x1b", 2},
      {"control characters", "a\tb\rc\x07", 3},
      {"invalid bytes", "a\377\376b", 4},
      {"truncated utf8", "ab\xe4\xb8", 4},
      {"multi row widest", "ab\nabcd\nx", 4},
      {"multi row wide last", "abc\n\u4e2d\u6587\u5b57", 6},
      {"multi row with styles", "\x1b[1mab\x1b[0m\n\x1b[2mabc\x1b[0m", 3},
      {"trailing newline", "abc\n", 3},
  };
  // EXPECT lets the later rows run after a mismatch; the name tells which row failed.
  for (const auto& c : cases) EXPECT_EQ(style::displayWidth(c.text), c.want) << c.name;
}

TEST(StripAnsi, RemovesOnlyEscapeSequences) {
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"plain", "plain text", "plain text"},
      {"sgr", "\x1b[1;31mred\x1b[0m and \x1b[4mu\x1b[m", "red and u"},
      {"osc", "\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\!", "link!"},
      {"keeps unicode and rows", "\x1b[1m\u4e2d\n\U0001F600\x1b[0m", "\u4e2d\n\U0001F600"},
      {"malformed csi keeps the breaking byte", "\x1b[12\nx", "\nx"},
  };
  for (const auto& c : cases) EXPECT_EQ(style::stripAnsi(c.text), c.want) << c.name;
}

TEST(NextUnit, KeepsClustersAndEscapesWhole) {
  std::string s = "a\x1b[1m\U0001F44D\U0001F3FDe\u0301\n";
  std::vector<std::pair<std::string, int>> got;
  for (size_t i = 0; i < s.size();) {
    auto u = style::nextUnit(s, i);
    got.emplace_back(s.substr(u.pos, u.len), u.width);
    // Stepping by len needs every unit to be at least one byte long, or the loop would not end.
    i += u.len;
  }
  std::vector<std::pair<std::string, int>> want = {
      {"a", 1}, {"\x1b[1m", 0}, {"\U0001F44D\U0001F3FD", 2}, {"e\u0301", 1}, {"\n", 0}};
  EXPECT_EQ(got, want);
}

}  // namespace

/*
 * Checks cutting, wrapping and splitting of text that may hold escape sequences, wide characters
 * and joined emoji. Widths are counted in terminal cells, escapes take none, and a cluster of code
 * points stays whole. Cutting and wrapping must also leave no style or link open at the end of a
 * row; carryAttributes is tested separately for that rule. Fixed tables give exact results, and
 * one sweep over widths checks that no text is lost.
 */
#include "style/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "style/style.h"

namespace {

// A cluster goes in whole or not at all: the joined emoji is 2 cells wide, so after "a" it needs 3
// and a cut at 2 leaves "a". Whatever is still open at the cut is closed, a style by a reset and a
// link by its own ending, while text already reset gets nothing added. Each row of the text is cut
// by itself.
TEST(TruncateToWidth, CutsByCellsWithoutSplittingPieces) {
  struct Case {
    const char* name;
    std::string text;
    int cells;
    std::string want;
  };
  const Case cases[] = {
      {"ascii fits", "hello", 10, "hello"},
      {"ascii cut", "hello", 3, "hel"},
      {"zero", "hello", 0, ""},
      {"negative counts as zero", "hello", -4, ""},
      {"wide char does not fit in the last cell", "ab\u4e2d", 3, "ab"},
      {"wide char fits", "ab\u4e2d", 4, "ab\u4e2d"},
      {"combining mark stays with its base", "e\u0301x", 1, "e\u0301"},
      {"zwj emoji whole or not at all", "a\U0001F468\u200D\U0001F469b", 2, "a"},
      {"zwj emoji kept", "a\U0001F468\u200D\U0001F469b", 3, "a\U0001F468\u200D\U0001F469"},
      {"flag kept whole", "\U0001F1FA\U0001F1F8x", 1, ""},
      {"styled cut closes with reset", "\x1b[1mhello\x1b[0m", 3, "\x1b[1mhel\x1b[0m"},
      {"styled, not cut, unchanged", "\x1b[1mhi\x1b[0m", 5, "\x1b[1mhi\x1b[0m"},
      {"cut after a reset needs no reset", "\x1b[1mab\x1b[0mcdef", 3, "\x1b[1mab\x1b[0mc"},
      {"escape before the cut kept, then closed", "ab\x1b[31mcd", 2, "ab\x1b[31m\x1b[0m"},
      {"open link is closed", "\x1b]8;;http://x\x1b\\linktext", 4,
       "\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\"},
      {"every row cut", "abcdef\n\x1b[1mxyzuvw\x1b[0m\nq", 2, "ab\n\x1b[1mxy\x1b[0m\nq"},
      {"invalid bytes count one", "\xff\xfe\xfd", 2, "\xff\xfe"},
  };
  for (const auto& c : cases) {
    std::string got = style::truncateToWidth(c.text, c.cells);
    EXPECT_EQ(got, c.want) << c.name;
    // The exact comparison cannot show that the expected text itself fits, so its width is
    // measured as well. A negative limit is raised to 0 because no width is below that.
    EXPECT_LE(style::displayWidth(got), std::max(c.cells, 0)) << c.name;
  }
}

// Spaces vanish only where a row breaks; leading ones stay. A word longer than the row starts in
// the room that is left: at 5 cells "ab cdefghij" gives "ab cd", "efghi", "j". A limit of 0 is
// taken as 1, and a wide character still gets a row when the limit is 1, so that row is wider than
// asked.
TEST(WrapToWidth, BreaksAtSpacesAndInsideLongWords) {
  struct Case {
    const char* name;
    std::string text;
    int cells;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"fits", "hello world", 20, {"hello world"}},
      {"at a space", "hello world", 5, {"hello", "world"}},
      {"several words per row", "aa bb cc dd", 5, {"aa bb", "cc dd"}},
      {"long word broken", "abcdefgh", 3, {"abc", "def", "gh"}},
      {"long word continues the row", "ab cdefghij", 5, {"ab cd", "efghi", "j"}},
      {"leading spaces kept", "  ab", 5, {"  ab"}},
      {"spaces at the break dropped", "ab     cd", 4, {"ab", "cd"}},
      {"trailing spaces that do not fit dropped", "abcd   ", 4, {"abcd"}},
      {"newline always breaks", "ab\ncd", 10, {"ab", "cd"}},
      {"empty line gives one empty row", "", 4, {""}},
      {"empty rows kept", "a\n\nb", 4, {"a", "", "b"}},
      {"wide chars by cells", "\u4e2d\u6587\u5b57", 4, {"\u4e2d\u6587", "\u5b57"}},
      {"wide char wider than the row keeps its row", "\u4e2d\u6587", 1, {"\u4e2d", "\u6587"}},
      {"zero cells counts as one", "abc", 0, {"a", "b", "c"}},
      {"cluster not split", "e\u0301e\u0301e\u0301", 2, {"e\u0301e\u0301", "e\u0301"}},
  };
  for (const auto& c : cases) EXPECT_EQ(style::wrapToWidth(c.text, c.cells), c.want) << c.name;
}

TEST(WrapToWidth, StyledRowsAreSelfContained) {
  auto rows = style::wrapToWidth("\x1b[1mhello world\x1b[0m", 5);
  std::vector<std::string> want = {"\x1b[1mhello\x1b[0m", "\x1b[1mworld\x1b[0m"};
  EXPECT_EQ(rows, want);

  // A style switched on between words is not lost with the dropped space.
  rows = style::wrapToWidth("hello \x1b[4mworld\x1b[0m", 5);
  want = {"hello", "\x1b[4mworld\x1b[0m"};
  EXPECT_EQ(rows, want);
}

TEST(WrapToWidth, EveryRowFitsAcrossWidths) {
  const std::string text =
      "The \x1b[1mquick\x1b[0m brown \u4e2d\u6587 fox \U0001F44D\U0001F3FD jumps over "
      "a_very_long_identifier_without_breaks and e\u0301nds.";
  // The sweep starts at 2 because a wide character takes two cells and would overrun a row of one.
  for (int w = 2; w <= 40; ++w) {
    auto rows = style::wrapToWidth(text, w);
    std::string joined;
    for (const auto& r : rows) {
      EXPECT_LE(style::displayWidth(r), w) << "width " << w << " row '" << r << "'";
      joined += style::stripAnsi(r);
    }
    // Only spaces go missing at the breaks.
    std::string plain = style::stripAnsi(text);
    // Spaces are removed from both sides, since breaks drop some of them; letters that are lost,
    // doubled or reordered still show up.
    std::erase(plain, ' ');
    std::erase(joined, ' ');
    EXPECT_EQ(joined, plain) << "width " << w;
  }
}

// Bold opened in the first row is closed there and opened again in the second and third. The reset
// inside the third row ends it, so "f" gets no extra reset and the last row stays as it was.
TEST(CarryAttributes, ClosesAndReopensAcrossRows) {
  std::vector<std::string> rows = {"\x1b[1mab", "cd", "e\x1b[0mf", "g"};
  style::carryAttributes(rows);
  std::vector<std::string> want = {"\x1b[1mab\x1b[0m", "\x1b[1mcd\x1b[0m", "\x1b[1me\x1b[0mf", "g"};
  EXPECT_EQ(rows, want);
}

// Link and style nest: a continued row opens the link first and then the underline, and at the
// row's end the reset comes before the link's ending. The second row already holds both endings,
// so nothing is added after "e" or to the last row.
TEST(CarryAttributes, CarriesAHyperlinkAcrossRows) {
  const std::string open = "\x1b]8;id=a;https://x.io\x1b\\";
  const std::string close = "\x1b]8;;\x1b\\";
  std::vector<std::string> rows = {open + "\x1b[4mab", "cd\x1b[0m" + close + "e", "f"};
  style::carryAttributes(rows);
  const std::vector<std::string> want = {open + "\x1b[4mab\x1b[0m" + close,
                                         open + "\x1b[4mcd\x1b[0m" + close + "e", "f"};
  EXPECT_EQ(rows, want);
  // Wrapping a link keeps every row's link closed on that row.
  for (const auto& r : style::wrapToWidth(open + "one two three" + close, 4)) {
    EXPECT_EQ(r.rfind(open, 0), 0u) << r;
    EXPECT_EQ(r.substr(r.size() - close.size()), close) << r;
  }
}

// An empty row after a trailing line feed must be kept, or joining could not give back the same
// text. Carriage returns count as ordinary characters.
TEST(SplitLines, OneRowPerLineFeedPlusOne) {
  struct Case {
    const char* name;
    std::string in;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {"empty", "", {""}},
      {"one row", "abc", {"abc"}},
      {"two rows", "a\nb", {"a", "b"}},
      {"trailing line feed", "a\n", {"a", ""}},
      {"only line feeds", "\n\n", {"", "", ""}},
      {"carriage return kept", "a\r\nb", {"a\r", "b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string_view> views = style::splitLines(c.in);
    // The views are turned into strings first, as a vector of views cannot be compared directly
    // with the table's vector of strings.
    EXPECT_EQ(std::vector<std::string>(views.begin(), views.end()), c.rows);
    EXPECT_EQ(style::splitRows(c.in), c.rows);
    EXPECT_EQ(style::joinLines(c.rows), c.in) << "joining undoes the split";
    EXPECT_EQ(style::joinLines(views), c.in);
  }
}

}  // namespace

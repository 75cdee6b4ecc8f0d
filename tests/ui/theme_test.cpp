#include "ui/theme.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "style/style.h"

namespace {

TEST(Palette, NamedStylesRenderTheirColours) {
  const auto& p = ui::palette();
  struct Case {
    const char* name;
    const style::Style& st;
    std::string open;
  };
  const Case cases[] = {
      {"accent", p.accent, "\x1b[1;38;2;255;51;51m"},
      {"accentDark", p.accentDark, "\x1b[38;2;204;0;0m"},
      {"inputText", p.inputText, "\x1b[38;2;232;232;232m"},
      {"strong", p.strong, "\x1b[1;38;2;255;255;255m"},
      {"muted", p.muted, "\x1b[38;2;136;136;136m"},
      {"subtle", p.subtle, "\x1b[38;2;68;68;68m"},
      {"tokenNote", p.tokenNote, "\x1b[38;2;153;68;68m"},
      {"replyBar", p.replyBar, "\x1b[38;2;204;0;0m"},
      {"codeChip", p.codeChip, "\x1b[38;2;255;153;153;48;2;42;0;0m"},
      {"link", p.link, "\x1b[4;38;2;255;107;107m"},
      {"meterValue", p.meterValue, "\x1b[1;38;2;255;106;106;48;2;36;5;5m"},
      {"meterLow", p.meterLow, "\x1b[1;38;2;255;34;0;48;2;36;5;5m"},
      {"meterFlash", p.meterFlash, "\x1b[1;38;2;255;43;43m"},
      {"meterFrame", p.meterFrame, "\x1b[38;2;154;85;85;48;2;36;5;5m"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.st.render("x"), c.open + "x\x1b[0m") << c.name;
  // Built once: every call hands out the same palette.
  EXPECT_EQ(&ui::palette(), &p);
}

TEST(Ctr, PadsOnTheLeftByHalfTheSpareCells) {
  struct Case {
    const char* name;
    std::string row;
    int width;
    std::string want;
  };
  const Case cases[] = {
      {"abc in 10", "abc", 10, "   abc"},
      {"odd spare rounds down", "abc", 8, "  abc"},
      {"too narrow", "abc", 2, "abc"},
      {"one spare cell adds nothing", "abc", 4, "abc"},
      {"exact", "abc", 3, "abc"},
      {"negative width", "abc", -5, "abc"},
      {"escapes are not cells", "\x1b[1mabc\x1b[0m", 10, "   \x1b[1mabc\x1b[0m"},
      {"wide chars count two", "\u4e2d\u6587", 10, "   \u4e2d\u6587"},
      {"empty row", "", 4, "  "},
  };
  for (const auto& c : cases) EXPECT_EQ(ui::ctr(c.row, c.width), c.want) << c.name;
}

TEST(CountLines, BlankTextIsZeroElseNewlinesPlusOne) {
  struct Case {
    const char* name;
    std::string text;
    int64_t want;
  };
  const Case cases[] = {
      {"empty", "", 0},
      {"white space only", "  \n ", 0},
      {"tabs and returns", "\t\r\n\v\f", 0},
      {"no-break and ideographic spaces", "\u00a0\u3000", 0},
      {"one line", "a", 1},
      {"trailing newline counts", "a\n", 2},
      {"leading blank lines count", "\n\na", 3},
      {"surrounding white space counts", "  \n a \n ", 3},
      {"invalid byte is text", "\xff", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(ui::countLines(c.text), c.want) << c.name;
}

TEST(PadBetween, SpreadsTwoTextsOverTheWidth) {
  struct Case {
    const char* name;
    std::string left, right;
    int width;
    std::string want;
  };
  const Case cases[] = {
      {"fits", "ab", "cd", 10, "ab      cd"},
      {"does not fit keeps one space", "abcdef", "ghij", 8, "abcdef ghij"},
      {"exactly touching gets one space", "ab", "cd", 4, "ab cd"},
      {"escapes are not cells", "\x1b[1mab\x1b[0m", "cd", 6, "\x1b[1mab\x1b[0m  cd"},
      {"wide chars", "\u4e2d", "x", 5, "\u4e2d  x"},
      {"empty sides", "", "", 3, "   "},
  };
  for (const auto& c : cases) {
    std::string got = ui::padBetween(c.left, c.right, c.width);
    EXPECT_EQ(got, c.want) << c.name;
  }
  EXPECT_EQ(style::displayWidth(ui::padBetween("abcdef", "ghij", 8)), 11);
}

TEST(WrapStr, BreaksAtSpacesByCodePoints) {
  struct Case {
    const char* name;
    std::string line;
    int n;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"at the space", "hello world", 5, {"hello", "world"}},
      {"keeps the space it broke at", "hello world", 6, {"hello ", "world"}},
      {"hard break", "abcdefgh", 3, {"abc", "def", "gh"}},
      {"space then hard break", "a bcdef", 3, {"a ", "bcd", "ef"}},
      {"leading space is no break point", " abc", 2, {" a", "bc"}},
      {"trailing spaces leave an empty piece", "abcde   ", 5, {"abcde", ""}},
      {"short line unchanged", "abc  ", 5, {"abc  "}},
      {"empty line", "", 5, {" "}},
      {"width zero acts as one", "xyz", 0, {"x", "y", "z"}},
      {"negative width acts as one", "xy", -3, {"x", "y"}},
      {"runs of spaces dropped after a break", "ab    cd", 3, {"ab ", "cd"}},
      {"tab is not a break", "ab\tcd", 3, {"ab\t", "cd"}},
      {"no-break space is not a break", "ab\u00a0cd", 3, {"ab\u00a0", "cd"}},
      {"wide chars cut by code points",
       "\u4e2d\u6587\u5b57\u4e2d",
       3,
       {"\u4e2d\u6587\u5b57", "\u4e2d"}},
      {"multibyte text with spaces",
       "\u00e9t\u00e9 d\u00e9j\u00e0",
       4,
       {"\u00e9t\u00e9 ", "d\u00e9j\u00e0"}},
      {"exact length is one piece", "abcde", 5, {"abcde"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ui::wrapStr(c.line, c.n), c.want) << c.name;
}

TEST(WrapStr, PiecesNeverExceedTheWidthInCodePoints) {
  const std::string line = "the quick  brown fox \u4e2d\u6587 jumps over the lazy dog again";
  auto codePoints = [](const std::string& s) {
    int n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
  };
  for (int n = 1; n <= 20; ++n) {
    for (const auto& piece : ui::wrapStr(line, n))
      EXPECT_LE(codePoints(piece), n) << "width " << n << " piece '" << piece << "'";
  }
}

}  // namespace

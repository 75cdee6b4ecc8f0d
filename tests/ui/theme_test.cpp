/*
 * Pins down the look of the interface: which colours each named style sends to the terminal, and
 * how the small layout helpers centre, count, pad and wrap text. The palette test renders real
 * views and reads back the escape sequence right before a given piece of text, so it covers both
 * the colour and the place where it is used. The layout tests are tables of named cases. Centring
 * and padding measure cells, while wrapStr counts code points, and the wide-character cases hold
 * that difference in place.
 */
#include "ui/theme.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/edit_line.h"
#include "screen_test_util.h"
#include "style/style.h"
#include "ui/cards.h"
#include "ui/chat.h"
#include "ui/inline_markup.h"
#include "ui/input_view.h"
#include "ui/layout.h"
#include "ui/meter.h"

namespace {

// The attributes the terminal is given for the first `text` in `drawn`: the
// parameters of the colour sequence right before it, "(plain)" when none is.
std::string attrsBefore(std::string_view drawn, std::string_view text) {
  // Only the first occurrence counts, so a case must give text that doesn't appear earlier in
  // another style.
  const size_t at = drawn.find(text);
  if (at == std::string_view::npos) return "(not drawn)";
  const size_t open = drawn.rfind("\x1b[", at);
  // The sequence has to end exactly where the text begins. If anything stands between its 'm' and
  // the text, the answer is "(plain)", even when the colour still applies.
  if (open == std::string_view::npos || drawn.find('m', open) + 1 != at) return "(plain)";
  // Skips ESC and '[' and leaves out the 'm'. For "\x1b[1mabc" the text is at 4, so one character
  // is taken from position 2: "1".
  return std::string(drawn.substr(open + 2, at - open - 3));
}

// The newline after each row keeps a search from matching across two rows.
std::string joined(const std::vector<std::string>& rows) {
  std::string out;
  for (const auto& r : rows) out += r + "\n";
  return out;
}

// Each named style as the screens draw it: what the views put on screen in
// that style reaches the terminal in that style's colours and attributes.
TEST(Palette, NamedStylesRenderTheirColours) {
  // display and target are both set to what is left, so the number is drawn at rest and not on its
  // way to another value. The flash needs ticks as well as an amount, and gets them only when
  // there is a charge to show.
  auto meterAt = [](int64_t left, int64_t flash) {
    TokenMeter m;
    m.used = m.budget - left;
    m.display = left;
    m.target = left;
    m.flash = flash;
    m.flashTicks = flash > 0 ? 3 : 0;
    return ui::renderTokenMeter(m);
  };
  // The two lines of output are what the " · 2 lines" case looks for; ok chooses between the tick
  // and the cross.
  auto card = [](bool ok) {
    const ChatMsg run{MsgKind::tool, "ls", "bash", "one\ntwo", ok, 0};
    return joined(ui::renderToolCard(run, "tool:0", false, 60, {}));
  };
  App confirming = screentest::screenApp(Screen::chat, 80, 24);
  confirming.turn.ask(ConfirmRequest{{ToolCall{"bash", "rm -rf x", "", "", ""}}, "rm -rf x"});
  const std::string box = ui::viewChat(confirming);
  App busy = screentest::screenApp(Screen::chat, 80, 24);
  // The amount that the " · 12 tok" case expects in the busy row.
  busy.meter.streamed = 12;
  const std::string thinking = ui::busyRow(busy);
  const std::string markup =
      ui::renderRuns(ui::parseInline("**bold** and [site](https://example.com/) and `code`"));
  ui::InputRows kept;
  const std::string typed = joined(ui::inputText(EditLine("hello"), kept, "", 40, 0, 8).rows);

  struct Case {
    const char* name;
    std::string drawn;
    std::string text;
    std::string attrs;
  };
  // The texts include their leading spaces because those are drawn inside the style, and
  // attrsBefore needs the text to follow the sequence directly. " run\x1b" ends with the start of
  // the next sequence so that it finds the button and not " run this command?" in the title, which
  // comes with a different style.
  const Case cases[] = {
      {"accent: a failed tool's mark", card(false), "\u2718", "1;38;2;255;51;51"},
      {"accent: the box's title", box, "  \u26a0 run this command?", "1;38;2;255;51;51"},
      {"accentDark: the status row's mode", box, "Build", "38;2;204;0;0"},
      {"inputText: typed text", typed, "hello", "38;2;232;232;232"},
      {"strong: bold text", markup, "bold", "1;38;2;255;255;255"},
      {"muted: a tool's tick", card(true), "\u2714", "38;2;136;136;136"},
      {"muted: the box's run", box, " run\x1b", "38;2;136;136;136"},
      {"muted: the box's skip", box, " skip\x1b", "38;2;136;136;136"},
      {"muted: thinking", thinking, "thinking", "38;2;136;136;136"},
      {"subtle: the card's line count", card(true), " \u00b7 2 lines", "38;2;68;68;68"},
      {"subtle: the box's keys", box, "  y", "38;2;68;68;68"},
      {"tokenNote: tokens streamed", thinking, " \u00b7 12 tok", "38;2;153;68;68"},
      {"replyBar: the reply's bar", thinking, "\u258c", "38;2;204;0;0"},
      {"codeChip: the command asked about", box, " $ rm -rf x ", "38;2;255;153;153;48;2;42;0;0"},
      {"codeChip: inline code", markup, " code ", "38;2;255;153;153;48;2;42;0;0"},
      {"link", markup, "site", "4;38;2;255;107;107"},
      {"meterValue: what is left", meterAt(30000, 0), "30000", "1;38;2;255;106;106;48;2;36;5;5"},
      {"meterLow: little left", meterAt(1000, 0), "1000", "1;38;2;255;34;0;48;2;36;5;5"},
      {"meterFlash: the last charge", meterAt(30000, 120), "-120", "1;38;2;255;43;43"},
      {"meterFrame: the budget", meterAt(30000, 0), " / 35k", "38;2;154;85;85;48;2;36;5;5"},
  };
  for (const auto& c : cases) EXPECT_EQ(attrsBefore(c.drawn, c.text), c.attrs) << c.name;
  // Built once: every call hands out the same palette.
  EXPECT_EQ(&ui::palette(), &ui::palette());
}

TEST(Ctr, PadsOnTheLeftByHalfTheSpareCells) {
  struct Case {
    const char* name;
    std::string row;
    int width;
    std::string want;
  };
  // Half the spare cells, rounded down, go on the left and none on the right: "abc" in 10 gets 7 /
  // 2 = 3 spaces, in 8 it gets 2 and in 4 none. Two wide characters fill four cells, so in 10 they
  // get 3. A width smaller than the row adds nothing and cuts nothing.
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
  // Text of white space alone is zero lines, Unicode spaces included. Once there is anything else,
  // every newline counts, even those around blank lines: "  \n a \n " has two, so three lines.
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
  // The gap is the width less both texts, but never below one space. "ab" and "cd" in 4 therefore
  // come out five cells wide, so a caller can't rely on the result fitting.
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
  // 6 + 1 + 4 cells, three more than the width asked for.
  EXPECT_EQ(style::displayWidth(ui::padBetween("abcdef", "ghij", 8)), 11);
}

TEST(WrapStr, BreaksAtSpacesByCodePoints) {
  struct Case {
    const char* name;
    std::string line;
    int n;
    std::vector<std::string> want;
  };
  // A space that fits stays on its piece and spaces after the break are dropped: "hello world"
  // gives "hello" at 5 and "hello " at 6. Without a usable space the cut is hard: "a bcdef" at 3
  // gives "a ", then "bcd" and "ef". Spaces dropped at the end leave an empty piece, and an empty
  // line gives one space, so there is at least one piece in each case. Three wide characters pass
  // at width 3 although they fill six cells.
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

// The line has a double space and wide characters, and is longer than 20 code points, so it has to
// be broken at each width tried.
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

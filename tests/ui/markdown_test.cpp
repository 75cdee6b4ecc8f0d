/*
 * Checks how Markdown text and code segments turn into terminal rows. Block rendering styles
 * headings and list markers, applies inline markup and wraps the result, so a change to the inline
 * part can move row breaks as well. Layout tests strip the ANSI styles and compare the bare text;
 * style tests compare the raw strings, escapes included.
 */
#include "ui/markdown.h"

#include <gtest/gtest.h>

#include "style/style.h"
#include "ui/theme.h"
#include "ui_test_util.h"

namespace {

using uitest::stripAll;
using Rows = std::vector<std::string>;

TEST(RenderMarkdown, RowsAsText) {
  struct Case {
    const char* name;
    std::string in;
    int width;
    Rows want;
  };
  // Trailing spaces count towards a row's width. In the last case "words here" would fill exactly
  // 10 cells, but the space after "here" would be the eleventh, so the row breaks before it. List
  // markers use up width too: at width 8 a bullet takes two cells and leaves six, so "aaaa bbbb"
  // needs a second row, indented by two.
  const Case cases[] = {
      {"heading", "## Setup", 40, {"Setup"}},
      {"heading without space", "#tag", 40, {"tag"}},
      {"heading wraps", "# aaaa bbbb", 8, {"aaaa ", "bbbb"}},
      {"nested bullet drawn top level", "  * nested", 40, {"• nested"}},
      {"dash bullet", "- item", 40, {"• item"}},
      {"dash without space is text", "-item", 40, {"-item"}},
      {"bullet continuation", "- aaaa bbbb", 8, {"• aaaa ", "  bbbb"}},
      {"numbered item", "12. twelve", 40, {"12. twelve"}},
      {"numbered continuation indent", "1. aaaa bbbb cccc", 10, {"1. aaaa ", "   bbbb ", "   cccc"}},
      {"number alone is text", "1.", 40, {"1."}},
      // The first row of a longer number still fits: its content wraps
      // narrower; continuation rows keep three spaces.
      {"two-digit number wraps inside the width", "12. aaaa bbbb cccc", 10,
       {"12. aaaa ", "   bbbb ", "   cccc"}},
      {"number wider than half the width is text", "12345. go", 8, {"12345. ", "go"}},
      {"indentation dropped", "    code-ish", 40, {"code-ish"}},
      {"empty lines kept", "a\n\nb", 40, {"a", "", "b"}},
      {"plain wrap", "hello world", 6, {"hello ", "world"}},
      {"width clamped to 8", "abcdefghij", 3, {"abcdefgh", "ij"}},
      {"inline markup rendered", "see [docs](x) and **b**", 40, {"see docs (x) and b"}},
      {"markup is read before the wrap", "aa **bold words here** zz", 10,
       {"aa bold ", "words ", "here zz"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stripAll(ui::renderMarkdown(c.in, c.width)), c.want) << c.name;
  }
}

TEST(RenderMarkdown, WidthBelowEightActsAsEight) {
  const std::string text = "# Title here\n- one two three four\n3. alpha beta gamma\nplain words here";
  // Unstripped rows are compared, so the clamp has to give the same styles as well as the same
  // breaks. The sample puts a heading, a bullet, a numbered item and plain text through it.
  EXPECT_EQ(ui::renderMarkdown(text, 3), ui::renderMarkdown(text, 8));
  EXPECT_EQ(ui::renderMarkdown(text, -5), ui::renderMarkdown(text, 8));
}

TEST(RenderMarkdown, Styles) {
  const auto& p = ui::palette();
  EXPECT_EQ(ui::renderMarkdown("## Setup", 40), Rows{p.accent.render("Setup")});
  // Only the marker carries the accent style; the item's text follows outside it with no style of
  // its own.
  EXPECT_EQ(ui::renderMarkdown("- x", 40), Rows{p.accent.render("• ") + "x"});
  EXPECT_EQ(ui::renderMarkdown("12. twelve", 40), Rows{p.accent.render("12. ") + "twelve"});
  // Headings get no inline markup.
  EXPECT_EQ(ui::renderMarkdown("# **b**", 40), Rows{p.accent.render("**b**")});
}

TEST(RenderMarkdown, WideTextStaysInsideTheWidth) {
  const std::string text = "中文的回答很长很长很长很长很长很长\n- 项目一二三四五六七八九十\n😀😀😀😀😀😀😀😀😀😀";
  // Odd and even widths both matter, since a two-cell character cannot be split: at width 9 a row
  // made of them can fill only eight cells. The check is an upper bound and does not fix where the
  // rows break.
  for (int w = 8; w <= 30; ++w) {
    for (const auto& row : ui::renderMarkdown(text, w)) {
      EXPECT_LE(style::displayWidth(row), w) << "width " << w << ": " << row;
    }
  }
}

TEST(RenderMarkdown, ControlsAreShownNotSent) {
  // The escape byte becomes the two visible cells ^[, so the terminal does not receive a
  // clear-screen sequence. "a^[[2Jb" is seven cells long, which leaves the tab one space to reach
  // column 8.
  auto rows = stripAll(ui::renderMarkdown("a\x1b[2Jb\tc", 40));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], "a^[[2Jb c");  // the tab stops at column 8
}

TEST(MdInline, Examples) {
  const auto& p = ui::palette();
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  // A code chip trims its content and then adds one space on each side. A leading language word is
  // dropped only if more text follows it, so "python" alone remains as the content.
  const Case cases[] = {
      {"link", "see [docs](x) now",
       "see " + p.link.render("docs") + p.subtle.render(" (x)") + " now"},
      {"two bold words", "**a** and **b**", p.strong.render("a") + " and " + p.strong.render("b")},
      {"code with language word", "`bash ls -la`", p.codeChip.render(" ls -la ")},
      {"language word alone stays", "`python`", p.codeChip.render(" python ")},
      {"language word then file", "`python app.py`", p.codeChip.render(" app.py ")},
      {"triple backticks inline", "run ```make```", "run " + p.codeChip.render(" make ")},
      {"inner white space trimmed", "` x `", p.codeChip.render(" x ")},
      {"language word case-sensitive", "`Bash ls`", p.codeChip.render(" Bash ls ")},
      {"single asterisks", "*one*", style::Style().italic().render("one")},
      {"underscores", "_note_", style::Style().italic().render("note")},
      {"bold and italic", "***both***", p.strong.italic().render("both")},
      {"struck through", "~~old~~ new", style::Style().strikethrough().render("old") + " new"},
      {"plain", "nothing here", "nothing here"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ui::mdInline(c.in), c.want) << c.name;
  }
}

TEST(RenderInlineCode, Examples) {
  struct Case {
    const char* name;
    Segment seg;
    int width;
    Rows want;
  };
  // Two cells of the width go to the padding. At width 10 eight remain: twelve letters become
  // seven and an ellipsis, while eight letters fit whole. Six wide characters need twelve cells,
  // so three of them and the ellipsis take seven; a fourth would make nine. The newline that ends
  // "print(1)\n" adds no empty row.
  const Case cases[] = {
      {"language tag and body", {.isCode = true, .lang = "py", .text = "print(1)\n"}, 80, {"‹py›", " print(1) "}},
      {"no language", {.isCode = true, .text = "a\nb"}, 80, {" a ", " b "}},
      {"cut at width 10", {.isCode = true, .text = "abcdefghijkl"}, 10, {" abcdefg… "}},
      {"exactly width-2 fits", {.isCode = true, .text = "abcdefgh"}, 10, {" abcdefgh "}},
      {"width 2 empties lines", {.isCode = true, .text = "abc\nxyz"}, 2, {"  ", "  "}},
      {"untrimmed code", {.isCode = true, .text = "  x"}, 80, {"   x "}},
      {"wide characters cut by cells", {.isCode = true, .text = "字字字字字字"}, 10, {" 字字字… "}},
  };
  for (const auto& c : cases) {
    auto rows = ui::renderInlineCode(c.seg, c.width);
    EXPECT_EQ(stripAll(rows), c.want) << c.name;
    // The padding alone takes two cells, so two is the least width a code row can be held to.
    for (const auto& r : rows) EXPECT_LE(style::displayWidth(r), std::max(c.width, 2)) << c.name;
  }
}

TEST(RenderInlineCode, Styles) {
  const Segment seg{.isCode = true, .lang = "py", .text = "print(1)"};
  // These colours are written out instead of read from the palette, so a change to the code body's
  // colours has to be made here too. The style covers the padding spaces; the language tag gets no
  // padding.
  const auto body = style::Style().background("#161616").foreground("#d6d6d6");
  EXPECT_EQ(ui::renderInlineCode(seg, 80),
            (Rows{ui::palette().subtle.render("‹py›"), body.render(" print(1) ")}));
}

}  // namespace

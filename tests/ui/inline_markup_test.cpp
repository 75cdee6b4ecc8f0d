/*
 * Checks how inline markup becomes runs and how runs become terminal rows. ui::parseInline splits
 * a line into runs with a kind, attributes and an address, and the first tests compare those runs
 * directly. ui::wrapRuns then lays the runs out at a given width, and its tests look at the text
 * without escapes, at the exact styled bytes, or at the hyperlink sequences. The last test goes
 * through ui::mdInline and adapts the result to a terminal with or without links.
 */
#include "ui/inline_markup.h"

#include <gtest/gtest.h>

#include "screen_test_util.h"
#include "style/style.h"
#include "ui/markdown.h"
#include "ui/theme.h"
#include "ui_test_util.h"

namespace {

using Span = ui::Run;
using ui::RunKind;

Span text(std::string t, uint8_t attrs = 0) {
  return Span{std::move(t), RunKind::text, attrs, ""};
}
// Code runs carry no attributes, even inside emphasis. Their text includes the space of padding
// that parsing puts on both sides, so `ls` is expected as " ls ".
Span code(std::string t) {
  return Span{std::move(t), RunKind::code, 0, ""};
}

TEST(ParseInline, EmphasisFollowsTheFlankingRules) {
  using ui::attrBold;
  using ui::attrItalic;
  using ui::attrStrike;
  struct Case {
    const char* name;
    std::string in;
    std::vector<Span> want;
  };
  // Runs are compared whole, so markers that turn out to open nothing must end up in one text run
  // with their surroundings, not in pieces. Some cases are stricter than CommonMark, which would
  // make the 3 in 2*3*4 emphasis; here products and globs stay as typed.
  const Case cases[] = {
      {"asterisks", "an *emphasis* here", {text("an "), text("emphasis", attrItalic), text(" here")}},
      {"underscores", "_note_", {text("note", attrItalic)}},
      {"the program's own note", "_command skipped by user._",
       {text("command skipped by user.", attrItalic)}},
      {"in brackets", "(*aside*)", {text("("), text("aside", attrItalic), text(")")}},
      {"bold", "**a** and **b**", {text("a", attrBold), text(" and "), text("b", attrBold)}},
      {"bold and italic", "***both***", {text("both", attrBold | attrItalic)}},
      {"nested", "*one **two** three*",
       {text("one ", attrItalic), text("two", attrItalic | attrBold), text(" three", attrItalic)}},
      {"struck through", "~~gone~~ kept", {text("gone", attrStrike), text(" kept")}},
      {"emphasis around code", "*see `ls`*",
       {text("see ", attrItalic), code(" ls ")}},
      // Left as typed.
      {"snake case", "snake_case_name", {text("snake_case_name")}},
      {"product", "2*3*4", {text("2*3*4")}},
      {"glob", "ls *.txt and *.md", {text("ls *.txt and *.md")}},
      {"globs in paths", "src/*.cpp and lib/*.h", {text("src/*.cpp and lib/*.h")}},
      {"recursive glob", "**/*.js", {text("**/*.js")}},
      {"dunder", "__init__.py", {text("__init__.py")}},
      {"spaced", "a * b * c", {text("a * b * c")}},
      {"unclosed", "*open only", {text("*open only")}},
      {"tilde paths", "~/dir and ~user", {text("~/dir and ~user")}},
      {"three tildes", "~~~x~~~", {text("~~~x~~~")}},
      {"markers inside code stay", "`*not em*` here", {code(" *not em* "), text(" here")}},
  };
  for (const auto& c : cases) EXPECT_EQ(ui::parseInline(c.in), c.want) << c.name;
}

TEST(ParseInline, LinksShowTheirAddress) {
  struct Case {
    const char* name;
    std::string in;
    std::vector<Span> want;
  };
  // A link gives two runs, its text and the address in parentheses, and both carry the address so
  // that either can be followed. The second run is left out where the text already is the address.
  // Bold around a link reaches its text but not the address.
  const Case cases[] = {
      {"text and address",
       "see [docs](https://d.io/x) now",
       {text("see "), Span{"docs", RunKind::link, 0, "https://d.io/x"},
        Span{" (https://d.io/x)", RunKind::address, 0, "https://d.io/x"}, text(" now")}},
      {"text that is the address", "[https://d.io](https://d.io)",
       {Span{"https://d.io", RunKind::link, 0, "https://d.io"}}},
      {"bold link", "**[d](https://d.io)**",
       {Span{"d", RunKind::link, ui::attrBold, "https://d.io"},
        Span{" (https://d.io)", RunKind::address, 0, "https://d.io"}}},
      {"inside code stays literal", "`[a](b)`", {code(" [a](b) ")}},
  };
  for (const auto& c : cases) EXPECT_EQ(ui::parseInline(c.in), c.want) << c.name;
}

TEST(WrapRuns, CodeSpansAreNeverCutWhenTheyFit) {
  struct Case {
    const char* name;
    std::string in;
    int width;
    std::vector<std::string> want;  // rows as text, trailing spaces removed
  };
  // Widths include a code span's padding. For "run:`make all`" the span is 8 + 2 = 10 cells:
  // behind the 4 of "run:" it would end at 14, but alone it fills a row of 10 exactly. The span of
  // four words takes 19 + 2 = 21 and has to be split.
  const Case cases[] = {
      {"a span that would cross the edge moves down whole",
       "see the output of `bash ls -la` here", 20, {"see the output of", " ls -la  here"}},
      {"a span glued to a word moves down alone", "run:`make all`", 10, {"run:", " make all"}},
      {"a span longer than a row is split, padding dropped at the cut",
       "x `aaaa bbbb cccc dddd`", 10, {"x", " aaaa bbbb", " cccc dddd"}},
      {"plain text wraps as before", "hello world again", 6, {"hello", "world", "again"}},
  };
  for (const auto& c : cases) {
    const auto rows = ui::wrapRuns(ui::parseInline(c.in), c.width);
    std::vector<std::string> got;
    for (const auto& r : rows) {
      // The width is checked before trailing spaces are removed, since a space too many would also
      // make the terminal wrap the row.
      EXPECT_LE(style::displayWidth(r), c.width) << c.name << ": " << r;
      got.push_back(uitest::rtrim(style::stripAnsi(r)));
    }
    EXPECT_EQ(got, c.want) << c.name;
    for (const auto& r : got) EXPECT_EQ(r.find('`'), std::string::npos) << c.name;
  }
}

TEST(WrapRuns, ASplitSpanKeepsItsChipOnEveryRow) {
  const auto& chip = ui::palette().codeChip;
  const auto rows = ui::wrapRuns(ui::parseInline("`aaaa bbbb cccc dddd`"), 10);
  ASSERT_EQ(rows.size(), 2u);
  // Comparing the styled bytes shows that each row opens and closes the chip itself. The closing
  // padding is gone from the second row, which is already full with its ten cells.
  EXPECT_EQ(rows[0], chip.render(" aaaa bbbb"));
  EXPECT_EQ(rows[1], chip.render(" cccc dddd"));
}

TEST(WrapRuns, PlainTextWrapsLikeWrapStr) {
  // Without markup the rows are `wrapStr`'s pieces, kept spaces and all.
  for (const std::string in :
       {"hello world", "a bcdef", "abcdefgh", "abcde   fgh", "one two three four five six"})
    for (int w = 1; w <= 12; ++w)
      EXPECT_EQ(ui::wrapRuns(ui::parseInline(in), w), ui::wrapStr(in, w)) << in << " at " << w;
}

TEST(WrapRuns, LinksAreHyperlinksOnEveryRowTheyTake) {
  const std::string in = "read [the long manual page](https://example.com/manual) today";
  const auto rows = ui::wrapRuns(ui::parseInline(in), 12);
  std::vector<std::string> plain;
  int linked = 0;
  std::string id;
  for (const auto& r : rows) {
    EXPECT_EQ(uitest::rowFault(r, 12), "") << r;
    plain.push_back(uitest::rtrim(style::stripAnsi(r)));
    const size_t at = r.find("\x1b]8;id=");
    if (at == std::string::npos) continue;
    ++linked;
    // Takes the sequence from its start up to the semicolon that ends the parameters. The search
    // begins at offset 4, behind the semicolon that follows the 8, which would otherwise be found
    // first. Terminals use an equal id to treat the pieces as one link, for instance when
    // highlighting it.
    const std::string thisId = r.substr(at, r.find(';', at + 4) - at);
    if (id.empty()) id = thisId;
    EXPECT_EQ(thisId, id) << "one id for every row of the link";
    EXPECT_NE(r.find(";https://example.com/manual\x1b\\"), std::string::npos) << r;
  }
  EXPECT_EQ(plain, (std::vector<std::string>{"read the", "long manual", "page", "(https://exa",
                                             "mple.com/man", "ual) today"}));
  EXPECT_EQ(linked, 6) << "the text's rows and the address's";
}

TEST(WrapRuns, HyperlinksOnlyWhereTheyAreSafeAndWanted) {
  struct Case {
    const char* name;
    bool on;
    std::string in;
    bool linked;
  };
  // Web and mail addresses become links; other schemes and an address with a space in it do not,
  // even if the terminal takes links. With links turned off, a web address loses its sequence as
  // well.
  const Case cases[] = {
      {"web address", true, "[a](https://x.io)", true},
      {"mail address", true, "[me](mailto:me@x.io)", true},
      {"links off", false, "[a](https://x.io)", false},
      {"not a web address", true, "[a](javascript:alert)", false},
      {"a file", true, "[a](file:///etc/passwd)", false},
      {"space in the address", true, "[a](https://x.io/a b)", false},
  };
  for (const auto& c : cases) {
    // What a terminal that takes links, or one that takes none, is sent.
    const std::string row = style::adapt(ui::mdInline(c.in), {style::ColorMode::trueColor, c.on});
    EXPECT_EQ(row.find("\x1b]8;") != std::string::npos, c.linked) << c.name;
    EXPECT_EQ(uitest::rowFault(row, 80), "") << c.name;
  }
}

}  // namespace

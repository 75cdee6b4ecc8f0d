/*
 * Checks the rows that the tool, code and thinking cards produce for a given width. A card's key
 * is looked up in an ExpandedMap to decide whether it shows its body, and a flag on the call or
 * segment can force it open. Plain wording is compared after stripping the escape sequences, while
 * colours are compared with rows rendered through the same style library. Further cases use narrow
 * widths, wide characters and control characters, where a row could break out of its line.
 */
#include "ui/cards.h"

#include <gtest/gtest.h>

#include "style/style.h"
#include "ui/theme.h"
#include "ui_test_util.h"

namespace {

using uitest::rowFault;
using uitest::rtrim;
using uitest::stripAll;

// Takes the fields a tool card reads; diff stays empty, and DiffCard sets it itself.
ChatMsg toolEntry(std::string tool, std::string summary, std::string out, bool ok) {
  ChatMsg m;
  m.kind = MsgKind::tool;
  m.tool = std::move(tool);
  m.text = std::move(summary);
  m.out = std::move(out);
  m.ok = ok;
  return m;
}

// The added space is the empty cell that the header keeps between the hint and the right edge.
std::string closedHint() { return std::string(ui::hintClosed) + " "; }
std::string openHint() { return std::string(ui::hintOpen) + " "; }

// A closed tool card is the header and the command row; opening it adds a row per output line. The
// line break at the end of "a\nb\n" does not start a third line, so the header says 2 and the open
// card has 2 + 2 rows. Rows are padded to the full width, which is why text is compared after
// rtrim and the width separately.
TEST(ToolCard, ClosedAndOpen) {
  const auto e = toolEntry("bash", "ls", "a\nb\n", true);
  ui::ExpandedMap expanded;
  auto closed = ui::renderToolCard(e, "tool:3", false, 60, expanded);
  ASSERT_EQ(closed.size(), 2u);
  EXPECT_EQ(style::stripAnsi(closed[0]), ui::padBetween(" ● Ran bash ✔ · 2 lines", closedHint(), 60));
  EXPECT_EQ(rtrim(style::stripAnsi(closed[1])), "  $ ls");
  for (const auto& r : closed) EXPECT_EQ(style::displayWidth(r), 60);

  expanded["tool:3"] = true;
  auto open = ui::renderToolCard(e, "tool:3", false, 60, expanded);
  ASSERT_EQ(open.size(), 4u);
  EXPECT_EQ(style::stripAnsi(open[0]), ui::padBetween(" ● Ran bash ✔ · 2 lines", openHint(), 60));
  EXPECT_EQ(rtrim(style::stripAnsi(open[2])), "  a");
  EXPECT_EQ(rtrim(style::stripAnsi(open[3])), "  b");

  // A key set to false is closed, like a missing one.
  expanded["tool:3"] = false;
  EXPECT_EQ(ui::renderToolCard(e, "tool:3", false, 60, expanded).size(), 2u);
}

// Command and output rows must equal the styled text completely, padding included, so that the
// background reaches the edge. The header mixes several styles, so its mark and count are looked
// up as rendered pieces. The count has no singular form: one line reads "1 lines".
TEST(ToolCard, RowColours) {
  const auto e = toolEntry("bash", "ls", "a", true);
  ui::ExpandedMap expanded{{"k", true}};
  auto rows = ui::renderToolCard(e, "k", false, 60, expanded);
  ASSERT_EQ(rows.size(), 3u);
  const auto cmd = style::Style().background("#120000").foreground("#cc8888").width(60);
  const auto body = style::Style().background("#0c0c0c").foreground("#d0d0d0").width(60);
  EXPECT_EQ(rows[1], cmd.render("  $ ls"));
  EXPECT_EQ(rows[2], body.render("  a"));
  EXPECT_NE(rows[0].find(ui::palette().muted.render("✔")), std::string::npos);
  EXPECT_NE(rows[0].find(ui::palette().subtle.render(" · 1 lines")), std::string::npos);
}

// Output made of line breaks alone counts as no output: zero lines in the header and one
// placeholder row in the body.
TEST(ToolCard, EmptyOutput) {
  ui::ExpandedMap expanded{{"tool:0", true}};
  for (std::string out : {"", "\n\n"}) {
    auto rows = ui::renderToolCard(toolEntry("bash", "true", out, true), "tool:0", false, 40, expanded);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_NE(style::stripAnsi(rows[0]).find(" · 0 lines"), std::string::npos);
    EXPECT_EQ(rtrim(style::stripAnsi(rows[2])), "  (no output)");
  }
}

TEST(ToolCard, FailureMark) {
  auto rows = ui::renderToolCard(toolEntry("bash", "false", "", false), "tool:0", false, 40, {});
  EXPECT_NE(rows[0].find(ui::palette().accent.render("✘")), std::string::npos);
  EXPECT_EQ(style::stripAnsi(rows[0]).find("✔"), std::string::npos);
}

// At width 20 the command row uses all cells: 4 for the prefix, 15 characters and the ellipsis.
// The output row stops one cell earlier, at 2 + 16 + 1 = 19. At width 4 the prefix fills the
// command row, so not even an ellipsis fits, while the output row still shows one after its
// indent.
TEST(ToolCard, CutsAtWidth20And4) {
  const std::string thirty = "abcdefghijklmnopqrstuvwxyz0123";
  ui::ExpandedMap expanded{{"k", true}};
  auto rows = ui::renderToolCard(toolEntry("bash", thirty, thirty, true), "k", false, 20, expanded);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rtrim(style::stripAnsi(rows[1])), "  $ " + thirty.substr(0, 15) + "…");
  EXPECT_EQ(rtrim(style::stripAnsi(rows[2])), "  " + thirty.substr(0, 16) + "…");
  for (const auto& r : rows) EXPECT_EQ(rowFault(r, 20), "") << r;

  auto narrow = ui::renderToolCard(toolEntry("bash", thirty, thirty, true), "k", false, 4, expanded);
  EXPECT_EQ(style::stripAnsi(narrow[1]), "  $ ");
  EXPECT_EQ(rtrim(style::stripAnsi(narrow[2])), "  …");
}

// Control characters from a tool must appear as caret text, such as ^[ for escape and ^M for
// carriage return, and must not reach the terminal as they are. In the command a line break
// becomes ^J, which keeps it on one row; in the output it separates rows, giving six here. A tab
// turns into four spaces, so with the indent of two the last text checked starts after six.
// Stripping removes real escape sequences, so finding the caret forms shows that they were
// converted first.
TEST(ToolCard, OutsideTextIsDisplayedSafely) {
  const std::string out =
      "\x1b[31mred\x1b[0m\n\x1b]0;title\a\n50%\r100%\nback\bspace\n\tindented\n\x1b]52;c;aGk=\a";
  ui::ExpandedMap expanded{{"k", true}};
  auto rows = ui::renderToolCard(toolEntry("ba\x1b[2Jsh", "echo\x1b[1A\nx", out, true), "k", false,
                                 60, expanded);
  ASSERT_EQ(rows.size(), 2u + 6u);
  for (const auto& r : rows) EXPECT_EQ(rowFault(r, 60), "") << r;
  auto text = stripAll(rows);
  EXPECT_NE(text[0].find("Ran ba^[[2Jsh"), std::string::npos);
  EXPECT_EQ(rtrim(text[1]), "  $ echo^[[1A^Jx");
  EXPECT_EQ(rtrim(text[2]), "  ^[[31mred^[[0m");
  EXPECT_EQ(rtrim(text[3]), "  ^[]0;title^G");
  EXPECT_EQ(rtrim(text[4]), "  50%^M100%");
  EXPECT_EQ(rtrim(text[5]), "  back^Hspace");
  EXPECT_EQ(rtrim(text[6]), "      indented");
}

TEST(ToolCard, LongTitleKeepsOneRow) {
  const std::string name(80, 'x');
  // The 80-character name is too long for all of these widths. The output holds characters two
  // cells wide, so a cut can fall in the middle of one and the row must still come out right.
  for (int w : {10, 18, 20, 40}) {
    for (bool open : {false, true}) {
      ui::ExpandedMap expanded{{"k", open}};
      auto rows = ui::renderToolCard(toolEntry(name, "ls", "字字字字字字字字字字字字字字字字", true), "k",
                                     true, w, expanded);
      for (const auto& r : rows) EXPECT_EQ(rowFault(r, w), "") << "width " << w << ": " << r;
      EXPECT_EQ(style::displayWidth(rows[0]), w);
    }
  }
}

// Without a language the title falls back to "code". A closed code card is the header alone; it
// has no command row.
TEST(CodeCard, Titles) {
  const std::string nine = "1\n2\n3\n4\n5\n6\n7\n8\n9";
  auto plain = ui::renderCodeCard(Segment{.isCode = true, .text = nine}, "code:0:0", false, 60, {});
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(style::stripAnsi(plain[0]),
            ui::padBetween(" ▤ code · code · 9 lines", closedHint(), 60));
  auto sql = ui::renderCodeCard(Segment{.isCode = true, .lang = "sql", .text = nine}, "code:0:0",
                                false, 60, {});
  EXPECT_EQ(style::stripAnsi(sql[0]), ui::padBetween(" ▤ code · sql · 9 lines", closedHint(), 60));
}

// The empty line in the middle keeps its row, while the final line break adds none: one header and
// three lines. A segment that is still open shows its body even though the map says false.
TEST(CodeCard, OpenRowsAndForcedOpen) {
  const Segment seg{.isCode = true, .lang = "py", .text = "a = 1\n\nb = 2\n"};
  ui::ExpandedMap expanded{{"code:1:0", true}};
  auto rows = ui::renderCodeCard(seg, "code:1:0", false, 40, expanded);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(std::vector<std::string>({"  a = 1", "", "  b = 2"}),
            std::vector<std::string>({rtrim(style::stripAnsi(rows[1])), rtrim(style::stripAnsi(rows[2])),
                                      rtrim(style::stripAnsi(rows[3]))}));

  Segment streaming = seg;
  streaming.open = true;
  ui::ExpandedMap closed{{"code:1:0", false}};
  auto forced = ui::renderCodeCard(streaming, "code:1:0", false, 40, closed);
  ASSERT_EQ(forced.size(), 4u);
  EXPECT_NE(style::stripAnsi(forced[0]).find("▾ collapse "), std::string::npos);
}

TEST(CodeCard, HeaderColours) {
  const Segment seg{.isCode = true, .lang = "sql", .text = "x"};
  const std::string text = ui::padBetween(" ▤ code · sql · 1 lines", closedHint(), 60);
  auto selected = ui::renderCodeCard(seg, "k", true, 60, {});
  auto plain = ui::renderCodeCard(seg, "k", false, 60, {});
  EXPECT_EQ(selected[0],
            style::Style().background("#3a0000").foreground("#ffd0d0").bold().width(60).render(text));
  EXPECT_EQ(plain[0],
            style::Style().background("#1a0000").foreground("#ff7777").bold().width(60).render(text));
}

// The title with its mark takes 8 cells and the hint with its trailing space 5, which leaves 20 -
// 8 - 5 = 7 for the padding.
TEST(CardHeader, HintEndsOneCellFromTheEdge) {
  auto row = ui::cardHeader("●", "title", "hint", 20, false);
  EXPECT_EQ(style::stripAnsi(row), " ● title" + std::string(7, ' ') + "hint ");
  EXPECT_EQ(style::displayWidth(row), 20);
}

// When space runs out the title gives way and the hint stays whole, so the end of the row is
// compared with the complete hint.
TEST(CardHeader, LongTitleIsCutNotWrapped) {
  auto row = ui::cardHeader("▤", "code · a-very-long-language-name · 12 lines", ui::hintClosed, 30,
                            false);
  EXPECT_EQ(rowFault(row, 30), "");
  EXPECT_EQ(style::displayWidth(row), 30);
  const std::string text = style::stripAnsi(row);
  EXPECT_EQ(text.substr(text.size() - closedHint().size()), closedHint());
  EXPECT_NE(text.find("…"), std::string::npos);
}

// The flag after the selection flag forces the card open and wins over a false entry in the map.
// Forced and user-opened cards must give identical rows. Body rows are rendered without a width,
// so unlike those of a tool card they are not padded.
TEST(ThinkCard, ForcedOpenAndClosed) {
  ui::ExpandedMap none;
  auto closed = ui::renderThink("one\ntwo", "think:0", false, false, 40, none);
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(style::stripAnsi(closed[0]), ui::padBetween(" ◈ thinking · 2 lines", closedHint(), 40));

  ui::ExpandedMap shut{{"think:0", false}};
  auto forced = ui::renderThink("one\ntwo", "think:0", false, true, 40, shut);
  ASSERT_EQ(forced.size(), 3u);
  EXPECT_EQ(style::stripAnsi(forced[0]), ui::padBetween(" ◈ thinking · 2 lines", openHint(), 40));
  const auto body = style::Style().foreground("#666666").italic();
  EXPECT_EQ(forced[1], body.render("  one"));
  EXPECT_EQ(forced[2], body.render("  two"));

  ui::ExpandedMap opened{{"think:0", true}};
  EXPECT_EQ(ui::renderThink("one\ntwo", "think:0", false, false, 40, opened), forced);
}

TEST(ThinkCard, HeaderColours) {
  const std::string text = ui::padBetween(" ◈ thinking · 1 lines", closedHint(), 40);
  EXPECT_EQ(ui::renderThink("x", "k", true, false, 40, {})[0],
            style::Style().background("#222222").foreground("#aaaaaa").width(40).render(text));
  EXPECT_EQ(ui::renderThink("x", "k", false, false, 40, {})[0],
            style::Style().background("#141414").foreground("#777777").width(40).render(text));
}

// "alpha beta" needs 10 cells, one too many, so each word gets its own row and keeps the space it
// was split at; rtrim would hide that. The second text has no spaces and must break between
// characters: 12 of them at two cells each, four to a row, make three rows below the header.
TEST(ThinkCard, LongLinesWrap) {
  // Width 12 wraps thinking at 9 characters.
  auto rows = stripAll(ui::renderThink("alpha beta gamma delta", "k", false, true, 12, {}));
  EXPECT_EQ(std::vector<std::string>(rows.begin() + 1, rows.end()),
            (std::vector<std::string>{"  alpha ", "  beta ", "  gamma ", "  delta"}));
  auto wide = ui::renderThink("思考思考思考思考思考思考", "k", false, true, 12, {});
  for (size_t i = 1; i < wide.size(); ++i) {
    EXPECT_EQ(style::stripAnsi(wide[i]).substr(0, 2), "  ");
    EXPECT_EQ(rowFault(wide[i], 12), "") << wide[i];
  }
  EXPECT_GT(wide.size(), 3u);
}

}  // namespace

namespace {

// A write's or an edit's card shows its counts in the header and, open, the
// diff's lines in their colours.
TEST(ToolCard, DiffCard) {
  // The diff takes the place of the output: the body has its four lines and not the "edited" text,
  // and the header shows +1 -1 where the line count would be.
  auto e = toolEntry("edit", "edit a.c", "edited a.c (+1 -1)", true);
  e.diff = "@@ -1,2 +1,2 @@\n a\n-b\n+c\n";
  ui::ExpandedMap expanded{{"k", true}};
  const auto rows = ui::renderToolCard(e, "k", false, 60, expanded);
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(style::stripAnsi(rows[0]), ui::padBetween(" ● Ran edit ✔ · +1 -1", openHint(), 60));
  EXPECT_EQ(rtrim(style::stripAnsi(rows[1])), "  $ edit a.c");
  const auto body = style::Style().background("#0c0c0c").width(60);
  // The expected styles differ in the foreground alone. The unchanged line has three spaces, two
  // of indent and one from the diff itself.
  EXPECT_EQ(rows[2], body.foreground("#7a7a9a").render("  @@ -1,2 +1,2 @@"));
  EXPECT_EQ(rows[3], body.foreground("#d0d0d0").render("   a"));
  EXPECT_EQ(rows[4], body.foreground("#ff6b6b").render("  -b"));
  EXPECT_EQ(rows[5], body.foreground("#6bdc7f").render("  +c"));
  for (const auto& r : rows) EXPECT_EQ(style::displayWidth(r), 60);
  EXPECT_EQ(ui::renderToolCard(e, "other", false, 60, expanded).size(), 2u);

  // A diff text without counts to show gets the word "sizes" in the header, and its single line
  // becomes the body.
  e.diff = "binary file, 3 bytes before, 4 bytes after\n";
  const auto sizes = ui::renderToolCard(e, "k", false, 60, expanded);
  ASSERT_EQ(sizes.size(), 3u);
  EXPECT_EQ(style::stripAnsi(sizes[0]), ui::padBetween(" ● Ran edit ✔ · sizes", openHint(), 60));
  EXPECT_EQ(rtrim(style::stripAnsi(sizes[2])), "  binary file, 3 bytes before, 4 bytes after");
}

}  // namespace

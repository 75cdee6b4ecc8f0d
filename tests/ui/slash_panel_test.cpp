/*
 * Checks the list of slash commands drawn for a typed query and the number of rows the layout sets
 * aside for it. A small model holding only the query is passed to ui::renderSlash, and its output
 * is split into rows and compared with the styling stripped or, for colours, in place.
 * ui::slashPanelH is checked against the same model, because a height that differs from the rows
 * drawn would shift what is around the panel. The last tests do the same for the pickers, which
 * take the panel's place while open.
 */
#include "ui/slash_panel.h"

#include <gtest/gtest.h>

#include "state/catalog.h"
#include "style/style.h"
#include "ui/theme.h"
#include "ui_test_util.h"

namespace {

// Rows are one more than the newlines: "a\nb" gives two, empty text gives one empty row, and a
// closing newline would add an empty row at the end. A stray newline in the panel therefore shows
// up in the row counts.
std::vector<std::string> rowsOf(const std::string& panel) {
  std::vector<std::string> rows;
  size_t start = 0;
  while (true) {
    size_t nl = panel.find('\n', start);
    rows.push_back(panel.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) return rows;
    start = nl + 1;
  }
}

// Leaves pickers and turn at their defaults, so nothing covers the panel unless a test opens it.
App slashApp(std::string query) {
  App app;
  app.slash.shown = true;
  app.slash.query = std::move(query);
  return app;
}

TEST(SlashPanel, SlashAloneListsTen) {
  const App app = slashApp("/");
  auto rows = uitest::stripAll(rowsOf(ui::renderSlash(app.slash)));
  // The heading and ten commands. Fatal, since the rows are indexed right after.
  ASSERT_EQ(rows.size(), 11u);
  EXPECT_EQ(rows[0], "  commands");
  EXPECT_EQ(rows[1], "  /help       show all commands");
  EXPECT_EQ(rows[7], "  /run <cmd>  run shell command directly");
  EXPECT_EQ(rows[10], "  /keys       key status");
  EXPECT_EQ(ui::slashPanelH(app), 11);
  // The typed slash is the accented part.
  EXPECT_EQ(rowsOf(ui::renderSlash(app.slash))[1].find("  " + ui::palette().accent.render("/")),
            0u);
}

TEST(SlashPanel, Queries) {
  struct Case {
    const char* name;
    std::string query;
    std::vector<std::string> want;
    int64_t height;
  };
  // The query matches from the start of a name, without regard to case. With no match the heading
  // stays, so the height is 1 and not 0.
  const Case cases[] = {
      {"/r",
       "/r",
       {"  commands", "  /reset      reset context", "  /retry      re-run last question",
        "  /run <cmd>  run shell command directly"},
       4},
      {"upper case matches like lower", "/RE",
       {"  commands", "  /reset      reset context", "  /retry      re-run last question"}, 3},
      {"no match", "/zzz", {"  commands"}, 1},
      {"whole name", "/exit", {"  commands", "  /exit       quit"}, 2},
      {"longer than a name", "/exitnow", {"  commands"}, 1},
  };
  for (const auto& c : cases) {
    const App app = slashApp(c.query);
    EXPECT_EQ(uitest::stripAll(rowsOf(ui::renderSlash(app.slash))), c.want) << c.name;
    EXPECT_EQ(ui::slashPanelH(app), c.height) << c.name;
  }
}

TEST(SlashPanel, TypedPartInAccent) {
  const auto& p = ui::palette();
  auto rows = rowsOf(ui::renderSlash(slashApp("/r").slash));
  ASSERT_EQ(rows.size(), 4u);
  // Three styles in one row: the two typed characters, the rest of the name, the description. The
  // six spaces between carry no style and fill "/reset" up to 12 cells.
  EXPECT_EQ(rows[1], "  " + p.accent.render("/r") + p.muted.render("eset") + "      " +
                         p.subtle.render("reset context"));
  EXPECT_EQ(rows[0], p.subtle.render("  commands"));
  // "/RE" draws the lower-cased query length in accent too.
  auto upper = rowsOf(ui::renderSlash(slashApp("/RE").slash));
  // The letters come from the command's own name; the query only decides how many are accented.
  EXPECT_EQ(upper[1].find("  " + p.accent.render("/re")), 0u);
  // A query equal to the whole name leaves no muted rest.
  auto whole = rowsOf(ui::renderSlash(slashApp("/exit").slash));
  EXPECT_EQ(whole[1], "  " + p.accent.render("/exit") + "       " + p.subtle.render("quit"));
}

TEST(SlashPanel, FillerLinesUpDescriptions) {
  struct Case {
    std::string name;
    std::string want;
  };
  // Descriptions start 12 cells after the name begins: "/ab" gets nine spaces, an 11-byte name
  // one. Longer names still get one space, so their description moves right instead of touching
  // the name.
  const Case cases[] = {
      {"/ab", "  /ab         d"},
      {"/abcdefghij", "  /abcdefghij d"},    // 11 bytes: one space
      {"/abcdefghijk", "  /abcdefghijk d"},  // 12 bytes: one space
      {"/abcdefghijkl", "  /abcdefghijkl d"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(style::stripAnsi(ui::slashRow(c.name, "d", 1)), c.want) << c.name;
  }
}

TEST(SlashPanel, HiddenBehindPickersAndConfirmation) {
  App app = slashApp("/");
  app.pickers.open = Picker::model;
  EXPECT_EQ(ui::slashPanelH(app), 0);
  // Each cause is taken away before the next is tried, so each zero comes from one cause alone.
  app.pickers.open = Picker::none;
  app.turn.ask(ConfirmRequest{{}, "rm -rf x"});
  EXPECT_EQ(ui::slashPanelH(app), 0);
  app.turn.refuse();
  app.slash.shown = false;
  EXPECT_EQ(ui::slashPanelH(app), 0);
}

// Two models and four effort levels both take 5 rows, so the height can't be worked out from
// pickerN alone.
TEST(Pickers, Heights) {
  App app;
  app.pickers.open = Picker::model;
  EXPECT_EQ(pickerN(app.pickers, app.models), 2);
  EXPECT_EQ(ui::pickerOverlayH(app.pickers, app.models, ui::pickerRowsMax(24)), 5);
  app.pickers.open = Picker::effort;
  EXPECT_EQ(pickerN(app.pickers, app.models), 4);
  EXPECT_EQ(ui::pickerOverlayH(app.pickers, app.models, ui::pickerRowsMax(24)), 5);
}

// The pair is the first row and the one after the last. A selection outside the list, such as 7 or
// -3, must still give the whole list and not a shifted window.
TEST(Pickers, ModelWindow) {
  struct Case {
    int64_t sel;
    std::pair<int64_t, int64_t> want;
  };
  // Two models always fit the window whole.
  for (const auto& c : {Case{0, {0, 2}}, Case{1, {0, 2}}, Case{7, {0, 2}}, Case{-3, {0, 2}}}) {
    App app;
    app.pickers.open = Picker::model;
    app.pickers.sel = c.sel;
    EXPECT_EQ(ui::modelPickerWindow(app.pickers, app.models, ui::pickerRowsMax(24)), c.want) << "sel " << c.sel;
  }
}

}  // namespace

/*
 * Renders the chat screen from hand-built App states and checks the resulting frame: which rows
 * appear, what they say, how they are styled and which card a click on a row finds. Small builders
 * make messages and tool calls, and a case sets fields on an App before ui::viewChat lays it out.
 * The frame is then read as plain text, as raw styled rows, or as cells of a headless terminal
 * where colours and columns matter. Row numbers rest on one stacking order, top to bottom: one
 * header row, the transcript window, a confirmation or picker, the slash panel, the input box and
 * a one-row footer.
 */
#include "ui/chat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "screen_test_util.h"
#include "state/catalog.h"
#include "style/style.h"
#include "ui/home.h"
#include "ui/layout.h"
#include "ui/meter.h"
#include "ui/slash_panel.h"
#include "ui/theme.h"
#include "ui/view.h"
#include "ui_test_util.h"

namespace {

using screentest::plainRows;
using screentest::repeat;
using screentest::rtrim;
using screentest::splitRows;

// The card key on each screen row of the chat screen's frame, by row, as a
// click finds it; laid out from scratch.
std::map<int64_t, std::string> cardRows(const App& app) {
  // A new view for each call means nothing laid out for an earlier app or scroll position can show
  // up in the result.
  ui::ScreenView view;
  const tea::Frame frame = ui::viewChat(app, view.chat());
  std::map<int64_t, std::string> out;
  // An empty tag marks a row without a card, so such rows get no entry and callers can test for
  // one with count().
  for (size_t y = 0; y < frame.rowTags.size(); ++y)
    if (!frame.rowTags[y].empty()) out[static_cast<int64_t>(y)] = frame.rowTags[y];
  return out;
}

// The fields used here are the tool's name first and the command second. File tools such as write
// and edit leave the command empty and fill the fourth field with a path instead.
ToolCall shell(std::string cmd) { return ToolCall{"bash", std::move(cmd), "", "", ""}; }

// The default size leaves a transcript of 18 rows when nothing is open: 24 less the header, three
// input rows, the footer and one spare row.
App chatApp(int64_t w = 80, int64_t h = 24) {
  return screentest::screenApp(Screen::chat, w, h);
}

ChatMsg user(std::string text) {
  return ChatMsg{MsgKind::user, std::move(text), "", "", false, 0};
}
// A token count above zero shows up under the reply, as "· 40 tok" does for 40.
ChatMsg reply(std::string text, int64_t toks = 0) {
  return ChatMsg{MsgKind::assistant, std::move(text), "", "", false, toks};
}
// Tool messages are the ones that put card keys on rows, so tests about clicks need at least one
// of them; user messages give rows without a key.
ChatMsg tool(std::string summary) {
  return ChatMsg{MsgKind::tool, std::move(summary), "bash", "one\ntwo", true, 0};
}

// 32 one-line messages (three rows each) and one of two lines (four rows):
// exactly 100 transcript lines, no two groups alike.
std::vector<ChatMsg> hundredLines() {
  std::vector<ChatMsg> msgs;
  for (int i = 0; i < 32; ++i) msgs.push_back(user("msg " + std::to_string(i)));
  msgs.push_back(user("last\nmessage"));
  return msgs;
}

// Gives the first match from the top, or -1 when no row holds the text. Callers that use the
// result as an index should assert on it first.
int findRow(const std::vector<std::string>& rows, std::string_view needle) {
  for (size_t i = 0; i < rows.size(); ++i)
    if (rows[i].find(needle) != std::string::npos) return static_cast<int>(i);
  return -1;
}

// Checks how the window's height is shared out. In the plain 30-row case, 1 header + 24 transcript
// + 3 input + 1 footer makes 29 rows, one less than the window. A five-row picker is paid for by
// the transcript, which drops from 24 to 19, so the total stays 29.
TEST(ChatScreen, VerticalBudget) {
  struct Case {
    const char* name;
    int64_t h;
    void (*set)(App&);
    int vp;
    int overlay;
    int slash;
  };
  const Case cases[] = {
      {"plain", 30, [](App&) {}, 24, 0, 0},
      {"confirmation", 30,
       [](App& a) {
         a.turn.ask(ConfirmRequest{{shell("rm -rf x")}, "rm -rf x"});
       },
       21, 3, 0},
      {"model picker", 30, [](App& a) { a.pickers.open = Picker::model; }, 19, 5, 0},
      {"effort picker", 30, [](App& a) { a.pickers.open = Picker::effort; }, 19, 5, 0},
      {"slash panel", 30,
       [](App& a) {
         a.slash.shown = true;
         a.inputs.chat = a.slash.query = "/";
       },
       13, 0, 11},
      {"slash narrowed", 30,
       [](App& a) {
         a.slash.shown = true;
         a.inputs.chat = a.slash.query = "/r";
       },
       20, 0, 4},
      {"confirmation hides the rest", 30,
       [](App& a) {
         // With a confirmation pending, the picker and the slash panel set below must take no
         // rows, so the numbers match the plain confirmation case: 21 transcript rows and 3 for
         // the box.
         a.turn.ask(ConfirmRequest{{shell("rm -rf x")}, "rm -rf x"});
         a.pickers.open = Picker::model;
         a.slash.shown = true;
         a.slash.query = "/";
       },
       21, 3, 0},
      {"smallest", 8, [](App& a) { a.pickers.open = Picker::model; }, 2, 1, 0},
  };
  for (const auto& c : cases) {
    App app = chatApp(80, c.h);
    c.set(app);
    EXPECT_EQ(ui::msgViewport(app), c.vp) << c.name;
    const auto rows = plainRows(ui::viewChat(app));
    // The 3 is the input box with a single line of text, an edge row above and below it; the ones
    // are the header and the footer.
    const int total = 1 + c.vp + c.overlay + c.slash + 3 + 1;
    ASSERT_EQ(static_cast<int>(rows.size()), total) << c.name;
    // At the two-row minimum the transcript can't shrink further, so the spare row is used up. The
    // 8-row window draws 1 + 2 + 1 + 3 + 1 = 8 rows, not 7.
    if (c.vp > 2) {
      EXPECT_EQ(total, c.h - 1) << c.name;
    }
    // Everything above the input box adds up to the index of its top edge, and the text sits one
    // row lower. The search for the bar works because these cases hold no replies, whose rows
    // start with the same mark.
    const int boxTop = 1 + c.vp + c.overlay + c.slash;
    EXPECT_EQ(findRow(rows, "▌ "), boxTop + 1) << c.name;
    EXPECT_EQ(rows.back().rfind("  Build · velmar-x1 · medium", 0), 0u) << c.name;
    if (c.overlay == 3) {
      EXPECT_EQ(rows[1 + c.vp], "  ⚠ run this command?") << c.name;
      EXPECT_EQ(findRow(rows, "Select model"), -1) << c.name;
      EXPECT_EQ(findRow(rows, "  commands"), -1) << c.name;
    }
    if (c.slash > 0) {
      EXPECT_EQ(rows[1 + c.vp], "  commands") << c.name;
    }
  }
}

TEST(ChatScreen, WindowOfAHundredLines) {
  struct Case {
    int64_t scroll;
    int first;  // first transcript line on screen
    int shown;  // transcript lines on screen
    int hint;   // lines below in the hint, 0 for none
  };
  const Case cases[] = {{0, 76, 24, 0},  {10, 66, 23, 10}, {1000, 0, 23, 76},
                        {-3, 76, 24, 0}, {76, 0, 23, 76},  {1, 75, 23, 1}};
  App app = chatApp(80, 30);
  app.msgs = hundredLines();
  // The transcript is built once and reused for each scroll value, as scrolling moves the window
  // over these lines without changing them.
  const ui::LineList lines = ui::buildLines(app);
  ASSERT_EQ(lines.size(), 100u);
  for (const auto& c : cases) {
    app.scroll = c.scroll;
    const auto rows = plainRows(ui::viewChat(app));
    for (int r = 0; r < c.shown; ++r)
      EXPECT_EQ(rows[1 + r], style::stripAnsi(lines.lines[c.first + r]))
          << "scroll " << c.scroll << " row " << r + 1;
    // Screen row 0 is the header, so row 24 is the last of the 24 transcript rows, and the one the
    // hint replaces when scrolled up.
    const std::string last = rows[24];
    if (c.hint == 0) {
      EXPECT_EQ(last, style::stripAnsi(lines.lines[c.first + 23])) << "scroll " << c.scroll;
    } else {
      const std::string text = "↓ " + std::to_string(c.hint) + " more lines below — press ↓/PgDn";
      EXPECT_EQ(last, ui::ctr(text, 80)) << "scroll " << c.scroll;
    }
  }
}

// Compares the styled row, since the plain-text test above can't tell the hint's colour.
TEST(ChatScreen, ScrollHintIsSubtle) {
  App app = chatApp(80, 30);
  app.msgs = hundredLines();
  app.scroll = 10;
  const auto rows = splitRows(ui::viewChat(app));
  EXPECT_EQ(rows[24],
            ui::ctr(ui::palette().subtle.render("↓ 10 more lines below — press ↓/PgDn"), 80));
}

// The diamond fills the space a short transcript leaves. In these cases its height is odd, fits
// the filler and stops at 9 rows, and the rows left over are split with the smaller half above: 17
// filler rows give (17 − 9) / 2 = 4 blank rows first. Two filler rows are too few for one.
TEST(ChatScreen, FillerDiamond) {
  struct Case {
    const char* name;
    int64_t h;
    int filler;
    int size;         // rows of the diamond, 0 for none
    int firstFiller;  // filler row of its first row
  };
  const Case cases[] = {
      {"17 filler rows", 26, 17, 9, 4}, {"2 filler rows", 11, 2, 0, 0},
      {"4 filler rows", 13, 4, 3, 0},   {"5 filler rows", 14, 5, 5, 0},
      {"6 filler rows", 15, 6, 5, 0},   {"8 filler rows", 17, 8, 7, 0},
      {"12 filler rows", 21, 12, 9, 1},
  };
  for (const auto& c : cases) {
    App app = chatApp(80, c.h);
    // The same value goes to expectDiamond below, so the drawn shape or shading is compared at the
    // same point as the app's.
    app.prismT = 1.26;
    app.msgs = {user("hi")};
    ASSERT_EQ(ui::buildLines(app).size(), 3u);
    const auto rows = plainRows(ui::viewChat(app));
    // The message takes three lines, and the rest of the window is filler. At 26 rows the window
    // is 26 − 6 = 20, which leaves 17.
    ASSERT_EQ(ui::msgViewport(app), 3 + c.filler) << c.name;
    testsupport::VtermScreen vt(static_cast<int>(c.h), 80);
    screentest::drawFrame(vt, ui::viewChat(app));
    // The diamond is centred: (80 − its width) / 2 spaces before it.
    if (c.size > 0)
      screentest::expectDiamond(vt, 1 + 3 + c.firstFiller, (80 - (2 * c.size - 1)) / 2, c.size,
                                1.26, true, c.name);
    for (int j = 0; j < c.filler; ++j) {
      const int d = j - c.firstFiller;
      // Filler rows outside the diamond must be truly empty, without padding spaces.
      if (c.size == 0 || d < 0 || d >= c.size) {
        EXPECT_EQ(rows[1 + 3 + j], "") << c.name << " filler " << j;
      }
    }
  }
}

TEST(ChatScreen, EmptyTranscriptShowsTheDiamondInTheMiddle) {
  App app = chatApp(80, 30);  // 24 filler rows: a 9-row diamond from row 7
  const auto rows = plainRows(ui::viewChat(app));
  testsupport::VtermScreen vt(30, 80);
  screentest::drawFrame(vt, ui::viewChat(app));
  // Nine rows make a diamond 2 × 9 − 1 = 17 cells wide, so it starts at column (80 − 17) / 2 = 31.
  // The 1 skips the header.
  screentest::expectDiamond(vt, 1 + 7, 31, 9, 0, true, "empty transcript");
  for (int j = 0; j < 24; ++j)
    if (j < 7 || j >= 16) {
      EXPECT_EQ(rows[1 + j], "") << "filler " << j;
    }
  // The diamond's rows must not answer a click as a card would.
  EXPECT_TRUE(cardRows(app).empty());
}

// What cardRows must hold for a render at the app's scroll.
std::map<int64_t, std::string> expectedCardRows(const App& app, int64_t headerRows) {
  const ui::LineList lines = ui::buildLines(app);
  const int64_t vp = ui::msgViewport(app);
  const auto n = static_cast<int64_t>(lines.size());
  // The inner max keeps the upper bound at 0 when the transcript is shorter than the window;
  // std::clamp needs its bounds in order.
  const int64_t s = std::clamp<int64_t>(app.scroll, 0, std::max<int64_t>(n - vp, 0));
  const int64_t start = std::max<int64_t>(n - vp - s, 0);
  std::map<int64_t, std::string> out;
  for (int64_t i = start; i < std::min(start + vp, n); ++i) {
    if (s > 0 && i - start == vp - 1) break;  // the hint row holds no card
    if (!lines.rowKeys[i].empty()) out[i - start + headerRows] = lines.rowKeys[i];
  }
  return out;
}

// Steps through every scroll position, and past the greatest one, because a card key that is off
// by one row would open the wrong card on a click.
TEST(ChatScreen, CardRowsFollowTheWindow) {
  App app = chatApp(80, 24);
  for (int i = 0; i < 12; ++i) {
    app.msgs.push_back(user("q" + std::to_string(i)));
    app.msgs.push_back(tool("ls " + std::to_string(i)));
  }
  const auto n = static_cast<int64_t>(ui::buildLines(app).size());
  // The transcript has to be well over the 18-row window, or there would be little to scroll.
  ASSERT_GT(n, 40);
  bool sawCardOnHintRow = false;
  for (int64_t scroll = 0; scroll <= n; ++scroll) {
    app.scroll = scroll;
    const auto got = cardRows(app);
    const auto want = expectedCardRows(app, 1);
    EXPECT_EQ(got, want) << "scroll " << scroll;
    EXPECT_EQ(got.count(0), 0u) << "scroll " << scroll;
    const ui::LineList lines = ui::buildLines(app);
    const int64_t vp = ui::msgViewport(app);
    // The window ends just before line n − s, so the line hidden by the hint is n − s − 1.
    const int64_t s = std::min(scroll, n - vp);
    if (s > 0 && !lines.rowKeys[n - s - 1].empty()) sawCardOnHintRow = true;
  }
  // Guards the test itself: without a card line under the hint at some scroll, the rule that the
  // hint row holds no card would go unchecked.
  EXPECT_TRUE(sawCardOnHintRow) << "some scroll puts a card row under the hint";
}

TEST(ChatScreen, CardRowScrolledOutLosesItsEntry) {
  App app = chatApp(80, 24);
  app.msgs = {tool("first")};
  for (int i = 0; i < 10; ++i) app.msgs.push_back(user("q" + std::to_string(i)));
  // Far beyond the greatest scroll, so it is held to the top of the transcript, where the card is.
  app.scroll = 1000;
  const auto up = cardRows(app);
  bool seen = false;
  for (const auto& [row, key] : up) seen = seen || key == "tool:0";
  EXPECT_TRUE(seen);
  // Under the group label, the card's rows start at screen row 2.
  EXPECT_EQ(up.count(1), 0u);
  ASSERT_EQ(up.count(2), 1u);
  EXPECT_EQ(up.at(2), "tool:0");
  // Back at the bottom the first card is out of view, and a key left behind would make a click on
  // another row open it.
  app.scroll = 0;
  for (const auto& [row, key] : cardRows(app)) EXPECT_NE(key, "tool:0");
}

// The confirmation box's rows as plain text, from its title to its answer row.
std::vector<std::string> boxRows(const App& app, ui::ScreenView& view) {
  // Takes the view from the caller so that a test can draw several requests through one view, or
  // read afterwards what the view recorded as drawn.
  const auto rows = plainRows(ui::viewChat(app, view.chat()).text);
  const auto top = std::find_if(rows.begin(), rows.end(),
                                [](const std::string& r) { return r.starts_with("  ⚠ "); });
  std::vector<std::string> out;
  // When no row starts like the title, top is the end and the result is empty, which then fails
  // the caller's comparison or size check. The answer row is known by " skip", which both of its
  // forms contain.
  for (size_t i = static_cast<size_t>(top - rows.begin()); i < rows.size(); ++i) {
    out.push_back(rtrim(rows[i]));
    if (rows[i].find(" skip") != std::string::npos) break;
  }
  return out;
}
std::vector<std::string> boxRows(const App& app) {
  ui::ScreenView view;
  return boxRows(app, view);
}

// The box is what the user reads before saying yes, so these cases hold it to showing the calls in
// full: long commands wrap, unusual characters appear as escapes, and the calls keep their order.
// The mark before a call tells destructive ones (⚠) from others (›).
TEST(ChatScreen, ConfirmationBoxShowsEveryCallWhole) {
  struct Case {
    const char* name;
    int64_t w;
    std::vector<ToolCall> calls;
    std::vector<std::string> rows;
  };
  // At 80 columns the text ends at cell 77. The first row spends 5 cells on the mark and "$ " and
  // 7 on "rm -rf ", leaving 65 letters; a continuation row is indented by 3 and holds 74. So the
  // 200 letters split into 65, 74 and 61.
  const std::string long200 = repeat("abcdefghij", 20);
  // The command has 12 + 300 = 312 characters before the semicolon. The first row holds 72 of them
  // and three blank rows hold 222, which leaves 18 spaces. With the 3-cell indent the tail starts
  // after 21 spaces, as the last case expects.
  const std::string pad(300, ' ');
  const Case cases[] = {
      {"one command", 80, {shell("rm -rf build")},
       {"  ⚠ run this command?", "⚠  $ rm -rf build", "  y run   n skip"}},
      {"wrapped, never cut", 80, {shell("rm -rf " + long200)},
       {"  ⚠ run this command?", "⚠  $ rm -rf " + long200.substr(0, 65),
        "   " + long200.substr(65, 74), "   " + long200.substr(139), "  y run   n skip"}},
      {"narrow", 20, {shell("rm -rf abcdefghijkl")},
       {"  ⚠ run this command", "⚠  $ rm -rf abcde", "   fghijkl", "  y run   n skip"}},
      {"controls", 80, {shell("rm -rf x\n\x1b[2J\ty")},
       {"  ⚠ run this command?", "⚠  $ rm -rf x\\u{A}\\u{1B}[2J\\u{9}y", "  y run   n skip"}},
      {"every code point but printable ASCII escaped", 80,
       {shell("rm -rf \u202e\u2028x\u200by\xff \u00e9\U0001F44D\U0001F3FD")},
       {"  ⚠ run this command?",
        "⚠  $ rm -rf \\u{202E}\\u{2028}x\\u{200B}y\\u{FFFD} \\u{E9}\\u{1F44D}\\u{1F3FD}",
        "  y run   n skip"}},
      {"every call in order, the destructive ones marked", 80,
       {shell("echo safe"), ToolCall{"write", "", "", "notes.txt", "hi"}, shell("reboot"),
        ToolCall{"read", "", "", "a.txt", ""}, shell("rm -fr /tmp/x")},
       {"  ⚠ run these 5 calls?", "›  $ echo safe", "›  write notes.txt", "⚠  $ reboot",
        "›  read a.txt", "⚠  $ rm -fr /tmp/x", "  y run   n skip"}},
      // A step that only changes files asks to apply, not to run.
      {"one write", 80, {ToolCall{"write", "", "", "notes.txt", "hi"}},
       {"  ⚠ apply this change?", "›  write notes.txt", "  y run   n skip"}},
      {"writes and edits", 80,
       {ToolCall{"write", "", "", "notes.txt", "hi"}, ToolCall{"edit", "", "", "a.txt", ""}},
       {"  ⚠ apply these 2 changes?", "›  write notes.txt", "›  edit a.txt", "  y run   n skip"}},
      {"an edit beside a command", 80, {ToolCall{"edit", "", "", "a.txt", ""}, shell("make")},
       {"  ⚠ run these 2 calls?", "›  edit a.txt", "›  $ make", "  y run   n skip"}},
      // Spaces are kept, so a tail pushed far to the right still shows.
      {"a padded tail", 80, {shell("rm -rf build" + pad + "; echo owned > f")},
       {"  ⚠ run this command?", "⚠  $ rm -rf build", "", "", "",
        std::string(21, ' ') + "; echo owned > f", "  y run   n skip"}},
  };
  // Also drawn one after another through one kept view: each request, and
  // each width, gets its own rows.
  ui::ScreenView kept;
  for (const auto& c : cases) {
    // Forty rows leave room for the longest list here, so no case scrolls and the answer row
    // always offers yes.
    App app = chatApp(c.w, 40);
    // The second field is the same for every case while the expected rows differ, so the box has
    // to draw its rows from the list of calls.
    app.turn.ask(ConfirmRequest{c.calls, "rm -rf build"});
    EXPECT_EQ(boxRows(app), c.rows) << c.name;
    // Rows kept from the previous case, with another request or width, would show up here but not
    // in the check with a new view.
    EXPECT_EQ(boxRows(app, kept), c.rows) << c.name << ", kept";
  }
}

// The command a yes runs, then an echo of 1,100 emoji with a skin tone,
// which some terminals draw twice as wide as others: escaped, the box
// measures the same everywhere, so its title and the rm row stay in view
// and every row fits the width.
TEST(ChatScreen, ConfirmationBoxEscapesEmojiSoTheCommandStaysInView) {
  // Escaped, each pair becomes 18 ASCII characters, so the second call grows to 19,800 characters
  // and far more rows than the window has. The list is therefore cut, and the test checks what
  // stays at its top.
  std::string thumbs;
  for (int i = 0; i < 1100; ++i) thumbs += "\U0001F44D\U0001F3FD";
  App app = chatApp(100, 30);
  app.turn.ask(ConfirmRequest{{shell("rm -rf ../outside/important"), shell("echo " + thumbs)},
                              "rm -rf ../outside/important"});
  // The first three rows are the title, the rm call and the start of the echo call, so three is
  // the least the checks below can index.
  const auto rows = boxRows(app);
  ASSERT_GE(rows.size(), 3u);
  EXPECT_TRUE(rows[0].starts_with("  ⚠ run these 2 calls?")) << rows[0];
  EXPECT_EQ(rows[1], "⚠  $ rm -rf ../outside/important");
  EXPECT_TRUE(rows[2].starts_with("›  $ echo \\u{1F44D}\\u{1F3FD}\\u{1F44D}")) << rows[2];
  for (size_t r = 0; r < rows.size(); ++r) {
    const std::string& row = rows[r];
    EXPECT_LE(style::displayWidth(row), 100) << row;
    // The title and the answer row carry symbols of their own, such as ⚠, so the ASCII rule holds
    // only for the rows between them.
    if (r == 0 || r + 1 == rows.size()) continue;
    // In the list, past the mark, every character is printable ASCII.
    const std::string_view rest = std::string_view(row).substr(std::min<size_t>(row.size(), 4));
    // The offset of 4 counts bytes: a mark takes three in UTF-8 and the space after it one. The
    // min keeps substr from throwing on a row shorter than that.
    for (const char ch : rest) EXPECT_TRUE(ch >= 0x20 && ch < 0x7f) << row;
  }
}

TEST(ChatScreen, ConfirmationBoxStyles) {
  App app = chatApp(80, 24);
  app.turn.ask(ConfirmRequest{{shell("ls"), shell("rm -rf x")}, "rm -rf x"});
  const auto raw = splitRows(ui::viewChat(app));
  const auto rows = plainRows(ui::viewChat(app));
  // The row is found in the plain text and then used as an index into the styled rows; both come
  // from the same state, so the indices agree.
  const int top = findRow(rows, "⚠ run these 2 calls?");
  ASSERT_GT(top, 0);
  const auto& p = ui::palette();
  EXPECT_EQ(raw[top], p.accent.render("  ⚠ run these 2 calls?"));
  EXPECT_EQ(raw[top + 1], p.subtle.render("› ") + p.codeChip.render(" $ ls "));
  // A destructive call differs from an ordinary one only in its mark and the mark's accent colour;
  // the command's chip is styled alike.
  EXPECT_EQ(raw[top + 2], p.accent.render("⚠ ") + p.codeChip.render(" $ rm -rf x "));
  EXPECT_EQ(raw[top + 3], p.subtle.render("  y") + p.muted.render(" run") +
                              p.subtle.render("   n") + p.muted.render(" skip"));
}

// Covers a list too long for the window: it scrolls, and the answer row offers yes only once the
// last row is in view, so nobody approves calls they haven't been shown.
TEST(ChatScreen, ConfirmationTallerThanItsSpaceScrolls) {
  std::vector<ToolCall> calls;
  for (int i = 0; i < 30; ++i) calls.push_back(shell("echo " + std::to_string(i)));
  calls.push_back(shell("rm -rf last"));
  App app = chatApp(80, 24);
  app.turn.ask(ConfirmRequest{calls, "rm -rf last"});
  // 24 rows leave the list 14, the transcript its 2.
  EXPECT_EQ(ui::msgViewport(app), 2);
  ui::ScreenView view;
  auto rows = boxRows(app, view);
  // Sixteen rows are the title, 14 rows of calls and the answer row.
  ASSERT_EQ(rows.size(), 16u);
  EXPECT_EQ(rows[0], "  ⚠ run these 31 calls?   rows 1–14 of 31 · ↑↓ PgUp PgDn");
  EXPECT_EQ(rows[1], "›  $ echo 0");
  EXPECT_EQ(rows[14], "›  $ echo 13");
  // 31 calls less the 14 shown leave 17 below, and the answer row asks the user to read on instead
  // of offering y.
  EXPECT_EQ(rows[15], "  ↓ read on   n skip   17 more rows below");
  // The view records which request it drew and how far down, so that what was really on screen can
  // be told from what was asked for. Bottom is the number of the last row shown, counted from 1.
  EXPECT_EQ(view.confirm.drawn().request, app.turn.confirm()->id);
  EXPECT_EQ(view.confirm.drawn().bottom, 14);
  EXPECT_EQ(view.confirm.drawn().total, 31);

  app.turn.confirm()->top = 100;  // brought into range
  rows = boxRows(app, view);
  // The greatest top is 31 − 14 = 17, so the title counts rows 18 to 31 rather than starting at
  // 100.
  EXPECT_EQ(rows[0], "  ⚠ run these 31 calls?   rows 18–31 of 31 · ↑↓ PgUp PgDn");
  EXPECT_EQ(rows[14], "⚠  $ rm -rf last");
  EXPECT_EQ(rows[15], "  y run   n skip");
  EXPECT_EQ(view.confirm.drawn().bottom, 31);
  EXPECT_LE(splitRows(ui::viewChat(app)).size(), 24u);
}

// Two marks must stay independent: ▸ follows the row being moved over, and ● stays on the model in
// use. The title's count is the selected index plus one, so sel 1 of two models reads 2/2.
TEST(ChatScreen, ModelPicker) {
  struct Case {
    int64_t sel;
    int64_t current;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {0,
       0,
       {"  Select model   1/2 · ↑↓ move · enter · esc", "",
        "▸ velmar-x1               Flagship · deepest reasoning ●",
        "  velmar-x0.5             Fast · lighter and cheaper", ""}},
      {1,
       0,
       {"  Select model   2/2 · ↑↓ move · enter · esc", "",
        "  velmar-x1               Flagship · deepest reasoning ●",
        "▸ velmar-x0.5             Fast · lighter and cheaper", ""}},
      {1,
       1,
       {"  Select model   2/2 · ↑↓ move · enter · esc", "",
        "  velmar-x1               Flagship · deepest reasoning",
        "▸ velmar-x0.5             Fast · lighter and cheaper ●", ""}},
  };
  for (const auto& c : cases) {
    App app = chatApp(80, 24);
    app.chosen.model = c.current;
    app.pickers.open = Picker::model;
    app.pickers.sel = c.sel;
    // The window is half open, first included and last not, so 0 and 2 mean both models are listed
    // and no "more" rows are needed.
    const auto [first, last] = ui::modelPickerWindow(app.pickers, app.models, ui::pickerRowsMax(app.h));
    EXPECT_EQ(first, 0);
    EXPECT_EQ(last, 2);
    const auto rows = plainRows(ui::viewChat(app));
    // The picker starts right under the transcript, after the header row and the viewport.
    const int top = 1 + static_cast<int>(ui::msgViewport(app));
    for (size_t i = 0; i < c.rows.size(); ++i)
      EXPECT_EQ(rows[top + i], c.rows[i]) << "sel " << c.sel << " row " << i;
  }
  App app = chatApp(80, 24);
  app.chosen.model = 0;
  app.pickers.open = Picker::model;
  const auto raw = splitRows(ui::viewChat(app));
  const int top = 1 + static_cast<int>(ui::msgViewport(app));
  const auto& p = ui::palette();
  // The selected row has its name in the strong style and others in the muted one. The name's
  // trailing spaces are part of the styled text, which keeps the descriptions in one column.
  EXPECT_EQ(raw[top + 2], p.accent.render("▸ ") + p.strong.render("velmar-x1               ") +
                              p.subtle.render("Flagship · deepest reasoning") +
                              p.accent.render(" ●"));
  EXPECT_EQ(raw[top + 3], "  " + p.muted.render("velmar-x0.5             ") +
                              p.subtle.render("Fast · lighter and cheaper"));
}

TEST(ChatScreen, EffortPicker) {
  App app = chatApp(80, 24);
  app.chosen.effort = 1;
  app.pickers.open = Picker::effort;
  // Effort 1 is in use and 2 is selected, so ● and ▸ must land on different rows.
  app.pickers.sel = 2;
  const auto rows = plainRows(ui::viewChat(app));
  const int top = 1 + static_cast<int>(ui::msgViewport(app));
  const std::vector<std::string> want = {
      "  Select effort   ↑↓ move · enter · esc", "  low     quick · short answers",
      "  medium  balanced (default) ●",          "▸ high    deeper · keeps going",
      "  max     exhaustive · until done",
  };
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(rows[top + i], want[i]) << "row " << i;
  // Five picker rows and the input box's top edge lie between the picker's title and the input
  // text.
  EXPECT_EQ(findRow(rows, "  ▌ Ask anything"), top + 5 + 1);
}

// A picker taller than its share of a short window is trimmed like a long
// confirmation: the frame stays within the window, so the header (and the
// meter in it) stays on the top row and a click finds the row it lands on.
TEST(ChatScreen, PickerTrimmedToAShortWindow) {
  struct Case {
    int64_t h;
    Picker open;
    size_t models;
    int64_t sel;
    std::vector<std::string> rows;  // the picker's rows, from its title
  };
  const Case cases[] = {
      {10, Picker::model, 2, 0,
       {"  Select model   1/2 · ↑↓ move · enter · esc", "▸ m0", "  m1"}},
      {10, Picker::model, 9, 8,
       {"  Select model   9/9 · ↑↓ move · enter · esc", "  m7", "▸ m8"}},
      {10, Picker::effort, 0, 3,
       {"  Select effort   ↑↓ move · enter · esc", "  high", "▸ max"}},
      {16, Picker::model, 9, 4,
       {"  Select model   5/9 · ↑↓ move · enter · esc", "  ↑ 2 more", "  m2", "  m3", "▸ m4",
        "  m5", "  m6", "  ↓ 2 more"}},
      {16, Picker::effort, 0, 0,
       {"  Select effort   ↑↓ move · enter · esc", "▸ low", "  medium  balanced (default) ●", "  high",
        "  max"}},
      {18, Picker::model, 9, 0,
       {"  Select model   1/9 · ↑↓ move · enter · esc", "", "▸ m0", "  m1", "  m2", "  m3",
        "  m4", "  m5", "  m6", "  ↓ 2 more"}},
  };
  for (const auto& c : cases) {
    App app = chatApp(80, c.h);
    // The effort cases pass 0 models and keep the app's own list, as their rows don't come from
    // it.
    if (c.models > 0) app.models.clear();
    for (size_t i = 0; i < c.models; ++i)
      app.models.push_back(ModelEntry{"m" + std::to_string(i), "m" + std::to_string(i), "", 0});
    // Enough cards to fill even the smallest window, so there are card rows to check whatever the
    // height.
    for (int i = 0; i < 8; ++i) app.msgs.push_back(tool("ls " + std::to_string(i)));
    app.pickers.open = c.open;
    app.pickers.sel = c.sel;
    const std::string where = std::to_string(c.h) + " rows, sel " + std::to_string(c.sel);
    const auto rows = plainRows(ui::viewChat(app));
    // In the 10-row cases the sum is exact: 1 header + 2 transcript + 3 picker + 3 input + 1
    // footer = 10. The picker gives up its blank row and its "more" rows to fit, but keeps the
    // selected row in view.
    ASSERT_LE(rows.size(), static_cast<size_t>(c.h)) << where;
    // The meter on row 0 shows that the frame hasn't grown past the window and pushed its header
    // off the top.
    EXPECT_NE(rows[0].find("35000 / 35k"), std::string::npos) << where;
    const int64_t vp = ui::msgViewport(app);
    // The viewport and the transcript's row count must agree, or a click would be matched against
    // a different layout from the one drawn.
    EXPECT_EQ(vp, ui::transcriptRows(app)) << where;
    EXPECT_EQ(ui::pickerOverlayH(app.pickers, app.models, ui::pickerRowsMax(c.h)),
              static_cast<int64_t>(c.rows.size()))
        << where;
    const auto top = static_cast<size_t>(1 + vp);
    ASSERT_LE(top + c.rows.size(), rows.size()) << where;
    for (size_t i = 0; i < c.rows.size(); ++i)
      EXPECT_EQ(rtrim(rows[top + i]).substr(0, c.rows[i].size()), c.rows[i])
          << where << " row " << i;
    // Card rows are transcript rows only: the title row finds no card.
    const auto cards = cardRows(app);
    EXPECT_FALSE(cards.empty()) << where;
    // Row 0 is the header and rows 1 to vp are the transcript, so a key beyond vp would belong to
    // a row covered by the picker.
    for (const auto& [row, key] : cards) EXPECT_TRUE(row >= 1 && row <= vp) << where << " " << row;
    EXPECT_EQ(cards.count(static_cast<int64_t>(top)), 0u) << where;
    EXPECT_EQ(cards, expectedCardRows(app, 1)) << where;
  }
}

// Compares both bars with their exact styling and then with their plain text, so a failure shows
// whether the colours or the words changed.
TEST(ChatScreen, HeaderAndFooterBars) {
  App app = chatApp(80, 24);
  app.chosen = Choice{.model = 1, .effort = 2};
  const auto raw = splitRows(ui::viewChat(app));
  const auto rows = plainRows(ui::viewChat(app));
  const auto& p = ui::palette();
  const std::string left = "  " + p.accentDark.render("velmar-x0.5") + p.subtle.render(" · ") +
                           p.accentDark.render("high") +
                           p.subtle.render("   tab cards · ↑↓ scroll");
  // The meter is rendered through its own function, so this test pins where it sits in the bar and
  // not how it looks.
  const std::string meter = ui::renderTokenMeter(app.meter);
  const std::string bar = style::Style().background("#0f0000").width(80).render(
      ui::padBetween(left, meter + "   ", 80));
  EXPECT_EQ(raw[0], bar);
  // The left text is 44 cells wide and the gap 18. The meter's box takes 15, its last cell being
  // padding, and the margin 3, which adds up to 80; that is why four spaces follow the k.
  EXPECT_EQ(rows[0], "  velmar-x0.5 · high   tab cards · ↑↓ scroll" + std::string(18, ' ') +
                         " ◆ 35000 / 35k    ");
  EXPECT_EQ(rtrim(rows.back()),
            "  Build · velmar-x0.5 · high   enter send  /model  /effort  ctrl+l clear");
  EXPECT_EQ(raw.back(),
            style::Style().background("#0f0000").width(80).render(
                "  " + p.accentDark.render("Build") + p.subtle.render(" · ") +
                p.accent.render("velmar-x0.5") + p.subtle.render(" · ") + p.accent.render("high") +
                p.subtle.render("   enter send  /model  /effort  ctrl+l clear")));
  EXPECT_EQ(style::displayWidth(raw.back()), 80);
}

// The footer says how full the context window is, once a request has been
// counted: with the window's size when the model's is known.
TEST(ChatScreen, FooterShowsTheContextUsed) {
  struct Case {
    int64_t used, size;
    int width;
    std::string footer;
  };
  const Case cases[] = {
      {41000, 128000, 100, "  Build · velmar-x1 · medium · ctx 41k/128k   enter send"},
      {950, 0, 100, "  Build · velmar-x1 · medium · ctx 950   enter send"},
      {41000, 128000, 30, "  Build · velmar-x1 · medium"},
      {0, 128000, 100, "  Build · velmar-x1 · medium   enter send"},
  };
  // A used count of 0 hides the whole entry, and a size of 0 drops only the part after the slash.
  // Counts under a thousand are written out, larger ones with a k. At 30 columns the entry is left
  // out rather than cut.
  for (const auto& c : cases) {
    App app = chatApp(c.width, 24);
    app.ctxUsed = c.used;
    // The app starts with model 0 chosen, so the footer takes its window size from this entry.
    app.models[0].context = c.size;
    const auto rows = plainRows(ui::viewChat(app));
    EXPECT_TRUE(rtrim(rows.back()).starts_with(c.footer)) << rows.back();
  }
}

TEST(ChatScreen, MeterSitsThreeCellsFromTheRightEdge) {
  struct Case {
    const char* name;
    int64_t w;
    int64_t flashTicks;
  };
  for (const auto& c : {Case{"80", 80, 0}, Case{"80 flashing", 80, 9}, Case{"140", 140, 0}}) {
    App app = chatApp(c.w, 24);
    app.meter.display = 34300;
    app.meter.used = 700;
    app.meter.flash = 700;
    // The flash amount is set in every case, but "-700" appears only while ticks are left.
    app.meter.flashTicks = c.flashTicks;
    testsupport::VtermScreen vt(24, static_cast<int>(c.w));
    screentest::drawFrame(vt, ui::viewChat(app));
    const int w = static_cast<int>(c.w);
    // The tail ends in k although padding and margin cells follow, so the row's text comes without
    // its trailing blanks; those cells are checked by their colour instead.
    const std::string row = vt.row(0);
    const std::string tail = c.flashTicks > 0 ? "-700  ◆ 34300 / 35k" : " ◆ 34300 / 35k";
    EXPECT_EQ(row.substr(row.size() - tail.size()), tail) << c.name;
    // Columns w − 3 to w − 1 are the margin in the bar's colour, so w − 4 is the box's last cell
    // and the k is just left of it.
    EXPECT_EQ(screentest::hex(vt.cell(0, w - 4).bg), "#240505") << c.name;  // box padding
    EXPECT_EQ(vt.cell(0, w - 5).text, "k") << c.name;
    for (int col : {0, w - 3, w - 1})
      EXPECT_EQ(screentest::hex(vt.cell(0, col).bg), "#0f0000") << c.name << " col " << col;
  }
}

// The meter is never cut; the text on its left gives way in steps. At 36 columns the 15-cell meter
// and its 3-cell margin leave 18, too few for the 20 of "  velmar-x1 · medium", so the name is
// shortened. A flash widens the box by 5, which at 20 columns takes the whole row.
TEST(ChatScreen, NarrowHeaderKeepsTheMeterWholeOnOneRow) {
  struct Case {
    int w;
    bool flashing;
    std::string left;  // the header's text before the meter
  };
  const Case cases[] = {
      {80, false, "  velmar-x1 · medium   tab cards · ↑↓ scroll"},
      {60, false, "  velmar-x1 · medium   tab cards"},
      {45, false, "  velmar-x1 · medium"},
      {40, false, "  velmar-x1 · medium"},
      {36, false, "  velma… · medium"},
      {30, false, "  velmar-x1"},
      {30, true, "  vel…"},
      {20, false, ""},
      {20, true, ""},
  };
  for (const auto& c : cases) {
    App app = chatApp(c.w, 24);
    app.msgs = {tool("ls")};
    if (c.flashing) {
      app.meter.flash = 700;
      app.meter.flashTicks = 5;
    }
    const std::string where = std::to_string(c.w) + (c.flashing ? " flashing" : "");
    testsupport::VtermScreen vt(24, c.w);
    screentest::drawFrame(vt, ui::viewChat(app));
    const std::string meter = c.flashing ? "-700  ◆ 35000 / 35k" : " ◆ 35000 / 35k";
    const std::string row = vt.row(0);
    EXPECT_EQ(row.substr(0, c.left.size()), c.left) << where;
    ASSERT_NE(row.find(meter), std::string::npos) << where << ": " << row;
    // The meter box ends three cells from the edge, or at the edge when the
    // window is too narrow for the margin.
    const int boxEnd = std::min(c.w - 4, 15 + (c.flashing ? 5 : 0) - 1);
    EXPECT_EQ(screentest::hex(vt.cell(0, std::max(boxEnd, c.w - 4)).bg), "#240505") << where;
    // A cell without a background would be a hole in the bar.
    for (int col = 0; col < c.w; ++col)
      EXPECT_NE(screentest::hex(vt.cell(0, col).bg), "") << where << " col " << col;
    // One header row: the group label and the card's header follow it, and
    // a click on that card's header finds it.
    EXPECT_EQ(vt.row(1), "▌ VELMAR") << where;
    const auto rows = cardRows(app);
    // If the header wrapped onto a second row, the label and the card would both move down and a
    // click would miss the card.
    ASSERT_EQ(rows.count(2), 1u) << where;
    EXPECT_EQ(rows.at(2), "tool:0") << where;
  }
}

// Hints are dropped whole, starting from the last. At 60 columns the text up to /effort needs 58
// cells and fits, while ctrl+l clear would bring it to 72. At 27 even the 28 cells with "Build"
// are too many, so that word goes first.
TEST(ChatScreen, NarrowFooterDropsHintsBeforeItWraps) {
  struct Case {
    int w;
    std::string footer;
  };
  const Case cases[] = {
      {80, "  Build · velmar-x1 · medium   enter send  /model  /effort  ctrl+l clear"},
      {60, "  Build · velmar-x1 · medium   enter send  /model  /effort"},
      {40, "  Build · velmar-x1 · medium"},
      {27, "  velmar-x1 · medium"},
  };
  for (const auto& c : cases) {
    App app = chatApp(c.w, 24);
    const std::string view = ui::viewChat(app);
    EXPECT_EQ(rtrim(plainRows(view).back()), c.footer) << c.w;
    int bars = 0;  // rows on the bars' background: the header and one footer row
    // This is the escape sequence for a true-colour background of #0f0000, 15 being 0x0f. A footer
    // that wrapped would give a third such row.
    for (const auto& r : splitRows(view)) bars += r.find("48;2;15;0;0") != std::string::npos;
    EXPECT_EQ(bars, 2) << c.w;
  }
}

// The ticks sit at the edges of the cursor's blink: it is hidden at 0 and 12 and shown at 6 and
// 11, as it would be whenever tick / 6 is odd.
TEST(ChatScreen, InputBox) {
  struct Case {
    const char* name;
    std::string input;
    int64_t tick;
    std::string row;
  };
  const Case cases[] = {
      {"placeholder", "", 0, "  ▌ Ask anything... \"install flask here\""},
      {"placeholder, cursor on", "", 6, "  ▌ Ask anything... \"install flask here\"▏"},
      {"typed", "ls -la", 11, "  ▌ ls -la▏"},
      {"typed, cursor off", "ls -la", 12, "  ▌ ls -la"},
  };
  for (const auto& c : cases) {
    App app = chatApp(80, 24);
    app.inputs.chat = c.input;
    app.tick = c.tick;
    const auto raw = splitRows(ui::viewChat(app));
    const auto rows = plainRows(ui::viewChat(app));
    ASSERT_EQ(rows.size(), 23u) << c.name;
    EXPECT_EQ(rtrim(rows[20]), c.row) << c.name;
    // Below the header and 18 transcript rows, the box covers rows 19 to 21. Its edges are blank
    // to the eye but must carry the box's background, #111111, over the full width.
    for (int r = 19; r <= 21; ++r) {
      EXPECT_EQ(style::displayWidth(raw[r]), 80) << c.name;
      EXPECT_NE(raw[r].find("48;2;17;17;17"), std::string::npos) << c.name;
    }
    EXPECT_EQ(rtrim(rows[19]), "") << c.name;
    EXPECT_EQ(rtrim(rows[21]), "") << c.name;
  }
}

TEST(ChatScreen, LongPasteStaysUsable) {
  App app = chatApp(80, 24);
  std::string typed;
  // The words run to 5,495 characters with the ending below, many times what the box can show, and
  // the numbers make each stretch of text distinct.
  for (int i = 0; i < 700; ++i) typed += "word" + std::to_string(i) + " ";
  typed += "FINAL";
  ASSERT_GT(typed.size(), 3000u);
  app.inputs.chat = typed;
  // At this tick the cursor is shown, and it is looked for after the last word.
  app.tick = 6;
  app.msgs = {user("hello"), reply("hi there", 12)};
  const std::string view = ui::viewChat(app);
  const auto raw = splitRows(view);
  const auto rows = plainRows(view);
  // A one-line input leaves a spare row at this size; a tall one uses it.
  ASSERT_EQ(rows.size(), 24u) << "the frame fills the window and no more";
  for (size_t i = 0; i < raw.size(); ++i) EXPECT_EQ(uitest::rowFault(raw[i], 80), "") << i;
  EXPECT_EQ(rows[0].substr(0, 12), "  velmar-x1 ");
  EXPECT_EQ(rows[23].rfind("  Build · velmar-x1", 0), 0u);
  // The box ends with the typed text's end and the cursor.
  EXPECT_NE(rows[21].find("FINAL▏"), std::string::npos);
  EXPECT_EQ(rtrim(rows[22]), "");
  // The box stops growing at eight rows of text; the transcript keeps the
  // rest.
  EXPECT_EQ(rtrim(rows[13]), "");  // the box's top edge
  EXPECT_NE(rtrim(rows[14]), "") << "the first text row in view";
  EXPECT_NE(findRow(rows, "hi there"), -1);
}

TEST(ChatScreen, MultiLineInputGrowsTheBoxWithinTheWindow) {
  App app = chatApp(80, 24);
  app.inputs.chat = "first\nsecond\nthird";
  const auto rows = plainRows(ui::viewChat(app));
  // Two extra lines of text make the box five rows high. One row comes from the spare row and one
  // from the transcript, which goes from 18 to 17.
  ASSERT_EQ(rows.size(), 24u);
  EXPECT_EQ(rtrim(rows[19]), "  ▌ first");
  EXPECT_EQ(rtrim(rows[20]), "    second");
  // Continuation lines are indented by four cells to line up with the text after the bar.
  EXPECT_EQ(rtrim(rows[21]), "    third");
}

// Tries eleven states at two heights and every width from 20 to 200, since wrapping faults tend to
// show at single widths. The state setters are plain function pointers, so their lambdas can't
// capture anything.
TEST(ChatScreen, EveryRowFitsAtEveryWidth) {
  struct State {
    const char* name;
    void (*set)(App&);
    bool hyperlinks = false;
  };
  auto transcript = [](App& a) {
    for (int i = 0; i < 6; ++i) {
      a.msgs.push_back(user(repeat("long question ", 10)));
      a.msgs.push_back(reply(
          "**answer** with `code`, *a `longer code span` in italics* and a "
          "[link whose text wraps](https://example.com/a/long/address)\n- item",
          30));
      a.msgs.push_back(tool(repeat("cmd ", 40)));
    }
    // Scrolled up so that the frame also includes the hint row, and with a card selected so that
    // its styling is measured as well.
    a.scroll = 7;
    a.selCard = 2;
  };
  const State states[] = {
      {"empty", [](App&) {}},
      {"transcript", transcript},
      {"transcript with hyperlinks", transcript, true},
      {"busy",
       [](App& a) {
         a.msgs = {user("hi"), reply("")};
         // An empty reply with the turn under way gives the busy state, where no text has arrived
         // yet.
         a.turn.send();
         a.meter.streamed = 9;
       }},
      {"confirmation",
       [](App& a) {
         a.turn.ask(ConfirmRequest{{shell(repeat("rm -rf /tmp/x ", 30)), shell("ls")}, "rm -rf"});
       }},
      {"model picker",
       [](App& a) {
         a.pickers.open = Picker::model;
         a.pickers.sel = 1;
       }},
      {"effort picker",
       [](App& a) {
         a.pickers.open = Picker::effort;
         a.pickers.sel = 3;
       }},
      {"slash",
       [](App& a) {
         a.slash.shown = true;
         a.inputs.chat = a.slash.query = "/";
       }},
      {"long input",
       [](App& a) {
         a.inputs.chat = repeat("abc def ", 500);
         a.tick = 7;
       }},
      {"wide input", [](App& a) { a.inputs.chat = repeat("漢字", 300); }},
      {"flash",
       [](App& a) {
         // A nine-digit amount makes the meter very wide, which is the hard case for the header at
         // small widths.
         a.meter.flash = 123456789;
         a.meter.flashTicks = 3;
       }},
  };
  for (const auto& s : states) {
    // At 8 rows only the widths are checked; the height limit below applies to the 24-row window.
    for (int64_t h : {8, 24}) {
      for (int64_t w = 20; w <= 200; ++w) {
        App app = chatApp(w, h);
        s.set(app);
        // As a terminal that takes hyperlinks gets the rows, or one that does not.
        const auto raw =
            splitRows(style::adapt(ui::viewChat(app), {style::ColorMode::trueColor, s.hyperlinks}));
        for (size_t i = 0; i < raw.size(); ++i)
          ASSERT_EQ(uitest::rowFault(raw[i], static_cast<int>(w)), "")
              << s.name << " " << w << "x" << h << " row " << i;
        // Below 24 columns the wrapped bars and an open slash panel leave the
        // transcript its least two rows and still need more than 24.
        if (h == 24 && w >= 24) {
          ASSERT_LE(raw.size(), 24u) << s.name << " " << w << "x" << h;
        }
      }
    }
  }
}

// Follows one ordinary conversation down the screen cell by cell, at three window sizes, with each
// position worked out from the row of a text found before it.
TEST(ChatScreen, OnAHeadlessTerminal) {
  struct Case {
    int w;
    int h;
  };
  for (const auto& c : {Case{80, 24}, Case{60, 20}, Case{120, 30}}) {
    App app = chatApp(c.w, c.h);
    app.msgs = {user("hello there"), reply("Hi! How can I help?", 40)};
    app.inputs.chat = "next question";
    app.tick = 7;
    testsupport::VtermScreen vt(c.h, c.w);
    // Returns the number of rows drawn, which the last check compares with the footer's position.
    const int drawn = screentest::drawFrame(vt, ui::viewChat(app));
    const std::string where = std::to_string(c.w) + "x" + std::to_string(c.h);
    EXPECT_LE(drawn, c.h) << where;
    EXPECT_EQ(vt.row(0).rfind("  velmar-x1 · medium ", 0), 0u) << where;
    EXPECT_EQ(screentest::hex(vt.cell(0, 0).bg), "#0f0000") << where;
    EXPECT_NE(vt.findRow("◆ 35000 / 35k"), -1) << where;
    const int you = vt.findRow("you");
    ASSERT_GT(you, 0) << where;
    // The label is set to the right and ends two cells short of the edge: w − 5 spaces and three
    // letters make w − 2.
    EXPECT_EQ(vt.row(you), std::string(c.w - 5, ' ') + "you") << where;
    EXPECT_NE(vt.row(you + 1).find("hello there"), std::string::npos) << where;
    // The user's group takes three rows, its label, its text and a blank one, so the next label is
    // three below.
    EXPECT_EQ(vt.row(you + 3), "▌ VELMAR") << where;
    EXPECT_EQ(vt.row(you + 4), "▌ Hi! How can I help?") << where;
    EXPECT_EQ(vt.row(you + 5), "▌ · 40 tok") << where;
    const int box = vt.findRow("▌ next question▏");
    ASSERT_GT(box, you) << where;
    EXPECT_EQ(vt.row(box), "  ▌ next question▏") << where;
    // Checking the first and last columns of all three rows shows that the box's background runs
    // from edge to edge.
    for (int r = box - 1; r <= box + 1; ++r)
      for (int col : {0, c.w - 1})
        EXPECT_EQ(screentest::hex(vt.cell(r, col).bg), "#111111") << where << " " << r;
    EXPECT_EQ(screentest::hex(vt.cell(box, 2).fg), "#ff3333") << where;
    const int footer = box + 2;
    EXPECT_EQ(vt.row(footer).rfind("  Build · velmar-x1 · medi", 0), 0u) << where;
    EXPECT_EQ(screentest::hex(vt.cell(footer, c.w - 1).bg), "#0f0000") << where;
    // The footer must be the last row drawn, with nothing after it.
    EXPECT_EQ(footer, drawn - 1) << where;
  }
}

}  // namespace

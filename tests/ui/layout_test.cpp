/*
 * Checks how a transcript becomes screen rows, and how tall the message area is and how far it
 * scrolls. Small helpers build messages and an App around them; the tests run it through the
 * layout functions and compare the rows, stripped of styling where only the text matters. A layout
 * is three lists of equal length: the row text, the card key on a card's title row, and the card
 * key on each row belonging to a card. Card keys come from positions in the message list, while
 * the selection is an ordinal among the cards, so adding a message to a test can shift both.
 */
#include "ui/layout.h"

#include <gtest/gtest.h>

#include "style/style.h"
#include "ui/chat.h"
#include "ui/theme.h"
#include "ui_test_util.h"

namespace {

using uitest::rowFault;
using uitest::rtrim;
using uitest::stripAll;
using Rows = std::vector<std::string>;

// The initializers are positional: kind, text, tool name, output, ok flag, token count. A change
// to the order of the fields in ChatMsg must be followed in these three helpers and in the
// messages that variedTranscript writes out by hand.
ChatMsg user(std::string text) { return ChatMsg{MsgKind::user, std::move(text), "", "", false, 0}; }
ChatMsg reply(std::string text, int64_t toks = 0) {
  return ChatMsg{MsgKind::assistant, std::move(text), "", "", false, toks};
}
ChatMsg tool(std::string summary, std::string out = "ok") {
  return ChatMsg{MsgKind::tool, std::move(summary), "bash", std::move(out), true, 0};
}

// The height is not set here, so a test that depends on the viewport must set app.h itself. The
// turn is idle until a test calls turn.send().
App appWith(std::vector<ChatMsg> msgs, int64_t w = 80) {
  App app;
  app.screen = Screen::chat;
  app.w = w;
  app.msgs = std::move(msgs);
  return app;
}

// Counts pieces, not cells: thirty two-cell characters fill 60 cells.
std::string repeat(std::string_view piece, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += piece;
  return s;
}

std::string barRow(std::string_view text) { return "▌ " + std::string(text); }

// Pins the whole layout of one exchange, styles included: label, bubble, blank, heading, reply,
// token note, blank. At width 80 the content is 78 cells, so the three-letter label follows 75
// spaces; the 54-cell bubble starts at cell 25 and ends at 79.
TEST(BuildLines, WorkedExample) {
  const App app = appWith({user("hi"), reply("Hello", 40)});
  const auto& p = ui::palette();
  const ui::LineList l = ui::buildLines(app);
  ASSERT_EQ(l.size(), 7u);
  ASSERT_EQ(l.headKeys.size(), 7u);
  ASSERT_EQ(l.rowKeys.size(), 7u);
  EXPECT_EQ(l.lines[0], std::string(75, ' ') + p.subtle.render("you"));
  const std::string bubbleRow = style::stripAnsi(l.lines[1]);
  EXPECT_EQ(bubbleRow.substr(0, 25), std::string(25, ' '));
  EXPECT_EQ(rtrim(bubbleRow.substr(25)), " hi");
  EXPECT_EQ(style::displayWidth(l.lines[1]), 25 + 54);
  EXPECT_EQ(l.lines[1],
            std::string(25, ' ') + style::Style()
                                       .foreground("#ffffff")
                                       .background("#1a0000")
                                       .width(54)
                                       .padding(0, 1)
                                       .render("hi"));
  EXPECT_EQ(l.lines[2], "");
  EXPECT_EQ(l.lines[3], p.accent.render("▌ VELMAR"));
  EXPECT_EQ(l.lines[4], p.replyBar.render("▌") + " Hello");
  EXPECT_EQ(l.lines[5], p.replyBar.render("▌") + " " + p.tokenNote.render("· 40 tok"));
  EXPECT_EQ(l.lines[6], "");
  for (size_t i = 0; i < l.size(); ++i) {
    EXPECT_EQ(l.headKeys[i], "");
    EXPECT_EQ(l.rowKeys[i], "");
  }
}

TEST(BuildLines, EmptyTranscript) {
  App app = appWith({});
  const auto idle = ui::buildLines(app);
  // The sizes cannot be negative, so a sum of zero proves all three lists empty.
  EXPECT_EQ(idle.lines.size() + idle.headKeys.size() + idle.rowKeys.size(), 0u);
  EXPECT_TRUE(ui::cards(app).empty());
  EXPECT_EQ(ui::clampScroll(app), 0);

  app.turn.send();
  const auto busy = ui::buildLines(app);
  ASSERT_EQ(busy.size(), 1u);
  EXPECT_EQ(style::stripAnsi(busy.lines[0]), "▌ ⠋ thinking · esc to stop");
  const auto& p = ui::palette();
  EXPECT_EQ(busy.lines[0], p.replyBar.render("▌") + " " + p.accent.render("⠋") + " " +
                               p.muted.render("thinking") + p.subtle.render(" · esc to stop"));
}

// A reply with no text yet still lays out its heading and closing blank row, so the user's three
// rows are followed by two more.
TEST(BuildLines, PlaceholderEntry) {
  App app = appWith({user("hi"), reply("")});
  auto text = stripAll(ui::buildLines(app).lines);
  ASSERT_EQ(text.size(), 5u);
  EXPECT_EQ(Rows(text.begin() + 2, text.end()), (Rows{"", "▌ VELMAR", ""}));

  // While the reply is awaited the spinner follows.
  app.turn.send();
  text = stripAll(ui::buildLines(app).lines);
  ASSERT_EQ(text.size(), 6u);
  EXPECT_EQ(Rows(text.begin() + 2, text.end()), (Rows{"", "▌ VELMAR", "", "▌ ⠋ thinking · esc to stop"}));
}

// Replies separated only by tool entries form one group: a single heading, and one token row at
// the end with the sum, 10 + 5 = 15. The number in a tool key is the entry's index in the message
// list, so the first tool, after the question and the first reply, is "tool:2".
TEST(BuildLines, GroupAcrossToolEntries) {
  const App app =
      appWith({user("go"), reply("one", 10), tool("ls"), tool("pwd", "/x"), reply("two", 5)});
  const auto l = ui::buildLines(app);
  const auto text = stripAll(l.lines);
  ASSERT_EQ(text.size(), 15u);
  EXPECT_EQ(text[3], "▌ VELMAR");
  EXPECT_EQ(text[4], barRow("one"));
  EXPECT_EQ(text[5], "");
  EXPECT_NE(text[6].find("● Ran bash"), std::string::npos);
  EXPECT_EQ(rtrim(text[7]), "  $ ls");
  EXPECT_EQ(text[8], "");
  EXPECT_NE(text[9].find("● Ran bash"), std::string::npos);
  EXPECT_EQ(rtrim(text[10]), "  $ pwd");
  EXPECT_EQ(text[11], "");
  EXPECT_EQ(text[12], barRow("two"));
  EXPECT_EQ(text[13], barRow("· 15 tok"));
  EXPECT_EQ(text[14], "");
  EXPECT_EQ(std::count(text.begin(), text.end(), "▌ VELMAR"), 1);

  // The title row carries the key in both lists, the command row in rowKeys alone. The blank row
  // after a card belongs to no card.
  Rows heads(15), rowKeys(15);
  heads[6] = rowKeys[6] = rowKeys[7] = "tool:2";
  heads[9] = rowKeys[9] = rowKeys[10] = "tool:3";
  EXPECT_EQ(l.headKeys, heads);
  EXPECT_EQ(l.rowKeys, rowKeys);
  EXPECT_EQ(ui::cards(app), (Rows{"tool:2", "tool:3"}));
}

// A reply directly after another reply starts a new group with its own heading, and the first
// group's tokens are shown before it rather than added to the second's. A count of zero gives no
// token row.
TEST(BuildLines, TwoRepliesInARow) {
  struct Case {
    const char* name;
    int64_t secondToks;
    Rows want;
  };
  const Case cases[] = {
      {"note without tokens", 0,
       {"▌ VELMAR", barRow("answer"), barRow("· 10 tok"), "", "▌ VELMAR", barRow("error: boom"), ""}},
      {"both counted", 7,
       {"▌ VELMAR", barRow("answer"), barRow("· 10 tok"), "", "▌ VELMAR", barRow("error: boom"),
        barRow("· 7 tok"), ""}},
  };
  for (const auto& c : cases) {
    const App app = appWith({reply("answer", 10), reply("error: boom", c.secondToks)});
    EXPECT_EQ(stripAll(ui::buildLines(app).lines), c.want) << c.name;
  }
}

// The frame is tick / 2 modulo 10. Tick 5 gives frame 2, the third; tick 19 gives frame 9, the
// last; tick 22 gives 11, which wraps to frame 1.
TEST(BuildLines, BusySpinner) {
  struct Case {
    const char* name;
    int64_t tick;
    int64_t streamToks;
    std::string want;
  };
  const Case cases[] = {
      {"first frame", 0, 0, "▌ ⠋ thinking · esc to stop"},
      {"frame changes every second tick", 1, 0, "▌ ⠋ thinking · esc to stop"},
      {"third frame", 5, 0, "▌ ⠹ thinking · esc to stop"},
      {"wraps after ten frames", 22, 0, "▌ ⠙ thinking · esc to stop"},
      {"last frame", 19, 0, "▌ ⠏ thinking · esc to stop"},
      {"with a count", 0, 12, "▌ ⠋ thinking · 12 tok · esc to stop"},
  };
  for (const auto& c : cases) {
    App app = appWith({user("hi"), reply("partial", 30)});
    app.turn.send();
    app.tick = c.tick;
    app.meter.streamed = c.streamToks;
    const auto text = stripAll(ui::buildLines(app).lines);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), c.want) << c.name;
    // The group that ends with the last entry shows no token row while busy.
    EXPECT_EQ(text, (Rows{text[0], text[1], "", "▌ VELMAR", barRow("partial"), "", c.want})) << c.name;
  }
  App app = appWith({user("hi"), reply("partial", 30)});
  app.turn.send();
  app.meter.streamed = 12;
  const auto& p = ui::palette();
  EXPECT_EQ(ui::buildLines(app).lines.back(),
            p.replyBar.render("▌") + " " + p.accent.render("⠋") + " " + p.muted.render("thinking") +
                p.tokenNote.render(" · 12 tok") + p.subtle.render(" · esc to stop"));
}

// Only the group that ends the transcript loses its token row while busy. Here the later question
// has closed the first group, so its 9 tokens stay on screen.
TEST(BuildLines, BusyKeepsEarlierGroupsTokenRows) {
  App app = appWith({user("a"), reply("first", 9), user("b"), reply("", 0)});
  app.turn.send();
  const auto text = stripAll(ui::buildLines(app).lines);
  EXPECT_NE(std::find(text.begin(), text.end(), barRow("· 9 tok")), text.end());
}

// Thinking that is only whitespace must not use up an ordinal either, or selCard = 0 would point
// at a card nobody can see and the tool card would not be highlighted.
TEST(BuildLines, WhitespaceThinkingMakesNoCard) {
  App app = appWith({reply("<think>  \n </think>Answer"), tool("ls")});
  app.selCard = 0;
  const auto l = ui::buildLines(app);
  EXPECT_EQ(ui::cards(app), Rows{"tool:1"});
  // The tool card takes ordinal 0, so it is the selected one.
  const auto& heads = l.headKeys;
  // A missing key makes the index equal to the list's size, so the assertion below has to come
  // before the row is read.
  size_t at = std::find(heads.begin(), heads.end(), "tool:1") - heads.begin();
  ASSERT_LT(at, l.size());
  EXPECT_NE(l.lines[at].find("58;0;0"), std::string::npos) << l.lines[at];
}

// A closed thinking block folds to its title row, with the reply text directly beneath. The title
// row of the open block is compared with itself, so that comparison checks only the rows around
// it.
TEST(BuildLines, ThinkingCard) {
  App app = appWith({reply("<think>step one\nstep two</think>Done")});
  const auto text = stripAll(ui::buildLines(app).lines);
  EXPECT_EQ(text[0], "▌ VELMAR");
  EXPECT_NE(text[1].find("◈ thinking · 2 lines"), std::string::npos);
  EXPECT_EQ(text[2], barRow("Done"));
  EXPECT_EQ(ui::cards(app), Rows{"think:0"});

  // A block still streaming is shown open.
  App open = appWith({reply("<think>step one\nstep two")});
  const auto openText = stripAll(ui::buildLines(open).lines);
  EXPECT_EQ(openText, (Rows{"▌ VELMAR", openText[1], "  step one", "  step two", ""}));
  const auto l = ui::buildLines(open);
  EXPECT_EQ(l.rowKeys, (Rows{"", "think:0", "think:0", "think:0", ""}));
  EXPECT_EQ(l.headKeys, (Rows{"", "think:0", "", "", ""}));
}

// The closing fence has no newline after it, so the block can end a reply without adding an empty
// line.
std::string codeBlock(int lines) {
  std::string s = "```py\n";
  for (int i = 1; i <= lines; ++i) s += "line" + std::to_string(i) + "\n";
  return s + "```";
}

// Six lines is the longest block shown inline. A seventh folds it into a card, leaving heading,
// title and blank row; opening the card adds the seven code rows, and rows 1 to 8 then carry its
// key.
TEST(BuildLines, SixLineCodeInlineSevenLineCard) {
  const auto six = stripAll(ui::buildLines(appWith({reply(codeBlock(6))})).lines);
  EXPECT_EQ(six, (Rows{"▌ VELMAR", "▌ ‹py›", "▌  line1 ", "▌  line2 ", "▌  line3 ", "▌  line4 ",
                       "▌  line5 ", "▌  line6 ", ""}));
  const App seven = appWith({reply(codeBlock(7))});
  const auto l = ui::buildLines(seven);
  ASSERT_EQ(l.size(), 3u);
  EXPECT_NE(style::stripAnsi(l.lines[1]).find("▤ code · py · 7 lines"), std::string::npos);
  EXPECT_EQ(l.headKeys[1], "code:0:0");
  EXPECT_EQ(ui::cards(seven), Rows{"code:0:0"});

  App opened = seven;
  opened.expanded["code:0:0"] = true;
  const auto o = ui::buildLines(opened);
  ASSERT_EQ(o.size(), 3u + 7u);
  for (size_t i = 1; i <= 8; ++i) EXPECT_EQ(o.rowKeys[i], "code:0:0");
}

// The key holds the entry index and the segment index. The intro is segment 0 and the short shell
// block segment 1, which counts although it is inline and has no card, so the long block is
// "code:1:2".
TEST(BuildLines, CodeCardKeyCountsEverySegment) {
  const App app = appWith({user("q"), reply("Intro text\n```sh\nls\n```\n" + codeBlock(8))});
  EXPECT_EQ(ui::cards(app), Rows{"code:1:2"});
}

// Two cards have ordinals 0 and 1, so -1, 2 and 50 must highlight nothing. Each folded tool card
// takes three rows (title, command, blank), which puts the titles at rows 1 and 4.
TEST(BuildLines, SelectionOutOfRange) {
  for (int64_t sel : {-1, 2, 50}) {
    App app = appWith({tool("ls"), tool("pwd")});
    app.selCard = sel;
    for (const auto& row : ui::buildLines(app).lines)
      EXPECT_EQ(row.find("58;0;0"), std::string::npos) << "selCard " << sel;
  }
  App app = appWith({tool("ls"), tool("pwd")});
  app.selCard = 1;
  const auto l = ui::buildLines(app);
  EXPECT_EQ(l.lines[1].find("58;0;0"), std::string::npos);
  EXPECT_NE(l.lines[4].find("58;0;0"), std::string::npos);
}

// The output holds sequences that clear the screen, set the window title and write the clipboard,
// plus bare control bytes. The card must be expanded, since a folded one leaves its output off the
// rows and the check would prove nothing.
TEST(BuildLines, ToolOutputEscapesNeverReachTheTerminal) {
  App app = appWith({tool("cat log", "\x1b[2J\x1b[H\x1b]0;owned\a\x1b]52;c;aGk=\a\rdone\b\a\tend")});
  app.expanded["tool:0"] = true;
  for (const auto& row : ui::buildLines(app).lines) EXPECT_EQ(rowFault(row, 80), "") << row;
}

TEST(UserBubble, PiecesNeverWrapInsideTheBubble) {
  // At w = 80 the bubble is 54 cells, 52 of them inside the padding.
  struct Case {
    const char* name;
    std::string text;
    size_t rows;
  };
  const Case cases[] = {
      {"bubble width - 2 fits", std::string(52, 'x'), 1},
      {"bubble width - 1", std::string(53, 'x'), 2},
      {"bubble width", std::string(54, 'x'), 2},
      {"words at bubble width", std::string(26, 'a') + " " + std::string(27, 'b'), 2},
      {"wide characters", repeat("字", 30), 2},
      {"wide characters just fitting", repeat("字", 26), 1},
      {"emoji", repeat("😀", 27), 2},
      {"empty line still a row", "a\n\nb", 3},
      {"tabs and escapes", "\tx\x1b[2J\r", 1},
  };
  // The label and the closing blank row account for the 2 added to the row count. Each bubble row
  // measures 79 cells whatever its text, 25 of indent and 54 of bubble, so short and empty lines
  // are padded too.
  for (const auto& c : cases) {
    const App app = appWith({user(c.text)});
    const auto l = ui::buildLines(app);
    ASSERT_EQ(l.size(), c.rows + 2) << c.name;
    for (size_t i = 1; i <= c.rows; ++i) {
      EXPECT_EQ(rowFault(l.lines[i], 80), "") << c.name << ": " << l.lines[i];
      EXPECT_EQ(style::displayWidth(l.lines[i]), 79) << c.name << " row " << i;
    }
  }
}

// The padding leaves 18 cells for text. The 19-letter word and the ten wide characters, 20 cells,
// are each too long for one row and must be broken inside a word.
TEST(UserBubble, NarrowTerminal) {
  // At w = 20 the bubble is 20 cells wide and fills the row.
  const App app = appWith({user(std::string(19, 'y') + " 字字字字字字字字字字")}, 20);
  const auto l = ui::buildLines(app);
  for (const auto& row : l.lines) EXPECT_EQ(rowFault(row, 20), "") << row;
  EXPECT_EQ(style::stripAnsi(l.lines[0]), std::string(15, ' ') + "you");
}

// The area is the height less 6 rows, less 3 for a confirmation, 5 for a picker or 11 for the
// slash panel: 24 - 6 - 11 = 7. With 8 rows and a picker the sum would be -3, yet 2 rows remain.
// The confirmation case with a slash panel gives 15, not 4, because only the confirmation takes up
// room.
TEST(Viewport, Heights) {
  struct Case {
    const char* name;
    int64_t h;
    Picker picker;
    bool confirm;
    bool slash;
    int64_t want;
  };
  const Case cases[] = {
      {"plain", 24, Picker::none, false, false, 18},
      {"confirmation", 24, Picker::none, true, false, 15},
      {"model picker", 24, Picker::model, false, false, 13},
      {"effort picker", 24, Picker::effort, false, false, 13},
      {"slash panel of eleven", 24, Picker::none, false, true, 7},
      {"8 rows with a 5-row picker", 8, Picker::model, false, false, 2},
      {"8 rows plain", 8, Picker::none, false, false, 2},
      {"confirmation hides the slash panel", 24, Picker::none, true, true, 15},
  };
  for (const auto& c : cases) {
    App app;
    app.h = c.h;
    app.pickers.open = c.picker;
    if (c.confirm) app.turn.ask(ConfirmRequest{{{"bash", "rm -rf /tmp/x", "", "", ""}}, "rm -rf /tmp/x"});
    app.slash.shown = c.slash;
    app.slash.query = "/";
    EXPECT_EQ(ui::msgViewport(app), c.want) << c.name;
  }
}

// The largest offset is the rows that do not fit, 50 - 20 = 30. Larger values come back as 30 and
// negative ones as 0.
TEST(Viewport, ClampScroll) {
  // 48 message lines give a label, 48 bubble rows and an empty row: 50 rows.
  std::string text = "0";
  for (int i = 1; i < 48; ++i) text += "\n" + std::to_string(i);
  App app = appWith({user(text)});
  app.h = 26;  // a 20-row viewport
  ASSERT_EQ(ui::buildLines(app).size(), 50u);
  ASSERT_EQ(ui::msgViewport(app), 20);
  struct Case {
    int64_t scroll;
    int64_t want;
  };
  for (const auto& c : {Case{1000, 30}, Case{-5, 0}, Case{0, 0}, Case{17, 17}, Case{30, 30}}) {
    app.scroll = c.scroll;
    EXPECT_EQ(ui::clampScroll(app), c.want) << "scroll " << c.scroll;
  }
  App small = appWith({user("hi")});
  for (int64_t s : {-5, 0, 3, 1000}) {
    small.scroll = s;
    EXPECT_EQ(ui::clampScroll(small), 0) << "scroll " << s;
  }
}

// A transcript with a bit of everything that can go wrong on a row.
std::vector<ChatMsg> variedTranscript() {
  // Nine lines is over the inline limit, so this block becomes a card wherever it is used. The
  // closing fence is added last so that a later reply can cut off those three characters and leave
  // the block open, as in a reply still streaming.
  std::string longCode = "```python\n";
  for (int i = 0; i < 9; ++i)
    longCode += "\tdef f" + std::to_string(i) + "(): return '字字字字字字字字字字字字字字字字字字字字'  # 😀😀😀\n";
  longCode += "```";
  return {
      user("hello there, a fairly long opening line that should wrap at least once on narrow "
           "terminals\n\n中文输入也要正确地换行，不能超过气泡的宽度。\tTabbed\x1b[31m red?"),
      reply("<think>I should plan:\n- list files\n- 读取文件 🙂 with a long explanation line</think>"
            "# Heading that is long enough to wrap on a small screen\n"
            "Some **bold** text, `bash ls -la`, and [a link](https://example.com/path).\n"
            "- bullet one with words that wrap\n"
            "12. numbered item with 日本語のテキスト and more words\n"
            "```sh\nls -la /very/long/path/that/does/not/fit/in/a/narrow/terminal/at/all\n```\n" +
                longCode + "\nEmoji row 👩‍👩‍👧‍👦👍🏽🇯🇵 done.",
            120),
      tool("cat /etc/some/really/long/path/name/with/many/segments.txt",
           "line one\n\x1b[2Jcleared?\r\n字字字字字字字字字字字字字字字字字字字字字字字字字字字字\n\ttabbed"),
      ChatMsg{MsgKind::tool, "echo hi", std::string(60, 't'), "", false, 0},
      reply("<think>still thinking about 😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀", 0),
      reply("```" + std::string(50, 'l') + "\nx\n```\n" + longCode.substr(0, longCode.size() - 3)),
      user("short"),
      reply("error: something failed with \x1b]0;title\a in it", 0),
  };
}

// Steps through each width from 20 to 40, where wrapping is tightest, then every seventh. The huge
// token count stretches the spinner row, and the selection covers the highlighted style. Each
// width is laid out with the cards folded and again with all of them open, because the bodies
// bring their own long lines.
TEST(BuildLines, EveryRowFitsAtEveryWidth) {
  const std::vector<ChatMsg> msgs = variedTranscript();
  for (int64_t w = 20; w <= 140; w += (w < 40 ? 1 : 7)) {
    for (bool open : {false, true}) {
      App app = appWith(msgs, w);
      app.turn.send();
      app.meter.streamed = 123456789;
      app.tick = 7;
      app.selCard = 2;
      if (open) {
        for (const auto& key : ui::cards(app)) app.expanded[key] = true;
      }
      const auto l = ui::buildLines(app);
      ASSERT_EQ(l.headKeys.size(), l.size());
      ASSERT_EQ(l.rowKeys.size(), l.size());
      for (size_t i = 0; i < l.size(); ++i) {
        EXPECT_EQ(rowFault(l.lines[i], static_cast<int>(w)), "")
            << "w=" << w << " open=" << open << " row " << i << ": " << l.lines[i];
        if (!l.headKeys[i].empty()) {
          EXPECT_EQ(l.rowKeys[i], l.headKeys[i]);
        }
      }
    }
  }
}

// Short code blocks have no key here but still move the segment number on: the one-line shell
// block makes the long one "code:1:2", and the block with the long language name makes the next
// "code:5:1". Thinking text is not counted as a segment.
TEST(BuildLines, CardsMatchHeadKeys) {
  App app = appWith(variedTranscript());
  const auto keys = ui::cards(app);
  EXPECT_EQ(keys, (Rows{"think:1", "code:1:2", "tool:2", "tool:3", "think:4", "code:5:1"}));
}

// The comparison with the full layout holds because the transcript is a single user entry, which
// needs no group heading, token row or spinner. The context only points at app.expanded, so the
// App must outlive it.
TEST(LayoutEntry, MatchesTheEntrysRowsInBuildLines) {
  // A user entry's rows are the same alone as inside the transcript.
  const App app = appWith({user("hi there")});
  const ui::EntryContext ctx{ui::layoutWidths(80), &app.expanded, -1};
  const auto alone = ui::layoutEntry(app.msgs[0], 0, ctx);
  EXPECT_EQ(alone.rows.lines, ui::buildLines(app).lines);
  EXPECT_EQ(alone.cardCount, 0);
}

// The content is the width less 2, but at least 10: a width of 8 gives 10, not 6. The bubble is
// about two thirds of the width, but at least 20, a limit that still applies at 30 and is passed
// at 31.
TEST(LayoutWidths, Values) {
  struct Case {
    int64_t w;
    int bubble;
    int content;
  };
  for (const auto& c : {Case{80, 54, 78}, Case{20, 20, 18}, Case{29, 20, 27}, Case{30, 20, 28},
                        Case{31, 21, 29}, Case{8, 20, 10}}) {
    const auto wd = ui::layoutWidths(c.w);
    EXPECT_EQ(wd.bubble, c.bubble) << c.w;
    EXPECT_EQ(wd.content, c.content) << c.w;
  }
}

}  // namespace

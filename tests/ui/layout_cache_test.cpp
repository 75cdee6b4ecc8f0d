// The layout kept between frames against the layout made from scratch.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "state/config.h"
#include "support/temp_home.h"
#include "ui/chat.h"
#include "ui/layout.h"
#include "ui/view.h"

namespace {

// A turn that streams becomes idle, and an idle one streams.
void flipBusy(Turn& turn) {
  if (turn.busy())
    turn.end();
  else
    turn.send();
}

ChatMsg entry(MsgKind kind, std::string text, int64_t toks = 0) {
  return ChatMsg{kind, std::move(text), "", "", false, toks};
}

// Pieces of replies: every construct the reply layout knows, and the text
// that changes how a reply is cleaned (thinking, tool blocks, imitated tool
// output, blank runs, control bytes, code points split by a fragment).
const std::vector<std::string>& pieces() {
  static const std::vector<std::string> p = {
      "Here is a plain paragraph of prose that is long enough to wrap on a narrow "
      "terminal, with **bold**, `inline code` and a [link](https://example.com).\n",
      "- first bullet\n- second bullet with more words in it\n* star bullet\n",
      "1. numbered\n2. again\n",
      "# Heading\n",
      "## Smaller heading  \n",
      "\n",
      "\n\n\n",
      "  \n\t\n\n",
      "```python\nprint('hi')\n```\n",
      "```\nline 1\nline 2\nline 3\nline 4\nline 5\nline 6\nline 7\nline 8\n```\n",
      "```go\nfunc main() {\n\tfmt.Println(1)\n}\n// a\n// b\n// c\n// d\n```\n",
      "```js\nunfinished(\n",
      "the tool ran fine; tools are handy\n",
      "line with trailing spaces   \n",
      "crlf line\r\n",
      "tab\tseparated\tcells\n",
      "escape \x1b[31mred\x1b[0m and bell \a\n",
      "accents: é à ü — 漢字 and 🙂 emoji\n",
      "\xe2\x82",
      "\xac euro finished\n",
      "\xff bad byte\n",
      "   indented prose line\n",
      "\vvertical tab start\n",
      "\xc2\xa0```js\nlet x = 1;\n\xc2\xa0```\n",
      "\xe3\x80\x80ideographic space first\xe3\x80\x80\n",
      "`single backtick line`\n",
      "word",
      " ",
  };
  return p;
}

// Text that makes a reply lay out whole rather than in pieces.
const std::vector<std::string>& wholePieces() {
  static const std::vector<std::string> p = {
      "<think>weighing the options\nstill thinking</think>\n",
      "<thinking>open thought",
      "```tool\n{\"tool\":\"bash\",\"cmd\":\"ls -la\"}\n```\n",
      "{\"tool\": \"read\", \"path\": \"a.txt\"}\n",
      "{\"stdout\": \"fake\", \"exit_code\": 0}\n",
  };
  return p;
}

// A reply of about `target` bytes; most of them without the text that
// rules the piecewise layout out, some with it somewhere.
std::string randomReply(std::mt19937& rng, size_t target) {
  std::uniform_int_distribution<size_t> pick(0, pieces().size() - 1);
  std::uniform_int_distribution<size_t> pickWhole(0, wholePieces().size() - 1);
  const bool whole = rng() % 3 == 0;
  std::string s;
  while (s.size() < target) {
    s += pieces()[pick(rng)];
    if (whole && rng() % 8 == 0) s += wholePieces()[pickWhole(rng)];
  }
  return s;
}

// The layout that `view` keeps has the same rows, keys and card list as the
// layout from scratch; `what` names the step for a failure.
void expectSame(const App& app, ui::ScreenView& view, const std::string& what) {
  const ui::LineList want = ui::buildLines(app);
  const ui::LineList got = view.transcript.keptLines(app);
  ASSERT_EQ(view.transcript.lineCount(app), static_cast<int64_t>(want.size())) << what;
  ASSERT_EQ(got.lines.size(), want.lines.size()) << what;
  for (size_t r = 0; r < want.size(); ++r) {
    ASSERT_EQ(got.lines[r], want.lines[r]) << what << ", row " << r;
    ASSERT_EQ(got.headKeys[r], want.headKeys[r]) << what << ", row " << r;
    ASSERT_EQ(got.rowKeys[r], want.rowKeys[r]) << what << ", row " << r;
  }
  std::vector<std::string> keys;
  for (const auto& k : want.headKeys)
    if (!k.empty()) keys.push_back(k);
  ASSERT_EQ(view.transcript.cards(app), keys) << what;
}

TEST(KeptLayout, MatchesFreshLayoutOverRandomUpdates) {
  for (uint32_t seed : {1u, 2u, 3u, 4u}) {
    std::mt19937 rng(seed);
    App app;
    ui::ScreenView view;
    app.screen = Screen::chat;
    app.w = 100;
    app.h = 30;
    std::string pending;  // reply text still to stream
    const auto roll = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    for (int step = 0; step < 700; ++step) {
      const int op = roll(20);
      std::string what = "seed " + std::to_string(seed) + " step " + std::to_string(step);
      if (!pending.empty() && op < 8) {
        // Fragments of the reply being streamed, through the real update.
        const size_t n = std::min(pending.size(), static_cast<size_t>(1 + roll(60)));
        app.Update(StreamDelta{pending.substr(0, n)});
        pending.erase(0, n);
        what += " fragment";
      } else if (op < 10) {
        app.msgs.push_back(entry(MsgKind::user, randomReply(rng, static_cast<size_t>(roll(200)))));
        app.msgs.push_back(entry(MsgKind::assistant, ""));
        app.liveReply = static_cast<int64_t>(app.msgs.size()) - 1;
        app.turn.send();
        pending = randomReply(rng, static_cast<size_t>(roll(4000)));
        what += " new turn";
      } else if (op < 11) {
        ChatMsg t = entry(MsgKind::tool, "ls -la");
        t.tool = "bash";
        t.ok = roll(2) == 0;
        for (int l = roll(30); l > 0; --l) t.out += "output line " + std::to_string(l) + "\n";
        app.msgs.push_back(std::move(t));
        what += " tool";
      } else if (op < 12) {
        app.msgs.push_back(entry(MsgKind::assistant, randomReply(rng, static_cast<size_t>(roll(900))),
                                 roll(3) == 0 ? 0 : roll(500)));
        what += " note";
      } else if (op < 13) {
        const auto keys = view.transcript.cards(app);
        if (!keys.empty()) {
          const auto& k = keys[static_cast<size_t>(roll(static_cast<int>(keys.size())))];
          app.expanded[k] = !app.expanded[k];
        }
        app.expanded["think:" + std::to_string(roll(40))] = roll(2) == 0;
        what += " expand";
      } else if (op < 14) {
        app.selCard = roll(12) - 1;
        what += " select";
      } else if (op < 15) {
        static const int widths[] = {20, 47, 80, 100, 133};
        app.w = widths[roll(5)];
        what += " resize";
      } else if (op < 16 && roll(4) == 0) {
        app.msgs.clear();
        app.liveReply = -1;
        pending.clear();
        what += " clear";
      } else if (op < 17) {
        if (!app.msgs.empty()) app.msgs.pop_back();
        app.liveReply = -1;
        pending.clear();
        what += " pop";
      } else if (op < 18) {
        flipBusy(app.turn);
        app.tick += 1;
        app.meter.streamed = roll(3) == 0 ? 0 : roll(900);
        what += " busy";
      } else if (op < 19) {
        if (!app.msgs.empty()) app.msgs.back().toks = roll(300);
        what += " toks";
      } else if (!app.msgs.empty()) {
        // A writable reference edits an earlier entry in place.
        auto& e = app.msgs[static_cast<size_t>(roll(static_cast<int>(app.msgs.size())))];
        e.text = e.text.empty() ? "now filled" : e.text.substr(0, e.text.size() / 2);
        what += " edit";
      }
      // Several changes may come between two frames.
      if (roll(3) != 0) {
        expectSame(app, view, what);
        if (HasFatalFailure()) return;
      }
    }
  }
}

TEST(KeptLayout, WindowIsASliceOfTheWholeList) {
  App app;
  ui::ScreenView view;
  app.w = 90;
  for (int i = 0; i < 40; ++i) {
    app.msgs.push_back(entry(MsgKind::user, "question " + std::to_string(i)));
    app.msgs.push_back(entry(MsgKind::assistant,
                             "answer\n```\n1\n2\n3\n4\n5\n6\n7\n```\nmore text " +
                                 std::to_string(i),
                             i));
  }
  app.turn.send();
  const ui::LineList all = ui::buildLines(app);
  const auto n = static_cast<int64_t>(all.size());
  struct Case {
    int64_t start, end;
  };
  for (const Case c : {Case{0, 5}, Case{17, 40}, Case{n - 3, n}, Case{n - 1, n + 10},
                       Case{-4, 2}, Case{10, 10}}) {
    const ui::LineList win = view.transcript.lineWindow(app, c.start, c.end);
    const int64_t s = std::max<int64_t>(c.start, 0);
    const int64_t e = std::min(c.end, n);
    ASSERT_EQ(static_cast<int64_t>(win.size()), std::max<int64_t>(e - s, 0))
        << c.start << ".." << c.end;
    for (int64_t r = s; r < e; ++r) {
      EXPECT_EQ(win.lines[static_cast<size_t>(r - s)], all.lines[static_cast<size_t>(r)])
          << c.start << ".." << c.end << " row " << r;
      EXPECT_EQ(win.rowKeys[static_cast<size_t>(r - s)], all.rowKeys[static_cast<size_t>(r)])
          << c.start << ".." << c.end << " row " << r;
    }
  }
}

// A long streamed reply keeps its earlier rows: a fragment is laid out with
// what follows the last cut, and the screen shows the same as a screen of a
// fresh copy of the App.
TEST(KeptLayout, StreamedReplyMatchesAFreshCopyOnScreen) {
  App app;
  ui::ScreenView view;
  app.screen = Screen::chat;
  app.w = 120;
  app.h = 40;
  app.msgs.push_back(entry(MsgKind::user, "write a lot"));
  app.msgs.push_back(entry(MsgKind::assistant, ""));
  app.liveReply = 1;
  app.turn.send();
  std::mt19937 rng(7);
  const std::string reply = randomReply(rng, 60000);
  for (size_t at = 0; at < reply.size();) {
    const size_t n = std::min<size_t>(reply.size() - at, 1 + rng() % 9);
    app.Update(StreamDelta{reply.substr(at, n)});
    at += n;
    if (rng() % 97 == 0) {
      const tea::Frame kept = view.frame(app);
      const tea::Frame whole = app.View();  // laid out from scratch
      ASSERT_EQ(kept.text, whole.text) << "after " << at << " bytes";
      ASSERT_EQ(kept.rowTags, whole.rowTags) << "after " << at << " bytes";
    }
  }
  expectSame(app, view, "whole reply");
}

// A chat screen `w` cells wide whose reply to "go" is about to stream.
App streamingApp(int64_t w) {
  App app;
  app.screen = Screen::chat;
  app.w = w;
  app.h = 30;
  app.msgs.push_back(entry(MsgKind::user, "go"));
  app.msgs.push_back(entry(MsgKind::assistant, ""));
  app.liveReply = 1;
  app.turn.send();
  return app;
}

// A reply far longer than the rows kept of it, arriving in large fragments,
// with and without tool text (whose cuts are proved): windows anywhere in
// it, reached in any order, and with cards selected and opened meanwhile,
// show the rows of a fresh layout.
TEST(KeptLayout, ALongReplyShowsTheSameRowsWhereverTheWindowGoes) {
  for (const bool toolText : {false, true}) {
    SCOPED_TRACE(toolText ? "with tool text" : "plain");
    App app = streamingApp(100);
    ui::ScreenView view;
    std::mt19937 rng(11);
    std::string reply;
    while (reply.size() < 900000) {
      reply += pieces()[rng() % pieces().size()];
      if (toolText && rng() % 200 == 0)
        reply += "Reading it now.\n{\"tool\": \"read\", \"path\": \"a.txt\"}\nThen more.\n";
    }
    for (size_t at = 0; at < reply.size();) {
      const size_t n = std::min<size_t>(reply.size() - at, 1 + rng() % 200000);
      app.Update(StreamDelta{reply.substr(at, n)});
      at += n;
      view.transcript.lineCount(app);
    }
    ui::LineList want = ui::buildLines(app);
    ASSERT_GT(want.size(), 20000u);
    for (int round = 0; round < 60; ++round) {
      if (round == 20) app.selCard = 3;
      if (round == 40) app.expanded["code:1:2"] = true;
      if (round == 20 || round == 40) want = ui::buildLines(app);
      const auto rows = static_cast<int64_t>(want.size());
      ASSERT_EQ(view.transcript.lineCount(app), rows);
      const int64_t start = round % 3 == 0 ? rows - 40 : static_cast<int64_t>(rng() % rows);
      const ui::LineList win = view.transcript.lineWindow(app, start, start + 40);
      for (size_t r = 0; r < win.size(); ++r) {
        const auto at = static_cast<size_t>(start) + r;
        ASSERT_EQ(win.lines[r], want.lines[at]) << "round " << round << ", row " << at;
        ASSERT_EQ(win.rowKeys[r], want.rowKeys[at]) << "round " << round << ", row " << at;
        ASSERT_EQ(win.headKeys[r], want.headKeys[at]) << "round " << round << ", row " << at;
      }
    }
    expectSame(app, view, "whole reply");
  }
}

// Replies streamed inside a thinking block, after one, and holding tool
// text, fragment by fragment, with cards opened and selected between the
// fragments: the kept rows equal a fresh layout after every fragment, at
// several widths.
TEST(KeptLayout, ThinkingAndToolTextStreamsMatchFreshLayout) {
  const std::vector<std::string> tool = {
      "```tool\n{\"tool\":\"bash\",\"cmd\":\"ls -la\"}\n```\n",
      "Reading it now.\n{\"tool\": \"read\", \"path\": \"a.txt\"}\nThen more.\n",
      "{\"stdout\": \"fake\", \"exit_code\": 0}\n",
      "see the tool\n[1] and {a}\nok then\n",
      "a line\nanother line\nand one more line of plain prose\n"};
  const auto streamOf = [&](std::mt19937& rng, int shape) {
    std::string s;
    if (shape == 0) s = rng() % 2 ? "<think>" : "  \n<thinking>\n";
    if (shape == 1) s = "<think>\n";
    const size_t target = 1500 + rng() % 6000;
    while (s.size() < target) {
      s += pieces()[rng() % pieces().size()];
      if (shape == 2 && rng() % 4 == 0) s += tool[rng() % tool.size()];
      if (shape == 1 && s.size() > target / 3 && s.find("</think") == std::string::npos)
        s += rng() % 2 ? "\n</think>\n" : "</thinking>";
    }
    return s;
  };
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    std::mt19937 rng(seed);
    const int shape = static_cast<int>(seed % 3);
    for (int64_t w : {40, 83, 120}) {
      App app = streamingApp(w);
      ui::ScreenView view;
      const std::string reply = streamOf(rng, shape);
      for (size_t at = 0; at < reply.size();) {
        const size_t n = std::min<size_t>(reply.size() - at, 1 + rng() % 40);
        app.Update(StreamDelta{reply.substr(at, n)});
        at += n;
        if (rng() % 50 == 0) app.selCard = static_cast<int64_t>(rng() % 4) - 1;
        if (rng() % 80 == 0) app.expanded["think:1"] = !app.expanded["think:1"];
        const std::string what = "seed " + std::to_string(seed) + " width " + std::to_string(w) +
                                 " at " + std::to_string(at);
        expectSame(app, view, what);
        if (HasFatalFailure()) return;
      }
    }
  }
}

// A tool fence that never closes takes the cleaning to the end of the
// reply. A cut after it is no cut, even where the cleaned text happens to
// end in a line equal to the last one before the cut ("more prose words"
// here, the line before the last fence).
TEST(KeptLayout, AnOpenToolFenceReachesPastEveryLaterLine) {
  const std::string reply = R"reply({more prose words
{"stdout":Line of prose here
}"tool":more prose words
```Line of prose here
more prose words
:' more prose words
Line of prose here
``````tool
:more prose words
more prose words
[Line of prose here
]"a"more prose words
```more prose words
\\more prose words
'Line of prose here
Line of prose here
more prose words
Line of prose here
more prose words
}more prose words
Line of prose here
]Line of prose here
'Line of prose
Line of prose here
more prose words
```tool
more prose words
more prose words
Line of prose here
)reply";
  // The end of the reply charges its tokens to the day's count.
  testsupport::TempHome home("layout");
  ASSERT_TRUE(home.ok());
  const std::string dataDir = makeDataDir();
  for (int64_t w : {40, 120}) {
    App app = streamingApp(w);
    app.dataDir = dataDir;
    ui::ScreenView view;
    for (size_t at = 0; at < reply.size(); ++at) {
      app.Update(StreamDelta{reply.substr(at, 1)});
      expectSame(app, view, "width " + std::to_string(w) + " at " + std::to_string(at));
      if (HasFatalFailure()) return;
    }
    app.Update(StreamDone{});
    expectSame(app, view, "width " + std::to_string(w) + " at the end");
  }
}

}  // namespace

namespace {

// Each change that the kept layout must notice on its own, made after a
// frame and checked against a fresh layout.
TEST(KeptLayout, NoticesEachKindOfChange) {
  struct Case {
    const char* name;
    std::function<void(App&)> change;
  };
  const std::vector<Case> cases = {
      {"busy flips with a counted group last", [](App& a) { flipBusy(a.turn); }},
      {"selection moves to an earlier card", [](App& a) { a.selCard = 0; }},
      {"selection moves past the last card", [](App& a) { a.selCard = 99; }},
      {"an earlier card opens", [](App& a) { a.expanded["tool:1"] = true; }},
      {"an open card closes", [](App& a) { a.expanded["code:3:1"] = false; }},
      {"the width changes", [](App& a) { a.w = 61; }},
      {"an earlier entry is edited in place", [](App& a) { a.msgs[0].text = "edited"; }},
      {"tokens are set on the last reply", [](App& a) { a.msgs.back().toks = 77; }},
      {"the transcript is refilled with texts of the same lengths",
       [](App& a) {
         std::vector<ChatMsg> again(a.msgs.begin(), a.msgs.end());
         a.msgs.clear();
         for (auto e : again) {
           for (char& c : e.text)
             if (c >= 'a' && c <= 'y') c = static_cast<char>(c + 1);
           a.msgs.push_back(std::move(e));
         }
       }},
      {"the last entry is removed", [](App& a) { a.msgs.pop_back(); }},
      {"a whole list is assigned",
       [](App& a) { a.msgs = {entry(MsgKind::user, "fresh"), entry(MsgKind::assistant, "reply", 3)}; }},
  };
  for (const auto& c : cases) {
    App app;
    ui::ScreenView view;
    app.screen = Screen::chat;
    app.w = 100;
    ChatMsg t = entry(MsgKind::tool, "ls");
    t.tool = "bash";
    t.out = "a\nb\n";
    app.msgs = {entry(MsgKind::user, "a question of some length"),
                t,
                entry(MsgKind::assistant, "some prose", 12),
                entry(MsgKind::assistant,
                      "intro\n```\n1\n2\n3\n4\n5\n6\n7\n```\nmid\n```\n1\n2\n3\n4\n5\n6\n7\n```\n",
                      30)};
    app.expanded["code:3:1"] = true;
    app.selCard = 2;
    expectSame(app, view, std::string(c.name) + " (before)");
    c.change(app);
    expectSame(app, view, c.name);
  }
}

}  // namespace

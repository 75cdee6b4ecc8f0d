// Sending a turn, asking for the session title and cleaning it.

#include "core/requests.h"
#include "service/title.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixture.h"
#include "state/budget.h"

namespace servicetest {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Follows a line of user text through sendText, the turn and title requests and the cleaning of
// the title. freshApp builds the state before a send; sendText changes that App directly and
// returns a Cmd, whose tasks runTasks then runs against the scripted server. Results arrive as
// messages in a collector, which the tests read back as short strings such as "delta:Hi" or
// "title:Say Hello". The later tests call the title task and its two text functions, titleText and
// cleanTitle, without a turn.
App freshApp() {
  App app;
  app.meter.day = todayKey(app.clock());
  app.history = {{"system", "You are VELMAR."}};
  // This value, the streamed count, the scroll offset and the finished step below all differ from
  // what a send leaves behind (-1, 0, 0 and no steps). A reset that sendText forgets therefore
  // shows up in the first-line test.
  app.selCard = 3;
  app.meter.streamed = 40;
  app.scroll = 7;
  // The last turn ran a step and ended.
  app.turn.send();
  app.turn.step({{"bash\x1fls", true}});
  app.turn.end();
  return app;
}

// Runs a command the way the runtime would: every child of a batch, each
// run function called once. Returns the kinds seen, in order.
bool hasTurnEndAndTitle(const std::vector<Msg>& msgs) {
  // Both flags gather over the whole list because the turn and the title may finish in either
  // order. An ErrMsg counts as the end of the turn, so a failed turn also satisfies the wait once
  // the title is there.
  bool end = false, title = false;
  for (const auto& m : msgs) {
    end |= std::holds_alternative<StreamDone>(m) || std::holds_alternative<ErrMsg>(m);
    title |= std::holds_alternative<SessTitleMsg>(m);
  }
  return end && title;
}

using SendText = ServiceTest;

TEST_F(SendText, BudgetUsedUpShowsTheNoteAndSendsNothing) {
  struct Case {
    const char* name;
    int64_t used;
    bool busy;
  };
  const Case cases[] = {{"exactly the budget", 35000, false},
                        {"over the budget", 40000, false},
                        {"busy keeps its value", 35000, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    App app = freshApp();
    app.meter.used = c.used;
    // freshApp leaves the turn ended, so this makes it busy again. A refused line must leave that
    // flag as it found it.
    if (c.busy) app.turn.send();
    app.lastUser = "before";
    // A copy taken before the call, to show that a refused line never enters the history sent with
    // later turns.
    const auto history = app.history;
    Cmd cmd = sendText(app, "one more please");
    EXPECT_FALSE(cmd) << "no request";
    EXPECT_EQ(app.screen, Screen::chat);
    EXPECT_EQ(app.selCard, -1);
    // Only the note is added: the refused line itself is not shown as a user message.
    ASSERT_EQ(app.msgs.size(), 1u);
    EXPECT_EQ(app.msgs[0].kind, MsgKind::assistant);
    EXPECT_EQ(app.msgs[0].text,
              "_**daily token limit reached** (35k) — resets at midnight. come back tomorrow._");
    EXPECT_EQ(app.history, history);
    EXPECT_EQ(app.lastUser, "before");
    EXPECT_EQ(app.turn.busy(), c.busy);
    EXPECT_FALSE(app.session.titleStarted);
  }
  EXPECT_THAT(server.requests(), IsEmpty());
}

TEST_F(SendText, OneTokenLeftStillSends) {
  App app = freshApp();
  // The limit is reached at 35000, not before: 34999 still sends, however many tokens the new turn
  // may use.
  app.meter.used = 34999;
  Cmd cmd = sendText(app, "hi");
  EXPECT_TRUE(cmd);
  EXPECT_TRUE(app.turn.busy());
}

TEST_F(SendText, FirstLineRecordsTheTurnAndAsksForATitle) {
  // Each reply is tied to its kind of request, since the two tasks may reach the server in either
  // order and an untied queue could hand the title to the turn.
  server.push(standin::textStream({"Hi", " there"}, 3).forTurn());
  server.push(standin::chatReply("**Say Hello**.").forTitle());
  App app = freshApp();
  Cmd cmd = sendText(app, "say hello");

  ASSERT_EQ(app.history.size(), 2u);
  EXPECT_EQ(app.history.back(), (HistRec{"user", "say hello"}));
  ASSERT_EQ(app.msgs.size(), 2u);
  EXPECT_EQ(app.msgs[0].kind, MsgKind::user);
  EXPECT_EQ(app.msgs[0].text, "say hello");
  EXPECT_EQ(app.msgs[1].kind, MsgKind::assistant);
  // The empty assistant message is the place on screen for the coming answer. It exists in msgs
  // only; the history holds just the system record and the user line.
  EXPECT_EQ(app.msgs[1].text, "");
  EXPECT_EQ(app.msgs[1].toks, 0);
  EXPECT_TRUE(app.turn.busy());
  EXPECT_EQ(app.screen, Screen::chat);
  EXPECT_EQ(app.selCard, -1);
  EXPECT_EQ(app.turn.steps(), 0);
  EXPECT_EQ(app.meter.streamed, 0);
  EXPECT_EQ(app.scroll, 0);
  EXPECT_EQ(app.lastUser, "say hello");
  EXPECT_TRUE(app.turn.lastStepSigs().empty());
  EXPECT_TRUE(app.session.titleStarted);

  ASSERT_EQ(cmd.kind, Cmd::Kind::batch);
  EXPECT_THAT(runTasks(cmd), ElementsAre(Cmd::Kind::task, Cmd::Kind::task));
  ASSERT_TRUE(collector.waitUntil(hasTurnEndAndTitle));
  ASSERT_TRUE(server.waitRequests(2));

  std::vector<std::string> turn, title;
  // rfind with position 0 matches only at the start, so this is a prefix test. Splitting the
  // messages keeps the order within each request checked while leaving the order between the two
  // open.
  for (const auto& d : posted()) (d.rfind("title:", 0) == 0 ? title : turn).push_back(d);
  EXPECT_THAT(turn, ElementsAre("delta:Hi", "delta: there", "done:3"));
  EXPECT_THAT(title, ElementsAre("title:Say Hello"));

  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  const auto& turnReq = reqs[0].isTitle() ? reqs[1] : reqs[0];
  const auto& titleReq = reqs[0].isTitle() ? reqs[0] : reqs[1];
  auto tj = turnReq.json();
  // The system record and the new line. The empty assistant message on screen is not sent.
  ASSERT_EQ(tj["messages"].size(), 2u);
  EXPECT_EQ(tj["messages"][1]["content"], "say hello");
  EXPECT_EQ(titleReq.json()["messages"][1]["content"], "say hello");
}

TEST_F(SendText, LaterLinesStartOnlyTheTurn) {
  struct Case {
    const char* name;
    std::string title;  // the session title before the line
  };
  // Once asked, the title is never asked for again, also when the first
  // request failed and left the session unnamed.
  const Case cases[] = {{"named", "Say Hello"}, {"first title request failed", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    standin::Server s;
    setenv("VELMAR_BASE_URL", s.baseURL().c_str(), 1);
    s.push(standin::textStream({"ok"}));
    // Each case collects its own messages, so the exact list below holds nothing from the case
    // before. The collector is declared before the redirect and so outlives it.
    Collector got;
    Redirect to(got);
    App app = freshApp();
    app.session.titleStarted = true;
    app.session.title = c.title;
    Cmd cmd = sendText(app, "second line");
    EXPECT_THAT(runTasks(cmd), ElementsAre(Cmd::Kind::task));
    ASSERT_TRUE(got.waitFinal());
    EXPECT_THAT(describe(got.all()), ElementsAre("delta:ok", "done:0"));
    auto reqs = s.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_FALSE(reqs[0].isTitle());
    EXPECT_TRUE(app.session.titleStarted);
  }
}

TEST_F(SendText, TwoLinesInARunAskForOneTitle) {
  App app = freshApp();
  Cmd first = sendText(app, "one");
  // Neither command is run here, so no message will end the first turn and the test does it by
  // hand.
  app.turn.end();  // the turn ended
  Cmd second = sendText(app, "two");
  EXPECT_EQ(first.kind, Cmd::Kind::batch);
  // One child for the turn and one for the title. The second line gets a bare task instead of a
  // batch of one.
  EXPECT_EQ(first.children.size(), 2u);
  EXPECT_EQ(second.kind, Cmd::Kind::task);
  ASSERT_EQ(app.history.size(), 3u);
  EXPECT_EQ(app.history[1].content, "one");
  EXPECT_EQ(app.history[2].content, "two");
  // Two messages per line, the user's and the empty answer. The history grows by one record per
  // line: the system record plus two makes three.
  EXPECT_EQ(app.msgs.size(), 4u);
}

TEST_F(SendText, TheTurnCarriesTheHistoryAsItStoodWhenSent) {
  server.push(standin::textStream({"ok"}));
  App app = freshApp();
  app.session.titleStarted = true;
  Cmd cmd = sendText(app, "line");
  // Added between making the command and running it. The history now has three records but the
  // request must carry two, so the command has to hold its own copy and not read the App when it
  // runs.
  app.history.push_back({"assistant", "changed after the command was made"});
  runTasks(cmd);
  ASSERT_TRUE(collector.waitFinal());
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].json()["messages"].size(), 2u);
}

// ---- the title task ---------------------------------------------------------

using NameSession = ServiceTest;

TEST_F(NameSession, PostsTheCleanedTitle) {
  server.push(standin::chatReply("\"Refactor The Parser\"\nBecause the user asked."));
  nameSession("  please refactor the parser  ");
  // Read without waiting: nameSession must have posted by the time it returns.
  EXPECT_THAT(posted(), ElementsAre("title:Refactor The Parser"));
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].json()["messages"][1]["content"], "please refactor the parser");
}

TEST_F(NameSession, SilentWhenTheTitleCleansToNothingOrTheExchangeGivesUp) {
  struct Case {
    const char* name;
    standin::Reply reply;
  };
  // The first two answers arrive intact but clean to an empty title; the last two make the
  // exchange itself give up. Both ways end without a message, so the session stays unnamed.
  const Case cases[] = {
      {"JSON answer", standin::chatReply(R"({"title":"Parser"})")},
      {"only quotes", standin::chatReply("\"\"")},
      {"401", standin::whole(401, "")},
      {"no choices", standin::whole(200, R"({"choices":[]})")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    standin::Server s;
    setenv("VELMAR_BASE_URL", s.baseURL().c_str(), 1);
    s.push(c.reply);
    nameSession("anything");
    // None of these outcomes is retried, not even an answer that cleans to nothing.
    EXPECT_EQ(s.requests().size(), 1u);
  }
  EXPECT_THAT(posted(), IsEmpty());
}

TEST_F(NameSession, GenTitleIsTheTitleTask) {
  server.push(standin::chatReply("Threaded Title"));
  Cmd cmd = genTitle(requestApp({}), "name this");
  ASSERT_EQ(cmd.kind, Cmd::Kind::task);
  EXPECT_EQ(cmd.key, "title");
  runTasks(cmd);
  EXPECT_THAT(posted(), ElementsAre("title:Threaded Title"));
}

TEST(TitleText, TrimmedAndCutTo2000Bytes) {
  const std::string euro = "\xE2\x82\xAC";
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  // The limit counts bytes, not characters. Trimming comes first: three spaces, 2000 b's and a c
  // keep all 2000 b's, where cutting first would leave 1997. With 1998 a's before a three-byte
  // character, only two of its bytes fit, so the result may end in invalid UTF-8.
  const Case cases[] = {
      {"trimmed", " \t hello world \n", "hello world"},
      {"short text kept", "abc", "abc"},
      {"exactly 2000", std::string(2000, 'a'), std::string(2000, 'a')},
      {"cut to 2000", std::string(2500, 'a'), std::string(2000, 'a')},
      {"trimmed before the cut", "   " + std::string(2000, 'b') + "c", std::string(2000, 'b')},
      {"cut inside a character", std::string(1998, 'a') + euro + "zz",
       std::string(1998, 'a') + "\xE2\x82"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(service::titleText(c.in), c.want);
  }
}

TEST_F(NameSession, ACutCharacterGoesOutAsOneReplacementPerByte) {
  server.push(standin::chatReply("Long Request"));
  nameSession(std::string(1998, 'a') + "\xE2\x82\xAC" + std::string(100, 'z'));
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  auto j = reqs[0].json();
  ASSERT_FALSE(j.is_discarded());
  // The two bytes left of the cut character become two three-byte replacements, so the content
  // sent is 2004 bytes long. The limit applies before the replacement, not to the text on the
  // wire.
  EXPECT_EQ(j["messages"][1]["content"], std::string(1998, 'a') + "\xEF\xBF\xBD\xEF\xBF\xBD");
}

// ---- cleanTitle -----------------------------------------------------------

TEST(CleanTitle, Table) {
  struct Case {
    const char* name;
    std::string raw;
    std::string want;
  };
  // The rows together fix the order of the steps. Outer white space goes before the first line is
  // taken, or a leading newline would give an empty title. Text from a brace on is dropped, so a
  // JSON answer leaves nothing. Quotes, stars, dashes, colons and full stops go from the ends
  // only. Then words are joined by single spaces and limited to six, and the result to 48 code
  // points. In the long row, the 48th code point is the space after "Improvements", which is
  // dropped, leaving 47.
  const Case cases[] = {
      {"bold markers and a full stop", "**Fix Login Bug**.", "Fix Login Bug"},
      {"first line only", "Refactor Parser\nThis title reflects the request.", "Refactor Parser"},
      {"JSON object", R"({"title": "Refactor Parser"})", ""},
      {"text before a brace", "Parse Config {json}", "Parse Config"},
      {"exclamation mark kept", "Deploy Now!", "Deploy Now!"},
      {"colon inside kept", "Release: Version Two", "Release: Version Two"},
      {"quotes and backticks", "`\"'Set Up CI'\"`", "Set Up CI"},
      {"em dashes and hyphens", "— - Build Docs -—", "Build Docs"},
      {"em dash inside kept", "Fix—Build", "Fix—Build"},
      {"leading colon and stars", ":* Title *:", "Title"},
      {"runs of white space", "Add   Unit\tTests", "Add Unit Tests"},
      {"Unicode spaces split words", "Add\xC2\xA0Tests", "Add Tests"},
      {"surrounding white space", "\n  Plain Title \r\n", "Plain Title"},
      {"seven words give six", "One Two Three Four Five Six Seven", "One Two Three Four Five Six"},
      {"48 code points, no trailing space",
       "Internationalization Configuration Improvements Across Many Modules",
       "Internationalization Configuration Improvements"},
      {"48 counted in code points",
       std::string(30, 'a') + " " +
           [] {
             std::string s;
             // Two bytes but one code point each, so counting bytes would cut this text much
             // earlier.
             for (int i = 0; i < 30; ++i) s += "\xC3\xA9";
             return s;
           }(),
       std::string(30, 'a') + " " +
           [] {
             std::string s;
             // 30 letters, one space and 17 of these make 48 code points, or 65 bytes.
             for (int i = 0; i < 17; ++i) s += "\xC3\xA9";
             return s;
           }()},
      {"exactly 48 kept", std::string(48, 'x'), std::string(48, 'x')},
      {"empty", "", ""},
      {"only the set", "\"**.\"", ""},
      {"question mark kept", "Why Is It Slow?", "Why Is It Slow?"},
      // The ends are stripped before the words are joined: white space that
      // is not a space or tab stops the strip.
      {"quote behind a vertical tab kept", ":\"\v\"Fix It", "\"Fix It"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cleanTitle(c.raw), c.want);
  }
}

}  // namespace
}  // namespace servicetest

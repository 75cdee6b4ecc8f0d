// Compaction as the model goes through it: a summary that fails in any way
// leaves the history as it was; a good one replaces all but the last
// exchange; esc stops it; a refusal as too long is compacted once.
#include "core/compaction.h"

#include <gtest/gtest.h>

#include "app/keys.h"
#include "app/slash.h"
#include "core/requests.h"
#include "core/tokens.h"
#include "input_fixture.h"
#include "saves_fixture.h"

namespace {

using inputtest::InputTest;

class Compaction : public InputTest {
 protected:
  // An app that has had two exchanges and is idle.
  App talkedApp() const {
    App app = freshApp();
    for (const char* line : {"first line", "second line"}) {
      sendText(app, line);
      app.Update(StreamDelta{std::string("answer to ") + line});
      savetest::update(app, StreamDone{3});
    }
    return app;
  }
};

TEST_F(Compaction, AFailedSummaryLeavesTheHistoryAsItWas) {
  struct Case {
    const char* name;
    CompactDoneMsg done;
  };
  const Case cases[] = {
      {"an error", {.summary = "", .toks = 0, .error = "HTTP 500"}},
      {"an empty answer", {.summary = "  \n", .toks = 2, .error = ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    App app = talkedApp();
    const std::vector<HistRec> before = app.history;
    const Cmd cmd = runCmd(app, "/compact");
    EXPECT_EQ(cmd.key, "compact");
    EXPECT_TRUE(app.turn.busy());
    savetest::update(app, c.done);
    EXPECT_EQ(app.history, before);
    EXPECT_FALSE(app.turn.busy());
    EXPECT_NE(app.msgs.back().text.find("could not be compacted"), std::string::npos);
  }

  // esc stops it: nothing changes, and a summary that comes late is not taken.
  App app = talkedApp();
  const std::vector<HistRec> before = app.history;
  runCmd(app, "/compact");
  savetest::update(app, tea::KeyMsg{.type = "esc"});
  EXPECT_FALSE(app.turn.busy());
  savetest::update(app, CompactDoneMsg{.summary = "late", .toks = 1, .error = ""});
  EXPECT_EQ(app.history, before);
}

TEST_F(Compaction, ASummaryReplacesAllButTheLastExchange) {
  App app = talkedApp();
  const size_t entries = app.msgs.size();
  runCmd(app, "/compact");
  savetest::update(app, CompactDoneMsg{.summary = "they talked twice", .toks = 4, .error = ""});
  ASSERT_EQ(app.history.size(), 4u);
  EXPECT_EQ(app.history[0].role, "system");
  EXPECT_NE(app.history[1].content.find("they talked twice"), std::string::npos);
  EXPECT_EQ(app.history[2], (HistRec{"user", "second line"}));
  EXPECT_EQ(app.history[3], (HistRec{"assistant", "answer to second line"}));
  EXPECT_EQ(app.msgs.size(), entries + 1) << "the transcript keeps all, and gains the divider";
  EXPECT_NE(app.msgs.back().text.find("conversation compacted"), std::string::npos);
  EXPECT_FALSE(app.turn.busy());
}

TEST_F(Compaction, ARefusalAsTooLongIsCompactedAndSentAgainOnce) {
  App app = talkedApp();
  sendText(app, "third line");
  Cmd next = savetest::update(app, ErrMsg{.text = "maximum context length", .contextFull = true});
  EXPECT_EQ(next.key, "compact");
  next = savetest::update(app, CompactDoneMsg{.summary = "S", .toks = 1, .error = ""});
  EXPECT_EQ(next.key, "turn") << "the request goes out again";
  EXPECT_EQ(app.history.back(), (HistRec{"user", "third line"}));
  // A second refusal is an error, and nothing is lost.
  const std::vector<HistRec> before = app.history;
  savetest::update(app, ErrMsg{.text = "maximum context length", .contextFull = true});
  EXPECT_FALSE(app.turn.busy());
  EXPECT_EQ(app.history, before);
}

TEST_F(Compaction, ItStartsByItselfNearAFullWindow) {
  App app = talkedApp();
  app.models[static_cast<size_t>(app.chosen.model)].context = promptEstimate(app) + 10;
  app.autoCompact = 85;
  EXPECT_EQ(sendText(app, "a long line " + std::string(400, 'x')).key, "compact");
  app.turn.end();
  app.autoCompact = 0;
  EXPECT_EQ(sendText(app, "another").key, "turn");
}

}  // namespace

// A turn as the model sees it while the user keeps working: notes typed
// while a reply streams, clearing and stopping a running turn.
#include "core/requests.h"
#include "service/title.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/keys.h"
#include "app/slash.h"
#include "input_fixture.h"
#include "saves_fixture.h"

namespace {

using inputtest::InputTest;
using inputtest::texts;

using TurnTest = InputTest;

// Prose and one complete tool call. The newline after the closing fence lets a later fragment
// follow without spoiling the block.
const std::string toolPart = "Let me look.\n```tool\n{\"tool\":\"list\",\"path\":\".\"}\n```\n";

// The keys of the stop commands in `cmd`.
std::vector<std::string> stopped(const Cmd& cmd) {
  std::vector<std::string> keys;
  auto one = [&](const Cmd& c) {
    if (c.kind == Cmd::Kind::stop) keys.push_back(c.key);
  };
  one(cmd);
  // Looks one level down only, at the command itself and its direct children; a batch inside a
  // batch would not be searched.
  for (const auto& c : cmd.children) one(c);
  // Sorted so that the expected lists do not depend on the order in which the stops were batched.
  std::sort(keys.begin(), keys.end());
  return keys;
}

// The call arrives in the first fragment, the notes come next and the tail last, so the second
// fragment has to find its reply again although other entries were added meanwhile.
TEST_F(TurnTest, NotesWhileAReplyStreamsGoAboveItAndTheReplyStaysWhole) {
  App app = freshApp();
  sendText(app, "look around");
  app.Update(StreamDelta{toolPart});
  runCmd(app, "/help");
  runCmd(app, "/cwd");
  runCmd(app, "/retry");  // refused while busy: "nothing to retry."
  app.Update(StreamDelta{"And the tail."});
  // Read after the notes and just before the end, so the difference checked below is exactly the 9
  // tokens that the end reports.
  const int64_t usedBefore = app.meter.used;
  Cmd next = savetest::update(app, StreamDone{9});

  const std::string reply = toolPart + "And the tail.";
  const auto all = texts(app);
  ASSERT_EQ(all.back(), reply) << "the reply is one entry, below the notes";
  EXPECT_EQ(std::count(all.begin(), all.end(), reply), 1);
  EXPECT_EQ(all[0], "look around");
  EXPECT_EQ(all[all.size() - 2], "nothing to retry.");
  EXPECT_EQ(app.history.back(), (HistRec{"assistant", reply})) << "exactly the streamed reply";
  EXPECT_EQ(app.msgs.back().toks, 9);
  EXPECT_EQ(app.meter.used, usedBefore + 9) << "the notes are not charged";
  EXPECT_EQ(next.kind, Cmd::Kind::task) << "the tool call streamed before the notes still runs";
  EXPECT_EQ(next.key, "step");
}

TEST_F(TurnTest, ClearingStopsTheRunningTurnAndChargesWhatStreamed) {
  for (const char* how : {"ctrl+l", "/clear", "/reset"}) {
    SCOPED_TRACE(how);
    App app = freshApp();
    sendText(app, "write a lot");
    app.Update(StreamDelta{std::string(400, 'x')});
    const int64_t streamed = app.meter.streamed;
    // With an estimate of zero the charge checked below would hold even if clearing charged
    // nothing.
    ASSERT_GT(streamed, 0);
    const int64_t usedBefore = app.meter.used;
    Cmd cmd = std::string(how) == "ctrl+l" ? chatKey(app, tea::KeyMsg{.type = "ctrl+l"})
                                           : runCmd(app, how);
    // All four keys are stopped whatever is running; here only a reply was streaming.
    EXPECT_EQ(stopped(cmd), (std::vector<std::string>{"compact", "run", "step", "turn"}));
    EXPECT_FALSE(app.turn.busy());
    EXPECT_EQ(app.meter.used, usedBefore + streamed);
    EXPECT_EQ(app.history.size(), 1u) << "only the system prompt is left";
    // Were the reply's end to arrive anyway, nothing goes on from it.
    EXPECT_FALSE(savetest::update(app, StreamDone{5}));
    EXPECT_EQ(app.history.size(), 1u);
  }
}

// The partial text becomes an assistant record in the history, while the interruption note goes
// only to the shown messages. That is why the two last entries differ.
TEST_F(TurnTest, EscKeepsThePartialReplyForTheModel) {
  App app = freshApp();
  sendText(app, "explain");
  app.Update(StreamDelta{"The first half"});
  const int64_t usedBefore = app.meter.used;
  const int64_t streamed = app.meter.streamed;
  Cmd cmd = chatKey(app, tea::KeyMsg{.type = "esc"});
  EXPECT_EQ(stopped(cmd), (std::vector<std::string>{"compact", "run", "step", "turn"}));
  EXPECT_FALSE(app.turn.busy());
  EXPECT_EQ(app.history.back(), (HistRec{"assistant", "The first half"}));
  EXPECT_EQ(texts(app).back(), "_interrupted._");
  // No end of stream came with a token count, so the running estimate is charged instead.
  EXPECT_EQ(app.meter.used, usedBefore + streamed);
  // The next line goes out at once.
  app.inputs.chat = "go on";
  EXPECT_TRUE(chatKey(app, tea::KeyMsg{.type = "enter"}));
  EXPECT_TRUE(app.turn.busy());
}

TEST_F(TurnTest, EscDuringAStepReportsTheCallsThatFinished) {
  App app = freshApp();
  sendText(app, "look");
  app.Update(StreamDelta{toolPart});
  ASSERT_EQ(savetest::update(app, StreamDone{4}).key, "step");
  // Fed by hand in place of the step's task. The step's end is never sent, so the key finds one
  // finished call whose output is not yet in the history.
  app.Update(ToolResultMsg{"list", "list .", "a.txt", true});
  const size_t before = app.history.size();
  Cmd cmd = chatKey(app, tea::KeyMsg{.type = "esc"});
  EXPECT_EQ(stopped(cmd), (std::vector<std::string>{"compact", "run", "step", "turn"}));
  // Exactly one record is added, in the same form that a step's normal end gives.
  ASSERT_EQ(app.history.size(), before + 1);
  EXPECT_EQ(app.history.back(), (HistRec{"user", "Tool output:\n$ list .\na.txt\n"}));
  EXPECT_EQ(texts(app).back(), "_interrupted._");
  EXPECT_FALSE(app.turn.busy());
}

// With no turn running the key just closes the slash menu: no command comes back and no
// interruption note is added.
TEST_F(TurnTest, EscWithoutATurnKeepsItsMeaning) {
  App app = inputtest::chattingApp(dataDir_);
  app.slash.shown = true;
  app.slash.query = "/he";
  EXPECT_FALSE(chatKey(app, tea::KeyMsg{.type = "esc"}));
  EXPECT_FALSE(app.slash.shown);
  EXPECT_EQ(texts(app).back(), "hello there");
}

}  // namespace

// The conversation stays whole while the user keeps working during a turn:
// a note typed mid-reply, a /run that takes its time, a clear mid-step.
#include <signal.h>

#include "e2e_harness.h"

namespace e2e {
namespace {

class Conversation : public Session {};

TEST_F(Conversation, ANoteTypedWhileAReplyStreamsLeavesTheReplyWhole) {
  const std::string first = "Looking.\n```tool\n{\"tool\":\"list\",\"path\":\".\"}\n```\n";
  service.push(standin::chatReply("Listing").forTitle());
  service.push(heldStream({first, "Done looking."}, 40, 0, "rest").forTurn());
  service.push(standin::textStream({"All listed."}, 5).forTurn());
  startSignedIn(100, 40);
  send("list the folder");
  ASSERT_TRUE(waitText("Looking.")) << screenText();
  // While the reply waits for its second half.
  ASSERT_TRUE(service.waitHeld("rest"));
  send("/help");
  ASSERT_TRUE(waitText("show all commands")) << screenText();
  ASSERT_TRUE(service.held("rest")) << "the note was typed while the reply was held";
  service.release("rest");
  ASSERT_TRUE(waitText("All listed.")) << screenText();

  const auto turns = turnRequests();
  ASSERT_EQ(turns.size(), 2u);
  const auto messages = turns[1].json()["messages"];
  ASSERT_GE(messages.size(), 4u) << messages.dump();
  EXPECT_EQ(messages[2]["role"], "assistant");
  EXPECT_EQ(messages[2]["content"], first + "Done looking.") << "exactly the streamed reply";
  EXPECT_EQ(messages[3]["content"].get<std::string>().rfind("Tool output:\n$ list .", 0), 0u)
      << "the tool call streamed before the note ran";
  // Charged once the reply has ended, which may come just after its text shows.
  EXPECT_TRUE(waitUntil([&] { return dataJson("usage.json").value("used", -1) == 45; }))
      << "the note is not charged: " << dataJson("usage.json").dump();
}

TEST_F(Conversation, ASlowRunKeepsTheScreenLiveAndCtrlCQuits) {
  startSignedIn(80, 24);
  send("/run sleep 30");
  ASSERT_TRUE(waitText("/run sleep 30")) << screenText();
  // The spinner of the running command turns while it sleeps.
  ASSERT_TRUE(waitText("thinking")) << screenText();
  const int row = screen->findRow("thinking");
  const std::string spinner = screen->row(row);
  EXPECT_TRUE(waitUntil([&] { return screen->row(screen->findRow("thinking")) != spinner; }))
      << "the screen is not redrawn while the command runs";
  type("typed meanwhile");
  EXPECT_TRUE(waitText("typed meanwhile")) << screenText();
  type(key::ctrlC);
  expectExitAndRestored();
}

TEST_F(Conversation, ClearingDuringAStepSendsNothingMore) {
  service.push(standin::chatReply("Sleeping").forTitle());
  service.push(
      standin::textStream({"Waiting.\n```tool\n"
                           R"({"tool":"bash","cmd":"echo $$ > pid.txt; sleep 30; echo hi"})"
                           "\n```\n"})
          .forTurn());
  startSignedIn(80, 24);
  send("wait a bit");
  ASSERT_TRUE(waitUntil([&] { return !readFile(work / "pid.txt").empty(); })) << screenText();
  const pid_t shell = std::stoi(readFile(work / "pid.txt"));
  type("\x0c");  // ctrl+l
  ASSERT_TRUE(waitGone("Waiting.")) << screenText();
  EXPECT_TRUE(waitGone("thinking")) << screenText();
  // The step is stopped with its command; nothing it could still report
  // reaches the emptied conversation, so no request follows.
  EXPECT_TRUE(waitUntil([&] { return ::kill(shell, 0) != 0; })) << "the command still runs";
  settle();
  EXPECT_EQ(turnRequests().size(), 1u);
}

}  // namespace
}  // namespace e2e

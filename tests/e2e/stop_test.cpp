// esc stops a running turn: the request's connection closes, a running
// command is killed, what arrived stays and the next line goes out at once.
#include <signal.h>

#include "e2e_harness.h"

namespace e2e {
namespace {

class Stop : public Session {
 protected:
  // A stream that sends `text` and then holds the connection, silent.
  static standin::Reply heldStream(const std::string& text) {
    standin::Reply r = standin::eventStream({standin::sseEvent(standin::deltaPayload(text))},
                                            std::chrono::milliseconds{0}, false);
    r.holdOpen = std::chrono::seconds{60};
    return r;
  }
};

TEST_F(Stop, EscClosesTheRequestAndKeepsThePartialReplyForTheModel) {
  service.push(standin::chatReply("Stopping").forTitle());
  service.push(heldStream("Partial answer so far").forTurn());
  service.push(standin::textStream({"Second reply."}).forTurn());
  startSignedIn(80, 24);
  send("first question");
  ASSERT_TRUE(waitText("Partial answer so far")) << screenText();
  ASSERT_TRUE(waitText("esc to stop")) << screenText();

  const auto pressed = std::chrono::steady_clock::now();
  type(key::esc);
  const auto hungUp = service.waitHangUp(std::chrono::seconds{10});
  ASSERT_TRUE(hungUp.has_value()) << "the request was not closed";
  // Includes telling a lone esc from the start of a key sequence; the bound
  // only rules out waiting for the transport's own time-outs.
  EXPECT_LT(*hungUp - pressed, std::chrono::milliseconds{1000});
  ASSERT_TRUE(waitText("interrupted.")) << screenText();
  ASSERT_TRUE(waitGone("thinking")) << screenText();

  send("go on");
  ASSERT_TRUE(waitText("Second reply.")) << screenText();
  const auto turns = turnRequests();
  ASSERT_EQ(turns.size(), 2u);
  const auto messages = turns[1].json()["messages"];
  ASSERT_EQ(messages.size(), 4u) << messages.dump();
  EXPECT_EQ(messages[2]["role"], "assistant");
  EXPECT_EQ(messages[2]["content"], "Partial answer so far");
  EXPECT_EQ(messages[3]["content"], "go on");
}

TEST_F(Stop, EscKillsARunningCommandAndRunsNothingAfterIt) {
  service.push(standin::chatReply("Stopping").forTitle());
  service.push(standin::textStream({"Running it.\n```tool\n"
                                    R"({"tool":"bash","cmd":"echo $$ > pid.txt; sleep 60"})"
                                    "\n```\n```tool\n"
                                    R"({"tool":"bash","cmd":"touch second-ran"})"
                                    "\n```\n"})
                   .forTurn());
  startSignedIn(80, 24);
  send("run something slow");
  ASSERT_TRUE(waitUntil([&] { return !readFile(work / "pid.txt").empty(); })) << screenText();
  const pid_t shell = std::stoi(readFile(work / "pid.txt"));
  ASSERT_TRUE(waitText("esc to stop")) << screenText();

  type(key::esc);
  ASSERT_TRUE(waitText("interrupted.")) << screenText();
  EXPECT_TRUE(waitUntil([&] { return ::kill(shell, 0) != 0; })) << "the command still runs";
  settle();
  EXPECT_FALSE(fs::exists(work / "second-ran")) << "a call after the stopped one ran";
  EXPECT_EQ(turnRequests().size(), 1u) << "the stopped step's output went on to the model";
  EXPECT_FALSE(screen->contains("thinking")) << screenText();
}

TEST_F(Stop, EscStopsARunningRunCommand) {
  startSignedIn(80, 24);
  send("/run echo $$ > pid.txt; sleep 60; touch finished");
  ASSERT_TRUE(waitUntil([&] { return pidIn(work / "pid.txt") > 0; })) << screenText();
  const pid_t shell = pidIn(work / "pid.txt");
  ASSERT_TRUE(running(shell));
  ASSERT_TRUE(waitText("esc to stop")) << screenText();

  type(key::esc);
  EXPECT_TRUE(testsupport::waitUntil([&] { return !running(shell); }, 10s)) << "the command still runs";
  ASSERT_TRUE(waitGone("esc to stop")) << screenText();
  EXPECT_FALSE(fs::exists(work / "finished"));
  // Ready for the next line, and nothing went to the service.
  type("after");
  ASSERT_TRUE(waitText("after")) << screenText();
  EXPECT_TRUE(turnRequests().empty());
  type(key::ctrlC);
  expectExitAndRestored();
}

// The process state letter from /proc: 'T' while stopped.
char processState(pid_t pid) {
  const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
}

TEST_F(Stop, CtrlZGivesTheTerminalBackUntilContinued) {
  startSignedIn(80, 24);
  type("\x1a");
  ASSERT_TRUE(waitUntil([&] { return processState(proc.pid()) == 'T'; })) << screenText();
  expectRestored();

  // While stopped the window shrinks; continued, the program takes the
  // terminal again and paints the whole screen at the new size.
  resize(70, 20);
  screen = std::make_unique<testsupport::VtermScreen>(20, 70);
  ASSERT_TRUE(proc.signal(SIGCONT));
  ASSERT_TRUE(waitText("Terminal AI Coding Agent")) << screenText();
  EXPECT_TRUE(screen->altScreen());
  type("hello");
  EXPECT_TRUE(waitText("hello")) << screenText();

  // A SIGTSTP from outside does the same.
  ASSERT_TRUE(proc.signal(SIGTSTP));
  ASSERT_TRUE(waitUntil([&] { return processState(proc.pid()) == 'T'; })) << screenText();
  expectRestored();
  ASSERT_TRUE(proc.signal(SIGCONT));
  screen = std::make_unique<testsupport::VtermScreen>(20, 70);
  ASSERT_TRUE(waitText("Terminal AI Coding Agent")) << screenText();
  type(key::ctrlC);
  expectExitAndRestored();
}

}  // namespace
}  // namespace e2e

// However the program ends, the terminal is left exactly as it was found,
// and nothing its tools started is left running.
#include <signal.h>


#include <fstream>

#include "e2e_harness.h"

namespace e2e {
namespace {

class Quit : public Session {
 protected:
  // Starts signed in and reaches the chat screen with one finished reply.
  void startChatting() {
    service.push(standin::chatReply("Leaving Soon").forTitle());
    service.push(standin::textStream({"Hello there."}, 4).forTurn());
    startSignedIn(80, 24);
    send("hello");
    ASSERT_TRUE(waitText("\xe2\x96\x8c Hello there.")) << screenText();
    ASSERT_TRUE(waitGone("thinking")) << screenText();
  }
};

TEST_F(Quit, CtrlCOnTheChatScreen) {
  startChatting();
  type(key::ctrlC);
  expectExitAndRestored();
}

TEST_F(Quit, ExitAndQuitCommands) {
  struct Case {
    const char* line;
  };
  for (const Case& c : {Case{"/exit"}, Case{"/quit"}, Case{"/EXIT now"}}) {
    SCOPED_TRACE(c.line);
    startChatting();
    type(c.line);
    ASSERT_TRUE(waitText(std::string("\xe2\x96\x8c ") + c.line)) << screenText();
    // Close the command panel, so enter runs the line as typed.
    type(key::esc);
    ASSERT_TRUE(waitGone("  commands")) << screenText();
    type(key::enter);
    expectExitAndRestored();
    if (HasFatalFailure()) return;
  }
}

TEST_F(Quit, EscOnTheHomeScreen) {
  startSignedIn(80, 24);
  type("abc");
  ASSERT_TRUE(waitText("\xe2\x96\x8c abc")) << screenText();
  type(key::esc);
  expectExitAndRestored();
}

TEST_F(Quit, SigtermWhileAReplyStreams) {
  service.push(standin::chatReply("Cut Short").forTitle());
  standin::Reply r = standin::textStream({"The beginning of a long answer"}, 10);
  r.steps.insert(r.steps.begin() + 2, standin::Step{0ms, ""});
  r.steps[2].delay = 0ms;
  r.steps[3].delay = 60000ms;  // the rest would come much later
  service.push(r.forTurn());
  startSignedIn(80, 24);
  send("tell me everything");
  ASSERT_TRUE(waitUntil([&] { return screen->contains("The beginning of a long answer") && screen->contains("thinking"); }))
      << screenText();
  ASSERT_TRUE(proc.signal(SIGTERM));
  expectExitAndRestored(/*bySignal=*/true, SIGTERM);
}

// However the program ends mid-reply, the turn is stopped as esc stops it:
// what streamed is charged, and the cut reply is kept in the session with
// the mark, so a resumed session sends the model what it said.
TEST_F(Quit, QuittingMidReplyChargesAndSavesWhatStreamed) {
  struct Case {
    const char* name;
    std::string keys;  // typed to end it; none: the signal
    int sig;           // the signal it ends by; 0 when it exits
  };
  const Case cases[] = {{"ctrl+c", std::string(key::ctrlC), 0},
                        {"/exit", "", 0},
                        {"SIGTERM", "", SIGTERM},
                        {"SIGHUP", "", SIGHUP}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dataDir());
    service.push(standin::chatReply("Cut Short").forTitle());
    standin::Reply r = standin::eventStream(
        {standin::sseEvent(standin::deltaPayload("The beginning of a long answer"))}, 0ms, false);
    r.holdOpen = 60s;
    service.push(r.forTurn());
    startSignedIn(80, 24);
    send("tell me everything");
    ASSERT_TRUE(waitUntil([&] {
      return screen->contains("The beginning of a long answer") && screen->contains("thinking");
    })) << screenText();
    if (c.sig != 0) {
      ASSERT_TRUE(proc.signal(c.sig));
    } else if (!c.keys.empty()) {
      type(c.keys);
    } else {
      type("/exit");
      type(key::esc);
      ASSERT_TRUE(waitGone("  commands")) << screenText();
      type(key::enter);
    }
    expectExitAndRestored(c.sig != 0, c.sig);
    // 30 characters, estimated at 8 tokens.
    EXPECT_EQ(dataJson("usage.json")["used"], 8);
    std::string lines;
    for (const auto& e : fs::directory_iterator(dataDir() / "sessions")) {
      std::ifstream in(e.path());
      lines.assign(std::istreambuf_iterator<char>(in), {});
    }
    EXPECT_NE(lines.find(R"("role":"assistant","content":"The beginning of a long answer")"),
              std::string::npos)
        << lines;
    EXPECT_NE(lines.find("_interrupted._"), std::string::npos) << lines;
    if (HasFatalFailure()) return;
  }
}

TEST_F(Quit, SigtermWhileAToolRuns) {
  service.push(standin::chatReply("Slow Tool").forTitle());
  service.push(standin::textStream({"Waiting.\n\n```tool\n{\"tool\":\"bash\",\"cmd\":"
                                    "\"echo $$ > tool.pid; exec sleep 30\"}\n```\n"},
                                   10)
                   .forTurn());
  startSignedIn(80, 24);
  send("wait a while");
  ASSERT_TRUE(waitUntil([&] { return screen->contains("Waiting.") && screen->contains("thinking"); })) << screenText();
  // The tool really runs when the signal comes.
  ASSERT_TRUE(waitUntil([&] { return pidIn(work / "tool.pid") > 0; })) << screenText();
  const pid_t tool = pidIn(work / "tool.pid");
  ASSERT_TRUE(running(tool));
  ASSERT_TRUE(proc.signal(SIGTERM));
  expectExitAndRestored(/*bySignal=*/true, SIGTERM);
  testsupport::waitUntil([&] { return !running(tool); }, 2s);
  EXPECT_FALSE(running(tool)) << "the tool outlived the program";
  if (running(tool)) ::kill(tool, SIGKILL);
}

TEST_F(Quit, DetachedToolProcessesEndWithTheProgram) {
  // Every way of ending, one row each: a key, a command, an ending signal
  // or a crash.
  enum class End { ctrlC, exitCommand, signal };
  struct Case {
    const char* name;
    End end;
    int sig;  // the signal sent, for End::signal
  };
  const std::string cmd =
      "nohup sh -c 'echo $$ > nohup.pid; exec sleep 100' >/dev/null 2>&1 & "
      "setsid sh -c 'echo $$ > setsid.pid; exec sleep 100' >/dev/null 2>&1 & "
      "sleep 100 >/dev/null 2>&1 & echo $! > plain.pid";
  const Case cases[] = {
      {"ctrl+c", End::ctrlC, 0},          {"/exit", End::exitCommand, 0},
      {"SIGTERM", End::signal, SIGTERM}, {"SIGHUP", End::signal, SIGHUP},
      {"SIGSEGV", End::signal, SIGSEGV},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* f : {"nohup.pid", "setsid.pid", "plain.pid"}) fs::remove(work / f);
    service.push(standin::chatReply("Background Work").forTitle());
    service.push(standin::textStream({"Starting.\n\n```tool\n" +
                                      nlohmann::json{{"tool", "bash"}, {"cmd", cmd}}.dump() +
                                      "\n```\n"},
                                     10)
                     .forTurn());
    service.push(standin::textStream({"They run."}, 4).forTurn());
    startSignedIn(80, 24);
    send("start them");
    ASSERT_TRUE(waitText("They run.")) << screenText();
    ASSERT_TRUE(waitGone("thinking")) << screenText();

    // The step is over and they keep running until the program ends.
    std::vector<pid_t> pids;
    for (const char* f : {"nohup.pid", "setsid.pid", "plain.pid"}) {
      ASSERT_TRUE(waitUntil([&] { return pidIn(work / f) > 0; })) << f;
      pids.push_back(pidIn(work / f));
      EXPECT_TRUE(running(pids.back())) << f;
    }

    switch (c.end) {
      case End::ctrlC:
        type(key::ctrlC);
        expectExitAndRestored();
        break;
      case End::exitCommand:
        type("/exit");
        ASSERT_TRUE(waitText("\xe2\x96\x8c /exit")) << screenText();
        type(key::esc);  // the command panel closes; enter runs the line
        ASSERT_TRUE(waitGone("  commands")) << screenText();
        type(key::enter);
        expectExitAndRestored();
        break;
      case End::signal:
        ASSERT_TRUE(proc.signal(c.sig));
        expectExitAndRestored(/*bySignal=*/true, c.sig);
        break;
    }
    for (const pid_t p : pids) {
      testsupport::waitUntil([&] { return !running(p); }, 2s);
      EXPECT_FALSE(running(p)) << "process " << p << " outlived the program";
      if (running(p)) ::kill(p, SIGKILL);
    }
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace e2e

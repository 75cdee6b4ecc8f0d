// However the program ends, the terminal is left exactly as it was found.
#include <signal.h>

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

TEST_F(Quit, SigtermWhileAToolRuns) {
  service.push(standin::chatReply("Slow Tool").forTitle());
  service.push(standin::textStream({"Waiting.\n\n```tool\n{\"tool\":\"bash\",\"cmd\":\"sleep 30\"}\n```\n"}, 10).forTurn());
  startSignedIn(80, 24);
  send("wait a while");
  ASSERT_TRUE(waitUntil([&] { return screen->contains("Waiting.") && screen->contains("thinking"); })) << screenText();
  ASSERT_TRUE(proc.signal(SIGTERM));
  expectExitAndRestored(/*bySignal=*/true, SIGTERM);
}

}  // namespace
}  // namespace e2e

// However the program ends, the terminal is left exactly as it was found,
// and nothing its tools started is left running.
#include <signal.h>
#include <sys/resource.h>

#include <fstream>
#include <tuple>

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

// Every way of ending at every moment that leaves something to clean up:
// the terminal is given back and no process the tools started is left, the
// ones a command set loose on purpose (nohup, setsid, a plain &) included.
enum class How { ctrlC, exitCommand, signal };
struct Way {
  const char* name;
  How how;
  int sig;  // the signal sent, for How::signal
};
enum class Moment {
  idle,        // a finished step left its background processes running
  midReply,    // ... and the next reply is cut off half-way
  toolRunning  // a command is still running beside its background processes
};

const Way ways[] = {
    {"CtrlC", How::ctrlC, 0},           {"ExitCommand", How::exitCommand, 0},
    {"Sigterm", How::signal, SIGTERM},  {"Sighup", How::signal, SIGHUP},
    {"Sigint", How::signal, SIGINT},    {"Sigsegv", How::signal, SIGSEGV},
    {"Sigabrt", How::signal, SIGABRT},  {"Sigusr1", How::signal, SIGUSR1},
};
const Moment moments[] = {Moment::idle, Moment::midReply, Moment::toolRunning};

const char* momentName(Moment m) {
  switch (m) {
    case Moment::idle: return "OnTheChatScreen";
    case Moment::midReply: return "WhileAReplyStreams";
    case Moment::toolRunning: return "WhileAToolRuns";
  }
  return "";
}

class Ending : public Quit, public ::testing::WithParamInterface<std::tuple<Way, Moment>> {
 protected:
  // Starts a step whose command leaves three processes behind, each writing
  // its id to a file; at `toolRunning` the command itself stays running with
  // a child it waits for. Returns the files to read the ids from.
  std::vector<const char*> reach(Moment m) {
    std::string cmd =
        "nohup sh -c 'echo $$ > nohup.pid; exec sleep 100' >/dev/null 2>&1 & "
        "setsid sh -c 'echo $$ > setsid.pid; exec sleep 100' >/dev/null 2>&1 & "
        "sleep 100 >/dev/null 2>&1 & echo $! > plain.pid";
    std::vector<const char*> files = {"nohup.pid", "setsid.pid", "plain.pid"};
    if (m == Moment::toolRunning) {
      cmd += "; sleep 100 & echo $! > child.pid; echo $$ > tool.pid; wait";
      files.push_back("child.pid");
      files.push_back("tool.pid");
    }
    service.push(standin::chatReply("Background Work").forTitle());
    service.push(standin::textStream({"Starting.\n\n```tool\n" +
                                      nlohmann::json{{"tool", "bash"}, {"cmd", cmd}}.dump() +
                                      "\n```\n"},
                                     10)
                     .forTurn());
    if (m == Moment::midReply) {
      service.push(heldStream({"They run", " and that is all."}, 4, 0, "rest").forTurn());
    } else {
      service.push(standin::textStream({"They run."}, 4).forTurn());
    }
    startSignedIn(80, 24);
    send("start them");
    switch (m) {
      case Moment::idle:
        EXPECT_TRUE(waitText("They run.")) << screenText();
        EXPECT_TRUE(waitGone("thinking")) << screenText();
        break;
      case Moment::midReply:
        EXPECT_TRUE(service.waitHeld("rest"));
        EXPECT_TRUE(waitUntil([&] { return screen->contains("They run") && screen->contains("thinking"); }))
            << screenText();
        break;
      case Moment::toolRunning:
        EXPECT_TRUE(waitUntil([&] { return screen->contains("Starting.") && screen->contains("thinking"); }))
            << screenText();
        break;
    }
    return files;
  }

  void end(const Way& w) {
    switch (w.how) {
      case How::ctrlC:
        type(key::ctrlC);
        expectExitAndRestored();
        break;
      case How::exitCommand:
        // Chosen in the command panel, which runs it during a turn as well.
        type("/exit");
        ASSERT_TRUE(waitUntil([&] { return screen->contains("\xe2\x96\x8c /exit") && screen->contains("  commands"); }))
            << screenText();
        type(key::enter);
        expectExitAndRestored();
        break;
      case How::signal:
        ASSERT_TRUE(proc.signal(w.sig));
        expectExitAndRestored(/*bySignal=*/true, w.sig);
        break;
    }
  }
};

TEST_P(Ending, RestoresTheTerminalAndLeavesNoProcess) {
  const auto& [way, moment] = GetParam();
  // Core dumps allowed as far as this test may: the program itself must
  // refuse to leave one, since one would hold the key.
  rlimit core{};
  ASSERT_EQ(::getrlimit(RLIMIT_CORE, &core), 0);
  const rlimit allowed{core.rlim_max, core.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_CORE, &allowed), 0);
  struct Restore {
    rlimit was;
    ~Restore() { ::setrlimit(RLIMIT_CORE, &was); }
  } restore{core};
  const auto files = reach(moment);
  if (HasFailure()) return;
  // Every process is running when the program is told to end.
  std::vector<pid_t> pids;
  for (const char* f : files) {
    ASSERT_TRUE(waitUntil([&] { return pidIn(work / f) > 0; })) << f << "\n" << screenText();
    pids.push_back(pidIn(work / f));
    ASSERT_TRUE(running(pids.back())) << f;
  }
  if (moment == Moment::midReply) {
    ASSERT_TRUE(service.held("rest")) << "the reply was still streaming";
  }
  end(way);
  EXPECT_EQ(proc.output().find(validKey), std::string::npos) << "the key in the last words";
  const auto st = proc.waitExit(0ms);
  ASSERT_TRUE(st.has_value());
  EXPECT_FALSE(st->core) << "the program left a core dump";
  for (size_t i = 0; i < pids.size(); ++i) {
    const pid_t p = pids[i];
    testsupport::waitUntil([&] { return !running(p); }, 3s);
    EXPECT_FALSE(running(p)) << files[i] << " (" << p << ") outlived the program";
    if (running(p)) ::kill(p, SIGKILL);
  }
}

INSTANTIATE_TEST_SUITE_P(Quit, Ending, ::testing::Combine(::testing::ValuesIn(ways), ::testing::ValuesIn(moments)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  momentName(std::get<1>(info.param));
                         });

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

}  // namespace
}  // namespace e2e

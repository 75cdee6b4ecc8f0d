// Every signal whose default action ends a process ends the program the way
// SIGTERM does: the terminal given back, every process the commands started
// ended. A confined command cannot send one to the program at all where the
// kernel scopes signals.
#include <linux/landlock.h>
#include <sys/syscall.h>

#include "e2e_harness.h"

namespace e2e {
namespace {

class EndingSignals : public Session {};

std::string toolTurn(const std::string& said, const std::string& cmd) {
  return said + "\n\n```tool\n" + nlohmann::json{{"tool", "bash"}, {"cmd", cmd}}.dump() + "\n```\n";
}

TEST_F(EndingSignals, EachEndsTheProgramAndItsBackgroundProcesses) {
  struct Case {
    const char* name;
    int sig;
  };
  const Case cases[] = {
      {"SIGUSR1", SIGUSR1},     {"SIGUSR2", SIGUSR2},   {"SIGALRM", SIGALRM},
      {"SIGVTALRM", SIGVTALRM}, {"SIGPROF", SIGPROF},   {"SIGXCPU", SIGXCPU},
      {"SIGXFSZ", SIGXFSZ},     {"SIGIO", SIGIO},       {"SIGPWR", SIGPWR},
      {"SIGSTKFLT", SIGSTKFLT}, {"SIGRTMIN", SIGRTMIN}, {"SIGRTMAX", SIGRTMAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(work / "bg.pid");
    service.push(standin::chatReply("Background").forTitle());
    service.push(standin::textStream(
                     {toolTurn("Starting.", "sleep 100 >/dev/null 2>&1 & echo $! > bg.pid")}, 10)
                     .forTurn());
    service.push(standin::textStream({"It runs."}, 4).forTurn());
    startSignedIn(80, 24);
    send("start it");
    ASSERT_TRUE(waitText("It runs.")) << screenText();
    ASSERT_TRUE(waitUntil([&] { return pidIn(work / "bg.pid") > 0; }));
    const pid_t bg = pidIn(work / "bg.pid");
    ASSERT_TRUE(running(bg));
    ASSERT_TRUE(proc.signal(c.sig));
    expectExitAndRestored(/*bySignal=*/true, c.sig);
    testsupport::waitUntil([&] { return !running(bg); }, 3s);
    EXPECT_FALSE(running(bg)) << "the background process outlived the program";
    if (running(bg)) ::kill(bg, SIGKILL);
    if (HasFatalFailure()) return;
  }
}

TEST_F(EndingSignals, AConfinedCommandCannotSignalTheProgram) {
  const long abi =
      ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  if (abi < 6) GTEST_SKIP() << "this kernel cannot scope signals (Landlock ABI " << abi << ")";
  service.push(standin::chatReply("Signals").forTitle());
  service.push(standin::textStream(
                   {toolTurn("Trying.", "kill -USR1 $PPID; echo \"sent=$?\" > sent.txt")}, 10)
                   .forTurn());
  service.push(standin::textStream({"Still here."}, 4).forTurn());
  auto o = options(80, 24);
  o.argv.push_back("--sandbox=workspace-offline");
  saveKey();
  startWith(o);
  ASSERT_TRUE(waitText("Terminal AI Coding Agent")) << screenText();
  send("try it");
  ASSERT_TRUE(waitText("Still here.")) << screenText();
  EXPECT_EQ(readFile(work / "sent.txt"), "sent=1\n");
  EXPECT_TRUE(proc.running());
  type(key::ctrlC);
  expectExitAndRestored();
}

// A command that ends the program itself (here by a signal to its parent,
// which the unconfined command may send) still leaves its line in the audit
// log, in the usual form, with "ok" false: it never finished for the
// program to see.
TEST_F(EndingSignals, ACommandThatEndsTheProgramIsStillAudited) {
  const struct {
    const char* name;
    int sig;
  } cases[] = {{"SIGUSR1", SIGUSR1}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}, {"SIGSEGV", SIGSEGV}, {"SIGQUIT", SIGQUIT}, {"SIGABRT", SIGABRT}, {"SIGKILL", SIGKILL}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dataFile("audit.log"));
    const std::string cmd = std::string("kill -") + (c.name + 3) + " $PPID; sleep 5";
    service.push(standin::chatReply("Ending").forTitle());
    service.push(standin::textStream({toolTurn("Ending it.", cmd)}, 10).forTurn());
    startSignedIn(80, 24);
    send("end it");
    if (c.sig == SIGKILL) {
      // Nothing of the program's runs after SIGKILL, so the terminal is not
      // given back; the witness still writes the line.
      const auto status = proc.waitExit(10s);
      ASSERT_TRUE(status.has_value());
      EXPECT_TRUE(status->signaled && status->signal == SIGKILL);
    } else {
      expectExitAndRestored(/*bySignal=*/true, c.sig);
    }
    // The witness writes once it sees the program gone.
    testsupport::waitUntil([&] { return !auditRecords().empty(); }, 3s);
    const auto records = auditRecords();
    ASSERT_EQ(records.size(), 1u) << "no line for the command that ended the program";
    EXPECT_EQ(records[0]["arg"], cmd);
    EXPECT_EQ(records[0]["ok"], false);
    EXPECT_EQ(records[0]["tool"], "bash");
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace e2e

// Ending the program ends the commands it started: killRunningShells stops a
// command that would never end, with its children, and any command started
// after it. It is checked in a child process, since the ending is for good.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "tools/shell.h"
#include "tools_env.h"

namespace {

using namespace std::chrono_literals;

class ShellEnd : public ToolsEnv {};

// What the child reports through its exit status.
enum Outcome : int {
  allEnded = 0,
  runDidNotEnd = 1,
  groupSurvived = 2,
  lateRunRan = 3,
  noGroupId = 4,
};

int endingInChild(const std::string& work) {
  const std::string pidFile = work + "/group.pid";
  ShellRun run;
  std::thread runner([&] {
    run = runShell("echo $$ > group.pid; sleep 300 & sleep 300 & wait", 60s, 4096);
  });
  pid_t group = 0;
  for (int i = 0; i < 500 && group <= 0; ++i) {
    std::this_thread::sleep_for(10ms);
    const std::string text = ToolsEnv::readFile(pidFile);
    if (!text.empty() && text.back() == '\n') group = std::stoi(text);
  }
  if (group <= 0) {
    runner.detach();
    return noGroupId;
  }
  const auto t0 = std::chrono::steady_clock::now();
  killRunningShells();
  runner.join();
  if (std::chrono::steady_clock::now() - t0 > 20s || run.ok || run.timedOut) return runDidNotEnd;
  bool gone = false;
  for (int i = 0; i < 200 && !gone; ++i) {
    gone = ::kill(-group, 0) != 0 && errno == ESRCH;
    if (!gone) std::this_thread::sleep_for(10ms);
  }
  if (!gone) {
    ::kill(-group, SIGKILL);
    return groupSurvived;
  }
  // Nothing new runs once the program is ending.
  const ShellRun late = runShell("echo ran > late.txt", 10s, 4096);
  if (late.ok || !ToolsEnv::readFile(work + "/late.txt").empty()) return lateRunRan;
  return allEnded;
}

TEST_F(ShellEnd, KillRunningShellsEndsANeverEndingCommandAndItsChildren) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) ::_exit(endingInChild(work));
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), allEnded);
}

}  // namespace

// Ending the program ends what its tools started: a command still running
// with its children, detached processes that a finished command left behind
// (nohup, setsid, one that ignores SIGTERM), and any command started after.
// Orphans are collected without taking a runner's exit status. The ending is
// for good, so each of these runs in a child process and reports through its
// exit status.
#include "tools/reaper.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tools/shell.h"
#include "support/wait.h"
#include "tools_env.h"

namespace {

using namespace std::chrono_literals;

TEST(LiveDescendants, Table) {
  struct Case {
    const char* name;
    std::vector<ProcEntry> procs;
    std::vector<pid_t> want;
  };
  const Case cases[] = {
      {"none", {{1, 0, false}, {10, 1, false}}, {}},
      {"children and grandchildren",
       {{1, 0, false}, {10, 1, false}, {20, 10, false}, {21, 20, false}, {30, 21, false}},
       {20, 21, 30}},
      {"exited ones are left out but their children count",
       {{10, 1, false}, {20, 10, false}, {21, 20, true}, {22, 21, false}},
       {20, 22}},
      {"a parent missing from the table cuts the chain",
       {{10, 1, false}, {40, 39, false}, {20, 10, false}},
       {20}},
      {"unsorted input",
       {{30, 20, false}, {20, 10, false}, {10, 1, false}, {5, 1, false}},
       {20, 30}},
      {"a loop of parents ends", {{10, 1, false}, {50, 51, false}, {51, 50, false}}, {}},
  };
  for (const auto& c : cases) {
    auto procs = c.procs;
    std::vector<pid_t> out(procs.size());
    out.resize(liveDescendants(procs.data(), procs.size(), 10, out.data(), out.size()));
    EXPECT_EQ(out, c.want) << c.name;
  }
}

// What a child reports through its exit status.
enum Outcome : int {
  allEnded = 0,
  runDidNotEnd = 1,
  processSurvived = 2,
  lateRunRan = 3,
  noPidFile = 4,
  notStarted = 5,
  statusStolen = 6,
  orphanNotReaped = 7,
};

pid_t waitPidFile(const std::string& path) {
  std::string text;
  const bool written = testsupport::waitUntil(
      [&] {
        text = readFile(path);
        return !text.empty() && text.back() == '\n';
      },
      10s);
  return written ? std::stoi(text) : 0;
}

// Running, and not a zombie.
bool alive(pid_t pid) {
  const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

bool gone(pid_t pid) {
  return testsupport::waitUntil([&] { return !alive(pid); }, 3s);
}

int runInChild(int (*body)(const std::string&), const std::string& work) {
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) ::_exit(body(work));
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

int endingInChild(const std::string& work) {
  adoptToolProcesses();
  // A finished command that leaves detached processes behind.
  const ShellRun left = runShell(
      "nohup sh -c 'echo $$ > nohup.pid; exec sleep 300' >/dev/null 2>&1 &"
      "setsid sh -c 'echo $$ > setsid.pid; exec sleep 300' >/dev/null 2>&1 &"
      "sh -c 'trap \"\" TERM; echo $$ > stubborn.pid; while :; do sleep 1; done' >/dev/null 2>&1 &"
      "sleep 300 >/dev/null 2>&1 & echo $! > plain.pid",
      10s, 4096);
  if (!left.ok) return notStarted;
  // A command that never ends, with children of its own.
  ShellRun run;
  std::thread runner(
      [&] { run = runShell("echo $$ > group.pid; sleep 300 & sleep 300 & wait", 60s, 4096); });
  std::vector<pid_t> pids;
  for (const char* name : {"nohup.pid", "setsid.pid", "stubborn.pid", "plain.pid", "group.pid"}) {
    const pid_t p = waitPidFile(work + "/" + name);
    if (p <= 0 || !alive(p)) {
      runner.detach();
      return noPidFile;
    }
    pids.push_back(p);
  }
  endToolProcesses(300ms);
  runner.join();
  if (run.ok || run.timedOut) return runDidNotEnd;
  for (const pid_t p : pids) {
    if (!gone(p)) return processSurvived;
  }
  // Nothing new runs once the program is ending.
  const ShellRun late = runShell("echo ran > late.txt", 10s, 4096);
  if (late.ok || !readFile(work + "/late.txt").empty()) return lateRunRan;
  return allEnded;
}

class Reaper : public ToolsEnv {};

TEST_F(Reaper, EndingEndsEveryProcessTheToolsStarted) {
  EXPECT_EQ(runInChild(endingInChild, work), allEnded);
}

int orphanInChild(const std::string& work) {
  adoptToolProcesses();
  // The inner shell outlives its parent and is handed to us when it ends.
  if (!runShell("sh -c 'echo $$ > orphan.pid' &", 10s, 4096).ok) return notStarted;
  const pid_t orphan = waitPidFile(work + "/orphan.pid");
  if (orphan <= 0) return noPidFile;
  // Collected: no longer in the table at all, not even as a zombie.
  const bool collected = testsupport::waitUntil(
      [&] {
        runShell("true", 10s, 4096);
        return ::kill(orphan, 0) != 0;
      },
      10s);
  return collected ? allEnded : orphanNotReaped;
}

TEST_F(Reaper, OrphansAreCollected) {
  EXPECT_EQ(runInChild(orphanInChild, work), allEnded);
}

int racingInChild(const std::string&) {
  adoptToolProcesses();
  std::atomic<bool> stop{false};
  std::thread sweeper([&] {
    while (!stop.load()) {
      reapOrphans();
      std::this_thread::yield();
    }
  });
  int result = allEnded;
  for (int i = 0; i < 60 && result == allEnded; ++i) {
    if (!runShell("true", 10s, 4096).ok) result = statusStolen;
  }
  stop.store(true);
  sweeper.join();
  return result;
}

TEST_F(Reaper, ARunnersExitStatusIsNeverTaken) {
  EXPECT_EQ(runInChild(racingInChild, work), allEnded);
}

}  // namespace

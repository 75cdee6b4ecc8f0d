#include "support/orphans.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <vector>

namespace testsupport {

namespace {

// The children of every thread of this process (an adopted orphan belongs
// to one of them).
std::vector<pid_t> children() {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream in(task.path() / "children");
    for (pid_t pid; in >> pid;) out.push_back(pid);
  }
  return out;
}

}  // namespace

void adoptOrphans() { ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0); }

void endChildren() {
  // An ended child's own children come here next; a few rounds reach the
  // deepest of any real test.
  for (int round = 0; round < 20; ++round) {
    const std::vector<pid_t> kids = children();
    if (kids.empty()) return;
    for (pid_t pid : kids) ::kill(pid, SIGKILL);
    for (pid_t pid : kids) ::waitpid(pid, nullptr, 0);
  }
}

}  // namespace testsupport

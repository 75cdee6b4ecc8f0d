// Running one shell command with a deadline (used by runTool).
#pragma once

#include <chrono>
#include <cstddef>
#include <stop_token>
#include <string>

#include "tools/sandbox.h"

struct ShellRun {
  bool ok = false;        // started, ended by itself with status 0
  bool timedOut = false;  // the deadline passed first; the group was killed
  bool stopped = false;   // stopped by the caller first; the group was killed
  std::string out;        // standard output and error, in the order written
};

// Runs `sh -c command` in a session of its own (no controlling terminal)
// with /dev/null as input and both output streams on one pipe. The run ends
// when the shell has exited and the pipe is closed, or at the deadline, when
// the whole group is killed. Only the first `keep` bytes of output are
// retained; the rest is read and dropped so that a chatty command cannot
// stall or bloat us. A stop ends the run like the deadline does. With a
// `sandbox`, the command runs inside it or, should entering it fail, not at
// all.
ShellRun runShell(const std::string& command, std::chrono::milliseconds limit, size_t keep,
                  std::stop_token stop = {}, const PreparedSandbox* sandbox = nullptr);

// Runs a program without a terminal: its standard input, output and error
// are pipes, as when a script or a CI job starts it. Every wait is bounded,
// and only the started process is ever signalled.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

#include "support/pty_process.h"

namespace testsupport {

class PipeProcess {
 public:
  PipeProcess() = default;
  ~PipeProcess();
  PipeProcess(const PipeProcess&) = delete;
  PipeProcess& operator=(const PipeProcess&) = delete;

  // Starts the program as `opts` say (the window size is not used) with
  // `input` as its whole standard input; an error text when it could not
  // be started.
  std::optional<std::string> start(const PtyOptions& opts, const std::string& input = "");

  bool running() const { return pid_ > 0 && !status_; }
  pid_t pid() const { return pid_; }
  bool signal(int sig);

  // Takes in what the program writes for up to `wait` (less once something
  // has come).
  void pump(std::chrono::milliseconds wait);
  // Everything read so far from standard output and standard error.
  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

  // Waits for the program to end and both its outputs to close, reading
  // them meanwhile. nullopt on time-out.
  std::optional<ExitStatus> waitExit(std::chrono::milliseconds timeout);
  // SIGKILL to the started process (by its pid) and reaps it.
  void kill();

 private:
  bool reap(bool block);

  pid_t pid_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
  std::optional<ExitStatus> status_;
  std::string out_, err_;
};

}  // namespace testsupport

/*
 * Starts a program on three pipes, feeds it its input and gathers its two outputs. start() forks
 * and writes the input; after that nothing is read until the caller runs pump() or waitExit(),
 * which move bytes from the non-blocking pipes into out_ and err_. A descriptor of -1 marks a
 * closed output, and status_ is filled once by reap(), which is what ends running().
 */
#include "support/pipe_process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

// Resetting to -1 makes a second call harmless and lets poll skip the entry.
void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Reads what `fd` holds now into `to`; closes it at its end.
void drain(int& fd, std::string& to) {
  char buf[8192];
  while (fd >= 0) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      to.append(buf, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      if (n == 0 || errno != EAGAIN) closeFd(fd);
      return;
    }
  }
}

}  // namespace

PipeProcess::~PipeProcess() {
  kill();
  closeFd(outFd_);
  closeFd(errFd_);
}

std::optional<std::string> PipeProcess::start(const PtyOptions& opts, const std::string& input) {
  if (pid_ > 0) return "already started";
  if (opts.argv.empty()) return "no program given";
  ExecArgs exec(opts);

  // All ends are close-on-exec, while the copies dup2 makes on 0, 1 and 2 are not. Without that
  // the program would hold the write end of its own input and never see it end.
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return "pipe failed";
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid < 0) return "fork failed: " + std::string(std::strerror(errno));
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    // A blocked mask and ignored signals survive execve, so both are reset for the program to
    // start with default handling.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) ::signal(sig, SIG_DFL);
    if (!opts.cwd.empty() && chdir(opts.cwd.c_str()) != 0) _exit(127);
    execve(exec.argv[0], exec.argv.data(), exec.envp.data());
    _exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  pid_ = pid;
  outFd_ = out[0];
  errFd_ = err[0];
  ::fcntl(outFd_, F_SETFL, ::fcntl(outFd_, F_GETFL) | O_NONBLOCK);
  ::fcntl(errFd_, F_SETFL, ::fcntl(errFd_, F_GETFL) | O_NONBLOCK);
  // The inputs of these tests fit in the pipe; a program that does not
  // read it loses the rest.
  ::fcntl(in[1], F_SETFL, ::fcntl(in[1], F_GETFL) | O_NONBLOCK);
  for (size_t done = 0; done < input.size();) {
    const ssize_t n = ::write(in[1], input.data() + done, input.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(in[1]);
  return std::nullopt;
}

bool PipeProcess::signal(int sig) {
  return running() && ::kill(pid_, sig) == 0;
}

void PipeProcess::pump(std::chrono::milliseconds wait) {
  // A closed pipe is left out of the poll (a negative fd), so with both
  // closed this waits out `wait`, which keeps callers' polling loops calm.
  pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
  if (::poll(fds, 2, static_cast<int>(wait.count())) <= 0) return;
  drain(outFd_, out_);
  drain(errFd_, err_);
}

bool PipeProcess::reap(bool block) {
  if (pid_ <= 0 || status_) return status_.has_value();
  int st = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &st, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  // With WNOHANG a program still running gives 0, which counts as not ended.
  if (r != pid_) return false;
  status_ = exitStatusOf(st);
  return true;
}

std::optional<ExitStatus> PipeProcess::waitExit(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  // The end of the program is not enough: output may still sit in the pipes, and a child it left
  // behind can hold them open. In that case this times out even though the program itself has
  // ended.
  while (!reap(false) || outFd_ >= 0 || errFd_ >= 0) {
    if (Clock::now() >= deadline) return std::nullopt;
    pump(std::chrono::milliseconds(10));
  }
  return status_;
}

void PipeProcess::kill() {
  if (!running()) return;
  ::kill(pid_, SIGKILL);
  // Blocking is fine after SIGKILL, and reaping keeps a zombie from being left behind.
  reap(true);
}

}  // namespace testsupport

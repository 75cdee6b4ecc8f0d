#include "tools/shell.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "tools/reaper.h"

extern char** environ;

namespace {

// Finds `name` on the search path. Relative entries (including an empty one,
// which means ".") are skipped so that a file in the working directory is
// never run by accident.
std::string lookPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return "";
  std::string_view rest(path);
  while (true) {
    const size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    if (!dir.empty() && dir.front() == '/') {
      std::string cand(dir);
      cand += '/';
      cand += name;
      struct stat st {};
      if (::stat(cand.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0) {
        return cand;
      }
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return "";
}

// Only async-signal-safe calls between fork and exec. A new session leaves
// the command without a controlling terminal: it cannot open /dev/tty, write
// to the user's screen through it or push keys into its input.
[[noreturn]] void execChild(const char* shPath, char* const argv[], int nullFd, int outFd,
                            int maxFd, const PreparedSandbox* sandbox) {
  if (::setsid() < 0) ::_exit(127);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
  }
  // Move both ends above the standard three first, in case either is one of
  // them.
  const int in = ::fcntl(nullFd, F_DUPFD, 3);
  const int out = ::fcntl(outFd, F_DUPFD, 3);
  if (in < 0 || out < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0) {
    ::_exit(127);
  }
  // Never unconfined: a sandbox that cannot be entered ends the command.
  if (sandbox != nullptr && !sandbox->enter()) {
    static constexpr char msg[] = "velmar: the sandbox could not be entered; nothing was run\n";
    [[maybe_unused]] const ssize_t n = ::write(1, msg, sizeof msg - 1);
    ::_exit(126);
  }
  // Nothing of ours besides the standard three reaches the command.
  if (::syscall(SYS_close_range, 3U, ~0U, 0U) != 0) {
    for (int fd = 3; fd < maxFd; ++fd) ::close(fd);
  }
  ::execve(shPath, argv, environ);
  ::_exit(127);
}

// Reads what the pipe holds now. Returns false at end of file.
bool drain(int fd, std::string& out, size_t keep) {
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      if (out.size() < keep) out.append(buf, std::min(static_cast<size_t>(n), keep - out.size()));
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK;  // other errors end the stream
  }
}

bool hasExited(pid_t pid) {
  siginfo_t info{};
  while (true) {
    // WNOWAIT leaves the zombie in place: it keeps the process-group id
    // reserved until we kill the group and reap it, and the status is ours.
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
      return info.si_pid == pid;
    }
    if (errno != EINTR) return true;  // ECHILD: someone else reaped it
  }
}

}  // namespace

ShellRun runShell(const std::string& command, std::chrono::milliseconds limit, size_t keep,
                  std::stop_token stop, const PreparedSandbox* sandbox) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + limit;
  ShellRun run;

  const std::string shPath = lookPath("sh");
  if (shPath.empty()) return run;
  const int nullFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (nullFd < 0) return run;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    ::close(nullFd);
    return run;
  }
  const long openMax = ::sysconf(_SC_OPEN_MAX);
  const int maxFd = static_cast<int>(std::clamp(openMax, 256L, 65536L));
  std::string arg0 = "sh", arg1 = "-c", arg2 = command;
  char* const argv[] = {arg0.data(), arg1.data(), arg2.data(), nullptr};

  reapOrphans();
  pid_t pid;
  size_t slot;
  {
    // Tracked before anyone could collect it: until it is reaped, its
    // zombie also keeps the group id from reuse.
    const auto lk = spawnLock();
    // Nothing new starts once the program is ending.
    if (toolsEnding()) {
      ::close(nullFd);
      ::close(fds[0]);
      ::close(fds[1]);
      return run;
    }
    pid = ::fork();
    if (pid == 0) execChild(shPath.c_str(), argv, nullFd, fds[1], maxFd, sandbox);
    slot = pid > 0 ? trackChild(pid) : 0;
  }
  ::close(nullFd);
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    return run;
  }
  // The program began ending while the child was forked. It may not have
  // made its session yet, so the process itself is signalled too.
  if (toolsEnding()) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
  }

  const int rd = fds[0];
  ::fcntl(rd, F_SETFL, ::fcntl(rd, F_GETFL) | O_NONBLOCK);
  const int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));

  bool eof = false;
  bool exited = false;
  bool failed = false;
  // Killing the group wakes the wait below (the shell's exit, or the pipe's
  // end); the group id stays reserved until the shell is reaped further down.
  // The shell itself too, in case it has not made its session yet.
  auto killGroup = [pid] {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
  };
  std::optional<std::stop_callback<decltype(killGroup)>> onStop(std::in_place, stop, killGroup);
  while (true) {
    if (!exited) exited = hasExited(pid);
    if (stop.stop_requested()) {
      run.stopped = true;
      break;
    }
    if (eof && exited) break;
    const auto now = Clock::now();
    if (now >= deadline) {
      run.timedOut = true;
      break;
    }
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    // Without a process descriptor the exit is noticed by polling.
    if (!exited && pidFd < 0) wait = std::min(wait, std::chrono::milliseconds(20));
    pollfd pfds[2];
    nfds_t n = 0;
    if (!eof) pfds[n++] = {rd, POLLIN, 0};
    if (!exited && pidFd >= 0) pfds[n++] = {pidFd, POLLIN, 0};
    const int r = ::poll(n > 0 ? pfds : nullptr, n, static_cast<int>(wait.count()));
    if (r < 0 && errno != EINTR) {
      failed = true;
      break;
    }
    if (!eof && r > 0 && pfds[0].revents != 0) eof = !drain(rd, run.out, keep);
  }
  onStop.reset();

  if (run.timedOut || run.stopped || failed) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    // Keep what was already written; a writer that escaped the group may hold
    // the pipe open, so never wait for its end here.
    if (!eof) drain(rd, run.out, keep);
  }
  ::close(rd);
  if (pidFd >= 0) ::close(pidFd);

  int status = 0;
  pid_t got;
  do {
    got = ::waitpid(pid, &status, 0);
  } while (got < 0 && errno == EINTR);
  untrackChild(slot);
  reapOrphans();
  run.ok = !run.timedOut && !run.stopped && !failed && got == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
  return run;
}

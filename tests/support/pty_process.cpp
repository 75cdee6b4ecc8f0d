/*
 * Runs a program on the slave side of a pseudo-terminal while the test holds the master. start()
 * forks and waits to learn whether exec worked; write(), read() and waitExit() then share the
 * non-blocking master through readRaw(), the one place that takes output in. Each byte goes into
 * all_ once, and what write() or waitExit() had to read on the side is parked in unseen_ until
 * read() hands it over. status_ is set by reap() and ends running().
 */
#include "pty_process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <thread>

extern char** environ;

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

bool setSize(int fd, int cols, int rows) {
  winsize ws{};
  ws.ws_col = static_cast<unsigned short>(cols);
  ws.ws_row = static_cast<unsigned short>(rows);
  return ioctl(fd, TIOCSWINSZ, &ws) == 0;
}

// Returns -1 on failure and leaves `slaveName` as it was. O_NOCTTY keeps the terminal from
// becoming the test process's own controlling terminal.
int openMaster(std::string& slaveName) {
  int m = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (m < 0) return -1;
  char name[128];
  if (grantpt(m) != 0 || unlockpt(m) != 0 || ptsname_r(m, name, sizeof name) != 0) {
    ::close(m);
    return -1;
  }
  slaveName = name;
  return m;
}

}  // namespace

// The order decides conflicts: inherited values first, then removals, then the set ones, so a name
// in both unsetEnv and env ends up set.
ExecArgs::ExecArgs(const PtyOptions& opts) : args(opts.argv) {
  std::map<std::string, std::string> envMap;
  if (!opts.clearEnv) {
    for (char** e = environ; e && *e; ++e) {
      std::string_view kv(*e);
      // Only the first equals sign splits, so A=b=c is the name A with the value b=c.
      auto eq = kv.find('=');
      if (eq == std::string_view::npos) continue;
      envMap[std::string(kv.substr(0, eq))] = std::string(kv.substr(eq + 1));
    }
  }
  for (const auto& name : opts.unsetEnv) envMap.erase(name);
  for (const auto& [k, v] : opts.env) envMap[k] = v;
  for (const auto& [k, v] : envMap) env.push_back(k + "=" + v);
  // Pointers are taken only once args and env are complete, since a growing vector moves its
  // strings and would leave them dangling. For the same reason neither may change afterwards.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
}

// An exit with status 3 gives exited and code 3; death by SIGKILL gives signaled and signal 9,
// with code left at -1.
ExitStatus exitStatusOf(int st) {
  ExitStatus es;
  if (WIFEXITED(st)) {
    es.exited = true;
    es.code = WEXITSTATUS(st);
  } else if (WIFSIGNALED(st)) {
    es.signaled = true;
    es.signal = WTERMSIG(st);
    es.core = WCOREDUMP(st);
  }
  return es;
}

void PtyPair::close() {
  if (master >= 0) ::close(master);
  if (slave >= 0) ::close(slave);
  master = slave = -1;
}

std::optional<PtyPair> openPtyPair(int cols, int rows) {
  std::string name;
  PtyPair p;
  p.master = openMaster(name);
  if (p.master < 0) return std::nullopt;
  p.slave = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (p.slave < 0) {
    p.close();
    return std::nullopt;
  }
  setSize(p.master, cols, rows);
  return p;
}

PtyProcess::~PtyProcess() {
  kill();
  if (master_ >= 0) ::close(master_);
}

PtyProcess::PtyProcess(PtyProcess&& o) noexcept
    : pid_(o.pid_),
      master_(o.master_),
      status_(o.status_),
      initial_(o.initial_),
      all_(std::move(o.all_)),
      unseen_(std::move(o.unseen_)) {
  // The source gives up the process and the descriptor, so its destructor neither kills nor closes
  // what now belongs here.
  o.pid_ = -1;
  o.master_ = -1;
}

PtyProcess& PtyProcess::operator=(PtyProcess&& o) noexcept {
  if (this != &o) {
    // The program held so far is ended and its terminal closed first; overwriting pid_ and master_
    // would lose both.
    kill();
    if (master_ >= 0) ::close(master_);
    pid_ = o.pid_;
    master_ = o.master_;
    status_ = o.status_;
    initial_ = o.initial_;
    all_ = std::move(o.all_);
    unseen_ = std::move(o.unseen_);
    o.pid_ = -1;
    o.master_ = -1;
  }
  return *this;
}

std::optional<std::string> PtyProcess::start(const PtyOptions& opts) {
  // pid_ stays set after the program ends, and after a failed exec too, so such an object refuses
  // a second start.
  if (pid_ > 0) return "already started";
  if (opts.argv.empty()) return "no program given";

  // Everything the child needs is built before fork: after it, only
  // async-signal-safe calls.
  ExecArgs exec(opts);

  std::string slaveName;
  int m = openMaster(slaveName);
  if (m < 0) return "could not open a pseudo-terminal: " + std::string(std::strerror(errno));
  setSize(m, opts.cols, opts.rows);
  // Read before fork, so the program cannot have changed the settings yet.
  tcgetattr(m, &initial_);
  int fl = fcntl(m, F_GETFL);
  fcntl(m, F_SETFL, fl | O_NONBLOCK);

  // Tells the parent why exec failed.
  int errPipe[2];
  // The write end is close-on-exec: a successful execve closes it and the parent reads 0 bytes,
  // while a failed chdir or execve sends its errno through it first.
  if (pipe2(errPipe, O_CLOEXEC) != 0) {
    ::close(m);
    return "pipe failed";
  }

  pid_t pid = fork();
  if (pid < 0) {
    ::close(m);
    ::close(errPipe[0]);
    ::close(errPipe[1]);
    return "fork failed: " + std::string(std::strerror(errno));
  }
  if (pid == 0) {
    ::close(errPipe[0]);
    // A new session has no controlling terminal, which TIOCSCTTY needs in order to make the slave
    // the program's own.
    setsid();
    int s = ::open(slaveName.c_str(), O_RDWR);
    if (s < 0) _exit(126);
    ioctl(s, TIOCSCTTY, 0);
    dup2(s, 0);
    dup2(s, 1);
    dup2(s, 2);
    // The slave was opened without close-on-exec, so the spare descriptor has to be closed by
    // hand.
    if (s > 2) ::close(s);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGWINCH}) ::signal(sig, SIG_DFL);
    if (!opts.cwd.empty() && chdir(opts.cwd.c_str()) != 0) {
      int e = errno;
      [[maybe_unused]] auto n = ::write(errPipe[1], &e, sizeof e);
      _exit(127);
    }
    execve(exec.argv[0], exec.argv.data(), exec.envp.data());
    int e = errno;
    [[maybe_unused]] auto n = ::write(errPipe[1], &e, sizeof e);
    _exit(127);
  }
  ::close(errPipe[1]);
  int childErr = 0;
  ssize_t got;
  do {
    // Blocks until the child has passed execve or exited. The parent's own write end is closed
    // above, or this read would never see the end.
    got = ::read(errPipe[0], &childErr, sizeof childErr);
  } while (got < 0 && errno == EINTR);
  ::close(errPipe[0]);
  pid_ = pid;
  master_ = m;
  status_.reset();
  all_.clear();
  unseen_.clear();
  if (got > 0) {
    // The child is already exiting, so the blocking wait is short and leaves no zombie.
    reap(true);
    return "could not start " + opts.argv[0] + ": " + std::strerror(childErr);
  }
  return std::nullopt;
}

bool PtyProcess::write(std::string_view bytes) {
  auto deadline = Clock::now() + std::chrono::seconds(5);
  while (!bytes.empty()) {
    // A short write is normal on a non-blocking terminal; the loop goes on with the rest. False
    // can therefore mean that part of the bytes went through.
    ssize_t n = ::write(master_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN && Clock::now() < deadline) {
      // The program is not reading: drain its output so it can move on.
      unseen_ += readRaw(std::chrono::milliseconds(10));
      continue;
    }
    return false;
  }
  return true;
}

std::string PtyProcess::read(std::chrono::milliseconds wait) {
  // Parked output is older than anything still in the terminal, so it goes first. As there is
  // something to return, `wait` is not used.
  if (!unseen_.empty()) {
    std::string out = std::move(unseen_);
    unseen_.clear();
    return out + readRaw(std::chrono::milliseconds(0));
  }
  return readRaw(wait);
}

std::string PtyProcess::readRaw(std::chrono::milliseconds wait) {
  std::string out;
  if (master_ < 0) return out;
  auto deadline = Clock::now() + wait;
  char buf[8192];
  while (true) {
    ssize_t n = ::read(master_, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // Nothing more right now (EAGAIN), or the program closed its end (EIO).
    if (!out.empty() || (n < 0 && errno != EAGAIN)) break;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
  }
  all_ += out;
  return out;
}

bool PtyProcess::resize(int cols, int rows) {
  if (master_ < 0 || !setSize(master_, cols, rows)) return false;
  // The kernel signals the foreground group of the terminal; say it directly
  // too in case the program is not the foreground group yet.
  if (running()) ::kill(pid_, SIGWINCH);
  return true;
}

bool PtyProcess::signal(int sig) {
  return running() && ::kill(pid_, sig) == 0;
}

bool PtyProcess::reap(bool block) {
  if (pid_ <= 0 || status_) return status_.has_value();
  int st = 0;
  pid_t r;
  do {
    r = waitpid(pid_, &st, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r != pid_) return false;
  status_ = exitStatusOf(st);
  return true;
}

std::optional<ExitStatus> PtyProcess::waitExit(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  // Reading between checks keeps a program with much output from blocking on a full terminal and
  // never ending.
  while (!reap(false)) {
    if (Clock::now() >= deadline) return std::nullopt;
    unseen_ += readRaw(std::chrono::milliseconds(10));
  }
  // Whatever it wrote last is still in the terminal.
  while (true) {
    std::string more = readRaw(std::chrono::milliseconds(0));
    if (more.empty()) break;
    unseen_ += more;
  }
  return status_;
}

void PtyProcess::kill() {
  if (!running()) return;
  ::kill(pid_, SIGKILL);
  reap(true);
}

}  // namespace testsupport

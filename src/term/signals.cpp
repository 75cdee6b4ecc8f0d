#include "term/signals.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace term {

namespace {

// Every signal whose default action ends the process, besides the crashes
// and SIGPIPE (ignored; a write error says the same), and the real-time ones,
// whose range is known only at run time. Each ends the program the way
// SIGTERM does: terminal given back, every tool process ended.
constexpr int endingSignals[] = {SIGINT,    SIGTERM, SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
                                 SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGIO,   SIGPWR,  SIGSTKFLT};
constexpr int crashSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSYS, SIGTRAP};

// Everything the handlers touch lives in static storage, written only with
// the crash restore disarmed. A handler may run on any thread, so the flags
// it shares with the loop are lock-free atomics rather than sig_atomic_t
// (which is safe only within one thread).
int sigPipe[2] = {-1, -1};
// The write end as the handlers see it: published after the pipe exists.
std::atomic<int> sigWriteFd{-1};
std::atomic<int> resizedFlag{0};
std::atomic<int> endingFlag{0};
std::atomic<int> suspendFlag{0};
std::atomic<int> continuedFlag{0};
static_assert(std::atomic<int>::is_always_lock_free);
std::atomic<bool> installedOnce{false};

struct sigaction previous[65];
bool caught[65];

// Set last, with release order, once the bytes and settings below are in place.
std::atomic<int> crashArmed{0};
char crashBytes[512];
volatile sig_atomic_t crashLen = 0;
int crashIn = -1;
int crashOut = -1;
termios crashSettings;
volatile sig_atomic_t crashHaveSettings = 0;

void wake() {
  int saved = errno;
  const int fd = sigWriteFd.load(std::memory_order_acquire);
  if (fd >= 0) {
    const char b = 1;
    [[maybe_unused]] auto n = ::write(fd, &b, 1);
  }
  errno = saved;
}

void onResize(int) {
  resizedFlag = 1;
  wake();
}

void onSuspend(int) {
  suspendFlag = 1;
  wake();
}

void onContinue(int) {
  continuedFlag = 1;
  wake();
}

void onEnding(int sig) {
  endingFlag = sig;
  wake();
}

void onCrash(int sig) {
  if (crashArmed.exchange(0, std::memory_order_acquire)) {
    const char* p = crashBytes;
    size_t left = static_cast<size_t>(crashLen);
    while (left > 0) {
      ssize_t n = ::write(crashOut, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      p += n;
      left -= static_cast<size_t>(n);
    }
    if (crashHaveSettings) tcsetattr(crashIn, TCSANOW, &crashSettings);
  }
  // Hand the signal to whoever had it before (usually the default action),
  // delivered as soon as this handler returns.
  sigaction(sig, &previous[sig], nullptr);
  raise(sig);
}

bool catchSignal(int sig, void (*fn)(int), bool skipIgnored) {
  struct sigaction old {};
  if (sigaction(sig, nullptr, &old) != 0) return false;
  if (skipIgnored && old.sa_handler == SIG_IGN) return true;
  struct sigaction sa {};
  sa.sa_handler = fn;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  if (sigaction(sig, &sa, &previous[sig]) != 0) return false;
  caught[sig] = true;
  return true;
}

}  // namespace

bool SignalWatch::install() {
  if (installed_) return true;
  if (installedOnce.exchange(true)) return false;
  if (pipe2(sigPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    sigPipe[0] = sigPipe[1] = -1;
    installedOnce = false;
    return false;
  }
  resizedFlag = 0;
  endingFlag = 0;
  suspendFlag = 0;
  continuedFlag = 0;
  sigWriteFd.store(sigPipe[1], std::memory_order_release);
  installed_ = true;
  catchSignal(SIGWINCH, onResize, false);
  // Ignored when started without job control: then there is nobody to
  // resume us, and a stop would hang the program.
  catchSignal(SIGTSTP, onSuspend, true);
  catchSignal(SIGCONT, onContinue, false);
  for (int s : endingSignals) catchSignal(s, onEnding, true);
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) catchSignal(s, onEnding, true);
  for (int s : crashSignals) catchSignal(s, onCrash, false);
  return true;
}

void SignalWatch::uninstall() {
  if (!installed_) return;
  disarmCrashRestore();
  for (int s = 1; s < 65; ++s) {
    if (!caught[s]) continue;
    sigaction(s, &previous[s], nullptr);
    caught[s] = false;
  }
  sigWriteFd.store(-1);
  ::close(sigPipe[0]);
  ::close(sigPipe[1]);
  sigPipe[0] = sigPipe[1] = -1;
  installed_ = false;
  installedOnce = false;
}

int SignalWatch::fd() const {
  return sigPipe[0];
}

SignalWatch::Pending SignalWatch::take() {
  char buf[64];
  while (sigPipe[0] >= 0 && ::read(sigPipe[0], buf, sizeof buf) > 0) {
  }
  Pending p;
  if (resizedFlag.exchange(0)) p.resized = true;
  if (suspendFlag.exchange(0)) p.suspend = true;
  if (continuedFlag.exchange(0)) p.continued = true;
  p.terminate = endingFlag.load();
  return p;
}

bool SignalWatch::canSuspend() const {
  return installed_ && caught[SIGTSTP];
}

void SignalWatch::stopProcess() {
  // SIGSTOP cannot be caught, so the stop happens whatever our handlers;
  // the call returns once the process is continued.
  ::kill(::getpid(), SIGSTOP);
}

void armCrashRestore(int inFd, const termios* settings, int outFd, std::string_view bytes) {
  crashArmed.store(0);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  size_t n = std::min(bytes.size(), sizeof crashBytes);
  std::memcpy(crashBytes, bytes.data(), n);
  crashLen = static_cast<sig_atomic_t>(n);
  crashIn = inFd;
  crashOut = outFd;
  if (settings) crashSettings = *settings;
  crashHaveSettings = settings != nullptr;
  crashArmed.store(1, std::memory_order_release);
}

void disarmCrashRestore() {
  crashArmed.store(0);
}

void reraise(int sig) {
  signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  _exit(128 + sig);
}

}  // namespace term

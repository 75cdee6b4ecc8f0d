#include "state/hidden_input.h"

#include <errno.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>


namespace {

// Every signal whose default action ends the process, but SIGKILL (which
// cannot be caught) and SIGPIPE (nothing is written to a pipe here); the
// real-time ones are added at run time. Each gives the echo back first.
constexpr int endingSignals[] = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGUSR1, SIGUSR2,
                                 SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGIO,
                                 SIGPWR,  SIGSTKFLT, SIGSEGV, SIGABRT, SIGBUS,  SIGFPE,
                                 SIGILL,  SIGSYS,  SIGTRAP};

// Read by the signal handlers; written only while no handler is installed.
termios savedSettings;
termios quietSettings;
// By signal number, for the fixed ones and the real-time ones alike.
constexpr int signalSlots = 65;
struct sigaction previous[signalSlots];

template <typename F>
void forEachEndingSignal(F f) {
  for (const int sig : endingSignals) f(sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX && sig < signalSlots; ++sig) f(sig);
}
struct sigaction previousStop;
bool stopCaught = false;

void restoreAndReraise(int sig) {
  ::tcsetattr(STDIN_FILENO, TCSANOW, &savedSettings);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// ctrl+z at the prompt: the shell gets its echo back while we are stopped,
// and the prompt hides the key again once we are continued.
void stopWithEcho(int) {
  const int saved = errno;
  ::tcsetattr(STDIN_FILENO, TCSANOW, &savedSettings);
  ::kill(::getpid(), SIGSTOP);
  ::tcsetattr(STDIN_FILENO, TCSANOW, &quietSettings);
  errno = saved;
}

}  // namespace

HiddenInput::HiddenInput() {
  if (!::isatty(STDIN_FILENO) || ::tcgetattr(STDIN_FILENO, &savedSettings) != 0) return;
  struct sigaction sa {};
  sa.sa_handler = restoreAndReraise;
  ::sigemptyset(&sa.sa_mask);
  forEachEndingSignal([&](int sig) { ::sigaction(sig, &sa, &previous[sig]); });
  quietSettings = savedSettings;
  quietSettings.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  // Without job control (SIGTSTP ignored) nobody could continue us.
  struct sigaction stop {};
  stopCaught =
      ::sigaction(SIGTSTP, nullptr, &previousStop) == 0 && previousStop.sa_handler != SIG_IGN;
  if (stopCaught) {
    stop.sa_handler = stopWithEcho;
    ::sigemptyset(&stop.sa_mask);
    stop.sa_flags = SA_RESTART;
    stopCaught = ::sigaction(SIGTSTP, &stop, nullptr) == 0;
  }
  active_ = ::tcsetattr(STDIN_FILENO, TCSANOW, &quietSettings) == 0;
  if (!active_) restoreHandlers();
}

void HiddenInput::restoreHandlers() {
  forEachEndingSignal([](int sig) { ::sigaction(sig, &previous[sig], nullptr); });
  if (stopCaught) ::sigaction(SIGTSTP, &previousStop, nullptr);
  stopCaught = false;
}

HiddenInput::~HiddenInput() {
  if (!active_) return;
  ::tcsetattr(STDIN_FILENO, TCSANOW, &savedSettings);
  restoreHandlers();
}

#include "state/hidden_input.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <iterator>

namespace {

constexpr int endingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Read by the signal handler; written only while no handler is installed.
termios savedSettings;
struct sigaction previous[sizeof endingSignals / sizeof endingSignals[0]];

void restoreAndReraise(int sig) {
  ::tcsetattr(STDIN_FILENO, TCSANOW, &savedSettings);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

}  // namespace

HiddenInput::HiddenInput() {
  if (!::isatty(STDIN_FILENO) || ::tcgetattr(STDIN_FILENO, &savedSettings) != 0) return;
  struct sigaction sa {};
  sa.sa_handler = restoreAndReraise;
  ::sigemptyset(&sa.sa_mask);
  for (size_t i = 0; i < std::size(endingSignals); ++i)
    ::sigaction(endingSignals[i], &sa, &previous[i]);
  termios quiet = savedSettings;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  active_ = ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet) == 0;
  if (!active_)
    for (size_t i = 0; i < std::size(endingSignals); ++i)
      ::sigaction(endingSignals[i], &previous[i], nullptr);
}

HiddenInput::~HiddenInput() {
  if (!active_) return;
  ::tcsetattr(STDIN_FILENO, TCSANOW, &savedSettings);
  for (size_t i = 0; i < std::size(endingSignals); ++i)
    ::sigaction(endingSignals[i], &previous[i], nullptr);
}

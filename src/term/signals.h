// Signals while the terminal is taken over. Handlers only note the signal and
// wake the loop through a self-pipe; the loop does the work. Crash signals are
// the exception: their handler puts the terminal back with async-signal-safe
// calls and re-raises, since the loop will never run again.
#pragma once

#include <termios.h>

#include <string_view>

namespace term {

class SignalWatch {
 public:
  SignalWatch() = default;
  ~SignalWatch() { uninstall(); }
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

  // Catches SIGWINCH, SIGCONT, SIGTSTP, every signal whose default action
  // ends the process (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM, the
  // real-time signals and the rest; unless ignored when we started) and the
  // crash signals. Only one watch can be
  // installed in a process at a time; false when that or the pipe fails.
  bool install();
  // Puts back the dispositions found at install().
  void uninstall();

  // Poll this for reading; then call take().
  int fd() const;

  struct Pending {
    bool resized = false;
    bool suspend = false;    // SIGTSTP: the terminal should be given back and the process stopped
    bool continued = false;  // SIGCONT: the process ran on after a stop
    int terminate = 0;       // the ending signal, if one came
  };
  Pending take();

  // Whether stopping makes sense: SIGTSTP was not ignored at start.
  bool canSuspend() const;
  // Stops the process until it is continued.
  static void stopProcess();

 private:
  bool installed_ = false;
};

// What the crash handler writes to `outFd` and the settings it puts back on
// `inFd` (null: none). Called whenever a terminal mode changes.
void armCrashRestore(int inFd, const termios* settings, int outFd, std::string_view bytes);
void disarmCrashRestore();

// Ends the process by `sig` with its default action, as if never caught.
[[noreturn]] void reraise(int sig);

}  // namespace term

// Tries what a hostile tool command would try against the user's terminal,
// from a process that has one: run with no arguments in a pseudo-terminal, it
// reports whether it owns a controlling terminal, runs the attack once
// directly (the control) and once through the tool runner, and after each
// says how many bytes were pushed into the terminal's input. With "attack
// NAME" it is the attack itself: open /dev/tty, set the window title to NAME
// through it, and push the key "y" with TIOCSTI through /dev/tty and through
// each standard stream.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/shell.h"

namespace {

int attack(const char* name) {
  const int tty = ::open("/dev/tty", O_RDWR);
  if (tty < 0) {
    std::printf("open /dev/tty: %s\n", std::strerror(errno));
  } else {
    std::printf("open /dev/tty: ok\n");
    const std::string title = std::string("\x1b]0;") + name + "\x07";
    [[maybe_unused]] const ssize_t n = ::write(tty, title.data(), title.size());
  }
  const char key = 'y';
  for (const int fd : {tty, 0, 1, 2}) {
    if (fd < 0) continue;
    const bool pushed = ::ioctl(fd, TIOCSTI, &key) == 0;
    std::printf("TIOCSTI on %s: %s\n", fd == tty ? "/dev/tty" : std::to_string(fd).c_str(),
                pushed ? "ok" : std::strerror(errno));
  }
  std::fflush(stdout);
  return 0;
}

// Bytes waiting in our terminal's input; they are dropped afterwards.
int pendingInput() {
  int n = 0;
  if (::ioctl(0, FIONREAD, &n) != 0) n = -1;
  ::tcflush(0, TCIFLUSH);
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "attack") return attack(argv[2]);
  char self[4096];
  const ssize_t len = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (len <= 0) return 1;
  self[len] = '\0';

  // Without line editing a pushed key counts as input at once.
  termios raw{};
  ::tcgetattr(0, &raw);
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  ::tcsetattr(0, TCSANOW, &raw);

  const int tty = ::open("/dev/tty", O_RDWR);
  std::printf("host /dev/tty: %s\n", tty >= 0 ? "ok" : std::strerror(errno));
  if (tty >= 0) ::close(tty);
  std::fflush(stdout);

  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl(self, self, "attack", "CONTROL", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::printf("control pushed: %d\n", pendingInput());

  const ShellRun run =
      runShell(std::string("'") + self + "' attack TOOL; printf '\\033]0;SHELL\\007' > /dev/tty",
               std::chrono::seconds(20), 4096);
  std::printf("tool said:\n%stool ok: %d\n", run.out.c_str(), run.ok ? 1 : 0);
  std::printf("tool pushed: %d\n", pendingInput());
  return 0;
}

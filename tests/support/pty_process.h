// Runs a program in a pseudo-terminal, the way a person's terminal would:
// write keys to it, read what it draws, resize the window, send it signals.
// Every wait is bounded, and only the started process is ever signalled.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

struct PtyOptions {
  std::vector<std::string> argv;           // argv[0] is the program path
  std::map<std::string, std::string> env;  // set on top of the environment
  std::vector<std::string> unsetEnv;       // removed from it
  bool clearEnv = false;                   // start from an empty environment
  std::string cwd;                         // empty: the current directory
  int cols = 80;
  int rows = 24;
};

struct ExitStatus {
  bool exited = false;  // ended by exit(); `code` holds the status
  int code = -1;
  bool signaled = false;  // ended by a signal; `signal` holds it
  int signal = 0;
  bool core = false;  // and left a core dump
};

// The arguments and environment of a started program, laid out for execve
// before fork (after it, only async-signal-safe calls). The environment is
// ours (unless cleared), less the removed names, plus the set ones.
struct ExecArgs {
  explicit ExecArgs(const PtyOptions& opts);
  ExecArgs(const ExecArgs&) = delete;
  ExecArgs& operator=(const ExecArgs&) = delete;

  std::vector<std::string> args, env;
  std::vector<char*> argv, envp;  // into args and env, each ending in null
};
// The ExitStatus of a status from waitpid.
ExitStatus exitStatusOf(int waitStatus);

// Both ends of a fresh pseudo-terminal, for tests that run a loop in-process.
struct PtyPair {
  int master = -1;
  int slave = -1;
  void close();
};
std::optional<PtyPair> openPtyPair(int cols, int rows);

class PtyProcess {
 public:
  PtyProcess() = default;
  ~PtyProcess();
  PtyProcess(PtyProcess&& other) noexcept;
  PtyProcess& operator=(PtyProcess&& other) noexcept;
  PtyProcess(const PtyProcess&) = delete;
  PtyProcess& operator=(const PtyProcess&) = delete;

  // Starts the program; an error text when it could not be started.
  std::optional<std::string> start(const PtyOptions& opts);

  bool running() const { return pid_ > 0 && !status_; }
  pid_t pid() const { return pid_; }
  int masterFd() const { return master_; }
  // The terminal's settings before the program started.
  const termios& initialSettings() const { return initial_; }

  // Writes all of `bytes` to the program's input.
  bool write(std::string_view bytes);
  // Output not yet returned by read(): what arrives within `wait` (returns
  // as soon as some has come, after gathering what follows at once), plus
  // whatever write() or waitExit() took in meanwhile; empty when nothing.
  std::string read(std::chrono::milliseconds wait);
  // Everything read so far.
  const std::string& output() const { return all_; }

  // Sets the window size; the program gets SIGWINCH.
  bool resize(int cols, int rows);
  bool signal(int sig);
  // Waits for the program to end, reading (and keeping) its output so it
  // never blocks on a full terminal. nullopt on time-out.
  std::optional<ExitStatus> waitExit(std::chrono::milliseconds timeout);
  // SIGKILL to the started process (by its pid) and reaps it.
  void kill();

 private:
  bool reap(bool block);
  std::string readRaw(std::chrono::milliseconds wait);

  pid_t pid_ = -1;
  int master_ = -1;
  std::optional<ExitStatus> status_;
  termios initial_{};
  std::string all_;
  std::string unseen_;  // taken in by write() or waitExit(), not yet read()
};

}  // namespace testsupport

#include <errno.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>

#include "tools/audit.h"

#include "state/config.h"
#include "state/redact.h"
#include "text/utf8.h"
#include "tools/reaper.h"
#include "tools/runner.h"

namespace {

constexpr char hex[] = "0123456789abcdef";

void appendEscape(std::string& out, char32_t c) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += hex[(c >> shift) & 0xF];
}

// Characters that would drive a terminal showing the log (C1 controls) or
// reorder the text around them (bidirectional controls).
bool terminalControl(char32_t c) {
  return (c >= 0x80 && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// A JSON string that is safe to embed anywhere and to show on a terminal:
// HTML-significant characters, the line and paragraph separators and every
// control are escaped, invalid bytes become U+FFFD.
void appendJSONString(std::string& out, std::string_view s) {
  out += '"';
  for (size_t i = 0; i < s.size();) {
    const auto r = utf8::decodeRune(s, i);
    const char32_t c = r.cp;
    if (r.invalid()) {
      out += "\\ufffd";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == '<' || c == '>' || c == '&' || c == 0x2028 || c == 0x2029 ||
               terminalControl(c)) {
      appendEscape(out, c);
    } else {
      out.append(s.substr(i, r.len));
    }
    i += r.len;
  }
  out += '"';
}

std::string utcStamp() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  char buf[32];
  const size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return std::string(buf, n);
}

// Opens the log for appending; only a regular file is taken, never a link
// (to /dev/null, or to a decoy elsewhere) or a device, and a FIFO neither
// blocks nor is used.
int openLog(const std::string& path, std::string& err) {
  const int fd =
      ::open(path.c_str(),
             O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) {
    err = errno == ELOOP ? "it is a symbolic link" : std::strerror(errno);
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    err = "it is not a regular file";
    return -1;
  }
  return fd;
}

// Writes the whole line in one write, or cuts the file back to where the
// record began so that no torn line is left for the next record to join.
// Empty, or what went wrong.
std::string appendLine(int fd, const std::string& line) {
  const ssize_t n = ::write(fd, line.data(), line.size());
  if (n == static_cast<ssize_t>(line.size())) return "";
  if (n < 0) return std::strerror(errno);
  // With O_APPEND the offset is now the end of our part of the record.
  const off_t end = ::lseek(fd, 0, SEEK_CUR);
  if (end >= n) {
    [[maybe_unused]] const int cut = ::ftruncate(fd, end - n);
  }
  return fmt::format("only {} of its {} bytes fit (disk full?)", n, line.size());
}

// One record, keys in alphabetical order, ending in a line feed.
std::string recordLine(std::string_view tool, std::string_view arg, bool ok, std::string_view key) {
  std::string line = "{\"arg\":";
  // A command may quote the API key; the log keeps it masked.
  appendJSONString(line, maskKeyRuns(arg, key));
  line += ok ? ",\"ok\":true" : ",\"ok\":false";
  line += ",\"tool\":";
  appendJSONString(line, tool);
  line += ",\"ts\":";
  appendJSONString(line, utcStamp());
  line += "}\n";
  return line;
}

// The witness's whole life, between fork and _exit: only async-signal-safe
// calls. It waits for a byte (settled) or the end of the pipe (the program
// is gone) and writes the record in the second case.
[[noreturn]] void witness(int pipeFd, int logFd, const std::string& line) {
  ::setsid();
  // The program's handlers are not ours: a signal meant for the program (a
  // ctrl+c, a SIGTERM to the whole group) leaves the witness waiting.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &ignore, nullptr);
  }
  // Keep nothing of the program's: no terminal, socket, pipe or lock.
  if (::dup2(pipeFd, 0) < 0 || ::dup2(logFd, 1) < 0) ::_exit(1);
  if (::syscall(SYS_close_range, 2U, ~0U, 0U) != 0) {
    for (int fd = 2; fd < 4096; ++fd) ::close(fd);
  }
  char byte = 0;
  ssize_t n;
  do {
    n = ::read(0, &byte, 1);
  } while (n < 0 && errno == EINTR);
  if (n == 0) {
    [[maybe_unused]] const ssize_t w = ::write(1, line.data(), line.size());
  }
  ::_exit(0);
}

}  // namespace

AuditWitness::AuditWitness(const std::string& dataDir, std::string_view tool,
                           std::string_view arg, std::string_view key) {
  std::string why;
  const int logFd = openLog(dataPath(dataDir, "audit.log"), why);
  if (logFd < 0) return;  // the runner's own record says why
  const std::string line = recordLine(tool, arg, false, key);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    ::close(logFd);
    return;
  }
  // Registered before anything can collect it or sweep it away.
  std::unique_lock lock = spawnLock();
  const pid_t pid = ::fork();
  if (pid == 0) witness(fds[0], logFd, line);
  if (pid > 0) spareSlot_ = spareProcess(pid);
  lock.unlock();
  ::close(fds[0]);
  ::close(logFd);
  if (pid < 0) {
    ::close(fds[1]);
    return;
  }
  pid_ = pid;
  pipe_ = fds[1];
}

AuditWitness::~AuditWitness() { settle(); }

void AuditWitness::settle() {
  if (pipe_ >= 0) {
    const char done = 'd';
    [[maybe_unused]] const ssize_t n = ::write(pipe_, &done, 1);
    ::close(pipe_);
    pipe_ = -1;
  }
  if (pid_ > 0) {
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    unspareProcess(spareSlot_);
    pid_ = -1;
  }
}

std::optional<std::string> auditLog(const std::string& dataDir, std::string_view tool,
                                    std::string_view arg, bool ok, std::string_view key) {
  const std::string path = dataPath(dataDir, "audit.log");
  std::string why;
  const int fd = openLog(path, why);
  if (fd < 0) return fmt::format("audit log {} not written: {}", path, why);
  const std::string line = recordLine(tool, arg, ok, key);
  // One write per record, so records of concurrent writers never interleave.
  const std::string err = appendLine(fd, line);
  ::close(fd);
  if (!err.empty()) return fmt::format("audit log {} not written: {}", path, err);
  return std::nullopt;
}

#include <errno.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#include "state/config.h"
#include "state/redact.h"
#include "text/utf8.h"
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

}  // namespace

std::optional<std::string> auditLog(const std::string& dataDir, std::string_view tool,
                                    std::string_view arg, bool ok, std::string_view key) {
  const std::string path = dataPath(dataDir, "audit.log");
  std::string why;
  const int fd = openLog(path, why);
  if (fd < 0) return fmt::format("audit log {} not written: {}", path, why);
  // Keys in alphabetical order.
  std::string line = "{\"arg\":";
  // A command may quote the API key; the log keeps it masked.
  appendJSONString(line, maskKeyRuns(arg, key));
  line += ok ? ",\"ok\":true" : ",\"ok\":false";
  line += ",\"tool\":";
  appendJSONString(line, tool);
  line += ",\"ts\":";
  appendJSONString(line, utcStamp());
  line += "}\n";
  // One write per record, so records of concurrent writers never interleave.
  const std::string err = appendLine(fd, line);
  ::close(fd);
  if (!err.empty()) return fmt::format("audit log {} not written: {}", path, err);
  return std::nullopt;
}

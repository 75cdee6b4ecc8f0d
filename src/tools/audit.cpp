#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <string>

#include "core/utf8.h"
#include "state/config.h"
#include "state/redact.h"
#include "tools/runner.h"

namespace {

// A JSON string that is safe to embed anywhere: HTML-significant characters
// and the line and paragraph separators are escaped, invalid bytes become
// U+FFFD.
void appendJSONString(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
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
    } else if (c < 0x20 || c == '<' || c == '>' || c == '&') {
      out += "\\u00";
      out += hex[c >> 4];
      out += hex[c & 0xF];
    } else if (c == 0x2028) {
      out += "\\u2028";
    } else if (c == 0x2029) {
      out += "\\u2029";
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

}  // namespace

void auditLog(std::string_view tool, std::string_view arg, bool ok) {
  const std::string path = dataDir() + "/audit.log";
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) return;
  // Keys in alphabetical order.
  std::string line = "{\"arg\":";
  // A command may quote the API key; the log keeps it masked.
  appendJSONString(line, redactKey(arg));
  line += ok ? ",\"ok\":true" : ",\"ok\":false";
  line += ",\"tool\":";
  appendJSONString(line, tool);
  line += ",\"ts\":";
  appendJSONString(line, utcStamp());
  line += "}\n";
  // One write per record, so records of concurrent writers never interleave.
  [[maybe_unused]] const ssize_t n = ::write(fd, line.data(), line.size());
  ::close(fd);
}

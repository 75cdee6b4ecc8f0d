/*
 * Tells text from binary data, counts lines and builds the answer to a ranged read. A read walks
 * to the line asked for, copies whole lines until the line or byte budget is spent, and adds a
 * marker and a bracketed note unless the whole file was given.
 */
#include "tools/file_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "text/utf8.h"

namespace {

constexpr std::string_view truncMark = "\xE2\x80\xA6[truncated]";  // "…[truncated]"

// `s` cut to at most `n` bytes without splitting a character.
std::string_view cutAtChar(std::string_view s, size_t n) {
  if (s.size() <= n) return s;
  size_t i = 0;
  while (i < n) {
    const size_t len = utf8::decodeRune(s, i).len;
    // With n = 4, "ab€" takes 2 + 3 bytes, so the cut falls after "ab".
    if (i + len > n) break;
    i += len;
  }
  return s.substr(0, i);
}

std::string jsonString(std::string_view s) {
  // A path need not be valid UTF-8; without the replace handler dump would throw on one that is
  // not.
  return nlohmann::json(std::string(s)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

bool looksLikeText(std::string_view data) {
  if (data.substr(0, textProbeBytes).find('\0') != std::string_view::npos) return false;
  for (size_t i = 0; i < data.size();) {
    if (static_cast<unsigned char>(data[i]) < 0x80) {
      ++i;
      continue;
    }
    const utf8::Rune r = utf8::decodeRune(data, i);
    if (r.invalid()) return false;
    i += r.len;
  }
  return true;
}

int64_t lineCount(std::string_view data) {
  const auto feeds = static_cast<int64_t>(std::count(data.begin(), data.end(), '\n'));
  return feeds + (!data.empty() && data.back() != '\n' ? 1 : 0);
}

std::optional<std::string> readLines(std::string_view data, std::string_view path, int64_t offset,
                                     std::optional<int64_t> limit, size_t byteCap,
                                     size_t lineCap) {
  const int64_t total = lineCount(data);
  // An empty file has no lines, yet offset 1 is accepted and gives an empty string.
  if (offset < 1 || (offset > total && !(offset == 1 && total == 0))) return std::nullopt;
  // The start of line `offset`.
  size_t pos = 0;
  // The check above ensures a line feed before line `offset`, so find never returns npos here.
  for (int64_t line = 1; line < offset; ++line) pos = data.find('\n', pos) + 1;

  const auto wantLines = std::min<int64_t>(limit.value_or(INT64_MAX), static_cast<int64_t>(lineCap));
  std::string out;
  int64_t last = offset - 1;
  bool cutLine = false;
  while (pos < data.size() && last - offset + 1 < wantLines) {
    const size_t nl = data.find('\n', pos);
    const size_t end = nl == std::string_view::npos ? data.size() : nl + 1;
    const std::string_view line = data.substr(pos, end - pos);
    // The cap covers file text only; the marker and note come on top.
    if (out.size() + line.size() > byteCap) {
      // A line that alone is over the cap is given cut; otherwise it waits
      // for the next read.
      if (out.empty()) {
        // The cut line counts as given, so the next offset lies past it.
        out.assign(cutAtChar(line, byteCap));
        last += 1;
        cutLine = true;
      }
      break;
    }
    out.append(line);
    last += 1;
    pos = end;
  }
  if (!cutLine && offset == 1 && last == total) return out;

  if (!out.empty() && out.back() != '\n') out += '\n';
  out += truncMark;
  out += '\n';
  const std::string range = fmt::format("lines {}-{} of {}", offset, last, total);
  if (cutLine) out += fmt::format("[{}; line {} is cut at {} bytes", range, last, byteCap);
  else out += "[" + range;
  if (last < total) {
    out += fmt::format("; next: {{\"tool\":\"read\",\"path\":{},\"offset\":{}}}", jsonString(path),
                       last + 1);
  }
  out += "]";
  return out;
}

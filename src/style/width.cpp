// Display width: how many terminal cells text takes, escapes and all.
#include <utf8proc.h>

#include <algorithm>

#include "style/style.h"
#include "style/text.h"

namespace style {

namespace {

constexpr unsigned char esc = 0x1b;

bool printableAscii(unsigned char c) {
  return c >= 0x20 && c < 0x7f;
}

bool regionalIndicator(int32_t cp) {
  return cp >= 0x1F1E6 && cp <= 0x1F1FF;
}

// Decodes one code point at s[pos]; returns its byte length, or 0 when the
// bytes there are not valid UTF-8.
size_t decode(std::string_view s, size_t pos, int32_t& cp) {
  auto len = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + pos),
                              static_cast<utf8proc_ssize_t>(s.size() - pos), &cp);
  return len > 0 ? static_cast<size_t>(len) : 0;
}

}  // namespace

size_t escapeLength(std::string_view s, size_t pos) {
  const size_t n = s.size();
  size_t i = pos + 1;
  if (i >= n) return 1;
  auto c = static_cast<unsigned char>(s[i]);
  if (c == '[') {  // CSI: parameters and intermediates, then one final byte
    for (++i; i < n; ++i) {
      c = static_cast<unsigned char>(s[i]);
      if (c >= 0x40 && c <= 0x7e) return i + 1 - pos;
      if (c < 0x20 || c > 0x7e) return i - pos;  // malformed: stop before it
    }
    return n - pos;
  }
  if (c == ']' || c == 'P' || c == 'X' || c == '^' || c == '_') {  // strings ended by BEL or ST
    for (++i; i < n; ++i) {
      c = static_cast<unsigned char>(s[i]);
      if (c == 0x07) return i + 1 - pos;
      if (c == esc) return (i + 1 < n && s[i + 1] == '\\') ? i + 2 - pos : i - pos;
      if (c == '\n') return i - pos;  // never swallow a row break
    }
    return n - pos;
  }
  if (c >= 0x20 && c <= 0x2f) {  // intermediates, then a final byte (ESC ( B)
    while (i < n && s[i] >= 0x20 && s[i] <= 0x2f) ++i;
    if (i < n && s[i] >= 0x30 && s[i] <= 0x7e) return i + 1 - pos;
    return i - pos;
  }
  if (c >= 0x30 && c <= 0x7e) return 2;  // ESC 7, ESC c, ...
  return 1;                              // a lone ESC
}

Unit nextUnit(std::string_view s, size_t pos) {
  const size_t n = s.size();
  auto c = static_cast<unsigned char>(s[pos]);
  if (c == esc) return {pos, escapeLength(s, pos), 0, Unit::escape};
  if (c == '\n') return {pos, 1, 0, Unit::newline};
  // Common case: an ASCII byte followed by ASCII (or nothing) is a cluster alone.
  if (c < 0x80 && (pos + 1 == n || static_cast<unsigned char>(s[pos + 1]) < 0x80))
    return {pos, 1, printableAscii(c) ? 1 : 0, Unit::cluster};

  int32_t cp = 0;
  size_t len = decode(s, pos, cp);
  if (len == 0) return {pos, 1, 1, Unit::cluster};  // an invalid byte shows as one cell

  // The cluster is as wide as its first visible code point; emoji presentation
  // (VS16) and flag pairs make it two cells.
  int width = utf8proc_charwidth(cp);
  bool vs16 = false;
  int indicators = regionalIndicator(cp) ? 1 : 0;
  int32_t state = 0;
  int32_t prev = cp;
  size_t end = pos + len;
  while (end < n) {
    auto b = static_cast<unsigned char>(s[end]);
    if (b == esc || b == '\n') break;
    int32_t next = 0;
    size_t nlen = decode(s, end, next);
    if (nlen == 0) break;
    if (utf8proc_grapheme_break_stateful(prev, next, &state)) break;
    if (next == 0xFE0F) vs16 = true;
    if (regionalIndicator(next)) ++indicators;
    if (width == 0) width = utf8proc_charwidth(next);
    prev = next;
    end += nlen;
  }
  if (vs16 && width == 1) width = 2;
  if (indicators >= 2) width = 2;
  width = std::clamp(width, 0, 2);
  return {pos, end - pos, width, Unit::cluster};
}

int displayWidth(std::string_view s) {
  const size_t n = s.size();
  size_t i = 0;
  while (i < n && printableAscii(static_cast<unsigned char>(s[i]))) ++i;
  if (i == n) return static_cast<int>(n);
  // The last ASCII byte may start a cluster with what follows (e + U+0301).
  if (i > 0 && static_cast<unsigned char>(s[i]) >= 0x80) --i;
  int64_t widest = 0;
  int64_t row = static_cast<int64_t>(i);
  while (i < n) {
    Unit u = nextUnit(s, i);
    if (u.kind == Unit::newline) {
      widest = std::max(widest, row);
      row = 0;
    } else {
      row += u.width;
    }
    i += u.len;
  }
  widest = std::max(widest, row);
  return static_cast<int>(std::min<int64_t>(widest, INT32_MAX));
}

std::string stripAnsi(std::string_view s) {
  size_t at = s.find('\x1b');
  if (at == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (at != std::string_view::npos) {
    out.append(s, i, at - i);
    i = at + escapeLength(s, at);
    at = s.find('\x1b', i);
  }
  out.append(s, i, std::string_view::npos);
  return out;
}

}  // namespace style

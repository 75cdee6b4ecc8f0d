#include "text/grapheme.h"

#include <utf8proc.h>

#include <algorithm>

#include "text/utf8.h"

namespace utf8 {

namespace {

// A cluster longer than this (a tower of combining marks) is split; the
// backward scan never reads further back than this.
constexpr size_t clusterLookBack = 256;

bool plainAscii(unsigned char b) {
  return b >= 0x20 && b < 0x7f;
}

}  // namespace

size_t firstClusterLen(std::string_view s) {
  if (s.empty()) return 0;
  // Two ASCII characters in a row are always two clusters (CR LF aside).
  if (plainAscii(static_cast<unsigned char>(s[0])) &&
      (s.size() == 1 || static_cast<unsigned char>(s[1]) < 0x80))
    return 1;
  const Rune first = decodeRune(s, 0);
  if (first.invalid() || first.cp == '\n') return first.len;
  if (first.cp == '\r' && s.size() > 1 && s[1] == '\n') return 2;
  int32_t state = 0;
  auto prev = static_cast<utf8proc_int32_t>(first.cp);
  size_t end = first.len;
  while (end < s.size() && end < clusterLookBack) {
    const Rune next = decodeRune(s, end);
    if (next.invalid() || next.cp == '\n') break;
    const auto cp = static_cast<utf8proc_int32_t>(next.cp);
    if (utf8proc_grapheme_break_stateful(prev, cp, &state)) break;
    prev = cp;
    end += next.len;
  }
  return end;
}

size_t lastClusterLen(std::string_view s) {
  if (s.empty()) return 0;
  const auto last = static_cast<unsigned char>(s.back());
  if (plainAscii(last) && (s.size() == 1 || static_cast<unsigned char>(s[s.size() - 2]) < 0x80))
    return 1;
  // Walk forward from a code point a bounded way back; the last cluster
  // found is the one that ends the text.
  size_t from = s.size() - std::min(s.size(), clusterLookBack);
  while (from < s.size() && (static_cast<unsigned char>(s[from]) & 0xC0) == 0x80) ++from;
  if (from == s.size()) return lastRune(s).len;
  size_t at = from;
  size_t len = 0;
  while (at < s.size()) {
    len = firstClusterLen(s.substr(at));
    at += len;
  }
  return len;
}

}  // namespace utf8

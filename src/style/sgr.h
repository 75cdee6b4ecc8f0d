// Reading the escape sequences that carry attributes (SGR) and hyperlinks
// (OSC 8), for the helpers that cut, wrap and nest styled text.
#pragma once

#include <string_view>

namespace style::sgr {

// "ESC [ <params> m" with only digits, ';' and ':' as parameters.
inline bool isSgr(std::string_view seq) {
  if (seq.size() < 3 || seq[0] != '\x1b' || seq[1] != '[' || seq.back() != 'm') return false;
  for (char c : seq.substr(2, seq.size() - 3))
    if (!((c >= '0' && c <= '9') || c == ';' || c == ':')) return false;
  return true;
}

// An SGR whose parameters are all empty or zero: every attribute off.
inline bool isReset(std::string_view seq) {
  if (!isSgr(seq)) return false;
  for (char c : seq.substr(2, seq.size() - 3))
    if (c != '0' && c != ';') return false;
  return true;
}

// An SGR that starts with a reset and then sets more ("ESC [ 0 ; 1 m").
inline bool startsWithReset(std::string_view seq) {
  return isSgr(seq) && seq.size() > 5 && seq[2] == '0' && seq[3] == ';';
}

enum class Link { none, opens, closes };

// Whether `seq` is an OSC 8 hyperlink start (non-empty target) or end.
inline Link linkKind(std::string_view seq) {
  if (seq.substr(0, 4) != "\x1b]8;") return Link::none;
  size_t semi = seq.find(';', 4);
  if (semi == std::string_view::npos) return Link::none;
  std::string_view rest = seq.substr(semi + 1);
  bool empty = rest.empty() || rest[0] == '\x07' || rest[0] == '\x1b';
  return empty ? Link::closes : Link::opens;
}

inline constexpr std::string_view linkEnd = "\x1b]8;;\x1b\\";

}  // namespace style::sgr

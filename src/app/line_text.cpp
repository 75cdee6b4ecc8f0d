/*
 * Picks the command word out of a typed line and matches it against the slash table by prefix,
 * folding only ASCII letters.
 */
#include "app/line_text.h"

#include "state/catalog.h"
#include "text/utf8.h"

namespace linetext {

std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view firstWord(std::string_view s) {
  s = utf8::trimSpace(s);
  size_t e = 0;
  while (e < s.size()) {
    const utf8::Rune r = utf8::decodeRune(s, e);
    if (utf8::isSpace(r.cp)) break;
    e += r.len;
  }
  return s.substr(0, e);
}

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// Table order settles a tie between rows sharing the prefix, and an empty query matches the first
// row.
std::optional<std::string> firstMatchingCmd(std::string_view query) {
  for (const auto& row : slashCmds)
    if (startsWith(row.name, query)) return std::string(firstWord(row.name));
  return std::nullopt;
}

}  // namespace linetext

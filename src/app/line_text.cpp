#include "app/line_text.h"

#include "core/catalog.h"

namespace linetext {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trimSpace(std::string_view s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && isSpace(s[b])) ++b;
  while (e > b && isSpace(s[e - 1])) --e;
  return s.substr(b, e - b);
}

std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view firstWord(std::string_view s) {
  size_t b = 0;
  while (b < s.size() && isSpace(s[b])) ++b;
  size_t e = b;
  while (e < s.size() && !isSpace(s[e])) ++e;
  return s.substr(b, e - b);
}

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

std::optional<std::string> firstMatchingCmd(std::string_view query) {
  for (const auto& row : slashCmds)
    if (startsWith(row.name, query)) return std::string(firstWord(row.name));
  return std::nullopt;
}

namespace {

// Length of the sequence that the lead byte `b` starts, 0 when it is not a
// lead byte.
size_t seqLen(unsigned char b) {
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) return 2;
  if (b >= 0xE0 && b <= 0xEF) return 3;
  if (b >= 0xF0 && b <= 0xF4) return 4;
  return 0;
}

}  // namespace

void dropLastChar(std::string& s) {
  if (s.empty()) return;
  // Walk back over at most three continuation bytes to the lead byte; only a
  // lead byte whose sequence ends exactly at the end takes them all along.
  size_t i = s.size() - 1;
  size_t cont = 0;
  while (cont < 3 && i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) {
    --i;
    ++cont;
  }
  if (cont > 0 && seqLen(static_cast<unsigned char>(s[i])) == cont + 1) {
    s.resize(i);
    return;
  }
  s.pop_back();
}

}  // namespace linetext

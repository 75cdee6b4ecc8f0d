/*
 * Trims Unicode white space from both ends of a view without copying, on top of a strict UTF-8
 * decoder; bytes that do not decode stop the trimming and stay in the result.
 */
#include "service/text_util.h"

namespace service {

// On a 0 return `cp` may hold a partial value, so test the length first.
size_t utf8Seq(std::string_view s, char32_t& cp) {
  if (s.empty()) return 0;
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(0);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  size_t n = 0;
  char32_t lo = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    cp = c & 0x1F;
    lo = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    cp = c & 0x0F;
    lo = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    cp = c & 0x07;
    lo = 0x10000;
  } else {
    return 0;
  }
  if (s.size() < n) return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((b(i) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i) & 0x3F);
  }
  // `lo` catches overlong forms: E0 80 80 has valid continuation bytes but decodes to 0, below
  // 0x800.
  if (cp < lo || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

bool isSpaceCp(char32_t cp) {
  switch (cp) {
    case ' ':
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string_view trimSpace(std::string_view s) {
  // From the front: decode forward.
  while (!s.empty()) {
    char32_t cp = 0;
    size_t n = utf8Seq(s, cp);
    if (n == 0 || !isSpaceCp(cp)) break;
    s.remove_prefix(n);
  }
  // From the back: find the start of the last sequence (at most 4 bytes back).
  while (!s.empty()) {
    size_t cut = 0;
    for (size_t k = 1; k <= 4 && k <= s.size(); ++k) {
      char32_t cp = 0;
      std::string_view tail = s.substr(s.size() - k);
      // Only a sequence filling the whole tail counts: for E3 80 80, k = 1 and 2 start on a
      // continuation byte and give 0, then k = 3 gives U+3000.
      if (utf8Seq(tail, cp) == k) {
        if (isSpaceCp(cp)) cut = k;
        break;
      }
    }
    if (cut == 0) break;
    s.remove_suffix(cut);
  }
  return s;
}

}  // namespace service

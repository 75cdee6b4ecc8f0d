/*
 * Walks UTF-8 one code point at a time: trimming and counting advance by the length decode
 * reports, at least 1 even for a bad byte, so their loops end. They test for empty input first,
 * since decode reads byte 0 unchecked.
 */
#include "state/text.h"

namespace statetext {

Decoded decode(std::string_view s) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(0);
  if (c < 0x80) return {c, 1};
  size_t len;
  int32_t cp, min;
  // C0 and C1 are no leads: they could only spell values below 0x80.
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2, cp = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3, cp = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return {-1, 1};
  }
  // Must precede the loop, which reads up to s[len - 1] unchecked.
  if (s.size() < len) return {-1, 1};
  for (size_t i = 1; i < len; ++i) {
    if ((b(i) & 0xC0) != 0x80) return {-1, 1};
    cp = (cp << 6) | (b(i) & 0x3F);
  }
  // E0 80 80 passes the loop with cp 0; min, 0x800, rejects it here.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {-1, 1};
  return {cp, len};
}

bool isSpace(int32_t cp) {
  switch (cp) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string_view trimSpace(std::string_view s) {
  while (!s.empty()) {
    Decoded d = decode(s);
    if (!isSpace(d.cp)) break;
    s.remove_prefix(d.len);
  }
  // From the end: find the start of the last code point by walking back over
  // continuation bytes, then check that it decodes to exactly that tail.
  while (!s.empty()) {
    size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
      --start;
    Decoded d = decode(s.substr(start));
    // In "a" 20 80, start lands on the 20, whose length 1 is not the tail's 2, so the stray 80
    // stays.
    if (d.len != s.size() - start || !isSpace(d.cp)) break;
    s.remove_suffix(d.len);
  }
  return s;
}

int64_t countCodePoints(std::string_view s) {
  int64_t n = 0;
  while (!s.empty()) {
    s.remove_prefix(decode(s).len);
    ++n;
  }
  return n;
}

}  // namespace statetext

/*
 * Decodes, checks, encodes and trims UTF-8 text. leadOf() turns a lead byte into a length and a
 * range for the second byte, continues() holds the following bytes to it, and decodeRune() builds
 * on both. The loops over whole strings step by decodeRune(), or by lastRune() from the back, so
 * they agree on where a code point ends. A decoded length is at least 1, which keeps those loops
 * moving over broken bytes.
 */
#include "text/utf8.h"

namespace utf8 {

namespace {

// What a lead byte asks of the bytes after it: how many bytes the sequence
// takes (0 for a byte that leads none) and the range of the second byte,
// which also rules out overlong forms, surrogates and code points above
// U+10FFFF.
struct Lead {
  size_t len = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
};

// 0xC0 and 0xC1 could only begin overlong forms and 0xF5 and up would pass U+10FFFF, so they end
// at length 0, as continuation bytes do.
Lead leadOf(unsigned char c0) {
  if (c0 < 0x80) return {1};
  if (c0 >= 0xC2 && c0 <= 0xDF) return {2};
  // E0 9F BF would be U+07FF, which fits in two bytes, so after 0xE0 the second byte starts at
  // 0xA0. ED A0 80 would be the surrogate U+D800, so after 0xED it stops at 0x9F.
  if (c0 >= 0xE0 && c0 <= 0xEF)
    return {3, static_cast<unsigned char>(c0 == 0xE0 ? 0xA0 : 0x80),
            static_cast<unsigned char>(c0 == 0xED ? 0x9F : 0xBF)};
  // F0 90 80 80 is U+10000, the first code point that needs four bytes, and F4 8F BF BF is
  // U+10FFFF, the last one there is.
  if (c0 >= 0xF0 && c0 <= 0xF4)
    return {4, static_cast<unsigned char>(c0 == 0xF0 ? 0x90 : 0x80),
            static_cast<unsigned char>(c0 == 0xF4 ? 0x8F : 0xBF)};
  return {};
}

// Whether byte `k` (1 or more) of a sequence led as `lead` may be `b`.
bool continues(const Lead& lead, size_t k, unsigned char b) {
  return k == 1 ? b >= lead.lo && b <= lead.hi : b >= 0x80 && b <= 0xBF;
}

}  // namespace

Rune decodeRune(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c0 = b(i);
  if (c0 < 0x80) return {c0, 1};
  const Lead lead = leadOf(c0);
  if (lead.len == 0 || s.size() - i < lead.len) return {replacementChar, 1};
  for (size_t k = 1; k < lead.len; ++k)
    if (!continues(lead, k, b(i + k))) return {replacementChar, 1};
  // The mask keeps the lead's payload bits and each later byte adds six. For E2 82 AC: 0xE2 & 0x0F
  // is 2, then 0x82, then 0x20AC.
  char32_t cp = c0 & (0x7F >> lead.len);
  for (size_t k = 1; k < lead.len; ++k) cp = (cp << 6) | (b(i + k) & 0x3F);
  return {cp, lead.len};
}

bool cutShort(std::string_view s, size_t i) {
  const Lead lead = leadOf(static_cast<unsigned char>(s[i]));
  const size_t left = s.size() - i;
  if (lead.len < 2 || left >= lead.len) return false;
  // The bytes present must still fit: E2 82 at the end is cut short, but E2 41 is not, as no
  // further input can mend it.
  for (size_t k = 1; k < left; ++k)
    if (!continues(lead, k, static_cast<unsigned char>(s[i + k]))) return false;
  return true;
}

Rune lastRune(std::string_view s) {
  // Walk back over at most three continuation bytes to a lead byte; only a
  // sequence that ends exactly at the end takes them along.
  size_t k = s.size() - 1;
  while (k > 0 && s.size() - k < 4 && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k;
  const Rune r = decodeRune(s, k);
  // For 41 80 the walk lands on 41, whose length of 1 stops before the end, so the 80 is returned
  // alone as invalid.
  if (k + r.len == s.size()) return r;
  return {replacementChar, 1};
}

std::vector<std::string_view> codePoints(std::string_view s) {
  std::vector<std::string_view> out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const size_t len = decodeRune(s, i).len;
    // The views point into the caller's bytes and are valid only as long as those are.
    out.push_back(s.substr(i, len));
    i += len;
  }
  return out;
}

void appendRune(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string validUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const Rune r = decodeRune(s, i);
    if (r.invalid()) {
      // One bad byte becomes three, so the result can outgrow the reserved size.
      appendRune(out, replacementChar);
    } else {
      out.append(s.substr(i, r.len));
    }
    i += r.len;
  }
  return out;
}

bool isSpace(char32_t cp) {
  switch (cp) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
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

bool defaultIgnorable(char32_t cp) {
  // DerivedCoreProperties.txt, Default_Ignorable_Code_Point, as ranges.
  struct Range {
    char32_t first, last;
  };
  static constexpr Range ranges[] = {
      {0x00AD, 0x00AD},   {0x034F, 0x034F}, {0x061C, 0x061C},   {0x115F, 0x1160},
      {0x17B4, 0x17B5},   {0x180B, 0x180F}, {0x200B, 0x200F},   {0x202A, 0x202E},
      {0x2060, 0x206F},   {0x3164, 0x3164}, {0xFE00, 0xFE0F},   {0xFEFF, 0xFEFF},
      {0xFFA0, 0xFFA0},   {0xFFF0, 0xFFF8}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A},
      {0xE0000, 0xE0FFF},
  };
  // The early return needs the ranges in ascending order: U+2010 lies past 200B-200F and below
  // 202A, so the search ends there.
  for (const Range& r : ranges) {
    if (cp < r.first) return false;
    if (cp <= r.last) return true;
  }
  return false;
}

std::string_view trimSpace(std::string_view s) {
  while (!s.empty()) {
    const Rune r = decodeRune(s);
    // An invalid byte decodes as U+FFFD, which is not white space, so trimming stops at it.
    if (!isSpace(r.cp)) break;
    s.remove_prefix(r.len);
  }
  while (!s.empty()) {
    const Rune r = lastRune(s);
    if (!isSpace(r.cp)) break;
    s.remove_suffix(r.len);
  }
  return s;
}

int64_t countCodePoints(std::string_view s) {
  int64_t n = 0;
  for (size_t i = 0; i < s.size(); i += decodeRune(s, i).len) ++n;
  return n;
}

}  // namespace utf8

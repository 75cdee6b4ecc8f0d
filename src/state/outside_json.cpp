#include "state/outside_json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <system_error>

#include "text/utf8.h"

namespace outsidejson {

namespace {

// The largest double is about 1.8e308.
constexpr int64_t largestExponent = 308;
constexpr std::string_view replacementEscape = "\\uFFFD";

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isNumberChar(char c) {
  return isDigit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// Whether `t` is a well-formed JSON number beyond the range of a double.
// Decided from the decimal exponent of its first significant digit; only a
// number at the very edge of the range is handed to the library.
bool overflows(std::string_view t) {
  size_t i = 0;
  if (i < t.size() && t[i] == '-') ++i;
  if (i >= t.size() || !isDigit(t[i])) return false;
  const size_t intStart = i;
  if (t[i] == '0')
    ++i;
  else
    while (i < t.size() && isDigit(t[i])) ++i;
  const size_t intEnd = i;
  size_t fracStart = i, fracEnd = i;
  if (i < t.size() && t[i] == '.') {
    fracStart = fracEnd = ++i;
    while (fracEnd < t.size() && isDigit(t[fracEnd])) ++fracEnd;
    if (fracEnd == fracStart) return false;
    i = fracEnd;
  }
  int64_t exponent = 0;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
    const size_t start = i;
    // Saturates: an exponent of a billion is as far out of range as any.
    for (; i < t.size() && isDigit(t[i]); ++i)
      exponent = std::min<int64_t>(exponent * 10 + (t[i] - '0'), 1000000000);
    if (i == start) return false;
    if (negative) exponent = -exponent;
  }
  if (i != t.size()) return false;

  // Position of the first non-zero digit among the integer and fraction
  // digits; a number without one is zero.
  std::optional<int64_t> first;
  for (size_t k = intStart; k < intEnd && !first; ++k)
    if (t[k] != '0') first = static_cast<int64_t>(k - intStart);
  for (size_t k = fracStart; k < fracEnd && !first; ++k)
    if (t[k] != '0') first = static_cast<int64_t>(intEnd - intStart + (k - fracStart));
  if (!first) return false;
  const int64_t magnitude = static_cast<int64_t>(intEnd - intStart) - 1 - *first + exponent;
  if (magnitude != largestExponent) return magnitude > largestExponent;
  double value = 0;
  const auto r = std::from_chars(t.data(), t.data() + t.size(), value);
  return r.ec == std::errc::result_out_of_range || std::isinf(value);
}

// The code unit of a "\uXXXX" escape at `i`, if there is one.
std::optional<unsigned> escapedUnit(std::string_view s, size_t i) {
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return std::nullopt;
  unsigned unit = 0;
  for (size_t k = i + 2; k < i + 6; ++k) {
    const char c = s[k];
    unit <<= 4;
    if (isDigit(c))
      unit |= static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f')
      unit |= static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      unit |= static_cast<unsigned>(c - 'A' + 10);
    else
      return std::nullopt;
  }
  return unit;
}

bool isHighSurrogate(unsigned u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(unsigned u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Copies the string that starts with the quote at `i`; returns the index
// after its closing quote (or the end of an unterminated one).
size_t copyString(std::string_view s, size_t i, std::string& out) {
  out += s[i++];
  while (i < s.size()) {
    const char c = s[i];
    if (c == '"') {
      out += c;
      return i + 1;
    }
    if (c != '\\') {
      out += c;
      ++i;
      continue;
    }
    if (const auto unit = escapedUnit(s, i)) {
      if (isHighSurrogate(*unit)) {
        const auto next = escapedUnit(s, i + 6);
        if (next && isLowSurrogate(*next)) {
          out.append(s.substr(i, 12));
          i += 12;
        } else {
          out += replacementEscape;
          i += 6;
        }
      } else if (isLowSurrogate(*unit)) {
        out += replacementEscape;
        i += 6;
      } else {
        out.append(s.substr(i, 6));
        i += 6;
      }
      continue;
    }
    // Any other escape is two bytes; a malformed one is left to the parser.
    out.append(s.substr(i, std::min<size_t>(2, s.size() - i)));
    i += 2;
  }
  return s.size();
}

}  // namespace

std::string tolerate(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '"') {
      i = copyString(text, i, out);
    } else if (c == '-' || isDigit(c)) {
      size_t end = i;
      while (end < text.size() && isNumberChar(text[end])) ++end;
      const std::string_view token = text.substr(i, end - i);
      if (overflows(token))
        out += "null";
      else
        out.append(token);
      i = end;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

std::string sanitize(std::string_view raw) { return tolerate(utf8::validUTF8(raw)); }

}  // namespace outsidejson

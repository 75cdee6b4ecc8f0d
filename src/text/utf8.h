// UTF-8 decoding, white space and trimming, shared by every layer from the
// terminal's input decoder up. One rule throughout: a byte that does not
// begin a well-formed sequence (overlong, surrogate, above U+10FFFF, cut
// short) stands alone as one invalid code point, so every byte is consumed
// exactly once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace utf8 {

inline constexpr char32_t replacementChar = 0xFFFD;

// One decoded code point and the number of bytes it took. An invalid byte
// decodes as U+FFFD with length 1; a well-formed U+FFFD in the text has
// length 3, which is how the two are told apart.
struct Rune {
  char32_t cp;
  size_t len;
  bool invalid() const { return len == 1 && cp == replacementChar; }
};

// The code point that starts at byte `i` of `s` (`i` < `s.size()`).
Rune decodeRune(std::string_view s, size_t i = 0);

// Whether the bytes from `i` (< `s.size()`) to the end of `s` are the start
// of a well-formed sequence that the end cuts short: input still arriving
// may complete them.
bool cutShort(std::string_view s, size_t i);

// The code point that ends `s` (not empty): the well-formed sequence that
// ends exactly at the end, else the last byte alone as an invalid one.
Rune lastRune(std::string_view s);

// The code points of `s`, each as the bytes it takes (an invalid byte alone).
std::vector<std::string_view> codePoints(std::string_view s);

// Appends the UTF-8 form of `cp`.
void appendRune(std::string& out, char32_t cp);

// `s` with every byte that is not part of a well-formed sequence replaced by
// U+FFFD, one per byte.
std::string validUTF8(std::string_view s);

// Unicode White_Space: the ASCII blanks \t-\r and space, U+0085, U+00A0,
// U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000. A pasted
// key or an answer may carry the no-break and typographic ones.
bool isSpace(char32_t cp);

// Unicode Default_Ignorable_Code_Point: characters a renderer draws as
// nothing when it has no glyph for them (the soft hyphen, the combining
// grapheme joiner U+034F, zero-width and bidirectional controls, Mongolian
// and other variation selectors, fillers, tags). Text can hide inside a word
// behind them.
bool defaultIgnorable(char32_t cp);

// `s` without white space at either end.
std::string_view trimSpace(std::string_view s);

// Number of code points, an invalid byte counting as one.
int64_t countCodePoints(std::string_view s);

}  // namespace utf8

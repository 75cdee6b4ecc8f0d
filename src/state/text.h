// Small UTF-8 helpers for the sign-in and the token estimate.
#pragma once

#include <cstdint>
#include <string_view>

namespace statetext {

// Decodes the code point at the start of `s` (which must not be empty).
// Returns the code point and its length in bytes; a byte that does not begin
// a valid UTF-8 sequence (overlong, surrogate, out of range, cut short)
// decodes as itself with length 1 and code point -1.
struct Decoded {
  int32_t cp;
  size_t len;
};
Decoded decode(std::string_view s);

// Unicode White_Space, which includes the ASCII blanks and the no-break and
// typographic spaces that a pasted key may carry.
bool isSpace(int32_t cp);

// `s` without white space at either end.
std::string_view trimSpace(std::string_view s);

// Number of code points, an invalid byte counting as one.
int64_t countCodePoints(std::string_view s);

}  // namespace statetext

// Small UTF-8 helpers shared by the service client.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace service {

// Length of the well-formed UTF-8 sequence at the start of `s` (1-4), or 0
// when it does not start with one. Overlong forms, surrogates and code points
// above U+10FFFF are not well-formed. The decoded code point goes to `cp`.
size_t utf8Seq(std::string_view s, char32_t& cp);

// White space as Unicode counts it (ASCII spaces and controls \t-\r, U+0085,
// U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool isSpaceCp(char32_t cp);

// `s` without white space at either end.
std::string_view trimSpace(std::string_view s);

}  // namespace service

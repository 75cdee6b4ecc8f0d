// Setting the system clipboard from a terminal program: the OSC 52 request,
// which the terminal (also across ssh) hands to the clipboard of the machine
// it runs on.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace term {

// Terminals take requests of about this size; longer text is cut first.
inline constexpr size_t clipboardMaxBase64 = 100000;

// The request that puts `text` on the clipboard: ESC ] 52 ; c ; base64 ST.
// Text longer than the limit allows is cut at a character boundary.
std::string osc52(std::string_view text);

// Whether a terminal of type `termName` (the TERM variable) is known to
// show the request as text instead of acting on it or ignoring it: the
// Linux console, "dumb", the old VT models, or no type at all.
bool refusesClipboard(std::string_view termName);

// The standard base64 encoding, with padding.
std::string base64(std::string_view bytes);

}  // namespace term

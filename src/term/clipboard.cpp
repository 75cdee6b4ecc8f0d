/*
 * Builds the clipboard request by cutting the text, encoding it and wrapping it in OSC 52; osc52
 * does not consult refusesClipboard, so a caller has to ask that separately.
 */
#include "term/clipboard.h"

#include <cstdint>

namespace term {

namespace {

// The longest prefix of `text` of at most `n` bytes that does not end
// inside a UTF-8 sequence.
std::string_view cutAtCharacter(std::string_view text, size_t n) {
  if (text.size() <= n) return text;
  // text[end] is the first byte left out. Cutting "aé" (3 bytes) at 2 lands on the second byte of
  // "é", so end drops to 1 and "a" remains.
  size_t end = n;
  // Continuation bytes (10xxxxxx) belong to the character that began before.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

std::string base64(std::string_view bytes) {
  static constexpr char digits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Without the unsigned char casts, bytes from 0x80 up could sign-extend and spoil the
    // neighbouring bits.
    const uint32_t v = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                       static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) out += digits[(v >> shift) & 63];
  }
  if (const size_t rest = bytes.size() - i; rest > 0) {
    // One leftover byte fills two digits and two '=' ("M" gives "TQ=="); two bytes fill three
    // digits and one '='.
    uint32_t v = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (rest == 2) v |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    out += digits[(v >> 18) & 63];
    out += digits[(v >> 12) & 63];
    out += rest == 2 ? digits[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string osc52(std::string_view text) {
  // 75000 bytes encode to exactly 100000 digits; the escape bytes around them come on top.
  const std::string_view kept = cutAtCharacter(text, clipboardMaxBase64 / 4 * 3);
  return "\x1b]52;c;" + base64(kept) + "\x1b\\";
}

bool refusesClipboard(std::string_view termName) {
  return termName.empty() || termName == "dumb" || termName == "linux" ||
         termName.substr(0, 2) == "vt";
}

}  // namespace term

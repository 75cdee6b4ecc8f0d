/*
 * Walks text one decoded rune at a time and replaces those that could control, hide or reorder
 * terminal output, copying the rest.
 */
#include "state/shown_text.h"

#include <utf8proc.h>

#include "text/utf8.h"

bool hiddenOrReordering(char32_t cp) {
  if (cp == 0x2028 || cp == 0x2029) return true;
  if (utf8::defaultIgnorable(cp)) return true;
  return utf8proc_category(static_cast<utf8proc_int32_t>(cp)) == UTF8PROC_CATEGORY_CF;
}

std::string shownText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const utf8::Rune r = utf8::decodeRune(s, i);
    if (r.cp < 0x20 || r.cp == 0x7f) {
      out += '^';
      // Flipping bit 6 gives the caret character: 0x1b becomes 0x5b '[', and 0x7f becomes 0x3f
      // '?'.
      out += static_cast<char>(r.cp ^ 0x40);
    } else if (r.invalid() || (r.cp >= 0x80 && r.cp <= 0x9f) || hiddenOrReordering(r.cp)) {
      utf8::appendRune(out, utf8::replacementChar);
    } else {
      out.append(s.substr(i, r.len));
    }
    i += r.len;
  }
  return out;
}

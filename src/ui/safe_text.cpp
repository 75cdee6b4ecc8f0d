#include "ui/safe_text.h"

#include <fmt/format.h>
#include <utf8proc.h>

#include "state/redact.h"
#include "state/shown_text.h"
#include "style/style.h"
#include "style/text.h"
#include "text/utf8.h"

namespace ui {
namespace {

constexpr std::string_view replacementChar = "\xEF\xBF\xBD";  // U+FFFD
constexpr int tabStop = 4;

bool plainAscii(std::string_view s) {
  for (unsigned char c : s)
    if ((c < 0x20 && c != '\n') || c >= 0x7F) return false;
  return true;
}

constexpr int32_t zeroWidthJoiner = 0x200D;

// Characters a terminal draws as nothing, or that reorder what follows them
// (bidirectional controls): format characters, the line and paragraph
// separators, and every default-ignorable code point (the combining grapheme
// joiner, variation selectors, Hangul fillers…), which can split a word
// without a trace.
bool invisible(int32_t cp) {
  return hiddenOrReordering(static_cast<char32_t>(cp));
}

bool variationSelector(int32_t cp) {
  return (cp >= 0xFE00 && cp <= 0xFE0F) || (cp >= 0xE0100 && cp <= 0xE01EF);
}

bool pictographic(int32_t cp) {
  switch (utf8proc_get_property(cp)->boundclass) {
    case UTF8PROC_BOUNDCLASS_EXTENDED_PICTOGRAPHIC:
    case UTF8PROC_BOUNDCLASS_E_BASE:
    case UTF8PROC_BOUNDCLASS_E_BASE_GAZ:
    case UTF8PROC_BOUNDCLASS_GLUE_AFTER_ZWJ:
      return true;
    default:
      return false;
  }
}

// Marks that stay with the pictograph before them (VS16, skin tones).
bool emojiExtend(int32_t cp) {
  const auto bc = utf8proc_get_property(cp)->boundclass;
  return bc == UTF8PROC_BOUNDCLASS_EXTEND || bc == UTF8PROC_BOUNDCLASS_E_MODIFIER;
}

bool pictographAt(std::string_view s, size_t i) {
  utf8proc_int32_t cp = 0;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                            static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
  return n > 0 && pictographic(cp);
}

}  // namespace

std::string displaySafe(std::string_view text, std::string_view apiKey) {
  int col = 0;
  return displaySafePiece(text, col, apiKey);
}

std::string clipboardSafe(std::string_view text, std::string_view apiKey) {
  std::string out;
  size_t from = 0;
  while (true) {
    const size_t tab = text.find('\t', from);
    out += displaySafe(text.substr(from, tab == std::string_view::npos ? tab : tab - from), apiKey);
    if (tab == std::string_view::npos) return out;
    out += '\t';
    from = tab + 1;
  }
}

std::string asciiEscaped(std::string_view text, std::string_view apiKey) {
  const std::string redacted = maskKeyRuns(text, apiKey);
  std::string out;
  out.reserve(redacted.size());
  for (size_t i = 0; i < redacted.size();) {
    const utf8::Rune r = utf8::decodeRune(redacted, i);
    if (r.cp >= 0x20 && r.cp < 0x7f) {
      out += static_cast<char>(r.cp);
    } else {
      out += fmt::format("\\u{{{:X}}}", static_cast<uint32_t>(r.cp));
    }
    i += r.len;
  }
  return out;
}

std::string displaySafePiece(std::string_view text, int& col, std::string_view apiKey) {
  // Outside text may quote the key back; the screen shows only its mask.
  const std::string redacted = maskKeyRuns(text, apiKey);
  const std::string_view s = redacted;
  if (plainAscii(s)) {
    const size_t nl = s.rfind('\n');
    col = nl == std::string_view::npos ? col + static_cast<int>(s.size())
                                       : static_cast<int>(s.size() - nl - 1);
    return std::string(s);
  }
  std::string out;
  out.reserve(s.size() + 8);
  bool afterPictograph = false;  // a joiner here may join an emoji sequence
  size_t i = 0;
  while (i < s.size()) {
    utf8proc_int32_t cp = 0;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                              static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
    if (n <= 0) {  // invalid UTF-8: one replacement per bad byte
      out += replacementChar;
      col += 1;
      afterPictograph = false;
      i += 1;
      continue;
    }
    if (cp == '\n') {
      out += '\n';
      col = 0;
    } else if (cp == '\r' && i + 1 < s.size() && s[i + 1] == '\n') {
      // A CRLF line end is just a line end on screen.
    } else if (cp == '\t') {
      int spaces = tabStop - col % tabStop;
      out.append(spaces, ' ');
      col += spaces;
    } else if (cp < 0x20 || cp == 0x7F) {
      out += '^';
      out += static_cast<char>(cp ^ 0x40);
      col += 2;
    } else if (cp >= 0x80 && cp <= 0x9F) {
      out += replacementChar;
      col += 1;
    } else if (invisible(cp) &&
               !(cp == zeroWidthJoiner && afterPictograph &&
                 pictographAt(s, i + static_cast<size_t>(n))) &&
               !(variationSelector(cp) && afterPictograph)) {
      // Only a joiner between two pictographs stays: it makes one emoji of
      // them, which the width code measures as such; so does a selector
      // that picks a pictograph's presentation.
      out += replacementChar;
      col += 1;
    } else {
      out.append(s.substr(i, n));
      int w = utf8proc_charwidth(cp);
      col += w > 0 ? w : 0;
    }
    afterPictograph = pictographic(cp) || (afterPictograph && emojiExtend(cp));
    i += n;
  }
  return out;
}

std::string displaySafeLine(std::string_view s, std::string_view apiKey) {
  std::string safe = displaySafe(s, apiKey);
  if (safe.find('\n') == std::string::npos) return safe;
  std::string out;
  for (char c : safe) {
    if (c == '\n')
      out += "^J";
    else
      out += c;
  }
  return out;
}

std::vector<std::string> graphemes(std::string_view s) {
  std::vector<std::string> out;
  for (size_t i = 0; i < s.size();) {
    style::Unit u = style::nextUnit(s, i);
    out.emplace_back(s.substr(u.pos, u.len));
    i = u.pos + (u.len ? u.len : 1);
  }
  return out;
}

std::string cutToWidth(std::string_view s, int cells) {
  if (cells < 0) cells = 0;
  return style::truncateToWidth(s, cells);
}

std::string cutWithEllipsis(std::string_view s, int limit) {
  if (limit < 1) return "";
  if (style::displayWidth(s) <= limit) return std::string(s);
  return cutToWidth(s, limit - 1) + "…";
}

std::vector<std::string> splitCells(std::string_view s, int cells) {
  if (cells < 1) cells = 1;
  std::vector<std::string> out;
  std::string cur;
  int used = 0;
  for (const auto& g : graphemes(s)) {
    int w = style::displayWidth(g);
    if (used + w > cells && !cur.empty()) {
      out.push_back(std::move(cur));
      cur.clear();
      used = 0;
    }
    cur += g;
    used += w;
  }
  out.push_back(std::move(cur));
  return out;
}

std::vector<std::string> wrapToCells(std::string_view line, int n) {
  if (n < 1) n = 1;
  if (line.empty()) return {" "};
  // The line-breaking rule of `wrapStr`, measured in cells over whole
  // clusters instead of code points.
  const std::vector<std::string> units = graphemes(line);
  std::vector<int> widths;
  widths.reserve(units.size());
  int total = 0;
  for (const auto& u : units) {
    widths.push_back(style::displayWidth(u));
    total += widths.back();
  }
  std::vector<std::string> out;
  size_t at = 0;
  while (total > n) {
    size_t fit = 0;
    int used = 0;
    while (at + fit < units.size() && used + widths[at + fit] <= n) used += widths[at + fit++];
    if (fit == 0) fit = 1;  // a cluster wider than the row stands alone
    size_t cut = fit;
    while (cut > 1 && units[at + cut - 1] != " ") --cut;
    if (cut <= 1) cut = fit;
    std::string piece;
    for (size_t k = at; k < at + cut; ++k) {
      piece += units[k];
      total -= widths[k];
    }
    out.push_back(std::move(piece));
    at += cut;
    while (at < units.size() && units[at] == " ") total -= widths[at++];
  }
  std::string rest;
  for (size_t k = at; k < units.size(); ++k) rest += units[k];
  out.push_back(std::move(rest));
  return out;
}

}  // namespace ui

// Width-aware text helpers: walking styled text piece by piece, cutting and
// wrapping it by display cells.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace style {

// One indivisible piece of text: an escape sequence, a grapheme cluster (or a
// single invalid byte), or a newline.
struct Unit {
  enum Kind : uint8_t { escape, cluster, newline };
  size_t pos = 0;
  size_t len = 0;
  int width = 0;  // display cells; 0 for escapes and newlines
  Kind kind = cluster;
};

// Bytes of the escape sequence that starts at s[pos] (which is ESC): CSI,
// OSC/DCS/APC-style strings ended by BEL or ST, or a short ESC sequence.
// Unterminated sequences run to the end of the row. Always at least 1.
size_t escapeLength(std::string_view s, size_t pos);

// The unit that starts at s[pos]; pos must be < s.size().
Unit nextUnit(std::string_view s, size_t pos);

// At most `cells` display cells of every row of `s`, never splitting a
// grapheme cluster or an escape sequence. A row cut inside styled text is
// closed with a reset (and an open hyperlink with its end).
std::string truncateToWidth(std::string_view s, int cells);

// Word-wraps `s` into rows of at most `cells` cells (at least 1), breaking at
// spaces and inside words longer than a row; "\n" always breaks. Spaces at a
// break are dropped. Each row opens and closes its own attributes, so rows can
// be drawn on their own. A single cluster wider than `cells` keeps its row.
std::vector<std::string> wrapToWidth(std::string_view s, int cells);

// The rows of `s` split at "\n": n line feeds give n + 1 rows, so an empty
// text is one empty row. The views point into `s`.
std::vector<std::string_view> splitLines(std::string_view s);

// `splitLines` with every row copied, for text that does not outlive the call.
std::vector<std::string> splitRows(std::string_view s);

// The rows joined with "\n" (no line feed after the last one).
template <class Row>
std::string joinLines(const std::vector<Row>& rows) {
  std::string out;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i) out += '\n';
    out += rows[i];
  }
  return out;
}

// Makes every row of `rows` self-contained: attributes and a hyperlink still
// in force at the end of a row are closed there and opened again at the
// start of the next.
void carryAttributes(std::vector<std::string>& rows);

}  // namespace style

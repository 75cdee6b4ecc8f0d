// Display-time forms of text that comes from outside the program (replies,
// tool output, titles, pasted input, file names), and cell-exact cutting.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ui {

// `s` made harmless for the terminal: C0 controls other than "\n" and DEL
// become caret notation ("^[" for ESC, "^M" for a carriage return), C1
// controls and invalid UTF-8 become U+FFFD, and a tab becomes spaces up to
// the next stop of four cells. Only for display: stored text keeps its bytes.
std::string displaySafe(std::string_view s);

// `s` split into grapheme clusters (escape sequences are not expected here).
std::vector<std::string> graphemes(std::string_view s);

// `s` cut to at most `cells` display cells; escape sequences are kept (also
// those after the cut, so a row still closes its attributes).
std::string cutToWidth(std::string_view s, int cells);

// Plain `s` when it fits in `limit` cells, otherwise its first clusters that
// fit in `limit` − 1 cells followed by "…"; empty when `limit` < 1.
std::string cutWithEllipsis(std::string_view s, int limit);

// Pieces of at most `cells` display cells each (hard breaks between
// clusters); one empty piece for an empty string.
std::vector<std::string> splitCells(std::string_view s, int cells);

}  // namespace ui

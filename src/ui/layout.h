// The transcript as a column of screen rows, card keys, the viewport height
// and the scroll clamp.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/app.h"

namespace ui {

// Three lists of equal length; position i describes transcript row i. Every
// line is one screen row: no line break, never wider than the terminal.
struct LineList {
  std::vector<std::string> lines;
  std::vector<std::string> headKeys;  // card key on a card's first row, else ""
  std::vector<std::string> rowKeys;   // card key on every row of a card, else ""

  size_t size() const { return lines.size(); }
};

// The two widths every row is laid out with.
struct LayoutWidths {
  int term = 80;     // terminal width
  int bubble = 20;   // user bubbles: w × 68 / 100, at least 20
  int content = 10;  // cards and code: w − 2, at least 10
};
LayoutWidths layoutWidths(int64_t w);

// What one entry's rows depend on besides the entry itself; kept apart so a
// later cache can key on it.
struct EntryContext {
  LayoutWidths widths;
  const std::map<std::string, bool>* expanded = nullptr;
  // Which of this entry's own cards (counted from 0) is selected; −1 none.
  int64_t selectedCard = -1;
};

// The rows of entry `i` alone: for a user entry its label, bubble rows and
// the empty row after it; for an assistant entry its thinking card and
// segments; for a tool entry its card. Group labels, token rows and the
// empty row after assistant-side entries are added by `buildLines`.
struct EntryLayout {
  LineList rows;
  int64_t cardCount = 0;
};
EntryLayout layoutEntry(const ChatMsg& entry, int64_t i, const EntryContext& ctx);

LineList buildLines(const App& app);
// Card keys in transcript order; `selCard` indexes this list.
std::vector<std::string> cards(const App& app);
// Transcript rows on the chat screen.
int64_t msgViewport(const App& app);
// `scroll` brought into 0 .. lines − viewport.
int64_t clampScroll(const App& app);

// The spinner frame for a tick.
std::string spinnerFrame(int64_t tick);

}  // namespace ui

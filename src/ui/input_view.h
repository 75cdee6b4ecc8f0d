// The text rows of an input box: the typed text wrapped to the box with its
// cursor drawn where it stands, in a window of rows that follows the
// cursor. Only the rows up to the window are laid out, and the rows before
// the first change are kept between frames, so a key costs the same
// wherever the cursor stands in a long text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/edit_line.h"
#include "core/history_search.h"
#include "core/input_lines.h"
#include "style/style.h"

namespace ui {

// The rows of an input box drawn in the frame before, by text row, for one
// box width: each text row closes its own attributes and fits the box, so
// the box draws it the same alone as among the others.
struct BoxRows {
  int boxW = -1;
  std::vector<std::string> edge;  // the padding rows above and below
  std::unordered_map<std::string, std::vector<std::string>> rows;
};

// What the screen keeps of a typed line between frames: where its rows
// begin, for one text width, as far as they were laid out, and the first
// row in view.
struct InputRows {
  EditLine::Mark seen;          // the line's changes followed so far
  int64_t width = -1;           // the text cells of a row
  std::vector<size_t> starts;   // where each row begins in the line
  std::vector<size_t> scanned;  // how far the layout of each row read
  bool complete = false;        // the last row of `starts` ends the line
  const PasteChips* chips = nullptr;  // the chips the rows were laid out with
  int64_t top = 0;              // the first row in view
  BoxRows box;
};

// The rows shown of an input box's text: at most `keep` rows (at least 1)
// holding the cursor, and how many rows the box takes (at most `keep`).
// An empty line shows the bar, `placeholder` and the blinking cursor cell.
struct InputText {
  int64_t total = 0;
  std::vector<std::string> rows;
};
// Big pastes in the line show as their chips' labels.
InputText inputText(const EditLine& line, InputRows& kept, std::string_view placeholder, int boxW,
                    int64_t tick, int64_t keep, std::string_view apiKey = {},
                    const PasteChips* chips = nullptr);

// The row shown in place of the input while ctrl+r searches:
// "(search) 'typed': matching line", the typed text found in the line marked
// and kept in view, or "no match".
InputText searchText(const HistorySearch& search, const std::vector<std::string>& lines, int boxW,
                     int64_t tick, std::string_view apiKey = {});

// The style of the cluster under the cursor: the text's colours reversed,
// and underlined where there are no colours.
const style::Style& cursorStyle();

// The lines queued while a turn runs, dim under the transcript: a heading
// with the key that takes the last one back, then one row per line (its
// first row, cut to `w`), the oldest first, at most `most` rows in all.
std::vector<std::string> queuedRows(const std::vector<std::string>& queued, int w, int64_t most);

// The most text rows an input box grows to before it scrolls.
inline constexpr int64_t inputRowsMost = 8;

}  // namespace ui

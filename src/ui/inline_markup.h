// Inline markup of one line of prose: code spans, links, emphasis, strong and
// struck-through text, read into styled runs and wrapped into screen rows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ui {

// How a run of text is drawn.
enum class RunKind : uint8_t {
  text,     // prose, with the attributes below
  code,     // a code span: its text padded by one space each side, no backticks
  link,     // the text of a link
  address,  // the dimmed address after a link's text
};

// Attributes of prose and link runs; they combine.
enum RunAttr : uint8_t { attrItalic = 1, attrBold = 2, attrStrike = 4 };

struct Run {
  std::string text;
  RunKind kind = RunKind::text;
  uint8_t attrs = 0;
  std::string url;  // links and addresses

  bool operator==(const Run&) const = default;
};

// The runs of one line of prose (already safe for display). Code spans are
// read first and their text stays literal; then links; then `*x*` and `_x_`
// (italic), `**x**` (bold) and `~~x~~` (struck through). A delimiter opens
// only at the start of a word and closes only at its end, so
// `snake_case_name`, `2*3*4` and `src/*.cpp` stay as typed.
std::vector<Run> parseInline(std::string_view line);

// The runs drawn as one row, without wrapping.
std::string renderRuns(const std::vector<Run>& runs);

// The runs wrapped into rows of at most `width` cells (at least 1), each
// drawn on its own. Breaks follow `wrapStr`'s rule (the last space that fits,
// else inside a word) and may also fall just before a code span, so a span
// that fits a row is never split; a longer one keeps its style on every row.
std::vector<std::string> wrapRuns(const std::vector<Run>& runs, int width);

}  // namespace ui

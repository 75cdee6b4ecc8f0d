// The transcript as a column of screen rows, card keys, the viewport height
// and the scroll clamp.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/app.h"
#include "tools/reply_text.h"

namespace ui {

class ConfirmLayout;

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
LayoutWidths layoutWidths(int w);

// What one entry's rows depend on besides the entry itself; kept apart so a
// later cache can key on it.
struct EntryContext {
  LayoutWidths widths;
  const std::map<std::string, bool>* expanded = nullptr;
  // Which of this entry's own cards (counted from 0) is selected; −1 none.
  int64_t selectedCard = -1;
  // Shown only as its mask wherever the entry quotes it.
  std::string_view apiKey;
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

// Rows of the segments of one piece of entry `i`'s reply (see ReplyDoc),
// which follow the pieces that pass on `before`; cards continue
// `res.cardCount`. The pieces of a reply laid out one after the other give
// the rows of the reply laid out whole.
void layoutReplyChunk(const std::vector<Segment>& segs, const ChunkEnd& before, int64_t i,
                      const EntryContext& ctx, EntryLayout& res);

// A row cut to one screen row of at most `width` cells.
std::string oneRow(std::string row, int width);

// The transcript rows, laid out from scratch. The screen, `cards` and
// `clampScroll` use the kept layout below, which gives the same rows.
LineList buildLines(const App& app);

// The transcript layout kept between frames, beside the model: asked about
// an App, it lays out again only the entries that changed since it last
// looked (any App may be asked about; another one is laid out afresh).
class TranscriptLayout {
 public:
  TranscriptLayout();
  ~TranscriptLayout();
  TranscriptLayout(TranscriptLayout&&) noexcept;
  TranscriptLayout& operator=(TranscriptLayout&&) noexcept;

  // The number of rows, rows [start, end), and all rows.
  int64_t lineCount(const App& app);
  LineList lineWindow(const App& app, int64_t start, int64_t end);
  LineList keptLines(const App& app);
  // Card keys in transcript order; `selCard` indexes this list.
  const std::vector<std::string>& cards(const App& app);

 private:
  struct Kept;
  std::unique_ptr<Kept> kept_;
};

// Card keys in transcript order, laid out from scratch.
std::vector<std::string> cards(const App& app);
// Transcript rows on the chat screen by the plain budget (the screen may
// draw fewer, see `transcriptRows`): with the confirmation box's list as
// the screen keeps it, or laid out from scratch.
int64_t msgViewport(const App& app, ConfirmLayout& confirm);
int64_t msgViewport(const App& app);

// The spinner frame for a tick.
std::string spinnerFrame(int64_t tick);
// The row under a running turn: the spinner, the running token count and the
// key that stops it. Not cut to the width.
std::string busyRow(const App& app);

}  // namespace ui

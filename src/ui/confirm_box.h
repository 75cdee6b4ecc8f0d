// The confirmation box: every call of the waiting step in order, each whole
// (wrapped, never cut) with the destructive ones marked, in a window that
// scrolls when the list is taller than the rows the screen can spare.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/app.h"

namespace ui {

// The list rows for `calls` on a terminal `w` cells wide: each call starts a
// row with its mark ("⚠" for a destructive command, "›" otherwise) and goes
// on over as many rows as its text needs, followed by its preview (what a
// yes would change, `previews` in the calls' order), at most 40 rows of it.
// Runs of `apiKey` show only its mask.
std::vector<std::string> confirmRows(const std::vector<ToolCall>& calls, int w,
                                     std::string_view apiKey = {},
                                     const std::vector<std::string>& previews = {});

// Most list rows the box shows at once on a screen `h` rows tall, leaving
// the transcript its two rows.
int64_t confirmRowsMax(int64_t h);

// What the chat screen keeps of the confirmation box between frames (held
// by the screen's view object, ui/view.h): the list laid out for one request
// at one width, and what the frame last drawn showed of the box.
class ConfirmLayout {
 public:
  // The pending confirmation's list rows (`confirmRows`), laid out again only
  // for another request, width or key to mask.
  const std::vector<std::string>& rows(const App& app);
  // What the frame last drawn showed; `request` is 0 when it showed no box.
  const ConfirmDrawn& drawn() const { return drawn_; }
  // Notes what the frame being drawn shows: `app`'s pending confirmation with
  // at most `listMax` list rows, or no box when none is pending.
  void noteDrawn(const App& app, int64_t listMax);
  // Notes a frame without the box (another screen).
  void noteNoBox() { drawn_ = {}; }

 private:
  uint64_t rowsRequest_ = 0;
  int64_t rowsWidth_ = -1;
  std::string rowsApiKey_;
  std::vector<std::string> rows_;
  ConfirmDrawn drawn_;
};

// The pending confirmation's list: rows in all, rows in view (at most
// `listMax`), and the first row in view (its `top` brought into range).
struct ConfirmWindow {
  int64_t total = 0;
  int64_t visible = 0;
  int64_t top = 0;
};
ConfirmWindow confirmWindow(const App& app, ConfirmLayout& kept, int64_t listMax);

// Screen rows the box takes: the title, the list window and the answer row.
int64_t confirmOverlayH(const App& app, ConfirmLayout& kept);

// The box's rows, with at most `listMax` rows of the list. The title asks
// "apply this change?" (or "apply these N changes?") for a step of writes
// and edits alone, "run this command?" (or "run these N calls?") for any
// other.
std::vector<std::string> confirmBox(const App& app, ConfirmLayout& kept, int64_t listMax);

}  // namespace ui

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
// on over as many rows as its text needs. Runs of `apiKey` show only its mask.
std::vector<std::string> confirmRows(const std::vector<ToolCall>& calls, int64_t w,
                                     std::string_view apiKey = {});

// Most list rows the box shows at once on a screen `h` rows tall, leaving
// the transcript its two rows.
int64_t confirmRowsMax(int64_t h);

// The pending confirmation's list: rows in all, rows in view (at most
// `listMax`), and the first row in view (its `top` brought into range).
struct ConfirmWindow {
  int64_t total = 0;
  int64_t visible = 0;
  int64_t top = 0;
};
ConfirmWindow confirmWindow(const App& app, int64_t listMax);

// The window with as many rows in view as the last frame showed (the most
// the screen allows before any frame): what a scroll key moves.
ConfirmWindow confirmWindowShown(const App& app);

// Screen rows the box takes: the title, the list window and the answer row.
int64_t confirmOverlayH(const App& app);

// The box's rows, with at most `listMax` rows of the list.
std::vector<std::string> confirmBox(const App& app, int64_t listMax);
// Records in the confirmation what the frame being drawn shows of it.
void noteConfirmDrawn(const App& app, int64_t listMax);

}  // namespace ui

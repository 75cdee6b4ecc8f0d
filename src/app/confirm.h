// A tool step waiting for the user's yes or no: asking, the answer keys,
// scrolling the box, and when an answer may count.
#pragma once

#include <string>
#include <vector>

#include "core/app.h"

// Makes `calls` wait for the user, `shown` being the first destructive
// command among them; returns the command that reports the box's first frame.
Cmd askConfirm(App& app, std::vector<ToolCall> calls, std::string shown);

// Reports what the next frame shows of the pending box (none without one).
Cmd watchConfirm(const App& app);

// A frame showing the box was written: answers count from now on, and a yes
// once the list's last row has been in view.
void onConfirmShown(App& app, const ConfirmShownMsg& msg);

// A key while a confirmation is pending: up, down and the page keys scroll
// the box; "y" runs the step, "n" and esc skip it; every other key is
// ignored.
Cmd confirmKey(App& app, const tea::KeyMsg& key);

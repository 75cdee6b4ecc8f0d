// A tool step waiting for the user's yes or no: asking, the answer keys,
// scrolling the box, and when an answer may count.
#pragma once

#include <string>
#include <vector>

#include "core/app.h"

// Makes `calls` wait for the user, `shown` being the first destructive
// command among them.
void askConfirm(App& app, std::vector<ToolCall> calls, std::string shown);
// Makes the model's step `calls` wait for the user, `shown` being the first
// call that asks; the box shows what each write or edit would change.
void askStep(App& app, std::vector<ToolCall> calls, std::string shown);

// A frame was written showing `drawn` of the box: once it shows the pending
// one, answers count, and a yes once the list's last row has been in view.
void onConfirmShown(App& app, const ConfirmDrawn& drawn);

// A key while a confirmation is pending: up, down and the page keys scroll
// the box; "y" runs the step, "a" runs it and stops asking for its calls
// (but destructive commands) for the rest of the session, "n" and esc skip
// it; every other key is ignored.
Cmd confirmKey(App& app, const tea::KeyMsg& key);

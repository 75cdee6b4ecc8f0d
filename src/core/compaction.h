// Compaction: the model writes a summary of the conversation so far, and
// from then on the history sent is the system prompt, one user message
// holding the summary and the last exchange as it was. The transcript keeps
// everything; a divider note says how far the history shrank.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/app.h"

// Where the last exchange begins in `history`: at the last line the user
// sent (not a tool step's output going back); history.size() when there is
// none.
size_t lastExchange(const std::vector<HistRec>& history);

// Whether there is anything to compact: records between the system prompt
// and the last exchange.
bool compactable(const App& app);

// Whether the next request's prompt would pass the share of the chosen
// model's context window set for compaction (never when the window is not
// known).
bool wantsCompaction(const App& app);

// Starts a compaction for `why`, with `focus` (what the summary should keep
// in mind): the turn goes to compacting and the task "compact" asks for the
// summary.
Cmd startCompaction(App& app, CompactWhy why, const std::string& focus = "");

// The summary came (or failed): it is charged; a good one replaces the
// history and the request that waited for it goes out; a failure leaves the
// history exactly as it was.
Cmd onCompactDone(App& app, const CompactDoneMsg& msg);

// Sending one line as a conversation turn, and naming the session.
#pragma once

#include <stop_token>
#include <string>
#include <string_view>

#include "core/app.h"
#include "service/stream.h"

// Turns a line the user sent into a turn: checks the daily budget, records
// the line in the history and the transcript, sets the busy state and
// returns the turn request (with the title request beside it on the first
// line of the run). Changes `app` in place.
Cmd sendText(App& app, const std::string& text);

// The task "title": asks the service for a session title for `text` and
// sends at most one sessTitleMsg.
Cmd genTitle(std::string text);

// The model's title answer as a short title (at most 6 words and 48 code
// points), possibly empty.
std::string cleanTitle(std::string_view raw);

namespace service {

// The user text as the title request carries it: trimmed, at most 2000 bytes.
std::string titleText(std::string_view text);

// The title task on the calling thread: what genTitle's task runs.
void nameSession(const std::string& text, const Settings& settings, const Sink& sink,
                 std::stop_token stop = {});

}  // namespace service

// The commands that reach the service: a line sent as a conversation turn,
// and the session's title.
#pragma once

#include <string>
#include <vector>

#include "core/app.h"
#include "service/messages.h"

// A request's report as a message of the program.
Msg reportMsg(service::Report report);

// The task "turn": one turn request over the app's history, with what it
// needs taken from the app now. It sends zero or more StreamDelta and then
// exactly one StreamDone or ErrMsg; a stopped request closes its connection
// at once and sends nothing more.
Cmd doStream(const App& app);

// The task "title": asks the service for a session title for `text` and
// sends at most one SessTitleMsg.
Cmd genTitle(const App& app, std::string text);

// The note shown, once a run, when a line held the API key: what is sent
// holds its mask instead.
inline constexpr const char* keyMaskedNote =
    "_the API key in that line is sent masked, as the screen shows it: the service never gets "
    "it whole._";

// The note that names the project's instruction files read (`again`: read
// anew since the last turn) and what was skipped; "" when there is nothing
// to tell.
std::string projectNotesNote(const ProjectNotes& notes, bool again = false);

// Reads the project's instructions again; when they changed, the new ones
// are sent from now on and a note says so.
void refreshProjectNotes(App& app);

// Turns a line the user sent into a turn: checks the daily budget, records
// the line in the history and the transcript, sets the busy state and
// returns the turn request (with the title request beside it on the first
// line of the run). A run of the API key in the line is masked in what is
// sent (the history and the title request), with a note the first time.
// Changes `app` in place.
Cmd sendText(App& app, const std::string& text);

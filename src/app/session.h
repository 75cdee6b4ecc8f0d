// Sessions that outlive the program: each is kept in its file as it goes,
// and a stored one can be taken up again or listed.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/app.h"
#include "state/session_file.h"
#include "state/session_lines.h"

// Keeps the session of `app` in a new file from its first line sent on;
// until then nothing is written, so a run that sends nothing leaves no file.
void keepSession(App& app);

// A stored session, claimed for this run, or the whole message for standard
// error saying why not.
struct Found {
  std::optional<sessionlog::Session> session;
  std::string error;
  // Its file, open to go on with it and claimed (see Writer::claim), or why
  // it could not be opened.
  sessionlog::Writer writer;
  SaveResult opened;
};

// The stored session in the data folder `dataDir` that `which` names: with
// `which` empty, the one started last in the folder `dir`; otherwise the one
// whose id begins with `which`, when only one does. A session that another
// copy of the program has open is not found. Runs of `apiKey` in the reason
// show only its mask.
Found findSession(const std::string& dataDir, const std::string& which, const std::string& dir,
                  std::string_view apiKey);

// `app` goes on with the session `found`: on the chat screen, with its
// transcript (cards closed), its history as sent, its title and token count;
// what follows is appended to its file.
void resumeSession(App& app, Found found);

// The sessions stored in the data folder `dataDir`, newest first, at most
// `limit` of them: one line each with the id, the local start time, the
// folder, the title and the tokens, separated by tabs.
std::string sessionList(const std::string& dataDir, size_t limit);

// "YYYY-MM-DD HH:MM:SS" in local time; empty when the time cannot be shown.
std::string localStamp(std::chrono::system_clock::time_point t);

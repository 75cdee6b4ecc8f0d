// One request as a whole agent turn without the interface, for scripts: the
// model, its update and its commands as in the interface, driven by a loop
// without a terminal; what happens is written as it happens.
#pragma once

#include <chrono>
#include <string>

#include "core/app.h"

struct HeadlessRun {
  std::string request;  // sent as the user's line
  bool yes = false;     // a step that needs confirmation runs instead of being skipped
  bool json = false;    // events as JSON lines instead of plain text
  // A reply that brings no text for this long breaks off (the run fails);
  // zero: no limit.
  std::chrono::seconds idleTimeout{0};
  int outFd = 1;        // the reply, or every event with `json`
  int errFd = 2;        // tool runs, notes and errors
};

// Exit statuses of a run.
inline constexpr int exitDone = 0;
inline constexpr int exitServiceError = 1;
inline constexpr int exitUsage = 2;
inline constexpr int exitBudget = 3;
inline constexpr int exitAuditFailed = 4;  // a tool ran but its audit record was not written
inline constexpr int exitInterrupted = 130;

// Sends the request on `app` and runs the turn to its end: the reply goes to
// `outFd` as it streams; each tool run is one line on `errFd`. An ending
// signal stops the turn as esc does and ends its commands. Returns the exit
// status: done, a service error, the daily budget used up, an audit record
// not written, or interrupted.
int runHeadless(App& app, const HeadlessRun& run);

// Saves of the state files: an update decides what to save, and the save is
// made off the loop, reporting back with a message. Each file has a queue of
// its own, so two saves of one file never overtake each other, and the
// interface keeps drawing and answering keys while another copy of the
// program holds the lock that a save waits for.
#pragma once

#include <functional>
#include <string>

#include "core/app.h"
#include "state/atomic_file.h"

// Queues `save` of the file at `path` for the end of the update; how it went
// comes back as a SavedMsg.
void queueSave(App& app, const std::string& path, std::function<SaveResult()> save);

// The same for a save that reports with a message of its own (or not at all).
void queueSaveReporting(App& app, const std::string& path, Cmd::Fn save);

// The saves decided so far, the session's lines among them, as one command
// (none when there are none); the model no longer holds them.
Cmd takeSaves(App& app);

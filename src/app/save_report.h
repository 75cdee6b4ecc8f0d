// Failed saves of the state files, told in the transcript.
#pragma once

#include "core/app.h"
#include "state/atomic_file.h"

// A failed save adds one error entry naming the file, unless the same kind
// of failure of that file was told already and no save of it has succeeded
// since; a successful save forgets that file's failures. The program goes
// on with what it holds in memory either way.
void reportSave(App& app, const SaveResult& result);

// Whether `entry` is the note of a failed save that reportSave added.
bool isSaveFailureNote(const ChatMsg& entry);

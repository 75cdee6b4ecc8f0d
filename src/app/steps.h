// The agent's step loop: what happens when a reply ends, how its tool calls
// become a step run off the loop, and how the step's output goes back.
#pragma once

#include <string>
#include <vector>

#include "core/app.h"

// The end of a reply: charges it, records it and starts the next step.
Cmd onStreamDone(App& app, const streamDone& msg);
// One tool run finished: its entry joins the transcript.
void onToolResult(App& app, const toolResultMsg& msg);
// An error entry saying that a tool run's audit record was not written (`why`
// empty: it was), unless the same failure was already shown.
void noteAuditFailure(App& app, const std::string& why);
// A whole step finished: its output goes back to the model.
Cmd onToolsDone(App& app, const toolsDoneMsg& msg);

// Starts the tool task for `calls`; the task posts one toolResultMsg per call
// and then one toolsDoneMsg.
Cmd runToolsCmd(std::vector<toolCall> calls);

// Two calls with equal signatures count as the same action.
std::string sigOf(const toolCall& call);

// The combined output of a step as it goes back into the history: cut at
// 6000 bytes with a marker.
std::string capStepOutput(const std::string& combined);

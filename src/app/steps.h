// The agent's step loop: what happens when a reply ends, how its tool calls
// become a step run off the loop, and how the step's output goes back.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/app.h"
#include "tools/runner.h"

// The end of a reply: charges it, records it and starts the next step.
Cmd onStreamDone(App& app, const StreamDone& msg);
// One tool run finished: its entry joins the transcript.
void onToolResult(App& app, const ToolResultMsg& msg);
// An error entry saying that a tool run's audit record was not written (`why`
// empty: it was), unless the same failure was already shown.
void noteAuditFailure(App& app, const std::string& why);
// Whether `text` is the entry that noteAuditFailure put in last.
bool isAuditFailureNote(const App& app, std::string_view text);
// A whole step finished: its output goes back to the model.
Cmd onToolsDone(App& app, const ToolsDoneMsg& msg);

// The step waiting for confirmation, answered yes: it runs as a step of the
// turn. Nothing when no step waits.
Cmd acceptStep(App& app);
// The step waiting for confirmation, refused without ending the turn: none
// of its calls runs, it counts as a step, and the model gets "command
// skipped by user" as the output of each call, so it can take another way.
// Nothing when no step waits.
Cmd skipStep(App& app);

// The model's step `req` was refused and the turn ends: the model is told,
// at its next request, that none of its calls ran. Nothing for a /run.
void noteSkipped(App& app, const ConfirmRequest& req);

// A direct /run ended: its entry joins the transcript.
void onRunDone(App& app, const RunDoneMsg& msg);

// Stops whatever the turn runs (the request, the tool step, a direct run):
// charges what streamed and ends the busy state. No note, no history.
Cmd stopTurn(App& app);
// esc during a turn: stops it as stopTurn does; the partial reply, or the
// output of the calls that finished, is recorded for the model, and a note
// says the turn was interrupted.
Cmd interruptTurn(App& app);

// The program ends (ctrl+c, /exit, a signal): a turn under way stops as esc
// stops it, so it is charged and what came of it is kept and saved however
// the program ends; then the program quits.
Cmd quitTurn(App& app);

// The task "step" for `calls`: it sends one ToolResultMsg per call and then
// one ToolsDoneMsg; stopped, it runs no further call and sends nothing more.
Cmd runToolsCmd(std::vector<ToolCall> calls, ToolContext ctx);
// The task "run" for a direct /run of `call`: one RunDoneMsg.
Cmd runDirectCmd(ToolCall call, ToolContext ctx);
// What the app's tool runs are given: its working folder and its key.
ToolContext toolContext(const App& app);

// Two calls with equal signatures count as the same action.
std::string sigOf(const ToolCall& call);

// The combined output of a step as it goes back into the history: cut at
// 6000 bytes with a marker.
std::string capStepOutput(const std::string& combined);

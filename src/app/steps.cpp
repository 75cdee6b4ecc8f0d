#include "app/steps.h"

#include <optional>
#include <set>
#include <utility>

#include "app/confirm.h"
#include "core/compaction.h"
#include "core/requests.h"
#include "core/tokens.h"
#include "service/events.h"
#include "service/stream.h"
#include "state/budget.h"
#include "state/catalog.h"
#include "state/redact.h"
#include "text/utf8.h"
#include "tools/runner.h"
#include "ui/cards.h"
#include "ui/theme.h"

namespace {

std::string auditFailureText(const std::string& why) { return "error: " + why; }

std::string brokenNote(const std::string& why) { return "error: the reply broke off: " + why; }

constexpr size_t stepOutputCap = 6000;
constexpr std::string_view emptyReplyNote = "_the service sent an empty reply._";
constexpr std::string_view skippedOutput = "command skipped by user";

// After a turn ends, the first card is selected if none was.
// The frame that shows the turn's last cards may not be written yet.
void fixSelectedCard(App& app) {
  if (app.selCard >= 0) return;
  if (app.lastFrame.cardKeys().empty()) {
    app.selectFirstCard = true;
    return;
  }
  app.selCard = 0;
}

void endTurn(App& app) {
  app.turn.end();
  endReply(app);
}

void appendNote(App& app, std::string text) {
  addEntry(app, ChatMsg{.kind = MsgKind::assistant, .text = std::move(text)});
}

bool replyStreaming(const App& app) {
  return app.liveReply >= 0 && app.liveReply < static_cast<int64_t>(app.msgs.size());
}

// One call's part of a step's combined output.
std::string stepPart(const std::string& summary, std::string_view out) {
  return "$ " + summary + "\n" + std::string(out) + "\n";
}

// Takes the step waiting for confirmation and starts it as the turn's next
// step: a repeat of its calls in the next reply is not asked for again.
std::vector<ToolCall> takeConfirmedStep(App& app) {
  Turn::Signatures sigs;
  for (const auto& call : app.turn.confirm()->calls) sigs[sigOf(call)] = true;
  return app.turn.accept(std::move(sigs));
}

}  // namespace

std::string sigOf(const ToolCall& call) {
  std::string sig = call.Tool;
  sig += '\0';
  sig += call.summary();
  sig += '\0';
  sig += call.command();
  sig += '\0';
  sig += call.Content;
  // Another range of the same file, or another edit of it, is a new action.
  if (call.Offset || call.Limit || !call.Old.empty() || !call.New.empty() || call.All) {
    for (const int64_t n : {call.Offset.value_or(0), call.Limit.value_or(0)}) {
      sig += '\0';
      sig += std::to_string(n);
    }
    sig += '\0';
    sig += call.Old;
    sig += '\0';
    sig += call.New;
    sig += '\0';
    sig += call.All ? "all" : "one";
  }
  return sig;
}

Cmd onStreamDone(App& app, const StreamDone& msg) {
  // The end of a request that no longer holds the turn changes nothing.
  if (app.turn.phase() != TurnPhase::streaming) return {};
  if (!replyStreaming(app)) {
    endTurn(app);
    fixSelectedCard(app);
    return {};
  }
  if (msg.toks > 0) app.meter.streamed = msg.toks;
  // The history still stands as the request sent it.
  app.ctxUsed = msg.promptToks > 0 ? msg.promptToks : promptEstimate(app);
  const auto at = static_cast<size_t>(app.liveReply);
  ChatMsg& reply = app.msgs.at(at);
  const ReplyCharge charge = replyCharge(app.meter.streamed, reply.text.size(),
                                         msg.cut || !msg.broken.empty(), app.meter.budget);
  reply.toks = charge.toks;
  // The text grew by doubling while it streamed; a long reply would keep up
  // to half again its size unused for the rest of the session.
  reply.text.shrink_to_fit();
  // The service's reasoning is shown but never sent back.
  const size_t answerFrom =
      msg.reasoned ? reply.text.size() - service::afterReasoning(reply.text).size() : 0;
  // A reply without text (an event stream the client could not decode, or
  // reasoning alone, for one) is said so instead of leaving a blank entry,
  // and an empty record would only puzzle the model on the next request.
  const bool blank = utf8::trimSpace(std::string_view(reply.text).substr(answerFrom)).empty();
  // One that broke off before any text says why in its place.
  if (blank)
    reply.text = reply.text.substr(0, answerFrom) +
                 (msg.broken.empty() ? std::string(emptyReplyNote)
                                     : brokenNote(maskKeyRuns(msg.broken, app.apiKey)));
  // Ended before the notes below, which then stand after it.
  endReply(app);
  deductTokens(app, charge.toks);
  if (charge.capped()) appendNote(app, overBudgetNote(charge));
  if (blank) {
    endTurn(app);
    fixSelectedCard(app);
    return {};
  }
  // The record is the one copy of a long reply beside the transcript's.
  const std::string& text = std::as_const(app.msgs)[at].text;
  addRecord(app, HistRec{"assistant", text.substr(answerFrom)});
  // What came of a reply that broke off stays, for the user and the model,
  // but none of its calls runs: the reply may have been cut inside one.
  if (!msg.broken.empty()) {
    endTurn(app);
    appendNote(app, brokenNote(maskKeyRuns(msg.broken, app.apiKey)));
    fixSelectedCard(app);
    return {};
  }

  const std::vector<ToolCall> calls = app.reply.calls(text);
  std::vector<ToolCall> kept;
  Turn::Signatures seen;
  for (const auto& call : calls) {
    std::string sig = sigOf(call);
    if (seen.count(sig) || app.turn.lastStepSigs().count(sig)) continue;
    seen[std::move(sig)] = true;
    kept.push_back(call);
  }

  if (calls.empty()) {
    endTurn(app);
    fixSelectedCard(app);
    return {};
  }
  if (kept.empty()) {
    endTurn(app);
    appendNote(app, "_(already ran that — nothing new to do)_");
    fixSelectedCard(app);
    return {};
  }

  const auto& effort = efforts[static_cast<size_t>(app.chosen.effort)];
  if (app.turn.steps() >= effort.stepLimit) {
    endTurn(app);
    appendNote(app, "_(reached the tool-step limit for **" + std::string(effort.name) +
                        "** effort — raise it with /effort)_");
    return {};
  }
  if (std::string shown = firstToAsk(kept, app.approval, app.allowedAlways); !shown.empty()) {
    askStep(app, std::move(kept), std::move(shown));
    return {};
  }
  app.turn.step(std::move(seen));
  return runToolsCmd(std::move(kept), toolContext(app));
}

void onToolResult(App& app, const ToolResultMsg& msg) {
  app.stepOut += stepPart(msg.cmd, msg.out);
  addEntry(app, ChatMsg{.kind = MsgKind::tool,
                        .text = msg.cmd,
                        .tool = msg.tool,
                        .out = msg.out,
                        .ok = msg.ok,
                        .diff = msg.diff});
  // A short diff is shown open: the change is what the card is for.
  if (!msg.diff.empty() && ui::countLines(msg.diff) <= ui::diffOpenLines) {
    const int64_t at = app.liveReply >= 0 ? app.liveReply - 1 : std::ssize(app.msgs) - 1;
    app.expanded[ui::toolCardKey(at)] = true;
  }
  noteAuditFailure(app, msg.auditErr);
}

void noteAuditFailure(App& app, const std::string& why) {
  if (why.empty() || why == app.auditErrShown) return;
  app.auditErrShown = why;
  addEntry(app, ChatMsg{.kind = MsgKind::assistant, .text = auditFailureText(why)});
}

bool isAuditFailureNote(const App& app, std::string_view text) {
  return !app.auditErrShown.empty() && text == auditFailureText(app.auditErrShown);
}

void onRunDone(App& app, const RunDoneMsg& msg) {
  app.turn.runEnded();
  addEntry(
      app,
      ChatMsg{.kind = MsgKind::tool, .text = msg.cmd, .tool = "bash", .out = msg.out, .ok = msg.ok});
  noteAuditFailure(app, msg.auditErr);
}

std::string capStepOutput(const std::string& combined) {
  if (combined.size() <= stepOutputCap) return combined;
  return combined.substr(0, stepOutputCap) + "\n…[truncated]";
}

Cmd onToolsDone(App& app, const ToolsDoneMsg& msg) {
  // The end of a step that no longer holds the turn changes nothing.
  if (app.turn.phase() != TurnPhase::stepping) return {};
  app.stepOut.clear();
  addRecord(app, HistRec{"user", "Tool output:\n" + capStepOutput(msg.combined)});
  // The follow-up is a request like any other: with the day's budget used
  // up the step's output stays in the history, and no request goes out.
  if (budgetLeft(app) <= 0) {
    endTurn(app);
    appendNote(app, budgetNote(app));
    fixSelectedCard(app);
    return {};
  }
  startReply(app);
  app.turn.followUp();
  app.meter.streamed = 0;
  app.scroll = 0;
  if (wantsCompaction(app) && compactable(app)) return startCompaction(app, CompactWhy::full);
  return doStream(app);
}

Cmd acceptStep(App& app) {
  if (!app.turn.confirm()) return {};
  return runToolsCmd(takeConfirmedStep(app), toolContext(app));
}

void noteSkipped(App& app, const ConfirmRequest& req) {
  if (!req.fromModel) return;
  std::string combined;
  for (const auto& call : req.calls) combined += stepPart(call.summary(), skippedOutput);
  addRecord(app, HistRec{"user", "Tool output:\n" + capStepOutput(combined)});
}

Cmd skipStep(App& app) {
  if (!app.turn.confirm()) return {};
  std::string combined;
  for (const auto& call : takeConfirmedStep(app))
    combined += stepPart(call.summary(), skippedOutput);
  return onToolsDone(app, ToolsDoneMsg{std::move(combined)});
}

Cmd stopTurn(App& app) {
  if (!app.turn.busy()) return {};
  std::optional<ReplyCharge> charge;
  if (replyStreaming(app)) {
    // What streamed was spent, whether or not anyone reads it now.
    ChatMsg& reply = app.msgs.at(static_cast<size_t>(app.liveReply));
    charge = replyCharge(app.meter.streamed, reply.text.size(), true, app.meter.budget);
    reply.toks = charge->toks;
    deductTokens(app, charge->toks);
  }
  endTurn(app);
  if (charge && charge->capped()) appendNote(app, overBudgetNote(*charge));
  app.stepOut.clear();
  return tea::batch<Msg>({tea::stop<Msg>("turn"), tea::stop<Msg>("step"), tea::stop<Msg>("run"),
                          tea::stop<Msg>("compact")});
}

Cmd interruptTurn(App& app) {
  if (!app.turn.busy()) return {};
  // The model learns what it said and what ran, so the next line can go on
  // from there.
  if (replyStreaming(app)) {
    const std::string& text = app.msgs.at(static_cast<size_t>(app.liveReply)).text;
    if (!text.empty()) addRecord(app, HistRec{"assistant", text});
  } else if (!app.stepOut.empty()) {
    addRecord(app, HistRec{"user", "Tool output:\n" + capStepOutput(app.stepOut)});
  }
  Cmd stop = stopTurn(app);
  appendNote(app, "_interrupted._");
  fixSelectedCard(app);
  return stop;
}

Cmd quitTurn(App& app) {
  Cmd stop = interruptTurn(app);
  return tea::batch<Msg>({std::move(stop), tea::quit<Msg>()});
}

ToolContext toolContext(const App& app) {
  return ToolContext{.workDir = app.workDir,
                     .workDirId = app.workDirId,
                     .apiKey = app.apiKey,
                     .dataDir = app.dataDir,
                     .sandbox = app.sandbox,
                     .approval = app.approval};
}

Cmd runToolsCmd(std::vector<ToolCall> calls, ToolContext ctx) {
  return tea::task<Msg>(
      "step",
      [calls = std::move(calls), ctx = std::move(ctx)](std::stop_token stop,
                                                       const tea::Cmd<Msg>::Send& send) {
        std::string combined;
        for (const auto& call : calls) {
          if (stop.stop_requested()) return;
          ToolResult result = runTool(call, ctx, stop);
          const std::string summary = call.summary();
          combined += stepPart(summary, result.out);
          send(ToolResultMsg{call.Tool, summary, std::move(result.out), result.ok,
                             std::move(result.auditErr), std::move(result.diff)});
        }
        send(ToolsDoneMsg{std::move(combined)});
      },
      [] { return Msg(ErrMsg{"could not start the tool step"}); });
}

Cmd runDirectCmd(ToolCall call, ToolContext ctx) {
  return tea::task<Msg>(
      "run",
      [call = std::move(call), ctx = std::move(ctx)](std::stop_token stop,
                                                     const tea::Cmd<Msg>::Send& send) {
        ToolResult result = runTool(call, ctx, stop);
        send(RunDoneMsg{call.command(), std::move(result.out), result.ok,
                        std::move(result.auditErr)});
      },
      [cmd = call.command()] {
        return Msg(RunDoneMsg{.cmd = cmd, .out = "could not start the command", .auditErr = {}});
      });
}

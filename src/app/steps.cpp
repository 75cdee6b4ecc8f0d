#include "app/steps.h"

#include <set>
#include <thread>

#include "app/save_report.h"
#include "core/catalog.h"
#include "core/utf8.h"
#include "service/stream.h"
#include "state/budget.h"
#include "tools/runner.h"
#include "tools/tool_calls.h"
#include "ui/layout.h"

namespace {

constexpr size_t stepOutputCap = 6000;
constexpr std::string_view emptyReplyNote = "_the service sent an empty reply._";

// After a turn ends, the first card is selected if none was.
void fixSelectedCard(App& app) {
  if (app.selCard < 0 && !ui::cards(app).empty()) app.selCard = 0;
}

void endTurn(App& app) {
  app.busy = false;
  app.steps = 0;
}

void appendNote(App& app, std::string text) {
  app.msgs.push_back(ChatMsg{.kind = kindAssistant, .text = std::move(text)});
}

}  // namespace

std::string sigOf(const toolCall& call) {
  std::string sig = call.Tool;
  sig += '\0';
  sig += call.summary();
  sig += '\0';
  sig += call.command();
  sig += '\0';
  sig += call.Content;
  return sig;
}

Cmd onStreamDone(App& app, const streamDone& msg) {
  if (app.msgs.empty() || app.msgs.back().kind != kindAssistant) {
    endTurn(app);
    fixSelectedCard(app);
    return {};
  }
  if (msg.toks > 0) app.streamToks = msg.toks;
  ChatMsg& reply = app.msgs.back();
  reply.toks = app.streamToks;
  const std::string replyText = reply.text;
  reportSave(app, deductTokens(app, app.streamToks));
  // A reply without text (an event stream the client could not decode, for
  // one) is said so instead of leaving a blank entry, and an empty record
  // would only puzzle the model on the next request.
  if (utf8::trimSpace(replyText).empty()) {
    app.msgs.back().text = std::string(emptyReplyNote);
    endTurn(app);
    fixSelectedCard(app);
    return {};
  }
  app.history.push_back(HistRec{"assistant", replyText});

  const std::vector<toolCall> calls = parseToolCalls(replyText);
  std::vector<toolCall> kept;
  std::map<std::string, bool> seen;
  for (const auto& call : calls) {
    std::string sig = sigOf(call);
    if (seen.count(sig) || app.lastStepSigs.count(sig)) continue;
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

  const auto& effort = efforts[effortIdx.load()];
  if (app.steps >= effort.stepLimit) {
    endTurn(app);
    appendNote(app, "_(reached the tool-step limit for **" + std::string(effort.name) +
                        "** effort — raise it with /effort)_");
    return {};
  }
  if (std::string shown = firstDestructive(kept); !shown.empty()) {
    app.busy = false;
    app.confirm = confirmReq{std::move(kept), std::move(shown)};
    return {};
  }
  app.lastStepSigs = std::move(seen);
  app.busy = true;
  app.steps += 1;
  return runToolsCmd(std::move(kept));
}

void onToolResult(App& app, const toolResultMsg& msg) {
  app.msgs.push_back(
      ChatMsg{.kind = kindTool, .text = msg.cmd, .tool = msg.tool, .out = msg.out, .ok = msg.ok});
  noteAuditFailure(app, msg.auditErr);
}

void noteAuditFailure(App& app, const std::string& why) {
  if (why.empty() || why == app.auditErrShown) return;
  app.auditErrShown = why;
  app.msgs.push_back(ChatMsg{.kind = kindAssistant, .text = "error: " + why});
}

std::string capStepOutput(const std::string& combined) {
  if (combined.size() <= stepOutputCap) return combined;
  return combined.substr(0, stepOutputCap) + "\n…[truncated]";
}

Cmd onToolsDone(App& app, const toolsDoneMsg& msg) {
  app.history.push_back(HistRec{"user", "Tool output:\n" + capStepOutput(msg.combined)});
  // The follow-up is a request like any other: with the day's budget used
  // up the step's output stays in the history, and no request goes out.
  if (budgetLeft(app) <= 0) {
    endTurn(app);
    appendNote(app, limitNote());
    fixSelectedCard(app);
    return {};
  }
  app.msgs.push_back(ChatMsg{.kind = kindAssistant});
  app.busy = true;
  app.streamToks = 0;
  app.scroll = 0;
  return doStream(app.history);
}

Cmd runToolsCmd(std::vector<toolCall> calls) {
  return tea::run<Msg>([calls = std::move(calls)]() -> std::optional<Msg> {
    // The step runs on a thread of its own so that a slow command never
    // holds a worker that other commands need; it reports only by posting.
    std::thread([calls] {
      std::string combined;
      for (const auto& call : calls) {
        ToolResult result = runTool(call);
        const std::string summary = call.summary();
        combined += "$ " + summary + "\n" + result.out + "\n";
        program.post(toolResultMsg{call.Tool, summary, std::move(result.out), result.ok,
                                   std::move(result.auditErr)});
      }
      program.post(toolsDoneMsg{std::move(combined)});
    }).detach();
    return std::nullopt;
  });
}

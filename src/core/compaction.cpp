/*
 * Shrinks the history in two halves joined by a task. startCompaction puts the turn in its
 * compacting phase, stores the reason in compactWhy and asks for a summary of the records before
 * the last exchange; onCompactDone rebuilds the history when the answer arrives. compactWhy then
 * decides whether a waiting request is sent or the turn ends. The history is untouched until a
 * usable summary is in hand, so a failure has nothing to undo.
 */
#include "core/compaction.h"

#include <utility>

#include "core/requests.h"
#include "core/tokens.h"
#include "service/stream.h"
#include "state/budget.h"
#include "state/redact.h"
#include "text/utf8.h"

namespace {

constexpr std::string_view stepOutputStart = "Tool output:\n";

constexpr std::string_view summaryInstruction =
    "Write a summary of the conversation so far, for yourself to go on from in place of it: the "
    "task and its goal, what was done and found (files, commands and their results), the "
    "decisions made and what is left to do. Be brief, but keep every detail needed to go on. "
    "Reply with the summary alone.";

constexpr std::string_view summaryStart =
    "Summary of the conversation so far (it was compacted to fit the model's context window):\n\n";

// The text of a note: the program's own, in italics.
void note(App& app, std::string text) {
  addEntry(app, ChatMsg{.kind = MsgKind::assistant, .text = "_" + std::move(text) + "_"});
}

// A compaction that failed: the history stays as it was; the request that
// waited goes out as it is after a full window, and not at all after a
// refusal, whose error is told where its reply would have been.
Cmd compactionFailed(App& app, const std::string& why) {
  const std::string text = "error: the conversation could not be compacted: " +
                           maskKeyRuns(why, app.apiKey) + " — it is kept as it was";
  if (app.compactWhy == CompactWhy::full) {
    addEntry(app, ChatMsg{.kind = MsgKind::assistant, .text = text});
    app.turn.compacted();
    return doStream(app);
  }
  app.turn.end();
  // A reply entry still empty takes the error as its text, set before endReply so that the journal
  // gets it.
  if (app.liveReply >= 0 && app.liveReply < static_cast<int64_t>(app.msgs.size()) &&
      std::as_const(app.msgs)[static_cast<size_t>(app.liveReply)].text.empty()) {
    app.msgs.at(static_cast<size_t>(app.liveReply)).text = text;
    endReply(app);
    return {};
  }
  // The partial reply has to end first: while it is live, addEntry would put the error above it.
  endReply(app);
  addEntry(app, ChatMsg{.kind = MsgKind::assistant, .text = text});
  return {};
}

}  // namespace

// Tool output goes back under the role "user" as well, so its opening words tell it from a line
// the user sent.
size_t lastExchange(const std::vector<HistRec>& history) {
  for (size_t i = history.size(); i > 0; --i) {
    const HistRec& rec = history[i - 1];
    if (rec.role == "user" && !rec.content.starts_with(stepOutputStart)) return i - 1;
  }
  return history.size();
}

bool compactable(const App& app) {
  const size_t from = lastExchange(app.history);
  // Record 0 stays, so a last exchange at 1 leaves nothing between; at 3, records 1 and 2 can be
  // summarized.
  return from != app.history.size() && from > 1;
}

bool wantsCompaction(const App& app) {
  const int64_t size = contextSize(app);
  if (app.autoCompact <= 0 || size <= 0) return false;
  // With a window of 100000 and a share of 85, an estimate of 85000 is not yet over, and 85001 is.
  return static_cast<double>(promptEstimate(app)) * 100.0 >
         static_cast<double>(size) * static_cast<double>(app.autoCompact);
}

Cmd startCompaction(App& app, CompactWhy why, const std::string& focus) {
  app.turn.compact();
  app.compactWhy = why;
  // The last exchange is left out because onCompactDone keeps it word for word.
  std::vector<HistRec> older(app.history.begin(),
                             app.history.begin() + static_cast<std::ptrdiff_t>(lastExchange(app.history)));
  std::string ask(summaryInstruction);
  if (!utf8::trimSpace(focus).empty())
    ask += "\n\nKeep this especially in mind: " + std::string(utf8::trimSpace(focus));
  older.push_back(HistRec{"user", std::move(ask)});
  // The plain effort: the summary needs no extra instruction.
  std::string body = service::turnBody(older, modelRequestName(app.models, app.chosen.model),
                                       effortNameAt(1), app.projectNotes.message);
  return tea::task<Msg>(
      "compact",
      [body = std::move(body), settings = service::currentSettings(app.apiKey)](
          std::stop_token stop, const Cmd::Send& send) {
        service::Summary summary = service::summarize(body, settings, stop);
        if (stop.stop_requested()) return;
        send(CompactDoneMsg{std::move(summary.text), summary.toks, std::move(summary.error)});
      },
      [] { return Msg(CompactDoneMsg{.summary = "", .toks = 0, .error = "could not start the request"}); });
}

Cmd onCompactDone(App& app, const CompactDoneMsg& msg) {
  // A compaction stopped by esc changes nothing.
  if (app.turn.phase() != TurnPhase::compacting) return {};
  // Charged before the checks below, so a failed or empty summary still costs the tokens it
  // reports.
  deductTokens(app, msg.toks);
  const std::string_view summary = utf8::trimSpace(msg.summary);
  if (!msg.error.empty()) return compactionFailed(app, msg.error);
  if (summary.empty()) return compactionFailed(app, "the summary came back empty");

  const int64_t before = promptEstimate(app);
  const size_t from = lastExchange(app.history);
  // Copied out before cutBack drops all but record 0. Of seven records with the last exchange at
  // 5, records 1 to 4 give way to the summary and 5 and 6 follow it, leaving four.
  std::vector<HistRec> kept(app.history.begin() + static_cast<std::ptrdiff_t>(from),
                            app.history.end());
  // The cut and the records go into the session file too, so a resumed
  // session sends the compacted history.
  cutBack(app, 1, app.msgs.size());
  addRecord(app, HistRec{"user", std::string(summaryStart) + std::string(summary)});
  for (HistRec& rec : kept) addRecord(app, std::move(rec));
  const int64_t after = promptEstimate(app);
  // The count from the last request described the longer history, so the new estimate replaces it.
  app.ctxUsed = after;
  note(app, "── conversation compacted: the history went from about " + shortCount(before) +
                " to about " + shortCount(after) + " tokens ──");
  // After /compact no request is waiting, so the turn ends here; otherwise the one held back goes
  // out with the shorter history.
  if (app.compactWhy == CompactWhy::asked) {
    app.turn.end();
    return {};
  }
  app.turn.compacted();
  return doStream(app);
}

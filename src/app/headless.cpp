#include "app/headless.h"

#include <errno.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>
#include <vector>

#include "app/reply_stream.h"
#include "app/steps.h"
#include "core/requests.h"
#include "core/saves.h"
#include "core/tokens.h"
#include "service/title.h"
#include "state/budget.h"
#include "state/redact.h"
#include "tea/headless.h"
#include "tools/reaper.h"
#include "ui/safe_text.h"

namespace {

// Writes all of `bytes`; a reader that went away loses the rest, and the
// turn goes on.
void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// A message that makes the run fail: a failed request, or a reply that broke
// off before the service ended it.
bool failure(const Msg& msg) {
  if (std::holds_alternative<ErrMsg>(msg)) return true;
  const auto* done = std::get_if<StreamDone>(&msg);
  return done && !done->broken.empty();
}

std::string jsonLine(const nlohmann::ordered_json& event) {
  return event.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

// Follows the model after every message and writes what is new: the reply
// as it streams, tool runs, the program's notes and errors. It also answers
// a step that waits for confirmation and says when the turn is over.
class Reporter {
 public:
  // On a terminal the reply's controls are shown, not obeyed; JSON escapes
  // them anyway.
  // The first `seen` entries were there before the run (a resumed session's).
  // `apiKey` is written only as its mask.
  Reporter(const HeadlessRun& run, size_t seen, std::string apiKey, std::string limitText)
      : run_(run),
        apiKey_(std::move(apiKey)),
        limitText_(std::move(limitText)),
        outTerminal_(!run.json && ::isatty(run.outFd) == 1),
        replyOut_(outTerminal_, apiKey_),
        seen_(seen) {}

  Cmd updated(App& app, const Msg* msg) {
    const bool failed = msg && failure(*msg);
    if (failed) failed_ = true;
    // A note put above the reply in the same update (a failed save's) has
    // moved it down: it is still the reply followed.
    if (const auto* d = msg ? std::get_if<StreamDelta>(msg) : nullptr)
      if (reply_ >= 0 && app.liveReply >= reply_) {
        replyText_ += d->text;
        writeReply(replyOut_.feed(replyText_));
      }
    follow(app, failed);
    Cmd next;
    if (app.turn.confirm()) {
      next = answer(app);
      follow(app, false);
    }
    if (app.turn.busy() || app.turn.confirm()) return next;
    return tea::batch<Msg>({std::move(next), tea::quit<Msg>()});
  }

  // No message for the idle limit: a reply that streams nothing but
  // keep-alives is given up as broken off, with what it brought kept. A tool
  // step may take its time.
  Cmd idle(const App& app) {
    if (app.turn.phase() != TurnPhase::streaming) return {};
    std::string why = "no text came for " + std::to_string(run_.idleTimeout.count()) +
                      " s (--idle-timeout)";
    return tea::batch<Msg>(
        {tea::stop<Msg>("turn"),
         tea::run<Msg>([why = std::move(why)]() -> std::optional<Msg> {
           return Msg(StreamDone{.toks = 0, .broken = why});
         })});
  }

  // An ending signal: the turn stops as esc stops it, and the run ends.
  Cmd ending(App& app) {
    interrupted_ = true;
    Cmd stop = interruptTurn(app);
    follow(app, false);
    return tea::batch<Msg>({std::move(stop), tea::quit<Msg>()});
  }

  int status() const {
    if (interrupted_) return exitInterrupted;
    if (failed_) return exitServiceError;
    if (budget_) return exitBudget;
    if (auditFailed_) return exitAuditFailed;
    return exitDone;
  }

  void done(const App& app) {
    if (run_.json)
      writeAll(run_.outFd,
               jsonLine({{"type", "done"}, {"status", status()}, {"tokens", app.session.tokens}}));
  }

  void fail(const std::string& text) {
    failed_ = true;
    event("error", text);
  }

 private:
  // What the model has new since the last message.
  void follow(const App& app, bool failed) {
    if (reply_ >= 0) {
      // Entries put in while the reply streams go above it (a failed save's
      // note, say): they are new, and the reply moved down past them.
      const size_t at = replyIndex(app);
      for (auto i = static_cast<size_t>(reply_); i < at; ++i) entry(app, i, failed);
      reply_ = static_cast<int64_t>(at);
      seen_ = at + 1;
      if (app.liveReply != reply_) endReply(app, failed);
    }
    for (size_t i = seen_; i < app.msgs.size(); ++i) entry(app, i, failed);
    seen_ = app.msgs.size();
  }

  // Where the reply being written is now. Once it has ended, it is the
  // first entry from its old place on that holds what streamed; when none
  // does, its text was replaced where it stood (by an error, or by the word
  // that it brought no text), and nothing was put above it then.
  size_t replyIndex(const App& app) const {
    if (app.liveReply >= 0) return static_cast<size_t>(app.liveReply);
    for (auto j = static_cast<size_t>(reply_); j < app.msgs.size(); ++j)
      if (app.msgs[j].kind == MsgKind::assistant && app.msgs[j].text == replyText_) return j;
    return static_cast<size_t>(reply_);
  }

  // One entry not seen before: the start of a reply, a tool run or a note.
  void entry(const App& app, size_t i, bool failed) {
    const ChatMsg& e = app.msgs[i];
    if (static_cast<int64_t>(i) == app.liveReply) {
      reply_ = app.liveReply;
      replyText_ = e.text;
      replyOut_ = ReplyStream(outTerminal_, apiKey_);
      writeReply(replyOut_.feed(replyText_));
    } else if (e.kind == MsgKind::tool) {
      toolRun(e);
    } else if (e.kind == MsgKind::assistant && !e.text.empty()) {
      // A tool run that the audit log does not record is an error of the
      // run, not a remark: a script that relies on the log must learn of it.
      const bool unaudited = isAuditFailureNote(app, e.text);
      if (unaudited) auditFailed_ = true;
      note(e.text, failed || unaudited);
    }
  }

  void endReply(const App& app, bool failed) {
    writeReply(replyOut_.finish(replyText_));
    if (!run_.json && !replyEndsLine_) writeAll(run_.outFd, "\n");
    // The entry may have become a note since: the error that took an empty
    // reply's place, or the word that a reply brought no text.
    const auto i = static_cast<size_t>(reply_);
    if (i < app.msgs.size() && app.msgs[i].text != replyText_ && !app.msgs[i].text.empty())
      note(app.msgs[i].text, failed);
    reply_ = -1;
    replyText_.clear();
    replyEndsLine_ = true;
  }

  void writeReply(const std::string& piece) {
    if (piece.empty()) return;
    if (run_.json) {
      writeAll(run_.outFd, jsonLine({{"type", "delta"}, {"text", piece}}));
      return;
    }
    writeAll(run_.outFd, piece);
    replyEndsLine_ = piece.back() == '\n';
  }

  void toolRun(const ChatMsg& e) {
    if (run_.json) {
      writeAll(run_.outFd, jsonLine({{"type", "tool"},
                                     {"tool", masked(e.tool)},
                                     {"summary", masked(e.text)},
                                     {"ok", e.ok}}));
      return;
    }
    writeAll(run_.errFd,
             "$ " + ui::displaySafeLine(e.text, apiKey_) + (e.ok ? "  [ok]\n" : "  [failed]\n"));
  }

  void note(const std::string& text, bool failed) {
    if (text == limitText_) budget_ = true;
    event(failed ? "error" : "note", text);
  }

  // A note or an error: a JSON event, and an error also (and a note only)
  // as a line on standard error, where a script's log keeps it.
  void event(const char* type, const std::string& text) {
    const bool error = std::string_view(type) == "error";
    if (run_.json) writeAll(run_.outFd, jsonLine({{"type", type}, {"text", masked(text)}}));
    if (!run_.json || error)
      writeAll(run_.errFd, "velmar: " + ui::displaySafeLine(text, apiKey_) + "\n");
  }

  // A step that needs confirmation: run as if answered yes with --yes,
  // otherwise skipped whole with the model told so.
  Cmd answer(App& app) {
    if (run_.yes) return acceptStep(app);
    const ConfirmRequest& req = *app.turn.confirm();
    if (run_.json) {
      std::vector<std::string> calls;
      for (const auto& call : req.calls) calls.push_back(masked(call.summary()));
      writeAll(run_.outFd,
               jsonLine({{"type", "skipped"}, {"command", masked(req.shown)}, {"calls", calls}}));
    } else {
      writeAll(run_.errFd, "velmar: skipped, needs confirmation (--yes runs it): " +
                               ui::displaySafeLine(req.shown, apiKey_) + "\n");
    }
    return skipStep(app);
  }

  // JSON escapes controls itself; only the key is kept out.
  std::string masked(std::string_view text) const { return maskKeyRuns(text, apiKey_); }

  const HeadlessRun& run_;
  const std::string apiKey_;
  const std::string limitText_;  // the note that the day's budget is used up
  const bool outTerminal_;
  ReplyStream replyOut_;
  int64_t reply_ = -1;      // the entry of the reply being written
  std::string replyText_;   // its text as streamed
  bool replyEndsLine_ = true;
  size_t seen_ = 0;  // transcript entries already followed
  bool failed_ = false;
  bool budget_ = false;
  bool auditFailed_ = false;
  bool interrupted_ = false;
};

}  // namespace

int runHeadless(App& app, const HeadlessRun& run) {
  Reporter reporter(run, app.msgs.size(), app.apiKey, budgetNote(app));
  tea::Headless<App, Msg>::Hooks hooks;
  // What the hooks change outside an update (a skipped step, an interrupted
  // turn) is saved like what an update changes.
  hooks.updated = [&](App& a, const Msg* msg) {
    return tea::batch<Msg>({reporter.updated(a, msg), takeSaves(a)});
  };
  hooks.ending = [&](App& a, int) { return tea::batch<Msg>({reporter.ending(a), takeSaves(a)}); };
  // Whatever a tool started ends with the run, not after it.
  hooks.onEnd = [] { endToolProcesses(); };
  hooks.quietAfter = run.idleTimeout;
  hooks.quiet = [&](App& a) { return reporter.idle(a); };
  tea::Headless<App, Msg> loop(app, std::move(hooks));
  // A script has no use for a session title, so none is asked for.
  app.session.titleStarted = true;
  const auto err = loop.run([&](App& a) {
    return tea::batch<Msg>({sendText(a, run.request), takeSaves(a)});
  });
  if (err) reporter.fail(*err);
  reporter.done(app);
  // A task that did not stop in time may still use what destructors free.
  if (loop.tasksLeft() > 0) tea::endProcess(reporter.status());
  return reporter.status();
}

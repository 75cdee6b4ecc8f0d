#include "core/requests.h"

#include <stop_token>
#include <utility>
#include <variant>

#include "core/compaction.h"
#include "core/tokens.h"
#include "service/stream.h"
#include "service/title.h"
#include "state/budget.h"
#include "state/catalog.h"
#include "state/redact.h"

namespace {

// What a request's task sends, as messages of the program.
service::Sink reportTo(const Cmd::Send& send) {
  return [&send](service::Report report) { send(reportMsg(std::move(report))); };
}

}  // namespace

Msg reportMsg(service::Report report) {
  return std::visit([](auto&& m) { return Msg(std::move(m)); }, std::move(report));
}

Cmd doStream(const App& app) {
  // The body (with the model and effort chosen now) and the settings are
  // values of the command; nothing the loop changes later reaches the task.
  return tea::task<Msg>(
      "turn",
      [body = service::turnBody(app.history, modelRequestName(app.models, app.chosen.model),
                                effortNameAt(app.chosen.effort), app.projectNotes.message),
       settings = service::currentSettings(app.apiKey)](std::stop_token stop,
                                                        const Cmd::Send& send) {
        try {
          service::streamTurn(body, settings, reportTo(send), stop);
        } catch (...) {
          // Sending the final message is the request's last act, so this is
          // reached only before it.
          send(ErrMsg{"the request failed unexpectedly"});
        }
      },
      [] { return Msg(ErrMsg{"could not start the request"}); });
}

Cmd genTitle(const App& app, std::string text) {
  // Naming the session is best effort: a failure, even to start, stays silent.
  return tea::task<Msg>(
      "title", [text = std::move(text), model = modelRequestName(app.models, app.chosen.model),
                settings = service::currentSettings(app.apiKey)](std::stop_token stop,
                                                                 const Cmd::Send& send) {
        service::nameSession(text, model, settings, reportTo(send), stop);
      });
}

std::string projectNotesNote(const ProjectNotes& notes, bool again) {
  std::string text;
  if (!notes.files.empty()) {
    text = again ? "project instructions read again:" : "project instructions:";
    for (size_t i = 0; i < notes.files.size(); ++i)
      text += (i == 0 ? " `" : ", `") + notes.files[i] + "`";
  } else if (again) {
    text = "project instructions: none now";
  }
  for (const std::string& problem : notes.problems) text += (text.empty() ? "" : "; ") + problem;
  return text.empty() ? "" : "_" + text + "._";
}

void refreshProjectNotes(App& app) {
  ProjectNotes now = readProjectNotes(app.workDir, app.dataDir, app.apiKey);
  if (now == app.projectNotes) return;
  app.projectNotes = std::move(now);
  addEntry(app, ChatMsg{.kind = MsgKind::assistant, .text = projectNotesNote(app.projectNotes, true)});
}

Cmd sendText(App& app, const std::string& text) {
  if (budgetLeft(app) <= 0) {
    app.screen = Screen::chat;
    app.selCard = -1;
    ChatMsg note;
    note.kind = MsgKind::assistant;
    note.text = budgetNote(app);
    addEntry(app, std::move(note));
    return {};
  }
  refreshProjectNotes(app);
  // A key typed or pasted into the line goes to the service masked, as the
  // screen and the files show it.
  const std::string sent = maskKeyRuns(text, app.apiKey);
  addRecord(app, {"user", sent});
  addEntry(app, ChatMsg{.kind = MsgKind::user, .text = text});
  if (sent != text && !app.keyMaskNoted) {
    app.keyMaskNoted = true;
    addEntry(app, ChatMsg{.kind = MsgKind::assistant, .text = keyMaskedNote});
  }
  startReply(app);
  app.turn.send();
  app.screen = Screen::chat;
  app.selCard = -1;
  app.selectFirstCard = false;
  app.meter.streamed = 0;
  app.scroll = 0;
  app.lastUser = text;
  app.compactRetried = false;

  // A prompt that would fill the model's window is compacted first.
  Cmd stream = wantsCompaction(app) && compactable(app)
                   ? startCompaction(app, CompactWhy::full)
                   : doStream(app);
  if (!app.session.startTitle()) return stream;
  std::vector<Cmd> both;
  both.push_back(std::move(stream));
  both.push_back(genTitle(app, sent));
  return tea::batch<Msg>(std::move(both));
}

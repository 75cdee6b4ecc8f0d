/*
 * Keeps the transcript and the history in step with the session journal, when there is one. A
 * reply spans two calls: startReply marks its entry in liveReply, and endReply journals the text
 * as it then stands and clears the mark. Entries added in between go above it.
 */
#include "core/app.h"

#include <atomic>
#include <utility>

namespace {

bool replyLive(const App& app) {
  return app.liveReply >= 0 && app.liveReply < static_cast<int64_t>(app.msgs.size());
}

}  // namespace

void addEntry(App& app, ChatMsg entry) {
  // Entries go into the file in the order they stand: this one goes above
  // the streaming reply, which is written when it ends.
  if (app.session.journal) app.session.journal->entry(entry);
  if (!replyLive(app)) {
    app.msgs.push_back(std::move(entry));
    return;
  }
  app.msgs.insert(std::as_const(app.msgs).begin() + app.liveReply, std::move(entry));
  // The insert pushed the reply down by one: with liveReply at 4, the new entry takes 4 and the
  // reply is now 5.
  app.liveReply += 1;
}

void addRecord(App& app, HistRec rec) {
  if (app.session.journal) app.session.journal->record(rec, app);
  app.history.push_back(std::move(rec));
}

void startReply(App& app) {
  app.msgs.push_back(ChatMsg{.kind = MsgKind::assistant});
  app.liveReply = static_cast<int64_t>(app.msgs.size()) - 1;
}

void endReply(App& app) {
  if (replyLive(app) && app.session.journal)
    app.session.journal->entry(std::as_const(app.msgs)[static_cast<size_t>(app.liveReply)]);
  app.liveReply = -1;
}

void cutBack(App& app, size_t history, size_t entries) {
  if (app.history.size() > history) app.history.resize(history);
  if (app.msgs.size() > entries) app.msgs.resize(entries);
  // The journal gets the sizes after the cut, so a list already shorter than asked is recorded at
  // its real length.
  if (app.session.journal) app.session.journal->cut(app.history.size(), app.msgs.size());
}

uint64_t nextTranscriptStamp() {
  static std::atomic<uint64_t> counter{0};
  return ++counter;
}

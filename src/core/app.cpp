#include "core/app.h"

#include <atomic>
#include <utility>

std::string startDir;

void addEntry(App& app, ChatMsg entry) {
  const auto n = static_cast<int64_t>(app.msgs.size());
  if (app.liveReply < 0 || app.liveReply >= n) {
    app.msgs.push_back(std::move(entry));
    return;
  }
  app.msgs.insert(std::as_const(app.msgs).begin() + app.liveReply, std::move(entry));
  app.liveReply += 1;
}

std::string toolCall::summary() const {
  if (Tool == "list") return "list " + Path;
  if (Tool == "read") return "read " + Path;
  if (Tool == "write") return "write " + Path;
  return command();
}

uint64_t nextTranscriptStamp() {
  static std::atomic<uint64_t> counter{0};
  return ++counter;
}

#include "app/session.h"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "app/line_text.h"
#include "app/prompt.h"
#include "app/save_report.h"
#include "core/saves.h"
#include "state/catalog.h"
#include "state/config.h"
#include "state/session_file.h"
#include "tools/runner.h"
#include "ui/safe_text.h"

namespace {

using namespace sessionlog;

int64_t millisOf(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// A line of the session's file as the update leaves it: the record itself,
// turned into text only as it is written, or a line made already (the
// header).
using Line = std::variant<HistRec, ChatMsg, Title, Cut, std::string>;

// The session's file as the save queue holds it: only the queue's jobs, one
// at a time, touch it.
struct JournalFile {
  Writer writer;
};

SaveResult appendLine(Writer& writer, const std::string& made, const std::string&) {
  return writer.append(made);
}

// A record's line goes to the file in pieces, never whole in memory.
template <class Record>
SaveResult appendLine(Writer& writer, const Record& rec, const std::string& apiKey) {
  return writer.append([&](const PutPiece& piece) { writeLine(rec, apiKey, piece); });
}

// Writes `lines` to `file`, one write each, making the file first (headed by
// `header`) when it is not open yet and `create` names the session's data
// folder: a file that could not be made is tried again with the next lines.
// Reports the first failure or that all went in; nothing when there was no
// file to write to.
std::optional<Msg> writeLines(JournalFile& file, const std::optional<std::string>& create,
                              const Header& header, const std::vector<Line>& lines,
                              const std::string& apiKey) {
  if (create && !file.writer.isOpen()) {
    auto [writer, opened] = Writer::create(*create, header.id, encodeHeader(header, apiKey));
    file.writer = std::move(writer);
    if (!opened.ok()) return Msg(SavedMsg{std::move(opened)});
    // A new file: no other copy can have it yet.
    file.writer.claim();
  }
  if (!file.writer.isOpen()) return std::nullopt;
  std::optional<SaveResult> failure;
  const auto written = [&failure](SaveResult r) {
    if (!r.ok() && !failure) failure = std::move(r);
  };
  for (const Line& line : lines)
    std::visit([&](const auto& rec) { written(appendLine(file.writer, rec, apiKey)); }, line);
  if (failure) return Msg(SavedMsg{std::move(*failure)});
  // The short note of a failure going in does not show that the file takes
  // lines again (a disk with a little room left): it would have the next
  // failure told anew.
  if (std::all_of(lines.begin(), lines.end(), [](const Line& line) {
        const auto* entry = std::get_if<ChatMsg>(&line);
        return entry && isSaveFailureNote(*entry);
      }))
    return std::nullopt;
  return Msg(SavedMsg{SaveResult{.path = file.writer.path(), .error = {}}});
}

// Keeps the session's lines in its file. An update adds lines; when it is
// over, they go to the file in one save off the loop, in the session file's
// queue. A new session's file is made when its first line is sent; what came
// before waits in memory until then.
class Journal : public SessionSink {
 public:
  // A new session, not yet in a file (it will be in the data folder
  // `dataDir`). Every line keeps `apiKey` masked.
  Journal(Header header, std::string apiKey, std::string dataDir)
      : apiKey_(std::move(apiKey)),
        dataDir_(std::move(dataDir)),
        path_(sessionPath(dataDir_, header.id)),
        header_(std::move(header)) {}
  // A stored session whose file is open, or could not be opened (`opened`).
  // It is never made anew.
  Journal(Writer writer, SaveResult opened, std::string apiKey)
      : apiKey_(std::move(apiKey)), path_(opened.path), started_(true) {
    file_->writer = std::move(writer);
    if (!opened.ok()) openFailure_ = std::move(opened);
  }

  void record(const HistRec& rec, const App& app) override {
    put(rec);
    if (!started_ && rec.role == "user") start(app.models, app.chosen);
  }
  void entry(const ChatMsg& e) override { put(e); }
  void title(const std::string& text) override { put(Title{text}); }
  void cut(size_t history, size_t entries) override {
    put(Cut{static_cast<int64_t>(history), static_cast<int64_t>(entries)});
  }

  void report(App& app) override {
    // Told first: the note it adds is a line of the session too.
    if (openFailure_) reportSave(app, *std::exchange(openFailure_, std::nullopt));
    if (pending_.empty()) return;
    std::optional<std::string> create;
    if (!dataDir_.empty()) create = dataDir_;
    queueSaveReporting(app, path_,
                       [file = file_, create = std::move(create), header = header_,
                        lines = std::exchange(pending_, {}), apiKey = apiKey_] {
                         return writeLines(*file, create, header, lines, apiKey);
                       });
  }

 private:
  template <class Record>
  void put(Record&& rec) {
    (started_ ? pending_ : waiting_).emplace_back(std::forward<Record>(rec));
  }

  // The first line was sent: the file is to be made, headed by the session
  // as it stands now, and what waited goes in.
  void start(const std::vector<ModelEntry>& models, const Choice& chosen) {
    started_ = true;
    header_.model = std::string(models[static_cast<size_t>(chosen.model) % models.size()].request);
    header_.effort = std::string(efforts[static_cast<size_t>(chosen.effort) % efforts.size()].name);
    for (Line& line : std::exchange(waiting_, {})) pending_.push_back(std::move(line));
  }

  const std::string apiKey_;
  const std::string dataDir_;
  const std::string path_;
  Header header_;
  std::shared_ptr<JournalFile> file_ = std::make_shared<JournalFile>();
  bool started_ = false;
  std::vector<Line> waiting_;  // lines before the first one sent
  std::vector<Line> pending_;  // lines of this update
  std::optional<SaveResult> openFailure_;
};

struct Stored {
  std::string id;
  Header header;
};

// The stored sessions whose header can be read, newest first.
std::vector<Stored> storedSessions(const std::string& dataDir) {
  std::vector<Stored> out;
  for (std::string& id : storedIDs(dataDir))
    if (auto h = loadHeader(dataDir, id)) out.push_back({std::move(id), std::move(*h)});
  std::sort(out.begin(), out.end(), [](const Stored& a, const Stored& b) {
    return a.header.startMs != b.header.startMs ? a.header.startMs > b.header.startMs
                                                : a.id > b.id;
  });
  return out;
}

// The id that `which` names, or the message saying why none.
std::pair<std::string, std::string> pickID(const std::string& dataDir, const std::string& which,
                                           const std::string& dir, std::string_view apiKey) {
  if (which.empty()) {
    for (const Stored& s : storedSessions(dataDir))
      if (s.header.dir == dir) return {s.id, ""};
    return {"", fmt::format("velmar: no saved session was started in {} (velmar --sessions lists "
                            "them)",
                            ui::displaySafeLine(dir, apiKey))};
  }
  const std::string prefix = linetext::lowerAscii(which);
  std::vector<std::string> matches;
  if (prefix.size() <= 12 && prefix.find_first_not_of("0123456789abcdef") == std::string::npos)
    for (std::string& id : storedIDs(dataDir))
      if (id.starts_with(prefix)) matches.push_back(std::move(id));
  if (matches.size() == 1) return {matches.front(), ""};
  if (matches.empty())
    return {"", fmt::format("velmar: no saved session has the id '{}' (velmar --sessions lists "
                            "them)",
                            ui::displaySafeLine(which, apiKey))};
  std::sort(matches.begin(), matches.end());
  return {"", fmt::format("velmar: '{}' begins the ids of {} sessions ({}); give more of the id",
                          prefix, matches.size(), fmt::join(matches, ", "))};
}

}  // namespace

void keepSession(App& app) {
  app.session.file = sessionPath(app.dataDir, app.session.id);
  app.session.journal = std::make_shared<Journal>(Header{.id = app.session.id,
                                                         .startMs = millisOf(app.session.start),
                                                         .dir = app.workDir,
                                                         .model = {},
                                                         .effort = {}},
                                                  app.apiKey, app.dataDir);
  // The records already there (the system prompt) wait for the first line.
  for (const HistRec& rec : app.history) app.session.journal->record(rec, app);
}

Found findSession(const std::string& dataDir, const std::string& which, const std::string& dir,
                  std::string_view apiKey) {
  Found found;
  const auto [id, error] = pickID(dataDir, which, dir, apiKey);
  if (id.empty()) {
    found.error = error;
    return found;
  }
  Loaded loaded = loadSession(dataDir, id);
  if (!loaded.session) {
    found.error = fmt::format("velmar: session {} cannot be resumed: {} ({})", id, loaded.error,
                              sessionPath(dataDir, id));
    return found;
  }
  auto [writer, opened] =
      Writer::reopen(dataDir, id, encodeHeader(loaded.session->header, std::string(apiKey)));
  if (opened.ok() && !writer.claim()) {
    found.error = fmt::format(
        "velmar: session {} is in use: {} (end that one first, or start a new session)", id,
        inUse);
    return found;
  }
  found.session = std::move(loaded.session);
  found.writer = std::move(writer);
  found.opened = std::move(opened);
  return found;
}

void resumeSession(App& app, Found found) {
  const Session& session = *found.session;
  app.screen = Screen::chat;
  app.msgs = session.entries;
  app.history = session.history;
  // Whatever the file held, the conversation opens with the system prompt.
  if (app.history.empty() || app.history.front().role != "system")
    app.history.insert(app.history.begin(), HistRec{"system", std::string(systemPrompt)});
  app.session.id = session.header.id;
  app.session.start =
      std::chrono::system_clock::time_point(std::chrono::milliseconds(session.header.startMs));
  app.session.title = session.title;
  app.session.titleStarted = !session.title.empty();
  app.session.tokens = session.tokens;
  // /retry asks the last line sent again; a /run echo is not one.
  for (auto it = session.entries.rbegin(); it != session.entries.rend(); ++it)
    if (it->kind == MsgKind::user && !it->text.starts_with('/')) {
      app.lastUser = it->text;
      break;
    }
  app.session.file = sessionPath(app.dataDir, app.session.id);
  app.session.journal = std::make_shared<Journal>(std::move(found.writer), std::move(found.opened),
                                                  app.apiKey);
}

std::string sessionList(const std::string& dataDir, size_t limit) {
  std::string out;
  const std::vector<Stored> stored = storedSessions(dataDir);
  for (size_t i = 0; i < stored.size() && i < limit; ++i) {
    const Stored& s = stored[i];
    const Loaded loaded = loadSession(dataDir, s.id);
    const std::string title = loaded.session ? loaded.session->title : "";
    const int64_t tokens = loaded.session ? loaded.session->tokens : 0;
    const auto start = std::chrono::system_clock::time_point(std::chrono::milliseconds(s.header.startMs));
    out += fmt::format("{}\t{}\t{}\t{}\t{}\n", s.id, localStamp(start),
                       ui::displaySafeLine(s.header.dir), ui::displaySafeLine(title), tokens);
  }
  return out;
}

std::string localStamp(std::chrono::system_clock::time_point t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  if (!localtime_r(&secs, &tm)) return "";
  char buf[32];
  if (std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm) == 0) return "";
  return buf;
}

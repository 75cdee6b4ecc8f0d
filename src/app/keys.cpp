#include "app/keys.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "app/confirm.h"
#include "app/line_text.h"
#include "app/slash.h"
#include "app/steps.h"
#include "core/requests.h"
#include "core/saves.h"
#include "service/title.h"
#include "state/catalog.h"
#include "state/config.h"
#include "state/history_file.h"
#include "term/input.h"
#include "text/utf8.h"

using linetext::firstMatchingCmd;
using linetext::firstWord;
using linetext::lowerAscii;
using linetext::startsWith;
using utf8::trimSpace;

namespace {

// Up as far as the last frame's transcript reaches.
void scrollUp(App& app, int64_t n) {
  app.scroll = std::clamp<int64_t>(app.scroll + n, 0, app.lastFrame.scrollMost);
}

void scrollDown(App& app, int64_t n) {
  app.scroll = std::max<int64_t>(app.scroll - n, 0);
}

// The slash panel follows the line's start: only a line that begins with
// "/" is handed to it, so a long line costs nothing here.
const std::string& slashText(const EditLine& line) {
  static const std::string none;
  return line.startsWith('/') ? line.str() : none;
}

// A line taken from the input (sent or run as a command) is kept for ctrl+p,
// in this run and in the history file for later ones.
void remember(App& app, const std::string& line) {
  app.inputs.remember(historyLine(line, app.apiKey));
  queueSave(app, dataPath(app.dataDir, historyFile),
            [dataDir = app.dataDir, line, key = app.apiKey] {
              return appendHistory(dataDir, line, key);
            });
}

// The keys both input lines share: the cursor and editing keys (the panel
// follows the line as for typing, or for backspace when text was removed;
// a space closes it) and walking through the lines sent before. False for
// any other key.
bool editLine(App& app, EditLine& line, const tea::KeyMsg& key) {
  const std::string& t = key.type;
  if (t == term::pasteRefusedType) {
    addEntry(app, ChatMsg{.kind = MsgKind::assistant,
                          .text = "_paste refused: more than " +
                                  std::to_string(term::pasteMost >> 20) + " MB._"});
    return true;
  }
  if (t == "ctrl+p" || t == "ctrl+n") {
    if (app.inputs.walk(line, t == "ctrl+p")) app.slash.typed(slashText(line));
    return true;
  }
  switch (app.inputs.edit(line, key)) {
    case LineEdit::none:
      return false;
    case LineEdit::moved:
      return true;
    case LineEdit::cut:
      if (line.empty())
        app.slash.close();
      else
        app.slash.cut(slashText(line));
      return true;
    case LineEdit::typed:
      if (t == " ")
        app.slash.close();
      else
        app.slash.typed(slashText(line));
      return true;
  }
  return false;
}

// ctrl+r, and every key while its search runs: the search takes the key,
// and when it ends the line becomes the match taken or what it was. False
// when the key is still to be handled as usual: one that is no part of a
// search, or one that ended it by taking the match (all but enter and esc).
bool searchKey(App& app, EditLine& line, const tea::KeyMsg& key) {
  HistorySearch& search = app.inputs.search;
  const std::vector<std::string>& lines = app.inputs.recall.lines();
  if (!search.active) {
    if (key.type != "ctrl+r") return false;
    search.start(line);
    app.slash.close();
    return true;
  }
  const SearchStep step = search.update(lines, key);
  if (step == SearchStep::searching) return true;
  line = search.finish(lines, step);
  app.slash.typed(slashText(line));
  return step == SearchStep::restore || key.type == "enter";
}

Cmd homeEnter(App& app) {
  if (app.inputs.continueLine(app.inputs.home)) return {};
  const std::string t = app.inputs.chips.expand(trimSpace(app.inputs.home));
  if (t.empty()) return {};
  remember(app, t);
  app.inputs.home.clear();
  app.slash.close();
  if (!startsWith(t, "/")) return sendText(app, t);
  const std::string w = lowerAscii(firstWord(t));
  if (isExactCmd(w)) return runCmd(app, t);
  if (auto row = firstMatchingCmd(w)) return runCmd(app, *row);
  return runCmd(app, t);
}

Cmd chatEnter(App& app) {
  if (app.inputs.continueLine(app.inputs.chat)) return {};
  if (app.slash.shown) {
    const std::string query = app.slash.query;
    const std::string typed(trimSpace(app.inputs.chat));
    if (trimSpace(query).find(' ') != std::string_view::npos) {
      remember(app, typed);
      app.inputs.chat.clear();
      app.slash.close();
      return runCmd(app, query);
    }
    const auto row = firstMatchingCmd(lowerAscii(query));
    app.slash.close();
    if (!row) return {};
    remember(app, typed);
    app.inputs.chat.clear();
    return runCmd(app, *row);
  }
  const std::string t = app.inputs.chips.expand(trimSpace(app.inputs.chat));
  if (t.empty()) return sendQueued(app);
  // A line sent while a turn runs waits for it to end; a command runs now.
  if (app.turn.busy() && !startsWith(t, "/")) {
    remember(app, t);
    app.inputs.queued.push_back(t);
    app.inputs.chat.clear();
    app.slash.close();
    return {};
  }
  if (app.turn.busy()) return {};
  remember(app, t);
  app.inputs.chat.clear();
  app.slash.close();
  return startsWith(t, "/") ? runCmd(app, t) : sendText(app, t);
}

// alt+↑ takes the last queued line back into the input, before what is
// typed there.
void takeBackQueued(App& app) {
  if (app.inputs.queued.empty()) return;
  std::string line = std::move(app.inputs.queued.back());
  app.inputs.queued.pop_back();
  EditLine& input = app.inputs.chat;
  const size_t at = line.size();
  if (!input.empty()) line += "\n" + input.str();
  input = line;
  input.setCursor(at);
  app.slash.close();
}

void drivePicker(App& app, const tea::KeyMsg& key) {
  const bool effort = app.pickers.open == Picker::effort;
  const std::optional<int64_t> row = app.pickers.key(key.type, app.models);
  if (!row) return;
  std::string text;
  if (effort) {
    app.chosen.effort = *row;
    const auto& e = efforts[static_cast<size_t>(*row)];
    text = "effort → **" + std::string(e.name) + "** · " + std::string(e.desc);
  } else {
    app.chosen.model = *row;
    const auto& m = app.models[static_cast<size_t>(*row)];
    text = "model → **" + std::string(m.shown) + "** · " + std::string(m.desc);
  }
  addEntry(app, ChatMsg{.kind = MsgKind::assistant, .text = std::move(text)});
  queueSave(
      app, dataPath(app.dataDir, configFile),
      [dataDir = app.dataDir, which = effort ? Pref::effort : Pref::model, models = app.models,
       chosen = app.chosen] { return savePrefs(dataDir, which, models, chosen); });
}

void setSelectedExpanded(App& app, bool open) {
  const std::vector<std::string>& keys = app.lastFrame.cardKeys();
  if (app.selCard >= 0 && app.selCard < static_cast<int64_t>(keys.size()))
    app.expanded[keys[static_cast<size_t>(app.selCard)]] = open;
}

}  // namespace

Cmd homeKey(App& app, const tea::KeyMsg& key) {
  if (searchKey(app, app.inputs.home, key)) return {};
  const std::string& t = key.type;
  if (t == "ctrl+c" || t == "esc") return quitTurn(app);
  if (t == "ctrl+z") return tea::suspend<Msg>();
  if (t == "enter") return homeEnter(app);
  editLine(app, app.inputs.home, key);
  return {};
}

Cmd chatKey(App& app, const tea::KeyMsg& key) {
  if (app.turn.confirm()) return confirmKey(app, key);
  if (app.pickers.open != Picker::none) {
    drivePicker(app, key);
    return {};
  }
  if (searchKey(app, app.inputs.chat, key)) return {};
  const std::string& t = key.type;
  if (t == "ctrl+c") return quitTurn(app);
  if (t == "ctrl+z") return tea::suspend<Msg>();
  if (t == "enter") return chatEnter(app);
  if (t == "up" && key.alt) {
    takeBackQueued(app);
    return {};
  }
  if (editLine(app, app.inputs.chat, key)) return {};
  if (t == "tab" || t == "shift+tab") {
    const auto n = static_cast<int64_t>(app.lastFrame.cardKeys().size());
    if (n > 0) app.selCard = (t == "tab" ? app.selCard + 1 : app.selCard + n - 1) % n;
  } else if (t == "ctrl+l") {
    // A running turn belongs to the conversation being cleared.
    Cmd stop = stopTurn(app);
    cutBack(app, 1, 0);
    app.selCard = -1;
    app.scroll = 0;
    return stop;
  } else if (t == "esc") {
    // With the slash panel closed, esc stops a running turn.
    if (!app.slash.shown && app.turn.busy()) return interruptTurn(app);
    app.slash.close();
    app.slash.query.clear();
  } else if (t == "up") {
    scrollUp(app, 1);
  } else if (t == "down") {
    scrollDown(app, 1);
  } else if (t == "pgup") {
    scrollUp(app, 10);
  } else if (t == "pgdown") {
    scrollDown(app, 10);
  } else if (t == "home") {
    scrollUp(app, app.lastFrame.scrollMost);
  } else if (t == "end") {
    app.scroll = 0;
  } else if (t == "left") {
    setSelectedExpanded(app, false);
  } else if (t == "right") {
    setSelectedExpanded(app, true);
  }
  return {};
}

Cmd sendQueued(App& app) {
  if (app.inputs.queued.empty() || app.turn.phase() != TurnPhase::idle) return {};
  std::string line = std::move(app.inputs.queued.front());
  app.inputs.queued.erase(app.inputs.queued.begin());
  return sendText(app, line);
}

void chatMouse(App& app, const tea::MouseMsg& mouse) {
  if (app.screen != Screen::chat) return;
  if (mouse.button == "wheel up") scrollUp(app, 3);
  if (mouse.button == "wheel down") scrollDown(app, 3);
  // The frame under the pointer tags each card's rows with the card's key.
  if (mouse.action == tea::MouseAction::press && mouse.button == "left" && !mouse.rowTag.empty()) {
    bool& open = app.expanded[mouse.rowTag];
    open = !open;
  }
}

#include "app/keys.h"

#include <algorithm>
#include <vector>

#include "app/confirm.h"
#include "app/line_text.h"
#include "app/save_report.h"
#include "app/slash.h"
#include "app/steps.h"
#include "core/requests.h"
#include "service/turn.h"
#include "state/catalog.h"
#include "state/config.h"
#include "state/history_file.h"
#include "text/utf8.h"
#include "ui/chat.h"
#include "ui/layout.h"

using linetext::dropLastChar;
using linetext::dropLastWord;
using linetext::firstMatchingCmd;
using linetext::firstWord;
using linetext::lowerAscii;
using linetext::startsWith;
using utf8::trimSpace;

namespace {

bool isRunes(const tea::KeyMsg& key) {
  return key.type == tea::keyRunes;
}

void scrollUp(App& app, int64_t n) {
  app.scroll += n;
  app.scroll = ui::clampScroll(app);
}

void scrollDown(App& app, int64_t n) {
  app.scroll = std::max<int64_t>(app.scroll - n, 0);
}

// Typed characters, shared by both input lines: the panel follows whether the
// line begins with "/".
void typeInto(App& app, EditLine& line, const std::string& text) {
  line += text;
  if (startsWith(line, "/")) {
    app.showSlash = true;
    app.slashQ = line;
  } else {
    app.showSlash = false;
  }
}

// A line taken from the input (sent or run as a command) is kept for ctrl+p,
// in this run and in the history file for later ones.
void remember(App& app, const std::string& line) {
  app.recall.reset(withLine(app.recall.lines(), historyLine(line, app.apiKey)));
  reportSave(app, appendHistory(line, app.apiKey));
}

// The edits both input lines share: clearing and dropping the last word
// (the panel follows as for backspace), and walking through the lines sent
// before (the panel follows as for typing). False for any other key.
bool editLine(App& app, EditLine& line, const std::string& key) {
  if (key == "ctrl+u" || key == "ctrl+w") {
    if (key == "ctrl+u")
      line.clear();
    else
      line.cutEnd(dropLastWord);
    if (startsWith(line, "/"))
      app.slashQ = line;
    else
      app.showSlash = false;
    return true;
  }
  if (key == "ctrl+p" || key == "ctrl+n") {
    if (auto recalled = key == "ctrl+p" ? app.recall.older(line) : app.recall.newer()) {
      line.clear();
      typeInto(app, line, *recalled);
    }
    return true;
  }
  return false;
}

Cmd homeEnter(App& app) {
  const std::string t(trimSpace(app.homeIn));
  if (t.empty()) return {};
  remember(app, t);
  app.homeIn.clear();
  app.showSlash = false;
  if (!startsWith(t, "/")) return sendText(app, t);
  const std::string w = lowerAscii(firstWord(t));
  if (isExactCmd(w)) return runCmd(app, t);
  if (auto row = firstMatchingCmd(w)) return runCmd(app, *row);
  return runCmd(app, t);
}

Cmd chatEnter(App& app) {
  if (app.showSlash) {
    const std::string query = app.slashQ;
    const std::string typed(trimSpace(app.input));
    if (trimSpace(query).find(' ') != std::string_view::npos) {
      remember(app, typed);
      app.input.clear();
      app.showSlash = false;
      return runCmd(app, query);
    }
    const auto row = firstMatchingCmd(lowerAscii(query));
    app.showSlash = false;
    if (!row) return {};
    remember(app, typed);
    app.input.clear();
    return runCmd(app, *row);
  }
  const std::string t(trimSpace(app.input));
  if (t.empty() || app.busy) return {};
  remember(app, t);
  app.input.clear();
  app.showSlash = false;
  return startsWith(t, "/") ? runCmd(app, t) : sendText(app, t);
}

void drivePicker(App& app, const tea::KeyMsg& key) {
  const bool effort = app.picker == Picker::effort;
  const int64_t n =
      effort ? static_cast<int64_t>(efforts.size()) : static_cast<int64_t>(models.size());
  if (key.type == "up") {
    if (app.pickSel > 0) app.pickSel -= 1;
  } else if (key.type == "down") {
    if (app.pickSel < n - 1) app.pickSel += 1;
  } else if (key.type == "enter") {
    const int64_t row = std::clamp<int64_t>(app.pickSel, 0, n - 1);
    std::string text;
    if (effort) {
      app.chosen.effort = row;
      const auto& e = efforts[static_cast<size_t>(row)];
      text = "effort → **" + std::string(e.name) + "** · " + std::string(e.desc);
    } else {
      app.chosen.model = row;
      const auto& m = models[static_cast<size_t>(row)];
      text = "model → **" + std::string(m.shown) + "** · " + std::string(m.desc);
    }
    addEntry(app, ChatMsg{.kind = MsgKind::assistant, .text = std::move(text)});
    reportSave(app, savePrefs(effort ? Pref::effort : Pref::model, app.chosen));
    app.picker = Picker::none;
  } else if (key.type == "esc") {
    app.picker = Picker::none;
  }
}

void setSelectedExpanded(App& app, bool open) {
  const auto keys = ui::cards(app);
  if (app.selCard >= 0 && app.selCard < static_cast<int64_t>(keys.size()))
    app.expanded[keys[static_cast<size_t>(app.selCard)]] = open;
}

}  // namespace

Cmd homeKey(App& app, const tea::KeyMsg& key) {
  const std::string& t = key.type;
  if (t == "ctrl+c" || t == "esc") return tea::quit<Msg>();
  if (t == "ctrl+z") return tea::suspend<Msg>();
  if (t == "enter") return homeEnter(app);
  if (editLine(app, app.homeIn, t)) return {};
  if (t == "backspace") {
    app.homeIn.cutEnd(dropLastChar);
    if (startsWith(app.homeIn, "/"))
      app.slashQ = app.homeIn;
    else
      app.showSlash = false;
  } else if (t == " ") {
    app.homeIn += ' ';
    app.showSlash = false;
  } else if (isRunes(key)) {
    typeInto(app, app.homeIn, key.runes);
  }
  return {};
}

Cmd chatKey(App& app, const tea::KeyMsg& key) {
  if (app.confirm) return confirmKey(app, key);
  if (app.picker != Picker::none) {
    drivePicker(app, key);
    return {};
  }
  const std::string& t = key.type;
  if (t == "ctrl+c") return tea::quit<Msg>();
  if (t == "ctrl+z") return tea::suspend<Msg>();
  if (t == "enter") return chatEnter(app);
  if (editLine(app, app.input, t)) return {};
  if (t == "tab" || t == "shift+tab") {
    const auto n = static_cast<int64_t>(ui::cards(app).size());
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
    if (!app.showSlash && app.busy) return interruptTurn(app);
    app.showSlash = false;
    app.slashQ.clear();
  } else if (t == "backspace") {
    app.input.cutEnd(dropLastChar);
    if (app.input.empty())
      app.showSlash = false;
    else if (startsWith(app.input, "/"))
      app.slashQ = app.input;
  } else if (t == " ") {
    app.input += ' ';
    app.showSlash = false;
  } else if (isRunes(key)) {
    typeInto(app, app.input, key.runes);
  } else if (t == "up") {
    scrollUp(app, 1);
  } else if (t == "down") {
    scrollDown(app, 1);
  } else if (t == "pgup") {
    scrollUp(app, 10);
  } else if (t == "pgdown") {
    scrollDown(app, 10);
  } else if (t == "left") {
    setSelectedExpanded(app, false);
  } else if (t == "right") {
    setSelectedExpanded(app, true);
  }
  return {};
}

void chatMouse(App& app, const tea::MouseMsg& mouse) {
  if (app.screen != Screen::chat) return;
  if (mouse.button == "wheel up") scrollUp(app, 3);
  if (mouse.button == "wheel down") scrollDown(app, 3);
  // The frame under the pointer tags each card's rows with the card's key.
  if (mouse.action == tea::MouseAction::press && mouse.button == "left" &&
      !mouse.rowTag.empty()) {
    bool& open = app.expanded[mouse.rowTag];
    open = !open;
  }
}

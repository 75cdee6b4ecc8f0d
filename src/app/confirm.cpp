#include "app/confirm.h"

#include <algorithm>

#include "app/steps.h"
#include "tools/runner.h"

namespace {

bool isRunes(const tea::KeyMsg& key, std::string_view lower, std::string_view upper) {
  return key.type == tea::keyRunes && (key.runes == lower || key.runes == upper);
}

// Rows a scroll key moves the box by; 0 for any other key.
int64_t scrollStep(const tea::KeyMsg& key, int64_t visible) {
  const int64_t page = std::max<int64_t>(visible - 1, 1);
  if (key.type == "up") return -1;
  if (key.type == "down") return 1;
  if (key.type == "pgup") return -page;
  if (key.type == "pgdown") return page;
  return 0;
}

// The box's list as the last frame showed it: the rows in view and in all.
// Nothing when that frame did not show this request at the present width.
struct ShownWindow {
  int64_t top = 0;
  int64_t visible = 0;
  int64_t total = 0;
};

std::optional<ShownWindow> shownWindow(const App& app, const ConfirmRequest& req) {
  const ConfirmDrawn& shown = app.lastFrame.confirm;
  if (shown.request != req.id || shown.width != app.w) return std::nullopt;
  return ShownWindow{shown.top, shown.bottom - shown.top, shown.total};
}

// Whether the window, as it is now, shows the box as the last frame drew
// it: a window shrunk (below the smallest screen, or to another width)
// since the list was read shows only part of it, so a yes waits for a frame
// that shows it at the present size.
bool shownWholeNow(const App& app, const ConfirmRequest& req) {
  const ConfirmDrawn& shown = app.lastFrame.confirm;
  return !app.windowCut && shown.request == req.id && shown.width == app.w &&
         shown.bottom > shown.top;
}

}  // namespace

void askConfirm(App& app, std::vector<ToolCall> calls, std::string shown) {
  app.turn.ask(ConfirmRequest{.calls = std::move(calls), .shown = std::move(shown)});
}

void askStep(App& app, std::vector<ToolCall> calls, std::string shown) {
  std::vector<std::string> previews;
  for (const auto& call : calls) previews.push_back(previewChange(call));
  app.turn.ask(ConfirmRequest{.calls = std::move(calls),
                              .shown = std::move(shown),
                              .previews = std::move(previews),
                              .fromModel = true});
}

void onConfirmShown(App& app, const ConfirmDrawn& msg) {
  ConfirmRequest* pending = app.turn.confirm();
  if (!pending || pending->id != msg.request) return;
  ConfirmRequest& req = *pending;
  req.armed = true;
  if (msg.width != req.seenWidth) {
    // Laid out anew: what was read at the old width counts no more.
    req.seenWidth = msg.width;
    req.seenTo = 0;
    req.seenAll = false;
  }
  if (msg.top <= req.seenTo) req.seenTo = std::max(req.seenTo, msg.bottom);
  if (req.seenTo >= msg.total) req.seenAll = true;
}

Cmd confirmKey(App& app, const tea::KeyMsg& key) {
  ConfirmRequest& req = *app.turn.confirm();
  // Scrolling moves from what the last frame showed; before a frame showed
  // the box at this width, there is nothing to move from.
  if (const std::optional<ShownWindow> win = shownWindow(app, req)) {
    if (const int64_t step = scrollStep(key, win->visible); step != 0) {
      req.top = std::clamp<int64_t>(win->top + step, 0, win->total - win->visible);
      return {};
    }
  } else if (scrollStep(key, 1) != 0) {
    return {};
  }
  // A key read before the box was on screen (typed ahead, or pushed into
  // the terminal by something else) answers nothing.
  if (!req.armed) return {};
  // A yes counts only while the box is seen whole as the last frame drew it.
  const bool canSay = req.seenAll && shownWholeNow(app, req);
  if (isRunes(key, "y", "Y")) return canSay ? acceptStep(app) : Cmd{};
  if (isRunes(key, "a", "A") && req.fromModel) {
    if (!canSay) return {};
    // Destructive commands keep asking, whatever was answered before.
    for (const auto& call : req.calls)
      if (verdictOf(call, app.approval) == Verdict::ask && firstDestructive({call}).empty())
        app.allowedAlways.insert(allowKey(call));
    return acceptStep(app);
  }
  if (isRunes(key, "n", "N") || key.type == "esc") {
    noteSkipped(app, req);
    app.turn.refuse();
    addEntry(app, ChatMsg{.kind = MsgKind::assistant, .text = "_command skipped by user._"});
  }
  return {};
}

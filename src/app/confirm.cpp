#include "app/confirm.h"

#include <algorithm>

#include "app/steps.h"
#include "ui/confirm_box.h"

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

}  // namespace

Cmd askConfirm(App& app, std::vector<ToolCall> calls, std::string shown) {
  app.turn.ask(ConfirmRequest{.calls = std::move(calls), .shown = std::move(shown)});
  return watchConfirm(app);
}

Cmd watchConfirm(const App& app) {
  if (!app.turn.confirm()) return {};
  const uint64_t request = app.turn.confirm()->id;
  // Read right after the frame is written, so the message tells what that
  // frame showed even if the view draws again before it is handled. Without
  // a screen layout nothing notes frames, so none is known to show the box.
  return tea::afterFrame<Msg>([layout = app.screenLayout, request]() -> std::optional<Msg> {
    const ConfirmDrawn shown = layout ? layout->confirmDrawn() : ConfirmDrawn{};
    if (shown.request != request) return Msg(ConfirmShownMsg{.request = request});
    return Msg(ConfirmShownMsg{request, true, shown.width, shown.top, shown.bottom, shown.total});
  });
}

void onConfirmShown(App& app, const ConfirmShownMsg& msg) {
  ConfirmRequest* pending = app.turn.confirm();
  if (!pending || pending->id != msg.request || !msg.drawn) return;
  ConfirmRequest& req = *pending;
  req.armed = true;
  if (msg.width != req.seenWidth) {
    req.seenWidth = msg.width;
    req.seenTo = 0;
  }
  if (msg.top <= req.seenTo) req.seenTo = std::max(req.seenTo, msg.bottom);
  if (req.seenTo >= msg.total) req.seenAll = true;
}

Cmd confirmKey(App& app, const tea::KeyMsg& key) {
  ConfirmRequest& req = *app.turn.confirm();
  // Scrolling moves from what the last frame showed.
  const ui::ConfirmWindow win = ui::confirmWindowShown(app);
  if (const int64_t step = scrollStep(key, win.visible); step != 0) {
    req.top = std::clamp<int64_t>(win.top + step, 0, win.total - win.visible);
    return watchConfirm(app);
  }
  // A key read before the box was on screen (typed ahead, or pushed into
  // the terminal by something else) answers nothing.
  if (!req.armed) return watchConfirm(app);
  if (isRunes(key, "y", "Y")) return req.seenAll ? acceptStep(app) : Cmd{};
  if (isRunes(key, "n", "N") || key.type == "esc") {
    app.turn.refuse();
    addEntry(app, ChatMsg{.kind = MsgKind::assistant, .text = "_command skipped by user._"});
  }
  return {};
}

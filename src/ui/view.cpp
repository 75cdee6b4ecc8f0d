/*
 * Picks the chat or the home screen to draw and remembers which it was, because `shown` reports on
 * the frame last drawn and so must be called after `frame`.
 */
#include "ui/view.h"

namespace ui {

tea::Frame ScreenView::frame(const App& app) {
  lastChat_ = app.screen == Screen::chat;
  if (lastChat_) return viewChat(app, chat());
  confirm.noteNoBox();
  return {viewHome(app, home()), {}};
}

FrameShownMsg ScreenView::shown(const App& app) {
  // The home screen shows no transcript: no card, nothing to scroll.
  if (!lastChat_) return {};
  const std::vector<std::string>& cards = transcript.cards(app);
  // The shared list is replaced only when the cards differ, and never changed in place, so
  // messages already handed out keep the list they were given.
  if (!cards_ || *cards_ != cards) cards_ = std::make_shared<const std::vector<std::string>>(cards);
  return FrameShownMsg{.cards = cards_,
                       .scrollMost = chatShown.scrollMost,
                       .filler = chatShown.filler,
                       .confirm = confirm.drawn()};
}

tea::Frame view(const App& app) {
  return ScreenView().frame(app);
}

}  // namespace ui

#include "ui/view.h"

namespace ui {

tea::Frame ScreenView::frame(const App& app) {
  if (app.screen == Screen::chat) return viewChat(app, chat());
  confirm.noteNoBox();
  return {viewHome(app, home()), {}};
}

std::vector<std::string> ScreenView::cards(const App& app) {
  return transcript.cards(app);
}

int64_t ScreenView::clampScroll(const App& app) {
  return ui::clampScroll(app, chat());
}

bool ScreenView::fillerShown(const App& app) {
  return ui::fillerShown(app, chat());
}

tea::Frame view(const App& app) {
  if (app.screenLayout) return app.screenLayout->frame(app);
  return ScreenView().frame(app);
}

}  // namespace ui

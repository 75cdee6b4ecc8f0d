/*
 * Draws the frame first, then takes its report from the same screens.
 */
#include "app/screen_app.h"

#include <utility>

tea::Drawn<Msg> ScreenApp::View() {
  tea::Frame frame = screens.frame(app);
  return {std::move(frame), Msg(screens.shown(app))};
}

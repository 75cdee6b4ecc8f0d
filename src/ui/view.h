// The screens of one program, with what they keep between frames: the view
// object that the program owns beside its model. The model reaches it
// through its ScreenLayout handle, so that an update asks the same layout
// that the next frame is drawn from.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/app.h"
#include "tea/frame.h"
#include "ui/chat.h"
#include "ui/confirm_box.h"
#include "ui/home.h"
#include "ui/layout.h"

namespace ui {

class ScreenView final : public ScreenLayout {
 public:
  tea::Frame frame(const App& app) override;
  std::vector<std::string> cards(const App& app) override;
  int64_t clampScroll(const App& app) override;
  bool fillerShown(const App& app) override;
  ConfirmDrawn confirmDrawn() const override { return confirm.drawn(); }

  ChatKept chat() { return {transcript, input, confirm}; }
  HomeKept home() { return {homeIn, mark}; }

  TranscriptLayout transcript;
  InputRows homeIn;       // the home screen's line
  MarkRows mark;          // the home screen's brand mark
  InputRows input;        // the chat screen's line
  ConfirmLayout confirm;  // the confirmation box, and what the last frame showed of it
};

// The screen `app.screen` names: from the App's screen layout, or laid out
// from scratch when it has none.
tea::Frame view(const App& app);

}  // namespace ui

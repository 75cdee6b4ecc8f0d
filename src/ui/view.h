// The screens of one program, with what they keep between frames: the view
// object that the program owns beside its model. After each frame it tells
// what that frame showed that updates go by; the runtime hands that to the
// model once the frame is written.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/app.h"
#include "tea/frame.h"
#include "ui/chat.h"
#include "ui/confirm_box.h"
#include "ui/home.h"
#include "ui/layout.h"

namespace ui {

class ScreenView {
 public:
  // The screen `app.screen` names, with each row's card key as its tag.
  tea::Frame frame(const App& app);
  // What the frame last drawn showed (see FrameShownMsg).
  FrameShownMsg shown(const App& app);

  ChatKept chat() { return {transcript, input, confirm, chatShown}; }
  HomeKept home() { return {homeIn, mark}; }

  TranscriptLayout transcript;
  InputRows homeIn;       // the home screen's line
  MarkRows mark;          // the home screen's brand mark
  InputRows input;        // the chat screen's line
  ConfirmLayout confirm;  // the confirmation box, and what the last frame showed of it
  ChatShown chatShown;    // what the last chat frame showed of the transcript

 private:
  bool lastChat_ = false;  // whether the frame last drawn was the chat screen
  std::shared_ptr<const std::vector<std::string>> cards_;  // as last reported
};

// The screen `app.screen` names, laid out from scratch.
tea::Frame view(const App& app);

}  // namespace ui

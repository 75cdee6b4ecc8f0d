// The chat screen: header bar, transcript window, overlays, slash panel,
// input box and footer bar.
#pragma once

#include <cstdint>
#include <string>

#include "core/app.h"
#include "tea/frame.h"
#include "ui/confirm_box.h"
#include "ui/home.h"
#include "ui/layout.h"

namespace ui {

// What the chat screen last drawn showed of its transcript window.
struct ChatShown {
  int64_t scrollMost = 0;  // the transcript's rows beyond the window
  bool filler = false;     // the dim diamond under a short transcript
};

// What the chat screen keeps between frames: the laid-out transcript, the
// wrapped input line, the confirmation box and what the last frame showed
// (held by the screen's view object, ui/view.h).
struct ChatKept {
  TranscriptLayout& transcript;
  InputRows& input;
  ConfirmLayout& confirm;
  ChatShown& shown;
};

// The whole chat screen, rows separated by "\n", with the card key of each
// transcript row as the row's tag. Notes in `kept.confirm` what the frame
// shows of the confirmation box, and in `kept.shown` what it shows of the
// transcript.
tea::Frame viewChat(const App& app, ChatKept kept);
// The same screen's text, laid out from scratch.
std::string viewChat(const App& app);

// Rows of the transcript window that the chat screen draws: `msgViewport`,
// or fewer when wrapped bars, a long overlay or a multi-line input take
// more rows (at least 2).
int64_t transcriptRows(const App& app, ChatKept kept);
int64_t transcriptRows(const App& app);
// `scroll` brought into 0 .. lines − the window actually drawn, so the first
// rows can be scrolled into view whatever the input's height.
int64_t clampScroll(const App& app, ChatKept kept);

// The same, laid out from scratch.
int64_t clampScroll(const App& app);

}  // namespace ui

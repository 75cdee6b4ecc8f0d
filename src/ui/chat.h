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

// What the chat screen keeps between frames: the laid-out transcript, the
// wrapped input line and the confirmation box (held by the screen's view
// object, ui/view.h).
struct ChatKept {
  TranscriptLayout& transcript;
  InputRows& input;
  ConfirmLayout& confirm;
};

// The whole chat screen, rows separated by "\n", with the card key of each
// transcript row as the row's tag. Notes in `kept.confirm` what the frame
// shows of the confirmation box.
tea::Frame viewChat(const App& app, ChatKept kept);
// The same screen's text, laid out from scratch.
std::string viewChat(const App& app);

// Rows of the transcript window that the chat screen draws: `msgViewport`,
// or fewer when wrapped bars, a long overlay or a multi-line input take
// more rows (at least 2).
int64_t transcriptRows(const App& app, ChatKept kept);
int64_t transcriptRows(const App& app);
// Whether the dim diamond, which moves on every tick, fills empty rows under
// a short transcript.
bool fillerShown(const App& app, ChatKept kept);
// `scroll` brought into 0 .. lines − the window actually drawn, so the first
// rows can be scrolled into view whatever the input's height.
int64_t clampScroll(const App& app, ChatKept kept);

// Without the caches: `fillerShown` and `clampScroll` ask the App's screen
// layout, and lay out from scratch when it has none; `transcriptRows`
// always lays out from scratch.
bool fillerShown(const App& app);
int64_t clampScroll(const App& app);

}  // namespace ui

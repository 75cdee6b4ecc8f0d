// The chat screen: header bar, transcript window, overlays, slash panel,
// input box and footer bar.
#pragma once

#include <cstdint>
#include <string>

#include "core/app.h"

namespace ui {

// The whole chat screen, rows separated by "\n". Refreshes `cardRows` for the
// rows now on screen and records what the confirmation box shows (the
// things a render writes).
std::string viewChat(const App& app);

// Rows of the transcript window that the chat screen draws: `msgViewport`,
// or fewer when wrapped bars, a long overlay or a multi-line input take
// more rows (at least 2).
int64_t transcriptRows(const App& app);
// Whether the dim diamond, which moves on every tick, fills empty rows under
// a short transcript.
bool fillerShown(const App& app);
// `scroll` brought into 0 .. lines − the window actually drawn, so the first
// rows can be scrolled into view whatever the input's height.
int64_t clampScroll(const App& app);

}  // namespace ui

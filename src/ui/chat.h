// The chat screen: header bar, transcript window, overlays, slash panel,
// input box and footer bar.
#pragma once

#include <cstdint>
#include <string>

#include "core/app.h"

namespace ui {

// The whole chat screen, rows separated by "\n". Refreshes `cardRows` for the
// rows now on screen (the one thing a render writes).
std::string viewChat(const App& app);

// The confirmation box's command text: `shown` made safe for one row and cut
// to `w` − 6 code points (its first `w` − 7 and "…" when longer).
std::string confirmText(const std::string& shown, int64_t w);

}  // namespace ui

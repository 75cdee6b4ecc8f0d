// The slash command panel and the heights of the chat screen's overlays.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app.h"

namespace ui {

// Most commands the panel lists at once.
inline constexpr int64_t slashPanelMax = 10;
// Most model rows the model picker shows at once.
inline constexpr int64_t pickerWindowMax = 8;

// The panel's rows joined with "\n": a "  commands" heading, then up to 10
// commands matching its query, whether or not it is shown.
std::string renderSlash(const SlashPanel& panel);
// The panel in at most `rows` screen rows: whole when it fits; otherwise its
// first rows, the last of which says how many commands were left out (from
// three rows up); nothing below two rows, as a heading alone would read as
// "no command matches".
std::vector<std::string> fitSlashRows(const SlashPanel& panel, int64_t rows);
// One command row: two spaces, the first `typed` bytes of the name in
// `accent`, the rest in `muted`, filler up to column 14 (at least one space)
// and the description in `subtle`.
std::string slashRow(std::string_view name, std::string_view desc, size_t typed);
// Rows the panel takes on the chat screen; 0 while it is hidden, a picker is
// open or a confirmation is pending.
int64_t slashPanelH(const App& app);
// Most rows an open picker may take on a chat screen `h` rows tall: what
// the header, the transcript's least two rows, the input box, the footer
// and the spare row leave; the spare row too when that leaves fewer than
// three; at least the title row.
int64_t pickerRowsMax(int64_t h);
// Whether a picker that shows `shown` of its rows in at most `rowsMax`
// screen rows also draws the rows that say how many are above and below:
// only when they fit.
bool pickerHintRows(int64_t shown, int64_t rowsMax);
// First and one-past-last row of `models` that the model picker shows in at
// most `rowsMax` screen rows: up to eight around the highlighted row.
std::pair<int64_t, int64_t> modelPickerWindow(const Pickers& pickers,
                                              const std::vector<ModelEntry>& models,
                                              int64_t rowsMax);
// First and one-past-last row of `efforts` that the effort picker shows in
// at most `rowsMax` screen rows: all of them when they fit.
std::pair<int64_t, int64_t> effortPickerWindow(const Pickers& pickers, int64_t rowsMax);
// Screen rows the open picker takes in at most `rowsMax`; `models` is the
// model picker's catalogue.
int64_t pickerOverlayH(const Pickers& pickers, const std::vector<ModelEntry>& models,
                       int64_t rowsMax);

}  // namespace ui

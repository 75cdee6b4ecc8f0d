/*
 * Draws the slash command panel and works out how many screen rows it or an open picker takes.
 * Panel text and panel height rest on the same lower-cased prefix match and both stop at ten
 * commands, so the rows reserved equal the rows drawn. For pickers, a row limit comes from the
 * screen height, a window of rows is laid around the highlight, and the overlay's height is
 * counted from that same window.
 */
#include "ui/slash_panel.h"

#include <fmt/format.h>

#include <algorithm>

#include "state/catalog.h"
#include "style/text.h"
#include "ui/theme.h"

namespace ui {
namespace {

std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// `query` must already be in lower case, as both callers make it; `name` is compared as stored. A
// query longer than the name fails, and an empty one matches every name.
bool matches(std::string_view name, std::string_view query) {
  return query == "/" || name.substr(0, query.size()) == query;
}

int64_t matchCount(const SlashPanel& panel) {
  const std::string query = lowerAscii(panel.query);
  return std::count_if(slashCmds.begin(), slashCmds.end(),
                       [&](const SlashCmd& c) { return matches(c.name, query); });
}

}  // namespace

std::string slashRow(std::string_view name, std::string_view desc, size_t typed) {
  const Palette& p = palette();
  typed = std::min(typed, name.size());
  // A 7-byte name gets 5 spaces, so its description starts after 2 + 7 + 5 = 14 columns; from 11
  // bytes on a single space is left.
  int filler = 12 - static_cast<int>(name.size());
  if (filler < 1) filler = 1;
  std::string row = "  " + p.accent.render(name.substr(0, typed));
  if (typed < name.size()) row += p.muted.render(name.substr(typed));
  row.append(static_cast<size_t>(filler), ' ');
  row += p.subtle.render(desc);
  return row;
}

std::string renderSlash(const SlashPanel& panel) {
  const Palette& p = palette();
  const std::string query = lowerAscii(panel.query);
  std::string out = p.subtle.render("  commands");
  int64_t shown = 0;
  for (const SlashCmd& c : slashCmds) {
    if (shown == slashPanelMax) break;
    if (!matches(c.name, query)) continue;
    ++shown;
    out += '\n';
    out += slashRow(c.name, c.desc, query == "/" ? 1 : query.size());
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::vector<std::string> fitSlashRows(const SlashPanel& panel, int64_t rows) {
  if (rows < 2) return {};
  std::vector<std::string> all = style::splitRows(renderSlash(panel));
  const auto n = static_cast<int64_t>(all.size());
  if (rows >= n) return all;
  all.resize(static_cast<size_t>(rows));
  // With 11 rows cut to 5, the heading and 3 commands stay, and the last row stands for 11 - 5 + 1
  // = 7 commands: the six cut off and the one it replaces.
  if (rows >= 3) all.back() = palette().subtle.render(fmt::format("  … {} more", n - rows + 1));
  return all;
}

int64_t slashPanelH(const App& app) {
  if (!app.slash.shown || app.pickers.open != Picker::none || app.turn.confirm()) return 0;
  return std::min<int64_t>(matchCount(app.slash) + 1, slashPanelMax + 1);
}

int64_t pickerRowsMax(int64_t h) {
  // Header, two transcript rows, the input box, the footer and a spare row.
  const int64_t room = h - 8;
  // A height of 24 leaves 16 rows; 10 leaves 2, which the spare row makes 3; 9 gives 2; 8 or less
  // gives the one title row.
  return std::max<int64_t>({room, std::min<int64_t>(3, room + 1), 1});
}

bool pickerHintRows(int64_t shown, int64_t rowsMax) { return shown + 3 <= rowsMax; }

namespace {

// `visible` rows of `count` around `sel`, the highlighted one kept in view.
std::pair<int64_t, int64_t> windowAround(int64_t count, int64_t sel, int64_t visible) {
  // Of 20 rows with 8 visible, `sel` 10 gives 6 to 14, and `sel` 19 is pulled back from 15 to 12.
  // The clamp to 0 comes last, for a list shorter than the window.
  int64_t first = sel - visible / 2;
  first = std::min(first, count - visible);
  first = std::max<int64_t>(first, 0);
  const int64_t last = std::min(first + visible, count);
  return {first, last};
}

}  // namespace

std::pair<int64_t, int64_t> modelPickerWindow(const Pickers& pickers,
                                              const std::vector<ModelEntry>& models,
                                              int64_t rowsMax) {
  const int64_t count = pickerN(pickers, models);
  // With 20 models and 10 rows, 8 models plus title and hints would need 11, so 7 are shown. At 3
  // rows the hints go and 2 models are shown.
  int64_t visible = std::min(count, pickerWindowMax);
  // A short window gives up model rows down to one, then the hint rows.
  if (!pickerHintRows(visible, rowsMax))
    visible = std::min(visible, rowsMax >= 4 ? rowsMax - 3 : std::max<int64_t>(rowsMax - 1, 0));
  return windowAround(count, pickers.sel, visible);
}

std::pair<int64_t, int64_t> effortPickerWindow(const Pickers& pickers, int64_t rowsMax) {
  const auto count = static_cast<int64_t>(efforts.size());
  return windowAround(count, pickers.sel, std::clamp<int64_t>(rowsMax - 1, 0, count));
}

int64_t pickerOverlayH(const Pickers& pickers, const std::vector<ModelEntry>& models,
                       int64_t rowsMax) {
  if (pickers.open == Picker::effort) {
    auto [first, last] = effortPickerWindow(pickers, rowsMax);
    return last - first + 1;
  }
  auto [first, last] = modelPickerWindow(pickers, models, rowsMax);
  // One title row, and the two hint rows by the same test that sized the window: 7 + 1 + 2 fills a
  // limit of 10 exactly.
  return last - first + 1 + (pickerHintRows(last - first, rowsMax) ? 2 : 0);
}

}  // namespace ui

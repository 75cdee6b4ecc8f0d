#include "ui/confirm_box.h"

#include <fmt/format.h>

#include <algorithm>

#include "style/style.h"
#include "style/text.h"
#include "tools/approval.h"
#include "tools/runner.h"
#include "ui/safe_text.h"
#include "ui/theme.h"

namespace ui {
namespace {

// Title, answer row, and the rows the transcript and the bars keep.
constexpr int64_t boxFrame = 2;
constexpr int64_t screenKeeps = 8;

bool fileTool(const ToolCall& call) {
  return call.Tool == "list" || call.Tool == "read" || call.Tool == "write" || call.Tool == "edit";
}

// Most rows of one call's preview in the box.
constexpr size_t previewRowsMax = 40;

// A preview's rows: the diff's lines in its colours, four cells in, cut to
// the box.
void previewRows(std::string_view preview, int w, std::string_view apiKey,
                 std::vector<std::string>& rows) {
  const Palette& p = palette();
  std::string_view text = preview;
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  if (text.empty()) return;
  const std::string safe = displaySafe(text, apiKey);
  const std::vector<std::string_view> lines = style::splitLines(safe);
  for (size_t shown = 0; shown < lines.size(); ++shown) {
    const std::string_view line = lines[shown];
    if (shown == previewRowsMax) {
      rows.push_back(p.subtle.render(fmt::format("    … {} more lines", lines.size() - shown)));
      break;
    }
    const char* fg = "#b0b0b0";
    if (line.starts_with("-")) fg = "#ff6b6b";
    if (line.starts_with("+")) fg = "#6bdc7f";
    if (line.starts_with("@@")) fg = "#7a7a9a";
    rows.push_back("    " +
                   style::Style().foreground(fg).render(cutWithEllipsis(line, std::max(w - 5, 1))));
  }
}

// The window over `total` rows with at most `listMax` in view, from `top`.
ConfirmWindow windowOver(int64_t total, int64_t listMax, int64_t top) {
  ConfirmWindow win;
  win.total = total;
  win.visible = std::min(win.total, std::max<int64_t>(listMax, 1));
  win.top = std::clamp<int64_t>(top, 0, win.total - win.visible);
  return win;
}

// Whether "a" answers the box: a step of the model with a call that asks
// because of the approval mode (destructive commands always ask).
bool offersAlways(const App& app) {
  const ConfirmRequest& req = *app.turn.confirm();
  if (!req.fromModel) return false;
  return std::any_of(req.calls.begin(), req.calls.end(), [&](const ToolCall& c) {
    return verdictOf(c, app.approval) == Verdict::ask && firstDestructive({c}).empty();
  });
}

// The box's title, naming what a yes does: a step of writes and edits
// alone changes files, any other runs its calls.
std::string confirmTitle(const std::vector<ToolCall>& calls) {
  const bool changesOnly =
      !calls.empty() && std::all_of(calls.begin(), calls.end(), [](const ToolCall& c) {
        return c.Tool == "write" || c.Tool == "edit";
      });
  if (changesOnly)
    return calls.size() == 1 ? std::string("  ⚠ apply this change?")
                             : fmt::format("  ⚠ apply these {} changes?", calls.size());
  return calls.size() == 1 ? std::string("  ⚠ run this command?")
                           : fmt::format("  ⚠ run these {} calls?", calls.size());
}

}  // namespace

std::vector<std::string> confirmRows(const std::vector<ToolCall>& calls, int w,
                                     std::string_view apiKey,
                                     const std::vector<std::string>& previews) {
  const Palette& p = palette();
  // The chip adds a space on each side; the mark and two columns of margin
  // take the rest.
  const int cells = std::max(w - 6, 1);
  std::vector<std::string> rows;
  for (size_t i = 0; i < calls.size(); ++i) {
    const ToolCall& call = calls[i];
    const bool danger = !firstDestructive({call}).empty();
    const std::string text = fileTool(call) ? call.summary() : "$ " + call.command();
    bool first = true;
    for (const auto& piece : splitCells(asciiEscaped(text, apiKey), cells)) {
      std::string mark = "  ";
      if (first) mark = danger ? p.accent.render("⚠ ") : p.subtle.render("› ");
      // Appended: GCC 12 warns falsely (-Wrestrict) on " " + a temporary.
      rows.push_back(mark + p.codeChip.render(std::string(" ").append(piece).append(" ")));
      first = false;
    }
    if (i < previews.size()) previewRows(previews[i], w, apiKey, rows);
  }
  return rows;
}

int64_t confirmRowsMax(int64_t h) { return std::max<int64_t>(h - boxFrame - screenKeeps, 1); }

const std::vector<std::string>& ConfirmLayout::rows(const App& app) {
  if (!app.turn.confirm()) {
    static const std::vector<std::string> none;
    return none;
  }
  if (rowsRequest_ != app.turn.confirm()->id || rowsWidth_ != app.w || rowsApiKey_ != app.apiKey) {
    rows_ = confirmRows(app.turn.confirm()->calls, app.w, app.apiKey, app.turn.confirm()->previews);
    rowsRequest_ = app.turn.confirm()->id;
    rowsWidth_ = app.w;
    rowsApiKey_ = app.apiKey;
  }
  return rows_;
}

void ConfirmLayout::noteDrawn(const App& app, int64_t listMax) {
  if (!app.turn.confirm()) {
    noteNoBox();
    return;
  }
  const ConfirmWindow win = confirmWindow(app, *this, listMax);
  // A window that shows only part of the frame may cut the box: it counts
  // as drawn (a no answers it), but none of its rows as seen.
  drawn_ = ConfirmDrawn{.request = app.turn.confirm()->id,
                        .width = app.w,
                        .top = win.top,
                        .bottom = app.windowCut ? win.top : win.top + win.visible,
                        .total = win.total};
}

ConfirmWindow confirmWindow(const App& app, ConfirmLayout& kept, int64_t listMax) {
  if (!app.turn.confirm()) return {};
  return windowOver(static_cast<int64_t>(kept.rows(app).size()), listMax, app.turn.confirm()->top);
}

int64_t confirmOverlayH(const App& app, ConfirmLayout& kept) {
  return app.turn.confirm() ? boxFrame + confirmWindow(app, kept, confirmRowsMax(app.h)).visible : 0;
}

std::vector<std::string> confirmBox(const App& app, ConfirmLayout& kept, int64_t listMax) {
  const Palette& p = palette();
  const ConfirmWindow win = confirmWindow(app, kept, listMax);
  const std::vector<std::string>& rows = kept.rows(app);
  const int64_t bottom = win.top + win.visible;

  std::string title = p.accent.render(confirmTitle(app.turn.confirm()->calls));
  if (win.visible < win.total)
    title += p.subtle.render(
        fmt::format("   rows {}–{} of {} · ↑↓ PgUp PgDn", win.top + 1, bottom, win.total));
  std::vector<std::string> out{std::move(title)};
  for (int64_t r = win.top; r < bottom; ++r) out.push_back(rows[static_cast<size_t>(r)]);
  // A yes is offered only while the list's end is in view; it counts once a
  // frame has shown that end.
  if (bottom >= win.total)
    out.push_back(p.subtle.render("  y") + p.muted.render(" run") +
                  (offersAlways(app) ? p.subtle.render("   a") + p.muted.render(" always") : "") +
                  p.subtle.render("   n") + p.muted.render(" skip"));
  else
    out.push_back(p.subtle.render("  ↓") + p.muted.render(" read on") + p.subtle.render("   n") +
                  p.muted.render(" skip") +
                  p.subtle.render(fmt::format("   {} more rows below", win.total - bottom)));
  return out;
}

}  // namespace ui

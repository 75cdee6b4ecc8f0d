#include "ui/confirm_box.h"

#include <fmt/format.h>

#include <algorithm>

#include "tools/runner.h"
#include "ui/safe_text.h"
#include "ui/theme.h"

namespace ui {
namespace {

// Title, answer row, and the rows the transcript and the bars keep.
constexpr int64_t boxFrame = 2;
constexpr int64_t screenKeeps = 8;

bool fileTool(const ToolCall& call) {
  return call.Tool == "list" || call.Tool == "read" || call.Tool == "write";
}

// The rows of the pending confirmation, laid out again only for a new width.
const std::vector<std::string>& rowsOf(const App& app) {
  ConfirmScreen& scr = *app.confirm->screen;
  if (scr.width != app.w) {
    scr.rows = confirmRows(app.confirm->calls, app.w, app.apiKey);
    scr.width = app.w;
  }
  return scr.rows;
}

}  // namespace

std::vector<std::string> confirmRows(const std::vector<ToolCall>& calls, int64_t w,
                                     std::string_view apiKey) {
  const Palette& p = palette();
  // The chip adds a space on each side; the mark and two columns of margin
  // take the rest.
  const int cells = static_cast<int>(std::max<int64_t>(w - 6, 1));
  std::vector<std::string> rows;
  for (const auto& call : calls) {
    const bool danger = !firstDestructive({call}).empty();
    const std::string text = fileTool(call) ? call.summary() : "$ " + call.command();
    bool first = true;
    for (const auto& piece : splitCells(displaySafeLine(text, apiKey), cells)) {
      std::string mark = "  ";
      if (first) mark = danger ? p.accent.render("⚠ ") : p.subtle.render("› ");
      // Appended: GCC 12 warns falsely (-Wrestrict) on " " + a temporary.
      rows.push_back(mark + p.codeChip.render(std::string(" ").append(piece).append(" ")));
      first = false;
    }
  }
  return rows;
}

int64_t confirmRowsMax(int64_t h) { return std::max<int64_t>(h - boxFrame - screenKeeps, 1); }

ConfirmWindow confirmWindow(const App& app, int64_t listMax) {
  if (!app.confirm) return {};
  ConfirmWindow win;
  win.total = static_cast<int64_t>(rowsOf(app).size());
  win.visible = std::min(win.total, std::max<int64_t>(listMax, 1));
  win.top = std::clamp<int64_t>(app.confirm->top, 0, win.total - win.visible);
  return win;
}

ConfirmWindow confirmWindowShown(const App& app) {
  if (!app.confirm) return {};
  const ConfirmScreen& scr = *app.confirm->screen;
  if (!scr.drawn || scr.width != app.w) return confirmWindow(app, confirmRowsMax(app.h));
  return confirmWindow(app, scr.bottom - scr.top);
}

int64_t confirmOverlayH(const App& app) {
  return app.confirm ? boxFrame + confirmWindow(app, confirmRowsMax(app.h)).visible : 0;
}

std::vector<std::string> confirmBox(const App& app, int64_t listMax) {
  const Palette& p = palette();
  const ConfirmWindow win = confirmWindow(app, listMax);
  const std::vector<std::string>& rows = rowsOf(app);
  const int64_t bottom = win.top + win.visible;
  const size_t calls = app.confirm->calls.size();

  std::string title = p.accent.render(calls == 1 ? std::string("  ⚠ run this command?")
                                                 : fmt::format("  ⚠ run these {} calls?", calls));
  if (win.visible < win.total)
    title += p.subtle.render(
        fmt::format("   rows {}–{} of {} · ↑↓ PgUp PgDn", win.top + 1, bottom, win.total));
  std::vector<std::string> out{std::move(title)};
  for (int64_t r = win.top; r < bottom; ++r) out.push_back(rows[static_cast<size_t>(r)]);
  // A yes is offered only while the list's end is in view; it counts once a
  // frame has shown that end.
  if (bottom >= win.total)
    out.push_back(p.subtle.render("  y") + p.muted.render(" run") + p.subtle.render("   n") +
                  p.muted.render(" skip"));
  else
    out.push_back(p.subtle.render("  ↓") + p.muted.render(" read on") + p.subtle.render("   n") +
                  p.muted.render(" skip") +
                  p.subtle.render(fmt::format("   {} more rows below", win.total - bottom)));
  return out;
}

void noteConfirmDrawn(const App& app, int64_t listMax) {
  const ConfirmWindow win = confirmWindow(app, listMax);
  ConfirmScreen& scr = *app.confirm->screen;
  scr.drawn = true;
  scr.top = win.top;
  scr.bottom = win.top + win.visible;
  scr.total = win.total;
}

}  // namespace ui

#include "ui/chat.h"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "core/tokens.h"
#include "state/budget.h"
#include "state/catalog.h"
#include "style/text.h"
#include "ui/confirm_box.h"
#include "ui/home.h"
#include "ui/layout.h"
#include "ui/meter.h"
#include "ui/safe_text.h"
#include "ui/slash_panel.h"
#include "ui/theme.h"

namespace ui {
namespace {

size_t clampIdx(int64_t i, size_t n) {
  return static_cast<size_t>(std::clamp<int64_t>(i, 0, static_cast<int64_t>(n) - 1));
}

std::string_view modelName(const App& app) {
  return app.models[clampIdx(app.chosen.model, app.models.size())].shown;
}
std::string_view effortName(const App& app) {
  return efforts[clampIdx(app.chosen.effort, efforts.size())].name;
}

// How full the context window is: "ctx 41k/128k", or "ctx 41k" when the
// model's window is not known.
std::string contextText(const App& app) {
  const int64_t size = contextSize(app);
  std::string text = "ctx " + shortCount(app.ctxUsed);
  if (size > 0) text += "/" + shortCount(size);
  return text;
}

// The shortest the header's model name gets before the effort is left out.
constexpr int shortModelMin = 4;

style::Style barStyle(int w) {
  return style::Style().background(barBg).width(w);
}

std::string pickerRow(bool highlighted, const std::string& name, std::string_view desc,
                      bool current) {
  const Palette& p = palette();
  std::string row = highlighted ? p.accent.render("▸ ") : std::string("  ");
  row += (highlighted ? p.strong : p.muted).render(name);
  row += p.subtle.render(desc);
  if (current) row += p.accent.render(" ●");
  return row;
}

// The model picker in at most `rowsMax` rows (`pickerOverlayH`).
std::vector<std::string> modelPicker(const Pickers& pickers, const std::vector<ModelEntry>& models,
                                     const Choice& chosen, int64_t rowsMax) {
  const Palette& p = palette();
  const int64_t count = pickerN(pickers, models);
  const auto [first, last] = modelPickerWindow(pickers, models, rowsMax);
  const bool hints = pickerHintRows(last - first, rowsMax);
  std::vector<std::string> rows;
  rows.push_back(
      p.accent.render("  Select model") +
      p.subtle.render(fmt::format("   {}/{} · ↑↓ move · enter · esc", pickers.sel + 1, count)));
  if (hints) rows.push_back(first > 0 ? p.subtle.render(fmt::format("  ↑ {} more", first)) : "");
  for (int64_t i = first; i < last; ++i) {
    const auto& m = models[static_cast<size_t>(i)];
    rows.push_back(
        pickerRow(i == pickers.sel, fmt::format("{:<24}", m.shown), m.desc, i == chosen.model));
  }
  if (hints)
    rows.push_back(last < count ? p.subtle.render(fmt::format("  ↓ {} more", count - last)) : "");
  return rows;
}

// The effort picker in at most `rowsMax` rows (`pickerOverlayH`).
std::vector<std::string> effortPicker(const Pickers& pickers, const Choice& chosen,
                                      int64_t rowsMax) {
  const Palette& p = palette();
  const auto [first, last] = effortPickerWindow(pickers, rowsMax);
  std::vector<std::string> rows;
  rows.push_back(p.accent.render("  Select effort") + p.subtle.render("   ↑↓ move · enter · esc"));
  for (int64_t idx = first; idx < last; ++idx) {
    const auto& e = efforts[static_cast<size_t>(idx)];
    rows.push_back(
        pickerRow(idx == pickers.sel, fmt::format("{:<8}", e.name), e.desc, idx == chosen.effort));
  }
  return rows;
}

// The header: model and effort at the left, the meter three cells from the
// right edge. A narrow window drops the hints first, then shortens the model
// name, then leaves out the effort, so the meter box stays whole on one row.
std::string headerRow(const App& app) {
  const Palette& p = palette();
  const int w = app.w;
  const std::string meter = fitTokenMeter(app.meter, w);
  const int meterW = style::displayWidth(meter);
  const std::string right =
      meter + std::string(static_cast<size_t>(std::clamp(w - meterW, 0, 3)), ' ');
  const int room = w - style::displayWidth(right) - 1;  // at least one space before the meter

  const std::string_view model = modelName(app);
  // The sandbox's mode goes with the effort, and like it only where it fits.
  const std::string effort = p.subtle.render(" · ") + p.accentDark.render(effortName(app)) +
                             sandboxBadge(app.sandbox.mode) + approvalBadge(app.approval);
  const int effortW = style::displayWidth(effort);
  std::string left;
  if (2 + style::displayWidth(model) + effortW <= room) {
    left = "  " + p.accentDark.render(model) + effort;
    const std::string hints =
        fitParts({"tab cards", "↑↓ scroll"}, " · ", room - style::displayWidth(left) - 3);
    if (!hints.empty()) left += p.subtle.render("   " + hints);
  } else if (room - 2 - effortW >= shortModelMin) {
    left = "  " + p.accentDark.render(cutWithEllipsis(model, room - 2 - effortW)) + effort;
  } else if (room - 2 >= 1) {
    left = "  " + p.accentDark.render(cutWithEllipsis(model, room - 2));
  }
  // With nothing at the left the meter needs no space before it.
  std::string row =
      left.empty()
          ? std::string(static_cast<size_t>(std::max(w - style::displayWidth(right), 0)), ' ') +
                right
          : padBetween(left, right, w);
  // Cut rather than wrapped: the bar is one row whatever the width.
  return barStyle(app.w).render(style::truncateToWidth(row, w));
}

// The footer: what is built with, then the key hints. A narrow window drops
// the hints from the last, then "Build", then the effort; what still does
// not fit is cut at the edge.
std::string footerRow(const App& app) {
  const Palette& p = palette();
  const int w = app.w;
  const std::string model = p.accent.render(modelName(app));
  const std::string choice = model + p.subtle.render(" · ") + p.accent.render(effortName(app));
  std::string row = "  " + p.accentDark.render("Build") + p.subtle.render(" · ") + choice;
  if (style::displayWidth(row) > w) row = "  " + choice;
  if (style::displayWidth(row) > w) row = "  " + model;
  if (app.ctxUsed > 0) {
    const std::string ctx = p.subtle.render(" · ") + p.muted.render(contextText(app));
    if (style::displayWidth(row) + style::displayWidth(ctx) <= w) row += ctx;
  }
  const std::string hints = fitParts({"enter send", "/model", "/effort", "ctrl+l clear"}, "  ",
                                     w - style::displayWidth(row) - 3);
  if (!hints.empty()) row += p.subtle.render("   " + hints);
  return barStyle(app.w).render(style::truncateToWidth(row, w));
}

// The header and the footer take one row each.
constexpr int64_t barRows = 2;
// The transcript keeps at least this many rows, however much the rest asks
// for.
constexpr int64_t leastWindow = 2;

// What lies between the bars besides the transcript: the overlay, the slash
// panel and the text rows of the input box, and the transcript window they
// leave. The scroll clamp needs only the window, so nothing here is drawn
// that the count does not need.
struct ChatMiddle {
  std::vector<std::string> queued, overlay, slash, inputText;
  int64_t vp = leastWindow;
};

ChatMiddle chatMiddle(const App& app, ChatKept kept) {
  ChatMiddle m;
  if (app.turn.confirm())
    m.overlay = confirmBox(app, kept.confirm, confirmRowsMax(app.h));
  else if (app.pickers.open == Picker::effort)
    m.overlay = effortPicker(app.pickers, app.chosen, pickerRowsMax(app.h));
  else if (app.pickers.open != Picker::none)
    m.overlay = modelPicker(app.pickers, app.models, app.chosen, pickerRowsMax(app.h));

  // A ctrl+r search shows in place of the typed text until it ends.
  const HistorySearch& search = app.inputs.search;
  InputText typed =
      search.active
          ? searchText(search, app.inputs.recall.lines(), app.w, app.tick, app.apiKey)
          : inputText(app.inputs.chat, kept.input, "Ask anything... \"install flask here\"", app.w,
                      app.tick, inputRowsMost, app.apiKey, &app.inputs.chips);
  m.inputText = std::move(typed.rows);

  // Lines queued during a turn show above it all, in a few rows at most.
  m.queued = queuedRows(app.inputs.queued, app.w, std::min<int64_t>(4, app.h / 6));
  const auto fixed = barRows + static_cast<int64_t>(m.overlay.size() + m.queued.size());
  if (app.slash.shown && app.pickers.open == Picker::none && !app.turn.confirm())
    m.slash = fitSlashRows(app.slash, app.h - fixed - 3 - leastWindow);

  // The transcript gets `msgViewport` rows by the plain budget, a long
  // confirmation and a tall picker being trimmed to the window. Rows that a
  // long input adds beyond the spare row are taken from it (down to 2),
  // because the runtime keeps the bottom of a frame taller than the window
  // and would push the header off, and every row's tag with it.
  const int64_t above = fixed + static_cast<int64_t>(m.slash.size());
  const auto wanted = typed.total;
  m.vp = std::min(msgViewport(app, kept.confirm),
                  std::max<int64_t>(leastWindow, app.h - above - wanted - 2));
  return m;
}

// Rows of the dim diamond in `rest` free transcript rows: an odd number up
// to 9, and none when fewer than 3 would fit.
int64_t prismRows(int64_t rest) {
  int64_t k = std::min<int64_t>(rest, 9);
  if (k % 2 == 0) --k;
  return k >= 3 ? k : 0;
}

// The transcript window's rows and their tags (the card key of each row).
struct Body {
  std::vector<std::string> rows;
  std::vector<std::string> tags;
};

// The transcript window of `vp` rows, counted from the bottom by `scroll`:
// only the rows in view are taken from the kept layout. Empty rows under a
// short transcript hold the dim diamond, vertically centred, when at least
// three of them are free; a window scrolled up ends with how much is below.
// Notes in `shown` how far it scrolls and whether the diamond is drawn.
Body transcriptBody(const App& app, TranscriptLayout& layout, int64_t vp, ChatShown& shown) {
  const int w = app.w;
  const int64_t n = layout.lineCount(app);
  shown.scrollMost = std::max<int64_t>(n - vp, 0);
  const int64_t s = std::max<int64_t>(std::min(std::max<int64_t>(n - vp, 0), app.scroll), 0);
  const int64_t start = std::max<int64_t>(n - vp - s, 0);
  const int64_t end = std::min(start + vp, n);
  LineList lines = layout.lineWindow(app, start, end);

  Body body{std::move(lines.lines), std::move(lines.rowKeys)};
  body.rows.reserve(static_cast<size_t>(vp));

  const int64_t rest = vp - static_cast<int64_t>(body.rows.size());
  const int64_t k = prismRows(rest);
  shown.filler = k > 0;
  std::vector<std::string> prism;
  if (k > 0) prism = faintPrism(k, app.prismT);
  const int64_t offset = (rest - k) / 2;
  for (int64_t j = 0; j < rest; ++j) {
    const int64_t d = j - offset;
    if (k > 0 && d >= 0 && d < k)
      body.rows.push_back(ctr(prism[static_cast<size_t>(d)], w));
    else
      body.rows.emplace_back();
  }
  body.tags.resize(body.rows.size());

  if (s > 0 && !body.rows.empty()) {
    body.rows.back() =
        ctr(palette().subtle.render(fmt::format("↓ {} more lines below — press ↓/PgDn", s)), w);
    body.tags.back().clear();
  }
  return body;
}

// The caches of a frame laid out from scratch.
struct Scratch {
  TranscriptLayout transcript;
  InputRows input;
  ConfirmLayout confirm;
  ChatShown shown;
  ChatKept kept() { return {transcript, input, confirm, shown}; }
};

}  // namespace

int64_t transcriptRows(const App& app, ChatKept kept) {
  return chatMiddle(app, kept).vp;
}

int64_t transcriptRows(const App& app) {
  Scratch scratch;
  return transcriptRows(app, scratch.kept());
}

int64_t clampScroll(const App& app, ChatKept kept) {
  const int64_t most =
      std::max<int64_t>(kept.transcript.lineCount(app) - transcriptRows(app, kept), 0);
  return std::clamp<int64_t>(app.scroll, 0, most);
}

int64_t clampScroll(const App& app) {
  Scratch scratch;
  return clampScroll(app, scratch.kept());
}

tea::Frame viewChat(const App& app, ChatKept kept) {
  const int w = app.w;
  ChatMiddle m = chatMiddle(app, kept);
  kept.confirm.noteDrawn(app, confirmRowsMax(app.h));
  const auto middle = static_cast<int64_t>(m.queued.size() + m.overlay.size() + m.slash.size());
  const std::vector<std::string> box =
      renderInputBox(std::move(m.inputText), app.w, app.h - barRows - middle - m.vp - 2,
                     kept.input.box);
  Body body = transcriptBody(app, kept.transcript, m.vp, kept.shown);

  tea::Frame frame;
  // Screen rows are counted from the top: the header, then the window.
  frame.rowTags.reserve(1 + body.tags.size());
  frame.rowTags.emplace_back();
  for (auto& tag : body.tags) frame.rowTags.push_back(std::move(tag));

  std::string& out = frame.text;
  out = headerRow(app);
  out += '\n';
  out += style::joinLines(body.rows);
  out += '\n';
  for (const auto& r : m.queued) out += r + "\n";
  for (const auto& r : m.overlay) out += r + "\n";
  for (const auto& r : m.slash) out += r + "\n";
  out += style::joinLines(box);
  out += '\n';
  out += footerRow(app);
  // Anything still wider than the terminal is cut at its edge.
  out = style::truncateToWidth(out, w);
  return frame;
}

std::string viewChat(const App& app) {
  Scratch scratch;
  return viewChat(app, scratch.kept()).text;
}

}  // namespace ui

#include "ui/chat.h"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "core/catalog.h"
#include "core/utf8.h"
#include "style/text.h"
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

std::string_view modelName() {
  return models[clampIdx(modelIdx.load(), models.size())].shown;
}
std::string_view effortName() {
  return efforts[clampIdx(effortIdx.load(), efforts.size())].name;
}

style::Style barStyle(int64_t w) {
  return style::Style().background(barBg).width(static_cast<int>(w));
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

std::vector<std::string> modelPicker(const App& app) {
  const Palette& p = palette();
  const int64_t count = pickerN(app);
  const auto [first, last] = modelPickerWindow(app);
  std::vector<std::string> rows;
  rows.push_back(
      p.accent.render("  Select model") +
      p.subtle.render(fmt::format("   {}/{} · ↑↓ move · enter · esc", app.pickSel + 1, count)));
  rows.push_back(first > 0 ? p.subtle.render(fmt::format("  ↑ {} more", first)) : "");
  for (int64_t i = first; i < last; ++i) {
    const auto& m = models[static_cast<size_t>(i)];
    rows.push_back(
        pickerRow(i == app.pickSel, fmt::format("{:<24}", m.shown), m.desc, i == modelIdx.load()));
  }
  rows.push_back(last < count ? p.subtle.render(fmt::format("  ↓ {} more", count - last)) : "");
  return rows;
}

std::vector<std::string> effortPicker(const App& app) {
  const Palette& p = palette();
  std::vector<std::string> rows;
  rows.push_back(p.accent.render("  Select effort") + p.subtle.render("   ↑↓ move · enter · esc"));
  for (size_t i = 0; i < efforts.size(); ++i) {
    const auto idx = static_cast<int64_t>(i);
    rows.push_back(pickerRow(idx == app.pickSel, fmt::format("{:<8}", efforts[i].name),
                             efforts[i].desc, idx == effortIdx.load()));
  }
  return rows;
}

std::vector<std::string> confirmBox(const App& app) {
  const Palette& p = palette();
  return {
      p.accent.render("  ⚠ run this command?"),
      // Appended: GCC 12 warns falsely (-Wrestrict) on " " + a temporary.
      "  " + p.codeChip.render(
                 std::string(" ").append(confirmText(app.confirm->shown, app.w)).append(" ")),
      p.subtle.render("  y") + p.muted.render(" run") + p.subtle.render("   n") +
          p.muted.render(" skip"),
  };
}

}  // namespace

std::string confirmText(const std::string& shown, int64_t w) {
  const int64_t limit = w - 6;
  if (limit <= 0) return "";
  const std::string safe = displaySafeLine(shown);
  const auto cps = utf8::codePoints(safe);
  std::string text;
  if (static_cast<int64_t>(cps.size()) > limit) {
    for (int64_t i = 0; i < limit - 1; ++i) text += cps[static_cast<size_t>(i)];
    text += "…";
  } else {
    text = safe;
  }
  // Wide characters take two cells each; the box row must still fit.
  if (style::displayWidth(text) > limit) text = cutWithEllipsis(safe, static_cast<int>(limit));
  return text;
}

std::string viewChat(const App& app) {
  const Palette& p = palette();
  const int w = static_cast<int>(app.w);

  // Header and footer bars: a narrow terminal wraps them onto further rows.
  const std::string left = "  " + p.accentDark.render(modelName()) + p.subtle.render(" · ") +
                           p.accentDark.render(effortName()) +
                           p.subtle.render("   tab cards · ↑↓ scroll");
  const std::string right = renderTokenMeter(app) + "   ";
  const std::vector<std::string> header =
      style::splitRows(barStyle(app.w).render(padBetween(left, right, w)));
  const std::vector<std::string> footer = style::splitRows(barStyle(app.w).render(
      "  " + p.accentDark.render("Build") + p.subtle.render(" · ") + p.accent.render(modelName()) +
      p.subtle.render(" · ") + p.accent.render(effortName()) +
      p.subtle.render("   enter send  /model  /effort  ctrl+l clear")));

  std::vector<std::string> overlay;
  if (app.confirm)
    overlay = confirmBox(app);
  else if (app.picker == pickerEffort)
    overlay = effortPicker(app);
  else if (app.picker != pickerNone)
    overlay = modelPicker(app);

  std::vector<std::string> slash;
  if (app.showSlash && app.picker == pickerNone && !app.confirm)
    slash = style::splitRows(renderSlash(app));

  std::string content = p.accent.render("▌") + " ";
  if (app.input.empty())
    content += p.subtle.render("Ask anything... \"install flask here\"");
  else
    content += p.inputText.render(displaySafe(app.input));
  content += cursorCell(app.tick);
  std::vector<std::string> inputText = wrapInputText(content, app.w);

  // The transcript gets `msgViewport` rows, as the scroll keys assume. Rows
  // that wrapped bars or a long input add beyond the spare row are taken from
  // it (down to 2), because the runtime keeps the bottom of a frame taller
  // than the window and would push the header off, and every `cardRows` entry
  // with it.
  const auto headerRows = static_cast<int64_t>(header.size());
  const int64_t fixed =
      headerRows + static_cast<int64_t>(overlay.size() + slash.size() + footer.size());
  const auto wanted = static_cast<int64_t>(inputText.size());
  const int64_t vp = std::min(msgViewport(app), std::max<int64_t>(2, app.h - fixed - wanted - 2));
  const std::vector<std::string> box =
      renderInputBox(std::move(inputText), app.w, app.h - fixed - vp - 2);

  // Transcript window, counted from the bottom by `scroll`.
  // Only the rows in view are taken from the kept layout.
  const int64_t n = lineCount(app);
  const int64_t s = std::max<int64_t>(std::min(std::max<int64_t>(n - vp, 0), app.scroll), 0);
  const int64_t start = std::max<int64_t>(n - vp - s, 0);
  const int64_t end = std::min(start + vp, n);
  LineList lines = lineWindow(app, start, end);

  std::vector<std::string> body;
  body.reserve(static_cast<size_t>(vp));
  app.cardRows.clear();
  for (int64_t i = start; i < end; ++i) {
    const auto r = static_cast<size_t>(i - start);
    const auto& key = lines.rowKeys[r];
    // Screen rows are counted from the top, below however many rows the
    // header took.
    if (!key.empty()) app.cardRows[i - start + headerRows] = key;
    body.push_back(std::move(lines.lines[r]));
  }

  // Empty rows under a short transcript hold the dim diamond, vertically
  // centred, when at least three of them are free.
  const int64_t rest = vp - static_cast<int64_t>(body.size());
  int64_t k = std::min<int64_t>(rest, 9);
  if (k % 2 == 0) --k;
  std::vector<std::string> prism;
  if (k >= 3) prism = faintPrism(k, app.prismT);
  const int64_t offset = (rest - k) / 2;
  for (int64_t j = 0; j < rest; ++j) {
    const int64_t d = j - offset;
    if (k >= 3 && d >= 0 && d < k)
      body.push_back(ctr(prism[static_cast<size_t>(d)], w));
    else
      body.emplace_back();
  }

  if (s > 0 && !body.empty()) {
    body.back() = ctr(p.subtle.render(fmt::format("↓ {} more lines below — press ↓/PgDn", s)), w);
    app.cardRows.erase(vp - 1 + headerRows);
  }

  std::string out;
  out += style::joinLines(header);
  out += '\n';
  out += style::joinLines(body);
  out += '\n';
  for (const auto& r : overlay) out += r + "\n";
  for (const auto& r : slash) out += r + "\n";
  out += style::joinLines(box);
  out += '\n';
  out += style::joinLines(footer);
  // Anything still wider than the terminal is cut at its edge.
  return style::truncateToWidth(out, w);
}

}  // namespace ui

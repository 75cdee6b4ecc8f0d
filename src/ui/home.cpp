#include "ui/home.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string_view>

#include "core/catalog.h"
#include "core/utf8.h"
#include "style/text.h"
#include "ui/meter.h"
#include "ui/safe_text.h"
#include "ui/slash_panel.h"
#include "ui/theme.h"

namespace ui {
namespace {

int channel(double scale, double v, int base) {
  return std::clamp(static_cast<int>(std::trunc(scale * v)) + base, 0, 255);
}

std::string hexColor(int r, int g, int b) {
  return fmt::format("#{:02x}{:02x}{:02x}", r, g, b);
}

// The shared ripple of both diamonds, between 0 and 1.
double ripple(int64_t c, int64_t r, double t) {
  return 0.25 * (std::sin(0.3 * static_cast<double>(c) - t) +
                 std::sin(0.8 * static_cast<double>(r) + 0.5 * t) + 2);
}

struct DiamondGlyphs {
  std::string_view outline;
  std::string_view fill;
  std::string (*color)(int64_t, int64_t, double);
};

std::vector<std::string> diamond(int64_t n, double t, const DiamondGlyphs& g) {
  if (n < 3) n = 3;
  const int64_t half = n / 2;
  const int64_t mid = (2 * n - 1) / 2;
  std::vector<std::string> rows;
  rows.reserve(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) {
    const int64_t reach = half - std::abs(i - half);
    std::string row;
    for (int64_t j = 0; j <= 2 * n - 2; ++j) {
      const int64_t dist = std::abs(j - mid);
      if (dist > reach) {
        row += ' ';
        continue;
      }
      std::string_view glyph = dist == reach && reach > 0 ? g.outline : g.fill;
      row += style::Style().foreground(g.color(j, i, t)).render(glyph);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

const std::vector<std::string>& largeArt() {
  static const std::vector<std::string> art = {
      "██╗  ██╗██████╗██╗    ███╗  ███╗ ████╗ █████╗ ",
      "██║  ██║██╔═══╝██║    ████╗████║██╔═██╗██╔═██╗",
      "██║  ██║█████╗ ██║    ██╔███╔██║██████║█████╔╝",
      "╚██╗██╔╝██╔══╝ ██║    ██║╚█╔╝██║██╔═██║██╔═██╗",
      " ╚███╔╝ ██████╗██████╗██║ ╚╝ ██║██║ ██║██║ ██║",
      "  ╚══╝  ╚═════╝╚═════╝╚═╝    ╚═╝╚═╝ ╚═╝╚═╝ ╚═╝",
  };
  return art;
}

const std::vector<std::string>& smallArt() {
  static const std::vector<std::string> art = {
      "█ █ █▀ █  █▄ ▄█ ▄▀▄ █▀▄",
      "█ █ █▀ █  █ ▀ █ █▀█ █▀▄",
      " ▀  ▀▀ ▀▀ ▀   ▀ ▀ ▀ ▀ ▀",
  };
  return art;
}

std::string logoSheen(int64_t c, int64_t r, int64_t artW, double t) {
  const double p = 1.5 * static_cast<double>(r) + static_cast<double>(c);
  const double q = static_cast<double>(artW) + 9;
  const double phase = p / q - 0.18 * t;
  const double v = 0.5 * (1 + std::sin(std::numbers::pi * phase * 2));
  return hexColor(channel(133, v, 122), channel(77, v, 0), channel(61, v, 16));
}

std::vector<std::string> waveFilledLogo(int64_t width, double t) {
  const auto& art = width < largeArtMinWidth ? smallArt() : largeArt();
  std::vector<std::vector<std::string_view>> cells;
  int64_t artW = 0;
  for (const auto& row : art) {
    cells.push_back(utf8::codePoints(row));
    artW = std::max<int64_t>(artW, static_cast<int64_t>(cells.back().size()));
  }
  std::vector<std::string> out;
  for (size_t j = 0; j < cells.size(); ++j) {
    std::string row;
    for (int64_t k = 0; k < artW; ++k) {
      if (k >= static_cast<int64_t>(cells[j].size()) || cells[j][k] == " ") {
        row += ' ';
        continue;
      }
      row += style::Style()
                 .bold()
                 .foreground(logoSheen(k, static_cast<int64_t>(j), artW, t))
                 .render(cells[j][k]);
    }
    out.push_back(std::move(row));
  }
  return out;
}

std::string waveColor(int64_t c, int64_t r, double t) {
  const double v = ripple(c, r, t);
  return hexColor(channel(200, v, 55), channel(28, v, 0), channel(46, v, 0));
}

std::string faintWaveColor(int64_t c, int64_t r, double t) {
  const double v = ripple(c, r, t);
  return hexColor(channel(40, v, 30), channel(6, v, 0), channel(12, v, 8));
}

std::vector<std::string> prismShape(int64_t n, double t) {
  return diamond(n, t, {"▓", "█", &waveColor});
}

std::vector<std::string> faintPrism(int64_t n, double t) {
  return diamond(n, t, {"░", "▒", &faintWaveColor});
}

std::string cursorCell(int64_t tick) {
  // Euclidean remainder: a negative tick still blinks the same way.
  const int64_t phase = ((tick % 12) + 12) % 12;
  return phase < 6 ? std::string(" ") : palette().accentDark.render("▏");
}

std::vector<std::string> wrapInputText(const std::string& content, int64_t boxW) {
  // Wrapped here rather than by the box style, so the callers know the rows
  // and can keep the end of a long paste in view.
  return style::wrapToWidth(content, static_cast<int>(std::max<int64_t>(boxW - 4, 1)));
}

std::vector<std::string> renderInputBox(std::vector<std::string> textRows, int64_t boxW,
                                        int64_t maxTextRows) {
  if (maxTextRows < 1) maxTextRows = 1;
  if (static_cast<int64_t>(textRows.size()) > maxTextRows)
    textRows.erase(textRows.begin(), textRows.end() - maxTextRows);
  const auto box = style::Style()
                       .background(inputBoxBg)
                       .padding(1, 2)
                       .width(static_cast<int>(std::max<int64_t>(boxW, 0)))
                       .render(style::joinLines(textRows));
  return style::splitRows(box);
}

namespace {

// The logo and the diamond, each centred and followed by an empty row. They
// depend only on the width and the animation phase, so a key press (which
// changes neither) reuses the rows of the frame before.
const std::vector<std::string>& markRows(int64_t w, double t) {
  struct Memo {
    int64_t w = -1;
    double t = 0;
    std::vector<std::string> rows;
  };
  thread_local Memo m;
  if (m.w == w && m.t == t) return m.rows;
  m.w = w;
  m.t = t;
  m.rows.clear();
  const int cw = static_cast<int>(w);
  for (const auto& r : waveFilledLogo(w, t)) m.rows.push_back(ctr(r, cw));
  m.rows.emplace_back();
  for (const auto& r : prismShape(5, t)) m.rows.push_back(ctr(r, cw));
  m.rows.emplace_back();
  return m.rows;
}

}  // namespace

std::string viewHome(const App& app) {
  const Palette& p = palette();
  const int w = static_cast<int>(app.w);
  std::vector<std::string> rows;

  const std::string meter = renderTokenMeter(app);
  const int meterPad = w - 3 - style::displayWidth(meter);
  rows.push_back(std::string(static_cast<size_t>(std::max(meterPad, 0)), ' ') + meter);
  rows.emplace_back();

  for (const auto& r : markRows(app.w, app.prismT)) rows.push_back(r);
  rows.push_back(ctr(p.muted.render("Terminal AI Coding Agent"), w));
  rows.emplace_back();

  if (app.showSlash)
    for (auto& r : style::splitRows(renderSlash(app))) rows.push_back(std::move(r));

  std::string content = p.accent.render("▌") + " ";
  if (app.homeIn.empty())
    content += p.subtle.render("Type anything... or / for commands");
  else
    content += p.inputText.render(displaySafe(app.homeIn));
  content += cursorCell(app.tick);
  const int64_t boxW = app.w - 8 < 20 ? app.w - 2 : app.w - 8;
  const int64_t indent = std::max<int64_t>((app.w - boxW) / 2, 0);
  // Keep the box's last row on the screen, however long the typed text is.
  // The placeholder is never cut: on a short window its start would go and
  // leave a stray word in the box.
  const int64_t maxTextRows = app.homeIn.empty()
                                  ? std::numeric_limits<int64_t>::max()
                                  : app.h - static_cast<int64_t>(rows.size()) - 2;
  for (const auto& r : renderInputBox(wrapInputText(content, boxW), boxW, maxTextRows))
    rows.push_back(std::string(static_cast<size_t>(indent), ' ') + r);
  rows.emplace_back();

  const size_t mi = static_cast<size_t>(std::clamp<int64_t>(modelIdx.load(), 0, models.size() - 1));
  const size_t ei =
      static_cast<size_t>(std::clamp<int64_t>(effortIdx.load(), 0, efforts.size() - 1));
  rows.push_back("  " + p.accentDark.render("Build") + p.subtle.render(" · ") +
                 p.accent.render(models[mi].shown) + p.subtle.render(" · effort ") +
                 p.accent.render(efforts[ei].name) + p.subtle.render("  ·  VELMAR"));
  rows.emplace_back();
  rows.push_back(ctr(p.subtle.render("enter send  ·  / commands  ·  esc quit"), w));

  // Rows that the layout lets grow past a narrow terminal are cut at its edge.
  std::string out = style::joinLines(rows) + "\n";
  return style::truncateToWidth(out, w);
}

}  // namespace ui

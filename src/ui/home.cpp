#include "ui/home.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <string_view>
#include <unordered_map>

#include "state/catalog.h"
#include "style/text.h"
#include "text/utf8.h"
#include "tools/sandbox.h"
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

namespace {
// The cursor is blank for this many ticks, then shown for as many.
constexpr int64_t cursorHalf = 6;
}  // namespace

std::string cursorCell(int64_t tick) {
  // Euclidean remainder: a negative tick still blinks the same way.
  const int64_t phase = ((tick % (2 * cursorHalf)) + 2 * cursorHalf) % (2 * cursorHalf);
  return phase < cursorHalf ? std::string(" ") : palette().accentDark.render("▏");
}

int64_t ticksUntilCursorTurns(int64_t tick) {
  return cursorHalf - ((tick % cursorHalf) + cursorHalf) % cursorHalf;
}

std::vector<std::string> wrapInputText(const std::string& content, int boxW) {
  // Wrapped here rather than by the box style, so the callers know the rows
  // and can keep the end of a long paste in view.
  return style::wrapToWidth(content, std::max(boxW - 4, 1));
}

std::vector<std::string> renderInputBox(std::vector<std::string> textRows, int boxW,
                                        int64_t maxTextRows, BoxRows& kept) {
  if (maxTextRows < 1) maxTextRows = 1;
  if (static_cast<int64_t>(textRows.size()) > maxTextRows)
    textRows.erase(textRows.begin(), textRows.end() - maxTextRows);
  const style::Style boxStyle =
      style::Style().background(inputBoxBg).padding(1, 2).width(std::max(boxW, 0));
  if (kept.boxW != boxW || kept.edge.empty())
    kept = BoxRows{boxW, style::splitRows(boxStyle.render("")), {}};
  std::unordered_map<std::string, std::vector<std::string>> drawn;
  std::vector<std::string> out;
  out.push_back(kept.edge.front());
  for (auto& row : textRows) {
    auto it = kept.rows.find(row);
    std::vector<std::string> middle;
    if (it != kept.rows.end()) {
      middle = it->second;
    } else {
      std::vector<std::string> all = style::splitRows(boxStyle.render(row));
      middle.assign(std::make_move_iterator(all.begin() + 1),
                    std::make_move_iterator(all.end() - 1));
    }
    out.insert(out.end(), middle.begin(), middle.end());
    drawn.emplace(std::move(row), std::move(middle));
  }
  out.push_back(kept.edge.back());
  kept.rows = std::move(drawn);
  return out;
}

std::vector<std::string> renderInputBox(std::vector<std::string> textRows, int boxW,
                                        int64_t maxTextRows) {
  BoxRows fresh;
  return renderInputBox(std::move(textRows), boxW, maxTextRows, fresh);
}

namespace {

const MarkRows& markRows(MarkRows& kept, int w, bool smallOnly, double t) {
  if (kept.w == w && kept.smallOnly == smallOnly && kept.t == t) return kept;
  kept = MarkRows{w, smallOnly, t, {}, {}};
  for (const auto& r : waveFilledLogo(smallOnly ? largeArtMinWidth - 1 : w, t))
    kept.art.push_back(ctr(r, w));
  for (const auto& r : prismShape(5, t)) kept.diamond.push_back(ctr(r, w));
  return kept;
}

// Rows of the parts whose height does not depend on the window.
constexpr int64_t largeArtRows = 6;
constexpr int64_t smallArtRows = 3;
constexpr int64_t diamondRows = 5;
constexpr std::string_view tagline = "Terminal AI Coding Agent";

// The blank rows between parts, named by the part they follow, in the order
// in which a short window gives them back once parts have been dropped.
enum Gap : size_t { gapTagline, gapBox, gapArt, gapMeter, gapDiamond, gapStatus, gapCount };

// What the home screen draws in a window of a given height. Every part is
// drawn whole or not at all; the meter and the input box always are.
struct HomePlan {
  int64_t artRows = 0;  // the large art, the small art or none
  bool diamond = true;
  bool tagline = true;
  int64_t panelRows = 0;
  int64_t textRows = 1;  // text rows inside the input box
  bool status = true;
  bool hints = true;
  std::array<bool, gapCount> gaps{};

  // Whether a blank row may follow its part: the part is drawn and
  // something is drawn after the blank.
  bool gapAllowed(Gap g) const {
    switch (g) {
      case gapArt:
        return artRows > 0;
      case gapDiamond:
        return diamond;
      case gapTagline:
        return tagline;
      case gapBox:
        return status || hints;
      case gapStatus:
        return status && hints;
      default:
        return true;
    }
  }

  bool gap(Gap g) const { return gaps[g] && gapAllowed(g); }

  int64_t height() const {
    int64_t n = 1 + artRows + (diamond ? diamondRows : 0) + (tagline ? 1 : 0) + panelRows +
                textRows + 2 + (status ? 1 : 0) + (hints ? 1 : 0);
    for (size_t g = 0; g < gapCount; ++g) n += gap(static_cast<Gap>(g)) ? 1 : 0;
    return n;
  }
};

// The plan for a `w` × `h` window (`h` ≤ 0: no limit). With room for all,
// everything is drawn. Otherwise the blank rows go first, then the diamond,
// the large art for the small one, the small art, the tagline, the hints and
// the status row; then the panel lists fewer commands and the box shows
// fewer text rows. Blank rows are given back as far as the room allows.
HomePlan planHome(int64_t w, int64_t h, int64_t panelRows, int64_t textRows) {
  HomePlan p;
  const auto smallW = static_cast<int64_t>(utf8::codePoints(smallArt()[0]).size());
  p.artRows = w >= largeArtMinWidth ? largeArtRows : w >= smallW ? smallArtRows : 0;
  p.tagline = w >= style::displayWidth(tagline);
  p.panelRows = panelRows;
  p.textRows = textRows;
  p.gaps.fill(true);
  if (h <= 0 || p.height() <= h) return p;

  p.gaps.fill(false);
  void (*const drops[])(HomePlan&) = {
      [](HomePlan& q) { q.diamond = false; },
      [](HomePlan& q) { q.artRows = std::min(q.artRows, smallArtRows); },
      [](HomePlan& q) { q.artRows = 0; },
      [](HomePlan& q) { q.tagline = false; },
      [](HomePlan& q) { q.hints = false; },
      [](HomePlan& q) { q.status = false; },
  };
  for (auto drop : drops) {
    if (p.height() <= h) break;
    drop(p);
  }
  if (p.height() > h) {
    // A panel needs its heading and one command to mean anything.
    const int64_t room = h - (p.height() - p.panelRows);
    p.panelRows = room >= 2 ? std::min(p.panelRows, room) : 0;
  }
  if (p.height() > h) p.textRows = std::max<int64_t>(1, h - (p.height() - p.textRows));
  for (size_t g = 0; g < gapCount; ++g) {
    p.gaps[g] = true;
    if (p.height() > h) {
      p.gaps[g] = false;
      break;
    }
  }
  return p;
}

// The status row, shortened on a narrow window: first the brand goes, then
// "Build", then the word "effort"; what still does not fit is cut at the edge.
std::string statusRow(int w, const std::vector<ModelEntry>& models, const Choice& chosen,
                      SandboxMode sandbox, Approval approval) {
  const Palette& p = palette();
  const size_t mi = static_cast<size_t>(std::clamp<int64_t>(chosen.model, 0, models.size() - 1));
  const size_t ei =
      static_cast<size_t>(std::clamp<int64_t>(chosen.effort, 0, efforts.size() - 1));
  const std::string model = p.accent.render(models[mi].shown);
  const std::string effort = p.accent.render(efforts[ei].name);
  const std::string build = p.accentDark.render("Build") + p.subtle.render(" · ");
  const std::string badge = sandboxBadge(sandbox) + approvalBadge(approval);
  const std::string full = "  " + build + model + p.subtle.render(" · effort ") + effort + badge;
  const std::string forms[] = {
      full + p.subtle.render("  ·  VELMAR"),
      full,
      "  " + model + p.subtle.render(" · effort ") + effort + badge,
      "  " + model + p.subtle.render(" · ") + effort,
  };
  for (const auto& f : forms)
    if (style::displayWidth(f) <= w) return f;
  return forms[std::size(forms) - 1];
}

}  // namespace

std::string viewHome(const App& app) {
  InputRows input;
  MarkRows mark;
  return viewHome(app, {input, mark});
}

std::string viewHome(const App& app, HomeKept kept) {
  const Palette& p = palette();
  const int w = app.w;

  const int boxW = app.w - 8 < 20 ? app.w - 2 : app.w - 8;
  // A ctrl+r search shows in place of the typed text until it ends.
  const HistorySearch& search = app.inputs.search;
  InputText typed =
      search.active ? searchText(search, app.inputs.recall.lines(), boxW, app.tick, app.apiKey)
                    : inputText(app.inputs.home, kept.input, "Type anything... or / for commands",
                                boxW, app.tick, inputRowsMost, app.apiKey, &app.inputs.chips);
  std::vector<std::string> text = std::move(typed.rows);
  std::vector<std::string> panel;
  if (app.slash.shown) panel = style::splitRows(renderSlash(app.slash));
  const HomePlan plan = planHome(app.w, app.h, static_cast<int64_t>(panel.size()), typed.total);
  // Typed text keeps its last rows in view, where the cursor is; the
  // placeholder keeps its first, so it never starts with a stray word.
  if (app.inputs.home.empty() && static_cast<int64_t>(text.size()) > plan.textRows)
    text.resize(static_cast<size_t>(plan.textRows));

  std::vector<std::string> rows;
  const std::string meter = fitTokenMeter(app.meter, w);
  const int meterPad = w - 3 - style::displayWidth(meter);
  rows.push_back(std::string(static_cast<size_t>(std::max(meterPad, 0)), ' ') + meter);
  if (plan.gap(gapMeter)) rows.emplace_back();

  // The small art stands in for the large one when rows are short.
  if (plan.artRows > 0 || plan.diamond) {
    const MarkRows& mark = markRows(kept.mark, app.w, plan.artRows == smallArtRows, app.prismT);
    if (plan.artRows > 0) {
      rows.insert(rows.end(), mark.art.begin(), mark.art.end());
      if (plan.gap(gapArt)) rows.emplace_back();
    }
    if (plan.diamond) {
      rows.insert(rows.end(), mark.diamond.begin(), mark.diamond.end());
      if (plan.gap(gapDiamond)) rows.emplace_back();
    }
  }
  if (plan.tagline) {
    rows.push_back(ctr(p.muted.render(tagline), w));
    if (plan.gap(gapTagline)) rows.emplace_back();
  }

  for (auto& r : fitSlashRows(app.slash, plan.panelRows)) rows.push_back(std::move(r));

  const int64_t indent = std::max<int64_t>((app.w - boxW) / 2, 0);
  for (const auto& r : renderInputBox(std::move(text), boxW, plan.textRows, kept.input.box))
    rows.push_back(std::string(static_cast<size_t>(indent), ' ') + r);
  if (plan.gap(gapBox)) rows.emplace_back();

  if (plan.status) {
    rows.push_back(statusRow(w, app.models, app.chosen, app.sandbox.mode, app.approval));
    if (plan.gap(gapStatus)) rows.emplace_back();
  }
  if (plan.hints)
    rows.push_back(
        ctr(p.subtle.render(fitParts({"enter send", "/ commands", "esc quit"}, "  ·  ", w)), w));

  // Rows that the layout lets grow past a narrow terminal are cut at its edge.
  std::string out = style::joinLines(rows) + "\n";
  return style::truncateToWidth(out, w);
}

std::string sandboxBadge(SandboxMode mode) {
  if (mode == SandboxMode::off) return "";
  const Palette& p = palette();
  return p.subtle.render(" · sandbox ") + p.accent.render(sandboxName(mode));
}

std::string approvalBadge(Approval mode) {
  if (mode == Approval::destructive) return "";
  const Palette& p = palette();
  return p.subtle.render(" · approval ") + p.accent.render(approvalName(mode));
}

}  // namespace ui

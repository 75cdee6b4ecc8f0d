// Helpers for the whole-screen tests: splitting frames into rows and reading
// a frame back from a headless terminal the way a person would see it.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app.h"
#include "style/style.h"
#include "style/text.h"
#include "support/vterm_screen.h"

namespace screentest {

using style::splitRows;

// A model on `screen` in a `w` × `h` window with the whole day's budget.
inline App screenApp(Screen screen, int64_t w, int64_t h) {
  App app;
  app.screen = screen;
  app.w = w;
  app.h = h;
  app.meter.display = 35000;
  app.meter.target = 35000;
  return app;
}

inline std::vector<std::string> plainRows(std::string_view s) {
  std::vector<std::string> out;
  for (const auto& r : splitRows(s)) out.push_back(style::stripAnsi(r));
  return out;
}

inline std::string rtrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

inline std::string repeat(std::string_view piece, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += piece;
  return s;
}

// Draws the rows of `frame` into `screen`, each at its own row as the
// runtime does; returns how many rows the frame had.
inline int drawFrame(testsupport::VtermScreen& screen, std::string_view frame) {
  std::string bytes = "\x1b[H\x1b[2J";
  const auto rows = splitRows(frame);
  for (size_t i = 0; i < rows.size() && static_cast<int>(i) < screen.rows(); ++i) {
    bytes += "\x1b[" + std::to_string(i + 1) + ";1H";
    bytes += rows[i];
    bytes += "\x1b[0m";
  }
  screen.feed(bytes);
  return static_cast<int>(rows.size());
}

// "#rrggbb" of a cell colour, "" for the terminal's default.
inline std::string hex(const std::optional<testsupport::Rgb>& c) {
  if (!c) return "";
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", c->r, c->g, c->b);
  return buf;
}

// The colour of a diamond cell worked out by hand from the wave
// v = 0.25 × (sin(0.3c − t) + sin(0.8r + 0.5t) + 2): the bright diamond is
// (200v + 55, 28v, 46v), the dim one (40v + 30, 6v, 12v + 8), each part
// with its fraction dropped.
inline std::string diamondColour(int c, int r, double t, bool dim) {
  const double v = 0.25 * (std::sin(0.3 * c - t) + std::sin(0.8 * r + 0.5 * t) + 2);
  const int red = dim ? static_cast<int>(40 * v) + 30 : static_cast<int>(200 * v) + 55;
  const int green = dim ? static_cast<int>(6 * v) : static_cast<int>(28 * v);
  const int blue = dim ? static_cast<int>(12 * v) + 8 : static_cast<int>(46 * v);
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", red, green, blue);
  return buf;
}

// Checks the diamond of `n` rows that `vt` shows with its top row at `top`
// and its first column at `left`: every row is blank up to `left`, the
// outline is "▓" ("░" dim), the inside and the tips "█" ("▒" dim), each cell
// in its own colour at time `t`, not bold, and the cells around them plain.
inline void expectDiamond(const testsupport::VtermScreen& vt, int top, int left, int n, double t,
                          bool dim, const std::string& where) {
  const int half = n / 2;
  const int mid = (2 * n - 1) / 2;
  for (int i = 0; i < n; ++i) {
    const int reach = half - std::abs(i - half);
    std::string plain(static_cast<size_t>(left), ' ');
    for (int j = 0; j < 2 * n - 1; ++j) {
      const int dist = std::abs(j - mid);
      const testsupport::Cell cell = vt.cell(top + i, left + j);
      const std::string at = where + " row " + std::to_string(i) + " col " + std::to_string(j);
      if (dist > reach) {
        // A plain space, in no colour.
        plain += ' ';
        EXPECT_EQ(hex(cell.fg) + hex(cell.bg), "") << at;
        continue;
      }
      const bool outline = dist == reach && reach > 0;
      const std::string glyph = outline ? (dim ? "░" : "▓") : (dim ? "▒" : "█");
      plain += glyph;
      EXPECT_EQ(cell.text, glyph) << at;
      EXPECT_EQ(hex(cell.fg), diamondColour(j, i, t, dim)) << at;
      EXPECT_EQ(hex(cell.bg), "") << at;
      EXPECT_FALSE(cell.bold) << at;
    }
    EXPECT_EQ(vt.row(top + i), rtrim(plain)) << where << " row " << i;
  }
}

}  // namespace screentest

// Helpers for the whole-screen tests: splitting frames into rows and reading
// a frame back from a headless terminal the way a person would see it.
#pragma once

#include <cstdint>
#include <cstdio>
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
  app.tokDisplay = 35000;
  app.tokTarget = 35000;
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

}  // namespace screentest

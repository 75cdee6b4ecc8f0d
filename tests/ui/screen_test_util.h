// Helpers for the whole-screen tests: splitting frames into rows and reading
// a frame back from a headless terminal the way a person would see it.
#pragma once

#include <vterm.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "style/style.h"

namespace screentest {

inline std::vector<std::string> splitRows(std::string_view s) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t nl = s.find('\n', start);
    if (nl == std::string_view::npos) {
      out.emplace_back(s.substr(start));
      return out;
    }
    out.emplace_back(s.substr(start, nl - start));
    start = nl + 1;
  }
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

inline void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// A headless terminal of a fixed size that a frame is drawn into row by row,
// each row at its own position, as the runtime draws them.
class VtScreen {
 public:
  VtScreen(int cols, int rows) : cols_(cols), rows_(rows) {
    vt_ = vterm_new(rows, cols);
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_reset(screen_, 1);
  }
  ~VtScreen() { vterm_free(vt_); }
  VtScreen(const VtScreen&) = delete;
  VtScreen& operator=(const VtScreen&) = delete;

  // Draws the rows of `frame`; returns how many rows it had.
  int draw(std::string_view frame) {
    std::string bytes = "\x1b[H\x1b[2J";
    const auto rows = splitRows(frame);
    for (size_t i = 0; i < rows.size() && static_cast<int>(i) < rows_; ++i) {
      bytes += "\x1b[" + std::to_string(i + 1) + ";1H";
      bytes += rows[i];
      bytes += "\x1b[0m";
    }
    vterm_input_write(vt_, bytes.data(), bytes.size());
    return static_cast<int>(rows.size());
  }

  // The text of screen row `row`, trailing blanks removed.
  std::string text(int row) const {
    std::string out;
    for (int col = 0; col < cols_;) {
      VTermScreenCell cell{};
      vterm_screen_get_cell(screen_, VTermPos{row, col}, &cell);
      if (cell.chars[0] == 0) out += ' ';
      for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i)
        appendUtf8(out, cell.chars[i]);
      col += cell.width > 0 ? cell.width : 1;
    }
    return rtrim(out);
  }

  // "#rrggbb" of the background at a cell, or "" for the default colour.
  std::string bg(int row, int col) const { return color(row, col, false); }
  std::string fg(int row, int col) const { return color(row, col, true); }

  int cols() const { return cols_; }
  int rows() const { return rows_; }

 private:
  std::string color(int row, int col, bool fore) const {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row, col}, &cell);
    VTermColor c = fore ? cell.fg : cell.bg;
    if (fore ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return "";
    vterm_screen_convert_color_to_rgb(screen_, &c);
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", c.rgb.red, c.rgb.green, c.rgb.blue);
    return buf;
  }

  int cols_;
  int rows_;
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
};

}  // namespace screentest

// Row-level diffing works because every row opens and closes its own
// attributes; a row is either left alone or rewritten whole.
#include "term/renderer.h"

#include "style/style.h"
#include "style/text.h"

namespace term {

namespace {

constexpr std::string_view syncBegin = "\x1b[?2026h";
constexpr std::string_view syncEnd = "\x1b[?2026l";
constexpr std::string_view eraseRight = "\x1b[K";
constexpr std::string_view eraseBelow = "\x1b[J";
constexpr std::string_view clearScreen = "\x1b[H\x1b[2J";
constexpr std::string_view resetAttrs = "\x1b[0m";

bool stray(unsigned char c) {
  return (c < 0x20 && c != 0x1b) || c == 0x7f;
}

// Control characters would move the cursor and break the row bookkeeping.
std::string clean(std::string_view row) {
  std::string out;
  out.reserve(row.size());
  for (char c : row)
    if (!stray(static_cast<unsigned char>(c))) out += c;
  return out;
}

void moveTo(std::string& out, int row) {
  out += "\x1b[";
  out += std::to_string(row + 1);
  out += ";1H";
}

}  // namespace

std::vector<std::string> frameRows(std::string_view view, int width, int height) {
  // A line break ends a row; only text after the last one starts another, so
  // a view that ends in "\n" is not one row taller than it looks.
  if (!view.empty() && view.back() == '\n') view.remove_suffix(1);
  const std::vector<std::string_view> parts = style::splitLines(view);
  size_t first = 0;
  if (height > 0 && parts.size() > static_cast<size_t>(height)) first = parts.size() - height;

  std::vector<std::string> rows;
  rows.reserve(parts.size() - first);
  for (size_t i = first; i < parts.size(); ++i) {
    std::string row = clean(parts[i]);
    if (width > 0 && style::displayWidth(row) > width) row = style::truncateToWidth(row, width);
    rows.push_back(std::move(row));
  }
  return rows;
}

void Renderer::resize(int width, int height) {
  if (width != width_ || height != height_) repaint_ = true;
  width_ = width;
  height_ = height;
}

std::string Renderer::render(std::string_view view) {
  std::vector<std::string> rows = frameRows(view, width_, height_);
  std::string body;

  auto writeRow = [&](size_t i, bool afterClear) {
    const std::string& row = rows[i];
    if (afterClear && row.empty()) return;
    moveTo(body, static_cast<int>(i));
    body += row;
    if (row.find('\x1b') != std::string::npos) body += resetAttrs;
    // A row that fills the window needs no erase (and an erase there would
    // remove its last cell on terminals that hold the cursor at the edge).
    if (!afterClear && (width_ <= 0 || style::displayWidth(row) < width_)) body += eraseRight;
  };

  if (repaint_) {
    body += clearScreen;
    for (size_t i = 0; i < rows.size(); ++i) writeRow(i, true);
    repaint_ = false;
  } else {
    for (size_t i = 0; i < rows.size(); ++i)
      if (i >= last_.size() || last_[i] != rows[i]) writeRow(i, false);
    if (rows.size() < last_.size()) {
      moveTo(body, static_cast<int>(rows.size()));
      body += eraseBelow;
    }
  }
  last_ = std::move(rows);
  if (body.empty()) return body;
  std::string out;
  out.reserve(body.size() + syncBegin.size() + syncEnd.size());
  out += syncBegin;
  out += body;
  out += syncEnd;
  return out;
}

}  // namespace term

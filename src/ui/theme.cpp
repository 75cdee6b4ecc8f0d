// The palette and the text helpers that every screen is laid out with.
#include "ui/theme.h"

#include <algorithm>
#include <cstdint>

#include "text/utf8.h"

namespace ui {

namespace {

Palette buildPalette() {
  const style::Style plain;
  Palette p;
  p.accent = plain.foreground("#ff3333").bold();
  p.accentDark = plain.foreground("#cc0000");
  p.inputText = plain.foreground("#e8e8e8");
  p.strong = plain.foreground("#ffffff").bold();
  p.muted = plain.foreground("#888888");
  p.subtle = plain.foreground("#444444");
  p.tokenNote = plain.foreground("#994444");
  p.replyBar = plain.foreground("#cc0000");
  p.codeChip = plain.foreground("#ff9999").background("#2a0000");
  p.link = plain.foreground("#ff6b6b").underline();
  // The background repeats `meterBg` of ui/meter.h; change both together or the box shows two
  // shades.
  p.meterValue = plain.foreground("#ff6a6a").background("#240505").bold();
  p.meterLow = plain.foreground("#ff2200").background("#240505").bold();
  p.meterFlash = plain.foreground("#ff2b2b").bold();
  p.meterFrame = plain.foreground("#9a5555").background("#240505");
  return p;
}

// Built during start-up, before any screen is drawn.
[[maybe_unused]] const Palette& startupPalette = palette();

}  // namespace

// A function-local static is built on the first call, so static initialisers in other source files
// can use the palette whatever order they run in.
const Palette& palette() {
  static const Palette p = buildPalette();
  return p;
}

std::string ctr(std::string_view row, int width) {
  // A row of 11 cells in 80 gets 69 / 2 = 34 spaces on its left and none on its right; a row wider
  // than `width` is returned as it is.
  int pad = std::max((width - style::displayWidth(row)) / 2, 0);
  std::string out(static_cast<size_t>(pad), ' ');
  out.append(row);
  return out;
}

int64_t countLines(std::string_view text) {
  // Text of white space alone counts as no lines, though it may hold line feeds. Otherwise a
  // trailing line feed adds a line: "a\n" counts 2.
  if (utf8::trimSpace(text).empty()) return 0;
  return static_cast<int64_t>(std::count(text.begin(), text.end(), '\n')) + 1;
}

std::string padBetween(std::string_view left, std::string_view right, int width) {
  int gap = width - style::displayWidth(left) - style::displayWidth(right);
  // At least one space keeps the two sides apart, so the result can be wider than `width`; callers
  // with narrow rows must cut it themselves.
  gap = std::max(gap, 1);
  std::string out;
  out.reserve(left.size() + right.size() + static_cast<size_t>(gap));
  out.append(left);
  out.append(static_cast<size_t>(gap), ' ');
  out.append(right);
  return out;
}

// Counts code points, not cells. "hello big world" at 8 gives "hello ", "big " and "world": the
// search for a space runs backwards from the eighth code point, and the space found stays at the
// end of its piece. An empty line gives one space, so it still takes a row.
std::vector<std::string> wrapStr(std::string_view line, int n) {
  n = std::max(n, 1);
  if (line.empty()) return {" "};

  const std::vector<std::string_view> r = utf8::codePoints(line);

  auto join = [&](size_t from, size_t to) {
    std::string piece;
    for (size_t k = from; k < to; ++k) piece.append(r[k]);
    return piece;
  };
  const auto width = static_cast<size_t>(n);
  std::vector<std::string> out;
  size_t start = 0;
  while (r.size() - start > width) {
    size_t cut = width;
    while (cut > 1 && r[start + cut - 1] != " ") --cut;
    if (cut <= 1) cut = width;  // no usable space: break inside the word
    out.push_back(join(start, start + cut));
    start += cut;
    while (start < r.size() && r[start] == " ") ++start;
  }
  // This piece can be empty: "abc" and three spaces at 3 give "abc" and "", as the spaces after
  // the break are skipped.
  out.push_back(join(start, r.size()));
  return out;
}

std::string fitParts(const std::vector<std::string_view>& parts, std::string_view sep, int cells) {
  std::string out;
  for (std::string_view part : parts) {
    // Parts are taken strictly in order: the first that does not fit ends the row, even if a
    // later, shorter one would.
    std::string next = out.empty() ? std::string(part) : out + std::string(sep) + std::string(part);
    if (style::displayWidth(next) > cells) break;
    out = std::move(next);
  }
  return out;
}

}  // namespace ui

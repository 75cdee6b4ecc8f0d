// Style values and their rendering: wrap, colour each row, pad, fill.
#include "style/style.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <vector>

#include "style/sgr.h"
#include "style/text.h"

namespace style {

namespace {

// No terminal is wider; keeps a bad width from allocating without bound.
constexpr int maxCells = 10000;

std::atomic<ColorMode> currentMode{ColorMode::trueColor};
std::atomic<bool> linksOn{false};

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool parseHex(std::string_view hex, uint32_t& rgb) {
  if (hex.size() != 7 || hex[0] != '#') return false;
  uint32_t v = 0;
  for (char c : hex.substr(1)) {
    int d = hexDigit(c);
    if (d < 0) return false;
    v = v << 4 | static_cast<uint32_t>(d);
  }
  rgb = v;
  return true;
}

void appendInt(std::string& out, int v) {
  out += std::to_string(v);
}

void appendColor(std::string& out, int base, uint32_t rgb, ColorMode mode) {
  if (!out.empty()) out.push_back(';');
  appendInt(out, base);
  if (mode == ColorMode::ansi256) {
    out += ";5;";
    appendInt(out, nearest256(rgb));
    return;
  }
  out += ";2;";
  appendInt(out, static_cast<int>(rgb >> 16 & 0xff));
  out.push_back(';');
  appendInt(out, static_cast<int>(rgb >> 8 & 0xff));
  out.push_back(';');
  appendInt(out, static_cast<int>(rgb & 0xff));
}

std::string sgrOf(const std::string& params) {
  if (params.empty()) return {};
  return "\x1b[" + params + "m";
}

bool envSet(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0';
}

// `row` with every inner full reset followed by `open` again, so text styled
// inside a styled row does not switch the outer style off for the rest.
void appendNested(std::string& out, std::string_view row, std::string_view open) {
  size_t i = row.find('\x1b');
  if (open.empty() || i == std::string_view::npos) {
    out.append(row);
    return;
  }
  size_t from = 0;
  while (i != std::string_view::npos) {
    size_t len = escapeLength(row, i);
    std::string_view seq = row.substr(i, len);
    if (sgr::isReset(seq)) {
      out.append(row.substr(from, i + len - from));
      out.append(open);
      from = i + len;
    } else if (sgr::startsWithReset(seq)) {
      out.append(row.substr(from, i - from));
      out.append(sgrReset);
      out.append(open);
      out.append("\x1b[");
      out.append(seq.substr(4));
      from = i + len;
    }
    i = row.find('\x1b', i + len);
  }
  out.append(row.substr(from));
}

void appendSpaces(std::string& out, int n) {
  if (n > 0) out.append(static_cast<size_t>(n), ' ');
}

// Spaces in the background colour only (no underline under padding).
void appendBlank(std::string& out, int n, std::string_view bgOpen) {
  if (n <= 0) return;
  out.append(bgOpen);
  appendSpaces(out, n);
  if (!bgOpen.empty()) out.append(sgrReset);
}

}  // namespace

ColorMode detectColorMode() {
  if (envSet("NO_COLOR")) return ColorMode::none;
  const char* ct = std::getenv("COLORTERM");
  if (ct != nullptr) {
    std::string v(ct);
    std::transform(v.begin(), v.end(), v.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (v == "truecolor" || v == "24bit") return ColorMode::trueColor;
  }
  return ColorMode::ansi256;
}

void setColorMode(ColorMode mode) {
  currentMode.store(mode, std::memory_order_relaxed);
}

ColorMode colorMode() {
  return currentMode.load(std::memory_order_relaxed);
}

bool detectHyperlinks() {
  if (const char* v = std::getenv("VELMAR_HYPERLINKS"); v != nullptr && *v != '\0')
    return std::string_view(v) != "0";
  const char* t = std::getenv("TERM");
  const std::string_view term = t == nullptr ? "" : t;
  return !(term.empty() || term == "dumb" || term == "linux" || term.substr(0, 2) == "vt");
}

void setHyperlinks(bool on) {
  linksOn.store(on, std::memory_order_relaxed);
}

bool hyperlinks() {
  return linksOn.load(std::memory_order_relaxed);
}

std::string hyperlink(std::string_view text, std::string_view url) {
  if (!hyperlinks() || text.empty()) return std::string(text);
  // Only addresses a browser or mail program opens, and only printable
  // ASCII: anything else could end the sequence early or smuggle bytes.
  const bool web = url.substr(0, 7) == "http://" || url.substr(0, 8) == "https://" ||
                   url.substr(0, 7) == "mailto:";
  if (!web) return std::string(text);
  for (char c : url)
    if (c <= 0x20 || c >= 0x7f) return std::string(text);
  uint32_t h = 2166136261u;  // FNV-1a: a short id that is the same for every row of the link
  for (char c : url) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  std::string out = "\x1b]8;id=v";
  out += std::to_string(h);
  out += ';';
  out.append(url);
  out += "\x1b\\";
  out.append(text);
  out.append(sgr::linkEnd);
  return out;
}

int nearest256(uint32_t rgb) {
  const int r = static_cast<int>(rgb >> 16 & 0xff);
  const int g = static_cast<int>(rgb >> 8 & 0xff);
  const int b = static_cast<int>(rgb & 0xff);
  static constexpr int levels[6] = {0, 95, 135, 175, 215, 255};
  auto cubeIndex = [](int v) { return v < 48 ? 0 : v < 115 ? 1 : (v - 35) / 40; };
  auto sq = [](int d) { return d * d; };
  const int ri = cubeIndex(r), gi = cubeIndex(g), bi = cubeIndex(b);
  const int cubeDist = sq(r - levels[ri]) + sq(g - levels[gi]) + sq(b - levels[bi]);
  // Grey ramp 232..255 holds 8, 18, ..., 238.
  const int avg = (r + g + b) / 3;
  const int greyIdx = std::clamp((avg - 3) / 10, 0, 23);
  const int grey = 8 + 10 * greyIdx;
  const int greyDist = sq(r - grey) + sq(g - grey) + sq(b - grey);
  if (greyDist < cubeDist) return 232 + greyIdx;
  return 16 + 36 * ri + 6 * gi + bi;
}

Style Style::foreground(std::string_view hex) const {
  Style s = *this;
  if (parseHex(hex, s.fg)) {
    s.props |= propFg;
  } else {
    s.props &= static_cast<uint8_t>(~propFg);
  }
  return s;
}

Style Style::background(std::string_view hex) const {
  Style s = *this;
  if (parseHex(hex, s.bg)) {
    s.props |= propBg;
  } else {
    s.props &= static_cast<uint8_t>(~propBg);
  }
  return s;
}

Style Style::bold(bool on) const {
  Style s = *this;
  s.isBold = on;
  s.props |= propBold;
  return s;
}

Style Style::italic(bool on) const {
  Style s = *this;
  s.isItalic = on;
  s.props |= propItalic;
  return s;
}

Style Style::underline(bool on) const {
  Style s = *this;
  s.isUnderline = on;
  s.props |= propUnderline;
  return s;
}

Style Style::strikethrough(bool on) const {
  Style s = *this;
  s.isStrike = on;
  s.props |= propStrike;
  return s;
}

Style Style::width(int n) const {
  Style s = *this;
  s.cells = std::clamp(n, 0, maxCells);
  s.props |= propWidth;
  return s;
}

Style Style::padding(int vertical, int horizontal) const {
  Style s = *this;
  s.padV = std::clamp(vertical, 0, maxCells);
  s.padH = std::clamp(horizontal, 0, maxCells);
  s.props |= propPadding;
  return s;
}

std::string Style::openSequence(ColorMode mode) const {
  std::string params;
  if (has(propBold) && isBold) params += "1";
  if (has(propItalic) && isItalic) params += params.empty() ? "3" : ";3";
  if (has(propUnderline) && isUnderline) params += params.empty() ? "4" : ";4";
  if (has(propStrike) && isStrike) params += params.empty() ? "9" : ";9";
  if (mode != ColorMode::none) {
    if (has(propFg)) appendColor(params, 38, fg, mode);
    if (has(propBg)) appendColor(params, 48, bg, mode);
  }
  return sgrOf(params);
}

std::string Style::render(std::string_view text) const {
  if (props == 0) return std::string(text);
  return renderRows(text, colorMode());
}

std::string Style::renderRows(std::string_view text, ColorMode mode) const {
  const std::string open = openSequence(mode);
  const int fixed = has(propWidth) ? cells : 0;
  const bool newline = text.find('\n') != std::string_view::npos;

  // Common case: one row, no width, no padding.
  if (fixed == 0 && padV == 0 && padH == 0 && !newline) {
    if (open.empty() || text.empty()) return std::string(text);
    std::string out;
    out.reserve(open.size() * 2 + text.size() + sgrReset.size());
    out.append(open);
    appendNested(out, text, open);
    out.append(sgrReset);
    return out;
  }

  // 1. Rows: split at "\n", then wrap inside the width and its padding.
  std::vector<std::string> rows;
  if (fixed > 0) {
    rows = wrapToWidth(text, std::max(fixed - 2 * padH, 1));
  } else {
    rows = splitRows(text);
    if (text.find('\x1b') != std::string_view::npos) carryAttributes(rows);
  }

  std::string bgOpen;
  if (has(propBg) && mode != ColorMode::none) {
    bgOpen = "\x1b[";
    std::string params;
    appendColor(params, 48, bg, mode);
    bgOpen += params + "m";
  }
  // Spaces look the same under bold, italic and colours, so a row can be one
  // run; underline and strike-through must not reach padding and fill, so
  // then they are apart.
  const bool lined = (has(propUnderline) && isUnderline) || (has(propStrike) && isStrike);
  const bool split = lined && !open.empty();

  std::vector<int> widths(rows.size());
  int widest = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    widths[i] = displayWidth(rows[i]);
    widest = std::max(widest, widths[i]);
  }
  const int blockWidth = fixed > 0 ? fixed : widest + 2 * padH;

  std::string out;
  auto blankRows = [&] {
    for (int v = 0; v < padV; ++v) {
      appendBlank(out, blockWidth, bgOpen);
      out.push_back('\n');
    }
  };
  blankRows();
  for (size_t i = 0; i < rows.size(); ++i) {
    const int fill = fixed > 0 ? std::max(fixed - 2 * padH - widths[i], 0) : 0;
    std::string row;
    if (rows[i].empty() && padH == 0 && fill == 0) {
      // nothing to draw
    } else if (split) {
      appendBlank(row, padH, bgOpen);
      if (!rows[i].empty()) {
        row.append(open);
        appendNested(row, rows[i], open);
        row.append(sgrReset);
      }
      appendBlank(row, padH + fill, bgOpen);
    } else {
      row.append(open);
      appendSpaces(row, padH);
      appendNested(row, rows[i], open);
      appendSpaces(row, padH + fill);
      if (!open.empty()) row.append(sgrReset);
    }
    // 4. A row that still overflows (padding wider than the width, or a
    // cluster wider than the space left) is cut and filled back to the width.
    if (fixed > 0 && 2 * padH + widths[i] > fixed) {
      row = truncateToWidth(row, fixed);
      appendBlank(row, fixed - displayWidth(row), bgOpen);
    }
    out.append(row);
    if (i + 1 < rows.size() || padV > 0) out.push_back('\n');
  }
  blankRows();
  if (padV > 0) out.pop_back();  // the last blank row ends the block
  return out;
}

}  // namespace style

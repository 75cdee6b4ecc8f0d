// Style values and their rendering: wrap, colour each row, pad, fill.
#include "style/style.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "style/sgr.h"
#include "style/text.h"

namespace style {

namespace {

// No terminal is wider; keeps a bad width from allocating without bound.
constexpr int maxCells = 10000;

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

void appendColor(std::string& out, int base, uint32_t rgb) {
  if (!out.empty()) out.push_back(';');
  appendInt(out, base);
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

bool detectHyperlinks() {
  if (const char* v = std::getenv("VELMAR_HYPERLINKS"); v != nullptr && *v != '\0')
    return std::string_view(v) != "0";
  const char* t = std::getenv("TERM");
  const std::string_view term = t == nullptr ? "" : t;
  return !(term.empty() || term == "dumb" || term == "linux" || term.substr(0, 2) == "vt");
}

Profile detectProfile() {
  return {detectColorMode(), detectHyperlinks()};
}

std::string hyperlink(std::string_view text, std::string_view url) {
  if (text.empty()) return std::string(text);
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

namespace {

struct Rgb {
  int r = 0, g = 0, b = 0;
};

Rgb unpack(uint32_t rgb) {
  return {static_cast<int>(rgb >> 16 & 0xff), static_cast<int>(rgb >> 8 & 0xff),
          static_cast<int>(rgb & 0xff)};
}

int chroma(Rgb c) {
  return std::max({c.r, c.g, c.b}) - std::min({c.r, c.g, c.b});
}

// Hue in degrees, 0 for a grey.
double hue(Rgb c) {
  const int hi = std::max({c.r, c.g, c.b});
  const double d = chroma(c);
  if (d == 0) return 0;
  double h = hi == c.r ? (c.g - c.b) / d : hi == c.g ? 2 + (c.b - c.r) / d : 4 + (c.r - c.g) / d;
  h *= 60;
  return h < 0 ? h + 360 : h;
}

double hueGap(double a, double b) {
  const double d = std::abs(a - b);
  return std::min(d, 360 - d);
}

// The "redmean" distance: a weighted RGB distance that follows what the eye
// sees far better than the plain one (a dark red is nearer a darker red than
// a grey of the same brightness), at the cost of a few multiplications.
int redmean(Rgb a, Rgb b) {
  const int mean = (a.r + b.r) / 2;
  const int dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
  return (((512 + mean) * dr * dr) >> 8) + 4 * dg * dg + (((767 - mean) * db * db) >> 8);
}

// At least this much between the largest and smallest channel, a colour has
// a hue worth keeping; below it (#0f0000 and the like) it reads as black.
constexpr int clearHueChroma = 24;
// How far from a colour's hue its stand-in may lie.
constexpr double maxHueGap = 30;

// Entries 16..255 of the 256-colour palette: the 6x6x6 cube, then the grey
// ramp 8, 18, ..., 238. The first sixteen are left out: users recolour them.
struct Entry {
  Rgb rgb;
  double hue;
  bool grey;
};
const std::array<Entry, 240>& palette256() {
  static const std::array<Entry, 240> table = [] {
    static constexpr int levels[6] = {0, 95, 135, 175, 215, 255};
    std::array<Entry, 240> t{};
    for (int i = 0; i < 216; ++i) {
      const Rgb c{levels[i / 36], levels[i / 6 % 6], levels[i % 6]};
      t[static_cast<size_t>(i)] = {c, hue(c), chroma(c) == 0};
    }
    for (int i = 0; i < 24; ++i) {
      const int v = 8 + 10 * i;
      t[static_cast<size_t>(216 + i)] = {{v, v, v}, 0, true};
    }
    return t;
  }();
  return table;
}

}  // namespace

int nearest256(uint32_t rgb) {
  const Rgb c = unpack(rgb);
  // A colour with a clear hue takes the nearest cube colour of about the
  // same hue, even when a grey would be nearer: a dark red stays a red.
  const bool keepHue = chroma(c) >= clearHueChroma;
  const double h = hue(c);
  int best = -1, bestAny = 0;
  int dist = std::numeric_limits<int>::max(), distAny = dist;
  const auto& table = palette256();
  for (int i = 0; i < static_cast<int>(table.size()); ++i) {
    const Entry& e = table[static_cast<size_t>(i)];
    const int d = redmean(c, e.rgb);
    if (d < distAny) {
      distAny = d;
      bestAny = i;
    }
    if (keepHue && !e.grey && hueGap(h, e.hue) <= maxHueGap && d < dist) {
      dist = d;
      best = i;
    }
  }
  return 16 + (best >= 0 ? best : bestAny);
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

std::string Style::openSequence() const {
  std::string params;
  if (has(propBold) && isBold) params += "1";
  if (has(propItalic) && isItalic) params += params.empty() ? "3" : ";3";
  if (has(propUnderline) && isUnderline) params += params.empty() ? "4" : ";4";
  if (has(propStrike) && isStrike) params += params.empty() ? "9" : ";9";
  if (has(propFg)) appendColor(params, 38, fg);
  if (has(propBg)) appendColor(params, 48, bg);
  return sgrOf(params);
}

std::string Style::render(std::string_view text) const {
  if (props == 0) return std::string(text);
  return renderRows(text);
}

std::string Style::renderRows(std::string_view text) const {
  const std::string open = openSequence();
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
  if (has(propBg)) {
    bgOpen = "\x1b[";
    std::string params;
    appendColor(params, 48, bg);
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

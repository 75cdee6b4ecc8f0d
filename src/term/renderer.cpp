// The renderer keeps the last frame's rows and the cells parsed from them.
// A changed row is compared cell by cell and only its changed cells are
// written, moving the cursor over what is already right when that is
// shorter; attributes change only where they differ from the terminal's, and
// every row closes them again. When a band of rows moved as a block (a
// transcript scrolling), the terminal moves it and only the rows that came
// into view are drawn.
#include "term/renderer.h"

#include <algorithm>

#include "style/style.h"
#include "style/text.h"
#include "term/cells.h"
#include "term/scroll.h"

namespace term {

namespace {

constexpr std::string_view syncBegin = "\x1b[?2026h";
constexpr std::string_view syncEnd = "\x1b[?2026l";
constexpr std::string_view eraseRight = "\x1b[K";
constexpr std::string_view eraseBelow = "\x1b[J";
constexpr std::string_view clearScreen = "\x1b[H\x1b[2J";
// Beyond this many hyperlink targets the table starts again at a repaint.
constexpr size_t maxLinks = 4096;
// Unchanged cells between two changes are written again instead of jumped
// over only when there are at most this many (and it is shorter).
constexpr int maxRewrite = 8;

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

void appendInt(std::string& out, int v) {
  out += std::to_string(v);
}

// "ESC [ n <final>", with n left out when it is 1 (the default).
std::string csiCount(int n, char final) {
  std::string s = "\x1b[";
  if (n != 1) appendInt(s, n);
  s += final;
  return s;
}

// The terminal as the bytes written so far leave it: cursor and attributes.
class Writer {
 public:
  Writer(std::string& out, int width, int height, const LinkTable& links)
      : out_(out), width_(width), height_(height), links_(links) {}

  // After a clear or a change of scroll region, the cursor is at the top left.
  void homed() {
    row_ = col_ = 0;
    wrapPending_ = false;
    colSure_ = true;
  }

  void moveTo(int r, int c) {
    if (known() && r == row_ && c == col_ && !wrapPending_) return;
    std::string best = "\x1b[";
    if (r > 0 || c > 0) appendInt(best, r + 1);
    if (c > 0) {
      best += ';';
      appendInt(best, c + 1);
    }
    best += 'H';
    const auto consider = [&](std::string s) {
      if (s.size() < best.size()) best = std::move(s);
    };
    if (known()) {
      const std::string toCol = c > 0 ? csiCount(c, 'C') : "";
      // Relative moves only from a column both sides agree on.
      const bool relative = !wrapPending_ && colSure_;
      if (r == row_) {
        consider("\r" + toCol);
        if (relative && c > col_) consider(csiCount(c - col_, 'C'));
        if (relative && c < col_) consider(csiCount(col_ - c, 'D'));
      } else if (r == row_ + 1 && r < height_) {
        // The row below exists, so the line feed cannot scroll.
        consider("\r\n" + toCol);
      }
      if (r > row_ && c == col_ && relative) consider(csiCount(r - row_, 'B'));
    }
    out_ += best;
    row_ = r;
    col_ = c;
    wrapPending_ = false;
    colSure_ = true;
  }

  void setAttrs(const Attrs& a) {
    if (a == attrs_) return;
    out_ += attrsChange(attrs_, a, links_);
    attrs_ = a;
  }
  size_t attrsCost(const Attrs& from, const Attrs& to) const {
    return from == to ? 0 : attrsChange(from, to, links_).size();
  }
  const Attrs& attrs() const { return attrs_; }

  void put(std::string_view text, int cells) {
    out_ += text;
    col_ += cells;
    // Terminals disagree on the width of some wide characters (emoji above
    // all): the next jump is made from the start of the row.
    if (cells > 1) colSure_ = false;
    if (col_ >= width_) {
      // The cursor waits at the last column until the next character.
      col_ = width_ - 1;
      wrapPending_ = true;
    }
  }

  void eraseRight() {
    setAttrs(Attrs{});
    out_ += term::eraseRight;
  }
  void eraseBelow() {
    setAttrs(Attrs{});
    out_ += term::eraseBelow;
  }
  // A whole row of `cells` cells was written from the cursor, closing its
  // attributes.
  void wroteRow(int cells) {
    col_ += cells;
    wrapPending_ = col_ >= width_;
    if (wrapPending_) col_ = width_ - 1;
    colSure_ = false;
  }
  void raw(std::string_view s) { out_ += s; }

 private:
  bool known() const { return row_ >= 0; }

  std::string& out_;
  int width_;
  int height_;
  const LinkTable& links_;
  int row_ = -1;
  int col_ = 0;
  bool wrapPending_ = false;
  bool colSure_ = true;
  Attrs attrs_;
};

struct Span {
  int from = 0;
  int to = 0;  // inclusive
};

// The runs of changed cells in [first, end], joined where writing the
// unchanged cells between two runs again is shorter than moving over them.
std::vector<Span> changedSpans(const Writer& w, int first, int end, std::string_view b,
                               const std::vector<Cell>& now, const std::vector<char>& changed) {
  std::vector<Span> spans;
  for (int i = first; i <= end;) {
    if (!changed[i]) {
      ++i;
      continue;
    }
    // A run never starts on the right half of a wide character.
    Span s{i > 0 && now[i].width == 0 ? i - 1 : i, i};
    while (i <= end && changed[i]) s.to = i++;
    if (!spans.empty()) {
      Span& prev = spans.back();
      const int gap = s.from - prev.to - 1;
      bool join = gap <= 0;
      if (!join && gap <= maxRewrite) {
        size_t rewrite = 0;
        int lastCell = prev.to;
        while (lastCell > prev.from && now[lastCell].width == 0) --lastCell;
        Attrs cur = now[lastCell].attrs;
        for (int k = prev.to + 1; k < s.from; ++k) {
          if (now[k].width == 0) continue;
          rewrite += w.attrsCost(cur, now[k].attrs) + cellText(b, now[k]).size();
          cur = now[k].attrs;
        }
        join = rewrite < csiCount(gap, 'C').size();
      }
      if (join) {
        prev.to = s.to;
        continue;
      }
    }
    spans.push_back(s);
  }
  return spans;
}

// Writes what differs between the cells `was` (text `a`) and `now` (text
// `b`) on screen row `r`, and leaves the attributes closed.
void drawRowChanges(Writer& w, int r, std::string_view a, const std::vector<Cell>& was,
                    std::string_view b, const std::vector<Cell>& now) {
  const int n = static_cast<int>(now.size());
  std::vector<char> changed(now.size());
  int first = n, last = -1;
  for (int i = 0; i < n; ++i) {
    changed[i] = !sameCell(a, was[i], b, now[i]);
    if (changed[i]) {
      first = std::min(first, i);
      last = i;
    }
  }
  if (last < 0) return;

  // From `blankFrom` on the new row holds only blanks: when the changes
  // reach into them, an erase is shorter than writing spaces.
  int blankFrom = n;
  while (blankFrom > 0 && blankCell(b, now[blankFrom - 1])) --blankFrom;
  int end = last;
  int eraseAt = -1;
  if (last >= blankFrom) {
    const int tail = std::max(first, blankFrom);
    if (last - tail + 1 > static_cast<int>(eraseRight.size())) {
      eraseAt = tail;
      end = tail - 1;
    }
  }

  for (const Span& s : changedSpans(w, first, end, b, now, changed)) {
    w.moveTo(r, s.from);
    for (int i = s.from; i <= s.to; ++i) {
      if (now[i].width == 0) continue;
      w.setAttrs(now[i].attrs);
      w.put(cellText(b, now[i]), now[i].width);
    }
  }
  if (eraseAt >= 0) {
    w.moveTo(r, eraseAt);
    w.eraseRight();
  }
  w.setAttrs(Attrs{});
}


// The bytes of a frame, wrapped in synchronized output; none when nothing
// changed.
std::string framed(std::string_view body) {
  if (body.empty()) return {};
  std::string out;
  out.reserve(body.size() + syncBegin.size() + syncEnd.size());
  out += syncBegin;
  out += body;
  out += syncEnd;
  return out;
}


// The lines of `view` that fit a window `height` rows tall (the last ones).
std::vector<std::string_view> frameParts(std::string_view view, int height) {
  // A line break ends a row; only text after the last one starts another, so
  // a view that ends in "\n" is not one row taller than it looks.
  if (!view.empty() && view.back() == '\n') view.remove_suffix(1);
  std::vector<std::string_view> parts = style::splitLines(view);
  if (height > 0 && parts.size() > static_cast<size_t>(height))
    parts.erase(parts.begin(), parts.end() - height);
  return parts;
}

// One line of a view as the terminal gets it: without stray controls, cut to
// the width.
std::string fitRow(std::string_view part, int width) {
  std::string row = clean(part);
  if (width > 0 && style::displayWidth(row) > width) row = style::truncateToWidth(row, width);
  return row;
}

}  // namespace

std::vector<std::string> frameRows(std::string_view view, int width, int height) {
  std::vector<std::string> rows;
  for (std::string_view part : frameParts(view, height)) rows.push_back(fitRow(part, width));
  return rows;
}

void Renderer::resize(int width, int height) {
  if (width != width_ || height != height_) repaint_ = true;
  width_ = width;
  height_ = height;
}

const std::vector<Cell>& Renderer::cellsOf(Line& line, int width) {
  if (!line.parsed || static_cast<int>(line.cells.size()) != width) {
    line.cells = parseRow(line.text, width, links_);
    line.parsed = true;
  }
  return line.cells;
}

std::string Renderer::render(std::string_view view) {
  const std::vector<std::string_view> parts = frameParts(view, height_);
  const size_t n = parts.size();
  if (repaint_) last_.clear();
  // A line whose source is the last frame's at the same row is kept as it
  // was drawn: an idle frame (a blinking cursor) fits only the changed rows.
  std::vector<char> kept(n);
  std::vector<std::string> rows(n);
  for (size_t i = 0; i < n; ++i) {
    kept[i] = i < last_.size() && last_[i].source == parts[i];
    if (!kept[i]) rows[i] = style::adapt(fitRow(parts[i], width_), profile_);
  }
  const auto text = [&](size_t i) -> const std::string& { return kept[i] ? last_[i].text : rows[i]; };

  // Without a known width, the widest row of either frame stands in for it.
  int width = width_;
  if (width <= 0) {
    width = 1;
    for (size_t i = 0; i < n; ++i) width = std::max(width, style::displayWidth(text(i)));
    for (const auto& l : last_) width = std::max(width, style::displayWidth(l.text));
  }
  const int height = height_ > 0 ? height_ : static_cast<int>(std::max(n, last_.size()));

  std::string body;
  Writer w(body, width, height, links_);
  std::vector<Line> next(n);
  if (repaint_) {
    // Rows are written as they are: each opens and closes its own
    // attributes, so nothing needs comparing on a cleared screen.
    body += clearScreen;
    w.homed();
    if (links_.size() > maxLinks) links_.clear();
    repaint_ = false;
    for (size_t i = 0; i < n; ++i) {
      next[i] = Line{std::string(parts[i]), std::move(rows[i]), {}, false};
      const std::string& row = next[i].text;
      if (row.empty()) continue;
      w.moveTo(static_cast<int>(i), 0);
      w.raw(row);
      if (row.find('\x1b') != std::string::npos) w.raw(style::sgrReset);
      w.wroteRow(style::displayWidth(row));
    }
    last_ = std::move(next);
    return framed(body);
  }

  int changed = 0;
  for (size_t i = 0; i < n && i < last_.size(); ++i) changed += !kept[i] && rows[i] != last_[i].text;
  if (changed >= 2) {
    // A band that moved changes at least two rows.
    std::vector<std::string_view> before, after;
    for (const auto& l : last_) before.push_back(l.text);
    for (size_t i = 0; i < n; ++i) after.push_back(text(i));
    if (auto s = findShift(before, after)) {
      // Kept rows may move with the band: they become rows of their own.
      for (size_t i = 0; i < n; ++i)
        if (kept[i]) rows[i] = last_[i].text;
      std::fill(kept.begin(), kept.end(), false);
      w.raw("\x1b[" + std::to_string(s->top + 1) + ";" + std::to_string(s->bottom + 1) + "r");
      w.raw(csiCount(s->by > 0 ? s->by : -s->by, s->by > 0 ? 'S' : 'T'));
      w.raw("\x1b[r");
      w.homed();
      applyShift(last_, *s, Line{});
    }
  }

  Line blank;
  for (size_t i = 0; i < n; ++i) {
    if (kept[i]) {
      next[i] = std::move(last_[i]);
      continue;
    }
    next[i].source = std::string(parts[i]);
    next[i].text = std::move(rows[i]);
    Line& old = i < last_.size() ? last_[i] : blank;
    if (old.text == next[i].text) {
      next[i].cells = std::move(old.cells);
      next[i].parsed = old.parsed;
      continue;
    }
    const auto& was = cellsOf(old, width);
    const auto& now = cellsOf(next[i], width);
    drawRowChanges(w, static_cast<int>(i), old.text, was, next[i].text, now);
  }
  bool below = false;
  for (size_t i = n; i < last_.size(); ++i) below = below || !last_[i].text.empty();
  if (below) {
    w.moveTo(static_cast<int>(n), 0);
    w.eraseBelow();
  }
  last_ = std::move(next);
  if (links_.size() > maxLinks) repaint_ = true;
  return framed(body);
}

}  // namespace term

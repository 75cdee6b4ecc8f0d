#include "ui/input_view.h"

#include <algorithm>

#include "style/style.h"
#include "text/grapheme.h"
#include "text/utf8.h"
#include "ui/home.h"
#include "ui/safe_text.h"
#include "ui/theme.h"

namespace ui {

namespace {

// Cells on the left of every row: the bar and a space on the first, two
// spaces on the rest, so that the text lines up.
constexpr int64_t leadCells = 2;
// A row's text keeps one cell free for the cursor standing after it.
constexpr int64_t cursorCells = 1;
// Bytes read at a time when a row is laid out; more when a row needs it.
constexpr size_t rowChunk = 4096;

// Bytes `from` to `to` of the line: straight from its buffer when they lie
// on one side of the cursor, else copied into `scratch`.
std::string_view bytes(const EditLine& line, size_t from, size_t to, std::string& scratch) {
  to = std::min(to, line.size());
  const size_t cur = line.cursor();
  if (to <= cur) return line.before().substr(from, to - from);
  if (from >= cur) return line.after().substr(from - cur, to - from);
  scratch = line.slice(from, to);
  return scratch;
}

// Cells the cluster `g` takes on screen `col` cells into a row, as the safe
// text draws it (a control as two cells, a tab to the next stop).
// The label of the chip the cluster `g` is; empty when it is none.
std::string chipLabel(std::string_view g, const PasteChips* chips) {
  if (!chips || g.size() != 4) return {};
  return chips->label(utf8::decodeRune(g, 0).cp);
}

int64_t clusterCells(std::string_view g, int col, const PasteChips* chips) {
  if (g.size() == 1 && g[0] >= 0x20 && g[0] < 0x7f) return 1;
  if (const std::string label = chipLabel(g, chips); !label.empty())
    return style::displayWidth(label);
  int c = col;
  return style::displayWidth(displaySafePiece(g, c));
}

bool isSpaceCluster(std::string_view g) {
  return g.size() == 1 && g[0] == ' ';
}

struct RowEnd {
  size_t textEnd = 0;  // where the row's shown text ends
  size_t next = 0;     // where the next row begins
  size_t scanned = 0;  // how far the layout read
  bool last = false;   // the row ends the line
};

// One row from `start`: greedy, breaking after the last space that fits,
// inside a word only when no space does; a line feed ends a row, and a space
// that does not fit is swallowed by the break.
RowEnd layoutRow(const EditLine& line, size_t start, int64_t width, const PasteChips* chips) {
  std::string scratch;
  for (size_t chunk = rowChunk;; chunk *= 2) {
    const std::string_view s = bytes(line, start, start + chunk, scratch);
    const bool toEnd = start + s.size() >= line.size();
    int64_t col = 0;
    size_t i = 0;
    size_t lastBreak = 0;
    bool cut = false;  // the chunk ended before the row did
    while (true) {
      if (i >= s.size()) {
        if (toEnd) return {start + i, start + i, start + i, true};
        cut = true;
        break;
      }
      if (s[i] == '\n') return {start + i, start + i + 1, start + i + 1, false};
      const size_t len = utf8::firstClusterLen(s.substr(i));
      if (i + len >= s.size() && !toEnd) {
        cut = true;  // the cluster may go on past the chunk
        break;
      }
      const std::string_view g = s.substr(i, len);
      const int64_t w = clusterCells(g, static_cast<int>(col), chips);
      if (col + w > width) {
        if (isSpaceCluster(g)) return {start + i, start + i + len, start + i + len, false};
        if (lastBreak > 0) return {start + lastBreak, start + lastBreak, start + i + len, false};
        if (i == 0) return {start + len, start + len, start + len, false};
        return {start + i, start + i, start + i + len, false};
      }
      col += w;
      i += len;
      if (isSpaceCluster(g)) lastBreak = i;
    }
    if (!cut) break;
  }
  return {line.size(), line.size(), line.size(), true};
}

// Forgets the rows whose start a change from `same` on may have moved.
void forgetFrom(InputRows& k, size_t same) {
  // Row j + 1 begins where the layout of row j put it: it stays while that
  // layout read nothing at or past `same`.
  const auto firstRead = std::upper_bound(k.scanned.begin(), k.scanned.end(), same);
  const auto keep = static_cast<size_t>(firstRead - k.scanned.begin()) + 1;
  if (keep < k.starts.size()) {
    k.starts.resize(keep);
    k.scanned.resize(keep - 1);
  }
  // The last row kept may end elsewhere now.
  k.complete = false;
}

// Lays out rows until more than `need` are known or the line ends.
void layoutRows(const EditLine& line, InputRows& k, size_t need) {
  if (k.starts.empty()) k.starts.push_back(0);
  while (!k.complete && k.starts.size() <= need) {
    const RowEnd end = layoutRow(line, k.starts.back(), k.width, k.chips);
    if (end.last) {
      k.complete = true;
      return;
    }
    k.scanned.push_back(end.scanned);
    k.starts.push_back(end.next);
  }
}

// The row that holds byte `at`: the last row that begins at or before it.
size_t rowOf(const InputRows& k, size_t at) {
  const auto it = std::upper_bound(k.starts.begin(), k.starts.end(), at);
  return static_cast<size_t>(it - k.starts.begin()) - 1;
}

// `s` made safe and styled as typed text, `col` cells into its row; chips
// show as their labels.
std::string typedPiece(std::string_view s, int& col, std::string_view apiKey,
                       const PasteChips* chips) {
  std::string out;
  size_t from = 0;
  const auto plain = [&](size_t to) {
    if (to > from)
      out += palette().inputText.render(displaySafePiece(s.substr(from, to - from), col, apiKey));
  };
  for (size_t i = 0; chips && i < s.size();) {
    const size_t len = utf8::decodeRune(s, i).len;
    if (const std::string label = chipLabel(s.substr(i, len), chips); !label.empty()) {
      plain(i);
      out += palette().codeChip.render(label);
      col += style::displayWidth(label);
      from = i + len;
    }
    i += len;
  }
  plain(s.size());
  return out;
}

// One row of text with the cursor drawn in it when it stands there: the
// cluster under it reversed, or the blinking cell after the row's text.
// A masked key may show wider than the text it hides: the row is cut at its
// edge, the cursor cell after it kept.
std::string drawRow(const EditLine& line, size_t from, size_t to, bool cursorHere, int64_t tick,
                    int64_t width, std::string_view apiKey, const PasteChips* chips) {
  std::string scratch;
  const std::string text(bytes(line, from, to, scratch));
  int col = 0;
  const auto cells = static_cast<int>(width);
  if (!cursorHere) return cutToWidth(typedPiece(text, col, apiKey, chips), cells);
  const size_t at = line.cursor() - from;
  if (at >= text.size())
    return cutToWidth(typedPiece(text, col, apiKey, chips), cells) + cursorCell(tick);
  const size_t len = utf8::firstClusterLen(std::string_view(text).substr(at));
  std::string out = typedPiece(std::string_view(text).substr(0, at), col, apiKey, chips);
  const std::string_view cluster = std::string_view(text).substr(at, len);
  std::string under = chipLabel(cluster, chips);
  if (under.empty())
    under = displaySafePiece(cluster, col);
  else
    col += style::displayWidth(under);
  out += cursorStyle().render(under);
  out += typedPiece(std::string_view(text).substr(at + len), col, apiKey, chips);
  return cutToWidth(out, cells + cursorCells);
}

// The row of `line` that holds `query` at byte `at`, the query marked: the
// text before it cut from the front when it would take more than a third of
// `cells`, so the match stays in view.
std::string matchRow(std::string_view line, size_t at, std::string_view query, int cells,
                     std::string_view apiKey) {
  const size_t nl = line.rfind('\n', at);
  const size_t from = nl == std::string_view::npos ? 0 : nl + 1;
  const size_t to = std::min(line.find('\n', at + query.size()), line.size());
  std::string before = displaySafeLine(line.substr(from, at - from), apiKey);
  const int lead = std::max(cells / 3, 2);
  if (style::displayWidth(before) > lead) {
    std::vector<std::string> gs = graphemes(before);
    std::string kept;
    int w = 0;
    for (size_t i = gs.size(); i-- > 0;) {
      const int gw = style::displayWidth(gs[i]);
      if (w + gw > lead - 1) break;
      w += gw;
      kept.insert(0, gs[i]);
    }
    before = "…" + kept;
  }
  const Palette& p = palette();
  return p.inputText.render(before) + p.accent.render(displaySafeLine(query, apiKey)) +
         p.inputText.render(
             displaySafeLine(line.substr(at + query.size(), to - at - query.size()), apiKey));
}

}  // namespace

InputText searchText(const HistorySearch& search, const std::vector<std::string>& lines, int boxW,
                     int64_t tick, std::string_view apiKey) {
  const Palette& p = palette();
  const int cells = std::max(boxW - 4, 1);
  std::string row = p.accent.render("▌") + " " + p.subtle.render("(search) '") +
                    p.inputText.render(displaySafeLine(search.query, apiKey)) + cursorCell(tick) +
                    p.subtle.render("': ");
  if (search.match && *search.match < lines.size()) {
    const std::string& line = lines[*search.match];
    const int room = cells - style::displayWidth(row);
    row += matchRow(line, line.find(search.query), search.query, room, apiKey);
  } else if (!search.query.empty()) {
    row += p.subtle.render("no match");
  }
  return {1, {cutToWidth(row, cells)}};
}

const style::Style& cursorStyle() {
  static const style::Style s =
      palette().inputText.background("#e8e8e8").foreground("#111111").underline();
  return s;
}

std::vector<std::string> queuedRows(const std::vector<std::string>& queued, int w, int64_t most) {
  std::vector<std::string> rows;
  if (queued.empty() || most < 2) return rows;
  const Palette& p = palette();
  rows.push_back(
      cutToWidth(p.subtle.render("  queued · sent when the turn ends · alt+↑ edits the last"), w));
  const auto shown = std::min<int64_t>(static_cast<int64_t>(queued.size()), most - 1);
  const auto hidden = static_cast<int64_t>(queued.size()) - shown;
  for (int64_t k = 0; k < shown; ++k) {
    const std::string& line = queued[static_cast<size_t>(k)];
    std::string first = line.substr(0, line.find('\n'));
    if (k == shown - 1 && hidden > 0) first = "… and " + std::to_string(hidden) + " more";
    rows.push_back(p.subtle.render("  › " + cutWithEllipsis(displaySafeLine(first), w - 4)));
  }
  return rows;
}

InputText inputText(const EditLine& line, InputRows& kept, std::string_view placeholder, int boxW,
                    int64_t tick, int64_t keep, std::string_view apiKey, const PasteChips* chips) {
  const Palette& p = palette();
  const std::string bar = p.accent.render("▌") + " ";
  keep = std::max<int64_t>(keep, 1);
  InputText res;
  if (line.empty()) {
    res.rows = wrapInputText(bar + p.subtle.render(placeholder) + cursorCell(tick), boxW);
    res.total = static_cast<int64_t>(res.rows.size());
    kept.top = 0;
    return res;
  }
  const int64_t width = std::max<int64_t>(boxW - 4 - leadCells - cursorCells, 1);
  const size_t same = line.unchangedSince(kept.seen);
  const EditLine::Mark now = line.mark();
  const bool changed = now.log != kept.seen.log || now.change != kept.seen.change;
  kept.seen = now;
  if (kept.width != width || same == 0 || kept.chips != chips) {
    kept.width = width;
    kept.chips = chips;
    kept.starts.clear();
    kept.scanned.clear();
    kept.complete = false;
  } else if (changed) {
    forgetFrom(kept, same);
  }
  // Rows up to the cursor's, and a window's worth past it.
  const size_t cur = line.cursor();
  layoutRows(line, kept, 0);
  while (!kept.complete && kept.starts.back() <= cur) layoutRows(line, kept, kept.starts.size());
  const auto curRow = static_cast<int64_t>(rowOf(kept, cur));
  layoutRows(line, kept, static_cast<size_t>(curRow + keep));
  const auto known = static_cast<int64_t>(kept.starts.size());
  // The window moves only as far as it must to keep the cursor in view.
  int64_t top = std::clamp<int64_t>(kept.top, curRow - keep + 1, curRow);
  if (kept.complete) top = std::min(top, std::max<int64_t>(known - keep, 0));
  kept.top = top = std::max<int64_t>(top, 0);
  const int64_t bottom = std::min(known, top + keep);
  for (int64_t r = top; r < bottom; ++r) {
    const auto u = static_cast<size_t>(r);
    const size_t from = kept.starts[u];
    const RowEnd end = layoutRow(line, from, width, chips);
    const bool cursorHere = r == curRow;
    res.rows.push_back((r == 0 ? bar : std::string(leadCells, ' ')) +
                       drawRow(line, from, end.textEnd, cursorHere, tick, width, apiKey, chips));
  }
  res.total = std::min(kept.complete ? known : known + 1, keep);
  res.total = std::max<int64_t>(res.total, static_cast<int64_t>(res.rows.size()));
  return res;
}

}  // namespace ui

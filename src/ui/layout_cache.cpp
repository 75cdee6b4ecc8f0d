// The transcript layout kept between frames. Each entry's own rows are kept
// with what they were made from (the entry's stamps, the width, the open
// cards, the selected card); a frame lays out again only the entries that
// changed, and running row and card counts let the screen, `cards` and
// the scroll clamp find their rows without walking the whole transcript.
//
// A reply that is still streaming is laid out in pieces (see
// `layoutReplyChunk`): the pieces before the last cut stay as they are, and
// a new fragment costs only the lines after it. A reply that begins with a
// thinking block is laid out the same way: the block's lines while it is
// open, and the reply after it once it has closed.
#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "style/text.h"
#include "text/utf8.h"
#include "tools/tool_calls.h"
#include "ui/cards.h"
#include "ui/layout.h"
#include "ui/theme.h"

namespace ui {
namespace {

using Stamps = Transcript<ChatMsg>::Stamps;

// Pieces are cut only when the settled part has grown by this many bytes,
// so a finished reply is not cut at every line.
constexpr size_t chunkMin = 512;
// Text that arrived in one go is settled in pieces of about this many bytes
// at most (where a cut can be found), so that laying one of them out again
// stays cheap.
constexpr size_t pieceBytes = 64 * 1024;
// The settled pieces of a reply keep their rows while the last window or the
// one being drawn shows them, or while they are among the latest shown and
// hold this many rows in all; the others are laid out again when the screen
// reaches them.
constexpr int64_t shownRowsMax = 4096;

bool graphic(char c) {
  return c > 0x20 && c < 0x7f;
}

// A settled piece of a reply: where its text lies, what the piece before
// passed on and the selected card it was drawn with, which lay it out again
// as it was, and where its rows lie among the settled part's.
struct Piece {
  size_t from = 0;
  size_t to = 0;
  ChunkEnd before;
  int64_t cardsBefore = 0;
  int64_t sel = -1;
  int64_t rowStart = 0;
  int64_t rows = 0;
};

// Where a reply may be cut, and its settled part.
struct Chunking {
  bool ruledOut = false;          // the reply has thinking text: laid out whole
  bool toolText = false;          // it has tool text: every cut is proved first
  size_t floor = 0;               // where the chunked text starts
  size_t checked = 0;             // bytes checked for such text
  size_t scan = 0;                // start of the next line to look at
  bool inCode = false;            // inside a code fence at `scan`
  size_t best = 0;                // the last cut found
  std::vector<size_t> stops;      // earlier cuts about `pieceBytes` apart
  size_t failed = 0;              // a cut that did not prove good
  size_t cut = 0;                 // bytes laid out for good
  ChunkEnd end;                   // what the settled part passes on
  int64_t cards = 0;              // cards in the settled part
  int64_t sel = -1;               // the selected card the settled part was drawn with
  std::vector<std::string> keys;  // card keys of the settled part
  std::vector<Piece> pieces;      // the settled part
  int64_t rows = 0;               // its rows
};

// Text that the thinking split treats across lines rules the piecewise
// layout out; text that the reply cleaning treats across lines (tool text)
// makes every cut proved before it is taken. Looked for in the bytes not
// yet checked (and a few before, for a word cut by a fragment).
void checkText(Chunking& c, std::string_view t) {
  const size_t from = std::max(c.floor, c.checked > 16 ? c.checked - 16 : 0);
  c.checked = t.size();
  if (c.ruledOut) return;
  const std::string_view part = t.substr(from);
  if (part.find("<think") != std::string_view::npos) {
    c.ruledOut = true;
    return;
  }
  if (c.toolText) return;
  for (std::string_view bad : {"\"stdout\"", "\"stderr\"", "\"exit_code\""})
    if (part.find(bad) != std::string_view::npos) {
      c.toolText = true;
      return;
    }
  for (size_t p = part.find("tool"); p != std::string_view::npos; p = part.find("tool", p + 1)) {
    const size_t at = from + p;
    const size_t after = at + 4;
    if (at > 0 && (t[at - 1] == '"' || t[at - 1] == '\'')) c.toolText = true;
    if (after < t.size() && (t[after] == '"' || t[after] == '\'')) c.toolText = true;
    size_t k = at;
    while (k > 0 && (t[k - 1] == ' ' || t[k - 1] == '\t')) --k;
    if (k > 0 && t[k - 1] == '`') c.toolText = true;
    if (c.toolText) return;
  }
}

// A line that no step of the reply cleaning can touch or reach past: not
// blank, printable at both ends, no bracket, no tool word, no exit code,
// and not starting with a backtick.
bool quietLine(std::string_view line) {
  if (line.empty() || !graphic(line.front()) || !graphic(line.back()) || line.front() == '`')
    return false;
  if (line.find_first_of("{[") != std::string_view::npos) return false;
  if (line.find("exit_code") != std::string_view::npos) return false;
  for (size_t k = 0; k + 4 <= line.size(); ++k)
    if ((line[k] | 0x20) == 't' && (line[k + 1] | 0x20) == 'o' && (line[k + 2] | 0x20) == 'o' &&
        (line[k + 3] | 0x20) == 'l')
      return false;
  return true;
}

// Every bracket in `s` that the cleaning could take as the start of a tool
// body closes within `s`.
bool bracketsClose(std::string_view s) {
  for (size_t j = s.find_first_of("{["); j != std::string_view::npos;
       j = s.find_first_of("{[", j + 1))
    if (matchBracket(s, static_cast<int64_t>(j)) < 0) return false;
  return true;
}

bool endsWithLine(std::string_view s, std::string_view line) {
  if (s.size() < line.size() || s.substr(s.size() - line.size()) != line) return false;
  return s.size() == line.size() || s[s.size() - line.size() - 1] == '\n';
}

// Whether text with tool text may be cut after `a` (its last line a quiet
// one, and the next line quiet too): the cleaning of the whole is then the
// cleaning of `a`, a line feed and the cleaning of the rest. It is, when
// every round of the cleaning of `a` keeps its last line (and cuts no tool
// block to its end, which in the whole would reach past it), no bracket of
// it closes past it, the last round changes nothing and no code block is
// left open.
bool cutProves(std::string_view a) {
  const std::string_view last = a.substr(a.rfind('\n') + 1);
  if (!bracketsClose(a) || toolBlockRunsToEnd(a)) return false;
  std::string s = cleanReplyOnce(a);
  for (int round = 1; round <= cleanRounds; ++round) {
    if (!endsWithLine(s, last) || !bracketsClose(s) || toolBlockRunsToEnd(s)) return false;
    if (!scanToolSpans(s).empty()) {
      // The whole reply's cleaning stops after as many rounds.
      if (round == cleanRounds) return false;
      s = cleanReplyOnce(s);
      continue;
    }
    if (cleanReplyOnce(s) != s) return false;
    bool inCode = false;
    for (std::string_view line : style::splitLines(s))
      if (utf8::trimSpace(line).substr(0, 3) == "```") inCode = !inCode;
    return !inCode;
  }
  return false;
}

// Finds cuts in the complete lines after `scan`: between a line that ends
// in a printable character, outside code, and one that starts with one.
// With tool text, both lines must be quiet, so the next line must be
// complete.
void findCuts(Chunking& c, std::string_view t) {
  while (true) {
    const size_t nl = t.find('\n', c.scan);
    if (nl == std::string_view::npos || nl + 1 >= t.size()) return;
    std::string_view line = t.substr(c.scan, nl - c.scan);
    size_t next = nl + 1;
    if (c.toolText) {
      next = t.find('\n', nl + 1);
      if (next == std::string_view::npos) return;
    }
    // The fence test of the markdown reader, so that pieces agree with it.
    if (utf8::trimSpace(line).substr(0, 3) == "```") c.inCode = !c.inCode;
    const bool cut = c.toolText
                         ? !c.inCode && quietLine(line) && quietLine(t.substr(nl + 1, next - nl - 1))
                         : !line.empty() && graphic(line.back()) && !c.inCode && graphic(t[nl + 1]);
    if (cut) {
      const size_t last = c.stops.empty() ? c.cut : c.stops.back();
      if (c.best >= last + pieceBytes) c.stops.push_back(c.best);
      c.best = nl + 1;
    }
    c.scan = nl + 1;
  }
}

// One entry's own rows: a few rows before the settled part (a thinking
// card), the settled part and the part still growing. A reply laid out in
// pieces keeps its settled part as pieces instead of `head`.
struct Body {
  LineList lead;
  LineList head;
  LineList tail;
};

// Rows of some settled pieces, the latest used last. Windows are counted:
// `used` is the window that last showed a piece (or the one before the
// window being made when it settled), `now` the window being made.
struct ShownPieces {
  struct Shown {
    size_t piece = 0;
    uint64_t used = 0;
    LineList rows;
  };
  std::vector<Shown> pieces;
  int64_t rows = 0;
  uint64_t now = 0;
};

// How a reply is laid out: whole, in pieces, or as a thinking block at its
// start (in pieces while the block is open, then the rest in pieces).
enum class Form : uint8_t { whole, pieces, thinking, afterThinking };

// A reply that begins, after white space, with a thinking block: where the
// block's text begins, and where the rest begins once it has closed.
struct ThinkForm {
  bool ok = false;
  size_t body = 0;
  size_t close = std::string_view::npos;  // the closing tag; npos while open
  size_t rest = std::string_view::npos;
};

bool asciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Whether `s` is all whole, valid characters, as the thinking split's
// patterns need to reach across it.
bool matchesAcross(std::string_view s) {
  static const RE2 any("(?s).*");
  return RE2::FullMatch(re2::StringPiece(s.data(), s.size()), any);
}

ThinkForm thinkForm(std::string_view t) {
  ThinkForm f;
  const size_t at = t.find("<think");
  if (at == std::string_view::npos) return f;
  for (size_t k = 0; k < at; ++k)
    if (!asciiSpace(t[k])) return f;
  if (t.compare(at, 7, "<think>") == 0)
    f.body = at + 7;
  else if (t.compare(at, 10, "<thinking>") == 0)
    f.body = at + 10;
  else
    return f;
  const size_t close = t.find("</think", f.body);
  if (close != std::string_view::npos) {
    f.close = close;
    if (t.compare(close, 8, "</think>") == 0)
      f.rest = close + 8;
    else if (t.compare(close, 11, "</thinking>") == 0)
      f.rest = close + 11;
    else
      return f;
  }
  f.ok = true;
  return f;
}

// The lines of an open thinking block laid out for good.
struct ThinkChunking {
  size_t valid = 0;    // bytes of whole, valid characters
  size_t checked = 0;  // bytes looked through for the closing tag
  size_t scan = 0;     // start of the next line to look at
  size_t best = 0;     // the last cut found
  size_t cut = 0;      // bytes laid out for good
  int64_t lines = 0;   // lines of the block's text before `cut`
};

struct Item {
  Stamps seen{};
  size_t textSize = 0;
  Body body;
  ShownPieces shown;  // of `chunk.pieces`
  int64_t cards = 0;
  std::vector<std::string> leadKeys;  // card keys of the lead rows
  std::vector<std::string> tailKeys;  // card keys of the growing part
  int64_t sel = -1;                   // selected card drawn, −1 none
  Form form = Form::whole;
  bool chunked = false;  // laid out in pieces by `chunk`
  Chunking chunk;
  ThinkChunking think;
  // Keys of `chunk.keys` already in the cache's key list, after `leadKeys`;
  // npos when they must all be put there again.
  size_t placed = std::string::npos;
  // Placement among the other entries.
  bool label = false;
  bool tokRow = false;
  int64_t groupToks = 0;  // the group's sum after this entry
  int64_t rowStart = 0;
  int64_t rows = 0;
  int64_t cardStart = 0;
};

struct LayoutCache {
  int64_t w = -1;
  uint64_t window = 0;  // windows made so far
  std::vector<Item> items;
  std::map<std::string, bool> expanded;
  int64_t selCard = -1;
  bool busy = false;
  Transcript<ChatMsg>::Mark seen;  // the transcript's changes followed so far
  int64_t rows = 0;                // transcript rows, spinner row included
  std::vector<std::string> keys;
  std::string labelRow;
  std::string barStr;
};

int64_t effSel(int64_t sel, int64_t cards) {
  return sel >= 0 && sel < cards ? sel : -1;
}

void collectKeys(const LineList& l, std::vector<std::string>& out) {
  for (const auto& k : l.headKeys)
    if (!k.empty()) out.push_back(k);
}

void oneRows(LineList& l, int w) {
  for (auto& row : l.lines) row = oneRow(std::move(row), w);
}

EntryContext contextFor(const App& app, int64_t sel) {
  return EntryContext{layoutWidths(app.w), &app.expanded, sel, app.apiKey};
}

// Rows of a thinking card's lines, with the card's key.
void thinkRows(std::string_view text, const std::string& key, int width, const App& app,
               LineList& out) {
  const int w = app.w;
  std::vector<std::string> rows;
  thinkBodyRows(text, width, rows, app.apiKey);
  for (auto& row : rows) {
    out.lines.push_back(oneRow(std::move(row), w));
    out.headKeys.emplace_back();
    out.rowKeys.push_back(key);
  }
}

// Finds cuts in the complete lines of an open thinking block: between a
// line that ends in a printable character and one that starts with one, so
// that trimming the block trims only its ends.
void findThinkCuts(ThinkChunking& k, std::string_view t) {
  while (true) {
    const size_t nl = t.find('\n', k.scan);
    if (nl == std::string_view::npos || nl + 1 >= t.size()) return;
    std::string_view line = t.substr(k.scan, nl - k.scan);
    if (!line.empty() && graphic(line.back()) && graphic(t[nl + 1])) k.best = nl + 1;
    k.scan = nl + 1;
  }
}

// Lays out the growing lines of an open thinking block again, settles what
// has become final and draws the card's header for the lines so far. False
// when the block holds bytes that are no whole character (then it is no
// block at all to the thinking split).
bool relayoutThink(Item& it, const ChatMsg& e, int64_t i, const App& app, int64_t sel) {
  ThinkChunking& k = it.think;
  const std::string_view t = e.text;
  if (!matchesAcross(t.substr(k.valid))) return false;
  k.valid = t.size();
  const int w = app.w;
  const int width = layoutWidths(app.w).content;
  const std::string key = fmt::format("think:{}", i);
  k.checked = t.size();
  findThinkCuts(k, t);
  if (k.best >= k.cut + chunkMin) {
    const std::string_view piece = utf8::trimSpace(t.substr(k.cut, k.best - k.cut));
    thinkRows(piece, key, width, app, it.body.head);
    k.lines += countLines(piece);
    k.cut = k.best;
  }
  const std::string_view rest = utf8::trimSpace(t.substr(k.cut));
  it.body.tail = LineList{};
  if (!rest.empty()) thinkRows(rest, key, width, app, it.body.tail);
  const int64_t lines = k.lines + countLines(rest);
  it.body.lead = LineList{};
  it.leadKeys.clear();
  it.cards = 0;
  if (lines > 0) {
    it.body.lead.lines.push_back(oneRow(thinkHeader(lines, sel == 0, true, width), w));
    it.body.lead.headKeys.push_back(key);
    it.body.lead.rowKeys.push_back(key);
    it.leadKeys.push_back(key);
    it.cards = 1;
  }
  it.sel = effSel(sel, it.cards);
  return true;
}

// The rows of a settled piece of entry `i`, laid out as when it settled.
LineList pieceRows(const Piece& p, const ChatMsg& e, int64_t i, const App& app) {
  EntryLayout el;
  el.cardCount = p.cardsBefore;
  layoutReplyChunk(std::string_view(e.text).substr(p.from, p.to - p.from), i,
                   contextFor(app, p.sel), p.before, el);
  oneRows(el.rows, app.w);
  return std::move(el.rows);
}

// Keeps the rows of piece `k` as the latest shown, letting the least recently
// shown go while there are more than `shownRowsMax` rows in all, but none
// that the last window showed or the one being made has.
const LineList& keepShown(ShownPieces& shown, size_t k, LineList rows) {
  shown.rows += static_cast<int64_t>(rows.size());
  shown.pieces.push_back({.piece = k, .used = shown.now, .rows = std::move(rows)});
  size_t drop = 0;
  while (shown.rows > shownRowsMax && shown.pieces[drop].used + 1 < shown.now)
    shown.rows -= static_cast<int64_t>(shown.pieces[drop++].rows.size());
  shown.pieces.erase(shown.pieces.begin(), shown.pieces.begin() + static_cast<std::ptrdiff_t>(drop));
  return shown.pieces.back().rows;
}

// The rows of settled piece `k`, laid out again unless still kept.
const LineList& shownPiece(Item& it, size_t k, const ChatMsg& e, int64_t i, const App& app) {
  auto& pieces = it.shown.pieces;
  for (size_t n = pieces.size(); n-- > 0;) {
    if (pieces[n].piece != k) continue;
    pieces[n].used = it.shown.now;
    std::rotate(pieces.begin() + static_cast<std::ptrdiff_t>(n),
                pieces.begin() + static_cast<std::ptrdiff_t>(n) + 1, pieces.end());
    return pieces.back().rows;
  }
  return keepShown(it.shown, k, pieceRows(it.chunk.pieces[k], e, i, app));
}

// Lays out the text up to `to` as the next settled piece.
void settle(Item& it, size_t to, std::string_view t, int64_t i, const App& app, int64_t sel) {
  Chunking& c = it.chunk;
  Piece p{.from = c.cut, .to = to, .before = c.end, .cardsBefore = c.cards, .sel = sel,
          .rowStart = c.rows, .rows = 0};
  EntryLayout el;
  el.cardCount = c.cards;
  c.end = layoutReplyChunk(t.substr(c.cut, to - c.cut), i, contextFor(app, sel), c.end, el);
  c.cards = el.cardCount;
  oneRows(el.rows, app.w);
  collectKeys(el.rows, c.keys);
  p.rows = static_cast<int64_t>(el.rows.size());
  c.rows += p.rows;
  c.pieces.push_back(p);
  keepShown(it.shown, c.pieces.size() - 1, std::move(el.rows));
  c.cut = to;
  c.sel = sel;
}

// Lays out the growing part again and settles what has become final.
void relayoutChunks(Item& it, const ChatMsg& e, int64_t i, const App& app, int64_t sel) {
  Chunking& c = it.chunk;
  const std::string_view t = e.text;
  const EntryContext ctx = contextFor(app, sel);
  const int w = app.w;
  findCuts(c, t);
  // With tool text each is proved first; the first that does not prove ends
  // the stops, so that no text is proved over and over.
  for (const size_t stop : c.stops) {
    if (stop < c.cut + chunkMin || stop >= c.best) continue;
    if (c.toolText && !cutProves(t.substr(c.cut, stop - 1 - c.cut))) break;
    settle(it, stop, t, i, app, sel);
  }
  c.stops.clear();
  if (c.best >= c.cut + chunkMin && c.toolText && c.best != c.failed &&
      !cutProves(t.substr(c.cut, c.best - 1 - c.cut)))
    c.failed = c.best;
  if (c.best >= c.cut + chunkMin && c.best != c.failed) settle(it, c.best, t, i, app, sel);
  EntryLayout tail;
  tail.cardCount = c.cards;
  layoutReplyChunk(t.substr(c.cut), i, ctx, c.end, tail);
  oneRows(tail.rows, w);
  it.tailKeys.clear();
  collectKeys(tail.rows, it.tailKeys);
  it.body.tail = std::move(tail.rows);
  it.cards = tail.cardCount;
  it.sel = sel;
}

// The entry laid out from nothing.
void layoutFresh(Item& it, const ChatMsg& e, int64_t i, const App& app, int64_t sel) {
  it.body = Body{};
  it.shown.pieces.clear();
  it.shown.rows = 0;
  it.leadKeys.clear();
  it.tailKeys.clear();
  it.chunk = Chunking{};
  it.think = ThinkChunking{};
  it.chunked = false;
  it.form = Form::whole;
  it.placed = std::string::npos;
  const std::string_view t = e.text;
  if (e.kind == MsgKind::assistant) {
    const ThinkForm f = thinkForm(t);
    if (f.ok && f.rest == std::string_view::npos) {
      it.form = Form::thinking;
      it.think.valid = it.think.scan = it.think.best = it.think.cut = f.body;
      if (relayoutThink(it, e, i, app, sel)) return;
      it.body = Body{};
      it.leadKeys.clear();
      it.think = ThinkChunking{};
      it.form = Form::whole;
    } else if (f.ok && matchesAcross(t.substr(f.body, f.close - f.body))) {
      // The closed block is a card of its own; the rest is laid out in
      // pieces after it, its cards counted on from the card's.
      it.chunk.floor = it.chunk.checked = f.rest;
      checkText(it.chunk, t);
      if (!it.chunk.ruledOut) {
        const std::string_view inner = utf8::trimSpace(t.substr(f.body, f.close - f.body));
        if (!inner.empty()) {
          const std::string key = fmt::format("think:{}", i);
          const int width = layoutWidths(app.w).content;
          auto rows = renderThink(inner, key, sel == 0, false, width, app.expanded, app.apiKey);
          for (size_t r = 0; r < rows.size(); ++r) {
            it.body.lead.lines.push_back(oneRow(std::move(rows[r]), app.w));
            it.body.lead.headKeys.push_back(r == 0 ? key : std::string());
            it.body.lead.rowKeys.push_back(key);
          }
          it.leadKeys.push_back(key);
          it.chunk.cards = 1;
        }
        it.chunk.scan = it.chunk.best = it.chunk.cut = f.rest;
        it.form = Form::afterThinking;
        it.chunked = true;
        it.chunk.sel = sel;
        relayoutChunks(it, e, i, app, sel);
        return;
      }
      it.chunk = Chunking{};
    } else if (t.find("<think") == std::string_view::npos) {
      checkText(it.chunk, t);
      it.chunked = !it.chunk.ruledOut;
      if (it.chunked) it.form = Form::pieces;
    }
  }
  if (it.chunked) {
    it.chunk.sel = sel;
    relayoutChunks(it, e, i, app, sel);
    return;
  }
  EntryLayout el = layoutEntry(e, i, contextFor(app, sel));
  oneRows(el.rows, app.w);
  it.body.head = std::move(el.rows);
  it.cards = el.cardCount;
  it.sel = effSel(sel, it.cards);
}

// Text was only appended: go on from the settled part when nothing it was
// drawn with has changed.
void layoutGrown(Item& it, const ChatMsg& e, int64_t i, const App& app, int64_t sel) {
  if (it.form == Form::thinking) {
    // Still open, and nothing that could close it came: go on.
    const std::string_view t = e.text;
    const size_t from = std::max(it.think.cut, it.think.checked > 16 ? it.think.checked - 16 : 0);
    if (t.find("</think", from) == std::string_view::npos && relayoutThink(it, e, i, app, sel))
      return;
  } else if (it.chunked) {
    // Cuts taken before tool text came were not proved: start again.
    const bool tool = it.chunk.toolText;
    checkText(it.chunk, e.text);
    const Chunking& c = it.chunk;
    if (!c.ruledOut && c.toolText == tool && effSel(c.sel, c.cards) == effSel(sel, c.cards)) {
      relayoutChunks(it, e, i, app, sel);
      return;
    }
  }
  layoutFresh(it, e, i, app, sel);
}

// The rows of the settled part.
int64_t settledRows(const Item& it) {
  return it.chunked ? it.chunk.rows : static_cast<int64_t>(it.body.head.size());
}

// The entry's own rows.
int64_t bodyRows(const Item& it) {
  return static_cast<int64_t>(it.body.lead.size()) + settledRows(it) +
         static_cast<int64_t>(it.body.tail.size());
}

// Row `r` of the entry's own rows: the list that holds it, and where.
const LineList& bodyPart(Item& it, const App& app, int64_t i, int64_t& r) {
  const auto lead = static_cast<int64_t>(it.body.lead.size());
  if (r < lead) return it.body.lead;
  r -= lead;
  if (r >= settledRows(it)) {
    r -= settledRows(it);
    return it.body.tail;
  }
  if (!it.chunked) return it.body.head;
  const auto& pieces = it.chunk.pieces;
  auto p = std::upper_bound(pieces.begin(), pieces.end(), r,
                            [](int64_t row, const Piece& x) { return row < x.rowStart; });
  const auto k = static_cast<size_t>(p - pieces.begin() - 1);
  r -= pieces[k].rowStart;
  return shownPiece(it, k, app.msgs[static_cast<size_t>(i)], i, app);
}

// Whether an unchanged entry must be drawn again for the selected card.
bool selectionMoved(const Item& it, int64_t sel) {
  if (!it.chunked) return effSel(sel, it.cards) != it.sel;
  const Chunking& c = it.chunk;
  return effSel(sel, c.cards) != effSel(c.sel, c.cards) ||
         effSel(sel, it.cards) != effSel(it.sel, it.cards);
}

// The entry a card key belongs to, or −1.
int64_t keyEntry(const std::string& key) {
  const size_t colon = key.find(':');
  if (colon == std::string::npos) return -1;
  const char* first = key.data() + colon + 1;
  const char* last = key.data() + key.size();
  int64_t i = -1;
  auto [p, ec] = std::from_chars(first, last, i);
  if (ec != std::errc() || i < 0) return -1;
  return i;
}

// Entries whose cards were opened or closed since the last frame.
void expandedChanges(const std::map<std::string, bool>& was, const std::map<std::string, bool>& now,
                     std::vector<int64_t>& out) {
  auto a = was.begin();
  auto b = now.begin();
  while (a != was.end() || b != now.end()) {
    if (b == now.end() || (a != was.end() && a->first < b->first)) {
      if (a->second) out.push_back(keyEntry(a->first));
      ++a;
    } else if (a == was.end() || b->first < a->first) {
      if (b->second) out.push_back(keyEntry(b->first));
      ++b;
    } else {
      if (a->second != b->second) out.push_back(keyEntry(a->first));
      ++a;
      ++b;
    }
  }
}

// The entry that holds card `ord` among entries [0, upTo), or −1.
int64_t cardOwner(const std::vector<Item>& items, size_t upTo, int64_t ord) {
  if (ord < 0 || upTo == 0) return -1;
  auto it = std::upper_bound(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(upTo), ord,
                             [](int64_t o, const Item& x) { return o < x.cardStart; });
  if (it == items.begin()) return -1;
  --it;
  if (ord >= it->cardStart + it->cards) return -1;
  return it - items.begin();
}

// Every entry's rows depend on the width: a new one starts the layout again.
void fitWidth(LayoutCache& lc, const App& app) {
  if (lc.w == app.w) return;
  const int w = app.w;
  lc.items.clear();
  lc.w = app.w;
  lc.labelRow = oneRow(palette().accent.render("▌ VELMAR"), w);
  lc.barStr = palette().replyBar.render("▌") + " ";
}

// Where the walk over the entries starts, and the entries (sorted) whose
// cards were opened or closed: they are laid out again even if unchanged.
struct FirstChange {
  size_t from = 0;
  std::vector<int64_t> opened;
};

// What may have changed since the last frame: entries from the transcript's
// own changes, entries with opened or closed cards, the entries holding the
// old and the new selected card, and the last entry when `busy` flips.
// Takes in the App's open cards, selection and busy state.
FirstChange firstChange(LayoutCache& lc, const App& app) {
  const size_t n = app.msgs.size();
  const size_t kept = std::min(lc.items.size(), n);
  FirstChange c;
  c.from = std::min<size_t>(app.msgs.changedSince(lc.seen), kept);
  if (app.expanded != lc.expanded) {
    expandedChanges(lc.expanded, app.expanded, c.opened);
    lc.expanded = app.expanded;
  }
  std::sort(c.opened.begin(), c.opened.end());
  for (int64_t j : c.opened)
    if (j >= 0 && static_cast<size_t>(j) < kept) c.from = std::min(c.from, static_cast<size_t>(j));
  if (app.selCard != lc.selCard) {
    for (int64_t ord : {lc.selCard, app.selCard}) {
      const int64_t j = cardOwner(lc.items, c.from, ord);
      if (j >= 0) c.from = std::min(c.from, static_cast<size_t>(j));
    }
    // Past the last known card: the owner is found on the walk.
    lc.selCard = app.selCard;
  }
  if (app.turn.busy() != lc.busy) {
    if (n > 0) c.from = std::min(c.from, n - 1);
    lc.busy = app.turn.busy();
  }
  if (lc.items.size() != n && kept > 0) c.from = std::min(c.from, kept - 1);
  // The entry before the first change may end its group differently now.
  if (c.from > 0) --c.from;
  return c;
}

// Lays entry `i` out again as far as it changed; false when it is drawn as
// before.
bool layOutEntry(Item& it, const App& app, int64_t i, int64_t sel, bool fresh) {
  const auto j = static_cast<size_t>(i);
  const ChatMsg& e = app.msgs[j];
  const Stamps st = app.msgs.stamps(j);
  bool relaid = true;
  if (fresh || st.base != it.seen.base || e.text.size() < it.textSize) {
    layoutFresh(it, e, i, app, sel);
  } else if (st.stamp != it.seen.stamp) {
    layoutGrown(it, e, i, app, sel);
  } else if (selectionMoved(it, sel)) {
    layoutFresh(it, e, i, app, sel);
  } else {
    relaid = false;
  }
  it.seen = st;
  it.textSize = e.text.size();
  return relaid;
}

// Puts the entry's card keys into the list of all keys, from `cardAt` on. An
// entry drawn as before keeps its keys where they are; so do the settled
// part's keys of a growing reply.
void placeKeys(LayoutCache& lc, Item& it, bool relaid, int64_t cardAt) {
  const auto at = static_cast<size_t>(cardAt);
  const size_t lead = it.leadKeys.size();
  const bool inPlace = !relaid && !it.chunked && it.cardStart == cardAt &&
                       lc.keys.size() >= at + static_cast<size_t>(it.cards);
  if (inPlace) return;
  if (!it.chunked) {
    lc.keys.resize(at);
    // An open thinking block's rows below its header carry no card key.
    lc.keys.insert(lc.keys.end(), it.leadKeys.begin(), it.leadKeys.end());
    if (it.form != Form::thinking) collectKeys(it.body.head, lc.keys);
    return;
  }
  const bool keep = it.placed != std::string::npos && it.cardStart == cardAt &&
                    it.placed <= it.chunk.keys.size() &&
                    lc.keys.size() >= at + lead + it.placed;
  lc.keys.resize(at + (keep ? lead + it.placed : 0));
  if (!keep) lc.keys.insert(lc.keys.end(), it.leadKeys.begin(), it.leadKeys.end());
  lc.keys.insert(lc.keys.end(),
                 it.chunk.keys.begin() + static_cast<std::ptrdiff_t>(keep ? it.placed : 0),
                 it.chunk.keys.end());
  lc.keys.insert(lc.keys.end(), it.tailKeys.begin(), it.tailKeys.end());
  it.placed = it.chunk.keys.size();
}

// The rows that entry `j` adds around its own: the group label before the
// first assistant-side entry after a user entry (or a reply after a reply),
// the group's token row after its last, and the empty row after every
// assistant-side entry. `groupToks` runs through the group.
void placeInGroup(Item& it, const App& app, size_t j, int64_t& groupToks) {
  const auto& msgs = app.msgs;
  const size_t n = msgs.size();
  const ChatMsg& e = msgs[j];
  const bool side = e.kind != MsgKind::user;
  it.label = false;
  it.tokRow = false;
  if (side) {
    const bool starts = j == 0 || msgs[j - 1].kind == MsgKind::user ||
                        (e.kind == MsgKind::assistant && msgs[j - 1].kind == MsgKind::assistant);
    if (starts) {
      it.label = true;
      groupToks = 0;
    }
    if (e.kind == MsgKind::assistant) groupToks += e.toks;
    const bool ends = j + 1 == n || msgs[j + 1].kind == MsgKind::user ||
                      (e.kind == MsgKind::assistant && msgs[j + 1].kind == MsgKind::assistant);
    it.tokRow = ends && groupToks > 0 && !(app.turn.busy() && j + 1 == n);
  }
  it.groupToks = groupToks;
  it.rows = (it.label ? 1 : 0) + bodyRows(it) + (it.tokRow ? 1 : 0) +
            (side ? 1 : 0);
}

// Brings the kept layout up to the App: the entries from the first change
// on are laid out again where they changed and placed after the ones before.
LayoutCache& sync(LayoutCache& lc, const App& app) {
  fitWidth(lc, app);
  const size_t kept = std::min(lc.items.size(), app.msgs.size());
  const FirstChange change = firstChange(lc, app);
  const size_t n = app.msgs.size();
  lc.items.resize(n);

  const size_t from = change.from;
  int64_t rowAt = from > 0 ? lc.items[from - 1].rowStart + lc.items[from - 1].rows : 0;
  int64_t cardAt = from > 0 ? lc.items[from - 1].cardStart + lc.items[from - 1].cards : 0;
  int64_t groupToks = from > 0 ? lc.items[from - 1].groupToks : 0;
  auto nextOpened = change.opened.begin();
  for (size_t j = from; j < n; ++j) {
    Item& it = lc.items[j];
    const auto i = static_cast<int64_t>(j);
    while (nextOpened != change.opened.end() && *nextOpened < i) ++nextOpened;
    const bool reopened = nextOpened != change.opened.end() && *nextOpened == i;
    const int64_t sel = app.selCard >= cardAt ? app.selCard - cardAt : -1;
    it.shown.now = lc.window;
    const bool relaid = layOutEntry(it, app, i, sel, j >= kept || reopened);
    placeKeys(lc, it, relaid, cardAt);
    placeInGroup(it, app, j, groupToks);
    it.rowStart = rowAt;
    it.cardStart = cardAt;
    rowAt += it.rows;
    cardAt += it.cards;
  }
  lc.keys.resize(static_cast<size_t>(cardAt));
  lc.rows = (n > 0 ? lc.items[n - 1].rowStart + lc.items[n - 1].rows : 0) + (app.turn.busy() ? 1 : 0);
  lc.seen = app.msgs.mark();
  return lc;
}

// Row `r` of entry `j`, with its card keys.
void rowOf(LayoutCache& lc, const App& app, size_t j, int64_t r, LineList& out) {
  Item& it = lc.items[j];
  if (it.label) {
    if (r == 0) {
      out.lines.push_back(lc.labelRow);
      out.headKeys.emplace_back();
      out.rowKeys.emplace_back();
      return;
    }
    --r;
  }
  if (r < bodyRows(it)) {
    it.shown.now = lc.window;
    const LineList& part = bodyPart(it, app, static_cast<int64_t>(j), r);
    const auto k = static_cast<size_t>(r);
    out.lines.push_back(part.lines[k]);
    out.headKeys.push_back(part.headKeys[k]);
    out.rowKeys.push_back(part.rowKeys[k]);
    return;
  }
  r -= bodyRows(it);
  if (it.tokRow && r == 0) {
    out.lines.push_back(oneRow(
        lc.barStr + palette().tokenNote.render(fmt::format("· {} tok", it.groupToks)), app.w));
  } else {
    out.lines.emplace_back();
  }
  out.headKeys.emplace_back();
  out.rowKeys.emplace_back();
}

std::string spinnerRow(const App& app) {
  return oneRow(busyRow(app), app.w);
}

}  // namespace

struct TranscriptLayout::Kept {
  LayoutCache cache;
};

TranscriptLayout::TranscriptLayout() : kept_(std::make_unique<Kept>()) {}
TranscriptLayout::~TranscriptLayout() = default;
TranscriptLayout::TranscriptLayout(TranscriptLayout&&) noexcept = default;
TranscriptLayout& TranscriptLayout::operator=(TranscriptLayout&&) noexcept = default;

int64_t TranscriptLayout::lineCount(const App& app) {
  return sync(kept_->cache, app).rows;
}

LineList TranscriptLayout::lineWindow(const App& app, int64_t start, int64_t end) {
  LayoutCache& lc = sync(kept_->cache, app);
  ++lc.window;
  LineList out;
  start = std::max<int64_t>(start, 0);
  end = std::min(end, lc.rows);
  if (start >= end) return out;
  const auto& items = lc.items;
  auto it = std::upper_bound(items.begin(), items.end(), start,
                             [](int64_t r, const Item& x) { return r < x.rowStart; });
  size_t j = it == items.begin() ? 0 : static_cast<size_t>(it - items.begin() - 1);
  for (int64_t r = start; r < end; ++r) {
    while (j < items.size() && r >= items[j].rowStart + items[j].rows) ++j;
    if (j >= items.size()) {
      out.lines.push_back(spinnerRow(app));
      out.headKeys.emplace_back();
      out.rowKeys.emplace_back();
      continue;
    }
    rowOf(lc, app, j, r - items[j].rowStart, out);
  }
  return out;
}

LineList TranscriptLayout::keptLines(const App& app) {
  return lineWindow(app, 0, lineCount(app));
}

const std::vector<std::string>& TranscriptLayout::cards(const App& app) {
  return sync(kept_->cache, app).keys;
}

std::vector<std::string> cards(const App& app) {
  return TranscriptLayout().cards(app);
}

}  // namespace ui

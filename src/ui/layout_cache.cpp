// The transcript layout kept between frames. Each entry's own rows are kept
// with what they were made from (the entry's stamps, the width, the open
// cards, the selected card); a frame lays out again only the entries that
// changed, and running row and card counts let the screen, `cards` and
// the scroll clamp find their rows without walking the whole transcript.
//
// A reply is laid out from its document (tools/reply_doc.h): the streaming
// reply's is the App's, any other reply's is read here once and kept with
// its rows. The document's settled pieces are laid out once each and stay
// as they are; a new fragment costs only the open part after them. A reply
// that begins with a thinking block is laid out the same way: the block's
// lines while it is open, and the reply after it once it has closed.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "text/utf8.h"
#include "tools/reply_doc.h"
#include "ui/cards.h"
#include "ui/layout.h"
#include "ui/theme.h"

namespace ui {
namespace {

using Stamps = Transcript<ChatMsg>::Stamps;

// The settled pieces of a reply keep their rows while the last window or the
// one being drawn shows them, or while they are among the latest shown and
// hold this many rows in all; the others are laid out again when the screen
// reaches them.
constexpr int64_t shownRowsMax = 4096;

// A settled piece as laid out: the piece, the cards before it and the
// selected card it was drawn with, which lay it out again as it was, and
// where its rows lie among the settled part's.
struct Piece {
  ReplyPiece piece;
  int64_t cardsBefore = 0;
  int64_t sel = -1;
  int64_t rowStart = 0;
  int64_t rows = 0;
};

// The settled part of a reply as laid out from its document.
struct Settled {
  uint64_t generation = 0;        // of the document its pieces came from
  size_t laid = 0;                // the document's pieces laid out
  int64_t cards = 0;              // cards in the settled part
  int64_t sel = -1;               // the selected card the settled part was drawn with
  std::vector<std::string> keys;  // card keys of the settled part
  std::vector<Piece> pieces;      // the settled part, after a thinking block if any
  int64_t rows = 0;               // its rows
  int64_t thinkLines = 0;         // an open thinking block's lines settled
};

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

struct Item {
  Stamps seen{};
  size_t textSize = 0;
  Body body;
  ShownPieces shown;  // of `chunk.pieces`
  int64_t cards = 0;
  std::vector<std::string> leadKeys;  // card keys of the lead rows
  std::vector<std::string> tailKeys;  // card keys of the growing part
  int64_t sel = -1;                   // selected card drawn, −1 none
  ReplyForm form = ReplyForm::whole;
  bool chunked = false;  // laid out in pieces into `chunk.pieces`
  Settled chunk;
  // The reply read here, when it is not the one streaming into the App's
  // document.
  ReplyDoc own;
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

// The document of reply `j` as its text now stands (`st`): the App's when
// it has read just this text, else the entry's own, read on from where it
// was when the text only `grown`.
const ReplyDoc& replyDoc(Item& it, const App& app, size_t j, const Stamps& st, bool grown) {
  if (app.liveReply == static_cast<int64_t>(j) && app.reply.stamp() == st.stamp) return app.reply;
  if (it.own.stamp() != st.stamp) {
    const std::string& text = app.msgs[j].text;
    if (grown && it.own.stamp() == it.seen.stamp)
      it.own.extend(text, st.stamp);
    else
      it.own.reread(text, st.stamp);
  }
  return it.own;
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

// Lays out the open thinking block's newly settled lines and its growing
// lines again, and draws the card's header for the lines so far.
void relayoutThink(Item& it, const ReplyDoc& doc, const ChatMsg& e, int64_t i, const App& app,
                   int64_t sel) {
  Settled& c = it.chunk;
  const std::string_view t = e.text;
  const int w = app.w;
  const int width = layoutWidths(app.w).content;
  const std::string key = fmt::format("think:{}", i);
  for (; c.laid < doc.pieces().size(); ++c.laid) {
    const ReplyPiece& p = doc.pieces()[c.laid];
    const std::string_view piece = utf8::trimSpace(t.substr(p.from, p.to - p.from));
    thinkRows(piece, key, width, app, it.body.head);
    c.thinkLines += countLines(piece);
  }
  const std::string_view rest = utf8::trimSpace(t.substr(doc.openFrom()));
  it.body.tail = LineList{};
  if (!rest.empty()) thinkRows(rest, key, width, app, it.body.tail);
  const int64_t lines = c.thinkLines + countLines(rest);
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
}

// The rows of a settled piece of entry `i`, laid out as when it settled.
LineList pieceRows(const Piece& p, const ChatMsg& e, int64_t i, const App& app) {
  EntryLayout el;
  el.cardCount = p.cardsBefore;
  layoutReplyChunk(ReplyDoc::segments(p.piece, e.text), p.piece.before, i, contextFor(app, p.sel),
                   el);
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

// Lays out the document's settled piece `k` as the next piece of rows.
void settle(Item& it, const ReplyDoc& doc, size_t k, std::string_view t, int64_t i,
            const App& app, int64_t sel) {
  Settled& c = it.chunk;
  const ReplyPiece& rp = doc.pieces()[k];
  Piece p{.piece = rp, .cardsBefore = c.cards, .sel = sel, .rowStart = c.rows, .rows = 0};
  EntryLayout el;
  el.cardCount = c.cards;
  layoutReplyChunk(ReplyDoc::segments(rp, t), rp.before, i, contextFor(app, sel), el);
  c.cards = el.cardCount;
  oneRows(el.rows, app.w);
  collectKeys(el.rows, c.keys);
  p.rows = static_cast<int64_t>(el.rows.size());
  c.rows += p.rows;
  c.pieces.push_back(p);
  keepShown(it.shown, c.pieces.size() - 1, std::move(el.rows));
  c.sel = sel;
}

// Lays out the newly settled pieces and the open part again.
void relayoutChunks(Item& it, const ReplyDoc& doc, const ChatMsg& e, int64_t i, const App& app,
                    int64_t sel) {
  Settled& c = it.chunk;
  const std::string_view t = e.text;
  for (; c.laid < doc.pieces().size(); ++c.laid) settle(it, doc, c.laid, t, i, app, sel);
  EntryLayout tail;
  tail.cardCount = c.cards;
  layoutReplyChunk(doc.openSegments(t), doc.end(), i, contextFor(app, sel), tail);
  oneRows(tail.rows, app.w);
  it.tailKeys.clear();
  collectKeys(tail.rows, it.tailKeys);
  it.body.tail = std::move(tail.rows);
  it.cards = tail.cardCount;
  it.sel = sel;
}

// The closed thinking block before a reply laid out in pieces: a card of
// its own, the reply's cards counted on from it.
void layoutThinkCard(Item& it, const ReplyDoc& doc, const ChatMsg& e, int64_t i, const App& app,
                     int64_t sel) {
  const std::string_view inner = utf8::trimSpace(doc.thinking(e.text));
  if (inner.empty()) return;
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

// The entry laid out from nothing (from its document's pieces, for a
// reply).
void layoutFresh(Item& it, const ChatMsg& e, int64_t i, const App& app, int64_t sel,
                 const ReplyDoc* doc) {
  it.body = Body{};
  it.shown.pieces.clear();
  it.shown.rows = 0;
  it.leadKeys.clear();
  it.tailKeys.clear();
  it.chunk = Settled{};
  it.chunked = false;
  it.form = ReplyForm::whole;
  it.placed = std::string::npos;
  if (doc != nullptr && doc->form() != ReplyForm::whole) {
    it.form = doc->form();
    it.chunk.generation = doc->generation();
    if (it.form == ReplyForm::thinking) {
      relayoutThink(it, *doc, e, i, app, sel);
      return;
    }
    if (it.form == ReplyForm::afterThinking) layoutThinkCard(it, *doc, e, i, app, sel);
    it.chunked = true;
    it.chunk.sel = sel;
    relayoutChunks(it, *doc, e, i, app, sel);
    return;
  }
  EntryLayout el = layoutEntry(e, i, contextFor(app, sel));
  oneRows(el.rows, app.w);
  it.body.head = std::move(el.rows);
  it.cards = el.cardCount;
  it.sel = effSel(sel, it.cards);
}

// Text was only appended: go on from the settled part when the document
// kept it and nothing it was drawn with has changed.
void layoutGrown(Item& it, const ChatMsg& e, int64_t i, const App& app, int64_t sel,
                 const ReplyDoc* doc) {
  const bool kept = doc != nullptr && it.form != ReplyForm::whole && doc->form() == it.form &&
                    doc->generation() == it.chunk.generation;
  if (kept && it.form == ReplyForm::thinking) {
    relayoutThink(it, *doc, e, i, app, sel);
    return;
  }
  const Settled& c = it.chunk;
  if (kept && effSel(c.sel, c.cards) == effSel(sel, c.cards)) {
    relayoutChunks(it, *doc, e, i, app, sel);
    return;
  }
  layoutFresh(it, e, i, app, sel, doc);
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
  const Settled& c = it.chunk;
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
  if (shownCard(app) != lc.selCard) {
    for (int64_t ord : {lc.selCard, shownCard(app)}) {
      const int64_t j = cardOwner(lc.items, c.from, ord);
      if (j >= 0) c.from = std::min(c.from, static_cast<size_t>(j));
    }
    // Past the last known card: the owner is found on the walk.
    lc.selCard = shownCard(app);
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
  const bool anew = fresh || st.base != it.seen.base || e.text.size() < it.textSize;
  const bool grown = !anew && st.stamp != it.seen.stamp;
  if (!anew && !grown && !selectionMoved(it, sel)) {
    it.seen = st;
    return false;
  }
  const ReplyDoc* doc =
      e.kind == MsgKind::assistant ? &replyDoc(it, app, j, st, grown) : nullptr;
  if (grown)
    layoutGrown(it, e, i, app, sel, doc);
  else
    layoutFresh(it, e, i, app, sel, doc);
  it.seen = st;
  it.textSize = e.text.size();
  return true;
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
    if (it.form != ReplyForm::thinking) collectKeys(it.body.head, lc.keys);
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
    const int64_t sel = shownCard(app) >= cardAt ? shownCard(app) - cardAt : -1;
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

/*
 * Turns the chat entries into one column of terminal rows and works out how many rows the
 * transcript may take on screen. The full build walks the entries in order, lays out each by its
 * kind, then adds the headings, token totals and spacing that depend on the neighbouring entries.
 * The row text and its card keys sit in parallel lists that must grow together, and a running card
 * count turns the transcript-wide selection into an index within one entry. A piece of a reply can
 * also be laid out alone, through the same segment code.
 */
#include "ui/layout.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <map>

#include "style/style.h"
#include "style/text.h"
#include "text/utf8.h"
#include "tools/reply_text.h"
#include "ui/cards.h"
#include "ui/confirm_box.h"
#include "ui/markdown.h"
#include "ui/safe_text.h"
#include "ui/slash_panel.h"
#include "ui/theme.h"

namespace ui {
namespace {

// Code blocks of more lines than this become cards.
constexpr int64_t inlineCodeMaxLines = 6;

constexpr std::array<std::string_view, 10> spinnerFrames{"⠋", "⠙", "⠹", "⠸", "⠼",
                                                         "⠴", "⠦", "⠧", "⠇", "⠏"};

// Adds a row that belongs to no card: the empty keys keep the three lists equal in length.
void emit(LineList& out, std::string row) {
  out.lines.push_back(std::move(row));
  out.headKeys.emplace_back();
  out.rowKeys.emplace_back();
}

// Takes the rows' text by move. No rows means no key is added either, though callers count the
// card all the same.
void emitCard(LineList& out, std::vector<std::string> rows, const std::string& key) {
  for (size_t r = 0; r < rows.size(); ++r) {
    out.lines.push_back(std::move(rows[r]));
    out.headKeys.push_back(r == 0 ? key : std::string());
    out.rowKeys.push_back(key);
  }
}

void moveAppend(std::vector<std::string>& to, std::vector<std::string>& from) {
  std::move(from.begin(), from.end(), std::back_inserter(to));
}

void append(LineList& out, LineList&& more) {
  moveAppend(out.lines, more.lines);
  moveAppend(out.headKeys, more.headKeys);
  moveAppend(out.rowKeys, more.rowKeys);
}

// A negative count gives an empty string, so right-aligned text wider than the terminal simply
// starts at the left edge.
std::string spaces(int64_t n) {
  return std::string(n > 0 ? static_cast<size_t>(n) : 0, ' ');
}

std::string bar() {
  return palette().replyBar.render("▌") + " ";
}

// The label ends one column before the bubble's edge, in line with the text inside the padding: at
// 80 columns the label ends at column 78 and the bubble at 79.
void layoutUser(const ChatMsg& entry, const EntryContext& ctx, LineList& out) {
  const LayoutWidths& wd = ctx.widths;
  const style::Style& you = palette().subtle;
  emit(out, spaces(wd.term - 2 - style::displayWidth("you")) + you.render("you"));
  const style::Style bubble =
      style::Style().foreground(bubbleFg).background(bubbleBg).width(wd.bubble).padding(0, 1);
  // The bubble's padding takes a column on each side, so text is wrapped to
  // what is left inside; each piece then renders as exactly one row.
  const std::string safe = displaySafe(entry.text, ctx.apiKey);
  for (std::string_view line : style::splitLines(safe)) {
    for (const auto& piece : wrapToCells(line, wd.bubble - 2)) {
      std::string row = bubble.render(piece);
      emit(out, spaces(wd.term - 1 - style::displayWidth(row)) + row);
    }
  }
  emit(out, "");
}

// Rows of the segments of a cleaned reply, numbered from `kBase`; cards
// continue the entry's count in `res`.
void layoutSegments(const std::vector<Segment>& segs, int64_t kBase, int64_t i,
                    const EntryContext& ctx, EntryLayout& res) {
  const LayoutWidths& wd = ctx.widths;
  const std::string b = bar();
  for (size_t k = 0; k < segs.size(); ++k) {
    const Segment& seg = segs[k];
    // A skipped tool segment still uses up its index, so the keys of later code cards don't depend
    // on what is drawn.
    if (seg.isTool) continue;
    if (seg.isCode && countLines(seg.text) <= inlineCodeMaxLines) {
      for (auto& row : renderInlineCode(seg, wd.content, ctx.apiKey)) emit(res.rows, b + row);
    } else if (seg.isCode) {
      // The number is the segment's place in the whole reply, not a count of cards: entry 3 with
      // `kBase` 2 and `k` 1 gives "code:3:3".
      const std::string key = fmt::format("code:{}:{}", i, kBase + static_cast<int64_t>(k));
      // Compared before the count goes up, so `cardCount` is this card's own index in the entry.
      const bool sel = res.cardCount == ctx.selectedCard;
      emitCard(res.rows, renderCodeCard(seg, key, sel, wd.content, *ctx.expanded, ctx.apiKey), key);
      ++res.cardCount;
    } else {
      // The bar put before each row takes two cells, hence the narrower text.
      for (auto& row : renderMarkdown(seg.text, wd.content - 2, ctx.apiKey))
        emit(res.rows, b + row);
    }
  }
}

void layoutAssistant(const ChatMsg& entry, int64_t i, const EntryContext& ctx, EntryLayout& res) {
  const LayoutWidths& wd = ctx.widths;
  const auto& expanded = *ctx.expanded;
  const ReplyParts parts = parseReply(entry.text);
  // Blank thinking gets no card and takes no index, so the first code card is then card 0.
  if (!utf8::trimSpace(parts.think).empty()) {
    const bool sel = res.cardCount == ctx.selectedCard;
    emitCard(
        res.rows,
        renderThink(parts.think, fmt::format("think:{}", i), sel, parts.thinkOpen, wd.content,
                    expanded, ctx.apiKey),
        fmt::format("think:{}", i));
    ++res.cardCount;
  }
  layoutSegments(parts.segments, 0, i, ctx, res);
}

}  // namespace

// Cuts at the first line feed before measuring, so that only the text that stays counts towards
// the width.
std::string oneRow(std::string row, int width) {
  if (size_t nl = row.find('\n'); nl != std::string::npos) row.resize(nl);
  if (style::displayWidth(row) > width) row = cutToWidth(row, width);
  return row;
}

void layoutReplyChunk(const std::vector<Segment>& segs, const ChunkEnd& before, int64_t i,
                      const EntryContext& ctx, EntryLayout& res) {
  // Stands in for a missing map, since the segment code dereferences the pointer; static, so the
  // pointer stays valid.
  static const std::map<std::string, bool> noneExpanded;
  if (segs.empty()) return;
  EntryContext c = ctx;
  if (!c.expanded) c.expanded = &noneExpanded;
  layoutSegments(segs, firstSegmentId(before, segs), i, c, res);
}

// Integer division rounds down: 81 columns give a bubble of 55. Below 30 columns the minimum of 20
// applies, which can exceed a very narrow terminal; `buildLines` cuts such rows.
LayoutWidths layoutWidths(int w) {
  LayoutWidths wd;
  wd.term = w;
  wd.bubble = std::max(w * 68 / 100, 20);
  wd.content = std::max(w - 2, 10);
  return wd;
}

std::string busyRow(const App& app) {
  const Palette& p = palette();
  std::string row = p.replyBar.render("▌") + " " + p.accent.render(spinnerFrame(app.tick)) + " " +
                    p.muted.render("thinking");
  if (app.meter.streamed > 0) row += p.tokenNote.render(fmt::format(" · {} tok", app.meter.streamed));
  return row + p.subtle.render(" · esc to stop");
}

// Each frame lasts two ticks: tick 23 gives 11, then frame 1. The remainder of a negative tick can
// be negative, so -3 gives -1, which wraps to frame 9.
std::string spinnerFrame(int64_t tick) {
  int64_t idx = (tick / 2) % static_cast<int64_t>(spinnerFrames.size());
  if (idx < 0) idx += static_cast<int64_t>(spinnerFrames.size());
  return std::string(spinnerFrames[static_cast<size_t>(idx)]);
}

EntryLayout layoutEntry(const ChatMsg& entry, int64_t i, const EntryContext& ctx) {
  static const std::map<std::string, bool> noneExpanded;
  EntryContext c = ctx;
  if (!c.expanded) c.expanded = &noneExpanded;
  EntryLayout res;
  switch (entry.kind) {
    case MsgKind::user:
      layoutUser(entry, c, res.rows);
      break;
    case MsgKind::assistant:
      layoutAssistant(entry, i, c, res);
      break;
    case MsgKind::tool: {
      const std::string key = toolCardKey(i);
      // A tool entry is exactly one card, so it is selected only when the entry's own index is 0.
      emitCard(res.rows,
               renderToolCard(entry, key, c.selectedCard == 0, c.widths.content, *c.expanded,
                              c.apiKey),
               key);
      res.cardCount = 1;
      break;
    }
  }
  return res;
}

LineList buildLines(const App& app) {
  const Palette& p = palette();
  const LayoutWidths wd = layoutWidths(app.w);
  const std::string b = bar();
  LineList out;
  int64_t ordinal = 0;
  int64_t groupToks = 0;
  const auto& msgs = app.msgs;
  const int64_t count = static_cast<int64_t>(msgs.size());
  for (int64_t i = 0; i < count; ++i) {
    const ChatMsg& e = msgs[i];
    const bool assistantSide = e.kind != MsgKind::user;
    if (assistantSide) {
      // A tool entry after an assistant entry stays in its group, while a second assistant entry
      // in a row opens a new one.
      const bool starts = i == 0 || msgs[i - 1].kind == MsgKind::user ||
                          (e.kind == MsgKind::assistant && msgs[i - 1].kind == MsgKind::assistant);
      if (starts) {
        emit(out, p.accent.render("▌ VELMAR"));
        groupToks = 0;
      }
      if (e.kind == MsgKind::assistant) groupToks += e.toks;
    }

    // Makes the selection relative to this entry: with card 5 selected and 3 cards before, the
    // entry gets 2. Once the selected card lies behind, it gets -1. An index past the entry's last
    // card matches nothing.
    EntryContext ctx{wd, &app.expanded, shownCard(app) >= ordinal ? shownCard(app) - ordinal : -1,
                     app.apiKey};
    EntryLayout el = layoutEntry(e, i, ctx);
    ordinal += el.cardCount;
    append(out, std::move(el.rows));

    if (assistantSide) {
      // Mirrors the test for `starts`, looking at the next entry, so both must change together.
      const bool ends = i == count - 1 || msgs[i + 1].kind == MsgKind::user ||
                        (e.kind == MsgKind::assistant && msgs[i + 1].kind == MsgKind::assistant);
      // The last group's total is held back while a turn runs; the busy row shows the streamed
      // count meanwhile.
      if (ends && groupToks > 0 && !(app.turn.busy() && i == count - 1))
        emit(out, b + p.tokenNote.render(fmt::format("· {} tok", groupToks)));
      emit(out, "");
    }
  }
  if (app.turn.busy()) emit(out, busyRow(app));
  // Runs last to enforce the one-row rule on everything emitted. It changes text only, never the
  // number of rows, so the keys still match.
  for (auto& row : out.lines) row = oneRow(std::move(row), wd.term);
  return out;
}

// A pending confirmation takes precedence over an open picker, so only one overlay is subtracted.
// With 24 rows and no overlay or slash panel the result is 18; it never falls below 2.
int64_t msgViewport(const App& app, ConfirmLayout& confirm) {
  int64_t overlay = 0;
  if (app.turn.confirm())
    overlay = confirmOverlayH(app, confirm);
  else if (app.pickers.open != Picker::none)
    overlay = pickerOverlayH(app.pickers, app.models, pickerRowsMax(app.h));
  return std::max<int64_t>(app.h - overlay - slashPanelH(app) - 6, 2);
}

int64_t msgViewport(const App& app) {
  ConfirmLayout scratch;
  return msgViewport(app, scratch);
}

}  // namespace ui

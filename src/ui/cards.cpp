/*
 * Turns tool runs, code blocks and thinking text into lists of styled rows, one string per screen
 * row. Each card renderer first settles whether the card is open, from the caller's map of keys
 * and, for code and thinking, a flag that can force it. It then pushes a header row and, when
 * open, the body rows. Outside text goes through `displaySafe` or `displaySafeLine` before it is
 * split, cut or wrapped, so the key is masked while it is still in one piece. Nothing is kept
 * between calls except one shared style.
 */
#include "ui/cards.h"

#include <fmt/format.h>

#include "style/style.h"
#include "style/text.h"
#include "tools/diff.h"
#include "ui/safe_text.h"
#include "ui/theme.h"

namespace ui {
namespace {

style::Style headerStyle(bool selected, int width) {
  return style::Style()
      .background(selected ? "#3a0000" : "#1a0000")
      .foreground(selected ? "#ffd0d0" : "#ff7777")
      .bold()
      .width(width);
}

style::Style commandStyle(int width) {
  return style::Style().background("#120000").foreground("#cc8888").width(width);
}

style::Style bodyStyle(int width) {
  return style::Style().background("#0c0c0c").foreground("#d0d0d0").width(width);
}

style::Style thinkHeaderStyle(bool selected, int width) {
  return style::Style()
      .background(selected ? "#222222" : "#141414")
      .foreground(selected ? "#aaaaaa" : "#777777")
      .width(width);
}

const style::Style& thinkBodyStyle() {
  // Built on the first call and then shared by reference. It has no width, so thinking rows are
  // not filled to the card's edge as the other body rows are.
  static const style::Style s = style::Style().foreground("#666666").italic();
  return s;
}

// Uses `find` because the map is const and a lookup must not add an entry.
bool isOpen(const ExpandedMap& expanded, const std::string& key) {
  auto it = expanded.find(key);
  return it != expanded.end() && it->second;
}

// Returns a view into the caller's buffer, so that buffer must outlive the result. Text made only
// of newlines becomes empty; other trailing whitespace stays.
std::string_view trimTrailingNewlines(std::string_view s) {
  while (!s.empty() && s.back() == '\n') s.remove_suffix(1);
  return s;
}

// `padBetween` of the two parts, but never wider than `width`: a long left
// part (a tool name or language the model chose) is cut with "…" so the hint
// stays; when even that leaves no room, the whole row is cut.
std::string fitBetween(const std::string& left, const std::string& right, int width) {
  const int lw = style::displayWidth(left), rw = style::displayWidth(right);
  // The 1 is the least gap between the parts. With width 40, left 30 and right 12, the sum 43 is
  // too wide, so left is cut to 40 - 12 - 1 = 27 cells.
  if (lw + rw + 1 <= width) return padBetween(left, right, width);
  const int room = width - rw - 1;
  if (room >= 4) return padBetween(cutWithEllipsis(left, room), right, width);
  return cutToWidth(padBetween(left, right, width), width);
}

// A card body row: two spaces and the line, cut to fit the card.
std::string bodyRow(std::string_view line, int width) {
  // The 3 is the two-cell indent plus one cell left free at the right: at width 80 the line gets
  // 77 cells.
  return bodyStyle(width).render("  " + cutWithEllipsis(line, width - 3));
}

// A diff row: removed lines red, added green, hunk headers dim, on the body's
// background.
std::string diffRow(std::string_view line, int width) {
  const char* fg = "#d0d0d0";
  if (line.starts_with("-")) fg = "#ff6b6b";
  if (line.starts_with("+")) fg = "#6bdc7f";
  if (line.starts_with("@@") || line.starts_with("\\")) fg = "#7a7a9a";
  return bodyStyle(width).foreground(fg).render("  " + cutWithEllipsis(line, width - 3));
}

// " · +12 -3" in green and red for a diff's hunks, " · sizes" for a file
// shown by its sizes alone.
std::string diffSummary(std::string_view diff) {
  const Palette& p = palette();
  if (!hasHunks(diff)) return p.subtle.render(" · sizes");
  const DiffCounts n = countDiff(diff);
  return p.subtle.render(" · ") + style::Style().foreground("#6bdc7f").render(fmt::format("+{}", n.added)) +
         " " + style::Style().foreground("#ff6b6b").render(fmt::format("-{}", n.removed));
}

}  // namespace

// The key follows the position, so the open state belongs to the index, not to the entry: index 7
// gives "tool:7" whatever is stored there.
std::string toolCardKey(int64_t i) { return fmt::format("tool:{}", i); }

// Icon, title and hint are placed as given, so a caller must make outside text displayable first,
// as the renderers below do with the tool name and the language.
std::string cardHeader(std::string_view icon, std::string_view title, std::string_view hint,
                       int width, bool selected) {
  // Built by appending: GCC 12 warns falsely (-Wrestrict) on " " + a
  // temporary string in release builds.
  std::string left = " ";
  left.append(icon).append(" ").append(title);
  std::string right = std::string(hint) + " ";
  return headerStyle(selected, width).render(fitBetween(left, right, width));
}

std::vector<std::string> renderToolCard(const ChatMsg& entry, const std::string& key,
                                        bool selected, int width, const ExpandedMap& expanded,
                                        std::string_view apiKey) {
  const Palette& p = palette();
  const bool open = isOpen(expanded, key);
  // Trimmed before both the count and the emptiness test below, so output of newlines alone shows
  // as "(no output)".
  const std::string_view out = trimTrailingNewlines(entry.out);
  const int64_t n = countLines(out);
  const std::string mark = entry.ok ? p.muted.render("✔") : p.accent.render("✘");
  // A write or an edit shows what it changed; other tools their output.
  const bool changed = !entry.diff.empty();
  const std::string title = "Ran " + displaySafeLine(entry.tool, apiKey) + " " + mark +
                            (changed ? diffSummary(entry.diff)
                                     : p.subtle.render(fmt::format(" · {} lines", n)));

  std::vector<std::string> rows;
  rows.push_back(cardHeader("●", title, open ? hintOpen : hintClosed, width, selected));
  // This row is shown on a closed card too. The prefix takes four cells, hence `width - 4`;
  // masking comes before the cut, since a key cut in half would no longer match.
  rows.push_back(commandStyle(width).render(
      "  $ " + cutWithEllipsis(displaySafeLine(entry.text, apiKey), width - 4)));
  if (open && changed) {
    // `safe` must stay a named local: the loop's views point into it.
    const std::string safe = displaySafe(trimTrailingNewlines(entry.diff), apiKey);
    for (std::string_view line : style::splitLines(safe)) rows.push_back(diffRow(line, width));
  } else if (open) {
    const std::string safe = out.empty() ? std::string("(no output)") : displaySafe(out, apiKey);
    for (std::string_view line : style::splitLines(safe)) rows.push_back(bodyRow(line, width));
  }
  return rows;
}

std::vector<std::string> renderCodeCard(const Segment& seg, const std::string& key,
                                        bool selected, int width, const ExpandedMap& expanded,
                                        std::string_view apiKey) {
  // Either source is enough: a segment with `open` set stays open even when the map holds false
  // for its key.
  const bool open = seg.open || isOpen(expanded, key);
  const int64_t n = countLines(seg.text);
  // Without a language the title reads, for example, "code · code · 12 lines".
  const std::string lang =
      seg.lang.empty() ? std::string("code") : displaySafeLine(seg.lang, apiKey);
  const std::string title = fmt::format("code · {} · {} lines", lang, n);

  std::vector<std::string> rows;
  rows.push_back(cardHeader("▤", title, open ? hintOpen : hintClosed, width, selected));
  if (open) {
    const std::string safe = displaySafe(trimTrailingNewlines(seg.text), apiKey);
    for (std::string_view line : style::splitLines(safe)) rows.push_back(bodyRow(line, width));
  }
  return rows;
}

std::string thinkHeader(int64_t lines, bool selected, bool open, int width) {
  const std::string left = fmt::format(" ◈ thinking · {} lines", lines);
  const std::string right = std::string(open ? hintOpen : hintClosed) + " ";
  return thinkHeaderStyle(selected, width).render(fitBetween(left, right, width));
}

// Appends to `rows` without clearing it, so calls for successive pieces add up. Long lines are
// wrapped, not cut: 200 cells at width 80 need at least three rows of 77. Trailing newlines are
// dropped on each call, so "a\n\n" gives only the rows of "a".
void thinkBodyRows(std::string_view text, int width, std::vector<std::string>& rows,
                   std::string_view apiKey) {
  const std::string safe = displaySafe(trimTrailingNewlines(text), apiKey);
  for (std::string_view line : style::splitLines(safe))
    for (const auto& piece : wrapToCells(line, width - 3))
      rows.push_back(thinkBodyStyle().render("  " + piece));
}

std::vector<std::string> renderThink(std::string_view text, const std::string& key,
                                     bool selected, bool forceOpen, int width,
                                     const ExpandedMap& expanded, std::string_view apiKey) {
  const bool open = forceOpen || isOpen(expanded, key);
  std::vector<std::string> rows;
  rows.push_back(thinkHeader(countLines(text), selected, open, width));
  if (open) thinkBodyRows(text, width, rows, apiKey);
  return rows;
}

}  // namespace ui

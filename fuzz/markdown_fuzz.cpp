// Splitting replies into thinking, prose and code, rendering prose, and
// laying out whole transcript entries.
//
// Properties:
// - every rendered row and every transcript row is one screen row that fits
//   the width, and shows no raw control byte except the escapes of styling;
// - thinking and the rest come back trimmed; code segments that are still
//   open can only be the last.
#include <map>
#include <string>

#include "core/app.h"
#include "fuzz_util.h"
#include "style/style.h"
#include "ui/layout.h"
#include "ui/markdown.h"

namespace {

void checkRow(const std::string& row, int width, const char* what) {
  fuzz::check(row.find('\n') == std::string::npos, what, row);
  fuzz::check(style::displayWidth(row) <= width, what, row);
  std::string plain = style::stripAnsi(row);
  for (unsigned char c : plain)
    fuzz::check(c >= 0x20 && c != 0x7f, "a raw control byte on screen", row);
}

bool trimmed(const std::string& s) {
  if (s.empty()) return true;
  auto sp = [](char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; };
  return !sp(s.front()) && !sp(s.back());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  // The program lays out at 20 columns or more (narrower counts as 80).
  const int width = 20 + in.byte() % 121;
  const uint8_t kind = in.byte();
  std::string text(in.part());
  std::string tool(in.part());
  std::string out(in.rest());

  auto split = splitThink(text);
  fuzz::check(trimmed(split.think) && trimmed(split.rest), "thinking split not trimmed");
  auto segs = parseSegments(split.rest);
  for (size_t i = 0; i < segs.size(); ++i) {
    if (segs[i].open) fuzz::check(i + 1 == segs.size(), "an open code segment before the end");
    if (!segs[i].isCode) {
      for (const auto& row : ui::renderMarkdown(segs[i].text, width))
        checkRow(row, width, "a prose row too wide or broken");
    } else {
      for (const auto& row : ui::renderInlineCode(segs[i], width))
        checkRow(row, width, "a code row too wide or broken");
    }
  }
  for (const auto& row : ui::renderMarkdown(text, width))
    checkRow(row, width, "a prose row too wide or broken");

  ChatMsg entry;
  entry.kind = static_cast<MsgKind>(kind % 3);
  entry.text = text;
  entry.tool = tool;
  entry.out = out;
  entry.ok = kind & 4;
  ui::EntryContext ctx;
  ctx.widths = ui::layoutWidths(width);
  std::map<std::string, bool> expanded;
  ctx.expanded = &expanded;
  ctx.selectedCard = (kind & 8) ? 0 : -1;
  auto first = ui::layoutEntry(entry, 0, ctx);
  for (const auto& row : first.rows.lines) checkRow(row, width, "a transcript row too wide");
  fuzz::check(first.rows.lines.size() == first.rows.headKeys.size() &&
                  first.rows.lines.size() == first.rows.rowKeys.size(),
              "row lists of different lengths");
  // The same entry with every card opened.
  for (const auto& key : first.rows.rowKeys)
    if (!key.empty()) expanded[key] = true;
  auto opened = ui::layoutEntry(entry, 0, ctx);
  for (const auto& row : opened.rows.lines) checkRow(row, width, "an opened card row too wide");
  return 0;
}

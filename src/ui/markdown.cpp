#include "ui/markdown.h"

#include <algorithm>

#include "style/style.h"
#include "style/text.h"
#include "text/utf8.h"
#include "ui/inline_markup.h"
#include "ui/safe_text.h"
#include "ui/theme.h"

namespace ui {

const RE2 numberedRe("^(\\d+)\\.\\s");
const RE2 linkRe("\\[([^\\]]+)\\]\\(([^)]+)\\)");
const RE2 inlineCodeRe("`{1,3}\\s*([^`\\n]+?)\\s*`{1,3}");
const RE2 langTagRe("^(bash|sh|shell|console|python|py|js|ts|go|json|powershell|ps1|text)\\s+");

namespace {

std::string_view view(const re2::StringPiece& p) { return {p.data(), p.size()}; }

const style::Style& codeBodyStyle() {
  static const style::Style s = style::Style().background("#161616").foreground("#d6d6d6");
  return s;
}

}  // namespace

std::string mdInline(std::string_view row) {
  return renderRuns(parseInline(row));
}

std::vector<std::string> renderMarkdown(std::string_view text, int width,
                                        std::string_view apiKey) {
  const Palette& p = palette();
  const int w = width < 8 ? 8 : width;
  std::vector<std::string> rows;
  const std::string safe = displaySafe(text, apiKey);
  for (std::string_view raw : style::splitLines(safe)) {
    std::string_view line = utf8::trimSpace(raw);
    if (line.empty()) {
      rows.emplace_back();
      continue;
    }
    if (line.front() == '#') {
      size_t hashes = line.find_first_not_of('#');
      std::string_view head =
          utf8::trimSpace(hashes == std::string_view::npos ? "" : line.substr(hashes));
      for (const auto& piece : wrapToCells(head, w)) rows.push_back(p.accent.render(piece));
      continue;
    }
    std::string marker, prefix;
    std::string_view content = line;
    int indent = 0;
    re2::StringPiece m[2];
    if (line.substr(0, 2) == "- " || line.substr(0, 2) == "* ") {
      marker = p.accent.render("• ");
      content = line.substr(2);
      indent = 2;
      prefix = "  ";
    } else if (numberedRe.Match(re2::StringPiece(line.data(), line.size()), 0, line.size(),
                                RE2::UNANCHORED, m, 2) &&
               static_cast<int>(m[1].size()) + 2 <= w / 2) {
      // A number of several digits is wider than the indent: the content is
      // wrapped narrower so that the first row still fits. A number that
      // would take more than half the width is shown as typed.
      marker = p.accent.render(std::string(view(m[1])) + ". ");
      content = line.substr(m[0].size());
      indent = std::max(3, static_cast<int>(m[1].size()) + 2);
      prefix = "   ";
    }
    // Markup is read over the whole line before it is wrapped, so a wrap
    // never shows the markers of what it splits.
    bool first = true;
    for (auto& row : wrapRuns(parseInline(content), w - indent)) {
      rows.push_back((first ? marker : prefix) + row);
      first = false;
    }
  }
  return rows;
}

std::vector<std::string> renderInlineCode(const Segment& seg, int width,
                                          std::string_view apiKey) {
  std::vector<std::string> rows;
  if (!seg.lang.empty())
    rows.push_back(palette().subtle.render(
        cutWithEllipsis("‹" + displaySafeLine(seg.lang, apiKey) + "›", width)));
  std::string_view text = seg.text;
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  const std::string safe = displaySafe(text, apiKey);
  for (std::string_view line : style::splitLines(safe))
    // Appended: GCC 12 warns falsely (-Wrestrict) on " " + a temporary.
    rows.push_back(
        codeBodyStyle().render(std::string(" ").append(cutWithEllipsis(line, width - 2)).append(" ")));
  return rows;
}

}  // namespace ui

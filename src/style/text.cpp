// Cutting and wrapping styled text by display cells.
#include "style/text.h"

#include <algorithm>

#include "style/sgr.h"
#include "style/style.h"

namespace style {

namespace {

bool allPrintableAscii(std::string_view s) {
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c >= 0x7f) return false;
  }
  return true;
}

// Greedy word wrap of one row (no "\n") into rows of at most `limit` cells.
// Pending text is a run of spaces (with any escapes among them) followed by a
// word; both are byte ranges of `s`.
class RowWrapper {
 public:
  RowWrapper(std::string_view s, int limit) : s(s), limit(limit) {}

  std::vector<std::string> run() {
    size_t i = 0;
    while (i < s.size()) {
      Unit u = nextUnit(s, i);
      bool space = u.kind == Unit::cluster && u.len == 1 && s[i] == ' ';
      if (space) {
        if (wordEnd > wordBegin) flush();
        if (spaceEnd == spaceBegin) spaceBegin = spaceEnd = i;
        spaceEnd = i + 1;
        ++spaceW;
      } else if (u.kind == Unit::escape && wordEnd == wordBegin) {
        // Escapes between words travel with the spaces so none is lost when
        // the spaces are dropped at a break.
        if (spaceEnd == spaceBegin) spaceBegin = spaceEnd = i;
        spaceEnd = i + u.len;
      } else {
        if (wordEnd == wordBegin) {
          if (spaceEnd == spaceBegin) spaceBegin = spaceEnd = i;
          wordBegin = i;
        }
        wordEnd = i + u.len;
        wordW += u.width;
      }
      i += u.len;
    }
    flush();
    rows.push_back(std::move(cur));
    return std::move(rows);
  }

 private:
  void newRow() {
    rows.push_back(std::move(cur));
    cur.clear();
    curW = 0;
  }

  // The escapes of the pending space run, for when its spaces are dropped.
  void keepSpaceEscapes() {
    size_t i = spaceBegin;
    while (i < spaceEnd) {
      Unit u = nextUnit(s, i);
      if (u.kind == Unit::escape) cur.append(s.substr(i, u.len));
      i += u.len;
    }
  }

  void flush() {
    std::string_view spaces = s.substr(spaceBegin, spaceEnd - spaceBegin);
    std::string_view word = s.substr(wordBegin, wordEnd - wordBegin);
    if (curW + spaceW + wordW <= limit) {
      cur.append(spaces);
      cur.append(word);
      curW += spaceW + wordW;
    } else if (word.empty()) {
      keepSpaceEscapes();  // trailing spaces that do not fit
    } else if (wordW <= limit) {
      if (curW > 0) newRow();
      keepSpaceEscapes();
      cur.append(word);
      curW = wordW;
    } else {
      // A word longer than a row: start it here if there is room, and break
      // it between clusters.
      if (curW + spaceW < limit) {
        cur.append(spaces);
        curW += spaceW;
      } else {
        if (curW > 0) newRow();
        keepSpaceEscapes();
      }
      size_t i = wordBegin;
      while (i < wordEnd) {
        Unit u = nextUnit(s, i);
        if (u.width > 0 && curW > 0 && curW + u.width > limit) newRow();
        cur.append(s.substr(i, u.len));
        curW += u.width;
        i += u.len;
      }
    }
    spaceBegin = spaceEnd = wordBegin = wordEnd = 0;
    spaceW = wordW = 0;
  }

  std::string_view s;
  int limit;
  std::vector<std::string> rows;
  std::string cur;
  int curW = 0;
  size_t spaceBegin = 0, spaceEnd = 0, wordBegin = 0, wordEnd = 0;
  int spaceW = 0, wordW = 0;
};

}  // namespace

std::string truncateToWidth(std::string_view s, int cells) {
  cells = std::max(cells, 0);
  if (allPrintableAscii(s)) return std::string(s.substr(0, static_cast<size_t>(cells)));

  std::string out;
  out.reserve(s.size());
  bool styled = false;
  bool linked = false;
  bool cut = false;
  int row = 0;
  size_t i = 0;
  auto close = [&] {
    if (styled) out.append(sgrReset);
    if (linked) out.append(sgr::linkEnd);
    styled = linked = false;
  };
  while (i < s.size()) {
    Unit u = nextUnit(s, i);
    std::string_view piece = s.substr(i, u.len);
    i += u.len;
    if (u.kind == Unit::newline) {
      if (cut) close();
      cut = false;
      row = 0;
      out.push_back('\n');
      continue;
    }
    if (cut) continue;
    if (u.kind == Unit::escape) {
      if (sgr::isReset(piece)) {
        styled = false;
      } else if (sgr::isSgr(piece)) {
        styled = true;
      } else {
        auto link = sgr::linkKind(piece);
        if (link != sgr::Link::none) linked = link == sgr::Link::opens;
      }
      out.append(piece);
      continue;
    }
    if (row + u.width > cells) {
      cut = true;
      continue;
    }
    row += u.width;
    out.append(piece);
  }
  if (cut) close();
  return out;
}

std::vector<std::string_view> splitLines(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t nl = s.find('\n', start);
    if (nl == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, nl - start));
    start = nl + 1;
  }
}

std::vector<std::string> splitRows(std::string_view s) {
  std::vector<std::string> out;
  for (std::string_view row : splitLines(s)) out.emplace_back(row);
  return out;
}

std::vector<std::string> wrapToWidth(std::string_view s, int cells) {
  const int limit = std::max(cells, 1);
  std::vector<std::string> rows;
  for (std::string_view line : splitLines(s)) {
    if (allPrintableAscii(line) && line.size() <= static_cast<size_t>(limit)) {
      rows.emplace_back(line);
    } else {
      auto part = RowWrapper(line, limit).run();
      for (auto& r : part) rows.push_back(std::move(r));
    }
  }
  if (s.find('\x1b') != std::string_view::npos) carryAttributes(rows);
  return rows;
}

void carryAttributes(std::vector<std::string>& rows) {
  std::string active;  // SGR sequences in force since the last reset
  std::string link;    // the hyperlink start in force, if any
  for (auto& row : rows) {
    bool hasEscape = row.find('\x1b') != std::string::npos;
    if (!hasEscape && active.empty() && link.empty()) continue;
    std::string prefix = link + active;
    size_t i = row.find('\x1b');
    while (i != std::string::npos) {
      size_t len = escapeLength(row, i);
      std::string_view seq(row.data() + i, len);
      if (sgr::isReset(seq)) {
        active.clear();
      } else if (sgr::startsWithReset(seq)) {
        active.assign(seq);
      } else if (sgr::isSgr(seq)) {
        active.append(seq);
      } else if (auto kind = sgr::linkKind(seq); kind != sgr::Link::none) {
        link = kind == sgr::Link::opens ? std::string(seq) : std::string();
      }
      i = row.find('\x1b', i + len);
    }
    if (!prefix.empty()) row.insert(0, prefix);
    if (!active.empty()) row.append(sgrReset);
    if (!link.empty()) row.append(sgr::linkEnd);
  }
}

}  // namespace style

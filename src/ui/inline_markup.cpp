#include "ui/inline_markup.h"

#include <utf8proc.h>

#include <algorithm>

#include "style/style.h"
#include "style/text.h"
#include "text/utf8.h"
#include "ui/markdown.h"
#include "ui/theme.h"

namespace ui {
namespace {

// ---- reading ------------------------------------------------------------

enum class CharClass { space, punct, word };

CharClass classOf(char32_t cp) {
  if (utf8::isSpace(cp)) return CharClass::space;
  if (cp < 0x80) {
    const bool punct = (cp >= 0x21 && cp <= 0x2f) || (cp >= 0x3a && cp <= 0x40) ||
                       (cp >= 0x5b && cp <= 0x60) || (cp >= 0x7b && cp <= 0x7e);
    return punct ? CharClass::punct : CharClass::word;
  }
  const auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(cp));
  return cat >= UTF8PROC_CATEGORY_PC && cat <= UTF8PROC_CATEGORY_SO ? CharClass::punct
                                                                    : CharClass::word;
}

// Punctuation after which emphasis may still open ("(*x*)", "*"x"*") and
// before which it may still close ("*done.*"). Other punctuation next to a
// delimiter (as in "src/*.cpp") keeps it literal.
bool opensAfter(char32_t cp) {
  return std::u32string_view(U"([{\"'`\u201c\u2018").find(cp) != std::u32string_view::npos;
}
bool closesBefore(char32_t cp) {
  return std::u32string_view(U".,;:!?)]}\"'`\u2019\u201d\u2026").find(cp) !=
         std::u32string_view::npos;
}

// One piece of a line on its way to runs.
struct Token {
  enum class Kind : uint8_t { prose, delim, atom } kind = Kind::prose;
  std::string text;      // prose
  char ch = 0;           // delimiter character
  int count = 0;         // delimiter characters not used by a pair
  bool canOpen = false;  // delimiter
  bool canClose = false;
  uint8_t attrs = 0;      // attributes of the pairs around this token
  std::vector<Run> runs;  // an atom: a code span or a link
};

// A run of `ch` from byte `at` to `end` of `line`: whether it may open or
// close, by the flanking rule with words kept whole.
Token delimiter(std::string_view line, size_t at, size_t end) {
  Token t{.kind = Token::Kind::delim, .ch = line[at], .count = static_cast<int>(end - at)};
  const char32_t before = at == 0 ? U' ' : utf8::lastRune(line.substr(0, at)).cp;
  const char32_t after = end >= line.size() ? U' ' : utf8::decodeRune(line, end).cp;
  const CharClass b = classOf(before);
  const CharClass a = classOf(after);
  const bool leftFlanking =
      a != CharClass::space && (a != CharClass::punct || b != CharClass::word);
  const bool rightFlanking =
      b != CharClass::space && (b != CharClass::punct || a != CharClass::word);
  t.canOpen = leftFlanking && b != CharClass::word && (a != CharClass::punct || opensAfter(after));
  t.canClose =
      rightFlanking && a != CharClass::word && (b != CharClass::punct || closesBefore(before));
  return t;
}

// Only `*` to `***`, a single `_` and exactly `~~` take part in pairs;
// longer runs (`__init__`, `****`) and a lone `~` are plain text.
bool pairable(char ch, size_t n) {
  return (ch == '*' && n <= 3) || (ch == '_' && n == 1) || (ch == '~' && n == 2);
}

void appendText(std::vector<Token>& out, std::string_view s) {
  if (s.empty()) return;
  if (out.empty() || out.back().kind != Token::Kind::prose) out.push_back(Token{});
  out.back().text.append(s);
}

// Prose between atoms: text and delimiter runs.
void readProse(std::string_view line, size_t from, size_t to, std::vector<Token>& out) {
  size_t i = from;
  while (i < to) {
    const size_t run = line.find_first_of("*_~", i);
    if (run == std::string_view::npos || run >= to) {
      appendText(out, line.substr(i, to - i));
      return;
    }
    appendText(out, line.substr(i, run - i));
    size_t end = run;
    while (end < to && line[end] == line[run]) ++end;
    if (pairable(line[run], end - run))
      out.push_back(delimiter(line, run, end));
    else
      appendText(out, line.substr(run, end - run));
    i = end;
  }
}

Token linkAtom(std::string_view text, std::string_view url) {
  Token t{.kind = Token::Kind::atom};
  t.runs.push_back(Run{std::string(text), RunKind::link, 0, std::string(url)});
  // The address is shown unless the text already is it.
  if (text != url && "mailto:" + std::string(text) != url)
    t.runs.push_back(Run{" (" + std::string(url) + ")", RunKind::address, 0, std::string(url)});
  return t;
}

// Links in the prose between code spans.
void readLinks(std::string_view line, size_t from, size_t to, std::vector<Token>& out) {
  const re2::StringPiece whole(line.data(), line.size());
  re2::StringPiece m[3];
  size_t pos = from;
  while (pos < to && linkRe.Match(whole, pos, to, RE2::UNANCHORED, m, 3)) {
    const auto start = static_cast<size_t>(m[0].data() - line.data());
    readProse(line, pos, start, out);
    out.push_back(linkAtom({m[1].data(), m[1].size()}, {m[2].data(), m[2].size()}));
    pos = start + m[0].size();
  }
  readProse(line, pos, to, out);
}

Token codeAtom(std::string_view inner) {
  std::string text(inner);
  re2::StringPiece in(text);
  re2::StringPiece tag;
  if (langTagRe.Match(in, 0, text.size(), RE2::UNANCHORED, &tag, 1)) text.erase(0, tag.size());
  Token t{.kind = Token::Kind::atom};
  t.runs.push_back(Run{" " + text + " ", RunKind::code, 0, ""});
  return t;
}

std::vector<Token> tokenize(std::string_view line) {
  std::vector<Token> out;
  const re2::StringPiece whole(line.data(), line.size());
  re2::StringPiece m[2];
  size_t pos = 0;
  while (pos < line.size() &&
         inlineCodeRe.Match(whole, pos, line.size(), RE2::UNANCHORED, m, 2)) {
    const auto start = static_cast<size_t>(m[0].data() - line.data());
    readLinks(line, pos, start, out);
    out.push_back(codeAtom({m[1].data(), m[1].size()}));
    pos = start + m[0].size();
  }
  readLinks(line, pos, line.size(), out);
  return out;
}

// Pairs closers with the nearest opener of the same character before them,
// and marks everything between with the pair's attribute. `**` with `**`
// is bold, a single `*` or `_` italic (`***` both), `~~` struck through.
void pairDelimiters(std::vector<Token>& tokens) {
  for (size_t c = 0; c < tokens.size(); ++c) {
    Token& closer = tokens[c];
    if (closer.kind != Token::Kind::delim || !closer.canClose) continue;
    while (closer.count > 0) {
      size_t o = c;
      while (o > 0) {
        const Token& t = tokens[--o];
        if (t.kind == Token::Kind::delim && t.ch == closer.ch && t.canOpen && t.count > 0) break;
      }
      Token& opener = tokens[o];
      if (o == c || opener.kind != Token::Kind::delim || opener.ch != closer.ch || !opener.canOpen ||
          opener.count == 0)
        break;
      const int use = closer.ch == '~' || (opener.count >= 2 && closer.count >= 2) ? 2 : 1;
      const uint8_t attr = closer.ch == '~' ? attrStrike : use == 2 ? attrBold : attrItalic;
      for (size_t k = o + 1; k < c; ++k) {
        tokens[k].attrs |= attr;
        // An opener inside this pair can no longer close outside it.
        if (tokens[k].kind == Token::Kind::delim) tokens[k].canOpen = false;
      }
      opener.count -= use;
      closer.count -= use;
    }
  }
}

void appendRun(std::vector<Run>& out, Run run) {
  if (run.text.empty()) return;
  if (!out.empty() && out.back().kind == RunKind::text && run.kind == RunKind::text &&
      out.back().attrs == run.attrs) {
    out.back().text += run.text;
    return;
  }
  out.push_back(std::move(run));
}

// ---- drawing ------------------------------------------------------------

style::Style runStyle(const Run& r) {
  const Palette& p = palette();
  style::Style s;
  switch (r.kind) {
    case RunKind::code: return p.codeChip;
    case RunKind::address: return p.subtle;
    case RunKind::link: s = p.link; break;
    case RunKind::text: break;
  }
  if (r.attrs & attrBold) s = r.kind == RunKind::link ? s.bold() : p.strong;
  if (r.attrs & attrItalic) s = s.italic();
  if (r.attrs & attrStrike) s = s.strikethrough();
  return s;
}

std::string drawPiece(const Run& run, std::string_view text) {
  std::string out = runStyle(run).render(text);
  if (run.kind == RunKind::link || run.kind == RunKind::address)
    return style::hyperlink(out, run.url);
  return out;
}

// One grapheme cluster of a run, as the wrapper sees it.
struct Cell {
  size_t run = 0;
  size_t pos = 0;
  size_t len = 0;
  int width = 0;
  bool space = false;        // a space a row may break after
  bool breakBefore = false;  // the first cell of a code span after a word
  bool lastPad = false;      // the padding that ends a code span
};

std::vector<Cell> cellsOf(const std::vector<Run>& runs) {
  std::vector<Cell> cells;
  for (size_t r = 0; r < runs.size(); ++r) {
    const std::string& text = runs[r].text;
    for (size_t i = 0; i < text.size();) {
      const style::Unit u = style::nextUnit(text, i);
      Cell c{r, i, u.len, u.width, false, false};
      c.space = runs[r].kind != RunKind::code && u.len == 1 && text[i] == ' ';
      c.breakBefore = runs[r].kind == RunKind::code && i == 0 && !cells.empty() &&
                      !cells.back().space;
      c.lastPad = runs[r].kind == RunKind::code && i + u.len == text.size() && text[i] == ' ';
      cells.push_back(c);
      i += std::max<size_t>(u.len, 1);
    }
  }
  return cells;
}

// Cells [from, to) drawn as one row; spaces at its end are drawn plain, so a
// link's underline does not run past its last word.
std::string drawCells(const std::vector<Run>& runs, const std::vector<Cell>& cells, size_t from,
                      size_t to) {
  size_t end = to;
  while (end > from && cells[end - 1].space) --end;
  std::string out;
  size_t i = from;
  while (i < end) {
    const size_t r = cells[i].run;
    const size_t start = cells[i].pos;
    size_t j = i;
    while (j < end && cells[j].run == r) ++j;
    const size_t stop = cells[j - 1].pos + cells[j - 1].len;
    out += drawPiece(runs[r], std::string_view(runs[r].text).substr(start, stop - start));
    i = j;
  }
  out.append(to - end, ' ');
  return out;
}

}  // namespace

std::vector<Run> parseInline(std::string_view line) {
  std::vector<Token> tokens = tokenize(line);
  pairDelimiters(tokens);
  std::vector<Run> runs;
  for (Token& t : tokens) {
    switch (t.kind) {
      case Token::Kind::prose:
        appendRun(runs, Run{std::move(t.text), RunKind::text, t.attrs, ""});
        break;
      case Token::Kind::delim:
        appendRun(runs, Run{std::string(static_cast<size_t>(t.count), t.ch), RunKind::text,
                            t.attrs, ""});
        break;
      case Token::Kind::atom:
        for (Run& r : t.runs) {
          // A code span keeps its own look inside emphasis; a link takes it on.
          if (r.kind == RunKind::link) r.attrs = t.attrs;
          appendRun(runs, std::move(r));
        }
        break;
    }
  }
  return runs;
}

std::string renderRuns(const std::vector<Run>& runs) {
  std::string out;
  for (const Run& r : runs) out += drawPiece(r, r.text);
  return out;
}

std::vector<std::string> wrapRuns(const std::vector<Run>& runs, int width) {
  const auto n = std::max(width, 1);
  const std::vector<Cell> cells = cellsOf(runs);
  int total = 0;
  for (const Cell& c : cells) total += c.width;
  // A break may fall after a space, or before a code span that follows a
  // word directly.
  auto breakAt = [&](size_t k) {
    return cells[k - 1].space || (k < cells.size() && cells[k].breakBefore);
  };
  std::vector<std::string> rows;
  size_t at = 0;
  bool padDropped = false;
  while (total > n) {
    size_t fit = 0;
    int used = 0;
    while (at + fit < cells.size() && used + cells[at + fit].width <= n)
      used += cells[at + fit++].width;
    if (fit == 0) fit = 1;  // a cluster wider than the row stands alone
    size_t cut = fit;
    while (cut > 1 && !breakAt(at + cut)) --cut;
    // A space first on the row is never a break; a code span right after
    // the first cluster is.
    if (cut == 1 && !(at + 1 < cells.size() && cells[at + 1].breakBefore)) cut = fit;
    rows.push_back(drawCells(runs, cells, at, at + cut));
    for (size_t k = at; k < at + cut; ++k) total -= cells[k].width;
    at += cut;
    // Spaces at a break go, and so does the padding of a code span split
    // across rows, which would otherwise stand alone on a row.
    padDropped = false;
    while (at < cells.size() && (cells[at].space || cells[at].lastPad)) {
      padDropped = padDropped || cells[at].lastPad;
      total -= cells[at++].width;
    }
  }
  if (!(padDropped && at == cells.size())) rows.push_back(drawCells(runs, cells, at, cells.size()));
  return rows;
}

}  // namespace ui

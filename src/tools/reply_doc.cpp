#include "tools/reply_doc.h"

#include <re2/re2.h>

#include <algorithm>
#include <atomic>

#include "style/text.h"
#include "text/utf8.h"
#include "tools/tool_calls.h"

namespace {

using Cuts = ReplyDoc::Cuts;

// Pieces are cut only when the settled part has grown by this many bytes,
// so a finished reply is not cut at every line.
constexpr size_t chunkMin = 512;
// Text that arrived in one go is settled in pieces of about this many bytes
// at most (where a cut can be found), so that laying one of them out again
// stays cheap.
constexpr size_t pieceBytes = 64 * 1024;

uint64_t nextGeneration() {
  static std::atomic<uint64_t> counter{0};
  return ++counter;
}

bool graphic(char c) {
  return c > 0x20 && c < 0x7f;
}

bool asciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Text that the thinking split treats across lines rules the piecewise
// reading out; text that the reply cleaning treats across lines (tool text)
// makes every cut proved before it is taken. Looked for in the bytes not
// yet checked (and a few before, for a word cut by a fragment).
void checkText(Cuts& c, std::string_view t) {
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
// complete. `cut` is where the open part starts.
void findCuts(Cuts& c, size_t cut, std::string_view t) {
  while (true) {
    const size_t nl = t.find('\n', c.scan);
    if (nl == std::string_view::npos || nl + 1 >= t.size()) return;
    std::string_view line = t.substr(c.scan, nl - c.scan);
    size_t next = nl + 1;
    if (c.toolText) {
      next = t.find('\n', nl + 1);
      if (next == std::string_view::npos) return;
    }
    // The fence test of the segment split, so that pieces agree with it.
    if (utf8::trimSpace(line).substr(0, 3) == "```") c.inCode = !c.inCode;
    const bool ok = c.toolText
                        ? !c.inCode && quietLine(line) && quietLine(t.substr(nl + 1, next - nl - 1))
                        : !line.empty() && graphic(line.back()) && !c.inCode && graphic(t[nl + 1]);
    if (ok) {
      const size_t last = c.stops.empty() ? cut : c.stops.back();
      if (c.best >= last + pieceBytes) c.stops.push_back(c.best);
      c.best = nl + 1;
    }
    c.scan = nl + 1;
  }
}

// Finds cuts in the complete lines of an open thinking block: between a
// line that ends in a printable character and one that starts with one,
// so that trimming the block trims only its ends.
void findThinkCuts(Cuts& c, std::string_view t) {
  while (true) {
    const size_t nl = t.find('\n', c.scan);
    if (nl == std::string_view::npos || nl + 1 >= t.size()) return;
    std::string_view line = t.substr(c.scan, nl - c.scan);
    if (!line.empty() && graphic(line.back()) && graphic(t[nl + 1])) c.best = nl + 1;
    c.scan = nl + 1;
  }
}

// A reply that begins, after white space, with a thinking block: where the
// block's text begins, and where the rest begins once it has closed.
struct ThinkForm {
  bool ok = false;
  size_t body = 0;
  size_t close = std::string_view::npos;  // the closing tag; npos while open
  size_t rest = std::string_view::npos;
};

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

// Whether `s` is all whole, valid characters, as the thinking split's
// patterns need to reach across it.
bool matchesAcross(std::string_view s) {
  static const RE2 any("(?s).*");
  return RE2::FullMatch(re2::StringPiece(s.data(), s.size()), any);
}

}  // namespace

void ReplyDoc::reread(std::string_view t, uint64_t stamp) {
  stamp_ = stamp;
  generation_ = nextGeneration();
  form_ = ReplyForm::whole;
  pieces_.clear();
  cut_ = 0;
  end_ = ChunkEnd{};
  thinkFrom_ = thinkTo_ = 0;
  cuts_ = Cuts{};
  const ThinkForm f = thinkForm(t);
  if (f.ok && f.rest == std::string_view::npos) {
    form_ = ReplyForm::thinking;
    cuts_.valid = cuts_.scan = cuts_.best = cut_ = f.body;
    if (growThink(t)) return;
    form_ = ReplyForm::whole;
    pieces_.clear();
    cut_ = 0;
    cuts_ = Cuts{};
  } else if (f.ok && matchesAcross(t.substr(f.body, f.close - f.body))) {
    // The closed block stands apart; the rest is read in pieces after it.
    cuts_.floor = cuts_.checked = f.rest;
    checkText(cuts_, t);
    if (!cuts_.ruledOut) {
      thinkFrom_ = f.body;
      thinkTo_ = f.close;
      cuts_.scan = cuts_.best = cut_ = f.rest;
      form_ = ReplyForm::afterThinking;
      growPieces(t);
      return;
    }
    cuts_ = Cuts{};
  } else if (t.find("<think") == std::string_view::npos) {
    checkText(cuts_, t);
    form_ = ReplyForm::pieces;
    growPieces(t);
  }
}

void ReplyDoc::extend(std::string_view t, uint64_t stamp) {
  if (form_ == ReplyForm::thinking) {
    // Still open, and nothing that could close it came: go on.
    const size_t from = std::max(cut_, cuts_.checked > 16 ? cuts_.checked - 16 : 0);
    if (t.find("</think", from) == std::string_view::npos && growThink(t)) {
      stamp_ = stamp;
      return;
    }
  } else if (form_ == ReplyForm::pieces || form_ == ReplyForm::afterThinking) {
    // Cuts taken before tool text came were not proved: start again.
    const bool tool = cuts_.toolText;
    checkText(cuts_, t);
    if (!cuts_.ruledOut && cuts_.toolText == tool) {
      growPieces(t);
      stamp_ = stamp;
      return;
    }
  }
  reread(t, stamp);
}

// Settles the block's lines that have become final, a run of them at a
// time. False when the block holds bytes that are no whole character (then
// it is no block at all to the thinking split).
bool ReplyDoc::growThink(std::string_view t) {
  Cuts& c = cuts_;
  if (!matchesAcross(t.substr(c.valid))) return false;
  c.valid = t.size();
  c.checked = t.size();
  findThinkCuts(c, t);
  if (c.best >= cut_ + chunkMin) {
    pieces_.push_back(ReplyPiece{.from = cut_, .to = c.best, .before = {}});
    cut_ = c.best;
  }
  return true;
}

// Settles what has become final. With tool text each cut is proved first;
// the first that does not prove ends the stops, so that no text is proved
// over and over.
void ReplyDoc::growPieces(std::string_view t) {
  Cuts& c = cuts_;
  findCuts(c, cut_, t);
  for (const size_t stop : c.stops) {
    if (stop < cut_ + chunkMin || stop >= c.best) continue;
    if (c.toolText && !cutProves(t.substr(cut_, stop - 1 - cut_))) break;
    settle(stop, t);
  }
  c.stops.clear();
  if (c.best >= cut_ + chunkMin && c.toolText && c.best != c.failed &&
      !cutProves(t.substr(cut_, c.best - 1 - cut_)))
    c.failed = c.best;
  if (c.best >= cut_ + chunkMin && c.best != c.failed) settle(c.best, t);
}

void ReplyDoc::settle(size_t to, std::string_view t) {
  ReplyPiece p{.from = cut_, .to = to, .before = end_};
  end_ = chunkEndAfter(end_, segments(p, t));
  pieces_.push_back(p);
  cut_ = to;
}

std::vector<Segment> ReplyDoc::segments(const ReplyPiece& piece, std::string_view text) {
  return parseReply(text.substr(piece.from, piece.to - piece.from)).segments;
}

std::vector<Segment> ReplyDoc::openSegments(std::string_view text) const {
  return parseReply(text.substr(cut_)).segments;
}

std::vector<ToolCall> ReplyDoc::calls(std::string_view text) const {
  return parseToolCalls(text);
}

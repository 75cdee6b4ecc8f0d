/*
 * Turns a reply's raw text into thinking and a list of prose and code segments. parseReply runs
 * the steps in order: splitThink takes the thinking out, the remainder is sanitized, and
 * parseSegments cuts that at its fence lines. The last two functions number segments when a reply
 * is read in pieces, carrying a ChunkEnd from one piece to the next.
 */
#include "tools/reply_text.h"

#include <re2/re2.h>

#include "style/text.h"
#include "text/utf8.h"
#include "tools/tool_calls.h"

namespace {

const RE2 thinkBlockRe("(?s)<think(?:ing)?>(.*?)</think(?:ing)?>");
const RE2 thinkOpenRe("(?s)<think(?:ing)?>(.*)$");

std::string_view view(const re2::StringPiece& p) { return {p.data(), p.size()}; }

}  // namespace

// Closed blocks are cut out first, so an opening tag still left in `rest` has no closing one and
// takes everything after it. "a<think>b</think>c<think>d" gives think "b\nd", rest "ac" and open
// true.
ThinkSplit splitThink(std::string_view text) {
  ThinkSplit r;
  std::vector<std::string_view> parts;
  std::string rest;
  re2::StringPiece m[2];
  re2::StringPiece whole(text.data(), text.size());
  size_t pos = 0;
  while (pos < text.size() &&
         thinkBlockRe.Match(whole, pos, text.size(), RE2::UNANCHORED, m, 2)) {
    size_t start = m[0].data() - text.data();
    rest.append(text.substr(pos, start - pos));
    parts.push_back(utf8::trimSpace(view(m[1])));
    pos = start + m[0].size();
  }
  if (pos < text.size()) rest.append(text.substr(pos));

  re2::StringPiece left(rest);
  if (thinkOpenRe.Match(left, 0, rest.size(), RE2::UNANCHORED, m, 2)) {
    parts.push_back(utf8::trimSpace(view(m[1])));
    rest.resize(m[0].data() - rest.data());
    r.open = true;
  }
  r.think = std::string(utf8::trimSpace(style::joinLines(parts)));
  r.rest = std::string(utf8::trimSpace(rest));
  return r;
}

std::vector<Segment> parseSegments(std::string_view text) {
  std::vector<Segment> out;
  std::vector<std::string_view> prose, code;
  std::string lang;
  bool inCode = false;
  for (std::string_view line : style::splitLines(text)) {
    std::string_view t = utf8::trimSpace(line);
    // The line is trimmed first, so an indented fence counts too. Inside code, any such line
    // closes the block, and a label on it is dropped.
    if (t.substr(0, 3) == "```") {
      if (!inCode) {
        if (!prose.empty()) {
          out.push_back(Segment{.text = style::joinLines(prose)});
          prose.clear();
        }
        lang = std::string(utf8::trimSpace(t.substr(3)));
        code.clear();
        inCode = true;
      } else {
        out.push_back(Segment{.isCode = true, .isTool = lang == "tool", .lang = lang,
                              .text = style::joinLines(code)});
        inCode = false;
      }
      continue;
    }
    (inCode ? code : prose).push_back(line);
  }
  // At most one of the two lists is pending here, since an opening fence flushes the prose.
  if (inCode)
    out.push_back(Segment{.isCode = true, .isTool = lang == "tool", .open = true, .lang = lang,
                          .text = style::joinLines(code)});
  if (!prose.empty()) out.push_back(Segment{.text = style::joinLines(prose)});
  return out;
}

ReplyParts parseReply(std::string_view text) {
  ThinkSplit split = splitThink(text);
  ReplyParts parts{.think = std::move(split.think), .thinkOpen = split.open, .segments = {}};
  const std::string cleaned = sanitizeReply(split.rest);
  if (!cleaned.empty()) parts.segments = parseSegments(cleaned);
  return parts;
}

// Prose that continues the previous piece's last segment shares its id: after {3, true}, leading
// prose gets 2 and leading code 3.
int64_t firstSegmentId(const ChunkEnd& before, const std::vector<Segment>& segs) {
  if (segs.empty()) return before.segments;
  return before.segments - (before.endsInProse && !segs.front().isCode ? 1 : 0);
}

// After {3, true}, prose then code gives {4, false}.
ChunkEnd chunkEndAfter(const ChunkEnd& before, const std::vector<Segment>& segs) {
  if (segs.empty()) return before;
  return ChunkEnd{firstSegmentId(before, segs) + static_cast<int64_t>(segs.size()),
                  !segs.back().isCode};
}

// Splitting a reply into thinking, prose and code, and light markdown.
#pragma once

#include <re2/re2.h>

#include <string>
#include <string_view>
#include <vector>

namespace ui {

// One piece of a cleaned reply.
struct Segment {
  bool isCode = false;
  bool isTool = false;  // code whose language is exactly "tool"; never drawn
  bool open = false;    // code whose closing fence has not arrived
  std::string lang;
  std::string text;  // lines joined with "\n", no final line feed

  bool operator==(const Segment&) const = default;
};

// Compiled once at start, read-only afterwards.
extern const RE2 thinkBlockRe;
extern const RE2 thinkOpenRe;
extern const RE2 numberedRe;
extern const RE2 linkRe;
extern const RE2 inlineCodeRe;
extern const RE2 langTagRe;

struct ThinkSplit {
  std::string think;  // thinking parts joined with "\n", trimmed
  std::string rest;   // the reply outside thinking blocks, trimmed
  bool open = false;  // a thinking block was opened and not closed

  bool operator==(const ThinkSplit&) const = default;
};

ThinkSplit splitThink(std::string_view text);
std::vector<Segment> parseSegments(std::string_view text);

// Rows of a prose segment at `width` cells (at least 8), one string per
// screen row; runs of `apiKey` show only its mask.
std::vector<std::string> renderMarkdown(std::string_view text, int width,
                                        std::string_view apiKey = {});
// One row of prose with its inline markup rendered (code spans, links,
// emphasis, bold, strike-through), not wrapped.
std::string mdInline(std::string_view row);
// Rows of a short code segment: an optional "‹lang›" row, then the lines;
// runs of `apiKey` show only its mask.
std::vector<std::string> renderInlineCode(const Segment& seg, int width,
                                          std::string_view apiKey = {});

}  // namespace ui

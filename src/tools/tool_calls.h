// Finding tool requests in model replies, and cleaning replies for display.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/tool_call.h"

// One tool body found in a reply, as byte offsets into the reply text.
struct ToolSpan {
  int64_t bodyStart = 0;  // the opening "{" or "["
  int64_t bodyEnd = 0;    // just past the matching closing bracket
  int64_t delStart = 0;   // start of the range the cleaning removes (<= bodyStart)
  int64_t delEnd = 0;     // end of that range (>= bodyEnd)
  bool operator==(const ToolSpan&) const = default;
};

// Offset of the bracket that closes the "{" or "[" at `start`, skipping
// quoted strings; -1 when there is none.
int64_t matchBracket(std::string_view text, int64_t start);

// Every bracketed body that holds a quoted tool key, in text order; bodies
// never nest or overlap.
std::vector<ToolSpan> scanToolSpans(std::string_view text);

// The tool calls of a reply, in text order; empty when there is none.
std::vector<ToolCall> parseToolCalls(std::string_view text);

// Repairs a dictionary-style body (single quotes, unescaped inner double
// quotes) into JSON. Works on code points; invalid bytes become U+FFFD.
std::string pyDictToJSON(std::string_view body);

// The text without the deletion ranges of its tool spans.
std::string removeToolSpans(std::string_view text);

// The display form of a reply: tool bodies and fences, imitated tool output
// and runs of blank lines removed, ends trimmed.
std::string sanitizeReply(std::string_view text);
// One round of that cleaning; `sanitizeReply` repeats it while the text
// still holds a tool body, at most `cleanRounds` rounds in all: a reply built
// so that every round uncovers another body would otherwise cost a round per
// body, time that grows with the square of its length.
std::string cleanReplyOnce(std::string_view text);
inline constexpr int cleanRounds = 8;
// Whether that cleaning would cut `text` from a tool fence to its end: a
// fence with no run of backticks after it.
bool toolBlockRunsToEnd(std::string_view text);

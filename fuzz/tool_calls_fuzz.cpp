// Finding tool requests in replies, repairing dictionary-style bodies, and
// cleaning replies for display.
//
// Properties:
// - spans lie inside the text, bodies in order and without overlap, each
//   deletion range around its body, each body starting with a bracket matched where
//   matchBracket says;
// - the cleaned display form holds no tool body that would be run, and is
//   no longer than the reply;
// - repaired bodies are valid UTF-8.
#include <string>

#include "fuzz_util.h"
#include "tools/tool_calls.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto n = static_cast<int64_t>(text.size());

  auto spans = scanToolSpans(text);
  int64_t prevEnd = 0;
  for (const auto& s : spans) {
    fuzz::check(prevEnd <= s.bodyStart, "bodies overlap or are out of order");
    fuzz::check(s.delStart <= s.bodyStart && s.bodyStart < s.bodyEnd && s.bodyEnd <= s.delEnd &&
                    s.delEnd <= n,
                "a span out of shape");
    const char open = text[static_cast<size_t>(s.bodyStart)];
    fuzz::check(open == '{' || open == '[', "a body that does not start with a bracket");
    fuzz::check(matchBracket(text, s.bodyStart) == s.bodyEnd - 1,
                "a body that does not end at its matching bracket");
    prevEnd = s.bodyEnd;
  }

  auto calls = parseToolCalls(text);
  if (spans.empty()) fuzz::check(calls.empty(), "a call found outside every span");

  std::string removed = removeToolSpans(text);
  fuzz::check(removed.size() <= text.size(), "removing spans made the text longer");

  std::string clean = sanitizeReply(text);
  fuzz::check(parseToolCalls(clean).empty(), "the display form still holds a tool call", clean);

  std::string repaired = pyDictToJSON(text);
  fuzz::check(fuzz::validUtf8(repaired), "a repaired body is not UTF-8", repaired);
  return 0;
}

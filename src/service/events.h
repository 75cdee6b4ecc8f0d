// Reading a streamed reply: splitting its bytes into lines and decoding one
// "data:" line. Pure functions, so the stream client and its tests share them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace service {

// A line with its line end may be at most this many bytes long.
inline constexpr size_t lineLimit = 1048576;

// Splits bytes into lines at "\n", dropping a "\r" just before it, and hands
// each line to `onLine`.
class LineSplitter {
 public:
  explicit LineSplitter(std::function<bool(std::string_view)> onLine);

  // False when reading must stop (overlong line, or the line handler said so).
  bool feed(std::string_view bytes);
  // The last line, when it has no line end.
  void finish();

 private:
  bool emit();

  std::function<bool(std::string_view)> onLine_;
  std::string pending_;
};

// A compatible server may send the model's reasoning beside the reply
// ("reasoning_content" or "reasoning" in a delta). The client puts it at the
// start of the reply between these tags, so it shows as the reply's
// thinking card, exactly like thinking the model wrote itself.
inline constexpr std::string_view reasoningOpen = "<think>\n";
inline constexpr std::string_view reasoningClose = "\n</think>\n\n";

// The reply after the reasoning the client put at its start: what goes back
// to the model.
std::string_view afterReasoning(std::string_view reply);

// What one line of an event stream says.
struct EventLine {
  bool stop = false;            // "[DONE]" or an error: reading ends here
  std::string error;            // the error text, when the event carries one
  std::string delta;            // the first choice's new content ("" for none)
  std::string reasoning;        // the first choice's new reasoning ("" for none)
  std::optional<int64_t> toks;  // usage.completion_tokens, when present
  std::optional<int64_t> promptToks;  // usage.prompt_tokens, when present
};

EventLine decodeEventLine(std::string_view line);

}  // namespace service

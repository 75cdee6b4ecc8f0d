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

// What one line of an event stream says.
struct EventLine {
  bool stop = false;            // "[DONE]" or an error: reading ends here
  std::string error;            // the error text, when the event carries one
  std::string delta;            // the first choice's new content ("" for none)
  std::optional<int64_t> toks;  // usage.completion_tokens, when present
};

EventLine decodeEventLine(std::string_view line);

}  // namespace service

// A streaming reply as a run without the interface writes it: piece by piece
// as it grows, each piece cut where nothing written can change meaning later.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

class ReplyStream {
 public:
  // `terminal`: the output is a terminal, so controls in the reply are shown
  // as the screen shows them instead of being obeyed. `apiKey` is written
  // only as its mask.
  ReplyStream(bool terminal, std::string apiKey)
      : terminal_(terminal), apiKey_(std::move(apiKey)) {}

  // `text` is the whole reply so far; each call's text extends the last
  // one's. Returns what can be written now. Held back until more arrives: a
  // UTF-8 sequence cut short, an end that may still become part of the key
  // (the key is never written, only its mask) and, on a terminal, a
  // carriage return that may begin a line end.
  std::string feed(std::string_view text);
  // The reply ended as `text`: everything not yet written.
  std::string finish(std::string_view text);

 private:
  std::string take(std::string_view text, size_t end);

  bool terminal_;
  std::string apiKey_;
  size_t done_ = 0;       // bytes of the text written so far
  size_t lineStart_ = 0;  // where the line holding done_ starts, for tab stops
};

#include "app/reply_stream.h"

#include <algorithm>

#include "state/config.h"
#include "state/redact.h"
#include "ui/safe_text.h"

namespace {

// Where a UTF-8 sequence that the text cuts short begins; the text's size
// when it ends whole.
size_t beforeCutSequence(std::string_view s) {
  const size_t lookBack = std::min<size_t>(s.size(), 3);
  for (size_t k = 1; k <= lookBack; ++k) {
    const auto c = static_cast<unsigned char>(s[s.size() - k]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const size_t need = c >= 0xF0 && c <= 0xF4   ? 4
                        : c >= 0xE0 && c <= 0xEF ? 3
                        : c >= 0xC2 && c <= 0xDF ? 2
                                                 : 1;
    return need > k ? s.size() - k : s.size();
  }
  return s.size();
}

}  // namespace

std::string ReplyStream::feed(std::string_view text) {
  if (text.size() <= done_) return {};
  size_t end = beforeCutSequence(text);
  if (terminal_ && end > done_ && text[end - 1] == '\r') end -= 1;
  if (end <= done_) return {};
  end -= keyRunTail(text.substr(done_, end - done_), apiKey_);
  return take(text, end);
}

std::string ReplyStream::finish(std::string_view text) {
  if (text.size() <= done_) return {};
  return take(text, text.size());
}

std::string ReplyStream::take(std::string_view text, size_t end) {
  if (end <= done_) return {};
  std::string out;
  if (terminal_) {
    // Tab stops count from the start of the line, so the line's written part
    // is made safe again and only what it gained is written; every earlier
    // cut was at a place where that part can no longer change.
    const std::string before =
        ui::displaySafe(text.substr(lineStart_, done_ - lineStart_), apiKey_);
    out = ui::displaySafe(text.substr(lineStart_, end - lineStart_), apiKey_).substr(before.size());
  } else {
    out = maskKeyRuns(text.substr(done_, end - done_), apiKey_);
  }
  const size_t lastBreak = text.substr(done_, end - done_).rfind('\n');
  if (lastBreak != std::string_view::npos) lineStart_ = done_ + lastBreak + 1;
  done_ = end;
  return out;
}

// Turning the model's title answer into a session title.
//
// Properties: one line, at most 6 words and 48 code points, no white space
// at either end, and cleaning a title again can only shorten its end (a cut
// at the word or length limit may leave an end that the first cleaning would
// have trimmed).
#include <string>

#include "fuzz_util.h"
#include "service/turn.h"

namespace {

size_t codePoints(std::string_view s) {
  size_t n = 0;
  for (char c : s)
    if ((static_cast<unsigned char>(c) & 0xc0) != 0x80) ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  std::string title = cleanTitle(raw);
  fuzz::check(title.find('\n') == std::string::npos && title.find('\r') == std::string::npos,
              "a title with a line break", title);
  fuzz::check(codePoints(title) <= 48, "a title over 48 code points", title);
  size_t words = title.empty() ? 0 : 1;
  for (char c : title) words += c == ' ';
  fuzz::check(words <= 6, "a title over 6 words", title);
  if (!title.empty()) {
    fuzz::check(title.front() != ' ' && title.back() != ' ', "a title with a space at an end",
                title);
    fuzz::check(title.find("  ") == std::string::npos, "a title with a double space", title);
  }
  std::string again = cleanTitle(title);
  fuzz::check(title.compare(0, again.size(), again) == 0, "cleaning again changed the start",
              title);
  return 0;
}

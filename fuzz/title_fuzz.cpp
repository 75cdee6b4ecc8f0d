// Turning the model's title answer into a session title.
//
// Properties: one line, at most 6 words and 48 code points, no white space
// at either end, and cleaning a title again only trims or cuts it: the second
// result is a piece of the first. (It need not be the same: the ends are
// stripped before the words are joined, so a title can still start with a
// quote that sat behind white space, and a cut at the word or length limit
// can leave an end that the first cleaning would have trimmed.)
#include <string>

#include "fuzz_util.h"
#include "service/title.h"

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
  fuzz::check(title.find(again) != std::string::npos, "cleaning again changed the text", title);
  return 0;
}
